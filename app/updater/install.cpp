#include "updater/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "platform/process.h"
#include "updater/files.h"

namespace updater {

namespace fs = std::filesystem;
using testing::InstallStep;

namespace {

constexpr std::string_view JOURNAL_HEADER = "vantrel update journal 1";
constexpr std::string_view LIST_HEADER = "vantrel replaced files 1";
constexpr std::size_t COPY_CHUNK = 256 * 1024;

std::mutex hook_mutex;
std::function<bool(InstallStep, std::size_t)> install_hook;
std::atomic<bool> copy_always{false};

// Whether the install goes on with this step (always, but in the tests).
bool step(InstallStep s, std::size_t file) {
  std::function<bool(InstallStep, std::size_t)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = install_hook;
  }
  return !hook || hook(s, file);
}

Error stopped() { return Error("stopped at this step"); }

Error fs_error(const std::error_code& ec, const fs::path& path) {
  return Error(fmt::format("{}: {}", path.string(), ec.message()));
}

// Something stands at the path: a file, a folder or a link (dangling or not).
bool occupied(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool is_plain_file(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first name of the series that is neither claimed by this install nor
// taken by an entry that cannot be deleted; none after 999 tries.
template <class Name>
std::optional<fs::path> free_name(Name name, const std::set<fs::path>& claimed) {
  for (int n = 1; n < 1000; ++n) {
    fs::path candidate = name(n);
    if (claimed.contains(candidate)) continue;
    if (!occupied(candidate)) return candidate;
    std::error_code ec;
    if (fs::remove(candidate, ec) && !ec) return candidate;
  }
  return std::nullopt;
}

// "<target>.old", then "<target>.<n>.old".
std::optional<fs::path> backup_name(const fs::path& target, const std::set<fs::path>& claimed) {
  return free_name(
      [&](int n) {
        return n == 1 ? fs::path(fmt::format("{}.old", target.string()))
                      : fs::path(fmt::format("{}.{}.old", target.string(), n));
      },
      claimed);
}

// The new file's name beside its target until it is swapped in.
std::optional<fs::path> temp_name(const fs::path& target, const std::set<fs::path>& claimed) {
  return free_name(
      [&](int n) {
        std::string name = fmt::format(".{}.vantrel-new", target.filename().string());
        if (n > 1) name += fmt::format("-{}", n);
        return target.parent_path() / name;
      },
      claimed);
}

// Paths in the journal and the list: one field each, so every byte that could
// end or split a field is written as %XX.
std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f || c == '%') out += fmt::format("%{:02X}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::optional<fs::path> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = i + 1; k <= i + 2; ++k) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  fs::path p(out);
  if (!stays_inside(p)) return std::nullopt;
  return p;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; in >> field;) out.push_back(field);
  return out;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Makes the folder's entries (names made, renamed or removed) last.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Result<void> sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  int r = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (r != 0) return fail(Error::from_errno(err));
  return {};
}

// Writes the file under "<path>.partial", syncs it, and renames it to its
// name: a reader sees the old whole file or the new whole file.
Result<void> write_durably(const fs::path& path, const std::string& bytes) {
  fs::path partial = path;
  partial += ".partial";
  auto failed = [&](int err) {
    ::unlink(partial.c_str());
    return fail(Error::from_errno(err, fmt::format("couldn't write {}", path.string())));
  };
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  auto written = platform::write_all(fd, bytes);
  if (!written || ::fsync(fd) != 0) {
    int err = written ? errno : written.error().sys_errno();
    ::close(fd);
    return failed(err ? err : EIO);
  }
  if (::close(fd) != 0 || ::rename(partial.c_str(), path.c_str()) != 0) return failed(errno);
  sync_folder(path.parent_path());
  return {};
}

// Removes a file the install wrote itself; links and folders of that name
// are not its and stay.
void remove_own_file(const fs::path& p) {
  if (is_plain_file(p)) ::unlink(p.c_str());
}

// Copies the file's bytes and permissions to `to` and syncs them to disk.
Result<void> copy_synced(const fs::path& from, const fs::path& to, std::size_t index) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(Error::from_errno(errno));
  struct stat st;
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return fail(Error::from_errno(err));
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail(Error::from_errno(err));
  }
  auto done = [&](std::optional<Error> e) -> Result<void> {
    ::close(in);
    if (::close(out) != 0 && !e) e = Error::from_errno(errno);
    if (e) return fail(std::move(*e));
    return {};
  };
  if (::fchmod(out, st.st_mode & 07777) != 0) return done(Error::from_errno(errno));
  std::vector<char> buffer(COPY_CHUNK);
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done(Error::from_errno(errno));
    if (n == 0) break;
    if (!step(InstallStep::Chunk, index)) return done(stopped());
    if (auto w = platform::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !w)
      return done(std::move(w).error());
  }
  if (::fsync(out) != 0) return done(Error::from_errno(errno));
  return done(std::nullopt);
}

// Brings the new file to its temporary name beside the target: a rename on
// the same file system, else a copy; either way its bytes are on disk after.
Result<void> bring_in(const fs::path& from, const fs::path& temp, std::size_t index) {
  if (!copy_always.load() && ::rename(from.c_str(), temp.c_str()) == 0) return sync_file(temp);
  return copy_synced(from, temp, index);
}

// Keeps what stands at the target under the backup name: a second link to
// it, so that the target never goes missing (the new file then replaces it
// in one rename), or, for a folder or where links can't be made, the entry
// itself renamed. 0 or the errno; `linked` tells which was done.
int set_aside(const fs::path& target, const fs::path& backup, bool& linked) {
  struct stat st;
  linked = false;
  if (::lstat(target.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) && ::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, backup.c_str(), 0) == 0) {
    linked = true;
    return 0;
  }
  return ::rename(target.c_str(), backup.c_str()) == 0 ? 0 : errno;
}

// The two names are links to one file.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Renames the new file over its target: 0 or the errno. A rename between two
// links to one file leaves both, so the temporary name goes by itself then:
// its absence is what tells that the file is in.
int swap_in(const fs::path& temp, const fs::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
  if (same_file(temp, target)) ::unlink(temp.c_str());
  return 0;
}

// One file of an install; every path is absolute (below the program folder
// but `source`).
struct Planned {
  fs::path source;
  fs::path target;
  fs::path temp;
  std::optional<fs::path> backup;
};

enum class Phase { Copying, Moving };

struct Journal {
  Phase phase = Phase::Copying;
  std::vector<Planned> files;  // no source
};

fs::path journal_path(const fs::path& dest) { return dest / JOURNAL_NAME; }

std::string relative_field(const fs::path& p, const fs::path& dest) {
  return escape(p.lexically_relative(dest).generic_string());
}

Result<void> write_journal(const fs::path& dest, const Journal& j) {
  std::string text = fmt::format("{}\n{}\n", JOURNAL_HEADER, j.phase == Phase::Copying ? "copying" : "moving");
  for (const Planned& f : j.files) {
    text += relative_field(f.target, dest) + ' ' + relative_field(f.temp, dest);
    if (f.backup) text += ' ' + relative_field(*f.backup, dest);
    text += '\n';
  }
  return write_durably(journal_path(dest), text);
}

std::optional<Journal> read_journal(const fs::path& dest) {
  auto text = read_text(journal_path(dest));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  if (!std::getline(in, line) || line != JOURNAL_HEADER) return std::nullopt;
  Journal j;
  if (!std::getline(in, line)) return std::nullopt;
  if (line == "copying") j.phase = Phase::Copying;
  else if (line == "moving") j.phase = Phase::Moving;
  else return std::nullopt;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto fields = split_fields(line);
    if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
    Planned f;
    auto target = unescape(fields[0]), temp = unescape(fields[1]);
    if (!target || !temp) return std::nullopt;
    f.target = dest / *target;
    f.temp = dest / *temp;
    if (fields.size() == 3) {
      auto backup = unescape(fields[2]);
      if (!backup) return std::nullopt;
      f.backup = dest / *backup;
    }
    j.files.push_back(std::move(f));
  }
  return j;
}

void remove_journal(const fs::path& dest) {
  ::unlink(journal_path(dest).c_str());
  sync_folder(dest);
}

void sync_folders_of(const std::vector<Planned>& files) {
  std::set<fs::path> folders;
  for (const Planned& f : files) folders.insert(f.target.parent_path());
  for (const fs::path& folder : folders) sync_folder(folder);
}

// Adds what an install moved aside to the replaced list; a listed name that
// the install put a new file at is no longer a leftover.
Result<void> record_replaced(const fs::path& dest, const std::vector<Planned>& files) {
  std::vector<fs::path> list = read_replaced_list(dest);
  std::set<fs::path> installed;
  for (const Planned& f : files) installed.insert(f.target.lexically_relative(dest));
  std::erase_if(list, [&](const fs::path& p) { return installed.contains(p); });
  for (const Planned& f : files) {
    if (!f.backup || !occupied(*f.backup)) continue;
    fs::path rel = f.backup->lexically_relative(dest);
    if (std::find(list.begin(), list.end(), rel) == list.end()) list.push_back(rel);
  }
  return write_replaced_list(dest, list);
}

// A failure while the new files are brought in: the temporary copies of the
// files up to `last` go, and with them the journal.
void undo_staging(const fs::path& dest, const std::vector<Planned>& files, std::size_t last) {
  for (std::size_t i = 0; i <= last && i < files.size(); ++i) remove_own_file(files[i].temp);
  remove_journal(dest);
}

// A failure while the files are swapped in at `failed` (whose target was set
// aside when `aside`, as a second link when `linked`): every file already in
// goes back to its temporary name and every backup to its target. When all
// of that worked the temporary copies and the journal go; else the journal
// stays, so that the next start finishes the install.
void undo_moves(const fs::path& dest, const std::vector<Planned>& files, std::size_t failed, bool aside, bool linked) {
  bool ok = true;
  auto rename = [&](const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) ok = false;
  };
  if (aside && files[failed].backup) {
    if (linked) ::unlink(files[failed].backup->c_str());
    else rename(*files[failed].backup, files[failed].target);
  }
  for (std::size_t i = failed; i-- > 0;) {
    rename(files[i].target, files[i].temp);
    if (files[i].backup) rename(*files[i].backup, files[i].target);
  }
  sync_folders_of(files);
  if (ok) undo_staging(dest, files, files.size());
}

}  // namespace

namespace testing {
void set_install_hook(std::function<bool(InstallStep, std::size_t)> hook) {
  std::lock_guard lock(hook_mutex);
  install_hook = std::move(hook);
}
void force_copy(bool on) { copy_always.store(on); }
}  // namespace testing

Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(from, ec);
  if (ec) return fail(fs_error(ec, from));
  if (fs::is_symlink(st) || !fs::is_directory(st)) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(fs_error(ec, from));
    return {};
  }
  fs::create_directories(to, ec);
  if (ec) return fail(fs_error(ec, to));
  fs::directory_iterator it(from, ec), end;
  if (ec) return fail(fs_error(ec, from));
  for (; it != end; it.increment(ec)) VT_TRY(copy_tree(it->path(), to / it->path().filename()));
  if (ec) return fail(fs_error(ec, from));
  return {};
}

Result<void> move_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  if (auto r = copy_tree(from, to); !r) return fail(r.error().context(fmt::format("couldn't move {} to {}", from.string(), to.string())));
  fs::file_status st = fs::symlink_status(from, ec);
  if (!ec && fs::is_directory(st)) fs::remove_all(from, ec);
  else fs::remove(from, ec);
  return {};
}

std::vector<fs::path> read_replaced_list(const fs::path& dest) {
  std::vector<fs::path> out;
  auto text = read_text(dest / REPLACED_LIST_NAME);
  if (!text) return out;
  std::istringstream in(*text);
  std::string line;
  if (!std::getline(in, line) || line != LIST_HEADER) return out;
  while (std::getline(in, line)) {
    auto fields = split_fields(line);
    if (fields.size() != 1) continue;
    if (auto p = unescape(fields[0])) out.push_back(*p);
  }
  return out;
}

Result<void> write_replaced_list(const fs::path& dest, const std::vector<fs::path>& paths) {
  fs::path file = dest / REPLACED_LIST_NAME;
  if (paths.empty()) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return fail(Error::from_errno(errno, fmt::format("couldn't remove {}", file.string())));
    sync_folder(dest);
    return {};
  }
  std::string text = fmt::format("{}\n", LIST_HEADER);
  for (const fs::path& p : paths) text += escape(p.generic_string()) + '\n';
  return write_durably(file, text);
}

Result<void> install_files(const fs::path& root, const fs::path& dest) {
  if (occupied(journal_path(dest))) return fail(fmt::format("an earlier update of {} is unfinished", dest.string()));
  // In path order, so that an install (and its undoing) goes the same way
  // every time.
  std::vector<fs::path> sources = list_files(root);
  std::sort(sources.begin(), sources.end());

  // The plan: every name is chosen before anything is moved, none twice.
  std::set<fs::path> claimed;
  for (const fs::path& source : sources) claimed.insert(dest / source.lexically_relative(root));
  std::vector<Planned> files;
  for (const fs::path& source : sources) {
    fs::path target = dest / source.lexically_relative(root);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(fs_error(ec, target.parent_path()));
    auto temp = temp_name(target, claimed);
    if (!temp)
      return fail(Error("no free name beside it").context(fmt::format("couldn't move {} to {}", source.string(), target.string())));
    claimed.insert(*temp);
    std::optional<fs::path> backup;
    if (occupied(target)) {
      backup = backup_name(target, claimed);
      if (!backup) return fail(Error("no free name for it").context(fmt::format("couldn't move {} aside", target.string())));
      claimed.insert(*backup);
    }
    files.push_back({source, target, *temp, backup});
  }

  // Every new file beside its target, on disk, before anything is replaced.
  Journal journal{Phase::Copying, files};
  VT_TRY(write_journal(dest, journal));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Planned& f = files[i];
    Result<void> r = step(InstallStep::Stage, i) ? bring_in(f.source, f.temp, i) : Result<void>(fail(stopped()));
    if (!r) {
      undo_staging(dest, files, i);
      return fail(std::move(r).error().context(fmt::format("couldn't move {} to {}", f.source.string(), f.target.string())));
    }
  }
  sync_folders_of(files);
  journal.phase = Phase::Moving;
  if (auto r = write_journal(dest, journal); !r) {
    undo_staging(dest, files, files.size());
    return fail(std::move(r).error());
  }

  // The swap: renames only.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Planned& f = files[i];
    bool linked = false;
    if (f.backup) {
      int err = step(InstallStep::Aside, i) ? set_aside(f.target, *f.backup, linked) : -1;
      if (err != 0) {
        undo_moves(dest, files, i, false, false);
        return fail((err > 0 ? Error::from_errno(err) : stopped()).context(fmt::format("couldn't move {} aside", f.target.string())));
      }
    }
    int err = step(InstallStep::MoveIn, i) ? swap_in(f.temp, f.target) : -1;
    if (err != 0) {
      undo_moves(dest, files, i, true, linked);
      return fail((err > 0 ? Error::from_errno(err) : stopped())
                      .context(fmt::format("couldn't move {} to {}", f.source.string(), f.target.string())));
    }
  }
  sync_folders_of(files);
  // Installed. Without the list written the journal stays, and the next start
  // writes it.
  if (step(InstallStep::Finish, files.size()) && record_replaced(dest, files)) remove_journal(dest);
  return {};
}

Result<void> recover_install(const fs::path& dest) {
  remove_own_file(fs::path(journal_path(dest)) += ".partial");
  if (!occupied(journal_path(dest))) return {};
  auto journal = read_journal(dest);
  if (!journal) return fail(fmt::format("the update journal of {} is unreadable", dest.string()));
  if (journal->phase == Phase::Copying) {
    // Cut short before anything was replaced: only the new files' copies go.
    undo_staging(dest, journal->files, journal->files.size());
    return {};
  }
  // Every new file was beside its target: the swap is finished. A file whose
  // copy is gone was already swapped in.
  std::set<fs::path> claimed;
  for (const Planned& f : journal->files) {
    claimed.insert(f.target);
    claimed.insert(f.temp);
    if (f.backup) claimed.insert(*f.backup);
  }
  for (Planned& f : journal->files) {
    if (!is_plain_file(f.temp)) continue;
    // Set aside already when the backup is a second link to the target.
    if (occupied(f.target) && !(f.backup && same_file(f.target, *f.backup))) {
      if (!f.backup || occupied(*f.backup)) f.backup = backup_name(f.target, claimed);
      if (!f.backup) return fail(Error("no free name for it").context(fmt::format("couldn't move {} aside", f.target.string())));
      claimed.insert(*f.backup);
      bool linked = false;
      if (int err = set_aside(f.target, *f.backup, linked); err != 0)
        return fail(Error::from_errno(err, fmt::format("couldn't move {} aside", f.target.string())));
    }
    if (int err = swap_in(f.temp, f.target); err != 0)
      return fail(Error::from_errno(err, fmt::format("couldn't move {} to {}", f.temp.string(), f.target.string())));
  }
  sync_folders_of(journal->files);
  VT_TRY(record_replaced(dest, journal->files));
  remove_journal(dest);
  return {};
}

}  // namespace updater
