// The two texts written for coding agents: the skill file that `vantrel setup`
// installs and the guide that `vantrel agents` prints.

#include "cli/skill_text.h"

namespace cli {

// The header's extern declaration, included above, gives this constant external linkage; a plain
// const at namespace scope would be visible in this file alone. The literal opens directly with
// the three dashes, because front matter has to start on the first line, and a line break after
// the parenthesis would become part of the text. The timeouts belong together: 110m is 6600000 ms,
// below the tool limit of 7200000 ms, so `wait` ends by itself with exit code 2 ten minutes before
// it would be killed. Change one only with the other.
const std::string_view SKILL_TEXT = R"VANTREL(---
name: vantrel
description: Code review with the `vantrel` command. Use when the user mentions vantrel or Vantrel, asks you to review their changes, branch or a commit, or asks you to address, fix, answer or follow up on review comments or review feedback.
---

# Vantrel

The review's comments live in the repository and show up live in the Vantrel
app, where the user replies, resolves comments and sends feedback back to you.
Always use the `vantrel` command; never read or write `.git/vantrel/` or
`.vantrel/` yourself.

Run `vantrel agents` first: it is the full guide (targets, line numbers,
suggestions). In short:

- **Reviewing**: run `vantrel status`, then `vantrel diff`, then
  `vantrel comment add` for each finding, or `vantrel comment add --batch -`
  for several at once. Give `comment add` the same `-t` as `diff`. Then wait.
- **Addressing feedback**: `vantrel inbox` shows what the user sent, and
  `vantrel comments` lists every open thread. For each thread, fix it
  (`vantrel apply <id>` when the suggestion is right unchanged, otherwise edit
  the code) and run `vantrel comment resolve <id> --body "<what you changed>"`.
  If you disagree or want to push back, reply with
  `vantrel comment reply <id> --body ...` and leave the thread open. Then wait
  again.
- **Waiting for more**: when you work interactively, wait for the person's
  next feedback after a review or after addressing feedback. `vantrel wait`
  returns when the user presses **Send to agent** in the app, and prints the
  feedback.
  - In Claude Code, run `vantrel wait --timeout 110m` in the background, with
    the Bash tool's timeout at its maximum (7200000 ms), and tell the user they
    can send feedback from the app. Exit code 2 or a killed command means no
    feedback yet: start it again.
  - Elsewhere it blocks, so ask first. Exit code 2 means no feedback yet; run
    it again to keep waiting.
)VANTREL";

// The guide describes output made in cli/texts.cpp, so the two have to change together:
// print_file_diff prints the old number before the new one, marks comments with `>>` and lists
// outdated ones at the top of the file, and human_last_word_threads picks the threads that `inbox`
// adds without a handoff. "Step 5 of the workflow" is cited again under "Addressing feedback", so
// renumbering the steps means changing that too. The default timeout of 9m stays under the 10
// minutes named for commands. The text holds arrows and a dash outside ASCII, so this source has
// to stay UTF-8.
const std::string_view AGENTS_GUIDE = R"VANTREL(# vantrel — guide for agents

vantrel is a code review tool. You review a set of git changes and leave
comments, questions and suggested edits on specific lines. The person sees them
live, inline in the Vantrel app, where they apply suggestions, resolve or
dismiss comments, reply, and send feedback back to you (see Addressing
feedback). Everything stays in the repository: nothing is pushed, and the
working tree is untouched until someone applies a suggestion.

Always use the `vantrel` command; never read or write `.git/vantrel/` or
`.vantrel/` yourself.

## Workflow

1. Orient yourself:

       vantrel status                 # branch, base, files changed, open comments
       vantrel diff --stat            # changed files with +/- counts
       vantrel log                    # commits being reviewed

2. Read the changes. The text diff shows old and new line numbers on every
   line, and the existing open comments (`>>`), so that you don't repeat them.

       vantrel diff                   # whole review
       vantrel diff src/parser.rs     # one file
       vantrel diff -U 10             # more context
       vantrel diff --json            # structured hunks

   For a big review, start from `vantrel diff --stat` and read one file at a
   time. Read whole files from disk when you need more context.
   `vantrel history <file>` lists the commits that changed a file (`-p` for
   each one's diff, `--json` for structure).

3. Leave comments on the new line numbers (the second number column):

       vantrel comment add --author claude --file src/parser.rs --line 42 \
           --severity major --body "This can overflow when len > u32::MAX."

   For a suggested edit, `--suggest` gives the replacement of the whole
   `--line`..`--end-line` range, in the indentation of the lines it replaces:

       vantrel comment add --author claude --file src/parser.rs --line 42 --end-line 43 \
           --severity minor --body "Use checked_add so overflow is an error." \
           --suggest '    let total = a.checked_add(b)
           .ok_or(Error::Overflow)?;'

   - Multi-line text comes from standard input with `--body -` or
     `--suggest -`, or from a file with `--suggest-file path`.
   - `--suggest ''` suggests deleting the lines.
   - Comment on a deleted line with `--side old` and its old line number.
     Suggestions are only allowed on the new side.
   - Give `comment add` the same `-t <target>` as the diff you read: line
     numbers are only right for their target. Check the line that the command
     reports.
   - Use `--kind question` for things you are unsure of.
   - Give every comment a `--severity`: `critical` (bug, security, data loss),
     `major` (likely bug, or a design problem), `minor` (worth fixing), `info`
     (FYI or praise). Without it a comment has none.
   - Several comments at once: `vantrel comment add --batch -`, with one JSON
     object per line on standard input and the fields `file`, `line`,
     `end_line`, `side`, `body`, `kind`, `severity`, `suggest`.
   - Claude Code and Codex are recognised and named automatically. Other
     clients set `VANTREL_AGENT=<name>` (so that vantrel knows an agent is
     writing) or pass `--author`.
   - Correct a comment of your own with `vantrel comment edit <id>`, which
     takes `--body`, `--suggest`, `--severity` and `--line`/`--end-line`.

4. Run `vantrel comments` to check what you left.

5. Wait for the person's feedback. In Claude Code, start
   `vantrel wait --timeout 110m` in the background and tell the user they can
   press **Send to agent**. Don't end your turn without it.

Ids can be shortened to any unique prefix, and `apply`, `resolve`, `dismiss`
and `reopen` take several.

## Addressing feedback

The person replies, adds comments, resolves or dismisses them, and presses
**Send to agent**:

    vantrel inbox                  # what they sent: their note, then each thread they touched
    vantrel comments               # every open thread, with its current location

Without a pending handoff, `inbox` also lists the open threads where a person
spoke last. In the JSON output of `inbox` these form a feedback entry with
`id: null`, `unsent: true` and `threads`; they are not acknowledged by `--ack`
and do not wake `wait`. Sent feedback keeps its handoff id and is acknowledged
normally.

For each thread:

- Make the change that was asked for (`vantrel apply <id>`, or edit the code),
  then say what you did and close the thread in one step:
  `vantrel comment resolve <id> --body "Moved the limit into the query."`
- If you disagree or want to push back, reply with your reasoning and leave
  the thread open: `vantrel comment reply <id> --body "..."`.
- Answer questions with a reply.

Don't resolve threads you didn't address. Run `vantrel comments` at the end,
then wait as in step 5 of the workflow.

## Waiting for feedback

`vantrel wait` blocks until the person presses **Send to agent**, prints what
they sent (like `vantrel inbox`), marks it picked up and exits 0. While it
waits, the app shows that you are listening. `--timeout` (default 9m; `0`
waits forever) makes it exit 2 without feedback; running it again keeps
waiting.

- In Claude Code, always run `vantrel wait --timeout 110m` in the background
  after a review or a set of fixes, with the Bash tool's timeout at its maximum
  (background commands are otherwise stopped after 10 minutes). Tell the user,
  and start it again when it exits 2.
- Elsewhere it blocks your turn, so wait when you are asked to, or ask first.

## Targets

By default the review covers everything on the current branch since it left
its base (detected: origin/HEAD, main, master), uncommitted and untracked
changes included: what a pull request would contain. `-t` picks something
else:

| `-t` | Reviews |
|---|---|
| `branch` (default) | merge-base(base, HEAD) → working tree |
| `branch-committed` | merge-base(base, HEAD) → HEAD |
| `worktree` | uncommitted changes (staged + unstaged) |
| `staged` / `unstaged` | index vs HEAD / working tree vs index |
| `since-send` | the working tree since the person last pressed **Send to agent**: what the agent changed since their feedback |
| `sent:<tree>` | the working tree since one earlier send; comments made on `since-send` record this, so they keep their place after the next send |
| `<commit>` | one commit |
| `<a>..<b>` | several commits as one combined diff |
| `<base>...<branch>` | another branch since it left `<base>` |

`--base <branch>` overrides the base. Comments belong to the branch's review,
not to the target, so a comment made on one commit also shows in the branch
view. With `<base>...<branch>` that is `<branch>`'s review wherever HEAD is.
`--review <branch>` picks a review explicitly.

## How comments stay attached

Each comment records the lines it was made on. When the code changes, vantrel
finds them again (`placement: moved`). When those lines were changed or
deleted, the comment becomes `outdated` and is listed at the top of its file.
Look at outdated comments again, then resolve or answer them.

## Good review comments

- Ground each comment in a specific line, and quote the identifier you mean.
- Lead with the consequence, then the fix.
- Prefer a `--suggest` when the fix is local and certain.
- One issue per comment, and no comments on formatting that a formatter would
  fix.
)VANTREL";

}  // namespace cli
