// vantrel comment: adding, answering, closing, editing and showing comments.
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "base/parallel.h"
#include "cli/batch_line.h"
#include "cli/commands/handlers.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/records_json.h"
#include "cli/texts.h"
#include "base/utf8.h"
#include "diff/header.h"
#include "diff/load.h"
#include "git/objects.h"
#include "platform/process.h"
#include "review/comment_ops.h"
#include "review/edit.h"

namespace cli {

namespace {

// The file a comment is on: the path from the top that the typed one names,
// so that every form of it is stored alike. The top itself names no file.
Result<std::string> comment_path(const Context& ctx, std::string_view typed) {
  // An absent file argument reaches this point as an empty string from add_single, so it gets a
  // message of its own before any path is worked out.
  if (typed.empty()) return fail("the file path is empty");
  std::string file = VT_TRY(normalize_path(ctx.repo.top, ctx.start, typed));
  // An empty result is the top of the work tree. The message quotes the name as typed, not the
  // normalized one, so that the user recognizes it.
  if (file.empty() || !git::is_safe_relative_path(file))
    return fail(fmt::format("{} is not a path inside the work tree", typed));
  return file;
}

// A range whose end comes before its first line is refused as such (the
// store's range check would call it outside the file).
Result<void> check_range_order(const review::NewComment& req) {
  // Equal ends are a valid one-line range: 5-5 passes, 7-5 is refused. Without an end line there
  // is nothing to compare, and whether the lines exist in the file is not judged here.
  if (req.end_line && *req.end_line < req.line)
    return fail(fmt::format("line range {}-{} is reversed: the end line comes before the first line", req.line,
                            *req.end_line));
  return {};
}

// The file a typed name stands for as git names it. A name that is not
// UTF-8 is shown (by `diff` and everywhere else) with U+FFFD; typed back in
// that form it names the file of the review's changes that is shown so, on
// the comment's side. Any other name is the file it names.
std::string git_name(const Context& ctx, const target::ResolvedTarget& resolved, review::Side side,
                     std::string file) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  // Most calls end here without loading a diff. A name that is itself invalid UTF-8 already holds
  // raw bytes, so there is nothing to translate back.
  if (file.find(replacement) == std::string::npos || !utf8::valid(file)) return file;
  // Only the folder of the file is searched, slash included: "src/a.c" gives "src/". A name
  // directly at the top has no slash and leaves the path list empty, so no folder narrows the
  // load.
  const std::size_t slash = file.rfind('/');
  std::vector<std::string> folder;
  if (slash != std::string::npos) folder.push_back(file.substr(0, slash + 1));
  // Only the names of the files are looked at, hence no context lines. Untracked files can only
  // turn up when the new side is the work tree.
  diff::LoadParams params{.repo = ctx.repo,
                          .old_side = resolved.old_side,
                          .new_side = resolved.new_side,
                          .context = 0,
                          .ignore_whitespace = false,
                          .include_untracked = resolved.new_side.is_worktree(),
                          .paths = std::move(folder)};
  bool exact = false;
  std::vector<std::string> named;
  const bool old_side = side == review::Side::Old;
  // Gathers the raw names that are shown as the typed one. A file without a path on the comment's
  // side is passed over, and the same bytes met twice count once, so that a repeat does not look
  // like an ambiguity.
  auto loaded = diff::load(params, [&](std::size_t, diff::FileDiff f) {
    const auto& shown = old_side ? f.old_path : f.new_path;
    const auto& bytes = old_side ? f.old_path_bytes : f.new_path_bytes;
    if (!shown || *shown != file) return;
    // A file of that very name is the one meant.
    if (!bytes) exact = true;
    else if (std::find(named.begin(), named.end(), *bytes) == named.end()) named.push_back(*bytes);
  });
  // Two names shown alike can't be told apart by the shown text.
  if (!loaded || exact || named.size() != 1) return file;
  return std::move(named.front());
}

Result<std::string> read_all_stdin() {
  auto text = platform::read_to_end(0);
  if (!text) return fail(text.error());
  return *text;
}

// Options that only the one-comment form reads.
void warn_ignored_batch_options(const AddArgs& a) {
  std::vector<std::string> ignored;
  if (a.end_line) ignored.push_back("--end-line");
  // The side is a plain string and not an optional, so only a value other than "new" can be told
  // apart from an option left out.
  if (a.side != "new") ignored.push_back("--side");
  if (a.kind) ignored.push_back("--kind");
  if (a.severity) ignored.push_back("--severity");
  if (ignored.empty()) return;
  std::string names;
  for (const auto& n : ignored) names += (names.empty() ? "" : ", ") + n;
  std::string line = fmt::format("warning: --batch ignores {}; give these per line instead\n", names);
  // Written to stderr to stay out of the command's regular output, above all the JSON. The batch
  // then goes on as usual.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The review's comment ids, read while the target is resolved.
using IdsReading = std::function<Result<std::vector<std::string>>()>;

// Every argument is parsed and checked before the comment is stored, so a bad kind, side,
// severity, path or range ends the command with nothing added.
Result<int> add_single(const Context& ctx, const AddArgs& a, const target::ResolvedTarget& resolved,
                       WarnContext& warn_ctx, const IdsReading& ids) {
  // One flag goes through both readers, the body's first, so that the suggestion's reader can tell
  // whether standard input has been used up.
  bool stdin_used = false;
  std::string body = VT_TRY(read_text_arg(a.body.value_or(""), stdin_used));
  auto suggestion = VT_TRY(read_suggestion(a.suggest, a.suggest_file, ctx.start, stdin_used));
  review::NewComment req;
  if (a.kind) req.kind = VT_TRY(review::parse_kind(*a.kind));
  req.side = VT_TRY(review::parse_side(a.side));
  if (a.severity) req.severity = VT_TRY(review::parse_severity(*a.severity));
  // The side has to be set before this line, because git_name looks for the name among the old or
  // the new paths depending on it.
  req.file = git_name(ctx, resolved, req.side, VT_TRY(comment_path(ctx, a.file.value_or(""))));
  req.line = a.line.value_or(0);
  req.end_line = a.end_line;
  VT_TRY(check_range_order(req));
  req.body = std::move(body);
  req.suggestion = std::move(suggestion);
  req.author = a.author;
  // The diff the warnings look at is loaded while the comment is added.
  auto load_diff = [&] { return load_file_diff(ctx.repo, resolved, req.file); };
  // The loader reads req.file by reference and may run beside the code below, so req must be
  // complete here and must not change until get() has returned.
  parallel::Later file_diff(load_diff);
  std::vector<std::string> known = VT_TRY(ids());
  review::Comment c = VT_TRY(review::add_comment_with_ids(ctx.store, ctx.repo, resolved, req, known));
  // Stored under the comment's file before comment_warnings runs, which gets its diffs through
  // this cache. The get() waits for the load started above.
  warn_ctx.cache.emplace(c.file, file_diff.get());
  comment_warnings(warn_ctx, c);
  if (a.json) {
    VT_TRY(print_json(comment_json(c)));
  } else {
    VT_TRY(write_out(added_comment_text(c) + "\n"));
  }
  return 0;
}

// Works in passes: all lines are parsed, the diffs of their files are preloaded, and then the
// comments are added in input order. A line that fails in parsing or adding is warned about by its
// number and skipped; the others still go in, and the exit code becomes 1.
Result<int> add_batch(const Context& ctx, const AddArgs& a, const target::ResolvedTarget& resolved,
                      WarnContext& warn_ctx, const IdsReading& read_ids) {
  warn_ignored_batch_options(a);
  std::string input;
  if (*a.batch == "-") {
    input = VT_TRY(read_all_stdin());
  } else {
    auto bytes = review::read_whole(in_start_folder(ctx.start, *a.batch));
    if (!bytes) return fail(bytes.error().context("reading " + *a.batch));
    input = std::move(*bytes);
  }
  bool failed = false;
  std::vector<std::pair<std::size_t, BatchComment>> parsed;
  std::size_t number = 0, start = 0;
  while (start < input.size()) {
    std::size_t nl = input.find('\n', start);
    std::string_view line = std::string_view(input).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? input.size() : nl + 1;
    ++number;
    // Lets files with CRLF line ends parse like those with plain newlines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (review::is_blank(line)) continue;
    auto item = parse_batch_line(line);
    if (!item) {
      warn(fmt::format("line {}: {}", number, shown_error(item.error().to_string())));
      failed = true;
      continue;
    }
    parsed.emplace_back(number, std::move(*item));
  }

  std::vector<std::string> paths;
  for (const auto& [n, item] : parsed) {
    auto file = comment_path(ctx, item.file);
    // Nothing is reported here, since the adding pass below meets the same bad path again and
    // warns about it then.
    if (!file) continue;
    // An absent side counts as new, as it does when the comment is added. Other unknown values are
    // left for parse_side to judge in that pass.
    const review::Side side = item.side == "old" ? review::Side::Old : review::Side::New;
    std::string named = git_name(ctx, resolved, side, std::move(*file));
    if (std::find(paths.begin(), paths.end(), named) == paths.end()) paths.push_back(std::move(named));
  }
  preload_file_diffs(warn_ctx, paths);

  // Read once for the whole batch. A failure here ends the command before any comment is stored.
  std::vector<std::string> ids = VT_TRY(read_ids());

  std::vector<review::Comment> added;
  std::string out;
  for (const auto& [n, item] : parsed) {
    // The lambda catches the early returns of VT_TRY, so that an error ends this one line and not
    // the whole batch.
    auto one = [&]() -> Result<review::Comment> {
      review::NewComment req;
      req.side = VT_TRY(review::parse_side(item.side.value_or("new")));
      if (item.kind) req.kind = VT_TRY(review::parse_kind(*item.kind));
      if (item.severity) req.severity = VT_TRY(review::parse_severity(*item.severity));
      req.file = git_name(ctx, resolved, req.side, VT_TRY(comment_path(ctx, item.file)));
      req.line = item.line;
      req.end_line = item.end_line;
      VT_TRY(check_range_order(req));
      req.body = item.body;
      req.suggestion = item.suggest;
      // An author given on the line wins over the one given for the whole command.
      req.author = item.author ? item.author : a.author;
      return review::add_comment_with_ids(ctx.store, ctx.repo, resolved, req, ids);
    }();
    if (!one) {
      // The error may quote the file as typed or as normalized, so both forms are handed to
      // shown_error. They are views into item and typed, which must outlive the call.
      const auto typed = comment_path(ctx, item.file);
      std::vector<std::string_view> names{item.file};
      if (typed) names.push_back(*typed);
      warn(fmt::format("line {}: {}", n, shown_error(one.error().to_string(), names)));
      failed = true;
      continue;
    }
    // Text is written as each comment is added, while JSON has to wait for the end, since it is a
    // single document. That document lists just the comments that went in.
    if (!a.json) VT_TRY(write_out(added_comment_text(*one) + "\n"));
    comment_warnings(warn_ctx, *one);
    added.push_back(std::move(*one));
  }
  if (a.json) VT_TRY(print_json(added_comments_json(added)));
  return failed ? 1 : 0;
}

// The ids start loading before the target is resolved, and the wait for them is put off until one
// of the add functions calls ids(). The reading is a local that the lambda refers to, so both
// functions must be finished with it before this one returns.
Result<int> add(const Context& ctx, const AddArgs& a) {
  auto read_ids = [&] { return ctx.store.comment_ids(); };
  parallel::Later reading(read_ids);
  const IdsReading ids = [&] { return reading.get(); };
  target::Target t = ctx.target ? *ctx.target : target_from_args(a.target_args);
  auto resolved = VT_TRY(target::resolve(t, ctx.repo));
  WarnContext warn_ctx{ctx.repo, resolved, a.target_args.target.has_value(), {}};
  if (a.batch) return add_batch(ctx, a, resolved, warn_ctx, ids);
  return add_single(ctx, a, resolved, warn_ctx, ids);
}

Result<int> set_comment_status(const Context& ctx, const std::vector<std::string>& ids,
                               const std::optional<std::string>& body, review::Status status) {
  bool failed = false;
  for (const auto& id : ids) {
    auto one = [&]() -> Result<review::Comment> {
      // The reply comes first: if it fails, the status stays as it was and the id is reported as
      // failed.
      if (body) VT_TRY(review::reply(ctx.store, ctx.repo, id, *body));
      return review::set_status(ctx.store, ctx.repo, id, status);
    }();
    if (!one) {
      // One bad id does not stop the ones after it; it only turns the exit code into 1.
      warn(fmt::format("{}: {}", id, one.error().to_string()));
      failed = true;
      continue;
    }
    VT_TRY(write_out(fmt::format("{} is now {}\n", one->id, review::name(one->status))));
  }
  return failed ? 1 : 0;
}

Result<int> edit(const Context& ctx, const EditArgs& e) {
  bool stdin_used = false;
  review::CommentEdit change;
  if (e.body) change.body = VT_TRY(read_text_arg(*e.body, stdin_used));
  change.suggestion = VT_TRY(read_suggestion(e.suggest, e.suggest_file, ctx.start, stdin_used));
  if (e.severity) change.severity = VT_TRY(review::parse_severity(*e.severity));
  std::optional<target::ResolvedTarget> resolved;
  // Without a typed target, resolved stays empty and edit_comment is called without one, even if
  // the context carries a target.
  if (e.target_args.target) {
    target::Target t = ctx.target ? *ctx.target : target_from_args(e.target_args);
    resolved = VT_TRY(target::resolve(t, ctx.repo));
  }
  // The end line is only taken along with a first line.
  if (e.line) change.lines = review::EditLines{*e.line, e.end_line};
  review::Comment c = VT_TRY(review::edit_comment(ctx.store, ctx.repo, resolved, e.id, change));
  VT_TRY(write_out(fmt::format("Edited {} on {}:{}\n", c.id, diff::quote_path(c.file), line_range_text(c.line, c.end_line))));
  return 0;
}

Result<int> show(const Context& ctx, const ShowArgs& s) {
  review::Comment c = VT_TRY(ctx.store.find_comment(s.id));
  // The place is worked out against the repository as it is now and passed beside the stored
  // comment, in both output forms.
  auto place = locate_comment(ctx.repo, c);
  if (s.json) {
    VT_TRY(print_json(comment_json(c, place)));
    return 0;
  }
  std::string out;
  print_thread(out, c, place);
  VT_TRY(write_out(out));
  return 0;
}

}  // namespace

Result<int> comment(const Context& ctx, const CommentCommand& command) {
  // Picks the handler at compile time by the type of the arguments. The last branch takes whatever
  // the others don't name, so a new kind of command needs a branch of its own ahead of it.
  return std::visit(
      [&](const auto& a) -> Result<int> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AddArgs>) {
          return add(ctx, a);
        } else if constexpr (std::is_same_v<T, ReplyArgs>) {
          review::Comment c = VT_TRY(review::reply(ctx.store, ctx.repo, a.id, a.body, a.author));
          VT_TRY(write_out(fmt::format("Replied to {}\n", c.id)));
          return 0;
        } else if constexpr (std::is_same_v<T, ResolveArgs>) {
          return set_comment_status(ctx, a.ids, a.body, review::Status::Resolved);
        } else if constexpr (std::is_same_v<T, DismissArgs>) {
          return set_comment_status(ctx, a.ids, a.body, review::Status::Dismissed);
        } else if constexpr (std::is_same_v<T, ReopenArgs>) {
          return set_comment_status(ctx, a.ids, a.body, review::Status::Open);
        } else if constexpr (std::is_same_v<T, EditArgs>) {
          return edit(ctx, a);
        } else {
          return show(ctx, a);
        }
      },
      command.command);
}

}  // namespace cli
