/*
 * Installs, updates and removes SKILL.md in a `vantrel` folder below one or more skills folders,
 * and prints what came of it. run turns its arguments into targets, one per kind of skills folder,
 * gives each a place and passes it to install or remove_one. The text already on disk decides what
 * happens: the current text is left as it is, another text under our name may be replaced or
 * deleted, and a foreign file stays. A failure in one target is printed and remembered, so later
 * targets still get their turn and the exit status becomes 1.
 */
#include "cli/setup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "cli/skill_text.h"
#include "platform/process.h"

namespace setup {

namespace fs = std::filesystem;
using Kind = SkillsFolderKind;
using Rule = HomeRule::Type;

// Each row says where an agent's home is, which names select it, what it is called in messages,
// and which kinds of skills folder it uses. The first two rows are also used by position, in
// shared_skills_dir and run, so they must stay first. An empty second alias is filler. The last
// row has no home, so it is never found by looking for agents; it is chosen by name, and its empty
// display name adds nothing to messages.
const std::array<AgentEntry, 16> AGENT_TABLE = {{
    {{Rule::EnvOrHome, "CLAUDE_CONFIG_DIR", ".claude"}, {"claude", "claude-code"}, "Claude Code", Kind::Claude, Kind::Claude},
    {{Rule::EnvOrHome, "CODEX_HOME", ".codex"}, {"codex", ""}, "Codex", Kind::Shared, Kind::Shared},
    {{Rule::InHome, "", ".gemini"}, {"gemini", "gemini-cli"}, "Gemini CLI", Kind::Shared, Kind::Shared},
    {{Rule::EnvOrHome, "COPILOT_HOME", ".copilot"}, {"copilot", "github-copilot"}, "GitHub Copilot", Kind::Shared, Kind::Shared},
    {{Rule::InHome, "", ".cursor"}, {"cursor", ""}, "Cursor", Kind::Shared, Kind::Shared},
    {{Rule::InConfigDir, "", "opencode"}, {"opencode", ""}, "OpenCode", Kind::Shared, Kind::Shared},
    {{Rule::InConfigDir, "", "amp"}, {"amp", ""}, "Amp", Kind::Shared, Kind::Shared},
    {{Rule::InAppData, "", "Block/goose"}, {"goose", ""}, "Goose", Kind::Shared, Kind::Shared},
    {{Rule::InHome, "", ".roo"}, {"roo", "roo-code"}, "Roo Code", Kind::Shared, Kind::Shared},
    {{Rule::InHome, "", ".junie"}, {"junie", ""}, "Junie", Kind::Shared, Kind::Shared},
    {{Rule::InHome, "", ".factory"}, {"droid", "factory"}, "Factory Droid", Kind::Shared, Kind::Shared},
    {{Rule::InHome, "", ".qwen"}, {"qwen", "qwen-code"}, "Qwen Code", Kind::Shared, Kind::Shared},
    {{Rule::InAppData, "", "Zed"}, {"zed", ""}, "Zed", Kind::Shared, Kind::Shared},
    {{Rule::InHome, "", ".cline"}, {"cline", ""}, "Cline", Kind::Cline, Kind::Claude},
    {{Rule::InHome, "", ".kiro"}, {"kiro", ""}, "Kiro", Kind::Kiro, Kind::Kiro},
    {{Rule::NoHome, "", ""}, {"shared", ""}, "", Kind::Shared, Kind::Shared},
}};

namespace {

// The kinds that a removal without names goes through.
constexpr std::array<Kind, 4> ALL_KINDS = {Kind::Shared, Kind::Claude, Kind::Cline, Kind::Kiro};

// A variable that is set but empty counts as unset, so the callers fall back to their default
// folder.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// A path may hold bytes that aren't UTF-8; they are replaced for printing, while the path itself
// stays as it is.
std::string shown(const fs::path& p) { return utf8::lossy(p.string()); }

// Flushed line by line, so the output keeps its order when warnings on stderr go to the same
// terminal.
void out_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void warn(const Error& e) {
  std::string line = "vantrel: " + e.to_string() + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Error sys_error(int err, const std::string& context) { return Error::from_errno(err, context); }

// The configuration folder: XDG_CONFIG_HOME, else home + ".config".
std::optional<fs::path> config_dir() {
  if (auto v = env_value("XDG_CONFIG_HOME")) return fs::path(*v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return join_relative(*home, ".config");
}

// Looks at the entry itself and not at what it points to. A path that doesn't exist or can't be
// examined gives false.
bool is_link(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Follows links, and takes an error as "not a folder".
bool is_dir_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

Error link_warning(const fs::path& p) {
  return Error(shown(p) + " is a symbolic link, so it was left alone; remove it and run `vantrel setup` again");
}

// Splits at slashes and drops empty parts: "/a//b/" gives "a" and "b". As no part can start with a
// slash, appending the parts to a path always extends it, whereas appending an absolute path would
// replace it.
std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return out;
}

Result<std::string> read_fd(int fd, const fs::path& path) {
  auto bytes = platform::read_to_end(fd);
  if (!bytes) return std::unexpected(bytes.error().context("reading " + shown(path)));
  return std::move(*bytes);
}

// ---- Folders below the work-tree top, never through a link ----
//
// A repository's content is outside input: a ".claude" or "skills" entry in it
// may be a link planted to send the write elsewhere. Below the top every
// component is opened with O_NOFOLLOW and created with mkdirat, so the skill
// is written inside the repository or not at all.

struct Below {
  platform::Fd fd;                  // the folder, when it was opened
  std::optional<fs::path> link;     // the first component that is a link
  bool missing = false;             // a component doesn't exist (and wasn't created)
};

// Walks from `top` through `comps`, holding the current folder open and looking up the next name
// relative to it. A successful result has one of three forms: `fd` open on the last folder, `link`
// naming the link that stopped the walk, or `missing`. With `create` set, missing folders are
// made, so `missing` stays false. For example, when ".claude" is a link below /r, the walk ends
// with link = /r/.claude and nothing behind it is opened. `error_path` is just for the messages.
Result<Below> open_below(const fs::path& top, const std::vector<std::string>& comps, bool create,
                         const fs::path& error_path) {
  Below out;
  // The top is opened without O_NOFOLLOW, so the work tree itself may be reached through a link;
  // the rule covers what lies below it.
  platform::Fd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(sys_error(errno, (create ? "creating " : "reading ") + shown(error_path)));
  fs::path at = top;
  for (const std::string& comp : comps) {
    at /= comp;
    struct stat st;
    // This must not follow links, or a link to a folder would look like a folder here.
    if (::fstatat(fd.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (err != ENOENT)
        return std::unexpected(sys_error(err, (create ? "creating " : "reading ") + shown(error_path)));
      if (!create) {
        out.missing = true;
        return out;
      }
      // EEXIST is accepted because something else may have created the entry since fstatat.
      // Whatever it is, openat below must still open it as a real folder.
      if (::mkdirat(fd.get(), comp.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(sys_error(errno, "creating " + shown(error_path)));
    } else if (S_ISLNK(st.st_mode)) {
      out.link = at;
      return out;
    }
    // O_NOFOLLOW repeats the check at the moment of opening, as the entry may have become a link
    // since fstatat looked at it.
    platform::Fd next(::openat(fd.get(), comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      int err = errno;
      if (err == ELOOP) {
        out.link = at;
        return out;
      }
      return std::unexpected(sys_error(err, (create ? "creating " : "reading ") + shown(error_path)));
    }
    // From here on names are looked up in this folder, even if its path is renamed meanwhile.
    fd = std::move(next);
  }
  out.fd = std::move(fd);
  return out;
}

// What a run is installing into: the skills folder, and for a project the
// work-tree top with the components below it.
struct Place {
  // For a project this equals `top` joined with `below`. It serves for messages and path checks,
  // while the project's reads and writes in install go through open_below.
  fs::path skills_folder;
  std::optional<fs::path> top;       // set with --project
  std::vector<std::string> below;    // components from the top to the skills folder
};

// What installing into one skills folder came to.
enum class Installed { Failed, UpToDate, Written };

// Brings one skills folder up to date. The steps go from reading to writing: nothing is created
// before the existing file was read and found to be absent or ours. A Failed result has already
// been explained by a warning, so the caller need only remember it. `suffix` names the agents, for
// the success messages.
Installed install(const Place& place, const std::string& suffix) {
  const fs::path skill_folder = place.skills_folder / "vantrel";
  const fs::path skill_file = skill_folder / "SKILL.md";
  // The process id keeps two simultaneous runs from writing to the same temporary file.
  const std::string tmp_name = ".SKILL.md." + std::to_string(::getpid()) + ".tmp";
  const fs::path tmp_file = skill_folder / tmp_name;
  std::vector<std::string> to_skill_folder = place.below;
  to_skill_folder.push_back("vantrel");

  // 1. What is there now.
  std::optional<std::string> existing;
  // A project's file is read through the descriptor walk, with `create` false so that looking
  // leaves no folders behind. If a folder or the file is missing, `existing` stays empty and the
  // install counts as a first one.
  if (place.top) {
    auto below = open_below(*place.top, to_skill_folder, false, skill_file);
    if (!below) return warn(below.error()), Installed::Failed;
    if (below->link) return warn(link_warning(*below->link)), Installed::Failed;
    if (!below->missing) {
      // The file gets the same treatment as the folders: a SKILL.md that is a link fails with
      // ELOOP and isn't read.
      platform::Fd f(::openat(below->fd.get(), "SKILL.md", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!f.valid()) {
        int err = errno;
        if (err == ELOOP) return warn(link_warning(skill_file)), Installed::Failed;
        if (err != ENOENT) return warn(sys_error(err, "reading " + shown(skill_file))), Installed::Failed;
      } else {
        auto bytes = read_fd(f.get(), skill_file);
        if (!bytes) return warn(bytes.error()), Installed::Failed;
        existing = std::move(*bytes);
      }
    }
  } else {
    // Outside a project this read follows links. A skill reached through a link can therefore be
    // reported as up to date, and the link check in step 4 matters once there is something to
    // write.
    auto read = read_optional(skill_file);
    if (!read) return warn(read.error()), Installed::Failed;
    existing = std::move(*read);
  }

  // 2, 3. Up to date, or not ours.
  if (existing && same_skill_text(*existing)) {
    out_line("The vantrel skill is up to date at " + shown(skill_file) + suffix);
    return Installed::UpToDate;
  }
  // Any file that can't be recognised by its header is taken to be the user's own, an empty one
  // included.
  if (existing && !is_our_skill(*existing)) {
    warn(Error(shown(skill_file) +
               " isn't the vantrel skill, so it was left alone; move it and run `vantrel setup` again"));
    return Installed::Failed;
  }

  // 4. Links.
  for (const fs::path& p : {skill_folder, skill_file})
    if (is_link(p)) return warn(link_warning(p)), Installed::Failed;

  // 5. The skill folder.
  platform::Fd dir;
  // With `create` true the walk ends in an open folder, a link or an error, so past the two checks
  // `fd` is valid. The steps below work relative to `dir` in both branches.
  if (place.top) {
    auto below = open_below(*place.top, to_skill_folder, true, skill_folder);
    if (!below) return warn(below.error()), Installed::Failed;
    if (below->link) return warn(link_warning(*below->link)), Installed::Failed;
    dir = std::move(below->fd);
  } else {
    std::error_code ec;
    // Folders that exist already are no error here.
    fs::create_directories(skill_folder, ec);
    if (ec) return warn(sys_error(ec.value(), "creating " + shown(skill_folder))), Installed::Failed;
    dir = platform::Fd(::open(skill_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      int err = errno;
      if (err == ELOOP) return warn(link_warning(skill_folder)), Installed::Failed;
      return warn(sys_error(err, "creating " + shown(skill_folder))), Installed::Failed;
    }
  }

  // 6. The whole text into the temporary file.
  {
    // The file is made in the target folder itself, because a rename can replace a file in one
    // step only within one file system. O_TRUNC clears what an earlier process with the same id
    // may have left.
    platform::Fd tmp(::openat(dir.get(), tmp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!tmp.valid()) return warn(sys_error(errno, "writing " + shown(tmp_file))), Installed::Failed;
    auto wrote = platform::write_all(tmp.get(), cli::SKILL_TEXT);
    // Closed by hand because a write error may be reported as late as this. release() gives up the
    // descriptor first, so `tmp` doesn't close it a second time.
    int closed = ::close(tmp.release());
    if (!wrote || closed != 0) {
      // The error number is saved before unlinkat, which can overwrite errno.
      int err = !wrote ? wrote.error().sys_errno() : errno;
      ::unlinkat(dir.get(), tmp_name.c_str(), 0);
      if (!wrote) return warn(wrote.error().context("writing " + shown(tmp_file))), Installed::Failed;
      return warn(sys_error(err, "writing " + shown(tmp_file))), Installed::Failed;
    }
  }

  // 7. One rename over the skill file. A read-only skill file is left alone,
  // as the rename itself would not refuse it here.
  auto read_only = [&] {
    struct stat st;
    return ::fstatat(dir.get(), "SKILL.md", &st, 0) == 0 && (st.st_mode & 0222) == 0;
  };
  bool refused = read_only();
  // Readers see either the whole old file or the whole new one. On refusal or failure the
  // temporary file is removed again.
  if (refused || ::renameat(dir.get(), tmp_name.c_str(), dir.get(), "SKILL.md") != 0) {
    int err = errno;
    ::unlinkat(dir.get(), tmp_name.c_str(), 0);
    // Asked again after a failed rename, so that a file found to be read-only by then gets the
    // more helpful message.
    if (refused || read_only()) {
      warn(Error(shown(skill_file) +
                 " is read-only, so it was left alone; make it writable and run `vantrel setup` again"));
    } else {
      warn(sys_error(err, "writing " + shown(skill_file)));
    }
    return Installed::Failed;
  }

  // 8.
  out_line(std::string(existing ? "Updated" : "Installed") + " the vantrel skill at " + shown(skill_file) + suffix);
  return Installed::Written;
}

}  // namespace

// ---- Folders ----

std::optional<fs::path> home_dir() {
  // HOME wins over the password database, so a caller can point the whole setup at another folder.
  if (auto v = env_value("HOME")) return fs::path(*v);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when the system names no limit; a fixed size is used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 also when the user has no entry, with `found` left null, so both have to
  // be checked.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir &&
      *found->pw_dir != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// Appends text written with "/" one component at a time; a leading slash in it has no effect.
fs::path join_relative(fs::path path, std::string_view text) {
  for (const std::string& c : components(text)) path /= c;
  return path;
}

// Gives the place where an agent's home would be, without looking whether it exists; run does that
// when it searches for agents. None means that the base folder is unknown, or that the row has no
// home.
std::optional<fs::path> agent_home(const HomeRule& rule) {
  switch (rule.type) {
    case Rule::InHome: {
      auto home = home_dir();
      if (!home) return std::nullopt;
      return join_relative(*home, rule.folder);
    }
    case Rule::EnvOrHome: {
      // The variable names the agent's home itself, so `folder` isn't appended: with the variable
      // set to /x the answer is /x, and without it the home folder joined with `folder`.
      if (auto v = env_value(std::string(rule.variable).c_str())) return fs::path(*v);
      auto home = home_dir();
      if (!home) return std::nullopt;
      return join_relative(*home, rule.folder);
    }
    case Rule::InConfigDir:
    // Both rules start from the same configuration folder here. "Block/goose" becomes
    // .config/Block/goose below the home folder when XDG_CONFIG_HOME is unset.
    case Rule::InAppData: {
      auto base = config_dir();
      if (!base) return std::nullopt;
      return join_relative(*base, rule.folder);
    }
    case Rule::NoHome:
      return std::nullopt;
  }
  return std::nullopt;
}

// The skills folder of a kind for the whole user account. The Claude kind goes through its table
// row, so it follows that row's environment variable and may work even when no home folder is
// found.
std::optional<fs::path> shared_skills_dir(SkillsFolderKind kind) {
  if (kind == Kind::Claude) {
    auto claude = agent_home(AGENT_TABLE[0].home);
    if (!claude) return std::nullopt;
    return join_relative(*claude, "skills");
  }
  // The other kinds keep the same folders below the home folder as in a project.
  auto home = home_dir();
  if (!home) return std::nullopt;
  return join_relative(*home, project_folder(kind));
}

// Relative to the work-tree top for a project. shared_skills_dir joins the same text to the home
// folder for the kinds other than Claude, so a change here moves both.
std::string_view project_folder(SkillsFolderKind kind) {
  switch (kind) {
    case Kind::Shared: return ".agents/skills";
    case Kind::Claude: return ".claude/skills";
    case Kind::Cline: return ".cline/skills";
    case Kind::Kiro: return ".kiro/skills";
  }
  return ".agents/skills";
}

// The first alias of each row, for error messages. These are names that run accepts.
std::string agents() {
  std::string out;
  for (const AgentEntry& row : AGENT_TABLE) {
    if (!out.empty()) out += ", ";
    out += row.aliases[0];
  }
  return out;
}

// Keeps one target per kind, so agents that share a skills folder lead to one install and one
// message naming them both. A name is added once, even if the user gave two aliases of the same
// agent. An empty name makes sure that the target exists without listing anybody.
void group_by_key(std::vector<SetupTarget>& targets, SkillsFolderKind kind, std::string_view name) {
  auto it = std::find_if(targets.begin(), targets.end(), [&](const SetupTarget& t) { return t.kind == kind; });
  if (it == targets.end()) {
    targets.push_back({kind, {}});
    // push_back may move the elements, so the iterator is taken afresh.
    it = targets.end() - 1;
  }
  if (name.empty()) return;
  if (std::find(it->names.begin(), it->names.end(), name) == it->names.end()) it->names.emplace_back(name);
}

// Orders by the numeric value of the kind, so the output order doesn't depend on the order in
// which the names were given.
void sort_targets(std::vector<SetupTarget>& targets) {
  std::stable_sort(targets.begin(), targets.end(), [](const SetupTarget& a, const SetupTarget& b) {
    return static_cast<std::uint8_t>(a.kind) < static_cast<std::uint8_t>(b.kind);
  });
}

std::string or_question_mark(const std::optional<fs::path>& path) { return path ? shown(*path) : "?"; }

// ---- Files ----

Result<std::optional<std::string>> read_optional(const fs::path& path) {
  platform::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) {
    int err = errno;
    // Only a missing file counts as "nothing there". Other errors, such as a lack of permission,
    // are reported, so that a file which can't be read isn't mistaken for an absent one.
    if (err == ENOENT) return std::optional<std::string>{};
    return std::unexpected(sys_error(err, "reading " + shown(path)));
  }
  auto bytes = read_fd(f.get(), path);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

namespace {

// UTF-16 little endian (after its byte-order mark) as UTF-8; unpaired surrogates become U+FFFD.
std::string from_utf16le(std::string_view bytes) {
  std::string out;
  // An odd last byte is dropped: 5 bytes make 2 units.
  std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t k) {
    // The low byte comes first: 41 00 is 0x0041. The casts to unsigned keep bytes from 0x80 up
    // from turning negative.
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < n; ++k) {
    char32_t u = unit(k);
    // A high surrogate followed by a low one makes one code point. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the second unit is skipped.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Only this unit is used up; the next one is judged on its own.
      utf8::append(out, 0xFFFD);
    } else {
      utf8::append(out, u);
    }
  }
  return out;
}

// The code points with the Unicode White_Space property. The byte-order mark U+FEFF isn't among
// them, so trimming doesn't remove it.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The last code point of valid UTF-8 text, and where it starts.
std::size_t last_start(std::string_view s) {
  // The text must not be empty, or the subtraction wraps round. Continuation bytes have the form
  // 10xxxxxx, so the loop steps back to the byte that starts the code point.
  std::size_t k = s.size() - 1;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return k;
}

// Works by code point, as a multi-byte space such as U+3000 can't be recognised by its last byte.
// It stops at the first code point that isn't a space or can't be decoded.
std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t k = last_start(s);
    char32_t cp = 0;
    std::size_t bad = 0;
    if (utf8::decode(s, k, cp, bad) == 0 || !is_space(cp)) break;
    s = s.substr(0, k);
  }
  return s;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = utf8::decode(s, 0, cp, bad);
    if (len == 0 || !is_space(cp)) break;
    s.remove_prefix(len);
  }
  return s;
}

}  // namespace

// Recognises our skill by its header: the first line must be "---", and "name: vantrel" must
// appear before the next "---". An edited or older copy thus still counts as ours, whatever its
// body says. Text saved as UTF-16 little endian is converted first, so a copy re-saved by an
// editor is recognised too.
bool is_our_skill(std::string_view bytes) {
  std::string text = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                             static_cast<unsigned char>(bytes[1]) == 0xFE
                         ? from_utf16le(bytes.substr(2))
                         : utf8::lossy(bytes);
  // `rest` and the lines cut from it are views into `text`, which therefore has to stay alive and
  // unchanged to the end of the function.
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // Past this check the first next_line call always yields a line, so its result needn't be looked
  // at.
  if (rest.empty()) return false;
  // Cuts the next line off `rest`, without its line feed and one carriage return before it. A last
  // line without a line feed is still delivered; false means that nothing is left.
  auto next_line = [&](std::string_view& line) {
    if (rest.empty()) return false;
    std::size_t nl = rest.find('\n');
    line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
  };
  std::string_view line;
  next_line(line);
  if (trim_end(line) != "---") return false;
  while (next_line(line)) {
    // The header has ended without our name. A matching line further down in the body doesn't
    // count.
    if (trim_end(line) == "---") return false;
    // The whole trimmed line must match, so "name: vantrel-extra" is not ours, while spaces around
    // the text do no harm.
    if (trim_start(trim_end(line)) == "name: vantrel") return true;
  }
  return false;
}

// Compares while skipping carriage returns on both sides, so a copy with CRLF line ends equals one
// with LF: "a\r\nb" matches "a\nb". Any other difference makes the text count as changed.
bool same_skill_text(std::string_view bytes) {
  std::string_view ours = cli::SKILL_TEXT;
  std::size_t a = 0, b = 0;
  while (true) {
    while (a < bytes.size() && bytes[a] == '\r') ++a;
    while (b < ours.size() && ours[b] == '\r') ++b;
    // The carriage returns were skipped just before, so trailing ones don't matter. The texts are
    // equal only if both end here.
    if (a == bytes.size() || b == ours.size()) return a == bytes.size() && b == ours.size();
    if (bytes[a] != ours[b]) return false;
    ++a;
    ++b;
  }
}

// Deletes the skill in one folder, if its file is there and is ours. A missing or foreign file is
// an outcome of its own and not an error, and nothing is changed then.
Result<RemoveOutcome> remove_one(const fs::path& skill_folder) {
  const fs::path skill_file = skill_folder / "SKILL.md";
  auto existing = VT_TRY(read_optional(skill_file));
  if (!existing) return RemoveOutcome::NotThere;
  if (!is_our_skill(*existing)) return RemoveOutcome::NotOurs;
  // When the skill folder is itself a link, the link is removed and the folder it points to keeps
  // its files.
  if (is_link(skill_folder)) {
    if (::unlink(skill_folder.c_str()) != 0 && ::rmdir(skill_folder.c_str()) != 0)
      return std::unexpected(sys_error(errno, "removing " + shown(skill_folder)));
    return RemoveOutcome::Removed;
  }
  if (::unlink(skill_file.c_str()) != 0) return std::unexpected(sys_error(errno, "removing " + shown(skill_file)));
  ::rmdir(skill_folder.c_str());  // only when it is empty now
  return RemoveOutcome::Removed;
}

// ---- The command ----

Result<int> run(const std::vector<std::string>& names, bool project, const std::optional<fs::path>& to, bool remove,
                const std::optional<fs::path>& dir) {
  // 2. Preparation.
  std::optional<fs::path> to_folder;
  // Joining with an absolute `to` gives `to` alone, so `dir` matters for relative folders only.
  if (to) to_folder = dir ? *dir / *to : *to;
  // Says whether the user named a place. If so, a removal that finds nothing is reported for that
  // place; if not, one closing line covers them all.
  const bool explicit_ = to.has_value() || !names.empty();
  std::optional<fs::path> top;
  if (project) {
    auto repo = git::Repo::open(dir.value_or(fs::path(".")));
    if (!repo) return std::unexpected(repo.error().context("`vantrel setup --project` installs into a git repository"));
    top = repo->top;
  }

  // 3. The targets.
  std::vector<SetupTarget> targets;
  // The kind is a placeholder here, as the place below is taken from the given folder.
  if (to_folder) {
    targets.push_back({Kind::Shared, {}});
  } else if (!names.empty()) {
    // Unknown names are collected so that one message lists them all. It is returned before the
    // loop over the targets, so a mistyped name leaves the disk untouched even if the other names
    // were right.
    std::vector<std::string> unknown;
    for (const std::string& name : names) {
      const AgentEntry* row = nullptr;
      for (const AgentEntry& r : AGENT_TABLE)
        if (std::find(r.aliases.begin(), r.aliases.end(), name) != r.aliases.end() && !name.empty()) {
          row = &r;
          break;
        }
      if (!row) {
        unknown.push_back(name);
        continue;
      }
      // The same agent may use one kind of folder in a project and another in the user's home.
      group_by_key(targets, project ? row->project_kind : row->home_kind, row->display_name);
    }
    if (!unknown.empty()) {
      std::string list;
      for (const std::string& n : unknown) list += (list.empty() ? "" : ", ") + utf8::lossy(n);
      return fail("don't know where " + list + " keeps skills (known: " + agents() +
                  "). If it reads .agents/skills, run `vantrel setup shared`; otherwise `vantrel setup --to <its "
                  "skills folder>`");
    }
  } else if (remove) {
    // Without names a removal tries all kinds, including those of agents that are no longer on
    // this machine.
    for (Kind k : ALL_KINDS) group_by_key(targets, k, "");
  } else if (project) {
    group_by_key(targets, Kind::Shared, "");
    group_by_key(targets, Kind::Claude, "");
    // The Kiro folder is used only by projects that already have one. A link to a folder passes
    // this test and is then turned down by the link check below.
    if (is_dir_followed(*top / ".kiro")) group_by_key(targets, Kind::Kiro, "");
  } else {
    for (const AgentEntry& row : AGENT_TABLE) {
      // An agent counts as present when its home folder exists. Rows without a home never match.
      auto home = agent_home(row.home);
      if (home && is_dir_followed(*home)) group_by_key(targets, row.home_kind, row.display_name);
    }
    if (targets.empty())
      return fail("found no agents (looked for " + or_question_mark(agent_home(AGENT_TABLE[0].home)) + ", " +
                  or_question_mark(agent_home(AGENT_TABLE[1].home)) +
                  " and others); name yours: `vantrel setup <agent>` (known: " + agents() + ")");
  }
  sort_targets(targets);

  // 4. Each target.
  bool failed = false, removed_any = false, installed_any = false;
  // Worked out once, for the clean-up at the end of the loop.
  const auto codex_home = agent_home(AGENT_TABLE[1].home);
  for (const SetupTarget& target : targets) {
    Place place;
    if (to_folder) {
      place.skills_folder = *to_folder;
    } else if (top) {
      place.top = top;
      place.below = components(project_folder(target.kind));
      place.skills_folder = join_relative(*top, project_folder(target.kind));
    } else if (auto folder = shared_skills_dir(target.kind)) {
      place.skills_folder = *folder;
    } else {
      // The loop goes on, because another target may have a folder that doesn't depend on the home
      // folder.
      warn(Error("couldn't find your home folder"));
      failed = true;
      continue;
    }
    std::string suffix;
    // Builds " (A, B)" from the names A and B, and stays empty for a target without names.
    for (const std::string& n : target.names) suffix += (suffix.empty() ? " (" : ", ") + n;
    if (!suffix.empty()) suffix += ")";
    const fs::path skill_folder = place.skills_folder / "vantrel";

    // Inside a repository nothing is done through a link above the skill folder.
    bool parent_link = false;
    // `below` ends at the skills folder, so the `vantrel` folder isn't checked here; install and
    // remove_one look at that one themselves. Removal works with plain paths, so it relies on this
    // check for the folders above.
    if (top) {
      fs::path at = *top;
      for (const std::string& c : place.below) {
        at /= c;
        if (is_link(at)) {
          warn(link_warning(at));
          failed = true;
          parent_link = true;
          break;
        }
      }
    }

    if (!parent_link && remove) {
      auto outcome = remove_one(skill_folder);
      if (!outcome) {
        warn(outcome.error());
        failed = true;
      } else if (*outcome == RemoveOutcome::NotOurs) {
        // Leaving a foreign file in place is no failure for a removal, so the exit status stays 0.
        // An install that meets the same file does fail, since the skill isn't there afterwards.
        out_line("Left " + shown(skill_folder / "SKILL.md") + ": it isn't the vantrel skill");
      } else if (*outcome == RemoveOutcome::NotThere) {
        if (explicit_) out_line("The vantrel skill isn't in " + shown(place.skills_folder) + suffix);
      } else {
        out_line("Removed the vantrel skill from " + shown(skill_folder) + suffix);
        removed_any = true;
      }
    } else if (!parent_link) {
      Installed done = install(place, suffix);
      if (done == Installed::Failed) {
        failed = true;
        // Skips the clean-up below, so that a failed install doesn't also take away the older copy
        // that still works.
        continue;
      }
      // An up-to-date skill doesn't count, so the closing hint about committing appears only when
      // a file was written.
      if (done == Installed::Written) installed_any = true;
    }

    // 4.5 The copy that older versions put under Codex's home.
    if (!to_folder && !top && target.kind == Kind::Shared && codex_home) {
      // Runs for installs and removals alike. remove_one checks the header first, so a foreign
      // skill under that name stays, and neither that nor a missing copy is mentioned.
      const fs::path old = join_relative(*codex_home, "skills/vantrel");
      auto outcome = remove_one(old);
      if (!outcome) {
        warn(outcome.error());
        failed = true;
      } else if (*outcome == RemoveOutcome::Removed) {
        out_line("Removed the old Codex copy from " + shown(old));
        removed_any = true;
      }
    }
  }

  // 7.
  if (remove && !explicit_ && !removed_any && !failed)
    out_line("The vantrel skill isn't installed anywhere `vantrel setup` puts it.");
  if (project && installed_any)
    out_line("These files are in the repository: commit them to share the skill with everyone who works on it.");
  // Problems met along the way have been printed already, so the caller gets the exit status and
  // not an error.
  return failed ? 1 : 0;
}

}  // namespace setup
