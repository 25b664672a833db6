#include "discard/discard.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <unordered_map>
#include <set>
#include <unordered_set>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/utf8.h"
#include "diff/records.h"
#include "discard/paths.h"
#include "git/errors.h"
#include "stage/staging.h"

namespace fs = std::filesystem;

namespace discard {

namespace {

std::string literal(std::string_view path) { return ":(literal)" + std::string(path); }

// A failure whose text is git's message for people.
Error plain(const Error& e) { return Error(git::error_message(e)); }

// Refuses paths that don't lead to a file of the work tree, before anything runs.
Result<void> check_paths(const fs::path& top, std::span<const std::string> paths) {
  for (const std::string& p : paths) VT_TRY(worktree_path(top, p));
  return {};
}

// The failure of an operation that stopped after it began to change the work
// tree: its backup keeps the files that no longer hold what was saved, so
// that what was done can still be undone.
std::unexpected<DiscardFailure> stopped(const git::Repo& repo, Error error, std::vector<FileBackup> files,
                                        std::vector<std::string> conflicts = {}) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const FileBackup& f : files) paths.push_back(f.path);
  std::vector<BackupEntry> now = states_now(repo, paths);
  DiscardBackup done;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (same_state(now[i], files[i].before)) continue;
    files[i].after = std::move(now[i]);
    done.files.push_back(std::move(files[i]));
  }
  done.conflicts = std::move(conflicts);
  return std::unexpected(DiscardFailure{std::move(error), std::move(done)});
}

// The backup of an operation that has done its work: the files' states now
// become their after states. Hashing them can still fail, and then the
// operation stopped after changing the work tree.
DiscardResult finished(const git::Repo& repo, std::vector<FileBackup> files, std::vector<std::string> conflicts = {}) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const FileBackup& f : files) paths.push_back(f.path);
  auto after = back_up(repo, paths, false);
  if (!after) return stopped(repo, std::move(after).error(), std::move(files), std::move(conflicts));
  for (std::size_t k = 0; k < files.size(); ++k) files[k].after = std::move((*after)[k]);
  return DiscardBackup{std::move(files), std::move(conflicts)};
}

// Rewrites a file in place (created or truncated) with these bytes.
Result<void> rewrite(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno(errno));
  platform::Fd owned(fd);
  VT_TRY(platform::write_all(owned.get(), bytes));
  if (::close(owned.release()) != 0 && errno != EINTR) return fail(Error::from_errno(errno));
  return {};
}

// Drops the picked added lines of an untracked file. `before` is its saved state.
DiscardResult discard_untracked_lines(const git::Repo& repo, const std::string& path, const BackupEntry& before,
                                      const std::vector<stage::PickedLine>& picks) {
  const std::string couldnt_read = fmt::format("couldn't read {}", path);
  auto file = worktree_path(repo.top, path);
  if (!file) return failed(std::move(file).error());
  if (!before) return failed(Error::from_errno(ENOENT).context(couldnt_read));
  // A link's content is its target, which the diff view shows as one line.
  auto bytes = read_for_backup(PresentFile{path, *file, before->kind, before->mode});
  if (!bytes) return failed(std::move(bytes).error().context(couldnt_read));

  const std::vector<std::string_view> lines = stage::file_lines(*bytes);
  std::set<std::uint32_t> drop;
  for (const stage::PickedLine& p : picks) {
    if (p.kind != diff::LineKind::add) continue;
    if (p.line < 1 || p.line > lines.size() || stage::shown_line(lines[p.line - 1]) != p.text)
      return failed(Error(std::string(stage::kStaleFile)));
    drop.insert(p.line);
  }
  if (drop.empty()) return failed(Error(std::string(stage::kNoPickedChanges)));

  std::vector<FileBackup> files{FileBackup{path, before, std::nullopt}};
  if (drop.size() == lines.size()) {
    if (auto gone = delete_file(repo.top, path); !gone) return stopped(repo, std::move(gone).error(), std::move(files));
  } else {
    std::string kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!drop.contains(static_cast<std::uint32_t>(i + 1))) kept.append(lines[i]);
    if (auto written = rewrite(*file, kept); !written)
      return stopped(repo, std::move(written).error().context(fmt::format("couldn't write {}", path)),
                     std::move(files));
  }
  return finished(repo, std::move(files));
}

// Applies the reverse patch of the picked changes of a tracked file to its work-tree copy.
DiscardResult discard_tracked_lines(const git::Repo& repo, const std::string& path, const BackupEntry& before,
                                    const std::vector<stage::PickedLine>& picks) {
  auto diff = stage::file_diff_for_patch(repo, path, false);
  if (!diff) return failed(std::move(diff).error());
  if (diff->empty()) return failed(Error(fmt::format("{} has nothing to discard any more", path)));
  auto patch = stage::build_patch(*diff, picks, true);
  if (!patch) return failed(std::move(patch).error());
  if (!*patch) return failed(Error(std::string(stage::kNoPickedChanges)));

  std::vector<FileBackup> files{FileBackup{path, before, std::nullopt}};
  const std::vector<std::string> args = {"apply", "-R", "--recount", "--whitespace=nowarn", "-"};
  auto applied = git::output_with_input(repo, args, std::move(**patch));
  if (!applied) return stopped(repo, plain(applied.error()), std::move(files));
  if (!applied->status.success())
    return stopped(repo, plain(git::git_error(args, applied->err)), std::move(files));

  return finished(repo, std::move(files));
}

// A file's entry in the index, as `ls-files --stage` lists it.
struct IndexEntry {
  std::string mode;   // octal, as git prints it
  std::string id;
  bool unmerged = false;

  // The state a checkout of the entry leaves in the work tree.
  BackupEntry checked_out(std::uint32_t mask) const {
    if (mode == "120000") return SavedFile{id, BackupKind::Symlink, 0};
    const std::uint32_t bits = mode == "100755" ? 0777 : 0666;
    return SavedFile{id, BackupKind::File, bits & ~mask};
  }
};

// The process's file creation mask, which the files git writes get; read
// from /proc, since asking the system for it means changing it.
std::uint32_t creation_mask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Umask:")) continue;
    try {
      return static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    } catch (...) {
      break;
    }
  }
  return 022;
}

// The index entries of the paths. Paths that fit one command line are
// listed through pathspecs; more are found in one listing of the whole index,
// since git matches every pathspec against every entry.
Result<std::unordered_map<std::string, IndexEntry>> index_entries(const git::Repo& repo,
                                                                  std::span<const std::string> paths) {
  const auto batches = git::pathspec_batches(paths);
  std::vector<std::string> args = {"ls-files", "--stage", "-z"};
  if (batches.size() == 1) {
    args.push_back("--");
    for (const std::string& p : batches.front()) args.push_back(literal(p));
  }
  const std::string listing = VT_TRY(git::run(repo, args));
  std::unordered_set<std::string_view> wanted;
  if (batches.size() != 1) wanted.insert(paths.begin(), paths.end());
  std::unordered_map<std::string, IndexEntry> entries;
  std::string_view rest = listing;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view record = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    // "mode id stage<TAB>path"
    const std::size_t tab = record.find('\t');
    const std::size_t sp1 = record.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : record.find(' ', sp1 + 1);
    if (tab == std::string_view::npos || sp2 == std::string_view::npos || sp2 > tab) continue;
    const std::string_view path = record.substr(tab + 1);
    if (!wanted.empty() && !wanted.contains(path)) continue;
    IndexEntry& e = entries[std::string(path)];
    e.mode = std::string(record.substr(0, sp1));
    e.id = std::string(record.substr(sp1 + 1, sp2 - sp1 - 1));
    if (record.substr(sp2 + 1, tab - sp2 - 1) != "0") e.unmerged = true;
  }
  return entries;
}

}  // namespace

std::vector<FileBackup> backed_up_files(std::span<const std::string> paths, std::span<const BackupEntry> saved,
                                        const std::set<std::string>& tracked) {
  std::vector<FileBackup> files;
  for (std::size_t i = 0; i < paths.size() && i < saved.size(); ++i) {
    if (saved[i] || tracked.contains(paths[i])) files.push_back(FileBackup{paths[i], saved[i], std::nullopt});
  }
  return files;
}

DiscardResult discard_files(const git::Repo& repo, const std::vector<std::string>& given,
                            const BeforeChange& before_change) {
  std::vector<std::string> paths;
  {
    std::unordered_set<std::string> seen;
    for (const std::string& p : given)
      if (seen.insert(p).second) paths.push_back(p);
  }
  if (paths.empty()) return DiscardBackup{};
  if (auto ok = check_paths(repo.top, paths); !ok) return failed(std::move(ok).error());

  auto listed = index_entries(repo, paths);
  if (!listed) return failed(std::move(listed).error());
  const std::unordered_map<std::string, IndexEntry>& index = *listed;
  std::set<std::string> tracked;
  for (const std::string& p : paths)
    if (index.contains(p)) tracked.insert(p);

  auto saved = back_up(repo, paths, true);
  if (!saved) return failed(std::move(saved).error());
  std::vector<FileBackup> files = backed_up_files(paths, *saved, tracked);

  std::vector<std::string> to_restore, unmerged;
  for (const std::string& p : paths) {
    auto it = index.find(p);
    if (it == index.end()) continue;
    to_restore.push_back(p);
    if (it->second.unmerged) unmerged.push_back(p);
  }
  // A conflicted file: git's restore refuses it, with its own message, and
  // the discard stops before anything changes.
  for (std::span<const std::string> batch : git::pathspec_batches(unmerged)) {
    std::vector<std::string> args = {"restore", "--worktree", "--"};
    for (const std::string& p : batch) args.push_back(literal(p));
    if (auto restored = git::run(repo, args); !restored) return stopped(repo, plain(restored.error()), files);
  }

  if (before_change) {
    DiscardBackup planned{files, {}};
    const std::uint32_t mask = creation_mask();
    for (FileBackup& f : planned.files) {
      auto it = index.find(f.path);
      if (it != index.end()) f.after = it->second.checked_out(mask);
    }
    if (auto go = before_change(planned); !go) return failed(std::move(go).error());
  }

  // The tracked files from the index, all in one run: checkout-index looks
  // each path up in the index, where a pathspec per path would be matched
  // against every index entry.
  if (!to_restore.empty()) {
    std::string input;
    for (const std::string& p : to_restore) {
      input += p;
      input += '\0';
    }
    auto restored = git::run_with_input(repo, {"checkout-index", "-f", "-u", "-z", "--stdin"}, std::move(input));
    if (!restored) return stopped(repo, plain(restored.error()), files);
  }

  for (const FileBackup& f : files) {
    if (tracked.contains(f.path)) continue;
    if (auto gone = delete_file(repo.top, f.path); !gone) return stopped(repo, std::move(gone).error(), files);
  }

  return finished(repo, std::move(files));
}

DiscardResult discard_lines(const git::Repo& repo, const std::string& path, bool untracked,
                            const std::vector<stage::PickedLine>& picks) {
  auto saved = back_up(repo, std::span<const std::string>(&path, 1), true);
  if (!saved) return failed(std::move(saved).error());
  const BackupEntry& before = (*saved)[0];
  return untracked ? discard_untracked_lines(repo, path, before, picks)
                   : discard_tracked_lines(repo, path, before, picks);
}

Result<std::string> unmerged_stages(const git::Repo& repo, const std::string& path) {
  const std::string listing = VT_TRY(git::run(repo, {"ls-files", "--unmerged", "-z", "--", literal(path)}));
  std::string stages;
  std::string_view rest = listing;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    std::string_view record = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos || tab < 2) continue;
    if (record.substr(tab + 1) != path) continue;
    stages += record[tab - 1];
  }
  if (stages.empty()) return fail(fmt::format("{} isn't in conflict any more", path));
  return stages;
}

DiscardResult take_side(const git::Repo& repo, const std::string& path, bool theirs) {
  if (auto ok = check_paths(repo.top, std::span<const std::string>(&path, 1)); !ok) return failed(std::move(ok).error());
  auto stages = unmerged_stages(repo, path);
  if (!stages) return failed(std::move(stages).error());
  auto saved = back_up(repo, std::span<const std::string>(&path, 1), true);
  if (!saved) return failed(std::move(saved).error());
  std::vector<FileBackup> files{FileBackup{path, (*saved)[0], std::nullopt}};
  const std::vector<std::string> conflicts{path};

  if (stages->find(theirs ? '3' : '2') != std::string::npos) {
    auto out = git::run(repo, {"checkout", theirs ? "--theirs" : "--ours", "--", literal(path)});
    if (!out) return stopped(repo, std::move(out).error(), std::move(files));
    out = git::run(repo, {"add", "--", literal(path)});
    if (!out) return stopped(repo, std::move(out).error(), std::move(files), conflicts);
  } else {
    // That side deleted the file.
    auto out = git::run(repo, {"rm", "-q", "-f", "--", literal(path)});
    if (!out) return stopped(repo, std::move(out).error(), std::move(files), conflicts);
  }

  return finished(repo, std::move(files), conflicts);
}

DiscardResult redo_conflict(const git::Repo& repo, const std::string& path) {
  if (auto ok = check_paths(repo.top, std::span<const std::string>(&path, 1)); !ok) return failed(std::move(ok).error());
  auto stages = unmerged_stages(repo, path);
  if (!stages) return failed(std::move(stages).error());
  auto saved = back_up(repo, std::span<const std::string>(&path, 1), true);
  if (!saved) return failed(std::move(saved).error());
  std::vector<FileBackup> files{FileBackup{path, (*saved)[0], std::nullopt}};

  if (auto out = git::run(repo, {"checkout", "-m", "--", literal(path)}); !out)
    return stopped(repo, plain(out.error()), std::move(files));

  return finished(repo, std::move(files));
}

}  // namespace discard
