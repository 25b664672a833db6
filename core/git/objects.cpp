/*
 * Reads git objects through git cat-file, and files of the work tree without leaving it. The batch
 * calls feed their requests to git from a second thread while the caller reads the answers, which
 * come in request order, and then wait for git. Work tree reads go through open_inside or
 * open_dir_inside: these let the kernel hold the path beneath the root, or resolve and compare the
 * path themselves where openat2 can't be used. A few more queries ask git about textconv drivers,
 * staged renames and nested repositories.
 */
#include "git/objects.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/utf8.h"
#include "git/refs.h"
#include "git/runner.h"

namespace fs = std::filesystem;

namespace git {

namespace {

using textio::read_u64;
using textio::split_fields;

// A buffered reader over git's standard output (8 KiB buffer) with the three
// reads the batch protocol needs.
class BatchReader {
 public:
  // The descriptor is borrowed: the reader never closes it.
  explicit BatchReader(int fd) : fd_(fd) {}

  // A line up to and including its newline (the newline is dropped from
  // `line`); false when the output has ended with nothing more to read.
  Result<bool> read_line(std::string& line) {
    line.clear();
    for (;;) {
      const char* begin = buf_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(begin, '\n', len_ - pos_));
      if (nl) {
        line.append(begin, static_cast<std::size_t>(nl - begin));
        pos_ += static_cast<std::size_t>(nl - begin) + 1;
        return true;
      }
      // The line goes on past the buffer, so its first part is saved before fill() overwrites it:
      // "ab" at the end of one read and "c\n" in the next give "abc".
      line.append(begin, len_ - pos_);
      pos_ = len_;
      const bool more = VT_TRY(fill());
      // A last line without a newline still counts; the call after it returns false.
      if (!more) return !line.empty();
    }
  }

  // Exactly n bytes; an error when the output ends first.
  Result<void> read_exact(std::uint64_t n, std::string& out) {
    out.clear();
    // The size comes from git's header: reserve no more than a sane amount up
    // front, so a bogus size fails at the end of the output instead of here.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t{1} << 24)));
    while (out.size() < n) {
      if (pos_ == len_) {
        const bool more = VT_TRY(fill());
        if (!more) return fail("git cat-file's output ended inside an object");
      }
      // Limited by what is still owed and by what is buffered, so the bytes of the next header
      // stay in the buffer.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - out.size(), len_ - pos_));
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return {};
  }

  // Throws n bytes away; stops quietly at the end of the output or on an error.
  void skip(std::uint64_t n) {
    while (n > 0) {
      if (pos_ == len_) {
        auto more = fill();
        if (!more || !*more) return;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
      pos_ += take;
      n -= take;
    }
  }

 private:
  // Replaces the whole buffer, so callers use up what is left in it first. False means the end of
  // the output; a read broken off by a signal is repeated.
  Result<bool> fill() {
    pos_ = 0;
    len_ = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n > 0) {
        len_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) return false;
      if (errno != EINTR) return fail(Error::from_errno(errno, "can't read git cat-file's output"));
    }
  }

  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Starts "git cat-file <mode>" with piped input and output and discarded errors.
Result<platform::Child> start_cat_file(const Repo& repo, std::string mode) {
  platform::Command cmd = command(repo);
  cmd.arg("cat-file").arg(std::move(mode));
  cmd.in = platform::Stdio::Piped;
  cmd.out = platform::Stdio::Piped;
  // Nobody reads git's errors here, and a pipe left unread could fill up and stall git.
  cmd.err = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  if (!child) return fail(std::move(child).error().context("failed to run git cat-file"));
  if (!child->in.valid()) return fail("no stdin");
  if (!child->out.valid()) return fail("no stdout");
  return std::move(*child);
}

// After a failed read: git's output is closed (git ends on a broken pipe) and
// the caller returns at once; the writer and git are collected in the background.
void abandon(platform::Child child, std::thread writer) {
  // This must come before the join: git may be stuck writing output while the writer is stuck
  // feeding git, and closing the output ends both waits.
  child.out.close();
  std::thread([child = std::move(child), writer = std::move(writer)]() mutable {
    // Destroying a std::thread that is still joinable ends the program, so the lambda joins the
    // writer before letting go of it.
    if (writer.joinable()) writer.join();
    (void)child.wait();
  }).detach();
}

// The ending after a completed read: it waits on the caller's own thread, and waiting for the
// child keeps it from staying behind as a zombie.
void finish(platform::Child& child, std::thread& writer) {
  if (writer.joinable()) writer.join();
  child.out.close();
  (void)child.wait();
}

}  // namespace

namespace detail {

// Each answer is a header ending in the size, then the content and a newline. `keep` shortens
// content and `largest` leaves it out: for a 25-byte object, keep 10 stores 10 bytes and skips 15
// + 1, while largest 20 stores nullopt and skips 26.
Result<BatchContents> read_batch(int fd, std::size_t count, std::uint64_t keep, std::uint64_t largest) {
  BatchContents out;
  out.reserve(count);
  BatchReader reader(fd);
  std::string header;
  for (std::size_t i = 0; i < count; ++i) {
    const bool got = VT_TRY(reader.read_line(header));
    // Output that ends between two answers is no error; the resize at the end fills the remaining
    // places with nullopt.
    if (!got) break;
    if (!utf8::valid(header)) return fail("git cat-file wrote a header that is not valid UTF-8");
    std::string_view line = textio::trim_end(header);
    // These answers consist of the header alone, so there is no content to skip.
    if (line.ends_with(" missing") || line.ends_with(" ambiguous")) {
      out.emplace_back(std::nullopt);
      continue;
    }
    auto space = line.rfind(' ');
    std::string_view size_text = space == std::string_view::npos ? line : line.substr(space + 1);
    auto size = read_u64(size_text);
    if (!size) return fail("bad cat-file header");
    if (*size > largest) {
      // The extra byte is the newline after the content. For the largest 64-bit size the sum would
      // wrap to 0 and skip nothing, so it is left off.
      reader.skip(*size + 1 == 0 ? *size : *size + 1);
      out.emplace_back(std::nullopt);
      continue;
    }
    const std::uint64_t n = std::min(*size, keep);
    std::string data;
    // The size is git's word, and a huge one can make the string's growth throw; that becomes an
    // ordinary error for the caller.
    try {
      VT_TRY(reader.read_exact(n, data));
    } catch (const std::bad_alloc&) {
      return fail("a git object is too large to hold in memory");
    } catch (const std::length_error&) {
      return fail("a git object is too large to hold in memory");
    }
    const std::uint64_t rest = *size - n;
    // What was not kept must still be consumed, or the next header would be read from the middle
    // of this object.
    reader.skip(rest + 1 == 0 ? rest : rest + 1);
    out.emplace_back(std::move(data));
  }
  out.resize(count);
  return out;
}

// Has no error result: a failed read or a line that is not UTF-8 ends the list, and the places
// left over stay empty. A line that is not a number, such as "x missing", takes an empty entry, so
// later sizes keep their index.
BatchSizes read_sizes(int fd, std::size_t count) {
  BatchSizes out;
  out.reserve(count);
  BatchReader reader(fd);
  std::string line;
  while (out.size() < count) {
    auto got = reader.read_line(line);
    if (!got || !*got) break;
    if (!utf8::valid(line)) break;
    out.push_back(read_u64(textio::trim(line)));
  }
  out.resize(count);
  return out;
}

}  // namespace detail

Result<BatchContents> cat_file_batch(const Repo& repo, std::span<const std::string> requests, std::uint64_t keep,
                                     std::uint64_t largest) {
  // Without requests there is nothing to answer, so git is not started.
  if (requests.empty()) return BatchContents{};
  auto child = VT_TRY(start_cat_file(repo, "--batch"));

  std::string input;
  std::size_t total = 0;
  for (const auto& r : requests) total += r.size() + 1;
  input.reserve(total);
  for (const auto& r : requests) {
    const std::size_t at = input.size();
    input += r;
    // A line feed inside a request would make two requests of it and shift every later answer, so
    // "a\nb" is asked as "a b". Starting at `at` leaves the line ends of earlier requests alone.
    std::replace(input.begin() + static_cast<std::ptrdiff_t>(at), input.end(), '\n', ' ');
    input += '\n';
  }
  // Git answers while it is still reading requests. Writing them all before reading could fill
  // both pipes and leave the two processes waiting for each other.
  std::thread writer = platform::spawn_writer(std::move(child.in), std::move(input));

  auto result = detail::read_batch(child.out.get(), requests.size(), keep, largest);
  if (!result) {
    abandon(std::move(child), std::move(writer));
    return result;
  }
  finish(child, writer);
  return result;
}

Result<BatchSizes> object_sizes(const Repo& repo, std::span<const std::string> requests) {
  if (requests.empty()) return BatchSizes{};
  // The format reduces the answer for a found object to its size alone, which is what read_sizes
  // expects.
  auto child = VT_TRY(start_cat_file(repo, "--batch-check=%(objectsize)"));
  std::string input;
  for (const auto& r : requests) {
    input += r;
    input += '\n';
  }
  std::thread writer = platform::spawn_writer(std::move(child.in), std::move(input));
  BatchSizes sizes = detail::read_sizes(child.out.get(), requests.size());
  finish(child, writer);
  return sizes;
}

// A path in conflict has only stages 1 to 3 in the index, so it gives nullopt just as an unknown
// path does.
std::optional<std::string> index_blob(const Repo& repo, std::string_view path) {
  // ":0:" names stage 0 explicitly, so a path that itself looks like
  // "<stage>:<path>" (a file named "1:x") still means that file.
  auto out = run(repo, {"cat-file", "blob", ":0:" + std::string(path)});
  if (!out) return std::nullopt;
  return std::move(*out);
}

// Asking for type blob makes git fail on a folder, so that gives nullopt like a missing path or
// revision.
std::optional<std::string> blob_at(const Repo& repo, std::string_view rev, std::string_view path) {
  auto out = run(repo, {"cat-file", "blob", std::string(rev) + ":" + std::string(path)});
  if (!out) return std::nullopt;
  return std::move(*out);
}

// Works in two steps: check-attr names the diff driver of each path, then the config tells which
// drivers have a textconv command. If either git call fails its output counts as empty, and the
// answer is false for the paths concerned.
std::vector<bool> textconv_paths(const Repo& repo, std::span<const std::string> paths) {
  std::vector<bool> result(paths.size(), false);
  if (paths.empty()) return result;

  std::string input;
  for (const auto& p : paths) {
    input += p;
    input += '\0';
  }
  std::string attrs = run_with_input(repo, {"check-attr", "-z", "--stdin", "diff"}, std::move(input)).value_or("");
  auto fields = split_fields(attrs, '\0');
  std::vector<std::optional<std::string>> drivers(paths.size());
  bool any = false;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    // With -z git prints path, attribute and value for each path, so the value for path 0 is field
    // 2 and for path 1 field 5.
    const std::size_t at = 3 * k + 2;
    if (at >= fields.size()) continue;
    std::string value = utf8::lossy(fields[at]);
    // These three words are states of the attribute and name no driver.
    if (value == "unspecified" || value == "unset" || value == "set") continue;
    drivers[k] = std::move(value);
    any = true;
  }
  // No path names a driver, so the second git process is spared.
  if (!any) return result;

  std::string config = run(repo, {"config", "-z", "--get-regexp", "^diff\\..*\\.textconv$"}).value_or("");
  std::map<std::string, bool, std::less<>> has_conversion;
  for (std::string_view entry : split_fields(config, '\0')) {
    std::string text = utf8::lossy(entry);
    std::string_view view = text;
    // With -z an entry is the key, a line feed and the value. A key set without a value has no
    // line feed and counts as having no command.
    auto nl = view.find('\n');
    std::string_view key = nl == std::string_view::npos ? view : view.substr(0, nl);
    std::string_view value = nl == std::string_view::npos ? std::string_view{} : view.substr(nl + 1);
    constexpr std::string_view prefix = "diff.", suffix = ".textconv";
    // 14 is the length of "diff." plus ".textconv". In the 13 characters of "diff.textconv" the
    // two would share a dot, and the length computed below would wrap around.
    if (key.size() < 14 || key.substr(0, prefix.size()) != prefix || !key.ends_with(suffix)) continue;
    std::string name(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
    // Git lists the settings from lowest to highest precedence, so the last one wins, and an empty
    // value switches the conversion off again.
    has_conversion[name] = !textio::trim(value).empty();
  }
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (!drivers[k]) continue;
    auto it = has_conversion.find(*drivers[k]);
    result[k] = it != has_conversion.end() && it->second;
  }
  return result;
}

Result<std::string> read_worktree_side(const Repo& repo, std::string_view path, std::size_t limit) {
  // git diffs a link by its target's name, never by what it points at.
  if (std::optional<std::string> link = worktree_symlink_target(repo, path)) {
    if (link->size() > limit) link->resize(limit);
    return std::move(*link);
  }
  // Reached only when the path was not found to be a link itself; links in its parent folders are
  // still followed as long as they stay inside the top.
  return read_inside(repo.top, path, limit);
}

// Drops the reason for a failure: a missing file, a folder and a path leading outside all give
// nullopt.
std::optional<std::string> read_worktree_file(const Repo& repo, std::string_view path) {
  auto bytes = read_worktree_side(repo, path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_worktree_file_limited(const Repo& repo, std::string_view path, std::size_t limit) {
  auto bytes = read_worktree_side(repo, path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

namespace {

// Splits "a/b/c" into "a/b" and "c"; false for a path ending in "/".
bool split_parent(std::string_view rel, std::string_view& parent, std::string_view& name) {
  // The last name is split off so that it can be examined without following it. For "c" the parent
  // is empty, which open_dir_inside takes as the root.
  if (rel.empty() || rel.back() == '/') return false;
  auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) {
    parent = {};
    name = rel;
  } else {
    parent = rel.substr(0, slash);
    name = rel.substr(slash + 1);
  }
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::optional<std::string> worktree_symlink_target(const Repo& repo, std::string_view path) {
  if (!is_safe_relative_path(path)) return std::nullopt;
  std::string_view parent, name;
  if (!split_parent(path, parent, name)) return std::nullopt;
  auto dir = open_dir_inside(repo.top, parent);
  if (!dir) return std::nullopt;
  const std::string name_s(name);
  struct stat st {};
  // Looks the name up in the folder just opened and describes the link itself, not its target.
  if (::fstatat(dir->get(), name_s.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return std::nullopt;
  // st_size is the length of the target, and the extra byte shows that nothing was cut off. Some
  // file systems report 0 for a link, hence the 256.
  std::string buf(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir->get(), name_s.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlinkat cuts a long target without saying so and adds no NUL. Only a result shorter than
    // the buffer is known to be complete; a full buffer is doubled and read again.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return utf8::lossy(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> nested_repo_subject(const Repo& repo, std::string_view folder, std::string_view rev) {
  if (!is_safe_relative_path(folder)) return std::nullopt;
  // The revision is an argument of its own; one that starts with "-" would be
  // read as an option.
  if (rev.empty() || rev.front() == '-') return std::nullopt;
  auto dir = open_dir_inside(repo.top, folder);
  if (!dir) return std::nullopt;
  struct stat st {};
  // Without a .git of its own the folder would make git climb to the enclosing repository and
  // answer from there. A file counts as well as a folder, since submodules use one.
  if (::fstatat(dir->get(), ".git", &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;

  platform::Command cmd = base_command();
  cmd.cwd = (repo.top / fs::path(std::string(folder))).string();
  cmd.arg("log").arg("-1").arg("--format=%s").arg(std::string(rev)).arg("--");
  auto out = platform::output(std::move(cmd));
  if (!out || !out->status.success()) return std::nullopt;
  return std::string(textio::trim(utf8::lossy(out->out)));
}

std::optional<std::string> staged_rename_source(const Repo& repo, std::string_view path) {
  auto out = run(repo, {"diff", "--cached", "--no-ext-diff", "--find-renames", "--diff-filter=R", "--name-status",
                        "-z", "HEAD"});
  if (!out) return std::nullopt;
  auto fields = split_fields(*out, '\0');
  // The filter leaves renames only, so the fields come in threes: "R100", old path, new path. The
  // bound also passes over the empty field after the last NUL.
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
    if (fields[i + 2] == path) return utf8::lossy(fields[i + 1]);
  }
  return std::nullopt;
}

// ---- Safe reads -------------------------------------------------------------

bool is_safe_relative_path(std::string_view rel) {
  // An absolute path would replace the root when the two are joined.
  if (rel.empty() || rel.front() == '/') return false;
  // System calls stop at a NUL, so the path opened would differ from the path checked.
  if (rel.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    auto end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    // Whole components are compared: "a/../b" is refused, "a..b" is accepted.
    if (rel.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

Error outside_error(std::string_view rel) {
  return Error("can't read " + std::string(rel) + ": the path leads outside the work tree");
}

Error not_regular_error(std::string_view rel) {
  return Error("can't read " + std::string(rel) + ": not a regular file");
}

Result<platform::Fd> open_root(const fs::path& root) {
  // An O_PATH descriptor serves only as the starting point for lookups and needs no read
  // permission on the folder.
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno, "can't open " + root.string()));
  return platform::Fd(fd);
}

// openat2 with the path kept beneath `dirfd`: -1 with errno set on failure.
// The kernel answers EAGAIN when a rename or mount anywhere on the system raced
// with a ".." in the path (a link that climbs within the tree has one); that is
// no verdict on the path, so it is asked again, and after a few races the
// caller resolves the path the portable way.
int openat2_beneath(int dirfd, const std::string& rel, std::uint64_t flags) {
  // Zeroed on purpose: the kernel rejects a mode other than 0 when no file is being created.
  struct open_how how {};
  how.flags = flags;
  // Links are followed, but one that leads out of `dirfd`, an absolute one included, fails with
  // EXDEV. Magic links, as found under /proc, are refused too.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd = static_cast<int>(::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how));
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return fd;
}

// Errors that mean "this kernel (or its sandbox) can't do openat2", or that it
// kept losing a race it can't settle (EAGAIN after the retries above).
bool openat2_unavailable(int err) {
  // Errors not listed here, such as EXDEV or ENOENT, are verdicts on the path and must not lead to
  // a second try.
  return err == ENOSYS || err == EPERM || err == E2BIG || err == EINVAL || err == EAGAIN || err == EINTR;
}

// True when `p` is `root` or lies below it (both canonical).
bool within(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), re = root.end();
  auto q = p.begin(), qe = p.end();
  for (; r != re; ++r, ++q) {
    if (r->empty()) continue;  // a trailing separator
    // Compares component by component, so /w/repository is not within /w/repo although the text
    // begins the same.
    if (q == qe || *q != *r) return false;
  }
  return true;
}

Result<fs::path> resolve_within(const fs::path& root, std::string_view rel) {
  std::error_code ec;
  // The root is made canonical too, since a link in its own path would otherwise make every file
  // seem to lie outside.
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return fail(Error::from_errno(ec.value(), "can't open " + root.string()));
  // canonical follows all links and needs the file to exist, so a missing one fails here with its
  // own errno.
  fs::path real = fs::canonical(canon_root / fs::path(std::string(rel)), ec);
  if (ec) return fail(Error::from_errno(ec.value(), "can't read " + std::string(rel)));
  if (!within(canon_root, real)) return fail(outside_error(rel));
  return real;
}

Result<void> check_regular(int fd, std::string_view rel) {
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer holds for the very file that
  // will be read.
  if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno, "can't read " + std::string(rel)));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_error(rel));
  return {};
}

}  // namespace

namespace detail {

Result<platform::Fd> open_inside_portable(const fs::path& root, std::string_view rel) {
  if (!is_safe_relative_path(rel)) return fail(outside_error(rel));
  fs::path real = VT_TRY(resolve_within(root, rel));
  // Look before opening, so no FIFO or device is ever opened; then check the
  // opened file again in case the entry was swapped in between.
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return fail(Error::from_errno(errno, "can't read " + std::string(rel)));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_error(rel));
  // `real` had no links left when it was resolved, so O_NOFOLLOW fails on one put there since.
  // O_NONBLOCK keeps the open from hanging on a FIFO that appeared after the stat.
  int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno, "can't read " + std::string(rel)));
  platform::Fd owned(fd);
  VT_TRY(check_regular(owned.get(), rel));
  return owned;
}

}  // namespace detail

Result<platform::Fd> open_inside(const fs::path& root, std::string_view rel) {
  if (!is_safe_relative_path(rel)) return fail(outside_error(rel));
  auto dir = VT_TRY(open_root(root));
  const std::string rel_s(rel);
  // Opening a FIFO that has no writer would wait without end; with O_NONBLOCK it opens at once and
  // check_regular then refuses it.
  int fd = openat2_beneath(dir.get(), rel_s, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, as later calls may change errno.
    const int err = errno;
    if (openat2_unavailable(err)) return detail::open_inside_portable(root, rel);
    if (err == EXDEV) return fail(outside_error(rel));
    return fail(Error::from_errno(err, "can't read " + rel_s));
  }
  platform::Fd owned(fd);
  VT_TRY(check_regular(owned.get(), rel));
  return owned;
}

Result<platform::Fd> open_dir_inside(const fs::path& root, std::string_view rel) {
  // Has to come before the path check, which refuses an empty path.
  if (rel.empty() || rel == ".") return open_root(root);
  if (!is_safe_relative_path(rel)) return fail(outside_error(rel));
  auto dir = VT_TRY(open_root(root));
  const std::string rel_s(rel);
  int fd = openat2_beneath(dir.get(), rel_s, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return platform::Fd(fd);
  const int err = errno;
  if (err == EXDEV) return fail(outside_error(rel));
  if (!openat2_unavailable(err)) return fail(Error::from_errno(err, "can't open " + rel_s));
  // The fallback compares canonical paths instead, and the open below refuses a link as the last
  // component.
  fs::path real = VT_TRY(resolve_within(root, rel));
  fd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno, "can't open " + rel_s));
  return platform::Fd(fd);
}

// A file longer than the limit is cut without an error: with limit 100 and a file of 250 bytes the
// result is the first 100.
Result<std::string> read_inside(const fs::path& root, std::string_view rel, std::size_t limit) {
  auto fd = VT_TRY(open_inside(root, rel));
  struct stat st {};
  std::size_t expected = 0;
  // The size only guides the reservation. The loop reads until the end or the limit, so a file
  // that has grown, or that reports size 0, is still read.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  std::string out;
  try {
    // Sized once: to the limit, or to the file when it is smaller.
    out.reserve(std::min(limit, expected == 0 ? std::size_t{8192} : expected));
    char chunk[65536];
    while (out.size() < limit) {
      // Asking for no more than what is missing keeps the result from ever passing the limit.
      const std::size_t want = std::min(sizeof chunk, limit - out.size());
      ssize_t n = ::read(fd.get(), chunk, want);
      if (n > 0) {
        out.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        return fail(Error::from_errno(errno, "can't read " + std::string(rel)));
      }
    }
  } catch (const std::bad_alloc&) {
    return fail("can't read " + std::string(rel) + ": the file is too large to hold in memory");
  } catch (const std::length_error&) {
    return fail("can't read " + std::string(rel) + ": the file is too large to hold in memory");
  }
  return out;
}

}  // namespace git
