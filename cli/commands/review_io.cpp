// vantrel comments, apply, export and open.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/parallel.h"
#include "cli/commands/handlers.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/records_json.h"
#include "cli/texts.h"
#include "diff/header.h"
#include "export/markdown.h"
#include "platform/process.h"
#include "review/comment_ops.h"

namespace cli {

Result<int> comments(const Context& ctx, const CommentsArgs& given) {
  // The file as the repository path it names, the form comments are stored in.
  CommentsArgs args = given;
  if (args.file) args.file = VT_TRY(normalize_path(ctx.repo.top, ctx.start, *args.file));
  std::optional<review::Status> status;
  if (args.status != "all") status = VT_TRY(review::parse_status(args.status));
  // The old-side texts of the comments on the asked file are read from git
  // while the review is parsed and folded: those of the old-side lines a
  // quick look finds before the parse, the rest once all lines are read.
  CommentLocator locator(ctx.repo);
  auto read_ahead = [&](std::span<const review::Comment* const> adds) {
    if (!args.file) return locator.read_ahead(adds);
    std::vector<const review::Comment*> on_file;
    for (const review::Comment* c : adds)
      if (c->file == *args.file) on_file.push_back(c);
    locator.read_ahead(on_file);
  };
  auto all = VT_TRY(ctx.store.comments(read_ahead, read_ahead));
  // The selected comments stay where the fold put them: they are named by their positions.
  const std::vector<std::size_t> picked = selected_positions(all, status, args.file);
  // Placed, then ordered as sort_threads orders them (positions into `picked`
  // and `places`); the files are ranked first, and the ranks tell the
  // placing which comments share a file.
  const std::vector<std::uint32_t> ranks = file_ranks(all, picked);
  auto places = locator.locate_all(all, picked, ranks);
  const std::vector<std::size_t> order = thread_order(ranks, all, picked, places);
  // The comments are freed beside the writing, never waited for.
  auto release = [&] { release_later(std::move(all)); };
  if (args.json) {
    std::vector<Placed> threads;
    threads.reserve(order.size());
    for (std::size_t k : order) threads.emplace_back(std::move(all[picked[k]]), places[k]);
    release();
    VT_TRY(print_json(threads_json(threads)));
    release_later(std::move(threads));
    return 0;
  }
  if (picked.empty()) {
    std::string none = !status ? fmt::format("No comments in the review of {}.\n", ctx.store.branch)
                               : fmt::format("No {} comments in the review of {}.\n", args.status, ctx.store.branch);
    release();
    VT_TRY(write_out(none));
    return 0;
  }
  // The threads are printed in pieces side by side, and written in order.
  // A few pieces for each thread, so that none waits long for the last.
  const std::size_t PER_PIECE = std::max<std::size_t>(256, order.size() / 32 + 1);
  std::vector<std::string> pieces((order.size() + PER_PIECE - 1) / PER_PIECE);
  parallel::for_each_index(pieces.size(), 8, [&](std::size_t p) {
    const std::size_t from = p * PER_PIECE, end = std::min(order.size(), (p + 1) * PER_PIECE);
    // Room for what a short thread prints (the comments themselves are not
    // looked at for it: that would be one more pass over records that lie
    // far apart); a piece of longer ones grows.
    pieces[p].reserve((end - from) * 192);
    // The comments lie far apart: each one's record, then its texts, are
    // asked for a few threads ahead of their printing.
    for (std::size_t j = from; j < end; ++j) {
      if (j + 8 < end) __builtin_prefetch(&all[picked[order[j + 8]]]);
      if (j + 4 < end) {
        const review::Comment& soon = all[picked[order[j + 4]]];
        __builtin_prefetch(soon.file.data());
        __builtin_prefetch(soon.body.data());
      }
      print_thread(pieces[p], all[picked[order[j]]], places[order[j]]);
    }
  });
  release();
  VT_TRY(write_out_pieces(pieces));
  release_later(std::move(pieces));
  return 0;
}

Result<int> apply(const Context& ctx, const ApplyArgs& args) {
  const char* suffix = args.resolve ? " and resolved it" : "";
  bool failed = false;
  for (const auto& id : args.ids) {
    std::string file;  // the comment's stored path, once it is found
    auto done = [&]() -> Result<std::pair<review::Comment, review::ApplyOutcome>> {
      review::Comment c = VT_TRY(ctx.store.find_comment(id));
      file = c.file;
      review::ApplyOutcome o = VT_TRY(review::apply_suggestion(ctx.store, ctx.repo, c.id, args.resolve));
      return std::pair{std::move(c), o};
    }();
    if (!done) {
      const std::string_view names[] = {file};
      warn(fmt::format("{}: {}", shown_error(id), shown_error(done.error().to_string(), names)));
      failed = true;
      continue;
    }
    auto& [c, o] = *done;
    if (!write_out(fmt::format("Applied {} to {}:{}{}\n", c.id, diff::quote_path(c.file), line_range_text(o.line, o.end_line), suffix)))
      failed = true;
  }
  return failed ? 1 : 0;
}

Result<int> export_(const Context& ctx, const ExportArgs& args) {
  auto all = VT_TRY(ctx.store.comments());
  select_export_comments(all, args.all);
  if (args.json) {
    Json o = Json::object();
    o["branch"] = ctx.store.branch;
    o["comments"] = placed_threads_json(all, ctx.repo);
    VT_TRY(print_json(o));
    return 0;
  }
  VT_TRY(write_out(export_md::markdown(ctx.store.branch, all)));
  return 0;
}

namespace {

// The desktop app beside this program, else the name looked up on PATH (never
// the current folder: a bare name is searched on PATH only).
std::string app_program() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) {
    auto canonical = std::filesystem::canonical(self, ec);
    if (!ec) self = canonical;
    if (self.has_parent_path()) {
      auto beside = self.parent_path() / "vantrel-app";
      if (std::filesystem::exists(beside, ec)) return beside.string();
    }
  }
  // Only absolute folders of PATH: an empty or relative entry would name the current folder.
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && dir.front() == '/') {
        auto candidate = std::filesystem::path(dir) / "vantrel-app";
        if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, ec))
          return candidate.string();
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {};
}

}  // namespace

Result<int> open(const std::filesystem::path& start, const OpenArgs& args) {
  std::filesystem::path repo = args.path ? in_start_folder(start, *args.path) : start;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(repo, ec);
  std::string argument = ec ? repo.string() : canonical.string();
  std::string program = app_program();
  const char* hint = "(build the desktop app first, next to vantrel or on PATH)";
  if (program.empty()) return fail(Error::from_errno(ENOENT).context(fmt::format("couldn't start vantrel-app {}", hint)));
  platform::Command cmd(program);
  cmd.arg(argument);
  auto child = platform::spawn(cmd);
  if (!child)
    return fail(child.error().context(
        fmt::format("couldn't start {} {}", program, hint)));
  return 0;
}

}  // namespace cli
