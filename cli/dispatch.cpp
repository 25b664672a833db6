#include "cli/dispatch.h"

#include <type_traits>

#include "agent/detect.h"
#include "base/parallel.h"
#include "cli/commands/handlers.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/setup.h"
#include "cli/skill_text.h"
#include "git/runner.h"
#include "review/store.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The target options of the commands whose review may follow their target.
const TargetArgs* target_args_of(const CliCommand& command) {
  if (auto* s = std::get_if<StatusArgs>(&command.command)) return &s->target_args;
  if (auto* d = std::get_if<DiffArgs>(&command.command)) return &d->target_args;
  if (auto* c = std::get_if<CommentCommand>(&command.command)) {
    if (auto* a = std::get_if<AddArgs>(&c->command)) return &a->target_args;
    if (auto* e = std::get_if<EditArgs>(&c->command)) return &e->target_args;
  }
  return nullptr;
}

// Whether the installed-skill note may precede this command (detected agents aside).
bool skill_note_applies(const CliCommand& command) {
  return std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, StatusArgs> || std::is_same_v<T, DiffArgs> || std::is_same_v<T, LogArgs> ||
                      std::is_same_v<T, HistoryArgs> || std::is_same_v<T, CommentsArgs> ||
                      std::is_same_v<T, ExportArgs>)
          return !a.json;
        else
          return false;
      },
      command.command);
}

}  // namespace

review::ReviewStore choose_review(const git::Repo& repo, const std::optional<std::string>& review,
                                  const std::optional<target::Target>& request) {
  if (review) return review::ReviewStore::open(repo, *review);
  if (request) return review::ReviewStore::for_target(repo, *request);
  return review::ReviewStore::open_current(repo);
}

Result<int> run(Cli cli) {
  const fs::path start = cli.dir.value_or(fs::path("."));

  // Commands without a repository.
  if (auto* a = std::get_if<AgentsArgs>(&cli.command.command)) {
    VT_TRY(write_out(a->skill ? SKILL_TEXT : AGENTS_GUIDE));
    return 0;
  }
  if (auto* s = std::get_if<SetupArgs>(&cli.command.command))
    return setup::run(s->agents, s->project, s->to, s->remove, cli.dir);
  if (auto* o = std::get_if<OpenArgs>(&cli.command.command)) return open(start, *o);

  // The repository (the start folder is checked there), its spooled events,
  // the agent, the review.
  git::Repo repo = VT_TRY(git::Repo::open(start));
  review::import_spools(repo);
  std::optional<review::Via> via = agent::detect();
  std::optional<target::Target> request;
  if (const TargetArgs* t = target_args_of(cli.command)) request = target_from_args(*t);
  // status's and diff's target is resolved here, while the review is chosen.
  auto resolve_request = [&] { return target::resolve(*request, repo); };
  std::optional<parallel::Later<decltype(resolve_request)>> early_target;
  if (std::holds_alternative<StatusArgs>(cli.command.command) || std::holds_alternative<DiffArgs>(cli.command.command))
    early_target.emplace(resolve_request);
  // log's target (which plays no part in the choice) is read meanwhile too.
  auto read_log_data = [&] { return read_log(repo, std::get<LogArgs>(cli.command.command), std::nullopt); };
  std::optional<parallel::Later<decltype(read_log_data)>> log_data;
  if (std::holds_alternative<LogArgs>(cli.command.command)) log_data.emplace(read_log_data);
  review::ReviewStore store = choose_review(repo, cli.review, request).with_via(via);

  if (!via && skill_note_applies(cli.command)) setup::check_installed_skill(repo);

  Context ctx{repo, std::move(store), via, start, request};
  auto hint = [&](const Result<int>& r) {
    if (r) wait_hint(ctx.repo, ctx.store);
    return r;
  };
  return std::visit(
      [&](const auto& a) -> Result<int> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, StatusArgs>) {
          auto resolved = VT_TRY(early_target->get());
          return hint(status(ctx, resolved, a));
        } else if constexpr (std::is_same_v<T, DiffArgs>) {
          auto resolved = VT_TRY(early_target->get());
          return diff(ctx, resolved, a);
        } else if constexpr (std::is_same_v<T, LogArgs>) {
          return log(a, log_data->get());
        } else if constexpr (std::is_same_v<T, HistoryArgs>) {
          return history(ctx, a);
        } else if constexpr (std::is_same_v<T, CommentCommand>) {
          auto r = comment(ctx, a);
          if (std::holds_alternative<ShowArgs>(a.command)) return r;
          return hint(r);
        } else if constexpr (std::is_same_v<T, CommentsArgs>) {
          return hint(comments(ctx, a));
        } else if constexpr (std::is_same_v<T, ApplyArgs>) {
          return hint(apply(ctx, a));
        } else if constexpr (std::is_same_v<T, InboxArgs>) {
          return inbox(ctx, a);
        } else if constexpr (std::is_same_v<T, WaitArgs>) {
          return wait(ctx, a);
        } else if constexpr (std::is_same_v<T, SendArgs>) {
          return send(ctx, a);
        } else if constexpr (std::is_same_v<T, ExportArgs>) {
          return export_(ctx, a);
        } else {
          return fail("this command needs no repository");  // handled above
        }
      },
      cli.command.command);
}

}  // namespace cli
