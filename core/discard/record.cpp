/*
 * Keeps a discard's backup as one file per work tree and reads it back. Writing flattens the
 * backup into a header and NUL-ended fields, puts them in a temporary file and renames that over
 * the record. Reading runs the same grammar backwards and gives up on the whole text at the first
 * field that doesn't fit. A record marked unfinished is then compared with the work tree as it
 * stands, so the caller gets only files whose state differs from the one before the discard.
 */
#include "discard/record.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace discard {

namespace {

constexpr std::string_view kHeader = "vantrel discard backup 1\n";

// "-" for no file, "f<mode in octal> <id>" for a regular file, "l <id>" for
// a link.
std::string state_text(const BackupEntry& e) {
  if (!e) return "-";
  if (e->kind == BackupKind::Symlink) return "l " + e->id;
  return fmt::format("f{:o} {}", e->mode, e->id);
}

// Two layers of optional: an empty result means malformed text, while a result holding an empty
// entry means "-", no file.
std::optional<BackupEntry> parse_state(std::string_view t) {
  if (t == "-") return BackupEntry{};
  const std::size_t sp = t.find(' ');
  if (t.size() < 3 || sp == std::string_view::npos || sp + 1 >= t.size()) return std::nullopt;
  SavedFile f;
  f.id = std::string(t.substr(sp + 1));
  if (t[0] == 'l' && sp == 1) {
    f.kind = BackupKind::Symlink;
    return BackupEntry(std::move(f));
  }
  // A space at index 1 would leave no octal digits after the "f".
  if (t[0] != 'f' || sp < 2) return std::nullopt;
  std::uint32_t mode = 0;
  for (char c : t.substr(1, sp - 1)) {
    if (c < '0' || c > '7') return std::nullopt;
    // "f644 <id>" goes 6, 52, 420, which is 0644. An overlong number wraps, but the mask below
    // keeps just the low twelve bits.
    mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
  }
  f.mode = mode & 07777;
  return BackupEntry(std::move(f));
}

void field(std::string& out, std::string_view text) {
  out.append(text);
  out += '\0';
}

}  // namespace

fs::path record_path(const git::Repo& repo) {
  const std::string name =
      repo.git_dir == repo.common_dir ? std::string("main") : "worktree-" + repo.git_dir.filename().string();
  return repo.common_dir / "vantrel" / "discard-backups" / name;
}

// Fields end with a NUL byte, so paths go in as the bytes they are: "u" for
// an unfinished backup; "f", path, before, after for a file; "c", path for a
// conflict.
std::string record_text(const DiscardBackup& backup, bool unfinished) {
  std::string out(kHeader);
  // Has to stay the first field, as parse_record takes "u" at index 0 and nowhere else.
  if (unfinished) field(out, "u");
  for (const FileBackup& f : backup.files) {
    field(out, "f");
    field(out, f.path);
    field(out, state_text(f.before));
    field(out, state_text(f.after));
  }
  for (const std::string& c : backup.conflicts) {
    field(out, "c");
    field(out, c);
  }
  return out;
}

std::optional<DiscardBackup> parse_record(std::string_view text, bool* unfinished) {
  if (unfinished) *unfinished = false;
  if (!text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;  // cut short
    fields.push_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  DiscardBackup backup;
  for (std::size_t i = 0; i < fields.size();) {
    // Tags are looked for only where an entry starts, so a file whose path is "c" or "u" is still
    // read as a path. An entry with too few fields after its tag falls through to the refusal.
    if (fields[i] == "f" && i + 3 < fields.size() && !fields[i + 1].empty()) {
      auto before = parse_state(fields[i + 2]);
      auto after = parse_state(fields[i + 3]);
      if (!before || !after) return std::nullopt;
      backup.files.push_back(FileBackup{std::string(fields[i + 1]), std::move(*before), std::move(*after)});
      i += 4;
    } else if (fields[i] == "u" && i == 0) {
      if (unfinished) *unfinished = true;
      ++i;
    } else if (fields[i] == "c" && i + 1 < fields.size() && !fields[i + 1].empty()) {
      backup.conflicts.emplace_back(fields[i + 1]);
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return backup;
}

Result<void> write_record(const git::Repo& repo, const DiscardBackup& backup, bool unfinished) {
  const fs::path path = record_path(repo);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error::from_errno(ec.value()).context("couldn't keep the discard's backup"));
  // Sits in the record's own folder, so the rename stays within one directory; the process id
  // keeps two running programs off each other's file.
  const fs::path tmp = path.string() + fmt::format(".{}.tmp", ::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::from_errno(errno).context("couldn't keep the discard's backup"));
  platform::Fd owned(fd);
  auto written = platform::write_all(owned.get(), record_text(backup, unfinished));
  // release() gives up ownership first, so the descriptor isn't closed a second time. An
  // interrupted close counts as closed, since the data was already handed over.
  const bool closed = ::close(owned.release()) == 0 || errno == EINTR;
  if (!written || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved before the removal below, which may change errno.
    const int err = errno;
    fs::remove(tmp, ec);
    if (!written) return fail(std::move(written).error().context("couldn't keep the discard's backup"));
    return fail(Error::from_errno(err).context("couldn't keep the discard's backup"));
  }
  return {};
}

std::optional<DiscardBackup> read_record(const git::Repo& repo) {
  std::ifstream in(record_path(repo), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  bool unfinished = false;
  std::optional<DiscardBackup> backup = parse_record(text, &unfinished);
  if (!backup || !unfinished) return backup;
  std::vector<std::string> paths;
  paths.reserve(backup->files.size());
  for (const FileBackup& f : backup->files) paths.push_back(f.path);
  // Matched with backup->files by index below, so paths must keep that order.
  const std::vector<BackupEntry> now = states_now(repo, paths);
  DiscardBackup reached;
  reached.conflicts = std::move(backup->conflicts);
  for (std::size_t i = 0; i < backup->files.size(); ++i)
    if (!same_state(now[i], backup->files[i].before)) reached.files.push_back(std::move(backup->files[i]));
  return reached;
}

void remove_record(const git::Repo& repo) {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing; the result is dropped.
  fs::remove(record_path(repo), ec);
}

}  // namespace discard
