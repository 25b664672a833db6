/*
 * Builds git command lines for a repository, runs them and turns what git wrote into text, bytes
 * or an error. A command grows in layers: base_command picks the program and fixed settings,
 * command adds the repository's folder, extra object store and index copy, and the run functions
 * append the caller's arguments and choose how output is collected. Most results then pass through
 * judge, where a non-zero exit becomes an error. Copies of a Repo share one snapshot cell, while
 * the call counter and the temp name counter are shared by the process.
 */
#include "git/runner.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "git/errors.h"
#include "git/program.h"

namespace fs = std::filesystem;

namespace git {

// The shared cell of a Repo and its copies; the folder it holds goes with the last copy.
struct Repo::SnapshotCell {
  // Stays empty until a snapshot folder is stored, and then the destructor has nothing to remove.
  OnceCell<fs::path> folder;
  ~SnapshotCell() {
    if (const fs::path* p = folder.get()) {
      std::error_code ec;
      // The error code overload is used because a destructor must not throw; a folder that can't
      // be removed is left behind.
      fs::remove_all(*p, ec);
    }
  }
};

// The cell is made at once, so the accessors can use it without a null check and copies made
// before the folder is set still see it.
Repo::Repo() : cell_(std::make_shared<SnapshotCell>()) {}

// Paths are stored as given. Repo::open passes canonical ones, which is what makes its handles
// comparable.
Repo Repo::new_(fs::path top, fs::path git_dir, fs::path common_dir) {
  Repo r;
  r.top = std::move(top);
  r.git_dir = std::move(git_dir);
  r.common_dir = std::move(common_dir);
  return r;
}

// Null while no folder is set. The pointer leads into the shared cell, so it must not outlive the
// last copy of the Repo.
const fs::path* Repo::snapshot_objects() const { return cell_->folder.get(); }

// Const because it changes the shared cell and not the handle. The folder is handed over for good:
// it is deleted with the last copy.
bool Repo::set_snapshot_objects(fs::path folder) const { return cell_->folder.set(std::move(folder)); }

bool count_git_flag() {
  // Read once per process, and any value counts, even an empty one. Changing the variable later
  // has no effect.
  static const bool flag = std::getenv("VANTREL_COUNT_GIT") != nullptr;
  return flag;
}

IndexName::~IndexName() {
  if (hold >= 0) ::close(hold);
}

platform::Command base_command() { return base_command(current_program()); }

platform::Command base_command(GitProgram prog) {
  // Counts commands built, not children started. Relaxed order is enough, as no other data depends
  // on the number.
  if (count_git_flag()) GIT_CALLS.fetch_add(1, std::memory_order_relaxed);
  platform::Command cmd(std::move(prog.program));
  for (auto& [name, value] : prog.env) cmd.set_env(std::move(name), std::move(value));
  // Git takes these options only before the subcommand, so callers append their arguments after
  // them. They keep non-ASCII path bytes unescaped and colors and signature checks out of the
  // output that is parsed.
  cmd.args = {"-c", "core.quotepath=off", "-c", "color.ui=never", "-c", "log.showSignature=false", "--no-pager"};
  cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
  // Git's messages are matched in English by several callers: keep the user's
  // locale (and its translations) away from every git child.
  cmd.set_env("LC_ALL", "C");
  cmd.unset_env("LANGUAGE");
  // Without input of its own, a git child can't sit waiting on the terminal. output_with_input
  // replaces this with a pipe.
  cmd.in = platform::Stdio::Null;
  return cmd;
}

platform::Command command(const Repo& repo) {
  platform::Command cmd = repo.program ? base_command(*repo.program) : base_command();
  cmd.cwd = repo.top.string();
  if (const fs::path* objects = repo.snapshot_objects()) add_alternate_objects(cmd, *objects);
  // The index is a copy kept for reading: git's status may write the stat
  // data it refreshed there, so the next read need not look at those files
  // again. Git takes a missing index file for an empty index (every tracked
  // file untracked): a copy that another hand removed is put back first, and
  // when it can't be, git reads the index itself.
  struct stat copy {};
  const IndexName* name = repo.index_name.get();
  // renew runs only when nothing stands at the path. If it is unset or fails, both variables stay
  // as base_command left them and optional locks remain off.
  if (name && (::lstat(name->path.c_str(), &copy) == 0 || (name->renew && name->renew(name->path)))) {
    cmd.set_env("GIT_INDEX_FILE", repo.index_name->path.string());
    cmd.set_env("GIT_OPTIONAL_LOCKS", "1");
  }
  return cmd;
}

// Splits at colons outside double quotes and drops the quotes: "x:y":z gives x:y and z. Empty
// entries are kept, so a::b gives three and an empty list gives one; callers filter them.
std::vector<std::string> split_paths(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ':' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

// The reverse of split_paths. An entry with a colon is quoted, so /a and /b:c become /a:"/b:c".
// Nothing is returned when an entry can't be written so that git reads it back the same.
std::optional<std::string> join_paths(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (e.find('"') != std::string::npos) return std::nullopt;
    if (i) out += ':';
    if (e.find(':') != std::string::npos) {
      // Git reads a quoted entry with C-style escapes: a backslash would be misread.
      if (e.find('\\') != std::string::npos) return std::nullopt;
      out += '"';
      out += e;
      out += '"';
    } else {
      out += e;
    }
  }
  return out;
}

void add_alternate_objects(platform::Command& cmd, const fs::path& folder) {
  // The new folder comes first, followed by those this process inherited: setting the variable for
  // the child replaces the inherited value, so they have to be carried over.
  std::vector<std::string> list{folder.string()};
  if (const char* inherited = std::getenv("GIT_ALTERNATE_OBJECT_DIRECTORIES")) {
    for (auto& e : split_paths(inherited)) {
      if (!e.empty()) list.push_back(std::move(e));
    }
  }
  if (auto joined = join_paths(list)) cmd.set_env("GIT_ALTERNATE_OBJECT_DIRECTORIES", std::move(*joined));
}

Error git_error(std::vector<std::string> args, std::string_view stderr_bytes) {
  return Error::from_git(new_git_error(std::move(args), stderr_bytes));
}

namespace {

Error start_failure(Error cause, const platform::Command& cmd) {
  return start_error(std::move(cause), cmd.cwd, "failed to run git");
}

// Any non-zero exit is an error here, even where git uses it as an answer, as diff --quiet does
// with 1. Callers that need the status itself use output_with_input.
Result<std::string> judge(std::vector<std::string> args, platform::Output out) {
  if (out.status.success()) return std::move(out.out);
  return fail(git_error(std::move(args), out.err));
}

// A value means that git ran to its end, not that it succeeded; the caller still has to look at
// the status.
Result<platform::Output> start_and_collect(platform::Command cmd) {
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  auto child = platform::spawn(cmd);
  if (!child) return fail(start_failure(std::move(child).error(), cmd));
  return platform::wait_with_output(*child);
}

}  // namespace

Result<std::string> run(const Repo& repo, const std::vector<std::string>& args) {
  platform::Command cmd = command(repo);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto out = VT_TRY(start_and_collect(std::move(cmd)));
  return judge(args, std::move(out));
}

// Invalid bytes are replaced, so a path taken from this text may no longer name its file. Use run
// where the exact bytes matter.
Result<std::string> run_text(const Repo& repo, const std::vector<std::string>& args) {
  auto bytes = VT_TRY(run(repo, args));
  return utf8::lossy(bytes);
}

Result<std::string> run_listing(const Repo& repo, const std::vector<std::string>& args) {
  platform::Command cmd = command(repo);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  // Copied before cmd is moved away, because the error for a failed start needs the folder.
  const std::optional<std::string> folder = cmd.cwd;
  auto out = platform::output_through_file(std::move(cmd));
  if (!out) return fail(start_error(std::move(out).error(), folder, "failed to run git"));
  auto bytes = VT_TRY(judge(args, std::move(*out)));
  if (utf8::valid(bytes)) return bytes;
  return utf8::lossy(bytes);
}

// A git that couldn't start and a git that refused look the same to the caller.
std::optional<std::string> run_text_opt(const Repo& repo, const std::vector<std::string>& args) {
  auto text = run_text(repo, args);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<std::string> run_text_msg(const Repo& repo, const std::vector<std::string>& args) {
  platform::Command cmd = command(repo);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto out = VT_TRY(start_and_collect(std::move(cmd)));
  if (out.status.success()) return utf8::lossy(out.out);
  // Both streams go into the message, since some git commands, such as commit with nothing to
  // commit, explain themselves on standard output.
  return fail(Error(error_text(utf8::lossy(out.err), utf8::lossy(out.out))));
}

// Reads until every write end of the pipe is closed. An interrupted read is tried again; any other
// error ends the loop and what was read so far is returned.
std::string drain_pipe(platform::Fd pipe) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  pipe.close();
  return out;
}

// A failed write is ignored because git may exit before reading all its input; its status tells
// the outcome. Closing the pipe gives git the end of input, without which a command that reads to
// the end would never finish.
void feed_stdin(platform::Fd pipe, std::string input) {
  (void)platform::write_all(pipe.get(), input);
  pipe.close();
}

Result<platform::Output> output_with_input(const Repo& repo, const std::vector<std::string>& args,
                                           std::string input) {
  platform::Command cmd = command(repo);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.in = platform::Stdio::Piped;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  auto child = platform::spawn(cmd);
  if (!child) return fail(start_failure(std::move(child).error(), cmd));
  if (!child->in.valid()) {
    // Abandon the child: its handles close with it.
    return fail("no stdin");
  }
  return detail::feed_and_collect(*child, std::move(input), [](platform::Child& c) { return platform::wait_with_output(c); });
}

namespace detail {

// Input is written on a thread of its own while this one collects. Writing it all first could
// block both sides: git stops reading once its output pipe is full, and nobody would be emptying
// that pipe.
Result<platform::Output> feed_and_collect(platform::Child& child, std::string input,
                                          const std::function<Result<platform::Output>(platform::Child&)>& collect) {
  std::thread writer;
  try {
    // The pipe moves into the thread, so feed_stdin holds the write end and its close is the one
    // git sees.
    writer = std::thread(feed_stdin, std::move(child.in), std::move(input));
  } catch (const std::system_error& e) {
    // No thread to feed git: stop it rather than leave it waiting for input.
    child.kill();
    (void)child.wait();
    return fail(Error::from_errno(e.code().value(), "can't start a thread to feed git's input"));
  }
  auto out = collect(child);
  if (!out) {
    // The writer ends by itself once git's input pipe is closed; a joinable
    // thread must never be destroyed.
    writer.detach();
    return fail(std::move(out).error());
  }
  writer.join();
  return out;
}

}  // namespace detail

Result<std::string> run_with_input(const Repo& repo, const std::vector<std::string>& args, std::string input) {
  auto out = VT_TRY(output_with_input(repo, args, std::move(input)));
  return judge(args, std::move(out));
}

Result<std::string> run_with_index(const PrivateIndex& index, const std::vector<std::string>& args) {
  platform::Command cmd = command(index.repo);
  // Must follow command, which may have pointed git at the copy kept for reading; this index takes
  // its place.
  cmd.set_env("GIT_INDEX_FILE", index.index_file.string());
  if (index.object_dir) {
    // New objects go to the private folder. That replaces the repository's own store, so the
    // alternate is added to keep existing objects readable.
    cmd.set_env("GIT_OBJECT_DIRECTORY", index.object_dir->string());
    add_alternate_objects(cmd, index.alternate);
  }
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto out = VT_TRY(start_and_collect(std::move(cmd)));
  return judge(args, std::move(out));
}

// Splits paths, in order, into runs whose estimated size stays within kLimit. Paths of 100 bytes
// count 113 each: 144 make 16272 and one more would make 16385, so 300 paths give batches of 144,
// 144 and 12. A single path over the limit gets a batch of its own, and no paths give no batch.
// The spans point into the caller's array, which must outlive them.
std::vector<std::span<const std::string>> pathspec_batches(std::span<const std::string> paths) {
  constexpr std::size_t kLimit = 16384;
  constexpr std::size_t kPerPath = 13;
  std::vector<std::span<const std::string>> batches;
  std::size_t start = 0;
  std::size_t sum = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::size_t len = paths[i].size();
    if (i > start && sum + len + kPerPath > kLimit) {
      batches.push_back(paths.subspan(start, i - start));
      start = i;
      sum = 0;
    }
    sum += len + kPerPath;
  }
  if (start < paths.size()) batches.push_back(paths.subspan(start));
  return batches;
}

namespace {

// std::to_string has no 128-bit form. Digits come out lowest first, 305 as "503", and are reversed
// at the end; zero would skip the loop and leave an empty string.
std::string u128_decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v > 0) {
    digits += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return std::string(digits.rbegin(), digits.rend());
}

std::atomic<std::uint64_t> g_temp_counter{0};

}  // namespace

// Only makes up a name; nothing is created. The process id separates processes, and the counter
// separates calls that read the same clock value, so the first call of process 42 with "idx" gives
// idx-42-, the time, then -0.
fs::path temp_path(std::string_view prefix) {
  const unsigned __int128 ns = platform::now_ns();
  const std::uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  std::string name(prefix);
  name += '-';
  name += std::to_string(::getpid());
  name += '-';
  name += u128_decimal(ns);
  name += '-';
  name += std::to_string(n);
  return fs::path(platform::temp_dir()) / name;
}

}  // namespace git
