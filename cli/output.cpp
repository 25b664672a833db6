/*
 * Turns command arguments into targets, paths, texts and seconds, and builds the hints, warnings
 * and header suffixes that commands show. The hint and the comment warning are each built by a
 * function that returns the text or none, with a thin wrapper that prints it, so tests can check
 * the words without capturing standard error. Comment warnings share the cache in WarnContext:
 * preload_file_diffs can fill it with one load beforehand, and comment_warning_text loads a path
 * itself only when the cache has no entry for it. Failures of input come back as errors for the
 * caller to report.
 */
#include "cli/output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "diff/binary.h"
#include "diff/header.h"
#include "diff/load.h"
#include "feedback/waiting.h"
#include "git/work_tree_path.h"
#include "platform/process.h"
#include "target/parse.h"

namespace fs = std::filesystem;

namespace cli {

// ---- Targets ----

target::Target target_from_args(const TargetArgs& args) {
  target::Target t = args.target ? target::parse(*args.target) : target::Target::branch();
  if (args.base) {
    // get_if gives null for the other kinds of target, so "worktree" with a base of "main" stays a
    // plain worktree target. For "branch:dev" the base "main" replaces the one in the text.
    if (auto* b = t.get_if<target::Target::Branch>()) b->base = *args.base;
  }
  return t;
}

void warn(std::string_view text) {
  std::string line = fmt::format("vantrel: {}\n", text);
  // Written by length, so a zero byte in the text doesn't cut the line short.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Works in two passes: first each known name is replaced as a whole by its quoted form, then the
// result is walked character by character for what is left. Names must go first, since after the
// second pass a name with a control character would no longer be found in the text.
std::string shown_error(std::string_view text, std::span<const std::string_view> names) {
  std::string named(text);
  for (std::string_view name : names) {
    const std::string quoted = diff::quote_path(name);
    // An empty name would be found at every position without moving pos on, and the loop below
    // would never end. A name that quoting leaves unchanged needs no replacing.
    if (name.empty() || quoted == name) continue;
    std::string out;
    for (std::size_t pos = 0;;) {
      const std::size_t hit = named.find(name, pos);
      out.append(named, pos, hit == std::string::npos ? std::string::npos : hit - pos);
      if (hit == std::string::npos) break;
      out += quoted;
      // Goes on behind the match in the old text, so the quoted form just written to `out` isn't
      // searched again for the same name.
      pos = hit + name.size();
    }
    named = std::move(out);
  }
  // What is left: each character that quote_path would escape, escaped
  // (quotes and backslashes of the message itself stay as they are).
  std::string out;
  out.reserve(named.size());
  for (std::size_t pos = 0; pos < named.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = utf8::decode(named, pos, cp, bad);
    // When decode returns 0 the bytes aren't valid and `bad` tells how many to take together; at
    // least one is taken, so the walk always moves on.
    const std::size_t len = n ? n : std::max<std::size_t>(bad, 1);
    const std::string_view ch = std::string_view(named).substr(pos, len);
    pos += len;
    // Leaving these two alone also keeps the quotes and escapes that the first pass put in from
    // being escaped a second time.
    if (ch == "\"" || ch == "\\") {
      out += ch;
      continue;
    }
    const std::string quoted = diff::quote_path(ch);
    // A character that needs escaping comes back with a quote on either side; the substr drops
    // both and keeps the escape.
    out += quoted == ch ? std::string(ch) : quoted.substr(1, quoted.size() - 2);
  }
  return out;
}

std::string line_range_text(std::uint32_t line, std::uint32_t end_line) {
  return line < end_line ? fmt::format("{}-{}", line, end_line) : fmt::format("{}", line);
}

// ---- The wait hint ----

std::optional<std::string> wait_hint_text(const git::Repo& repo, const review::ReviewStore& store) {
  // A store without via isn't used by an agent, so the markers of waiting agents aren't looked up
  // at all.
  if (!store.via) return std::nullopt;
  if (!feedback::waiting_agents(repo, store.branch).empty()) return std::nullopt;
  const std::string_view advice =
      store.via->client == "claude"
          ? "run `vantrel wait --timeout 110m` in the background (Bash run_in_background, timeout 7200000) and tell "
            "the user they can press Send to agent in Vantrel. You're notified when it returns; if it exits 2, start "
            "it again."
          : "ask the user whether to wait for their feedback: `vantrel wait` blocks until they press Send to agent "
            "in Vantrel, then prints it.";
  return fmt::format("vantrel: nothing is listening for feedback on {}. When you finish this round, {}\n",
                     store.branch, advice);
}

void wait_hint(const git::Repo& repo, const review::ReviewStore& store) {
  // The text already has its "vantrel: " prefix and line feed, so it is printed as it is and not
  // through warn, which would add both again.
  if (auto text = wait_hint_text(repo, store)) std::fputs(text->c_str(), stderr);
}

// ---- Warnings after adding a comment ----

namespace {

// The diff of the review's changes limited to `paths`.
diff::LoadParams warning_diff(const git::Repo& repo, const target::ResolvedTarget& resolved,
                              std::vector<std::string> paths) {
  return diff::LoadParams{.repo = repo,
                          .old_side = resolved.old_side,
                          .new_side = resolved.new_side,
                          .context = 3,
                          .ignore_whitespace = false,
                          // A new file the work tree holds but git doesn't know is part of the changes too.
                          .include_untracked = resolved.new_side.is_worktree(),
                          .paths = std::move(paths)};
}

}  // namespace

std::optional<diff::FileDiff> load_file_diff(const git::Repo& repo, const target::ResolvedTarget& resolved,
                                             const std::string& file) {
  const diff::LoadParams params = warning_diff(repo, resolved, {file});
  std::optional<std::pair<std::size_t, diff::FileDiff>> first;
  auto loaded = diff::load(params, [&](std::size_t position, diff::FileDiff f) {
    // Keeps the file with the lowest position whatever order the calls come in: if position 1
    // arrives before position 0, the second call replaces the first.
    if (!first || position < first->first) first.emplace(position, std::move(f));
  });
  // A failed load and a path without changes give the same answer, so a load error shows up in the
  // warnings as a line outside the changes.
  if (!loaded || !first) return std::nullopt;
  return std::move(first->second);
}

namespace {

bool in_changes(const diff::FileDiff& file, const review::Comment& c) {
  const bool old_side = c.side == review::Side::Old;
  for (const diff::Hunk& h : file.hunks) {
    for (const diff::DiffLine& l : h.lines) {
      const auto& no = old_side ? l.old_no : l.new_no;
      const bool on_side = old_side ? l.kind != diff::LineKind::add : l.kind != diff::LineKind::del;
      if (on_side && no && *no >= c.line && *no <= c.end_line) return true;
    }
  }
  return false;
}

}  // namespace

void preload_file_diffs(WarnContext& context, const std::vector<std::string>& paths) {
  // An empty list of paths doesn't limit a diff, so going on would load all the changes to fill no
  // entry.
  if (paths.empty()) return;
  std::vector<diff::FileDiff> files;
  auto loaded = diff::load(warning_diff(context.repo, context.resolved, paths),
                           [&](std::size_t, diff::FileDiff f) { files.push_back(std::move(f)); });
  // The paths are as git names them; the cache is keyed by the names the
  // comments show.
  for (const auto& p : paths) {
    std::optional<diff::FileDiff> found;
    if (loaded)
      for (const auto& f : files)
        if (f.git_path() == p) {
          // Copied, not moved out, so a path that appears twice in `paths` finds its diff again.
          found = f;
          break;
        }
    // Stored even when nothing was found or the load failed: the empty entry is what stops
    // comment_warning_text from loading this path again.
    context.cache[utf8::lossy(p)] = std::move(found);
  }
}

std::optional<std::string> comment_warning_text(WarnContext& context, const review::Comment& comment) {
  const std::string location = diff::quote_path(comment.file) + ":" + line_range_text(comment.line, comment.end_line);
  const auto& lines = comment.anchor.lines;
  // all_of is true for an empty range, so without the first check a comment that has no anchor
  // lines would be called blank. This test comes before the diff is needed, and a blank comment
  // costs no load.
  if (!lines.empty() && std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return review::is_blank(l); })) {
    return fmt::format(
        "warning: {} is blank. Check the line number: comments go on the new line numbers (the second column of "
        "`vantrel diff`).\n",
        location);
  }
  // Looked up by the name the comment shows, but loaded by git_file(), the name git knows. The two
  // can differ when a path isn't valid UTF-8, which is why preload_file_diffs makes its keys with
  // lossy.
  auto it = context.cache.find(comment.file);
  if (it == context.cache.end())
    it = context.cache.emplace(comment.file, load_file_diff(context.repo, context.resolved, comment.git_file())).first;
  if (it->second && in_changes(*it->second, comment)) return std::nullopt;

  const std::string label = context.resolved.label(true);
  // Someone who gave a target needs no advice about passing one, so only the other text mentions
  // `-t`.
  if (context.target_given)
    return fmt::format("warning: {} isn't in the changes of {}; the app shows it as \"not in diff\".\n", location,
                       label);
  return fmt::format(
      "warning: {} isn't in the changes being reviewed ({}). If you took the line number from `vantrel diff -t "
      "<target>`, pass the same `-t` to `comment add`.\n",
      location, label);
}

void comment_warnings(WarnContext& context, const review::Comment& comment) {
  if (auto text = comment_warning_text(context, comment)) std::fputs(text->c_str(), stderr);
}

// ---- Texts from standard input ----

Result<std::string> read_text_arg_from(std::string_view text, bool& stdin_used, int fd) {
  if (text != "-") return std::string(text);
  if (stdin_used) return fail("only one of --body/--suggest can be read from stdin");
  // Set before the read, so standard input counts as used even when the read or the UTF-8 check
  // then fails.
  stdin_used = true;
  auto read = platform::read_to_end(fd);
  if (!read) return fail(read.error().context("reading standard input"));
  std::string bytes = std::move(*read);
  if (!utf8::valid(bytes)) return fail("standard input isn't valid UTF-8 text");
  // Takes off one line feed and nothing else: "x\r\n" becomes "x\r", and of two final line feeds
  // one stays.
  if (bytes.ends_with('\n')) bytes.pop_back();
  return bytes;
}

Result<std::string> read_text_arg(std::string_view text, bool& stdin_used) {
  return read_text_arg_from(text, stdin_used, STDIN_FILENO);
}

// ---- Paths ----

fs::path in_start_folder(const fs::path& start, const fs::path& file) {
  // An empty start or "." returns the file as typed, without a "./" in front. An empty file is
  // returned too, because joining it would name the start folder itself.
  if (file.empty() || file.is_absolute() || start.empty() || start == ".") return file;
  return start / file;
}

Result<std::string> normalize_path(const fs::path& top, const fs::path& start, std::string_view argument) {
  if (argument.empty())
    return fail("empty string is not a valid pathspec. please use . instead if you meant to match all paths");
  return git::typed_work_tree_path(top, start, argument);
}

// ---- File headers ----

std::string file_header_text(const diff::FileDiff& file) {
  const std::string old_path = file.old_path ? diff::quote_path(*file.old_path) : std::string("?");
  std::string out;
  switch (file.status) {
    case diff::FileStatus::added: out = file.untracked ? " (new, untracked)" : " (new)"; break;
    case diff::FileStatus::deleted: out = " (deleted)"; break;
    case diff::FileStatus::modified: break;
    case diff::FileStatus::renamed: out = fmt::format(" (renamed from {})", old_path); break;
    case diff::FileStatus::copied: out = fmt::format(" (copied from {})", old_path); break;
    case diff::FileStatus::mode_changed:
      out = fmt::format(" (mode {} → {})", file.old_mode.value_or("?"), file.new_mode.value_or("?"));
      break;
  }
  // The first match wins, so an LFS object that is also binary is called only an LFS object. Sizes
  // are part of the note: a file without one gets its status alone, even when its sizes are known.
  std::optional<std::string> note;
  if (file.lfs) note = "Git LFS object";
  else if (file.too_large) note = "too large to show";
  else if (file.binary) note = file.file_type ? fmt::format("binary · {}", file.file_type->label) : "binary";
  else if (file.conversion_unchanged) note = "its text conversion shows no change";
  if (!note) return out;
  out += " [" + *note;
  if (auto size = diff::size_change_text(file.old_size, file.new_size)) out += " · " + *size;
  out += "]";
  return out;
}

// ---- Threads of events ----

std::vector<CommentEvents> group_by_comment(std::span<const review::Event> events) {
  std::vector<CommentEvents> groups;
  for (const review::Event& e : events) {
    // Dropped by kind and not by id, because an ack can carry the id of a comment and would
    // otherwise join that thread.
    if (e.op() == review::EventOp::Handoff || e.op() == review::EventOp::Ack) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const CommentEvents& g) { return g.id == e.id(); });
    if (it == groups.end()) {
      groups.push_back({e.id(), {}});
      // push_back may move the groups to new memory, which makes the old iterator invalid, so it
      // is taken afresh.
      it = std::prev(groups.end());
    }
    it->events.push_back(e);
  }
  return groups;
}

// ---- Error texts ----

bool is_not_a_repository(std::string_view text) { return text.find("not a git repository") != std::string_view::npos; }

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

}  // namespace

Error duration_error(std::string_view text) {
  return Error(fmt::format("expected a duration like 30s, 9m or 1h, not {}", quoted(text)));
}

Result<std::uint64_t> parse_timeout(std::string_view text) {
  const std::string_view t = review::trim_space(text);
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  // Puts the general message on the outside and the exact reason beneath it as the cause, so
  // callers show the same opening words for refusals with and without a cause.
  const auto with_cause = [&](std::string cause) {
    return std::unexpected(Error(std::move(cause)).context(duration_error(t).message()));
  };
  if (digits == 0) return with_cause("no number at the start");
  std::uint64_t value = 0;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(t[i] - '0');
    // Checks before multiplying, as the product itself could wrap. For 18446744073709551615 the
    // last step compares 1844674407370955161 with (MAX - 5) / 10, which is equal and passes; with
    // a last digit of 6 the limit is one lower and the number is refused.
    if (value > (MAX - d) / 10) return with_cause("the number is too large");
    value = value * 10 + d;
  }
  // The whole rest must be a unit: "1.5h" leaves ".5h", "5 m" leaves " m" and "5M" leaves "M", and
  // all three are refused. Past the checks below scale is 1, 60 or 3600, so dividing by it is
  // defined.
  const std::string_view unit = t.substr(digits);
  std::uint64_t scale = 0;
  if (unit.empty() || unit == "s") scale = 1;
  else if (unit == "m") scale = 60;
  else if (unit == "h") scale = 3600;
  else return std::unexpected(duration_error(t));
  // A count of minutes or hours past 64 bits of seconds would wrap to a short wait.
  if (value > MAX / scale) return with_cause("the number is too large");
  return value * scale;
}

}  // namespace cli
