#include "crash/crash.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <source_location>

#include "base/panic.h"
#include "main/version.h"

namespace crash {

namespace {

constexpr std::size_t MAX_FRAMES = 128;
constexpr std::size_t PATH_CAP = 4096;
constexpr std::size_t NAME_CAP = 256;

// --- state made at installation ---------------------------------------------

char g_folder[PATH_CAP];
std::size_t g_folder_len = 0;
char g_process_name[16];  // the main thread's name at installation
std::atomic<std::uint32_t> g_seq{0};
// The thread that is panicking, so the abort that follows writes no second report.
std::atomic<long> g_panicking_tid{0};
// The thread whose fatal signal is being reported. A second thread that
// faults meanwhile waits for the process to end with the first report, so
// that it cannot end the process while that report is half written.
std::atomic<long> g_signalled_tid{0};

struct Module {
  std::uintptr_t base = 0, start = 0, end = 0;
  char name[NAME_CAP];
};
constexpr std::size_t MAX_MODULES = 512;
// Two tables: a refresh fills the one not in use, then publishes it.
Module g_modules[2][MAX_MODULES];
std::size_t g_module_count[2] = {0, 0};
std::atomic<int> g_current_table{-1};

struct sigaction g_previous[32];
constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// --- async-signal-safe text building ----------------------------------------

class Buf {
 public:
  Buf(char* data, std::size_t cap) : data_(data), cap_(cap) {}
  void put(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len_ < cap_; ++i) data_[len_++] = s[i];
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void put_char(char c) { put(&c, 1); }
  void put_u64(std::uint64_t v) {
    char tmp[24];
    std::size_t n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) put_char(tmp[--n]);
  }
  void put_hex(std::uint64_t v) {
    put("0x");
    char tmp[20];
    std::size_t n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    while (n) put_char(tmp[--n]);
  }
  // A JSON string: quotes, backslashes and control characters escaped.
  void put_json(const char* s, std::size_t n) {
    put_char('"');
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        default:
          if (c < 0x20) {
            put("\\u00");
            put_char("0123456789abcdef"[c >> 4]);
            put_char("0123456789abcdef"[c & 15]);
          } else {
            put_char(static_cast<char>(c));
          }
      }
    }
    put_char('"');
  }
  void put_json(std::string_view s) { put_json(s.data(), s.size()); }
  const char* data() const { return data_; }
  std::size_t size() const { return len_; }
  bool full() const { return len_ >= cap_; }
  // Ends the text with a NUL (for paths).
  const char* c_str() {
    if (len_ >= cap_) len_ = cap_ - 1;
    data_[len_] = '\0';
    return data_;
  }

 private:
  char* data_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

struct RawFrame {
  const char* module;  // "?" when no module holds the address
  std::size_t module_len;
  std::uintptr_t offset;
};

struct RawReport {
  std::int64_t time;
  const char* thread;  // null for an unnamed worker thread
  std::string_view message;
  std::string_view location;
  const RawFrame* frames;
  std::size_t frame_count;
};

// The last path component.
const char* base_name(const char* path, std::size_t* len) {
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') last = p + 1;
  if (*last == '\0') last = path;  // no last component: the whole path
  *len = std::strlen(last);
  return last;
}

void serialize(const RawReport& r, Buf& out) {
  out.put("{\n  \"version\": ");
  out.put_json(app_main::APP_VERSION);
  out.put(",\n  \"os\": ");
  out.put_json(OS);
  out.put(",\n  \"arch\": ");
  out.put_json(ARCH);
  out.put(",\n  \"time\": ");
  out.put_u64(static_cast<std::uint64_t>(r.time));
  out.put(",\n  \"thread\": ");
  if (r.thread)
    out.put_json(r.thread, std::strlen(r.thread));
  else
    out.put("null");
  out.put(",\n  \"message\": ");
  out.put_json(r.message);
  out.put(",\n  \"location\": ");
  out.put_json(r.location);
  out.put(",\n  \"build_id\": null,\n  \"frames\": ");
  if (r.frame_count == 0) {
    out.put("[]");
  } else {
    out.put("[");
    for (std::size_t i = 0; i < r.frame_count; ++i) {
      out.put(i ? ",\n    {\n      \"module\": " : "\n    {\n      \"module\": ");
      out.put_json(r.frames[i].module, r.frames[i].module_len);
      out.put(",\n      \"offset\": \"");
      char tmp[24];
      Buf h(tmp, sizeof tmp);
      h.put_hex(r.frames[i].offset);
      out.put(h.data(), h.size());
      out.put("\"\n    }");
    }
    out.put("\n  ]");
  }
  out.put("\n}");
}

std::int64_t unix_seconds() {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return ts.tv_sec;
}

long current_tid() { return syscall(SYS_gettid); }

// The thread's name: "main" for the main thread unless it was given another
// name; null for a worker thread that kept the process's name.
const char* thread_name(char* buf) {
  std::memset(buf, 0, 17);
  bool named = prctl(PR_GET_NAME, buf, 0, 0, 0) == 0 && buf[0] != '\0' &&
               std::strncmp(buf, g_process_name, sizeof g_process_name) != 0;
  if (named) return buf;
  if (current_tid() == getpid()) return "main";
  return nullptr;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The room a report is made in. A crash's handler may run on a small
// signal stack (the address sanitizer gives each thread one of a few
// kilobytes), so none of this is on the stack; one report is written at a
// time (see write_report).
struct ReportRoom {
  char folder[PATH_CAP];
  char final_path[PATH_CAP + 64], tmp_path[PATH_CAP + 64];
  char text[32 * 1024];
  static constexpr std::size_t MAX_NAMES = 512, NAME_LEN = 64;
  char names[MAX_NAMES][NAME_LEN];
  alignas(8) char entries[4096];
};
ReportRoom g_room;
std::atomic<bool> g_writing{false};

// Creates the folder and its parents.
bool make_folders(const char* path, std::size_t len) {
  char* const tmp = g_room.folder;
  if (len == 0 || len >= PATH_CAP) return false;
  std::memcpy(tmp, path, len);
  tmp[len] = '\0';
  for (std::size_t i = 1; i <= len; ++i) {
    if (i == len || tmp[i] == '/') {
      char saved = tmp[i];
      tmp[i] = '\0';
      if (mkdir(tmp, 0755) != 0 && errno != EEXIST) return false;
      tmp[i] = saved;
    }
  }
  struct stat st;
  return stat(tmp, &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps the newest reports: all but the last KEEP_REPORTS names in name
// order are deleted.
void prune() {
  int dir = open(g_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  constexpr std::size_t MAX_NAMES = ReportRoom::MAX_NAMES, NAME_LEN = ReportRoom::NAME_LEN;
  auto& names = g_room.names;
  std::size_t count = 0;
  char* const buf = g_room.entries;
  while (true) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof g_room.entries);
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + pos);
      pos += d->d_reclen;
      std::size_t len = std::strlen(d->d_name);
      if (len >= NAME_LEN || count >= MAX_NAMES || !has_report_extension({d->d_name, len})) continue;
      std::memcpy(names[count++], d->d_name, len + 1);
    }
  }
  // Insertion sort (no allocation); name order is time order.
  char tmp[NAME_LEN];
  for (std::size_t i = 1; i < count; ++i) {
    std::memcpy(tmp, names[i], NAME_LEN);
    std::size_t j = i;
    while (j > 0 && std::strcmp(names[j - 1], tmp) > 0) {
      std::memcpy(names[j], names[j - 1], NAME_LEN);
      --j;
    }
    std::memcpy(names[j], tmp, NAME_LEN);
  }
  for (std::size_t i = 0; i + KEEP_REPORTS < count; ++i) unlinkat(dir, names[i], 0);
  close(dir);
}

// Writes one report; a report asked for while another is being written (a
// crash on a second thread meanwhile) is not written.
void write_report(const RawReport& report) {
  if (g_writing.exchange(true)) return;
  struct Done {
    ~Done() { g_writing.store(false); }
  } done;
  if (g_folder_len == 0 || !make_folders(g_folder, g_folder_len)) return;
  std::uint32_t seq = g_seq.fetch_add(1);
  char* const final_path = g_room.final_path;
  char* const tmp_path = g_room.tmp_path;
  Buf f(final_path, sizeof g_room.final_path);
  f.put(g_folder, g_folder_len);
  f.put_char('/');
  f.put_u64(static_cast<std::uint64_t>(report.time));
  f.put_char('-');
  f.put_u64(static_cast<std::uint64_t>(getpid()));
  f.put_char('-');
  f.put_u64(seq);
  Buf t(tmp_path, sizeof g_room.tmp_path);
  t.put(f.data(), f.size());
  f.put(".json");
  t.put(".partial");
  const char* final_c = f.c_str();
  const char* tmp_c = t.c_str();

  Buf out(g_room.text, sizeof g_room.text);
  serialize(report, out);
  int fd = open(tmp_c, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = write_all(fd, out.data(), out.size());
  if (close(fd) != 0) ok = false;
  if (!ok || rename(tmp_c, final_c) != 0) return;
  prune();
}

// The module of an address from the table made beforehand.
RawFrame frame_from_table(std::uintptr_t addr) {
  int table = g_current_table.load(std::memory_order_acquire);
  if (table >= 0) {
    for (std::size_t i = 0; i < g_module_count[table]; ++i) {
      const Module& m = g_modules[table][i];
      if (addr >= m.start && addr < m.end) {
        std::size_t len;
        const char* name = base_name(m.name, &len);
        return {name, len, addr - m.base};
      }
    }
  }
  return {"?", 1, addr};
}

int add_module(struct dl_phdr_info* info, std::size_t, void* data) {
  int table = *static_cast<int*>(data);
  std::size_t& count = g_module_count[table];
  if (count >= MAX_MODULES) return 1;
  std::uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t a = info->dlpi_addr + ph.p_vaddr;
    lo = std::min(lo, a);
    hi = std::max(hi, a + ph.p_memsz);
  }
  if (hi == 0) return 0;
  Module& m = g_modules[table][count++];
  m.base = info->dlpi_addr;
  m.start = lo;
  m.end = hi;
  const char* name = info->dlpi_name;
  char exe[NAME_CAP];
  if (!name || !*name) {
    // The program itself.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    name = exe;
  }
  std::size_t len = std::min(std::strlen(name), NAME_CAP - 1);
  std::memcpy(m.name, name, len);
  m.name[len] = '\0';
  return 0;
}

// The panic path: a normal thread, so it may allocate and take locks.
void on_panic(std::string_view message, const std::source_location& where) {
  g_panicking_tid.store(current_tid());
  void* addrs[MAX_FRAMES];
  int n = backtrace(addrs, static_cast<int>(MAX_FRAMES));
  RawFrame frames[MAX_FRAMES];
  std::size_t count = 0;
  // Not a signal: the module table can be read again here, so libraries
  // loaded since the last refresh are named too.
  refresh_modules();
  for (int i = 0; i < n; ++i) frames[count++] = frame_from_table(reinterpret_cast<std::uintptr_t>(addrs[i]));
  char location[PATH_CAP + 48];
  Buf loc(location, sizeof location);
  loc.put(where.file_name());
  loc.put_char(':');
  loc.put_u64(where.line());
  loc.put_char(':');
  loc.put_u64(where.column());
  char name_buf[17];
  RawReport r{unix_seconds(), thread_name(name_buf), message, {loc.data(), loc.size()}, frames, count};
  write_report(r);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "fatal signal SIGSEGV (invalid memory access)";
    case SIGBUS: return "fatal signal SIGBUS (bus error)";
    case SIGFPE: return "fatal signal SIGFPE (arithmetic error)";
    case SIGILL: return "fatal signal SIGILL (illegal instruction)";
    case SIGABRT: return "fatal signal SIGABRT (abort)";
    default: return "fatal signal";
  }
}

void on_signal(int sig, siginfo_t*, void* context) {
  int saved_errno = errno;
  const long me = current_tid();
  long first = 0;
  if (!g_signalled_tid.compare_exchange_strong(first, me) && first != me) {
    for (;;) {
      struct timespec pause{0, 50'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  bool after_panic = sig == SIGABRT && g_panicking_tid.load() == me;
  if (!after_panic) {
    RawFrame frames[1];
    std::size_t count = 0;
    if (auto* uc = static_cast<ucontext_t*>(context)) {
      auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
      frames[count++] = frame_from_table(pc);
    }
    char name_buf[17];
    RawReport r{unix_seconds(), thread_name(name_buf), signal_name(sig), "unknown", frames, count};
    write_report(r);
  }
  // The handler that was there before takes over: for a fault it runs when
  // the instruction faults again, for a sent signal when it is raised again.
  sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);
  errno = saved_errno;
}

}  // namespace

bool has_report_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

std::vector<std::filesystem::path> report_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (has_report_extension(it->path().filename().native())) out.push_back(it->path());
  return out;
}

void refresh_modules() {
  int next = g_current_table.load() == 0 ? 1 : 0;
  g_module_count[next] = 0;
  dl_iterate_phdr(add_module, &next);
  g_current_table.store(next, std::memory_order_release);
}

void install(const std::filesystem::path& crashes_folder) {
  const std::string& p = crashes_folder.native();
  g_folder_len = std::min(p.size(), PATH_CAP - 1);
  std::memcpy(g_folder, p.data(), g_folder_len);
  g_folder[g_folder_len] = '\0';
  std::memset(g_process_name, 0, sizeof g_process_name);
  prctl(PR_GET_NAME, g_process_name, 0, 0, 0);
  // The first backtrace loads the unwinder; do it now, not while crashing.
  void* warm[4];
  backtrace(warm, 4);
  refresh_modules();

  panic_hook::set(&on_panic);

  static char alt_stack[256 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  for (int sig : SIGNALS) {
    struct sigaction sa{};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
  }
}

}  // namespace crash
