/*
 * Starts child processes, moves bytes through their pipes and ends them, alone or as a group.
 * spawn turns a Command into a Child that holds the parent's pipe ends; the output functions read
 * those ends first and reap afterwards, because a child blocked on a full pipe would not end. A
 * reaped status is kept in the Child, since the system hands it out once and the process number
 * may be reused afterwards. A group that must end with this process gets a watcher shell, held by
 * a pipe and let go in reaped. Tracing shares one locked record among all threads.
 */
#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

// The call_once means that a SIGPIPE handler installed later is not overwritten by the next spawn.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

namespace {
// Ignore SIGPIPE as soon as this part of the library is linked in.
const bool g_sigpipe_ignored = (ignore_sigpipe(), true);
}  // namespace

void Fd::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Forgetting the number makes a second close, or the destructor, do nothing; the system may
    // already have given that number to another file.
    fd_ = -1;
  }
}

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  // The flag is set as the pipe is created, so a child started by another thread at that moment
  // can't inherit an end and hold the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::from_errno(errno, "can't create a pipe"));
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

// Together with unset_env this keeps at most one entry per name when overrides are made through
// them. Setting a name that was unset earlier brings it back.
Command& Command::set_env(std::string name, std::string value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = std::move(value);
      return *this;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::unset_env(std::string name) {
  for (auto& [k, v] : env) {
    if (k == name) {
      // The entry stays, without a value: build_env needs it to know that the inherited variable
      // must be left out.
      v.reset();
      return *this;
    }
  }
  env.emplace_back(std::move(name), std::nullopt);
  return *this;
}

// The pointer leads into env, so adding another override can invalidate it.
const std::optional<std::string>* Command::env_override(std::string_view name) const {
  for (const auto& [k, v] : env) {
    if (k == name) return &v;
  }
  return nullptr;
}

namespace {

// Turns the raw status of waitpid into an ExitStatus. A child that ran "exit 3" gives code 3 and
// signal 0; one ended by SIGKILL keeps code -1 and gets signal 9.
ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Copies the inherited entries that have no override, then adds the overrides that carry a value.
// With A=1 and B=2 inherited, A set to 3 and B unset, the result is just "A=3".
std::vector<std::string> build_env(const Command& cmd) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // An entry without '=' gives npos here, and the whole entry then counts as the name.
    std::string_view name = entry.substr(0, eq);
    if (cmd.env_override(name)) continue;
    out.emplace_back(entry);
  }
  for (const auto& [k, v] : cmd.env) {
    if (v) out.push_back(k + "=" + *v);
  }
  return out;
}

// The lock covers both the list and the thread numbers. Children are only appended, so the index a
// Child keeps in trace_ stays right.
struct Traces {
  std::mutex lock;
  std::vector<ChildTrace> children;
  std::map<std::thread::id, std::size_t> threads;
};
std::atomic<bool> g_tracing{false};
Traces& traces() {
  // Not being destroyed at exit, it can still be used by threads and static destructors that run
  // late.
  static Traces* t = new Traces();  // lives as long as the process
  return *t;
}

// Records a child about to start; its 1-based index, 0 when tracing is off.
std::size_t trace_start(const std::vector<std::string>& argv) {
  if (!g_tracing.load(std::memory_order_relaxed)) return 0;
  Traces& t = traces();
  std::lock_guard guard(t.lock);
  // A thread seen for the first time gets the present size of the map as its number: 0 for the
  // first, 1 for the second. A known thread keeps the number it has.
  auto [it, fresh] = t.threads.try_emplace(std::this_thread::get_id(), t.threads.size());
  (void)fresh;
  t.children.push_back(ChildTrace{argv, it->second, std::chrono::steady_clock::now(), std::nullopt});
  // The size after the append is the index plus one, which leaves 0 free to mean "not traced".
  return t.children.size();
}

// The watcher of an end_with_parent child. It joins the child's group, so
// that the group's number stays taken while it runs. A line on its standard
// input lets it go; the end of its input means that the process that started
// it is gone (or dropped the child unwaited): the group is asked to end, and
// after a second whatever is left of it is killed, the watcher with it.
constexpr const char* kGuardScript =
    "trap '' TERM\n"
    "read -r line && exit 0\n"
    "kill -s TERM 0\n"
    "sleep 1\n"
    "kill -s KILL 0\n";

// Starts the watcher in `group` and returns its process number with the write end of its input
// pipe. The child that leads the group must not have been reaped yet, as the group has to exist
// for the watcher to join it.
Result<std::pair<pid_t, Fd>> start_guard(pid_t group) {
  auto [line_in, line_out] = VT_TRY(make_pipe());
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Frees the spawn attributes and actions on every way out, the early error returns included.
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};
  // The copy on 0 survives the exec while both original ends close. Were the watcher to inherit
  // the write end, it would hold its own input open and never see the end of it.
  int r = posix_spawn_file_actions_adddup2(&actions, line_in.get(), 0);
  // Output goes to /dev/null so that the watcher doesn't keep this process's own output streams
  // open for whoever reads them.
  if (r == 0) r = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (r == 0) r = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (r != 0) return fail(Error::from_errno(r));
  sigset_t def, mask;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setpgroup(&attr, group);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::string sh = "/bin/sh", dash_c = "-c", script = kGuardScript;
  char* argv[] = {sh.data(), dash_c.data(), script.data(), nullptr};
  pid_t pid = -1;
  r = posix_spawn(&pid, sh.c_str(), &actions, &attr, argv, environ);
  if (r != 0) return fail(Error::from_errno(r));
  return std::pair<pid_t, Fd>{pid, std::move(line_out)};
}

// Whether a process of group `group` other than `except` still runs (one
// that has ended but was not reaped yet does not count).
bool group_runs(pid_t group, pid_t except) {
  DIR* dir = ::opendir("/proc");
  // Without /proc the group counts as ended, so terminate then gives the grace to the child alone.
  if (!dir) return false;
  bool found = false;
  char buf[512];
  while (!found) {
    dirent* e = ::readdir(dir);
    if (!e) break;
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips what is not a process folder: the name must be a positive number right to its end.
    if (pid <= 0 || *end != '\0' || pid == except) continue;
    const std::string path = "/proc/" + std::string(e->d_name) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A process may end between the listing of its folder and this open; it is passed over.
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    // Parsing starts after the name. From " S 100 4242 ..." it takes state S, parent 100 and group
    // 4242.
    if (!close || std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    // Zombies must not count: terminate leaves the ended child unreaped, still a member of its
    // group, and would otherwise wait out the whole grace for it.
    found = pgrp == group && state != 'Z' && state != 'X';
  }
  ::closedir(dir);
  return found;
}

}  // namespace

// Switching off keeps what was recorded, and children started while it was on still get their end
// time.
void trace_children(bool on) { g_tracing.store(on); }

std::vector<ChildTrace> traced_children() {
  Traces& t = traces();
  std::lock_guard guard(t.lock);
  return t.children;
}

// Stamps the end when the child is reaped, which can be later than when it really ended.
void Child::traced_end() {
  if (trace_ == 0) return;
  Traces& t = traces();
  std::lock_guard guard(t.lock);
  if (trace_ <= t.children.size()) t.children[trace_ - 1].ended = std::chrono::steady_clock::now();
}

// Lists what the new process must do before its exec (streams, folder, signals, group), starts it,
// then hands the parent's pipe ends to the Child. The child's ends close as this function returns;
// a write end left open here would keep the reader from ever seeing the end of the output.
Result<Child> spawn(const Command& cmd) {
  ignore_sigpipe();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  // Parent ends kept by the Child; child ends closed after the spawn.
  Fd parent_in, parent_out, parent_err;
  Fd child_in, child_out, child_err;
  // Adds the steps for one standard stream. For a piped input the child gets the read end and the
  // parent the write end; for an output it is the other way round.
  auto setup = [&](Stdio mode, int target, bool input, Fd& parent_end, Fd& child_end) -> Result<void> {
    switch (mode) {
      case Stdio::Inherit:
        return {};
      case Stdio::Null: {
        int r = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", input ? O_RDONLY : O_WRONLY, 0);
        if (r != 0) return fail(Error::from_errno(r));
        return {};
      }
      case Stdio::Piped: {
        auto p = VT_TRY(make_pipe());
        if (input) {
          child_end = std::move(p.first);
          parent_end = std::move(p.second);
        } else {
          parent_end = std::move(p.first);
          child_end = std::move(p.second);
        }
        int r = posix_spawn_file_actions_adddup2(&actions, child_end.get(), target);
        if (r != 0) return fail(Error::from_errno(r));
        return {};
      }
      case Stdio::Given: {
        // Numbers 0 to 2 are refused because the steps run in order: by the time output is set up,
        // the step for standard input may have replaced 0.
        if (input || target != 1 || cmd.given_out <= 2) return fail(Error::from_errno(EINVAL));
        int r = posix_spawn_file_actions_adddup2(&actions, cmd.given_out, target);
        if (r != 0) return fail(Error::from_errno(r));
        return {};
      }
    }
    return {};
  };
  VT_TRY(setup(cmd.in, 0, true, parent_in, child_in));
  VT_TRY(setup(cmd.out, 1, false, parent_out, child_out));
  VT_TRY(setup(cmd.err, 2, false, parent_err, child_err));
  // The folder changes before the exec, so a relative program path that contains a slash is
  // resolved in the new folder.
  if (cmd.cwd) {
    int r = posix_spawn_file_actions_addchdir_np(&actions, cmd.cwd->c_str());
    if (r != 0) return fail(Error::from_errno(r));
  }

  // An ignored signal stays ignored across an exec and the calling thread's signal mask is
  // inherited, so both are reset for the child.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t def, mask;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &mask);
  if (cmd.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose number is the child's own process number; signal and
    // group_runs rely on the two being equal.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> env = build_env(cmd);
  // These pointers lead into the strings of `env`, which must not change until the spawn is done.
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store;
  argv_store.reserve(cmd.args.size() + 1);
  argv_store.push_back(cmd.program);
  for (const auto& a : cmd.args) argv_store.push_back(a);
  // Pointers are taken once argv_store is complete: a string moved by a later growth could leave
  // its pointer dangling.
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::size_t trace = trace_start(argv_store);
  pid_t pid = -1;
  // A name without a slash is looked up in this process's PATH; a PATH override in the command
  // reaches the child but not this lookup.
  const bool search = cmd.program.find('/') == std::string::npos;
  int r = search ? posix_spawnp(&pid, cmd.program.c_str(), &actions, &attr, argv.data(), envp.data())
                 : posix_spawn(&pid, cmd.program.c_str(), &actions, &attr, argv.data(), envp.data());
  if (r != 0) return fail(Error::from_errno(r));

  Child child;
  child.pid_ = pid;
  child.own_group_ = cmd.new_process_group;
  child.trace_ = trace;
  child.in = std::move(parent_in);
  child.out = std::move(parent_out);
  child.err = std::move(parent_err);
  if (cmd.new_process_group && cmd.end_with_parent) {
    auto guard = start_guard(pid);
    if (!guard) {
      // Without its watcher the child could outlive this process.
      child.kill();
      (void)child.wait();
      return fail(std::move(guard).error().context("can't watch a child process"));
    }
    child.guard_ = guard->first;
    child.guard_line_ = std::move(guard->second);
  }
  return child;
}

// Runs once per child, right after waitpid has reaped it. Storing the status is what stops later
// calls from waiting for or signalling the old number.
void Child::reaped(int wait_status) {
  status_ = decode_status(wait_status);
  traced_end();
  // The group's number stayed taken while the watcher ran; it may go now.
  if (guard_line_.valid()) {
    (void)write_all(guard_line_.get(), "\n");
    guard_line_.close();
    // Reaps the watcher, so that it isn't left as a zombie. This also works when a SIGKILL to the
    // group has already ended it and the line above could not be delivered.
    while (::waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {
    }
    guard_ = -1;
  }
}

// Callers first check that pid_ is set and not reaped: with -1, ::kill would reach every process
// this one may signal.
void Child::signal(int sig) {
  if (own_group_) ::kill(-pid_, sig);
  ::kill(pid_, sig);
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ < 0) return fail("no child process to wait for");
  // A child that reads its input to the end would wait for more, and this call for the child, if
  // the write end stayed open.
  in.close();
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(Error::from_errno(errno, "can't wait for a child process"));
  }
  reaped(st);
  return *status_;
}

// Unlike wait, it leaves the child's input open, so it can be called repeatedly while input is
// still being written.
Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ < 0) return fail("no child process to wait for");
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return std::optional<ExitStatus>{};
  if (r < 0) return fail(Error::from_errno(errno, "can't wait for a child process"));
  reaped(st);
  return status_;
}

// Does not reap; wait is still needed to collect the status. After the reaping it does nothing, as
// the number may belong to another process.
void Child::kill() {
  if (pid_ < 0 || status_) return;
  signal(SIGKILL);
}

Result<ExitStatus> Child::terminate(std::chrono::milliseconds grace) {
  if (status_) return *status_;
  if (pid_ < 0) return fail("no child process to wait for");
  signal(SIGTERM);
  // The child is watched without being reaped: while it is a zombie its
  // number (and its group's) can't be taken by another process. Its group
  // has the grace too: a git that ends may leave another git of the group
  // still cleaning up.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped. While it still runs, the call succeeds and si_pid keeps
    // the 0 from the initialisation, so the test below fails.
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    // The watcher ignores SIGTERM and is still there, so it is left out of the count; without one,
    // guard_ is -1 and matches no process.
    if (info.si_pid == pid_ && (!own_group_ || !group_runs(pid_, guard_))) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sent even when the child ended by itself: it takes the rest of the group, the watcher
  // included, before wait frees the number.
  signal(SIGKILL);
  return wait();
}

Result<std::pair<std::string, std::string>> read_both(Fd out, Fd err) {
  std::string o, e;
  char buf[65536];
  struct pollfd fds[2];
  Fd* owned[2] = {&out, &err};
  std::string* sinks[2] = {&o, &e};
  for (;;) {
    int n = 0;
    // Maps poll slots to streams, as closed ones are left out. Once output has ended, slot 0 holds
    // the error stream and which[0] is 1.
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (owned[i]->valid()) {
        fds[n].fd = owned[i]->get();
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        which[n] = i;
        ++n;
      }
    }
    if (n == 0) break;
    int r = ::poll(fds, n, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno, "can't read a child's output"));
    }
    for (int k = 0; k < n; ++k) {
      // A hangup or error is handled by reading too: read returns the bytes still in the pipe
      // first, then 0 or the error.
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      int i = which[k];
      ssize_t got = ::read(owned[i]->get(), buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0) {
        owned[i]->close();
      } else if (errno != EINTR && errno != EAGAIN) {
        return fail(Error::from_errno(errno, "can't read a child's output"));
      }
    }
  }
  return std::pair<std::string, std::string>{std::move(o), std::move(e)};
}

Result<Output> wait_with_output(Child& child) {
  auto both = read_both(std::move(child.out), std::move(child.err));
  // The pipe ends went into read_both and are closed by now, so a child that keeps writing gets an
  // error or SIGPIPE instead of blocking forever while it is waited for.
  if (!both) {
    (void)child.wait();
    return fail(std::move(both).error());
  }
  auto status = VT_TRY(child.wait());
  return Output{std::move(both->first), std::move(both->second), status};
}

Result<Output> wait_with_output(Child& child, std::stop_token stop, std::chrono::milliseconds grace) {
  if (!stop.stop_possible()) return wait_with_output(child);
  // The stop wakes the reader through an eventfd of its own.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return wait_with_output(child);
  // Declared after `wake`, so it is destroyed first, and its destructor waits for a callback
  // running on another thread: the write can't hit a closed descriptor. If the stop was already
  // requested, the callback runs right here and the first poll returns at once.
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  std::string o, e;
  char buf[65536];
  Fd* owned[2] = {&child.out, &child.err};
  std::string* sinks[2] = {&o, &e};
  bool stopped = false;
  for (;;) {
    struct pollfd fds[3];
    int which[3];
    int n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!owned[i]->valid()) continue;
      fds[n] = {owned[i]->get(), POLLIN, 0};
      which[n++] = i;
    }
    if (n == 0) break;
    // Added after the check for open streams; otherwise the loop would go on waiting for a stop
    // when both outputs have ended.
    fds[n] = {wake.get(), POLLIN, 0};
    which[n++] = 2;
    int r = ::poll(fds, static_cast<nfds_t>(n), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Kept aside because the closes and the wait below may change errno.
      const int err = errno;
      child.out.close();
      child.err.close();
      (void)child.wait();
      return fail(Error::from_errno(err, "can't read a child's output"));
    }
    for (int k = 0; k < n && !stopped; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      const int i = which[k];
      if (i == 2) {
        stopped = true;
        break;
      }
      ssize_t got = ::read(owned[i]->get(), buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0) {
        owned[i]->close();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int err = errno;
        child.out.close();
        child.err.close();
        (void)child.wait();
        return fail(Error::from_errno(err, "can't read a child's output"));
      }
    }
    if (stopped || stop.stop_requested()) {
      stopped = true;
      break;
    }
  }
  if (stopped) {
    (void)child.terminate(grace);
    // Closed after the child has ended, so that a message printed during its cleanup doesn't meet
    // a closed pipe.
    child.out.close();
    child.err.close();
    return fail(std::string(kStoppedMessage));
  }
  auto status = VT_TRY(child.wait());
  return Output{std::move(o), std::move(e), status};
}

Result<Output> output(Command cmd) {
  cmd.out = Stdio::Piped;
  cmd.err = Stdio::Piped;
  auto child = VT_TRY(spawn(cmd));
  return wait_with_output(child);
}

Result<Output> output_through_file(Command cmd) {
  Fd file(::memfd_create("output", MFD_CLOEXEC));
  // A number below 3 would be one of the child's own streams.
  if (!file.valid() || file.get() <= 2) return output(std::move(cmd));
  cmd.out = Stdio::Given;
  cmd.given_out = file.get();
  cmd.err = Stdio::Piped;
  auto child = VT_TRY(spawn(cmd));
  // Only the error stream is a pipe here; the invalid Fd makes read_both skip the output.
  auto both = read_both(Fd(), std::move(child.err));
  if (!both) {
    (void)child.wait();
    return fail(std::move(both).error());
  }
  auto status = VT_TRY(child.wait());
  Output result{{}, std::move(both->second), status};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(Error::from_errno(errno, "can't read a child's output"));
  result.out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < result.out.size()) {
    // The child wrote through the same open file, which leaves the shared position at the end of
    // its output. pread gives its own offset and so starts from 0.
    ssize_t n = ::pread(file.get(), result.out.data() + got, result.out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno, "can't read a child's output"));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  result.out.resize(got);
  return result;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    // Nothing written for a non-empty request: trying again would never end.
    if (n == 0) return fail(Error::from_errno(EIO));
    // After a short write the rest is tried again: of 10 bytes with 4 written, 6 remain.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_to_end(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return fail(Error::from_errno(errno));
    }
  }
}

// The thread takes over both the descriptor and the text. The caller must join it, or the
// std::thread's destructor ends the program.
std::thread spawn_writer(Fd fd, std::string input) {
  return std::thread([fd = std::move(fd), input = std::move(input)]() mutable {
    (void)write_all(fd.get(), input);
    // The close is what tells the reader that its input is complete.
    fd.close();
  });
}

// Appends one read's worth to the buffer; false means end of input, which is remembered. It may
// drop consumed bytes and move pos_, so callers can't keep absolute positions across it.
Result<bool> Reader::fill() {
  if (eof_) return false;
  // Dropping consumed bytes only from half the buffer on keeps the copying small: with 100 bytes
  // held, 60 consumed are dropped and 40 move, while 40 consumed stay.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char tmp[65536];
  for (;;) {
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n > 0) {
      buf_.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) return fail(Error::from_errno(errno));
  }
}

Result<bool> Reader::read_until(char delim, std::string& line, bool* had_delim) {
  line.clear();
  std::size_t scanned = pos_;
  for (;;) {
    auto at = buf_.find(delim, scanned);
    if (at != std::string::npos) {
      line.assign(buf_, pos_, at - pos_);
      pos_ = at + 1;
      if (had_delim) *had_delim = true;
      return true;
    }
    scanned = buf_.size();
    // Keeps the searched length relative to pos_, so that no byte is searched twice. With pos_ 6
    // and 10 bytes held, the offset is 4; if fill drops the 6, the search goes on at 4.
    const std::size_t offset = scanned - pos_;
    bool more = VT_TRY(fill());
    scanned = pos_ + offset;
    if (!more) {
      // Input that ends right after a delimiter gives no extra empty line: "a\nb\n" yields "a",
      // "b", then false.
      if (pos_ >= buf_.size()) return false;
      line.assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      if (had_delim) *had_delim = false;
      return true;
    }
  }
}

// When the stream ends too early, `out` is unchanged and the bytes received stay buffered for the
// next read. The subtraction can't wrap, as pos_ never passes the buffer's size.
Result<void> Reader::read_exact(std::size_t n, std::string& out) {
  while (buf_.size() - pos_ < n) {
    bool more = VT_TRY(fill());
    if (!more) return fail("unexpected end of output");
  }
  out.assign(buf_, pos_, n);
  pos_ += n;
  return {};
}

Result<std::string> Reader::read_rest() {
  for (;;) {
    bool more = VT_TRY(fill());
    if (!more) break;
  }
  std::string out = buf_.substr(pos_);
  pos_ = buf_.size();
  return out;
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (t && *t) return t;
  return "/tmp";
}

unsigned __int128 now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  // Widened before the multiplication, so that the product isn't limited to 64 bits. 2 seconds and
  // 5 nanoseconds give 2000000005.
  return static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + static_cast<unsigned __int128>(ts.tv_nsec);
}

}  // namespace platform
