#include "review/comment_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "base/utf8.h"
#include "feedback/token.h"
#include "git/objects.h"
#include "git/runner.h"
#include "git/work_tree_path.h"
#include "platform/process.h"
#include "review/threads.h"

namespace review {

namespace fs = std::filesystem;

namespace {

std::string_view side_name(Side side) { return side == Side::Old ? "old" : "new"; }

Error bad_path_error(std::string_view file) {
  return Error(fmt::format("{} isn't a path inside the work tree", file));
}

// The bytes of `file` on one side of the review, or none when the side has
// no such file (git failures read as a missing file). A revision that would
// read as an option is never handed to git.
Result<std::optional<std::string>> side_bytes(const git::Repo& repo, const target::SideSource& side,
                                              std::string_view file) {
  switch (side.kind) {
    case target::SideSource::Kind::Index:
      return git::index_blob(repo, file);
    case target::SideSource::Kind::Worktree:
      return git::read_worktree_file(repo, file);
    case target::SideSource::Kind::Commit:
      if (side.id == target::EMPTY_TREE) return std::optional<std::string>{};
      if (side.id.empty() || side.id.front() == '-')
        return fail(fmt::format("can't read {} from the revision \"{}\": not a revision", file, side.id));
      return git::blob_at(repo, side.id, file);
  }
  return std::optional<std::string>{};
}

// Whether `file` names a folder on one side of the review: asked only once
// the side has no file there.
bool is_folder_on(const git::Repo& repo, const target::SideSource& side, std::string_view file) {
  std::string folder(file);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  switch (side.kind) {
    case target::SideSource::Kind::Worktree: {
      struct stat st {};
      return ::lstat((repo.top / folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    case target::SideSource::Kind::Index: {
      auto listed = git::run(repo, {"ls-files", "-z", "--", folder + "/"});
      return listed && !listed->empty();
    }
    case target::SideSource::Kind::Commit: {
      if (side.id == target::EMPTY_TREE || side.id.empty() || side.id.front() == '-') return false;
      auto type = git::run(repo, {"cat-file", "-t", side.id + ":" + folder});
      return type && type->starts_with("tree");
    }
  }
  return false;
}

std::string target_text(const target::ResolvedTarget& resolved) {
  if (resolved.target.kind() == target::Target::Kind::SinceSend && resolved.old_side.is_commit())
    return target::Target::sent(resolved.old_side.id).key();
  return resolved.target.key();
}

// ---- Lines with their own endings ----

// One line of a file: its text as anchor::split_lines gives it, and the
// bytes that ended it (empty for a last line without a line feed).
struct RawLine {
  std::string_view text;
  std::string_view ending;
};

std::vector<RawLine> split_keeping_endings(std::string_view text) {
  std::vector<RawLine> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const bool has_lf = lf != std::string_view::npos;
    const std::size_t stop = has_lf ? lf + 1 : text.size();
    std::string_view whole = text.substr(start, stop - start);
    std::string_view line = whole;
    if (has_lf) {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back({line, whole.substr(line.size())});
    start = stop;
  }
  return out;
}

// The ending of inserted lines: that of the first replaced line when it has
// one, else the file's own (CRLF when the file holds it anywhere, else LF).
std::string_view inserted_ending(std::string_view text, const std::vector<RawLine>& lines, std::size_t first) {
  if (first < lines.size()) {
    const std::string_view e = lines[first].ending;
    if (e.ends_with("\r\n")) return "\r\n";
    if (e.ends_with("\n")) return "\n";
  }
  return text.find("\r\n") != std::string_view::npos ? std::string_view("\r\n") : std::string_view("\n");
}

// Splits "a/b/c" into ("a/b", "c"); none when there is no usable last name.
std::optional<std::pair<std::string, std::string>> split_parent(std::string_view rel) {
  if (rel.empty() || rel.back() == '/') return std::nullopt;
  const auto slash = rel.rfind('/');
  std::string parent = slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
  std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::pair{std::move(parent), std::move(name)};
}

// ---- Temporary files of a write ----

// Whether `tail` is what follows the suffix in a write's own temporary
// name: a dot, a process id, a dot and 16 hex digits.
bool is_temp_tail(std::string_view tail) {
  if (!tail.starts_with('.')) return false;
  tail.remove_prefix(1);
  const std::size_t dot = tail.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  for (char c : tail.substr(0, dot))
    if (c < '0' || c > '9') return false;
  const std::string_view random = tail.substr(dot + 1);
  if (random.size() != 16) return false;
  for (char c : random)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string temp_name_for(std::string_view name) {
  return fmt::format("{}{}.{}.{}", name, APPLY_TEMP_SUFFIX, static_cast<long>(::getpid()), feedback::unique_token());
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary files of writes of `name` in the folder whose
// writer has ended: a regular file that no process holds locked (a writer
// holds its file locked until it has renamed it). Anything else under such
// a name (a link, a folder) is left alone; being a name of its own, it is
// in no write's way.
void remove_stale_temps(int dir_fd, std::string_view name) {
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* listing = ::fdopendir(list_fd);
  if (!listing) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing))
    if (is_apply_temp_of(entry->d_name, name)) found.emplace_back(entry->d_name);
  ::closedir(listing);
  for (const std::string& temp : found) {
    const int fd = ::openat(dir_fd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    platform::Fd held(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // its writer is still at work
    struct stat now {};
    if (::fstatat(dir_fd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, opened))
      ::unlinkat(dir_fd, temp.c_str(), 0);
  }
}

// Creates this write's temporary file for `name` in the folder, exclusively
// and not through a link, and locks it; returns it with its name. A name
// that is taken, or whose file a sweep removed before the lock was taken,
// is given up for another.
Result<std::pair<platform::Fd, std::string>> create_locked_temp(int dir_fd, std::string_view name) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = temp_name_for(name);
    const int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      return fail(Error::from_errno(err, fmt::format("creating {}", temp)));
    }
    platform::Fd owned(fd);
    int locked = -1;
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    struct stat opened {}, now {};
    if (::fstat(fd, &opened) == 0 && ::fstatat(dir_fd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(opened, now))
      return std::pair{std::move(owned), std::move(temp)};
  }
  return fail(Error::from_errno(err, "no temporary name was free"));
}

}  // namespace

// ---- Temporary names ----

bool is_apply_temp_of(std::string_view entry, std::string_view name) {
  if (name.empty() || !entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(APPLY_TEMP_SUFFIX)) return false;
  entry.remove_prefix(APPLY_TEMP_SUFFIX.size());
  return entry.empty() || is_temp_tail(entry);
}

std::optional<std::string_view> apply_temp_target(std::string_view entry) {
  std::size_t at = entry.rfind(APPLY_TEMP_SUFFIX);
  // The suffix ends the name, or is followed by a write's own tail.
  while (at != std::string_view::npos && at > 0) {
    const std::string_view tail = entry.substr(at + APPLY_TEMP_SUFFIX.size());
    if (tail.empty() || is_temp_tail(tail)) return entry.substr(0, at);
    at = entry.rfind(APPLY_TEMP_SUFFIX, at - 1);
  }
  return std::nullopt;
}

// ---- Adding ----

Result<Moved> place_range(const git::Repo& repo, const target::ResolvedTarget& resolved, std::string_view file,
                          Side side_of, std::uint32_t line, std::uint32_t end_line) {
  if (!git::is_safe_relative_path(file)) return fail(bad_path_error(file));
  const std::string shown = utf8::lossy(file);

  const auto& side = side_of == Side::Old ? resolved.old_side : resolved.new_side;
  auto bytes = VT_TRY(side_bytes(repo, side, file));
  if (!bytes) {
    if (is_folder_on(repo, side, file)) {
      return fail(fmt::format("{} is a folder on the {} side of {}; comments go on files", shown, side_name(side_of),
                              resolved.label(true)));
    }
    return fail(
        fmt::format("{} doesn't exist on the {} side of {}", shown, side_name(side_of), resolved.label(true)));
  }
  const std::string text = utf8::lossy(*bytes);
  const anchor::Lines lines = anchor::split_lines(text);
  const std::size_t n = lines.size();

  if (line < 1 || line > end_line || end_line > std::max<std::size_t>(n, 1)) {
    return fail(fmt::format("line range {}-{} is outside {} ({} lines on the {} side)", line, end_line, shown, n,
                            side_name(side_of)));
  }
  return Moved{line, end_line, anchor::capture(lines, line, end_line)};
}

Result<Comment> add_comment(const ReviewStore& store, const git::Repo& repo, const target::ResolvedTarget& resolved,
                            const NewComment& request) {
  std::vector<std::string> ids = VT_TRY(store.comment_ids());
  return add_comment_with_ids(store, repo, resolved, request, ids);
}

Result<Comment> add_comment_with_ids(const ReviewStore& store, const git::Repo& repo,
                                     const target::ResolvedTarget& resolved, const NewComment& request,
                                     std::vector<std::string>& ids) {
  if (request.suggestion && request.side == Side::Old) return fail("suggestions apply to the new side only");
  const std::string file = VT_TRY(git::stored_work_tree_path(repo, request.file));
  const std::uint32_t end = request.end_line.value_or(request.line);
  Moved place = VT_TRY(place_range(repo, resolved, file, request.side, request.line, end));
  // The log is UTF-8: a name that is not is stored as shown, with its bytes beside it.
  const bool text_name = utf8::valid(file);

  AddEvent add;
  add.anchor = std::move(place.anchor);
  add.id = new_id(ids);
  add.ts = now_unix_seconds();
  add.author = author(store, repo, request.author ? std::optional<std::string_view>(*request.author) : std::nullopt);
  add.kind = request.kind.value_or(request.suggestion ? CommentKind::Suggestion : CommentKind::Comment);
  add.severity = request.severity;
  add.file = text_name ? file : utf8::lossy(file);
  if (!text_name) add.file_bytes = file;
  add.side = request.side;
  add.line = request.line;
  add.end_line = end;
  add.body = request.body;
  add.suggestion = request.suggestion;
  add.target = target_text(resolved);
  add.via = store.via;

  const Event event(add);
  VT_TRY(store.append(event));
  ids.push_back(add.id);
  auto folded = fold_comments(std::span(&event, 1));
  return std::move(folded.front());
}

// ---- Replies and status ----

Result<Comment> reply(const ReviewStore& store, const git::Repo& repo, std::string_view prefix, std::string_view body,
                      std::optional<std::string_view> author_name) {
  const Comment comment = VT_TRY(store.find_comment(prefix));
  ReplyEvent e;
  e.id = comment.id;
  e.ts = now_unix_seconds();
  e.author = author(store, repo, author_name);
  e.body = std::string(body);
  e.via = store.via;
  VT_TRY(store.append(Event(std::move(e))));
  return store.find_comment(comment.id);
}

Result<Comment> set_status(const ReviewStore& store, const git::Repo& repo, std::string_view prefix, Status status,
                           std::optional<std::string_view> author_name) {
  const Comment comment = VT_TRY(store.find_comment(prefix));
  StatusEvent e;
  e.id = comment.id;
  e.ts = now_unix_seconds();
  e.author = author(store, repo, author_name);
  e.status = status;
  e.via = store.via;
  VT_TRY(store.append(Event(std::move(e))));
  return store.find_comment(comment.id);
}

// ---- Applying ----

Result<ApplyOutcome> apply_suggestion(const ReviewStore& store, const git::Repo& repo, std::string_view prefix,
                                      bool resolve) {
  const Comment comment = VT_TRY(store.find_comment(prefix));
  VT_TRY(store.check_writable());
  const ApplyOutcome outcome = VT_TRY(write_suggestion(repo, comment));
  const std::string who = author(store, repo, std::nullopt);

  if (outcome.end_line >= outcome.line) {
    const std::string text = utf8::lossy(git::read_worktree_file(repo, comment.git_file()).value_or(std::string()));
    const anchor::Lines lines = anchor::split_lines(text);
    EditEvent e;
    e.id = comment.id;
    e.ts = now_unix_seconds();
    e.author = who;
    e.via = store.via;
    e.moved = Moved{outcome.line, outcome.end_line, anchor::capture(lines, outcome.line, outcome.end_line)};
    VT_TRY(store.append(Event(std::move(e))));
  }
  if (resolve) {
    StatusEvent e;
    e.id = comment.id;
    e.ts = now_unix_seconds();
    e.author = who;
    e.status = Status::Resolved;
    e.via = store.via;
    VT_TRY(store.append(Event(std::move(e))));
  }
  return outcome;
}

Result<ApplyOutcome> write_suggestion(const git::Repo& repo, const Comment& comment) {
  if (!comment.suggestion) return fail(fmt::format("comment {} has no suggestion", comment.id));
  if (comment.side == Side::Old) return fail(fmt::format("comment {} is on the old side; nothing to apply", comment.id));

  // The file must be a path of the work tree as git takes it (no ".git"
  // step, nothing beyond a symbolic link, not in the git folder or in
  // another repository), reached through no link that leads out, and be a
  // regular file of its own (not a link to one).
  auto checked = git::stored_work_tree_path(repo, comment.git_file());
  if (!checked) return fail(std::move(checked).error().context("nothing was written"));
  const std::string& rel = *checked;
  const auto parts = split_parent(rel);
  if (!parts) return fail(bad_path_error(rel));
  const auto& [parent, name] = *parts;
  const fs::path path = repo.top / fs::path(rel);
  const std::string reading = fmt::format("reading {}", path.string());

  auto dir = VT_TRY_CTX(git::open_dir_inside(repo.top, parent), reading);
  struct stat entry {};
  if (::fstatat(dir.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(Error::from_errno(errno, reading));
  if (S_ISLNK(entry.st_mode))
    return fail(fmt::format("{} is a symbolic link; a suggestion is only applied to a regular file", rel));

  auto file = VT_TRY_CTX(git::open_inside(repo.top, rel), reading);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return fail(Error::from_errno(errno, reading));
  if (opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino)
    return fail(Error(fmt::format("{} changed while it was read; try again", rel)));
  std::string bytes = VT_TRY_CTX(platform::read_to_end(file.get()), reading);
  file.close();

  if (!utf8::valid(bytes)) return fail(fmt::format("{} isn't UTF-8", rel));

  const anchor::Lines lines = anchor::split_lines(bytes);
  const anchor::Relocation where = anchor::relocate(comment.anchor, lines, comment.line, comment.end_line);
  if (where.placement == anchor::Placement::Outdated) {
    return fail(fmt::format("the code comment {} refers to has changed; can't apply its suggestion safely",
                            comment.id));
  }

  // Every line outside the replaced range keeps its own ending; inserted
  // lines take one ending, and the last of them keeps the replaced range's
  // final ending when the range reached the end of the file, so a file
  // without a final line feed stays without one.
  const auto raw = split_keeping_endings(bytes);
  const std::size_t first = where.line - 1;  // 0-based, inclusive
  const std::size_t last = where.end_line;   // 0-based, exclusive
  const anchor::Lines inserted = anchor::split_lines(*comment.suggestion);
  const std::string_view eol = inserted_ending(bytes, raw, first);
  const bool reaches_end = last == raw.size();

  std::string out;
  out.reserve(bytes.size() + comment.suggestion->size() + 2 * inserted.size());
  for (std::size_t i = 0; i < first; ++i) {
    out += raw[i].text;
    // Deleting the last lines makes the line above them the last one: it
    // ends as the file ended.
    if (i + 1 == first && inserted.empty() && reaches_end && raw.back().ending.empty()) {
      // nothing: the file did not end with a line feed
    } else {
      out += raw[i].ending;
    }
  }
  for (std::size_t k = 0; k < inserted.size(); ++k) {
    out += inserted[k];
    out += (k + 1 == inserted.size() && reaches_end && raw.back().ending.empty()) ? std::string_view() : eol;
  }
  for (std::size_t i = last; i < raw.size(); ++i) {
    out += raw[i].text;
    out += raw[i].ending;
  }

  // Written under a name of this write's own next to the file, created
  // exclusively (never through a link planted under that name) and locked
  // while it is written, then renamed over the file. Leftovers of writes
  // whose process ended are removed first.
  remove_stale_temps(dir.get(), name);
  const std::string writing = fmt::format("writing {}", path.string());
  auto created = VT_TRY_CTX(create_locked_temp(dir.get(), name), writing);
  platform::Fd temp_fd = std::move(created.first);
  const std::string temp = std::move(created.second);
  auto drop_temp = [&](Error e) -> Result<ApplyOutcome> {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    temp_fd.close();
    return fail(std::move(e));
  };
  if (auto w = platform::write_all(temp_fd.get(), out); !w) return drop_temp(w.error().context(writing));
  // The permission bits of the file it replaces (an executable stays
  // executable, a read-only file stays read-only); a failure is ignored.
  (void)::fchmod(temp_fd.get(), opened.st_mode & 07777);
  if (::fsync(temp_fd.get()) != 0) return drop_temp(Error::from_errno(errno, writing));
  // Renamed while still locked, so no sweep takes it for a leftover.
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
    return drop_temp(Error::from_errno(errno, writing));
  temp_fd.close();

  ApplyOutcome outcome;
  outcome.line = where.line;
  outcome.end_line = where.line + static_cast<std::uint32_t>(inserted.size()) - 1;
  outcome.relocation = where;
  return outcome;
}

// ---- Probing the store ----

Result<void> ReviewStore::check_writable() const {
  // Opening for appending and writing nothing creates the file (and its
  // folders) when missing and changes nothing else.
  auto logged = append_to_file(log_path, "");
  if (logged) return {};
  const int err = logged.error().sys_errno();
  if (err == EACCES || err == EPERM || err == EROFS) {
    auto spooled = ensure_local_dir(spool_path);
    if (spooled) spooled = append_to_file(spool_path, "");
    if (spooled) return {};
    return fail(write_error(*this, logged.error(), spooled.error()));
  }
  return fail(logged.error().context(fmt::format("writing {}", log_path.string())));
}

}  // namespace review
