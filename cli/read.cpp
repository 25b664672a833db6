// Reading the parser's matches back into the typed command line. Each value is
// moved out of the matches once, in the field order of the records.

#include <string_view>

#include "base/panic.h"
#include "cli/args.h"
#include "cli/cli.h"

namespace cli {

namespace fs = std::filesystem;
using args::Matches;
using args::Value;

namespace {

Error missing(std::string_view id) {
  return Error("the following required argument was not provided: " + std::string(id));
}

// The type asked for must be the one the parser stored under this id. A mismatch means the two
// definitions disagree, which is no mistake of the user's, so it panics instead of returning an
// Error.
template <class T>
T as(Value&& v, std::string_view id) {
  if (T* p = std::get_if<T>(&v)) return std::move(*p);
  panic("internal error: the value of '" + std::string(id) + "' has another type than its record field");
}

// Takes the value out of the matches, so each id is read once. Absence gives nullopt, while a
// value of another type still panics in as, which keeps an option not given apart from a wrong
// record definition.
template <class T>
std::optional<T> optional(Matches& m, std::string_view id) {
  auto v = m.take(id);
  if (!v) return std::nullopt;
  return as<T>(std::move(*v), id);
}

// Differs from optional only for an absent value, which becomes an Error for the caller to pass
// up.
template <class T>
Result<T> required(Matches& m, std::string_view id) {
  auto v = m.take(id);
  if (!v) return std::unexpected(missing(id));
  return as<T>(std::move(*v), id);
}

// A flag left off must still be in the matches as a bool: an id without a value is an error here,
// not false.
Result<bool> flag(Matches& m, std::string_view id) { return required<bool>(m, id); }

// An absent list and one given with no items both come back empty, so the records can't tell the
// two apart.
std::vector<std::string> list(Matches& m, std::string_view id) {
  return optional<std::vector<std::string>>(m, id).value_or(std::vector<std::string>{});
}

std::optional<std::uint32_t> optional_u32(Matches& m, std::string_view id) { return optional<std::uint32_t>(m, id); }

// Yields the subcommand's name with the matches nested under it. Both are moved out, so the caller
// owns them, and the options of the outer level have to be read from m, not from the nested
// matches.
Result<std::pair<std::string, Matches>> take_sub(Matches& m) {
  auto sub = m.take_sub();
  if (!sub) return fail("a subcommand is required but one was not provided");
  return std::move(*sub);
}

Error unrecognized(std::string_view name) {
  return Error("the subcommand '" + std::string(name) + "' wasn't recognized");
}

// Builds the one record that belongs to the name. The ids are plain strings and the types are
// template arguments, so a renamed id or a changed type shows up only at run time, as a missing
// argument, an absent option or the panic in as.
Result<CommentCommand::Variant> read_comment(std::string_view name, Matches& m) {
  if (name == "add") {
    AddArgs a;
    if (auto file = optional<fs::path>(m, "file")) a.file = file->native();
    a.line = optional_u32(m, "line");
    a.end_line = optional_u32(m, "end_line");
    a.side = VT_TRY(required<std::string>(m, "side"));
    a.body = optional<std::string>(m, "body");
    a.kind = optional<std::string>(m, "kind");
    a.severity = optional<std::string>(m, "severity");
    a.suggest = optional<std::string>(m, "suggest");
    a.suggest_file = optional<fs::path>(m, "suggest_file");
    a.batch = optional<std::string>(m, "batch");
    a.author = optional<std::string>(m, "author");
    a.target_args = TargetArgs::read(m);
    a.json = VT_TRY(flag(m, "json"));
    return a;
  }
  if (name == "reply") {
    ReplyArgs a;
    a.id = VT_TRY(required<std::string>(m, "id"));
    a.body = VT_TRY(required<std::string>(m, "body"));
    a.author = optional<std::string>(m, "author");
    return a;
  }
  // These three records share the fields ids and body. The type of the empty record passed in is
  // also the type returned, and it decides which alternative of the variant is set.
  auto status_change = [&]<class T>(T a) -> T {
    a.ids = list(m, "ids");
    a.body = optional<std::string>(m, "body");
    return a;
  };
  if (name == "resolve") return status_change(ResolveArgs{});
  if (name == "dismiss") return status_change(DismissArgs{});
  if (name == "reopen") return status_change(ReopenArgs{});
  if (name == "edit") {
    EditArgs a;
    a.id = VT_TRY(required<std::string>(m, "id"));
    a.body = optional<std::string>(m, "body");
    a.suggest = optional<std::string>(m, "suggest");
    a.suggest_file = optional<fs::path>(m, "suggest_file");
    a.severity = optional<std::string>(m, "severity");
    a.line = optional_u32(m, "line");
    a.end_line = optional_u32(m, "end_line");
    a.target_args = TargetArgs::read(m);
    return a;
  }
  if (name == "show") {
    ShowArgs a;
    a.id = VT_TRY(required<std::string>(m, "id"));
    a.json = VT_TRY(flag(m, "json"));
    return a;
  }
  return std::unexpected(unrecognized(name));
}

Result<CliCommand::Variant> read_command(std::string_view name, Matches& m) {
  if (name == "agents") return AgentsArgs{VT_TRY(flag(m, "skill"))};
  if (name == "setup") {
    SetupArgs a;
    a.agents = list(m, "agents");
    a.project = VT_TRY(flag(m, "project"));
    a.to = optional<fs::path>(m, "to");
    a.remove = VT_TRY(flag(m, "remove"));
    return a;
  }
  if (name == "status") {
    StatusArgs a;
    a.target_args = TargetArgs::read(m);
    a.json = VT_TRY(flag(m, "json"));
    return a;
  }
  if (name == "diff") {
    DiffArgs a;
    a.target_args = TargetArgs::read(m);
    a.stat = VT_TRY(flag(m, "stat"));
    a.context = VT_TRY(required<std::uint32_t>(m, "context"));
    a.ignore_whitespace = VT_TRY(flag(m, "ignore_whitespace"));
    a.no_comments = VT_TRY(flag(m, "no_comments"));
    a.json = VT_TRY(flag(m, "json"));
    a.paths = list(m, "paths");
    return a;
  }
  if (name == "log") {
    LogArgs a;
    a.target_args = TargetArgs::read(m);
    a.json = VT_TRY(flag(m, "json"));
    return a;
  }
  if (name == "history") {
    HistoryArgs a;
    a.path = VT_TRY(required<std::string>(m, "path"));
    a.rev = optional<std::string>(m, "rev");
    a.limit = VT_TRY(required<std::uint64_t>(m, "limit"));
    a.patch = VT_TRY(flag(m, "patch"));
    a.context = VT_TRY(required<std::uint32_t>(m, "context"));
    a.ignore_whitespace = VT_TRY(flag(m, "ignore_whitespace"));
    a.json = VT_TRY(flag(m, "json"));
    return a;
  }
  // Here m is already the matches nested under comment, and a second subcommand is taken from it:
  // for "comment add" the outer take yields "comment" and this one "add".
  if (name == "comment") return CommentCommand{VT_TRY(CommentCommand::read(m))};
  if (name == "comments") {
    CommentsArgs a;
    a.status = VT_TRY(required<std::string>(m, "status"));
    a.file = optional<std::string>(m, "file");
    a.json = VT_TRY(flag(m, "json"));
    return a;
  }
  if (name == "apply") {
    ApplyArgs a;
    a.ids = list(m, "ids");
    a.resolve = VT_TRY(flag(m, "resolve"));
    return a;
  }
  if (name == "inbox") {
    InboxArgs a;
    a.ack = VT_TRY(flag(m, "ack"));
    a.json = VT_TRY(flag(m, "json"));
    return a;
  }
  if (name == "wait") {
    WaitArgs a;
    a.timeout = VT_TRY(required<std::string>(m, "timeout"));
    a.json = VT_TRY(flag(m, "json"));
    return a;
  }
  if (name == "send") return SendArgs{optional<std::string>(m, "note")};
  if (name == "export") {
    ExportArgs a;
    a.json = VT_TRY(flag(m, "json"));
    a.all = VT_TRY(flag(m, "all"));
    return a;
  }
  if (name == "open") return OpenArgs{optional<fs::path>(m, "path")};
  return std::unexpected(unrecognized(name));
}

// The folder that -C options given in turn lead to, each read from where the
// one before leads, as changing into them one after the other does: an
// absolute one starts afresh and an empty one stays where it is. None when
// no -C leads anywhere.
std::optional<fs::path> start_folder(const std::vector<std::string>& dirs) {
  std::optional<fs::path> folder;
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    // Joining with an absolute path replaces what stands on the left: "a" then "b" gives a/b, and
    // a following "/x" gives /x. Empty texts are skipped above because joining one would add a
    // trailing separator, and an empty first one would set a folder that leads nowhere.
    folder = folder ? *folder / dir : fs::path(dir);
  }
  return folder;
}

}  // namespace

// Both fields may be absent, so reading them has no error to return and the callers need no
// VT_TRY. The values come from the matches of the subcommand that holds the record, not from a
// level of their own.
TargetArgs TargetArgs::read(Matches& m) {
  TargetArgs t;
  t.target = optional<std::string>(m, "target");
  t.base = optional<std::string>(m, "base");
  return t;
}

Result<CommentCommand> CommentCommand::read(Matches& m) {
  auto [name, sub] = VT_TRY(take_sub(m));
  return CommentCommand{VT_TRY(read_comment(name, sub))};
}

Result<CliCommand> CliCommand::read(Matches& m) {
  auto [name, sub] = VT_TRY(take_sub(m));
  return CliCommand{VT_TRY(read_command(name, sub))};
}

Result<Cli> read_command_line(Matches& m) {
  Cli cli;
  cli.dir = start_folder(list(m, "dir"));
  cli.review = optional<std::string>(m, "review");
  cli.command = VT_TRY(CliCommand::read(m));
  return cli;
}

}  // namespace cli
