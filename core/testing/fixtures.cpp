/*
 * Builds the repositories, guards and measurements that tests lean on. Most helpers run real git
 * through TempRepo and then parse its text output or reshape the files under it. The guards change
 * process-wide state, the environment or the git program, and undo it in their destructors, so
 * their lifetimes must enclose the git calls they are meant to affect. The two "nobody" helpers
 * fork, so what their callback changes in memory stays in the child.
 */
#include "testing/fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "git/program.h"
#include "review/store.h"

namespace fs = std::filesystem;

namespace testing_support {

git::Repo open_repo(const fs::path& p) {
  auto r = git::Repo::open(p);
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

git::Repo open_repo(const TempRepo& t) { return open_repo(t.path()); }

git::Repo repo_of(const TempRepo& r) { return git::Repo::new_(r.path(), r.path() / ".git", r.path() / ".git"); }

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied into a string before the change, since setenv may invalidate the pointer getenv
  // returned. A variable that was not set leaves old_ empty, which tells the destructor to remove
  // it again.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ClearGitPath::~ClearGitPath() { git::set_git_path(std::nullopt); }

ScopedGitPath::ScopedGitPath(const fs::path& path) { git::set_git_path(path); }
// Clears the setting and does not bring back an earlier path, so an inner guard's end also ends
// the effect of an outer one.
ScopedGitPath::~ScopedGitPath() { git::set_git_path(std::nullopt); }

std::uint64_t hunk_body_lines(const TempRepo& r, const std::vector<std::string>& git_args) {
  // The -c option has to come before the subcommand, so the caller's arguments are appended after
  // it.
  std::vector<std::string> args = {"-c", "core.quotePath=false"};
  args.insert(args.end(), git_args.begin(), git_args.end());
  const std::string out = r.git(args, true);
  std::uint64_t n = 0;
  // Keeps "--- a/f" and "+++ b/f" in a file header from counting as removed and added lines. For
  // "@@ ...", " a", "-b", "+c" the result is 3.
  bool in_hunk = false;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    std::string_view line(out.data() + pos, nl - pos);
    pos = nl + 1;
    if (line.starts_with("@@")) {
      in_hunk = true;
    } else if (!in_hunk || line.empty()) {
      continue;
    } else if (line[0] == ' ' || line[0] == '+' || line[0] == '-') {
      ++n;
    } else if (line[0] != '\\') {
      in_hunk = false;  // the next file's header, or a commit's
    }
  }
  return n;
}

std::uint64_t siphash13_of_words(const std::vector<std::uint64_t>& words) {
  std::string bytes;
  // Shifting makes the byte order independent of the host: the word 1 becomes 01 and then seven
  // zero bytes.
  for (std::uint64_t w : words)
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
  return review::siphash(1, 3, 0, 0, bytes);
}

std::map<std::string, std::string> index_mtimes(const TempRepo& r) {
  std::map<std::string, std::string> out;
  const std::string listing = r.git({"ls-files", "--debug"});
  std::string path;
  std::size_t pos = 0;
  while (pos < listing.size()) {
    std::size_t nl = listing.find('\n', pos);
    if (nl == std::string::npos) nl = listing.size();
    const std::string line = listing.substr(pos, nl - pos);
    pos = nl + 1;
    // The path stands unindented above its indented details, so the last one seen owns this time.
    // The prefix is 9 characters long, and substr(9) leaves "seconds:nanoseconds".
    if (line.starts_with("  mtime: ")) out[path] = line.substr(9);
    else if (!line.starts_with(" ")) path = line;
  }
  return out;
}

std::string file_mtime(const TempRepo& r, const std::string& rel) {
  struct stat st {};
  if (::stat((r.path() / rel).c_str(), &st) != 0) return {};
  return std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec);
}

bool set_file_time(const TempRepo& r, const std::string& rel, long seconds) {
  const timespec times[2] = {{seconds, 250}, {seconds, 250}};
  return ::utimensat(AT_FDCWD, (r.path() / rel).c_str(), times, 0) == 0;
}

bool index_holds_file_times(const TempRepo& r, const std::vector<std::string>& paths,
                            const std::optional<std::filesystem::path>& file) {
  // Lives until the function returns, so the override is in place when index_mtimes runs git.
  std::optional<ScopedEnv> env;
  if (file) env.emplace("GIT_INDEX_FILE", file->string());
  const auto held = index_mtimes(r);
  for (const std::string& path : paths) {
    const auto entry = held.find(path);
    const std::string own = file_mtime(r, path);
    // An untracked path or an unreadable file answers false; an empty list of paths answers true.
    if (entry == held.end() || own.empty() || entry->second != own) return false;
  }
  return true;
}

std::vector<std::string> index_side_files(const std::filesystem::path& git_dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(git_dir)) {
    std::string name = e.path().filename().native();
    if (name.starts_with("index") && name != "index") out.push_back(std::move(name));
  }
  return out;
}

std::string porcelain_status(const TempRepo& r) { return r.git({"status", "--porcelain", "--untracked-files=all"}); }

// The members are built in declared order, folder, file name, then variable, and destroyed in
// reverse, so tracing stops before the folder is removed.
GitTrace::GitTrace() : file_(dir_.path() / "trace"), trace_("GIT_TRACE", file_.string()) {}

int GitTrace::count(std::string_view words) const {
  const std::string text = read_file(file_);
  // Matches a text prefix, not whole words: "diff" also counts "diff-index", and "" counts each
  // built-in command. saw() adds a line feed to demand the exact command.
  const std::string needle = "trace: built-in: git " + std::string(words);
  int n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

bool GitTrace::saw(std::string_view words) const {
  return read_file(file_).find("trace: built-in: git " + std::string(words) + "\n") != std::string::npos;
}

fs::path write_script(const fs::path& p, const std::string& body, mode_t mode) {
  write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), mode);
  return p;
}

void merge_with_every_conflict(const TempRepo& r) {
  r.write("f", "base\n");
  r.write("h", "x\n");
  r.write("k", "y\n");
  r.write("r", "r\nr\nr\nr\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "other"});
  r.write("f", "theirs\n");
  r.write("g", "g2\n");
  r.git({"rm", "-q", "h"});
  r.write("k", "y2\n");
  // The other side renames the same file to r1, which is what leaves r, r1 and r2 all unmerged.
  r.git({"mv", "r", "r2"});
  r.commit_all("other");
  r.git({"checkout", "-q", "main"});
  r.write("f", "ours\n");
  r.write("g", "g1\n");
  r.write("h", "x2\n");
  r.git({"rm", "-q", "k"});
  r.git({"mv", "r", "r1"});
  r.commit_all("ours");
  // The merge exits with an error because of the conflicts, which would otherwise be reported as a
  // test failure.
  r.git({"merge", "other"}, /*allow_fail=*/true);
}

void block_loose_objects(const TempRepo& r, bool blocked) {
  if (blocked) {
    // Packing comes first so the objects stay readable once their loose folders are gone.
    r.git({"repack", "-a", "-d", "-q"});
    r.git({"prune-packed"});
  }
  const fs::path objects = r.path() / ".git" / "objects";
  for (int i = 0; i < 256; ++i) {
    const fs::path sub = objects / fmt::format("{:02x}", i);
    std::error_code ec;
    // Takes away an empty folder when blocking and the plain file when unblocking; a missing entry
    // is no error.
    fs::remove(sub, ec);
    if (blocked) write_file(sub, "");
  }
}

void changed_submodules(const TempRepo& r, const TempDir& scratch) {
  const std::vector<std::string> names = {"sub", "sub2", "sub3-uncommitted"};
  for (const std::string& name : names) {
    const fs::path src = scratch.path() / ("src-" + name);
    fs::create_directories(src);
    git_in(src, {"init", "-q", "-b", "main"});
    write_file(src / "s.txt", "inner of " + name + "\n");
    git_in(src, {"add", "-A"});
    git_in(src, {"commit", "-q", "-m", "inner one"});
    // Git refuses to clone a submodule from a local path by default, so the file protocol is
    // allowed for this command.
    r.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", src.string(), name});
  }
  r.write("a.txt", "one\n\nthree\n");
  r.commit_all("with submodules");
  r.write("a.txt", "one\n\nTHREE\n");
  // These inner commits come after the outer one, so the checked-out commits differ from those the
  // repository recorded.
  for (const std::string& name : {std::string("sub"), std::string("sub2")}) {
    write_file(r.path() / name / "s.txt", "changed inside " + name + "\n");
    git_in(r.path() / name, {"commit", "-q", "-a", "-m", "inner two"});
  }
  write_file(r.path() / "sub3-uncommitted" / "s.txt", "not committed\n");
}

std::string numbered_lines(int from, int to, std::string_view word) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::string(word) + " " + std::to_string(i) + "\n";
  return s;
}

bool is_root() { return ::geteuid() == 0; }

std::string as_nobody(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // The group goes first, because after giving up root the process could no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      out = "setuid failed";
    } else {
      out = fn();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads to the end before waiting: a child with more text than the pipe holds would otherwise
  // block while the parent waited for it.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

int in_worktree_as_nobody(const std::filesystem::path& top, const std::function<int()>& fn) {
  namespace fs = std::filesystem;
  constexpr uid_t NOBODY = 65534;
  const std::string git_dir = (top / ".git").string();
  auto chown_tree = [&](uid_t owner) {
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      const std::string p = e.path().string();
      // Comparing with the slash added spares .git and its contents but still hands over names
      // such as ".gitignore".
      if (p == git_dir || p.starts_with(git_dir + "/")) continue;
      (void)::lchown(p.c_str(), owner, owner);
    }
    return ::chown(top.c_str(), owner, owner) == 0;
  };
  if (!chown_tree(NOBODY)) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  // Runs before the result is judged, so ownership goes back even when the fork or the wait
  // failed.
  chown_tree(0);
  if (!waited || !WIFEXITED(status)) return -1;
  // An exit status keeps just the low 8 bits, so fn's result must lie within 0 to 255, and 100
  // also stands for a failed user switch.
  return WEXITSTATUS(status);
}

std::string planted_add_line(const PlantedAdd& add) {
  // The ordered type writes the keys in the order they are set here, where the plain json type
  // would sort them.
  nlohmann::ordered_json e;
  e["op"] = "add";
  e["id"] = add.id;
  e["ts"] = 1798576601;
  e["author"] = add.author;
  e["kind"] = add.suggestion ? "suggestion" : "comment";
  e["file"] = add.file;
  e["side"] = "new";
  e["line"] = 1;
  e["end_line"] = 1;
  e["body"] = add.body;
  if (add.suggestion) e["suggestion"] = *add.suggestion;
  e["anchor"] = {{"lines", {add.first_line}}, {"before", nlohmann::json::array()}, {"after", nlohmann::json::array()}};
  e["target"] = add.target;
  // dump() escapes line feeds inside the texts, so the event stays on one line.
  return e.dump() + "\n";
}

}  // namespace testing_support
