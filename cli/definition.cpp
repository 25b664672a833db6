// The definition of the vantrel command line: the program, its global options,
// the commands with their options, the comment sub-commands and the target
// options they share.

#include "cli/args.h"
#include "cli/cli.h"

namespace cli {

using args::Arg;
using args::Check;
using args::Command;

namespace {

// Builds the tree of commands and arguments as plain data; nothing is parsed or run here.
// command() makes the root and passes it through CliCommand::define, which attaches the commands,
// and CommentCommand::define does the same one level down for comment. The define functions take a
// Command by value and return it extended, so callers move theirs in and assign the result back.
// An argument's first string is its id, which conflicts_with, req_unless, needs and group refer
// to, while the second is the spelling on the command line: suggest_file is the id of
// --suggest-file. Renaming an id therefore means changing those references too.
Arg json_flag() { return Arg::flag("json", "json"); }

Command agents_command() {
  Command c("agents");
  c.about = "Print the guide for AI agents (start here)";
  c.arg(Arg::flag("skill", "skill", "Print the agent skill file instead (what `vantrel setup` installs)"));
  return c;
}

Command setup_command() {
  Command c("setup");
  c.about = "Install the vantrel skill for your agents (default: the ones installed)";
  // Neither required nor given a default, so an empty list stays visible to the handler as the
  // case the about text calls "the ones installed".
  c.arg(Arg::positional("agents",
                        "Agents to set up: claude, codex, gemini, copilot, cursor, opencode, amp, goose, roo, junie, "
                        "droid, qwen, zed, cline, kiro, or shared (any other agent that reads .agents/skills)")
            .many());
  c.arg(Arg::flag("project", "project",
                  "Install into this repository (.agents/skills, .claude/skills) so everyone who works on it gets "
                  "the skill"));
  // The folder is itself the destination, so it can't be combined with agent names or --project,
  // which choose one in other ways. --remove has no such conflict and goes with any of the three.
  c.arg(Arg::option("to", "to", "Install into this skills folder, for an agent not listed above")
            .value("FOLDER")
            .check_(Check::Path)
            .conflicts_with("agents")
            .conflicts_with("project"));
  c.arg(Arg::flag("remove", "remove", "Remove the skill instead"));
  return c;
}

Command status_command() {
  Command c("status");
  c.about = "Summary: branch, base, changed files, open comments";
  c = TargetArgs::define(std::move(c));
  c.arg(json_flag());
  return c;
}

Command diff_command() {
  Command c("diff");
  c.about = "Show the changes, with line numbers to comment on and existing comments inline";
  c = TargetArgs::define(std::move(c));
  c.arg(Arg::flag("stat", "stat", "Only list files with +/- counts"));
  // The default is given as text, as if typed, so "3" stands for an absent -U. These are the same
  // 3 lines of context that the status command counts with.
  c.arg(Arg::option("context", "context", "Lines of context").short_('U').def("3").check_(Check::GitInt));
  c.arg(Arg::flag("ignore_whitespace", "ignore-whitespace", "Ignore whitespace changes").short_('w'));
  c.arg(Arg::flag("no_comments", "no-comments", "Don't show comments inline"));
  c.arg(json_flag());
  // Not required: without paths the diff isn't limited.
  c.arg(Arg::positional("paths", "Limit to these paths").many());
  return c;
}

Command log_command() {
  Command c("log");
  c.about = "Commits in the target, newest first";
  c = TargetArgs::define(std::move(c));
  c.arg(json_flag());
  return c;
}

Command history_command() {
  Command c("history");
  c.about = "Commits that changed a file, newest first, following renames";
  // Unlike the paths of diff, this is a single required value, because history follows one file
  // through its renames.
  c.arg(Arg::positional("path", "The file, read from the current folder (the -C folder when given) as git reads paths")
            .req());
  c.arg(Arg::option("rev", "rev", "Start from this commit instead of HEAD"));
  c.arg(Arg::option("limit", "limit", "At most this many commits").short_('n').def("50").check_(Check::USize));
  c.arg(Arg::flag("patch", "patch", "Show each commit's diff of the file").short_('p'));
  c.arg(Arg::option("context", "context", "Lines of context, with --patch").short_('U').def("3").check_(Check::GitInt));
  c.arg(Arg::flag("ignore_whitespace", "ignore-whitespace", "Ignore whitespace changes").short_('w'));
  c.arg(json_flag());
  return c;
}

Command comment_command() {
  Command c("comment");
  c.about = "Add, reply to, resolve, dismiss, reopen, edit or show comments";
  c = CommentCommand::define(std::move(c));
  c.subcommand_required = true;
  c.help_when_empty = true;
  return c;
}

Command comments_command() {
  Command c("comments");
  c.about = "List comments with their current location";
  // The value has no Check, so the four words in the help are not enforced by this definition.
  c.arg(Arg::option("status", "status", "open (default), resolved, dismissed or all").def("open"));
  c.arg(Arg::option("file", "file"));
  c.arg(json_flag());
  return c;
}

Command apply_command() {
  Command c("apply");
  c.about = "Apply comments' suggestions to the working tree";
  // many() with req() means one or more ids; apply without an id is refused.
  c.arg(Arg::positional("ids").many().req());
  c.arg(Arg::flag("resolve", "resolve", "Also mark the comments resolved"));
  return c;
}

Command inbox_command() {
  Command c("inbox");
  c.about = "The feedback people sent from the app that no agent has picked up yet";
  c.arg(Arg::flag("ack", "ack", "Mark it picked up"));
  c.arg(json_flag());
  return c;
}

Command wait_command() {
  Command c("wait");
  c.about = "Wait until someone sends feedback from the app, then print it (like `inbox --ack`)";
  // Kept as text because of its units (30s, 9m, 1h), so it has no numeric Check. The default is
  // also written that way.
  c.arg(Arg::option("timeout", "timeout",
                    "Give up after this long (e.g. 30s, 9m, 1h; 0 waits forever). Exits 2 when it does")
            .def("9m"));
  c.arg(json_flag());
  return c;
}

Command send_command() {
  Command c("send");
  c.about = "Send the agent everything done in the review since the last send (what the app's Send to agent does)";
  c.arg(Arg::option("note", "note", "A note to go with it"));
  return c;
}

Command export_command() {
  Command c("export");
  c.about = "Export the review as markdown (or JSON) for a PR";
  c.arg(json_flag());
  c.arg(Arg::flag("all", "all", "Include resolved and dismissed comments"));
  return c;
}

Command open_command() {
  Command c("open");
  c.about = "Open the GUI on this repository";
  c.arg(Arg::positional("path").check_(Check::Path));
  return c;
}

// ---- comment sub-commands ----

Command add_command() {
  Command c("add");
  c.about = "Comment on a line (or range) of a file";
  // A file's name need not be UTF-8: it is taken as the bytes it is.
  c.arg(Arg::option("file", "file").check_(Check::Path).req_unless("batch"));
  // Like --file and --body, needed for a single comment but not with --batch, whose JSON lines
  // carry these values: `add --batch notes.jsonl` is complete without the three.
  c.arg(Arg::option("line", "line", "1-based line number (on the new side unless --side old)")
            .check_(Check::U32)
            .req_unless("batch"));
  // Needs no rule tying it to --line, since --line is already required unless --batch is given. In
  // edit, where --line is optional, the rule is spelled out.
  c.arg(Arg::option("end_line", "end-line", "Last line of a multi-line range (inclusive)").check_(Check::U32));
  c.arg(Arg::option("side", "side", "new (added/context lines) or old (deleted lines)").def("new"));
  c.arg(Arg::option("body", "body", "The comment. Use `-` to read it from stdin").req_unless("batch"));
  c.arg(Arg::option("kind", "kind", "comment, question or suggestion (default: suggestion if --suggest given)"));
  c.arg(Arg::option("severity", "severity", "info, minor, major or critical. Left out, the comment has none"));
  // An empty value has a meaning of its own, deleting the lines, so it must not be treated like an
  // absent option.
  c.arg(Arg::option("suggest", "suggest",
                    "Replacement text for line..=end_line. `-` reads stdin. An empty string suggests deleting the "
                    "lines")
            .conflicts_with("suggest_file"));
  c.arg(Arg::option("suggest_file", "suggest-file", "Read the replacement text from a file").check_(Check::Path));
  // The conflicts cover the file, line, body and both suggestion options. Options outside that
  // list, such as --side, --severity and --author, are accepted beside --batch.
  c.arg(Arg::option("batch", "batch",
                    "Add several comments: one JSON object per line (file, line, end_line, side, body, kind, "
                    "severity, suggest) from this file, or `-` for stdin")
            .conflicts_with("file")
            .conflicts_with("line")
            .conflicts_with("body")
            .conflicts_with("suggest")
            .conflicts_with("suggest_file"));
  c.arg(Arg::option("author", "author", "Who is commenting (default: $VANTREL_AUTHOR, the agent, or git user.name)"));
  c = TargetArgs::define(std::move(c));
  c.arg(json_flag());
  // The member list is empty here and in edit, the two sub-commands that also take the target
  // options; reply and show name their members.
  c.group("Add", {});
  return c;
}

Command reply_command() {
  Command c("reply");
  c.arg(Arg::positional("id").req());
  c.arg(Arg::option("body", "body").req());
  c.arg(Arg::option("author", "author"));
  c.group("Reply", {"id", "body", "author"});
  return c;
}

// Shared by resolve, dismiss and reopen, which differ in their texts and group name but take the
// same arguments. A change to the arguments here changes all three; dismiss and reopen pass an
// empty help text for --body.
Command status_change_command(std::string name, std::string about, std::string body_help, std::string group) {
  Command c(std::move(name));
  c.about = std::move(about);
  c.arg(Arg::positional("ids").many().req());
  c.arg(Arg::option("body", "body", std::move(body_help)));
  c.group(std::move(group), {"ids", "body"});
  return c;
}

Command edit_command() {
  Command c("edit");
  c.about = "Change a comment's body, suggestion, severity or lines";
  c.arg(Arg::positional("id").req());
  c.arg(Arg::option("body", "body"));
  // The two ways to give a replacement exclude each other, and the rule is declared on this side
  // alone. As in add, an empty string is a real value.
  c.arg(Arg::option("suggest", "suggest",
                    "New replacement text. `-` reads stdin; an empty string suggests deleting the lines")
            .conflicts_with("suggest_file"));
  c.arg(Arg::option("suggest_file", "suggest-file").check_(Check::Path));
  c.arg(Arg::option("severity", "severity"));
  c.arg(Arg::option("line", "line", "Move the comment to these lines (read from -t, default: the target it was made on)")
            .check_(Check::U32));
  // An end without a start says nothing about where the comment should move, so --end-line alone
  // is refused. --line alone is accepted.
  c.arg(Arg::option("end_line", "end-line").check_(Check::U32).needs("line"));
  c = TargetArgs::define(std::move(c));
  c.group("Edit", {});
  return c;
}

Command show_command() {
  Command c("show");
  c.arg(Arg::positional("id").req());
  c.arg(json_flag());
  c.group("Show", {"id", "json"});
  return c;
}

}  // namespace

// Adds the options that choose what is reviewed, shared by status, diff, log, comment add and
// comment edit, so that they are spelled the same in each. The group is registered here too, and
// callers don't list these ids again.
Command TargetArgs::define(Command cmd) {
  // No def() is set although the help names branch as the default, so an absent --target can be
  // told from an explicit one. The help of edit's --line depends on that difference: there the
  // default is the target the comment was made on.
  cmd.arg(Arg::option("target", "target",
                      "What to review: branch (default: everything since the base, incl. uncommitted), "
                      "branch-committed, worktree, staged, unstaged, since-send (what changed since the last Send "
                      "to agent), <commit>, <a>..<b>")
              .short_('t'));
  cmd.arg(Arg::option("base", "base", "Base branch for branch targets (default: auto-detect)"));
  cmd.group("TargetArgs", {"target", "base"});
  return cmd;
}

// Fills in the second level, below comment. comment_command() calls this and then makes a
// sub-command mandatory, so `vantrel comment` by itself shows help.
Command CommentCommand::define(Command cmd) {
  cmd.subcommand(add_command());
  cmd.subcommand(reply_command());
  cmd.subcommand(status_change_command("resolve", "Mark comments resolved (with --body, reply first)",
                                       "Reply with this first, e.g. what you changed", "Resolve"));
  cmd.subcommand(status_change_command("dismiss", "Mark comments dismissed (with --body, reply first)", "", "Dismiss"));
  cmd.subcommand(status_change_command("reopen", "Open comments again (with --body, reply first)", "", "Reopen"));
  cmd.subcommand(edit_command());
  cmd.subcommand(show_command());
  return cmd;
}

Command CliCommand::define(Command cmd) {
  cmd.subcommand(agents_command());
  cmd.subcommand(setup_command());
  cmd.subcommand(status_command());
  cmd.subcommand(diff_command());
  cmd.subcommand(log_command());
  cmd.subcommand(history_command());
  cmd.subcommand(comment_command());
  cmd.subcommand(comments_command());
  cmd.subcommand(apply_command());
  cmd.subcommand(inbox_command());
  cmd.subcommand(wait_command());
  cmd.subcommand(send_command());
  cmd.subcommand(export_command());
  cmd.subcommand(open_command());
  return cmd;
}

// The entry point of the definition: the returned Command holds the whole tree by value, and a new
// one is built on each call.
Command command() {
  Command c("vantrel");
  // Groups refer to arguments by id, so this one can name dir and review before they are added
  // below.
  c.group("Cli", {"dir", "review"});
  // The long spelling is empty, which leaves -C as the way to give it. It may be repeated, so its
  // values form a list, and being global it is accepted by the sub-commands too.
  c.arg(Arg::option("dir", "", "Run as if started in this directory")
            .short_('C')
            .value("PATH")
            .check_(Check::Path)
            .many()
            .make_global());
  c.arg(Arg::option("review", "review", "Use the review of this branch instead of the current one").make_global());
  c = CliCommand::define(std::move(c));
  c.subcommand_required = true;
  c.help_when_empty = true;
  c.version = "1.1.17";
  c.about = "Review git changes; leave comments and suggested edits in the code.";
  c.before_help =
      "Agents: run `vantrel agents` first. After each round of review, run `vantrel wait` so the user's Send to "
      "agent in the app reaches you.";
  return c;
}

}  // namespace cli
