#include "review/store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/parallel.h"
#include "base/utf8.h"
#include "git/errors.h"
#include "git/refs.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace review {

// ---- Clock ----

std::int64_t now_unix_seconds() {
  return static_cast<std::int64_t>(platform::now_ns() / 1'000'000'000u);
}

std::uint64_t now_unix_micros() { return static_cast<std::uint64_t>(platform::now_ns() / 1'000u); }

// ---- Text helpers ----

std::string_view trim_space(std::string_view s) { return git::trim(s); }

bool is_blank(std::string_view s) { return trim_space(s).empty(); }

void split_lines(std::string_view text, std::vector<std::string_view>& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(pos));
      return;
    }
    std::size_t end = nl;
    if (end > pos && text[end - 1] == '\r') --end;
    out.push_back(text.substr(pos, end - pos));
    pos = nl + 1;
  }
}

// ---- Names and paths ----

std::string branch_file_name(std::string_view branch) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(branch.size() + 6);
  for (char ch : branch) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  out += ".jsonl";
  return out;
}

std::string short_branch_file_name(std::string_view branch) {
  const std::string plain = branch_file_name(branch);
  std::string_view kept = std::string_view(plain).substr(0, plain.size() - std::string_view(".jsonl").size());
  // The hash is 32 hex digits (two 64-bit hashes under fixed keys); the rest
  // of the room holds the start of the plain form, cut before an escape
  // that would not fit whole.
  constexpr std::size_t HASH_DIGITS = 32;
  const std::size_t room = SHORT_FILE_NAME_BYTES - 1 - HASH_DIGITS - std::string_view(".jsonl").size();
  if (kept.size() > room) {
    std::size_t cut = room;
    if (cut >= 1 && kept[cut - 1] == '%') cut -= 1;
    else if (cut >= 2 && kept[cut - 2] == '%') cut -= 2;
    kept = kept.substr(0, cut);
  }
  const std::uint64_t high = siphash(2, 4, 0x76616e7472656c31ull, 0x6c6f672d6e616d65ull, branch);
  const std::uint64_t low = siphash(2, 4, 0x6c6f672d6e616d65ull, 0x76616e7472656c31ull, branch);
  return fmt::format("{}~{:016x}{:016x}.jsonl", kept, high, low);
}

fs::path reviews_dir(const git::Repo& repo) { return repo.common_dir / "vantrel" / "reviews"; }

fs::path spool_dir(const fs::path& worktree) { return worktree / ".vantrel" / "spool"; }

namespace {

// The plain name, unless it is too long for a file name and no log by that
// name exists already.
std::string log_file_name(const git::Repo& repo, std::string_view branch) {
  std::string name = branch_file_name(branch);
  if (name.size() <= MAX_FILE_NAME_BYTES) return name;
  struct stat st {};
  if (::stat((reviews_dir(repo) / name).c_str(), &st) == 0) return name;
  return short_branch_file_name(branch);
}

}  // namespace

ReviewStore ReviewStore::open(const git::Repo& repo, std::string_view branch) {
  std::string name = log_file_name(repo, branch);
  ReviewStore s;
  s.log_path = reviews_dir(repo) / name;
  s.branch = std::string(branch);
  s.spool_path = spool_dir(repo.top) / name;
  s.repo = repo;
  return s;
}

ReviewStore ReviewStore::open_current(const git::Repo& repo) {
  auto branch = git::current_branch(repo);
  return open(repo, branch ? std::string_view(*branch) : DETACHED_BRANCH);
}

ReviewStore ReviewStore::for_compare_branch(const git::Repo& repo, const std::string* compare_branch,
                                            const BranchHint& hint) {
  if (compare_branch) {
    const std::string& b = *compare_branch;
    // The app names a compared branch by its full ref (a branch and a tag
    // may share a name); the tool takes what a person typed.
    if (b.starts_with("refs/heads/")) {
      if (git::resolve_commit(repo, b)) return open(repo, git::short_ref_name(b));
    } else if (b.starts_with("refs/remotes/")) {
      if (git::resolve_commit(repo, b)) return open(repo, git::strip_remote_name(git::short_ref_name(b)));
    } else {
      if (git::resolve_commit(repo, "refs/heads/" + b)) return open(repo, b);
      if (git::resolve_commit(repo, "refs/remotes/" + b)) return open(repo, git::strip_remote_name(b));
    }
  }
  switch (hint.kind) {
    case BranchHint::Kind::Named: return open(repo, hint.name);
    case BranchHint::Kind::Detached: return open(repo, DETACHED_BRANCH);
    case BranchHint::Kind::AskGit: break;
  }
  return open_current(repo);
}

std::string ReviewStore::file_name() const { return log_path.filename().string(); }

// ---- Writing ----

namespace {

Error sys_error(int err) { return Error::from_errno(err); }

std::string_view kind_of_file(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

// Opens `name` in the folder `dir` (AT_FDCWD: the current folder) with
// O_NONBLOCK, so that a FIFO never holds the open, and refuses what fstat
// says is not a regular file. `flags` are the open flags; with O_NOFOLLOW a
// symbolic link is refused as one.
Result<int> open_regular_at(int dir, const char* name, int flags, mode_t create_mode = 0) {
  const int fd = ::openat(dir, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, create_mode);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && (flags & O_NOFOLLOW) && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return fail("refused: it is a symbolic link, not a regular file");
    return fail(sys_error(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(sys_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(fmt::format("refused: it is {}, not a regular file", kind_of_file(st.st_mode)));
  }
  // A regular file never waits; reads and writes behave as without the flag.
  return fd;
}

Result<int> open_regular(const fs::path& path, int flags, mode_t create_mode = 0) {
  return open_regular_at(AT_FDCWD, path.c_str(), flags, create_mode);
}


bool denied(const Error& e) {
  int err = e.sys_errno();
  return err == EACCES || err == EPERM || err == EROFS;
}

Result<void> make_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(sys_error(ec.value()));
  return {};
}

// The folder that a review file is written into, opened. The review's own
// folders (".vantrel/spool" and the like in a work tree, "vantrel/reviews"
// in the git folder) are made and opened one by one without following a
// link: a link put in their place (a work tree's content comes from anyone
// who can push) would send the lines, and the files made for them, to
// wherever it points. The folders above them are made as they are named.
Result<platform::Fd> open_file_folder(const fs::path& file) {
  const fs::path parent = file.parent_path();
  const fs::path inner = parent.filename();
  const fs::path outer = parent.parent_path().filename();
  std::vector<fs::path> own;
  fs::path base = parent;
  if (!inner.empty() && (outer == ".vantrel" || (outer == "vantrel" && inner == "reviews"))) {
    own = {outer, inner};
    base = parent.parent_path().parent_path();
  }
  if (!base.empty()) VT_TRY(make_folders(base));
  platform::Fd dir(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(sys_error(errno));
  fs::path at = base;
  for (const fs::path& name : own) {
    at /= name;
    auto open_next = [&] {
      return platform::Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    platform::Fd next = open_next();
    if (!next.valid() && errno == ENOENT) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(sys_error(errno));
      next = open_next();
    }
    if (!next.valid()) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail(fmt::format("refused: {} is a symbolic link, not a folder", at.string()));
      return fail(sys_error(err));
    }
    dir = std::move(next);
  }
  return dir;
}

// Whether an open file's last byte is something other than a line feed: a
// write cut short (a full disk, a killed process) left a partial line there.
bool ends_in_partial_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

// Opens for appending (created when missing, never truncated), writes, and
// reports whether the file still had a name when the write was done. The
// bytes start on a fresh line: after a partial line the one write begins with
// a line feed, so the partial line stays alone and what follows reads whole
// (a blank line left by a writer that finished meanwhile is skipped by readers).
Result<bool> append_once(const fs::path& path, std::string_view bytes) {
  const platform::Fd dir = VT_TRY(open_file_folder(path));
  // Only a regular file takes the line: what a FIFO or a device swallows is
  // not kept anywhere, and a link put in the file's place is not followed
  // (nor is a dangling one, which would make the file it names).
  const std::string name = path.filename().string();
  constexpr int APPEND = O_APPEND | O_CREAT | O_NOFOLLOW;
  auto opened = open_regular_at(dir.get(), name.c_str(), O_RDWR | APPEND, 0666);
  if (!opened && opened.error().sys_errno() == EACCES)
    opened = open_regular_at(dir.get(), name.c_str(), O_WRONLY | APPEND, 0666);
  if (!opened) return std::unexpected(std::move(opened).error());
  const int fd = *opened;
  std::string fresh;
  if (ends_in_partial_line(fd)) {
    fresh.reserve(bytes.size() + 1);
    fresh.push_back('\n');
    fresh.append(bytes);
    bytes = fresh;
  }
  auto written = platform::write_all(fd, bytes);
  struct stat st {};
  bool linked = ::fstat(fd, &st) != 0 || st.st_nlink > 0;
  ::close(fd);
  if (!written) return std::unexpected(std::move(written).error());
  return linked;
}

}  // namespace

Result<void> append_to_file(const fs::path& path, std::string_view bytes) {
  VT_TRY(append_once(path, bytes));
  return {};
}

Result<void> append_to_spool(const fs::path& path, std::string_view bytes) {
  // An import removes a spool file once it has taken its lines. A line that
  // went into a file that lost its name meanwhile may have come too late for
  // that import, so it is written again; repeated lines are skipped by readers.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool linked = VT_TRY(append_once(path, bytes));
    if (linked) return {};
  }
  return {};
}

Error write_error(const ReviewStore& store, const Error& log_error, const Error& spool_error) {
  return Error(fmt::format(
      "can't write the review: {} ({}) and {} ({}). If an agent sandbox blocks writes, allow one of these paths",
      store.log_path.string(), log_error.to_string(), store.spool_path.string(), spool_error.to_string()));
}

Result<void> ensure_local_dir(const fs::path& file_path) {
  // The folder is made as the file's writer opens it: the ".vantrel" folder
  // and the one inside it are no links.
  const platform::Fd folder = VT_TRY(open_file_folder(file_path));
  fs::path dir = file_path.parent_path();
  while (!dir.empty()) {
    if (dir.filename() == ".vantrel") {
      fs::path ignore = dir / ".gitignore";
      const bool inside = dir == file_path.parent_path().parent_path();
      // Created exclusively, so never through a link put in its place.
      const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
      int fd = inside ? ::openat(folder.get(), "../.gitignore", flags, 0666) : ::open(ignore.c_str(), flags, 0666);
      if (fd < 0) {
        if (errno == EEXIST) return {};
        return fail(sys_error(errno));
      }
      auto r = platform::write_all(fd, "*\n");
      ::close(fd);
      return r;
    }
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return {};
}

void write_readme(const fs::path& log_path) {
  static constexpr std::string_view README =
      "# Vantrel review data\n"
      "\n"
      "Use the `vantrel` command, not these files: `vantrel agents` prints a guide\n"
      "for agents, and `vantrel comments` lists the review's comments.\n";
  fs::path path = log_path.parent_path().parent_path() / "README.md";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)platform::write_all(fd, README);
  ::close(fd);
}

Result<void> ReviewStore::append(const Event& event) const {
  std::string line = LoggedEvent::to_line(event, now_unix_micros());
  auto logged = append_to_file(log_path, line);
  if (logged) {
    write_readme(log_path);
    return {};
  }
  if (!denied(logged.error())) return fail(logged.error().context(fmt::format("writing {}", log_path.string())));
  auto spooled = ensure_local_dir(spool_path);
  if (spooled) spooled = append_to_spool(spool_path, line);
  if (!spooled) return fail(write_error(*this, logged.error(), spooled.error()));
  return {};
}

// ---- Authors ----

std::string author(const ReviewStore& store, const git::Repo& repo, std::optional<std::string_view> explicit_author) {
  if (explicit_author && !is_blank(*explicit_author)) return std::string(*explicit_author);
  if (const char* env = std::getenv("VANTREL_AUTHOR")) {
    std::string_view v(env);
    if (utf8::valid(v) && !is_blank(v)) return std::string(trim_space(v));
  }
  if (store.via) return store.via->client;
  return git_user_name(repo);
}

std::string git_user_name(const git::Repo& repo) {
  static std::mutex mu;
  static std::map<fs::path, std::string> names;
  {
    std::lock_guard lock(mu);
    if (auto it = names.find(repo.git_dir); it != names.end()) return it->second;
  }
  std::string name = "you";
  if (auto out = git::run_text_opt(repo, {"config", "user.name"})) {
    std::string_view t = trim_space(*out);
    if (!t.empty()) name = std::string(t);
  }
  std::lock_guard lock(mu);
  auto [it, inserted] = names.emplace(repo.git_dir, std::move(name));
  return it->second;
}

// ---- Ids ----

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

struct IdKey {
  std::uint64_t k0 = 0, k1 = 0;
  bool ready = false;
};

IdKey& thread_key() {
  thread_local IdKey key;
  if (!key.ready) {
    std::uint64_t buf[2] = {0, 0};
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(buf);
    while (got < sizeof buf) {
      ssize_t n = ::getrandom(bytes + got, sizeof buf - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // No secure source: fall back to the clock and the thread's address.
        buf[0] ^= static_cast<std::uint64_t>(platform::now_ns());
        buf[1] ^= reinterpret_cast<std::uintptr_t>(&key) ^ static_cast<std::uint64_t>(::getpid());
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    key.k0 = buf[0];
    key.k1 = buf[1];
    key.ready = true;
  }
  return key;
}

std::string draw_id() {
  // 100-nanosecond intervals since 1601-01-01.
  constexpr std::uint64_t EPOCH_1601 = 116444736000000000ull;
  std::uint64_t t = static_cast<std::uint64_t>(platform::now_ns() / 100u) + EPOCH_1601;
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
  IdKey& key = thread_key();
  std::uint64_t h = siphash(1, 3, key.k0, key.k1, std::string_view(reinterpret_cast<const char*>(bytes), 8));
  ++key.k0;
  return fmt::format("{:06x}", h & 0xFFFFFFu);
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0;
  std::uint64_t v3 = 0x7465646279746573ull ^ k1;
  const std::size_t n = data.size();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(p[i + b]) << (8 * b);
    v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t b = 0; i + b < n; ++b) last |= static_cast<std::uint64_t>(p[i + b]) << (8 * b);
  v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < d_rounds; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string new_id(std::span<const std::string> existing) {
  // An empty id (only a hand-edited log holds one) is a prefix of every id and
  // never names a comment; it is not counted, or no id could ever be drawn.
  auto clashes = [&](const std::string& id, bool prefixes) {
    return std::any_of(existing.begin(), existing.end(), [&](const std::string& e) {
      if (e.empty()) return false;
      return prefixes ? (e.starts_with(id) || id.starts_with(e)) : e == id;
    });
  };
  // Short ids in a hand-edited log can leave no free 6-digit id at all; after
  // that many draws, any id that equals no existing one is taken.
  constexpr int DRAWS = 1 << 20;
  for (int n = 0;; ++n) {
    std::string id = draw_id();
    if (existing.empty()) return id;
    if (!clashes(id, n < DRAWS)) return id;
  }
}

// ---- Worktrees ----

std::vector<fs::path> worktree_dirs(const git::Repo& repo) {
  std::vector<fs::path> dirs;
  dirs.push_back(repo.top);
  fs::path common = repo.common_dir;
  if (common.filename().empty()) common = common.parent_path();  // a trailing separator
  if (common.filename() == ".git") dirs.push_back(common.parent_path());
  std::error_code ec;
  fs::directory_iterator it(common / "worktrees", ec);
  if (!ec) {
    for (const auto& entry : it) {
      // Git's own pointer file: a link in its place is followed to the file it
      // names (review files themselves never are).
      std::error_code real_ec;
      const fs::path gitdir = fs::canonical(entry.path() / "gitdir", real_ec);
      if (real_ec) continue;
      auto read = read_review_file(gitdir);
      if (!read) continue;
      std::string& text = read->text;
      // Git writes the path and a line feed; every other byte is the path's.
      if (text.ends_with('\n')) text.pop_back();
      fs::path pointer(text);
      if (!pointer.has_parent_path()) continue;
      dirs.push_back(pointer.parent_path());
    }
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

// ---- Spool files ----

namespace {

// Reads from an open file to its end, starting with room for its current size.
Result<std::string> read_fd(int fd) {
  std::string out;
  struct stat st {};
  std::size_t cap = 65536;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) cap = static_cast<std::size_t>(st.st_size) + 1;
  std::size_t len = 0;
  out.resize(cap);
  for (;;) {
    if (len == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n > 0) {
      len += static_cast<std::size_t>(n);
    } else if (n == 0) {
      out.resize(len);
      return out;
    } else if (errno != EINTR) {
      return fail(sys_error(errno));
    }
  }
}

}  // namespace

Result<std::string> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error(errno));
  auto r = read_fd(fd);
  ::close(fd);
  return r;
}

namespace {

// Keeps the lines of a text read piece by piece, leaving out every line
// longer than the bound as soon as it is known to be (its bytes are never
// all held at once).
class LineBound {
 public:
  LineBound(std::string& out, std::size_t max) : out_(out), max_(max) {}
  // Takes the bytes out[from, size()) just read, dropping what is over long.
  void take(std::size_t from) {
    if (take_short(from)) return;
    char* data = out_.data();
    const std::size_t end = out_.size();
    std::size_t r = from, w = from;
    while (r < end) {
      const void* hit = std::memchr(data + r, '\n', end - r);
      const std::size_t nl = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : end;
      if (skipping_) {
        if (!hit) break;
        skipping_ = false;
        r = nl + 1;
        line_start_ = w;
        continue;
      }
      const std::size_t n = (hit ? nl + 1 : end) - r;
      if (w != r) std::memmove(data + w, data + r, n);
      w += n;
      r += n;
      if (hit) {
        if (w - 1 - line_start_ > max_) {
          w = line_start_;
          ++long_lines_;
        }
        line_start_ = w;
      } else if (w - line_start_ > max_) {
        w = line_start_;
        ++long_lines_;
        skipping_ = true;
      }
    }
    out_.resize(w);
  }
  void reset() {
    out_.clear();
    line_start_ = 0;
    skipping_ = false;
    long_lines_ = 0;
  }
  std::size_t long_lines() const { return long_lines_; }

 private:
  // take() of bytes that are no longer than the bound, when the line they
  // continue is not over long either: every line that begins among them is
  // kept, so only the first line feed and the last need finding. False
  // (nothing changed) when it can't be told so.
  bool take_short(std::size_t from) {
    const std::size_t end = out_.size();
    if (skipping_ || end - from > max_) return false;
    const char* data = out_.data();
    const void* first = std::memchr(data + from, '\n', end - from);
    if (!first) return end - line_start_ <= max_;
    const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(first) - data);
    if (nl - line_start_ > max_) return false;
    const void* last = ::memrchr(data + nl, '\n', end - nl);
    line_start_ = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
    return true;
  }

  std::string& out_;
  std::size_t max_;
  std::size_t line_start_ = 0;  // where the line not yet ended begins
  bool skipping_ = false;       // in the rest of a line already left out
  std::size_t long_lines_ = 0;
};

// Reads `size` bytes from `at` into out's end, in pieces side by side; false
// when the file ended sooner (it lost bytes while it was read).
Result<bool> read_window(int fd, std::string& out, std::size_t at, std::size_t size) {
  constexpr std::size_t PIECE = 1 << 20;
  const std::size_t base = out.size();
  std::atomic<int> error{0};
  std::atomic<bool> shorter{false};
  out.resize_and_overwrite(base + size, [&](char* room, std::size_t n) {
    parallel::for_each_index((size + PIECE - 1) / PIECE, 8, [&](std::size_t piece) {
      std::size_t off = piece * PIECE;
      const std::size_t stop = std::min(size, off + PIECE);
      while (off < stop && !error && !shorter) {
        ssize_t got = ::pread(fd, room + base + off, stop - off, static_cast<off_t>(at + off));
        if (got > 0) {
          off += static_cast<std::size_t>(got);
        } else if (got == 0) {
          shorter = true;
        } else if (errno != EINTR) {
          error = errno;
        }
      }
    });
    return n;
  });
  if (error) return fail(sys_error(error));
  return !shorter;
}

}  // namespace

void advise_huge_pages(void* room, std::size_t bytes) {
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  if (bytes < 2 * HUGE_PAGE) return;
  const auto start = reinterpret_cast<std::uintptr_t>(room);
  const std::uintptr_t from = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t to = (start + bytes) & ~(HUGE_PAGE - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A file of the review is read as it is written: a link in its place is
// refused, never followed to whatever it names.
Result<int> open_review_file(const fs::path& path) { return open_regular(path, O_RDONLY | O_NOFOLLOW); }

namespace {

// read_review_file of an open file from byte `start` (the start of a line) on.
Result<ReviewText> read_review_fd(int fd, std::size_t start, std::size_t max_line) {
  struct stat st {};
  std::size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  size = size > start ? size - start : 0;
  ReviewText result;
  std::string& out = result.text;
  LineBound bound(out, max_line);
  // The size the file has now is read in windows, each in pieces side by
  // side; what is kept of a window is known before the next is read.
  constexpr std::size_t WINDOW = std::size_t{16} << 20;
  // Room for what the file holds now (not beyond a few gigabytes, which
  // only a sparse file claims): no line kept is ever moved to more room.
  out.reserve(std::min(size, std::size_t{4} << 30) + 1);
  advise_huge_pages(out.data(), out.capacity());
  std::size_t at = 0;
  bool whole = true;
  while (at < size) {
    const std::size_t n = std::min(WINDOW, size - at);
    const std::size_t from = out.size();
    whole = VT_TRY(read_window(fd, out, start + at, n));
    if (!whole) break;
    bound.take(from);
    at += n;
  }
  if (!whole) {
    // Read it again from the start, in one go.
    bound.reset();
    at = 0;
  }
  // What was appended meanwhile (or all of it, from the start).
  if (::lseek(fd, static_cast<off_t>(start + at), SEEK_SET) < 0) return fail(sys_error(errno));
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      const std::size_t from = out.size();
      out.append(buf, static_cast<std::size_t>(got));
      bound.take(from);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(sys_error(errno));
    }
  }
  result.long_lines = bound.long_lines();
  return result;
}

}  // namespace

Result<ReviewText> read_review_file(const fs::path& path, std::size_t max_line) {
  const platform::Fd fd(VT_TRY(open_review_file(path)));
  return read_review_fd(fd.get(), 0, max_line);
}

Result<MappedReviewText> map_review_file(const fs::path& path, std::size_t max_line) {
  const platform::Fd file(VT_TRY(open_review_file(path)));
  const int fd = file.get();
  MappedReviewText out;
  struct stat st {};
  const std::size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // A file no longer than the bound holds no line that is longer; a small
  // one is read, as is any whose bytes can't be mapped.
  constexpr std::size_t MAP_FROM = std::size_t{1} << 20;
  if (size >= MAP_FROM && size <= max_line) out.map = platform::MappedFile::map(fd, size);
  if (out.map) {
    const std::string_view bytes = out.map->bytes();
    const void* last = ::memrchr(bytes.data(), '\n', bytes.size());
    if (last) {
      out.mapped = bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(last) - bytes.data()) + 1);
    } else {
      out.map.reset();
    }
  }
  // The line the mapped bytes end in the middle of, and what was appended
  // since, are read.
  out.rest = VT_TRY(read_review_fd(fd, out.mapped.size(), max_line));
  return out;
}

namespace {

std::mutex g_warning_mu;
std::function<void(std::string_view)> g_warning_sink;

}  // namespace

void set_warning_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_warning_mu);
  g_warning_sink = std::move(sink);
}

void warn(std::string_view text) {
  std::lock_guard lock(g_warning_mu);
  if (g_warning_sink) {
    g_warning_sink(text);
    return;
  }
  std::string line = fmt::format("vantrel: {}\n", text);
  (void)platform::write_all(2, line);
}

namespace {

// The "<pid>-<time>-<count>" part of a name that an import gave a spool.
bool is_aside_tag(std::string_view tag) {
  return !tag.empty() && tag.find_first_not_of("0123456789-") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> log_name_of_aside(std::string_view name) {
  if (!name.ends_with(ASIDE_SUFFIX)) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - ASIDE_SUFFIX.size());
  std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || !is_aside_tag(rest.substr(dot + 1))) return std::nullopt;
  std::string_view log_name = rest.substr(0, dot);
  if (!log_name.ends_with(".jsonl")) return std::nullopt;
  return std::string(log_name);
}

bool is_aside_name(std::string_view name, std::string_view file_name) {
  auto log_name = log_name_of_aside(name);
  return log_name && *log_name == file_name;
}

std::optional<std::set<std::string>> tracked_spool_names(const fs::path& worktree) {
  git::Repo in = git::Repo::new_(worktree, worktree / ".git", worktree / ".git");
  auto out = git::run(in, {"ls-files", "-z", "--full-name", "--", ":(literal).vantrel/spool"});
  if (!out) return std::nullopt;
  std::set<std::string> names;
  std::string_view rest = *out;
  constexpr std::string_view PREFIX = ".vantrel/spool/";
  while (!rest.empty()) {
    std::size_t z = rest.find('\0');
    std::string_view entry = rest.substr(0, z);
    if (entry.starts_with(PREFIX)) names.emplace(entry.substr(PREFIX.size()));
    if (z == std::string_view::npos) break;
    rest.remove_prefix(z + 1);
  }
  return names;
}

namespace {

std::string aside_name(std::string_view file_name) {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("{}.{}-{}-{}{}", file_name, ::getpid(), static_cast<std::uint64_t>(platform::now_ns()),
                     counter.fetch_add(1), ASIDE_SUFFIX);
}

// The lines of `text` that are worth appending: not blank and not in `seen`.
// Each goes into `out` with one line feed. Lines of the text are not compared
// with each other. Unreadable lines are copied too (readers skip them), so
// that nothing a spool held is dropped.
std::vector<std::string_view> take_new_lines(std::string_view text, const std::unordered_set<std::string>& seen,
                                             std::string& out) {
  std::vector<std::string_view> lines;
  split_lines(text, lines);
  std::vector<std::string_view> taken;
  for (std::string_view line : lines) {
    if (is_blank(line)) continue;
    if (seen.count(std::string(line))) continue;
    out.append(line);
    out.push_back('\n');
    taken.push_back(line);
  }
  return taken;
}

// Import state of one target log: the lines it holds and those appended to it.
struct LogLines {
  fs::path log;
  std::unordered_set<std::string> seen;
};

LogLines log_lines(const fs::path& log) {
  LogLines out{log, {}};
  if (auto text = read_review_file(log)) {
    std::vector<std::string_view> lines;
    split_lines(text->text, lines);
    for (auto l : lines) out.seen.emplace(l);
  }
  return out;
}

// Appends the new lines of `text` to the log; false when the write failed.
// The log's lines take them only once they are written.
bool import_text(LogLines& target, std::string_view text, std::size_t& count) {
  std::string add;
  const std::vector<std::string_view> taken = take_new_lines(text, target.seen, add);
  if (add.empty()) return true;
  if (!append_to_file(target.log, add)) return false;
  for (std::string_view line : taken) target.seen.emplace(line);
  write_readme(target.log);
  count += taken.size();
  return true;
}

// Takes a spool file that has been moved aside (no writer opens it by name
// any more): imports it, removes it, and imports what writers that had it open
// put in before it lost its name. Lines that can't reach the log then go back
// to the spool. False when the log can't be written (the file stays).
bool import_aside(const fs::path& aside, const fs::path& spool, LogLines& target, std::size_t& count) {
  auto opened = open_review_file(aside);
  if (!opened) return true;  // another import took it, or it is no spool
  const int fd = *opened;
  std::string text;
  // Take what is there, and again while writers that still hold the file add
  // to it, so that little is left for after the removal (when a line is
  // neither in the spool nor yet in the log for a moment).
  for (int round = 0; round < 4; ++round) {
    auto more = read_fd(fd);
    if (!more) {
      ::close(fd);
      return true;
    }
    if (round > 0 && more->empty()) break;
    text += *more;
    if (!import_text(target, text, count)) {
      ::close(fd);
      return false;
    }
  }
  if (::unlink(aside.c_str()) != 0) {
    ::close(fd);
    return true;
  }
  auto late = read_fd(fd);
  ::close(fd);
  if (late && !late->empty()) {
    std::string whole = text + *late;
    if (!import_text(target, whole, count)) {
      // Back into the spool, from the start of the line the late bytes complete.
      std::size_t nl = text.rfind('\n');
      std::size_t from = nl == std::string::npos ? 0 : nl + 1;
      (void)append_to_file(spool, std::string_view(whole).substr(from));
      return false;
    }
  }
  return true;
}

}  // namespace

std::size_t import_spools(const git::Repo& repo) {
  std::size_t count = 0;
  for (const fs::path& folder : worktree_dirs(repo)) {
    fs::path dir = spool_dir(folder);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    std::vector<std::string> names;
    for (const auto& entry : it) names.push_back(entry.path().filename().string());
    if (names.empty()) continue;
    std::sort(names.begin(), names.end());
    // Spool files that came with the repository's content (committed and
    // checked out) are someone else's data, never this person's feedback.
    auto tracked = tracked_spool_names(folder);
    if (!tracked) continue;
    for (const std::string& name : names) {
      if (tracked->count(name)) continue;
      fs::path path = dir / name;
      if (auto log_name = log_name_of_aside(name)) {
        // Left behind by an import that could not finish.
        if (tracked->count(*log_name)) continue;
        LogLines target = log_lines(reviews_dir(repo) / *log_name);
        if (!import_aside(path, dir / *log_name, target, count)) return count;
        continue;
      }
      if (fs::path(name).extension() != ".jsonl" || name == ".jsonl") continue;
      // A spool that is no regular file, or that holds a line too long to
      // read, stays where it is, untouched (readers skip what they can't take).
      auto text = read_review_file(path);
      if (!text || text->long_lines > 0) continue;
      LogLines target = log_lines(reviews_dir(repo) / name);
      if (!import_text(target, text->text, count)) return count;
      // Move the file aside so that new writers start a new spool, then take
      // what was added since the read above and remove it.
      fs::path aside = dir / aside_name(name);
      if (::rename(path.c_str(), aside.c_str()) != 0) continue;
      if (!import_aside(aside, path, target, count)) return count;
    }
  }
  return count;
}

}  // namespace review
