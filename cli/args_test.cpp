// Reading command lines into the typed record, and the command lines refused.

#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/cli.h"

namespace cli {
namespace {

// Feeds word lists through the real command definition, args::parse and read_command_line, and
// checks what comes out: a typed Cli record, or an Exit with its text, status and stream. The
// local parse() is that whole path, and command_of and comment_of build on it to unwrap the chosen
// command. A Parsed has one side set, or neither when the read-back fails after a successful
// parse. The last two tests leave the parser out and build Matches by hand, to reach states in
// which definition and record disagree. Each call builds its own definition, so the tests share no
// state and can run in any order.
struct Parsed {
  std::optional<Cli> cli;
  std::optional<args::Exit> exit;
};

// Callers list just the words after the program. The path put in front stands for argv[0], and its
// file name is what the expected usage lines show as "vantrel".
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/vantrel");
  args::Command def = command();
  auto r = args::parse(def, words);
  // Help and version text arrive here too, so a set exit doesn't by itself mean a refused command
  // line; status and to_stdout tell them apart.
  if (auto* e = std::get_if<args::Exit>(&r)) return {std::nullopt, *e};
  auto cli = read_command_line(std::get<args::Matches>(r));
  // gtest evaluates the streamed part only when the check fails, so error() isn't called on a
  // result that holds a value.
  EXPECT_TRUE(cli.has_value()) << cli.error().to_string();
  // EXPECT_TRUE records a failure but goes on, so this return is what keeps the dereference below
  // from running on an error. The caller then sees both sides empty.
  if (!cli) return {};
  return {std::move(*cli), std::nullopt};
}

// Parses the words and returns the chosen top-level command as T. gtest's ASSERT macros need a
// function returning void, so a failure is recorded with EXPECT and a default T goes back; the
// caller's own checks still run on it and may report again.
template <class T>
T command_of(const std::vector<std::string>& words) {
  Parsed p = parse(words);
  // exit is tested before its text is read because both sides are empty after a failed read-back.
  EXPECT_TRUE(p.cli.has_value()) << (p.exit ? p.exit->text : "");
  if (!p.cli) return T{};
  const T* t = std::get_if<T>(&p.cli->command.command);
  EXPECT_NE(t, nullptr);
  // Returned by copy: t points into the local p, which ends with this function.
  return t ? *t : T{};
}

// Same as command_of, one level down: the words must choose "comment", then the sub-command T. If
// the outer step fails, the lookup runs on a default CommentCommand, so one bad line may be
// reported twice.
template <class T>
T comment_of(const std::vector<std::string>& words) {
  CommentCommand c = command_of<CommentCommand>(words);
  const T* t = std::get_if<T>(&c.command);
  EXPECT_NE(t, nullptr);
  return t ? *t : T{};
}

// Defaults live in two places, as text in the command definition and as initial values of the
// records. Comparing with a default-built record catches the two drifting apart; the literal
// numbers catch both changing together.
TEST(CommandLine, DefaultsOfEveryRecord) {
  DiffArgs diff = command_of<DiffArgs>({"diff"});
  EXPECT_EQ(diff, DiffArgs{});
  EXPECT_EQ(diff.context, 3u);
  HistoryArgs h = command_of<HistoryArgs>({"history", "src/a.rs"});
  EXPECT_EQ(h.path, "src/a.rs");
  EXPECT_EQ(h.limit, 50u);
  EXPECT_EQ(h.context, 3u);
  // An option without a default stays an empty optional when it isn't given, so later code can
  // tell "not given" from an empty value.
  EXPECT_FALSE(h.rev);
  EXPECT_FALSE(h.patch);
  EXPECT_EQ(command_of<WaitArgs>({"wait"}).timeout, "9m");
  EXPECT_EQ(command_of<CommentsArgs>({"comments"}).status, "open");
  // Without --batch, add is refused unless file, line and body are present, so they are given here
  // just to get as far as the default side.
  EXPECT_EQ(comment_of<AddArgs>({"comment", "add", "--file", "f", "--line", "1", "--body", "b"}).side, "new");
  // A missing path stays empty rather than becoming "."; the next check shows that "." is kept
  // when it is typed.
  EXPECT_FALSE(command_of<OpenArgs>({"open"}).path);
  EXPECT_EQ(command_of<OpenArgs>({"open", "."}).path, std::filesystem::path("."));
  EXPECT_EQ(command_of<SetupArgs>({"setup"}), SetupArgs{});
}

TEST(CommandLine, ValuesReachTheRecordUnchanged) {
  // Positional words are scattered between the options on purpose: a, b and c must still be
  // gathered in order, and the words after -U, -t and --base must go to those options instead.
  DiffArgs d = command_of<DiffArgs>({"diff", "a", "-w", "b", "--stat", "c", "-U", "0", "--no-comments", "--json",
                                     "-t", "v1..v2", "--base", "dev"});
  EXPECT_EQ(d.paths, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(d.ignore_whitespace && d.stat && d.no_comments && d.json);
  EXPECT_EQ(d.context, 0u);
  EXPECT_EQ(d.target_args, (TargetArgs{"v1..v2", "dev"}));

  // git keeps the context in an int: the largest it takes is the largest accepted.
  EXPECT_EQ(command_of<DiffArgs>({"diff", "-U", "2147483647"}).context, 2147483647u);
  // The value may be joined to the one-letter name: "-U12" reads as -U with 12.
  EXPECT_EQ(command_of<DiffArgs>({"diff", "-U12"}).context, 12u);
  EXPECT_EQ(command_of<DiffArgs>({"diff", "--context=7"}).context, 7u);
  // A short option's value may follow "=".
  EXPECT_EQ(command_of<DiffArgs>({"diff", "-U=5"}).context, 5u);
  EXPECT_EQ(command_of<HistoryArgs>({"history", "p", "-n=3"}).limit, 3u);
  EXPECT_EQ(command_of<StatusArgs>({"status", "-t=worktree"}).target_args.target, std::optional<std::string>("worktree"));
  EXPECT_EQ(command_of<HistoryArgs>({"history", "p", "-n", "+7"}).limit, 7u);
  // Zero is a given value and must not be mistaken for "absent", which would bring back the
  // default of 50.
  EXPECT_EQ(command_of<HistoryArgs>({"history", "p", "-n", "0"}).limit, 0u);
  // "-pw" is two one-letter flags in one word, and both true fields of the expected record come
  // from it. 50 and 3 are the untouched defaults for limit and context.
  EXPECT_EQ(command_of<HistoryArgs>({"history", "p", "-pw", "--rev", "HEAD~2"}),
            (HistoryArgs{"p", "HEAD~2", 50, true, 3, true, false}));
  // An empty word still counts as given: the optional holds "" and is not nullopt.
  EXPECT_EQ(command_of<StatusArgs>({"status", "--target", ""}).target_args.target, std::optional<std::string>(""));
  // The parser takes any text for the status, and likewise for the timeout below; whoever uses
  // these values has to judge them.
  EXPECT_EQ(command_of<CommentsArgs>({"comments", "--status", "weird"}).status, "weird");
  EXPECT_EQ(command_of<WaitArgs>({"wait", "--timeout", "soon"}).timeout, "soon");
  // Ids keep the order typed, "b" before "a", with no sorting.
  EXPECT_EQ(command_of<ApplyArgs>({"apply", "b", "a", "--resolve"}), (ApplyArgs{{"b", "a"}, true}));
  EXPECT_EQ(command_of<ExportArgs>({"export", "--all", "--json"}), (ExportArgs{true, true}));
  EXPECT_EQ(command_of<ExportArgs>({"export", "--json", "--all"}), (ExportArgs{true, true}));
  // --to goes together with --remove, though it is refused with --project or with agent names, as
  // the usage errors further down show.
  EXPECT_EQ(command_of<SetupArgs>({"setup", "--to", "x", "--remove"}), (SetupArgs{{}, false, "x", true}));
  EXPECT_EQ(command_of<SetupArgs>({"setup", "codex", "claude", "--project"}),
            (SetupArgs{{"codex", "claude"}, true, std::nullopt, false}));
  // A lone "-" is taken as a value, not as an option, and reaches the record as that one
  // character.
  EXPECT_EQ(command_of<SendArgs>({"send", "--note", "-"}).note, std::optional<std::string>("-"));
  EXPECT_TRUE(command_of<AgentsArgs>({"agents", "--skill"}).skill);
  EXPECT_TRUE(command_of<InboxArgs>({"inbox", "--ack"}).ack);
}

TEST(CommandLine, CommentSubCommands) {
  AddArgs add = comment_of<AddArgs>({"comment", "add", "--line", "0", "--body", "-", "--file", "src/x", "--side",
                                     "sideways", "--kind", "k", "--severity", "s", "--suggest", "", "--author", "me",
                                     "-t", "staged", "--json", "--end-line", "9"});
  EXPECT_EQ(add.file, std::optional<std::string>("src/x"));
  // 0 lies within the accepted range and must stay distinct from an absent line.
  EXPECT_EQ(add.line, std::optional<std::uint32_t>(0));
  EXPECT_EQ(add.end_line, std::optional<std::uint32_t>(9));
  EXPECT_EQ(add.body, std::optional<std::string>("-"));
  EXPECT_EQ(add.side, "sideways");
  EXPECT_EQ(add.kind, std::optional<std::string>("k"));
  EXPECT_EQ(add.severity, std::optional<std::string>("s"));
  EXPECT_EQ(add.suggest, std::optional<std::string>(""));
  EXPECT_EQ(add.author, std::optional<std::string>("me"));
  EXPECT_EQ(add.target_args.target, std::optional<std::string>("staged"));
  EXPECT_TRUE(add.json);

  // --batch lifts the need for --file, --line and --body. It conflicts with those, but --side and
  // --json may stand beside it.
  AddArgs batch = comment_of<AddArgs>({"comment", "add", "--batch", "-", "--side", "old", "--json"});
  EXPECT_EQ(batch.batch, std::optional<std::string>("-"));
  EXPECT_FALSE(batch.file);
  EXPECT_EQ(batch.side, "old");

  EXPECT_EQ(comment_of<ReplyArgs>({"comment", "reply", "#ab", "--body", "ok"}), (ReplyArgs{"#ab", "ok", std::nullopt}));
  EXPECT_EQ(comment_of<ResolveArgs>({"comment", "resolve", "c", "a", "b"}).ids,
            (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(comment_of<DismissArgs>({"comment", "dismiss", "a"}), (DismissArgs{{"a"}, std::nullopt}));
  EXPECT_EQ(comment_of<ReopenArgs>({"comment", "reopen", "a", "--body", "again"}), (ReopenArgs{{"a"}, "again"}));
  EXPECT_EQ(comment_of<ShowArgs>({"comment", "show", "ab", "--json"}), (ShowArgs{"ab", true}));
  // --end-line is accepted here because --line is given too; on its own it is refused.
  EditArgs edit = comment_of<EditArgs>({"comment", "edit", "ab", "--line", "3", "--end-line", "4", "-t", "HEAD",
                                        "--base", "main", "--suggest-file", "s.txt"});
  EXPECT_EQ(edit.id, "ab");
  EXPECT_EQ(edit.line, std::optional<std::uint32_t>(3));
  EXPECT_EQ(edit.end_line, std::optional<std::uint32_t>(4));
  EXPECT_EQ(edit.target_args, (TargetArgs{"HEAD", "main"}));
  EXPECT_EQ(edit.suggest_file, std::optional<std::filesystem::path>("s.txt"));
}

TEST(CommandLine, GlobalOptionsAtAnyDepth) {
  Parsed before = parse({"-C", "sub", "--review", "feature", "status"});
  Parsed after = parse({"status", "--review", "feature", "-C", "sub"});
  // The same two globals after a nested sub-command, with one value joined by "=". The command
  // differs from the other two, so below just dir and review are compared, not the whole record.
  Parsed deep = parse({"comment", "add", "--batch", "x", "-C", "sub", "--review=feature"});
  // ASSERT, because the lines below dereference all three records.
  ASSERT_TRUE(before.cli && after.cli && deep.cli);
  EXPECT_EQ(*before.cli, *after.cli);
  EXPECT_EQ(before.cli->dir, std::optional<std::filesystem::path>("sub"));
  EXPECT_EQ(before.cli->review, std::optional<std::string>("feature"));
  EXPECT_EQ(deep.cli->dir, before.cli->dir);
  EXPECT_EQ(deep.cli->review, before.cli->review);
  // Several -C lead on from one another, wherever they stand: an absolute one
  // starts afresh, an empty one stays where it is.
  struct Dirs {
    std::vector<std::string> words;
    // nullopt means that no directory is asked for, which is also the result when the one -C given
    // is empty.
    std::optional<std::filesystem::path> dir;
  };
  // The values join from left to right across depths: "a" then "b" gives a/b, and "/abs" drops the
  // "a" before it, so a later "b" gives /abs/b. ".." is kept as written, because a/b/.. and a are
  // different paths to operator==. Empty values have to be skipped, not joined: std::filesystem
  // would turn "a" / "" into "a/", which doesn't equal "a".
  const std::vector<Dirs> dirs = {
      {{"-C", "a", "status", "-C", "b"}, "a/b"},
      {{"-C", "a", "-C", "b", "status"}, "a/b"},
      {{"status", "-C", "a", "-C", "b/c"}, "a/b/c"},
      {{"-C", "a", "comment", "add", "--batch", "x", "-C", "b", "-C", ".."}, "a/b/.."},
      {{"-C", "a", "-C", "/abs", "status", "-C", "b"}, "/abs/b"},
      {{"-C", "", "-C", "a", "status", "-C", ""}, "a"},
      {{"-C", "", "status"}, std::nullopt},
      {{"status"}, std::nullopt},
  };
  for (const Dirs& d : dirs) {
    Parsed p = parse(d.words);
    ASSERT_TRUE(p.cli) << ::testing::PrintToString(d.words);
    EXPECT_EQ(p.cli->dir, d.dir) << ::testing::PrintToString(d.words);
  }
  // An option's value may look like anything but an option name.
  EXPECT_EQ(comment_of<ReplyArgs>({"comment", "reply", "a", "--body", "- a list item"}).body, "- a list item");
  // After "--" every word is positional.
  EXPECT_EQ(command_of<DiffArgs>({"diff", "--", "--json", "-w"}).paths, (std::vector<std::string>{"--json", "-w"}));
}

struct Refused {
  std::vector<std::string> words;
  // Matched anywhere in the text, so a case can quote just the part that matters. Where it ends in
  // "\n\n", it also proves that the list of missing arguments stops there.
  std::string message;  // a part of the usage error
};

// Numeric cases sit one past a limit: 4294967296 is 2^32, 2147483648 is 2^31 and
// 18446744073709551616 is 2^64. When a limit in the definition changes, the case here and the
// largest accepted value tested above have to move together.
TEST(CommandLine, UsageErrors) {
  // Several cases pin which error wins. "-U -1" takes "-1" as the value and calls it invalid,
  // while "--target --json" sees a known option name and reports a missing value. A conflict names
  // the argument typed first, so swapping the two words swaps the message. "-C x" alone gives an
  // error rather than the help, because something did follow the program name.
  const std::vector<Refused> cases = {
      {{"frobnicate"}, "unrecognized subcommand 'frobnicate'"},
      {{"status", "--frob"}, "unexpected argument '--frob' found"},
      {{"status", "--json", "--json"}, "the argument '--json' cannot be used more than once"},
      {{"--review", "a", "--review", "b", "status"}, "cannot be used more than once"},
      {{"status", "--target"}, "a value is required for '--target <TARGET>' but none was supplied"},
      {{"status", "--target", "--json"}, "a value is required for '--target <TARGET>'"},
      {{"-t", "HEAD", "status"}, "unexpected argument '-t' found"},
      {{"history", "p", "-t", "HEAD"}, "unexpected argument '-t' found"},
      {{"status", "--version"}, "unexpected argument '--version' found"},
      {{"status", "-V"}, "unexpected argument '-V' found"},
      {{"-C", "x"}, "a subcommand is required but one was not provided"},
      {{"comment", "-C", "x"}, "a subcommand is required but one was not provided"},
      {{"comment", "frob"}, "unrecognized subcommand 'frob'"},
      {{"diff", "-U", "4294967296"}, "invalid value '4294967296' for '--context <CONTEXT>'"},
      {{"diff", "-U", "2147483648"},
       "invalid value '2147483648' for '--context <CONTEXT>': expected a whole number from 0 to 2147483647"},
      {{"history", "p", "-p", "-U", "4294967295"}, "invalid value '4294967295' for '--context <CONTEXT>'"},
      {{"diff", "-U", "many"}, "invalid value 'many' for '--context <CONTEXT>'"},
      {{"diff", "-U", "-1"}, "invalid value '-1'"},
      {{"history", "p", "-n", "18446744073709551616"}, "invalid value '18446744073709551616' for '--limit <LIMIT>'"},
      {{"history", "p", "-n", "-3"}, "invalid value '-3'"},
      {{"history"}, "the following required arguments were not provided:\n  <PATH>"},
      {{"history", "a", "b"}, "unexpected argument 'b' found"},
      {{"apply"}, "the following required arguments were not provided:\n  <IDS>..."},
      {{"apply", "--resolve"}, "<IDS>..."},
      {{"setup", "--to", "x", "claude"}, "the argument '--to <FOLDER>' cannot be used with '[AGENTS]...'"},
      {{"setup", "claude", "--to", "x"}, "the argument '[AGENTS]...' cannot be used with '--to <FOLDER>'"},
      {{"setup", "--to", "x", "--project"}, "the argument '--to <FOLDER>' cannot be used with '--project'"},
      {{"setup", "--project", "--to", "x"}, "cannot be used with '--to <FOLDER>'"},
      {{"comment", "add", "--file", "f", "--line", "1"}, "not provided:\n  --body <BODY>\n\n"},
      {{"comment", "add"}, "not provided:\n  --file <FILE>\n  --line <LINE>\n  --body <BODY>\n\n"},
      {{"comment", "add", "--batch", "b", "--file", "f"}, "'--batch <BATCH>' cannot be used with '--file <FILE>'"},
      {{"comment", "add", "--file", "f", "--batch", "b"}, "'--file <FILE>' cannot be used with '--batch <BATCH>'"},
      {{"comment", "add", "--batch", "b", "--suggest", "x"}, "cannot be used with"},
      {{"comment", "add", "--batch", "b", "--suggest-file", "x"}, "cannot be used with"},
      {{"comment", "add", "--batch", "b", "--line", "1"}, "cannot be used with"},
      {{"comment", "add", "--batch", "b", "--body", "x"}, "cannot be used with"},
      {{"comment", "add", "--file", "f", "--line", "1", "--body", "b", "--suggest", "x", "--suggest-file", "y"},
       "'--suggest <SUGGEST>' cannot be used with '--suggest-file <SUGGEST_FILE>'"},
      {{"comment", "edit", "a", "--suggest-file", "y", "--suggest", "x"}, "cannot be used with '--suggest <SUGGEST>'"},
      {{"comment", "add", "--file", "f", "--line", "4294967296", "--body", "b"}, "invalid value '4294967296'"},
      {{"comment", "add", "--file", "f", "--line", "two", "--body", "b"}, "invalid value 'two' for '--line <LINE>'"},
      {{"comment", "edit", "a", "--end-line", "3"}, "the argument '--end-line <END_LINE>' requires '--line <LINE>'"},
      {{"comment", "edit"}, "not provided:\n  <ID>"},
      {{"comment", "reply", "a"}, "not provided:\n  --body <BODY>"},
      {{"comment", "resolve"}, "not provided:\n  <IDS>..."},
      {{"comment", "show", "a", "b"}, "unexpected argument 'b' found"},
      {{"comment", "show", "a", "--json", "--json"}, "cannot be used more than once"},
      {{"comment", "add", "-x"}, "unexpected argument '-x' found"},
      {{"agents", "--skill=yes"}, "unexpected value 'yes' for '--skill' found"},
      {{"agents", "extra"}, "unexpected argument 'extra' found"},
      {{"open", "a", "b"}, "unexpected argument 'b' found"},
      {{"help", "frob"}, "unrecognized subcommand 'frob'"},
      {{"diff", std::string("\xff\xfe")}, "invalid UTF-8"},
  };
  for (const Refused& c : cases) {
    Parsed p = parse(c.words);
    std::string shown;
    // The joined words label each failure, since all cases share the same checks.
    for (const auto& w : c.words) shown += w + " ";
    // Needed before exit is dereferenced. It ends the whole test at the first command line that is
    // accepted, whereas the EXPECT checks below let the remaining cases run.
    ASSERT_TRUE(p.exit.has_value()) << shown;
    EXPECT_EQ(p.exit->status, 2) << shown;
    EXPECT_FALSE(p.exit->to_stdout) << shown;
    // Help shown for lack of a command also has status 2 and goes to standard error, so this
    // prefix is what tells a real usage error from it.
    EXPECT_TRUE(p.exit->text.starts_with("error: ")) << shown << "\n" << p.exit->text;
    EXPECT_NE(p.exit->text.find(c.message), std::string::npos) << shown << "\n" << p.exit->text;
  }
}

// Compares the complete text, which the substring checks above can't do: blank lines, the full
// command path in both places, and the required option written out in the usage line before the
// positional. <ID> isn't listed as missing because "a" supplied it.
TEST(CommandLine, UsageErrorNamesTheCommandAndItsHelp) {
  Parsed p = parse({"comment", "reply", "a"});
  ASSERT_TRUE(p.exit);
  EXPECT_EQ(p.exit->text,
            "error: the following required arguments were not provided:\n"
            "  --body <BODY>\n"
            "\n"
            "Usage: vantrel comment reply [OPTIONS] --body <BODY> <ID>\n"
            "\n"
            "Run 'vantrel comment reply --help' for more.\n");
}

TEST(CommandLine, PathsNeedNotBeUnicode) {
  // The byte 0xff can't occur in valid UTF-8, so this value passes only where the argument is
  // checked as a path. The same kind of byte is refused as a text positional of diff.
  const std::string odd = "dir-\xff";
  // Covers both a global option and an option of a sub-command; the bytes must come back unchanged
  // from each.
  Parsed p = parse({"-C", odd, "setup", "--to", odd, "--remove"});
  ASSERT_TRUE(p.cli);
  EXPECT_EQ(p.cli->dir->string(), odd);
  EXPECT_EQ(std::get<SetupArgs>(p.cli->command.command).to->string(), odd);
}

TEST(CommandLine, HelpAndVersion) {
  struct Case {
    std::vector<std::string> words;
    int status;
    bool to_stdout;
    std::string starts;
  };
  // The top-level help opens with the note for agents, then the about line, then the usage. Four
  // cases below share this prefix.
  const std::string before =
      "Agents: run `vantrel agents` first. After each round of review, run `vantrel wait` so the user's Send to "
      "agent in the app reaches you.\n\nReview git changes; leave comments and suggested edits in the code.\n\n"
      "Usage: vantrel [OPTIONS] <COMMAND>\n";
  // The same help ends in two ways: asked for, it is status 0 on standard output; shown because
  // nothing followed, it is status 2 on standard error. Help also wins over missing required
  // arguments, as "comment reply --help" shows, and that text starts directly at "Usage:" because
  // reply has no about line.
  const std::vector<Case> cases = {
      {{}, 2, false, before},
      {{"--help"}, 0, true, before},
      {{"-h"}, 0, true, before},
      {{"help"}, 0, true, before},
      {{"--version"}, 0, true, "vantrel 1.1.17\n"},
      {{"-V"}, 0, true, "vantrel 1.1.17\n"},
      {{"comment"}, 2, false, "Add, reply to, resolve, dismiss, reopen, edit or show comments\n\nUsage: vantrel comment"},
      {{"comment", "--help"}, 0, true, "Add, reply to, resolve, dismiss, reopen, edit or show comments\n"},
      {{"help", "comment"}, 0, true, "Add, reply to, resolve, dismiss, reopen, edit or show comments\n"},
      {{"comment", "help", "add"}, 0, true, "Comment on a line (or range) of a file\n"},
      {{"help", "comment", "add"}, 0, true, "Comment on a line (or range) of a file\n"},
      {{"comment", "reply", "--help"}, 0, true, "Usage: vantrel comment reply [OPTIONS] --body <BODY> <ID>\n"},
      {{"status", "-h"}, 0, true, "Summary: branch, base, changed files, open comments\n"},
      {{"diff", "--json", "--help"}, 0, true, "Show the changes"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.words);
    ASSERT_TRUE(p.exit.has_value());
    EXPECT_EQ(p.exit->status, c.status);
    EXPECT_EQ(p.exit->to_stdout, c.to_stdout);
    EXPECT_TRUE(p.exit->text.starts_with(c.starts)) << p.exit->text;
  }
  // The note for agents heads the top-level help alone.
  EXPECT_EQ(parse({"status", "--help"}).exit->text.find("Agents: run"), std::string::npos);
  EXPECT_EQ(parse({"comment", "--help"}).exit->text.find("Agents: run"), std::string::npos);
}

TEST(CommandLine, HelpListsCommandsInOrderWithTheirTexts) {
  std::string top = parse({"--help"}).exit->text;
  // Where the next search starts. It moves forward only, so a name that is listed too early isn't
  // found and the order is checked along with the presence.
  std::size_t at = 0;
  for (const char* name : {"agents", "setup", "status", "diff", "log", "history", "comment", "comments", "apply",
                           "inbox", "wait", "send", "export", "open", "help"}) {
    // The line break and indent tie the match to the start of a list line, and the trailing space
    // keeps "comment" from matching "comments".
    std::size_t found = top.find(std::string("\n  ") + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
  // The spaces are part of the check: help texts must line up in one column, and an option without
  // a one-letter name is indented so that its long name lines up with the others.
  EXPECT_NE(top.find("  -C <PATH>              Run as if started in this directory\n"), std::string::npos) << top;
  EXPECT_NE(top.find("      --review <REVIEW>  Use the review of this branch instead of the current one\n"),
            std::string::npos);
  EXPECT_NE(top.find("-V, --version"), std::string::npos);

  std::string comment = parse({"comment", "--help"}).exit->text;
  // reply and show have no description, so their lines must end right after the name, without
  // padding. The block is compared as one string, which fixes the order and the column too.
  EXPECT_NE(comment.find("\nCommands:\n"
                         "  add                    Comment on a line (or range) of a file\n"
                         "  reply\n"
                         "  resolve                Mark comments resolved (with --body, reply first)\n"
                         "  dismiss                Mark comments dismissed (with --body, reply first)\n"
                         "  reopen                 Open comments again (with --body, reply first)\n"
                         "  edit                   Change a comment's body, suggestion, severity or lines\n"
                         "  show\n"
                         "  help "),
            std::string::npos)
      << comment;
  EXPECT_EQ(comment.find("--version"), std::string::npos);

  std::string diff = parse({"diff", "--help"}).exit->text;
  // The default isn't part of the option's own help text; it is added in brackets behind it.
  EXPECT_NE(diff.find("  -U, --context <CONTEXT>  Lines of context [default: 3]\n"), std::string::npos) << diff;
  // Compares positions, so it checks order. If the left name were missing, find would give npos,
  // the largest size_t, and the check would fail as well.
  EXPECT_LT(diff.find("--target"), diff.find("--stat"));
  EXPECT_NE(diff.find("      --json\n"), std::string::npos);
  // A global option is listed in the help of a sub-command too, though it is defined at the top
  // level.
  EXPECT_NE(diff.find("  -C <PATH>"), std::string::npos);
  std::string history = parse({"history", "--help"}).exit->text;
  EXPECT_NE(history.find("Lines of context, with --patch [default: 3]"), std::string::npos);
  EXPECT_NE(history.find("At most this many commits [default: 50]"), std::string::npos);
  EXPECT_NE(history.find("  <PATH>                   The file, read from the current folder (the -C folder when "
                         "given) as git reads paths\n"),
            std::string::npos)
      << history;
  std::string setup = parse({"setup", "--help"}).exit->text;
  EXPECT_NE(setup.find("--to <FOLDER>"), std::string::npos);
  std::string add = parse({"comment", "add", "--help"}).exit->text;
  EXPECT_NE(add.find("new (added/context lines) or old (deleted lines) [default: new]"), std::string::npos);
  EXPECT_LT(add.find("--author"), add.find("--target"));
  EXPECT_LT(add.find("--base"), add.find("--json"));
  std::string edit = parse({"comment", "edit", "--help"}).exit->text;
  EXPECT_LT(edit.find("--end-line"), edit.find("--target"));
}

TEST(CommandLine, ReadBackFailures) {
  // A definition and a record that disagree: the read-back reports it in the parser's words.
  args::Matches none;
  auto r = read_command_line(none);
  // ASSERT comes first because error() may be called only on a result without a value. The same
  // guard precedes the other error() calls in this test.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "a subcommand is required but one was not provided");

  args::Matches unknown;
  unknown.sub_name = "frob";
  // An empty but present sub, so that the unknown name is the one thing wrong with this record.
  unknown.sub = std::make_unique<args::Matches>();
  r = read_command_line(unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the subcommand 'frob' wasn't recognized");

  args::Matches no_flag;
  no_flag.sub_name = "wait";
  no_flag.sub = std::make_unique<args::Matches>();
  // With the timeout supplied, the flag is all that is missing. The parser stores flags even when
  // they aren't given, so an absent one means the definition lacks it. std::string is spelled out
  // because a bare literal converts to the path alternative as well.
  no_flag.sub->values["timeout"] = std::string("1s");
  r = read_command_line(no_flag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the following required argument was not provided: json");

  args::Matches no_timeout;
  no_timeout.sub_name = "wait";
  no_timeout.sub = std::make_unique<args::Matches>();
  // The reverse case: a stored false counts as present, so the complaint must be about the
  // timeout.
  no_timeout.sub->values["json"] = false;
  r = read_command_line(no_timeout);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the following required argument was not provided: timeout");
}

// A missing id comes back as an error, but an id holding the wrong type ends the process. Here
// "skill" is a string where the record wants a flag.
TEST(CommandLineDeath, ValueOfAnotherTypeIsAProgrammingError) {
  args::Matches m;
  m.sub_name = "agents";
  m.sub = std::make_unique<args::Matches>();
  m.sub->values["skill"] = std::string("yes");
  // The call runs in a child process, so the test program itself goes on. The pattern is searched
  // for in the child's standard error, which must therefore name the id.
  EXPECT_DEATH((void)read_command_line(m), "skill");
}

}  // namespace
}  // namespace cli
