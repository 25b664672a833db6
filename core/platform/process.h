#pragma once
// Child processes: posix_spawn with a working folder, environment overrides,
// null/piped/inherited standard streams, both output pipes read at once, and
// kill of the whole process group. Every descriptor made here is close-on-exec.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/error.h"

namespace platform {

// Ignores SIGPIPE for the whole process (a closed pipe gives EPIPE instead).
// Done once; spawn() calls it too. Children get the default disposition back.
void ignore_sigpipe();

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void close();

 private:
  int fd_ = -1;
};

// A close-on-exec pipe: {read end, write end}.
Result<std::pair<Fd, Fd>> make_pipe();

// Given: the descriptor in the command's `given_out` (standard output only).
enum class Stdio { Inherit, Null, Piped, Given };

struct ExitStatus {
  int code = -1;    // exit code, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it, or 0
  bool success() const { return code == 0; }
};

// Description of a child process.
struct Command {
  std::string program;             // a path, or a name looked up in PATH
  std::vector<std::string> args;   // without the program name
  // Environment overrides in order: a value sets, none removes. The rest is inherited.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::string> cwd;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  int given_out = -1;  // the child's standard output with out = Given (the caller keeps it)
  bool new_process_group = false;  // so kill() reaches the child's own children too
  // With new_process_group: the group is ended when this process ends, however
  // it ends (killed outright too), so that nothing it started outlives it. A
  // small watcher process joins the group for as long as the child is not
  // waited for; Child::kill and Child::terminate end it with the group.
  bool end_with_parent = false;

  explicit Command(std::string prog = {}) : program(std::move(prog)) {}
  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  // Sets a variable, replacing any earlier override of the same name.
  Command& set_env(std::string name, std::string value);
  Command& unset_env(std::string name);
  // The override for `name`: null when there is none, else the value (none = removed).
  const std::optional<std::string>* env_override(std::string_view name) const;
};

// A record of one child started while tracing was on: its program and
// arguments, the thread that started it, when it was started and when it was
// seen to end (waited for); for timing where a program's time goes.
struct ChildTrace {
  std::vector<std::string> argv;
  std::size_t thread = 0;  // a small number per starting thread, in order of first start
  std::chrono::steady_clock::time_point started{};
  std::optional<std::chrono::steady_clock::time_point> ended;  // none: never waited for
};

// Switches the recording of started children on or off (off at start; the
// switch costs one atomic read per child when off).
void trace_children(bool on);
// The children recorded so far, in the order they were started.
std::vector<ChildTrace> traced_children();

class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;
  // Never waits; a child not waited for is left to end on its own, except one
  // started with end_with_parent, whose group is ended.
  ~Child() = default;

  pid_t pid() const { return pid_; }
  Fd in, out, err;  // the piped streams (invalid when not piped)

  // Waits for the child to end.
  Result<ExitStatus> wait();
  // Without blocking: the status when it has ended.
  Result<std::optional<ExitStatus>> try_wait();
  // SIGKILL to the child (to its whole group when it has its own).
  void kill();
  // Asks the child (its whole group when it has its own) to end with SIGTERM,
  // so that it can clean up; once the child has ended, or `grace` has passed,
  // SIGKILL ends whatever is left of it; then waits for it.
  Result<ExitStatus> terminate(std::chrono::milliseconds grace);

 private:
  friend Result<Child> spawn(const Command&);
  void traced_end();
  void reaped(int wait_status);
  void signal(int sig);
  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  std::size_t trace_ = 0;  // 1 + the child's index in the trace; 0: not traced
  // The watcher of an end_with_parent child: a line on `guard_line_` lets it
  // go; the end of the pipe (this process gone, or the Child dropped
  // unwaited) makes it end the group.
  Fd guard_line_;
  pid_t guard_ = -1;
};

// Starts the child. A program that can't be started fails here with the
// system's error (never as exit 127).
Result<Child> spawn(const Command& cmd);

struct Output {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Reads two pipes to their ends at the same time (either may be invalid);
// closes them afterwards.
Result<std::pair<std::string, std::string>> read_both(Fd out, Fd err);

// Reads the child's piped output and error to their ends and waits for it.
Result<Output> wait_with_output(Child& child);

// As wait_with_output, until a stop is requested: then the child (its whole
// group when it has its own) is terminated with `grace` (Child::terminate),
// what it printed is dropped, and the result is an error whose message is
// kStoppedMessage.
Result<Output> wait_with_output(Child& child, std::stop_token stop, std::chrono::milliseconds grace);
inline constexpr std::string_view kStoppedMessage = "stopped before it ended";

// Runs the command with piped output and error (stdin as set in the command)
// and returns everything once it has ended.
Result<Output> output(Command cmd);

// As output, but standard output goes into an anonymous memory file that is
// read once the child has ended (standard error stays piped). For commands
// that write a long output in many small pieces: nobody is woken to read each
// one. Where no memory file can be made it is `output`.
Result<Output> output_through_file(Command cmd);

// Writes every byte, retrying on EINTR and short writes.
Result<void> write_all(int fd, std::string_view bytes);

// Reads until end of file.
Result<std::string> read_to_end(int fd);

// Starts a thread that writes `input` to `fd` and then closes it. Write
// errors are ignored (the reader may have ended early).
std::thread spawn_writer(Fd fd, std::string input);

// A buffered reader over a stream: whole lines and exact lengths.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Reads up to and including `delim`; false at end of input with nothing read.
  // The line is returned without the delimiter; `had_delim` tells whether it ended with it.
  Result<bool> read_until(char delim, std::string& line, bool* had_delim = nullptr);
  Result<bool> read_line(std::string& line, bool* had_newline = nullptr) { return read_until('\n', line, had_newline); }
  // Reads exactly n bytes; an error when the stream ends first.
  Result<void> read_exact(std::size_t n, std::string& out);
  // Reads whatever is left.
  Result<std::string> read_rest();

 private:
  Result<bool> fill();
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// The system's temporary folder ($TMPDIR, else /tmp).
std::string temp_dir();

// Nanoseconds since 1970-01-01 UTC from the precise system clock (0 before 1970).
unsigned __int128 now_ns();

}  // namespace platform
