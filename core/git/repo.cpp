#include "git/repo.h"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "base/parallel.h"
#include "base/utf8.h"
#include "git/errors.h"
#include "git/refs.h"

namespace fs = std::filesystem;

namespace git {

fs::path canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  if (ec) return path;
  // Paths are kept as the system's bytes: on this platform a re-encoded name
  // would name another file. A verbatim prefix of the Windows form never
  // appears here; it is removed as there for local paths all the same.
  std::string text = canon.string();
  if (text.starts_with("\\\\?\\") && !text.substr(4).starts_with("UNC")) return fs::path(text.substr(4));
  return canon;
}

bool has_dot_git(const fs::path& folder) {
  std::error_code ec;
  auto st = fs::symlink_status(folder / ".git", ec);
  if (ec) return false;
  return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

bool Repo::is_linked_worktree() const {
  std::error_code ec;
  return fs::is_regular_file(git_dir / "commondir", ec);
}

fs::path Repo::main_folder() const {
  if (common_dir.filename() == ".git" && common_dir.has_parent_path() && common_dir.parent_path() != common_dir)
    return common_dir.parent_path();
  return common_dir;
}

std::string Repo::name() const {
  fs::path main = main_folder();
  std::string text = main.has_filename() ? utf8::lossy(main.filename().string()) : utf8::lossy(main.string());
  std::size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  if (chars > 4 && text.ends_with(".git")) text.resize(text.size() - 4);
  return text;
}

namespace {

Result<platform::Output> rev_parse(const fs::path& folder, std::vector<std::string> args,
                                   std::optional<GitProgram> program = std::nullopt) {
  platform::Command cmd = program ? base_command(std::move(*program)) : base_command();
  cmd.cwd = folder.string();
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  auto child = platform::spawn(cmd);
  if (!child) return fail(start_error(std::move(child).error(), cmd.cwd, "failed to run git (is it installed and on PATH?)"));
  return platform::wait_with_output(*child);
}

// Whether `found` is the program a plain "git" runs: no environment of its
// own, and the first executable "git" along PATH, named by an absolute folder
// (a relative one would be looked up from the child's folder).
bool runs_as_plain_git(const GitProgram& found) {
  if (!found.env.empty()) return false;
  if (found.program == "git") return true;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (entry.empty() || entry.front() != '/') return false;
    const std::string candidate = (fs::path(entry) / "git").string();
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate == found.program;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// The lines of git's answer, each ended by a line feed that is not part of
// it; nothing else is removed.
std::vector<std::string> answer_lines(std::string_view out) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    lines.emplace_back(out.substr(0, nl));
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

Result<Repo> Repo::open(const fs::path& folder) {
  const std::string shown = utf8::lossy(folder.string());
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail(shown + " doesn't exist or isn't a folder");

  const std::vector<std::string> ask{"rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-common-dir"};
  // The first open of a process looks up which git to run (that runs git
  // too) while the plain "git" is asked already; its answer is kept when the
  // lookup ends on that same program, and asked again of the found one else.
  std::optional<Result<platform::Output>> early;
  if (!known_program()) {
    parallel::Later lookup([] { return current_program(); });
    const GitProgram plain{"git", {}};
    early = rev_parse(folder, ask, plain);
    if (!runs_as_plain_git(lookup.get())) early.reset();
  }
  auto out = VT_TRY(early ? std::move(*early) : rev_parse(folder, ask));
  if (!out.status.success()) {
    auto bare = rev_parse(folder, {"rev-parse", "--is-bare-repository"});
    if (bare && bare->status.success() && bare->out.starts_with("true"))
      return fail(shown + " is a bare repository; open one of its worktrees instead");
    std::string err = utf8::lossy(out.err);
    if (err.find("not a git repository") != std::string::npos) return fail(shown + " isn't a git repository");
    return fail(shown + " is not inside a git working tree: " + std::string(trim(err)));
  }

  // Paths stay as git printed their bytes (see canonical_path), every one of
  // them: a carriage return or a line feed is part of a folder's name.
  std::vector<std::string> paths = answer_lines(out.out);
  if (paths.size() != ask.size() - 1) {
    // A path holds a line feed, so the lines can't tell where each ends: each
    // is asked for alone, and its answer is the path and one line feed.
    paths.clear();
    for (std::size_t i = 1; i < ask.size(); ++i) {
      auto one = VT_TRY(rev_parse(folder, {"rev-parse", ask[i]}));
      if (!one.status.success()) break;
      if (one.out.ends_with('\n')) one.out.pop_back();
      paths.push_back(std::move(one.out));
    }
  }
  if (paths.size() < 1 || paths[0].empty()) return fail("git rev-parse: missing toplevel");
  if (paths.size() < 2 || paths[1].empty()) return fail("git rev-parse: missing git dir");
  if (paths.size() < 3 || paths[2].empty()) return fail("git rev-parse: missing common dir");
  fs::path common(paths[2]);
  if (!common.is_absolute()) common = folder / common;
  return Repo::new_(canonical_path(fs::path(paths[0])), canonical_path(fs::path(paths[1])), canonical_path(common));
}

}  // namespace git
