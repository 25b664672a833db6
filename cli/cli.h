#pragma once
// The typed command line of `vantrel`: the global options, one record per
// command with that command's options, and the comment sub-commands.
//
// Values stay as typed: words with a fixed set of values (statuses, sides,
// kinds, severities, the timeout) and the target options are text here and are
// judged by the commands that use them. Paths are operating-system paths kept
// exactly as given (neither made absolute nor tested).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace cli {

namespace args {
struct Command;
struct Matches;
}  // namespace args

// `-t`/`--target` and `--base`, shared by status, diff, log, comment add and
// comment edit. Turned into a target request by `cli::target_from_args`.
struct TargetArgs {
  std::optional<std::string> target;
  std::optional<std::string> base;

  // Appends -t/--target and --base (and their group) to a command's options.
  static args::Command define(args::Command cmd);
  // Takes target, then base, out of one command's matches.
  static TargetArgs read(args::Matches& m);
  friend bool operator==(const TargetArgs&, const TargetArgs&) = default;
};

// ---- The commands, in the order of the command list ----

struct AgentsArgs {
  bool skill = false;
  friend bool operator==(const AgentsArgs&, const AgentsArgs&) = default;
};

struct SetupArgs {
  std::vector<std::string> agents;  // the agent names, as typed
  bool project = false;
  std::optional<std::filesystem::path> to;
  bool remove = false;
  friend bool operator==(const SetupArgs&, const SetupArgs&) = default;
};

struct StatusArgs {
  TargetArgs target_args;
  bool json = false;
  friend bool operator==(const StatusArgs&, const StatusArgs&) = default;
};

struct DiffArgs {
  TargetArgs target_args;
  bool stat = false;
  std::uint32_t context = 3;
  bool ignore_whitespace = false;
  bool no_comments = false;
  bool json = false;
  std::vector<std::string> paths;  // as typed, in order
  friend bool operator==(const DiffArgs&, const DiffArgs&) = default;
};

struct LogArgs {
  TargetArgs target_args;
  bool json = false;
  friend bool operator==(const LogArgs&, const LogArgs&) = default;
};

struct HistoryArgs {
  std::string path;  // as typed; from the repository's root or the current folder
  std::optional<std::string> rev;
  std::size_t limit = 50;
  bool patch = false;
  std::uint32_t context = 3;
  bool ignore_whitespace = false;
  bool json = false;
  friend bool operator==(const HistoryArgs&, const HistoryArgs&) = default;
};

// ---- The comment sub-commands ----

struct AddArgs {
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::string side = "new";
  std::optional<std::string> body;  // "-" reads standard input
  std::optional<std::string> kind;
  std::optional<std::string> severity;
  std::optional<std::string> suggest;  // "-" reads standard input; empty deletes the lines
  std::optional<std::filesystem::path> suggest_file;
  std::optional<std::string> batch;  // a file, or "-" for standard input
  std::optional<std::string> author;
  TargetArgs target_args;
  bool json = false;
  friend bool operator==(const AddArgs&, const AddArgs&) = default;
};

struct ReplyArgs {
  std::string id;
  std::string body;
  std::optional<std::string> author;
  friend bool operator==(const ReplyArgs&, const ReplyArgs&) = default;
};

struct ResolveArgs {
  std::vector<std::string> ids;
  std::optional<std::string> body;
  friend bool operator==(const ResolveArgs&, const ResolveArgs&) = default;
};

struct DismissArgs {
  std::vector<std::string> ids;
  std::optional<std::string> body;
  friend bool operator==(const DismissArgs&, const DismissArgs&) = default;
};

struct ReopenArgs {
  std::vector<std::string> ids;
  std::optional<std::string> body;
  friend bool operator==(const ReopenArgs&, const ReopenArgs&) = default;
};

struct EditArgs {
  std::string id;
  std::optional<std::string> body;
  std::optional<std::string> suggest;
  std::optional<std::filesystem::path> suggest_file;
  std::optional<std::string> severity;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  TargetArgs target_args;
  friend bool operator==(const EditArgs&, const EditArgs&) = default;
};

struct ShowArgs {
  std::string id;
  bool json = false;
  friend bool operator==(const ShowArgs&, const ShowArgs&) = default;
};

// One comment sub-command with its options.
struct CommentCommand {
  using Variant = std::variant<AddArgs, ReplyArgs, ResolveArgs, DismissArgs, ReopenArgs, EditArgs, ShowArgs>;
  Variant command;

  // Adds the seven sub-commands to the `comment` command.
  static args::Command define(args::Command cmd);
  // Reads the chosen sub-command out of the matches of `comment`.
  static Result<CommentCommand> read(args::Matches& m);
  friend bool operator==(const CommentCommand&, const CommentCommand&) = default;
};

struct CommentsArgs {
  std::string status = "open";  // open, resolved, dismissed or all; checked by the command
  std::optional<std::string> file;
  bool json = false;
  friend bool operator==(const CommentsArgs&, const CommentsArgs&) = default;
};

struct ApplyArgs {
  std::vector<std::string> ids;  // one or more, in the order typed
  bool resolve = false;
  friend bool operator==(const ApplyArgs&, const ApplyArgs&) = default;
};

struct InboxArgs {
  bool ack = false;
  bool json = false;
  friend bool operator==(const InboxArgs&, const InboxArgs&) = default;
};

struct WaitArgs {
  std::string timeout = "9m";  // read by the command
  bool json = false;
  friend bool operator==(const WaitArgs&, const WaitArgs&) = default;
};

struct SendArgs {
  std::optional<std::string> note;
  friend bool operator==(const SendArgs&, const SendArgs&) = default;
};

struct ExportArgs {
  bool json = false;
  bool all = false;
  friend bool operator==(const ExportArgs&, const ExportArgs&) = default;
};

struct OpenArgs {
  std::optional<std::filesystem::path> path;
  friend bool operator==(const OpenArgs&, const OpenArgs&) = default;
};

// The chosen command with its options.
struct CliCommand {
  using Variant = std::variant<AgentsArgs, SetupArgs, StatusArgs, DiffArgs, LogArgs, HistoryArgs, CommentCommand,
                               CommentsArgs, ApplyArgs, InboxArgs, WaitArgs, SendArgs, ExportArgs, OpenArgs>;
  Variant command;

  // Appends the fourteen commands to the program's definition.
  static args::Command define(args::Command cmd);
  // Reads the chosen command out of the top-level matches.
  static Result<CliCommand> read(args::Matches& m);
  friend bool operator==(const CliCommand&, const CliCommand&) = default;
};

// The whole command line.
struct Cli {
  std::optional<std::filesystem::path> dir;  // -C; several lead on from one another
  std::optional<std::string> review;         // --review
  CliCommand command;
  friend bool operator==(const Cli&, const Cli&) = default;
};

// The complete definition of the command line, built anew on every call.
args::Command command();

// Reads the matches of an accepted command line: dir, review, then the command.
// A failure is a usage error (the message alone; the caller renders it).
Result<Cli> read_command_line(args::Matches& m);

}  // namespace cli
