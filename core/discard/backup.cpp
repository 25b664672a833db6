/*
 * Saves the bytes or just the hashes of work-tree files through git, and later uses those records
 * to undo a discard. back_up looks at the paths first, so that a bad path fails before git starts,
 * then sends the present files through save_present or hash_present and spreads the returned ids
 * over the paths by position. undo_discard hashes the files again with states_now, compares the
 * results with the recorded after states, fetches the saved blobs in chunks, and hands them to
 * write_back or delete_file. Conflict stages come last, and just for paths that were not skipped.
 * Git's answers are matched to requests by order alone, which is why the counts are checked before
 * ids are assigned.
 */
#include "discard/backup.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "discard/paths.h"
#include "git/errors.h"
#include "git/listings.h"
#include "git/objects.h"
#include "stage/staging.h"

namespace fs = std::filesystem;

namespace discard {

namespace {

// How many files undo handles per cat-file run. The contents of one chunk are held in memory
// together, so this bounds the memory by file count, not by bytes. 600 files are handled from
// start 0, 256 and 512, the last chunk holding 88.
constexpr std::size_t kUndoChunk = 256;
constexpr std::size_t kStreamBuffer = 8192;

// Reads the target of a link exactly as stored.
Result<std::string> link_target(const fs::path& file) {
  // readlink cuts a long target short without an error, so a result that fills the buffer may be
  // incomplete. A target of exactly 256 bytes is therefore read again with 512 bytes of room,
  // where 256 < 512 proves that it fits.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
    if (n < 0) return fail(Error::from_errno(errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Each path's present file, or none where no file exists.
Result<std::vector<std::optional<PresentFile>>> look(const fs::path& top, std::span<const std::string> paths) {
  std::vector<std::optional<PresentFile>> found;
  found.reserve(paths.size());
  for (const std::string& path : paths) {
    fs::path file = VT_TRY(worktree_path(top, path));
    // lstat describes a link itself instead of what it points at, so a dangling link still counts
    // as present and is saved as a link.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      const int err = errno;
      // ENOTDIR: a file stands where a folder on the way should be.
      if (err == ENOENT || err == ENOTDIR) {
        // An empty entry keeps the result parallel to `paths`; back_up relies on found[i]
        // belonging to paths[i].
        found.emplace_back();
        continue;
      }
      return fail(Error::from_errno(err).context(fmt::format("couldn't read {}", path)));
    }
    PresentFile present{path, std::move(file), BackupKind::File, 0};
    if (S_ISLNK(st.st_mode)) {
      present.kind = BackupKind::Symlink;
    } else if (S_ISDIR(st.st_mode)) {
      return fail(folder_error(path));
    } else if (S_ISREG(st.st_mode)) {
      // Keeps the permission bits together with set-user-id, set-group-id and sticky, and drops
      // the file type, which `kind` records instead.
      present.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    } else {
      // A pipe, socket or device: reading it could block or never end.
      return fail(Error("it isn't a regular file").context(fmt::format("couldn't read {}", path)));
    }
    found.push_back(std::move(present));
  }
  return found;
}

// Writes through a fixed buffer.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buf_.reserve(kStreamBuffer); }

  Result<void> write(std::string_view bytes) {
    // Earlier bytes must leave before newer ones, so the buffer is emptied before bytes that don't
    // fit are either buffered or written directly. With 8000 bytes waiting, a write of 300 flushes
    // the 8000 and then buffers the 300.
    if (buf_.size() + bytes.size() > kStreamBuffer) VT_TRY(flush());
    // The buffer is empty at this point: it was flushed above, or it held nothing when exactly
    // 8192 bytes came in. Writing past it thus keeps the order and saves a copy of large contents.
    if (bytes.size() >= kStreamBuffer) return platform::write_all(fd_, bytes);
    buf_.append(bytes);
    return {};
  }

  Result<void> flush() {
    if (buf_.empty()) return {};
    // The buffer is cleared even when the write fails, so the same bytes are not sent twice. The
    // caller has to call flush() at the end, since no destructor does it.
    auto r = platform::write_all(fd_, buf_);
    buf_.clear();
    return r;
  }

 private:
  int fd_;
  std::string buf_;
};

// What the writer thread of a fast-import run reports back.
struct WriterState {
  // Stays false when the thread ended through an exception, which tells that case apart from a
  // write that failed with an ordinary error.
  std::atomic<bool> finished{false};
  // Set before `finished`, and read by save_present after the join.
  std::optional<Error> error;
};

// Writes one blob per file and returns the ids in the order of `present`. The stream is fed from a
// second thread while this one reads git's output: git prints ids while it is still being fed, so
// with a single thread both sides could end up waiting on a full pipe.
Result<std::vector<std::string>> save_present(const git::Repo& repo, const std::vector<PresentFile>& present) {
  platform::Command cmd = git::command(repo);
  cmd.arg("fast-import").arg("--quiet");
  cmd.in = platform::Stdio::Piped;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  auto spawned = platform::spawn(cmd);
  if (!spawned) return fail(std::move(spawned).error().context("failed to run git"));
  platform::Child child = std::move(*spawned);
  if (!child.in.valid()) return fail("no stdin");

  // Shared ownership, because a detached writer can outlive this call and still set its result.
  auto state = std::make_shared<WriterState>();
  std::thread writer;
  try {
    // The thread gets its own copy of the file list for the same reason: `present` belongs to the
    // caller and may be gone before a detached writer ends.
    writer = std::thread([state, in = std::move(child.in), files = present]() mutable {
      try {
        auto written = write_fast_import_stream(std::move(in), files);
        if (!written) state->error = std::move(written).error();
        state->finished = true;
      } catch (...) {
        // Left unfinished: reported as "couldn't save the files".
      }
    });
  } catch (...) {
    // Starting a thread can throw. Without a writer git would have no input to work on, so it is
    // stopped and reaped here.
    child.kill();
    (void)child.wait();
    return fail("couldn't save the files");
  }

  // On a failure here git is stopped, so the writer meets a closed pipe and
  // ends by itself; it is not waited for.
  auto outputs = platform::read_both(std::move(child.out), std::move(child.err));
  if (!outputs) {
    child.kill();
    (void)child.wait();
    writer.detach();
    return fail(std::move(outputs).error());
  }
  // Waiting comes after both outputs were read, since git could not exit while it was blocked on a
  // full output pipe.
  auto status = child.wait();
  if (!status) {
    writer.detach();
    return fail(std::move(status).error());
  }
  // After the join the writer no longer touches `state`, so its error can be moved out below.
  writer.join();

  if (!state->finished) return fail("couldn't save the files");
  // Git's own failure is reported ahead of the writer's: when git quits early the writer usually
  // sees just a broken pipe, which would hide the cause.
  if (!status->success()) return fail(git::error_text(utf8::lossy(outputs->second), ""));
  if (state->error) return fail(std::move(*state->error));

  std::vector<std::string> ids = output_lines(utf8::lossy(outputs->first));
  // The ids carry no paths and are paired by position, so a missing or extra line would give files
  // the wrong blob.
  if (ids.size() != present.size()) return fail(fmt::format("git saved {} of {} files", ids.size(), present.size()));
  return ids;
}

// Computes the ids that save_present would give, without storing objects. "--no-filters" makes git
// hash the raw bytes, as fast-import does; with line-end conversion the two ids of an unchanged
// file could differ.
Result<std::vector<std::string>> hash_present(const git::Repo& repo, const std::vector<PresentFile>& present) {
  std::vector<std::string> ids(present.size());
  std::vector<std::size_t> listed;
  std::string list;
  for (std::size_t i = 0; i < present.size(); ++i) {
    const PresentFile& f = present[i];
    if (f.kind == BackupKind::Symlink) {
      // A link needs its own run on its target text, because hash-object given the path would open
      // the file behind the link.
      auto target = read_for_backup(f);
      if (!target) return fail(std::move(target).error().context(fmt::format("couldn't read {}", f.path)));
      std::string out = VT_TRY(git::run_with_input(repo, {"hash-object", "--no-filters", "--stdin"}, std::move(*target)));
      ids[i] = std::string(git::trim(utf8::lossy(out)));
    } else {
      list += stdin_path(f.path);
      list += '\n';
      // Remembers which slot the line belongs to. For a file, a link and a file, `listed` is {0,
      // 2}, so the second output line goes to ids[2].
      listed.push_back(i);
    }
  }
  if (!listed.empty()) {
    auto out = git::run_with_input(repo, {"hash-object", "--no-filters", "--stdin-paths"}, std::move(list));
    if (!out) return fail(git::error_message(out.error()));
    std::vector<std::string> lines = output_lines(utf8::lossy(*out));
    if (lines.size() != listed.size())
      return fail(fmt::format("git hashed {} of {} files", lines.size(), listed.size()));
    for (std::size_t k = 0; k < listed.size(); ++k) ids[listed[k]] = std::move(lines[k]);
  }
  return ids;
}

// Turns off pathspec wildcards, so that a file named "a*.txt" doesn't also select "ab.txt".
std::string literal(std::string_view path) { return ":(literal)" + std::string(path); }

// The NUL-separated records of a listing of these paths, batch by batch.
Result<std::vector<std::string>> list_records(const git::Repo& repo, const std::vector<std::string>& lead,
                                              std::span<const std::string> paths) {
  std::vector<std::string> records;
  for (std::span<const std::string> batch : git::pathspec_batches(paths)) {
    std::vector<std::string> args = lead;
    args.push_back("--");
    for (const std::string& p : batch) args.push_back(literal(p));
    auto out = git::run(repo, args);
    if (!out) return fail(git::error_message(out.error()));
    std::string_view rest = *out;
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      // A last record without its NUL is kept as well: find returns npos, which is above 0, and
      // substr then takes the rest. Empty records are dropped.
      if (nul > 0) records.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  return records;
}

// The path of an index record ("mode id stage<TAB>path").
std::string_view record_path(std::string_view record) {
  // The first tab ends the fields before the path; later ones belong to the name, since -z output
  // isn't quoted. "100644 id 2<TAB>a<TAB>b" gives "a<TAB>b".
  const std::size_t tab = record.find('\t');
  return tab == std::string_view::npos ? std::string_view{} : record.substr(tab + 1);
}

// Puts the conflict stages of resolved paths back. A path that is still in
// the index gets them through git's unresolve; one that taking a side
// removed from the index has no entry that unresolve could work from, so its
// stages are written back from the index's own record of the resolution.
Result<void> bring_back_conflicts(const git::Repo& repo, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::set<std::string, std::less<>> in_index;
  for (const std::string& record : VT_TRY(list_records(repo, {"ls-files", "-z"}, paths)))
    in_index.insert(record);
  std::vector<std::string> present, removed;
  // Unmerged paths are listed once per stage, but the set makes that harmless. Paths keep their
  // order within both groups.
  for (const std::string& p : paths) (in_index.contains(p) ? present : removed).push_back(p);

  VT_TRY(stage::unresolve(repo, present));
  if (removed.empty()) return {};
  const std::set<std::string_view> wanted(removed.begin(), removed.end());
  std::string input;
  for (const std::string& record : VT_TRY(list_records(repo, {"ls-files", "--resolve-undo", "-z"}, removed))) {
    // A pathspec also matches files below a folder of that name, so records of paths that were not
    // asked for are left out.
    if (!wanted.contains(record_path(record))) continue;
    // The record goes back unchanged, as --index-info reads the same "mode id stage<TAB>path" form
    // that --resolve-undo prints. The NUL was cut off by list_records and ends the record again
    // for -z.
    input += record;
    input += '\0';
  }
  if (input.empty()) return {};
  auto out = git::run_with_input(repo, {"update-index", "-z", "--index-info"}, std::move(input));
  if (!out) return fail(git::error_message(out.error()));
  return {};
}

}  // namespace

Result<std::string> read_for_backup(const PresentFile& file) {
  if (file.kind == BackupKind::Symlink) return link_target(file.file);
  return stage::read_regular_file(file.file);
}

Result<void> write_fast_import_stream(platform::Fd out, const std::vector<PresentFile>& files) {
  BufferedWriter w(out.get());
  std::uint64_t mark = 1;
  for (const PresentFile& f : files) {
    // The bytes are read before the header is written, so the announced length is that of the
    // bytes at hand, even if the file's size has changed since the lstat.
    auto bytes = read_for_backup(f);
    if (!bytes) return fail(std::move(bytes).error().context(fmt::format("couldn't read {}", f.path)));
    VT_TRY(w.write(fmt::format("blob\nmark :{}\ndata {}\n", mark, bytes->size())));
    VT_TRY(w.write(*bytes));
    // The line feed before "get-mark" is the optional one that fast-import accepts after data and
    // isn't part of the blob. The request makes git print the id, one line per file in stream
    // order.
    VT_TRY(w.write(fmt::format("\nget-mark :{}\n", mark)));
    ++mark;
  }
  VT_TRY(w.flush());
  // The descriptor is closed by hand so that a late write error shows up here. On EINTR it is not
  // closed again, since Linux has already released it and the number may have been reused.
  const int fd = out.release();
  if (::close(fd) != 0 && errno != EINTR) return fail(Error::from_errno(errno));
  return {};
}

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(git::trim(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::string stdin_path(std::string_view path) {
  // Git unquotes a line that starts with a double quote and takes others literally, so a backslash
  // alone needs no quoting. Inside quotes it does: a name made of a quote, "a" and a backslash
  // becomes "\"a\\".
  const bool quote = path.starts_with('"') || path.find_first_of("\n\r") != std::string_view::npos;
  if (!quote) return std::string(path);
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

bool same_state(const BackupEntry& now, const BackupEntry& after) {
  // Two absent files match; an absent and a present one don't.
  if (!now || !after) return !now && !after;
  if (now->id.empty() || after->id.empty()) return false;
  // The kind is compared too because a blob id covers bytes alone: a link to "x" and a file
  // holding "x" have the same id.
  if (now->id != after->id || now->kind != after->kind) return false;
  return now->kind == BackupKind::Symlink || now->mode == after->mode;
}

Result<std::vector<BackupEntry>> back_up(const git::Repo& repo, std::span<const std::string> paths, bool save) {
  auto found = VT_TRY(look(repo.top, paths));
  std::vector<PresentFile> present;
  for (const auto& f : found)
    if (f) present.push_back(*f);

  std::vector<BackupEntry> entries(paths.size());
  // Without a present file no git process is started.
  if (present.empty()) return entries;
  std::vector<std::string> ids = VT_TRY(save ? save_present(repo, present) : hash_present(repo, present));
  std::size_t k = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!found[i]) continue;
    // `k` counts present files while `i` counts paths. With the second of three paths missing,
    // ids[1] goes to entries[2].
    entries[i] = SavedFile{std::move(ids[k]), found[i]->kind, found[i]->mode};
    ++k;
  }
  return entries;
}

std::vector<BackupEntry> states_now(const git::Repo& repo, std::span<const std::string> paths) {
  // One path that can't be read or hashed fails the joint run, so the paths are then tried singly
  // and the others still get a real state.
  if (auto all = back_up(repo, paths, false)) return std::move(*all);
  std::vector<BackupEntry> now;
  now.reserve(paths.size());
  for (const std::string& p : paths) {
    auto one = back_up(repo, std::span<const std::string>(&p, 1), false);
    // The placeholder is a present state with an empty id, not none. None would equal an after
    // state of "no file", and undo would then go ahead on a path it knows nothing about.
    now.push_back(one ? std::move((*one)[0]) : BackupEntry(SavedFile{}));
  }
  return now;
}

Result<std::vector<std::string>> undo_discard(const git::Repo& repo, const DiscardBackup& backup) {
  std::vector<std::string> paths;
  paths.reserve(backup.files.size());
  for (const FileBackup& f : backup.files) paths.push_back(f.path);

  // A path that can't be hashed now has an unknown state, which is never the after state.
  const std::vector<BackupEntry> now = states_now(repo, paths);

  std::vector<std::string> skipped;
  std::vector<const FileBackup*> put_back;
  for (std::size_t i = 0; i < backup.files.size(); ++i) {
    const FileBackup& f = backup.files[i];
    // Compares with what the discard left, so a file that already holds its before state is
    // skipped as well.
    if (same_state(now[i], f.after)) {
      put_back.push_back(&f);
    } else {
      skipped.push_back(f.path);
    }
  }

  for (std::size_t start = 0; start < put_back.size(); start += kUndoChunk) {
    const std::size_t end = std::min(put_back.size(), start + kUndoChunk);
    std::vector<std::string> ids;
    // Files without a before state ask for no blob, so `ids` can be shorter than the chunk. `next`
    // walks the answers separately and stays put for those files.
    for (std::size_t i = start; i < end; ++i)
      if (put_back[i]->before) ids.push_back(put_back[i]->before->id);
    git::BatchContents answers = VT_TRY(git::cat_file_batch(repo, ids));
    std::size_t next = 0;
    for (std::size_t i = start; i < end; ++i) {
      const FileBackup& f = *put_back[i];
      Result<void> done;
      if (!f.before) {
        // The file did not exist before the discard, so restoring that state means deleting it.
        done = delete_file(repo.top, f.path);
      } else if (next >= answers.size() || !answers[next]) {
        ++next;
        done = fail("its saved copy is gone");
      } else {
        done = write_back(repo.top, f.path, f.before, *answers[next]);
        ++next;
      }
      // Stops at the first failure. Files put back before it stay that way, and the skipped list
      // is not returned.
      if (!done) return fail(std::move(done).error().context(fmt::format("couldn't put back {}", f.path)));
    }
  }

  if (!backup.conflicts.empty()) {
    const std::vector<std::string> resolved = git::resolved_conflicts(repo);
    std::vector<std::string> again;
    for (const std::string& p : backup.conflicts) {
      // A skipped path holds newer work, so its conflict is left resolved. The next test drops
      // paths that git no longer lists as resolved conflicts.
      if (std::find(skipped.begin(), skipped.end(), p) != skipped.end()) continue;
      if (std::find(resolved.begin(), resolved.end(), p) == resolved.end()) continue;
      again.push_back(p);
    }
    VT_TRY(bring_back_conflicts(repo, again));
  }
  return skipped;
}

Result<void> write_back(const fs::path& top, std::string_view path, const BackupEntry& state,
                        std::string_view bytes) {
  if (!state) return delete_file(top, path);
  const fs::path file = VT_TRY(worktree_path(top, path));

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  // The folders just made must not lead out through a link made meanwhile.
  VT_TRY(worktree_path(top, path));

  struct stat st {};
  // Removing the old entry first replaces a link instead of writing through it, and gives the path
  // a new inode, so other hard links to the old file keep their content.
  if (::lstat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("there's a folder there now");
    if (::unlink(file.c_str()) != 0) return fail(Error::from_errno(errno));
  }

  if (state->kind == BackupKind::Symlink) {
    const std::string target(bytes);
    // symlink() takes a C string, so a NUL would cut the target short.
    if (target.empty() || target.find('\0') != std::string::npos) return fail("the saved link target can't be used");
    if (::symlink(target.c_str(), file.c_str()) != 0) return fail(Error::from_errno(errno));
    return {};
  }

  // The file starts readable by its owner alone, and O_NOFOLLOW refuses a link that appears at the
  // name after the unlink.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::from_errno(errno));
  platform::Fd owned(fd);
  VT_TRY(platform::write_all(owned.get(), bytes));
  // Set after the writing, since a write can clear the set-user-id bit, and with fchmod because
  // the umask would reduce a mode given to open.
  if (::fchmod(owned.get(), static_cast<mode_t>(state->mode & 07777)) != 0) return fail(Error::from_errno(errno));
  if (::close(owned.release()) != 0 && errno != EINTR) return fail(Error::from_errno(errno));
  return {};
}

Result<void> delete_file(const fs::path& top, std::string_view path) {
  const fs::path file = VT_TRY(worktree_path(top, path));
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    const int err = errno;
    // Returns without climbing, so folders that were already empty are left alone when there was
    // no file to delete.
    if (err == ENOENT || err == ENOTDIR) return {};
    return fail(Error::from_errno(err).context(fmt::format("couldn't delete {}", path)));
  }
  if (S_ISDIR(st.st_mode)) return fail(folder_error(path));
  if (::unlink(file.c_str()) != 0)
    return fail(Error::from_errno(errno).context(fmt::format("couldn't delete {}", path)));

  // Climb the relative path, so the top itself is never reached.
  for (fs::path folder = fs::path(std::string(path)).parent_path(); !folder.empty(); folder = folder.parent_path()) {
    // rmdir refuses a folder that still has entries, which ends the climb. For "a/b/c/f.txt" it
    // tries a/b/c, a/b and a. Other failures end it quietly too, as the file itself is already
    // gone.
    if (::rmdir((top / folder).c_str()) != 0) break;
  }
  return {};
}

}  // namespace discard
