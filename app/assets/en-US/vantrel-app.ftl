# The English text of vantrel-app, and the fallback for every other language.
# Each message is looked up by its id; the ids are grouped by the part of the
# app that shows them.
# Arguments are written in braces with a "$": { $count }.
# Plural forms choose between "[one]" and "*[other]".

## Menu bar

menu-app = Vantrel
menu-about = About Vantrel
menu-check-updates = Check for Updates…
menu-settings = Settings…
menu-install-cli = Install vantrel Command…
menu-quit = Quit Vantrel
menu-file = File
menu-open-repo = Open Repository…
menu-close-tab = Close Tab
menu-switch-branch = Switch Branch…
menu-refresh = Refresh
menu-repository = Repository
menu-fetch = Fetch
menu-pull = Pull
menu-push = Push
menu-stage-all = Stage All Changes
menu-undo-discard = Undo Discard
menu-view = View
menu-toggle-sidebar = Toggle Sidebar
menu-toggle-layout = Unified / Split
menu-toggle-all-branches = Toggle All Branches
menu-file-history = File History…
menu-collapse-all = Collapse All Files
menu-expand-all = Expand All Files
menu-more-context = Show More Lines
menu-whole-file = Show Whole File
menu-go = Go
menu-next-hunk = Next Hunk
menu-prev-hunk = Previous Hunk
menu-next-file = Next File
menu-prev-file = Previous File
menu-next-comment = Next Comment
menu-prev-comment = Previous Comment
menu-next-tab = Next Tab
menu-prev-tab = Previous Tab

## Settings

settings-title = Settings
settings-footer = Applies to every tab and is saved between launches.
settings-section-diff = DIFF
settings-context = Context lines
settings-context-hint = Unchanged lines shown around each change
# Shown in the context-lines stepper in place of a number.
settings-context-all = all
settings-ignore-whitespace = Ignore whitespace
settings-ignore-whitespace-hint = Hide changes that only touch spaces or indentation
settings-tab-width = Tab width
settings-tab-width-hint = Columns per tab stop
settings-show-whitespace = Show whitespace
settings-show-whitespace-hint = Mark spaces with · and tabs with →
settings-whitespace-off = Off
settings-whitespace-leading = Leading
settings-whitespace-all = All
settings-section-appearance = APPEARANCE
settings-theme = Theme
settings-theme-hint = System matches the OS
settings-theme-system = System
settings-theme-dark = Dark
settings-theme-light = Light
settings-theme-high-contrast = High contrast
settings-layout = Layout
settings-layout-hint = Toggle anytime with U
settings-layout-unified = Unified
settings-layout-split = Split
settings-tab-position = Repository tabs
settings-tab-position-hint = Across the title bar or down the left edge
settings-tab-position-top = Top
settings-tab-position-left = Left
settings-font-size = Code font size
settings-font-size-hint = Size of diff text
settings-section-git = GIT
settings-git = Git program
settings-git-placeholder = git on PATH
settings-git-checking = Checking…
# $version is git's own, as 2.55.0.windows.2; $path is the program that runs.
settings-git-runs = git { $version }, running { $path }
settings-git-default = git { $version } from PATH, running { $path }
settings-git-not-found = No git found on PATH. Install git or choose one.
settings-git-gone = { $path } is gone, so Vantrel is running git from PATH.
settings-git-not-full-path = Give the full path to git
settings-git-folder = That's a folder. Choose the git program in it.
settings-git-missing = There's no file there
# $error is the system's own reason, such as “Access is denied.”
settings-git-wont-run = It won't run: { $error }
settings-git-not-git = That program doesn't answer like git
settings-git-timed-out = It didn't answer within { $seconds } seconds, so it was stopped
settings-git-choose = Choose…
settings-git-use-default = Use default
settings-git-prompt = Choose git
settings-section-remotes = REMOTES
settings-auto-fetch = Fetch in the background
settings-auto-fetch-hint = Keeps each branch's ↓ ↑ counts current. Stops for a repository git can't sign in to.
settings-fetch-interval = Fetch every
settings-fetch-interval-hint = Minutes between background fetches
# The fetch interval in the stepper, which is narrow: keep it short.
settings-minutes = { $minutes }m
settings-section-updates = UPDATES
settings-auto-update = Update automatically
settings-auto-update-hint = Download new versions in the background; they install when you restart
settings-updates = Updates
settings-version = Version
settings-version-plain = Vantrel { $version }
settings-version-store = Vantrel { $version }, updated by the Microsoft Store
settings-version-current = You have Vantrel { $version }
settings-update-checking = Checking…
settings-update-downloading = Downloading Vantrel { $version }…
settings-update-ready = Vantrel { $version } is ready. Restart to finish updating.
settings-update-available = Vantrel { $version } is available
settings-update-latest = Vantrel { $version } is the latest version
settings-update-restart = Restart
settings-update-download = Download
settings-update-check = Check now
settings-section-licenses = LICENSES
settings-licenses = Open source licenses
settings-licenses-hint = MIT license, third-party notices and source downloads
settings-licenses-view = View licenses…

## Shared

window-title = { $repo } — Vantrel
app-name = Vantrel
ok = OK
cancel = Cancel

## Window: tabs, the repository rail, toasts and dialogs

open-repo = Open repository
open-repo-prompt = Open Repository
tab-menu = All repositories
tab-close = Close
tab-close-others = Close other tabs
tab-close-right = Close tabs to the right
tab-reveal-finder = Show in Finder
tab-reveal-explorer = Show in Explorer
tab-reveal-file-manager = Show in File Manager
tab-copy-path = Copy path
tab-remove-worktree = Remove worktree…
# How many files have uncommitted changes, in a tab's tooltip.
tab-changed = { $count } changed
empty-tagline = Review your changes before they become a PR.
empty-open = Open a repository…
empty-terminal = or from a terminal:  { $command }
empty-git-missing = Vantrel uses Git, which isn't installed. Install it, then restart Vantrel.
empty-git-download = Download Git
toast-open-failed = Couldn't open { $name }
toast-reopen-failed = Couldn't reopen { $name } from last time
# Several saved tabs that failed at one start, in one notification.
toast-reopen-failed-many = Couldn't reopen { $count } repositories from last time
toast-reopen-failed-more = and { $count } more
# A saved tab left out because the app crashed twice in a row while showing it at start-up.
toast-reopen-skipped = Didn't reopen { $name } from last time
toast-reopen-skipped-detail = Vantrel closed unexpectedly twice in a row while showing it at start-up. Open it again when you want it back.
toast-watch-limit = Some file changes may go unnoticed
toast-watch-limit-detail = The system's limit on watched folders is reached, so Vantrel can't watch every folder of every open repository. It checks again when you switch to a tab. To raise the limit: { $command }
toast-worktree-remove-failed = Couldn't remove the worktree
toast-licenses-failed = Couldn't open the licenses
toast-update-check-failed = Couldn't check for updates
toast-cli-installed = The vantrel command is installed
toast-cli-installed-detail = It's in { $path }.
toast-cli-install-failed = Couldn't install the vantrel command
toast-cli-not-bundled = This build doesn't include the vantrel command
worktree-remove-title = Remove this worktree?
worktree-remove-detail-branch = The folder { $path } is deleted. The branch { $branch } stays, with its commits.
worktree-remove-detail = The folder { $path } is deleted.
worktree-remove-detail-dirty =
    { $count ->
        [one] The folder { $path } is deleted, and its { $count } uncommitted file with it.
       *[other] The folder { $path } is deleted, and its { $count } uncommitted files with it.
    }
worktree-remove-lose-changes = Remove and lose changes
worktree-remove = Remove worktree
about-detail =
    Version { $version }

    A fast git review tool for you and your agents.

    Copyright © 2026 The Vantrel authors.
    Free software under the MIT License; its open-source parts keep their own licenses.
about-licenses = Licenses
update-card-ready = Vantrel { $version } is ready
update-card-ready-detail = Restart to finish updating. Your tabs reopen.
update-card-manual = This copy can't update itself.
update-not-supported = Updates aren't supported for this kind of install
update-not-configured = This build doesn't check for updates
update-install-failed = Couldn't install the update: { $error }
rail-title = Repositories
undo = Undo
close = Close

## Times and dates

time-just-now = just now
# A short time span: "5m", "3h", "2d", "4mo".
time-span =
    { $unit ->
        [minutes] { $count }m
        [hours] { $count }h
        [days] { $count }d
       *[months] { $count }mo
    }
time-ago =
    { $unit ->
        [minutes] { $count }m ago
        [hours] { $count }h ago
        [days] { $count }d ago
       *[months] { $count }mo ago
    }
date = { $day } { month-short } { $year }
date-time = { $date }, { $time }
month-short =
    { $month ->
        [1] Jan
        [2] Feb
        [3] Mar
        [4] Apr
        [5] May
        [6] Jun
        [7] Jul
        [8] Aug
        [9] Sep
        [10] Oct
        [11] Nov
       *[12] Dec
    }

## Scope bar: what the tab shows, as a sentence ("paging vs main · All changes")

# Between the branch shown and the one it's compared against.
scope-vs = vs
scope-choose-base = choose a base
# Stands in for the base's name when there isn't one yet.
scope-the-base = the base
scope-branch-tip = Switch branch, or review another without checking it out
scope-base-tip = What to compare against
scope-changes-tip = Which changes to show
scope-not-checked-out = not checked out
# The ✕ that leaves a commit or a file's history.
scope-back = Back to { $branch }
scope-history = History of { $path }
changes-all = All changes
changes-all-detail = { $branch }'s commits and uncommitted changes, against { $base }
changes-committed = Committed
changes-committed-detail = { $branch }'s commits, against { $base }
changes-uncommitted = Uncommitted
changes-uncommitted-detail = Staged and unstaged, ready to commit
changes-since-send = Since last send
changes-since-send-detail = What changed after you last sent feedback to the agent
changes-since-send-none = Send feedback to an agent first; this shows what it changes after
review-branch-behind =
    { $count ->
        [one] Branch is { $count } commit behind { $base }
       *[other] Branch is { $count } commits behind { $base }
    }
review-head-behind =
    { $count ->
        [one] HEAD is { $count } commit behind { $base }
       *[other] HEAD is { $count } commits behind { $base }
    }
uncommitted-changes = Uncommitted changes

## Sidebar: its tabs, the commit box's one line, and the History tab

pane-files = Files
pane-history = History
pane-comments = Comments
history-find = Find a file's history…
history-find-tip = Choose a file to see every commit that changed it
# { $enter } is the key's name: ⏎ on macOS, Enter elsewhere.
history-find-hint = Type to filter · { $enter } shows its history · esc goes back
history-one-branch = Branch
history-all-branches = All
# On a commit's short ID over its part of a file's history.
history-open-commit = Open this commit
history-empty = No commits change this file
# A history cut off at { $count } commits, with more before them.
history-commits-more =
    { $count ->
        [one] Latest commit
       *[other] Latest { $count } commits
    }
history-renamed-from = from { $path }
stash-section =
    { $count ->
        [one] STASH
       *[other] STASHES · { $count }
    }
stash-title = Stashed changes
stash-restore = Restore
stash-restore-tip = Apply them to the working tree and drop the stash
stash-discard = Discard
stash-discard-title = Discard these stashed changes?
stash-discard-detail =
    { $count ->
        [one] Its { $count } file of changes can't be got back afterwards.
       *[other] Its { $count } files of changes can't be got back afterwards.
    }
sidebar-hide = Hide sidebar
sidebar-show = Show sidebar
loading = Loading…
files-filter = Filter files…

## Repository view: sidebar, commit list, diff header and status bar

flash-refreshed = Refreshed
flash-copied-repo-path = Copied the repository path
flash-reveal-failed = Can't show the folder in a file manager: { $reason }
flash-apply-needs-checkout = Check out { $branch }, or open it in a worktree, to apply its suggestions
flash-comment-resolved = Resolved #{ $id }
flash-comment-dismissed = Dismissed #{ $id }
flash-comment-reopened = Reopened #{ $id }
flash-comment-applied = Applied suggestion #{ $id }
flash-undo-discard = Brought back what was discarded
flash-undo-discard-none-one = Nothing was brought back: { $path } changed since the discard
flash-undo-discard-none = Nothing was brought back: every file changed since the discard
flash-undo-discard-except-one = Brought back what was discarded, except { $path }, which changed since
flash-undo-discard-except = Brought back what was discarded, except { $count } files that changed since
flash-no-discard-to-undo = There's no discard to undo
flash-discard-dropped = The discard was dropped before it changed anything, since Vantrel is quitting
stage-busy-quitting = { $busy } Vantrel quits when the discard is done
flash-staging-busy = The last stage, unstage or discard is still running; try again when it's done
flash-still-has-markers =
    { $count ->
        [one] { $name } still has conflict markers; resolve them before marking it resolved
       *[other] { $count } files still have conflict markers; resolve them before marking them resolved
    }
flash-switched = Switched to { $branch }
flash-switched-stashed = Switched to { $branch }. Your changes are stashed on { $from }.
flash-stash-restored = Restored the stashed changes
flash-stash-restored-unstaged = Restored the stashed changes; what was staged is unstaged now, since it no longer applied to the staged files
flash-stash-discarded = Discarded the stashed changes
flash-commit-not-shown = { $name } points at a commit older than the ones shown
flash-not-ancestor = { $oldest } isn't an ancestor of { $newest }
flash-commit-not-listed = { $sha } isn't in the commit list
flash-discarded-file = Discarded { $name }
flash-discarded-all = Discarded all unstaged changes
flash-discarded-nothing-file = Nothing was discarded: { $name } has no unstaged changes
flash-discarded-nothing = Nothing was discarded: there were no unstaged changes
flash-took-side = Resolved { $name }
flash-undo-resolve = { $name } is back as it was, in conflict
flash-redid-conflict = Restored the conflict markers in { $name }
flash-discarded-lines =
    { $count ->
        [one] Discarded { $count } line
       *[other] Discarded { $count } lines
    }
flash-committed = Committed { $sha }
flash-amended = Amended { $sha }
flash-undid-commit = Undid { $sha }; its changes are staged again
flash-undo-commit-blocked = Can't undo the last commit: { $reason }
flash-commit-busy = The last commit or undo is still running; try again when it's done
flash-replied = Replied to #{ $id }
flash-comment-added = Added #{ $id }
flash-sent-to = Sent to { $agent }
flash-sent-nobody = Sent. No agent is waiting, so a prompt for yours is on the clipboard
flash-nothing-new = Nothing new to send. A prompt for your agent is on the clipboard
flash-snapshot-not-kept = The snapshot of your files could not be kept, so "Since last send" can't compare against this send
commits =
    { $count ->
        [one] { $count } commit
       *[other] { $count } commits
    }
commits-and-uncommitted =
    { $count ->
        [one] { $count } commit + uncommitted
       *[other] { $count } commits + uncommitted
    }
head-detached-tag = { $tag } (detached)
head-detached = detached HEAD
no-commits-yet = No commits yet
no-commits-to-show = No commits to show
all-branches-tip = Every branch, remote branch and tag
all-branches-off = Show only this branch
all-branches-on = Show all branches
compare-open-worktree = Open worktree
compare-open-worktree-tip = { $branch } is checked out in { $path }
compare-check-out = Check out
compare-check-out-tip = Switch this working tree to { $branch }
state-merging = Merging { $other } into { $branch }
state-merging-into = Merging into { $branch }
state-rebasing-onto = Rebasing { $branch } onto { $other }
state-rebasing = Rebasing { $branch }
state-cherry-picking-commit = Cherry-picking { $other }
state-cherry-picking = Cherry-picking
state-reverting-commit = Reverting { $other }
state-reverting = Reverting
state-conflicts =
    { $count ->
        [0] no conflicts left
        [one] { $count } conflicted file
       *[other] { $count } conflicted files
    }
switch-blocked-merge = A merge is in progress here. Finish or abort it before switching branches.
switch-blocked-rebase = A rebase is in progress here. Finish or abort it before switching branches.
switch-blocked-cherry-pick = A cherry-pick is in progress here. Finish or abort it before switching branches.
switch-blocked-revert = A revert is in progress here. Finish or abort it before switching branches.
op-switching = Switching to { $branch }…
op-adding-worktree = Creating a worktree for { $branch }…
op-restoring-stash = Restoring stashed changes…
error-stash-restore-failed-too = and restoring the stashed changes failed too: { $error }
error-stash-kept = The stash is kept
error-diff-loading = The diff is still loading
error-comments-unreadable = Couldn't read this review's comments: { $error }
status-ignoring-whitespace = Ignoring whitespace
status-whitespace = Whitespace
status-whitespace-tip = Ignore whitespace changes, or mark spaces and tabs
status-context =
    { $count ->
        [one] 1 line of context
       *[other] { $count } lines of context
    }
status-context-all = Whole files
status-partly-watched = Some folders unwatched
status-partly-watched-tip = The system's limit on watched folders is reached, so changes in some folders show up only when you switch back to this tab or window
status-not-watching = Not watching for changes
status-not-watching-tip = Vantrel couldn't watch this repository's files, so changes show up only when you switch back to this tab or window
status-click-to-copy = Click to copy
status-command-palette-tip = Commands, branches, files and commits
status-no-hidden-lines = No hidden lines on screen
# { $what } is a file and line, or a commit's short ID.
status-copied = Copied { $what }
status-copied-lines =
    { $count ->
        [one] Copied { $count } line
       *[other] Copied { $count } lines
    }
status-nothing-to-copy = Nothing to copy
status-stage-from-uncommitted = Stage from Uncommitted changes
status-discard-from-uncommitted = Discard from Uncommitted changes
status-already-staged = That's already staged; ⇧S unstages it
status-not-staged = That isn't staged; S stages it
status-no-lines-selected = No changed lines are selected
status-stage-whole-file = Stage this file whole
status-discard-whole-file = Discard this file whole
status-discard-staged = Unstage it first; only unstaged changes can be discarded
status-no-hunk = No hunk on screen
tip-compare = Compare with { $branch }
tip-switch = Switch to { $branch }
tip-new-worktree = Open { $branch } in a new worktree
tip-open-worktree = Open { $branch }'s worktree

## Fetch, pull and push

sync-fetch = Fetch
sync-pull = Pull
sync-push = Push
sync-publish = Publish
sync-more = Fetch, pull or push
sync-fetched-just-now = Fetched just now
# $when is a time, such as "5m ago".
sync-fetched = Fetched { $when }
sync-not-fetched = Not fetched yet
sync-fetched-done = Fetched
sync-fetching = Fetching
sync-pulling-from = Pulling from { $upstream }
sync-publishing = Publishing { $branch } to { $remote }
sync-pushing-to = Pushing to { $upstream }
sync-pushing-branch = Pushing { $branch }
sync-busy-fetching = Fetching…
sync-busy-pulling = Pulling…
sync-busy-pushing = Pushing…
sync-canceling = Canceling…
sync-canceled = Canceled
sync-busy = Another fetch, pull or push is running
sync-no-remotes-fetch = This repository has no remotes to fetch from
sync-no-remotes-push = This repository has no remotes to push to
sync-pull-detached = Check out a branch to pull into it
sync-push-detached = Check out a branch to push it
sync-pull-blocked-merge = Finish or abort the merge before pulling
sync-pull-blocked-rebase = Finish or abort the rebase before pulling
sync-pull-blocked-cherry-pick = Finish or abort the cherry-pick before pulling
sync-pull-blocked-revert = Finish or abort the revert before pulling
sync-pull-no-upstream = { $branch } has no upstream to pull from. Push it to publish it first.
sync-upstream-gone = { $upstream } was deleted on the remote
sync-upstream-gone-tip = { $upstream } is gone from the remote. Push { $branch } to publish it again.
# Stands in for the upstream branch's name when there isn't one.
sync-the-upstream = the upstream
# Stands in for a remote's name when none is set to push to.
sync-a-remote = a remote
sync-publish-tip = Push { $branch } to { $remote } and track it
sync-pull-tip =
    { $count ->
        [one] Pull { $count } commit from { $upstream }
       *[other] Pull { $count } commits from { $upstream }
    }
sync-pull-then-push-tip =
    { $count ->
        [one] Pull { $count } commit from { $upstream }. Yours ({ $ahead }) can be pushed after.
       *[other] Pull { $count } commits from { $upstream }. Yours ({ $ahead }) can be pushed after.
    }
sync-push-tip =
    { $count ->
        [one] Push { $count } commit to { $upstream }
       *[other] Push { $count } commits to { $upstream }
    }
sync-up-to-date-tip = { $branch } is up to date with { $upstream }. Click to fetch.
sync-up-to-date = Already up to date
sync-pulled =
    { $count ->
        [one] Pulled { $count } commit from { $upstream }
       *[other] Pulled { $count } commits from { $upstream }
    }
# { $pulled } is sync-up-to-date or sync-pulled.
sync-pulled-unstaged = { $pulled }. Your changes are back; what was staged is unstaged now, since it no longer applied to the pulled files
# { $pulled } is sync-up-to-date or sync-pulled.
sync-pulled-restore-clash = { $pulled }, but your uncommitted changes clash with it. They're back in the working tree with conflict markers to resolve, and the stash is kept (in the sidebar) in case you need it.
sync-restore-failed-too = Putting your changes back failed too: { $error }
sync-pushed = Pushed { $branch } to { $upstream }
sync-published = Published { $branch }
sync-create-pr = Create a pull request ↗
sync-open-link = Open link ↗
sync-publish-which = Publish { $branch } to which remote?
sync-publish-which-detail = Nothing says where this branch should go. The remote you pick becomes its upstream.
sync-sign-in-advice = Vantrel can't ask for passwords. Sign in once from a terminal (for example with git fetch) so your credential helper remembers it, or add your SSH key to ssh-agent ({ $command }).
sync-divergent = How should the branches be combined?
sync-divergent-detail = { $branch } and { $upstream } each have commits the other doesn't. Rebase puts your commits on top of { $upstream }. Merge joins the two with a merge commit.
sync-rebase = Rebase
sync-merge = Merge
sync-dirty = Your uncommitted changes are in the way
sync-dirty-detail = Vantrel can stash them, pull, and put them back.
sync-stash-pull = Stash, Pull and Restore
sync-conflicts-merge = The pull stopped with conflicts. Resolve them, then commit the merge in a terminal.
sync-conflicts-rebase = The pull stopped with conflicts. Resolve them, then run git rebase --continue in a terminal.
sync-conflicts = The pull stopped with conflicts. Resolve them, then commit the merge (or run git rebase --continue) in a terminal.
sync-conflicts-stashed = Your uncommitted changes are in a stash, shown in the sidebar, to restore afterwards.
sync-rejected = The push was refused
sync-rejected-detail = { $upstream } has commits that { $branch } doesn't. Pull them first, then push again.

## Commit box and the commit list's menu

commit-files-show = Show its files
commit-files-hide = Hide its files
commit-no-message = (no message)
commit-open-comments =
    { $count ->
        [one] { $count } open comment on this commit
       *[other] { $count } open comments on this commit
    }
commit-not-pushed = Not pushed to { $upstream }
commit-summary = Summary
commit-description = Description
commit-summary-long = Summaries read best in { $max } characters or fewer
commit-body-long = Line { $line } of the description is over { $max } characters
commit-amend = Amend
commit-amend-tip = Change the last commit instead of making a new one
commit-skip-hooks = Skip hooks
commit-skip-hooks-tip = Don't run pre-commit and commit-msg hooks for the next commit
commit-amend-pushed = The last commit is already pushed. Amending it means a force push, which Vantrel doesn't do.
commit-button = Commit
commit-button-all = Commit all
commit-button-merge = Commit merge
commit-button-amend = Amend last commit
commit-button-amending = Amending…
commit-busy = Committing…
commit-busy-amending = Amending the last commit…
commit-blocked-rebase = A rebase is in progress; finish it in a terminal
commit-blocked-conflicts = Resolve and stage the conflicted files first
commit-blocked-summary = Write a summary first
commit-blocked-nothing = There's nothing to commit
commit-all-title = Commit all changes?
commit-all-detail = Nothing is staged, so Vantrel stages every change, untracked files included, and commits them. It won't ask again.
commit-all-confirm = Commit All
commit-failed-hook = A commit hook stopped the commit
commit-failed = The commit failed
commit-output-left-out =
    { $count ->
        [one] { $count } earlier line of the output is left out
       *[other] { $count } earlier lines of the output are left out
    }
commit-without-hooks = Commit without hooks
commit-undo-last = Undo last commit
commit-merge-note = Merges { $count } commits. The diff shows what it changed on its first parent, { $parent }.
commit-show-less = Show less
commit-show-more =
    { $count ->
        [one] Show { $count } more line
       *[other] Show { $count } more lines
    }
# $when is a time, such as "5m ago".
commit-authored = authored { $when }
commit-committed-by = committed by
commit-parents =
    { $count ->
        [one] parent
       *[other] parents
    }
commit-parent-not-listed = Not in the commit list

## Comments and sending feedback to an agent

send-waiting-on = { $agent } is waiting on { $branch }
send-back-to = Back to { $branch }
send-back-to-tip = Its review is { $branch }'s: go back to reply and send
send-to = Send to { $agent }
send-to-agent = Send to agent
send-agent-waiting = { $agent } is waiting
send-tip-waiting = { $agent } is waiting for your feedback: your replies, new comments, resolves and dismisses since the last send
send-tip-pending = Sent, but no agent has picked it up yet. Tell yours to run `vantrel inbox`, or to wait with `vantrel wait`.
send-tip = Hand your replies, comments, resolves and dismisses since the last send to the agent
comments-open = Open { $count }
comments-done = Done { $count }
comments-all = All
comments-none = No comments here
comments-none-open = Every comment here is resolved or dismissed

## Branch picker

picker-switch = Switch to branch…
picker-base = Compare against…
picker-no-branches = No branches yet
picker-no-match = No branch matches
picker-badge-current = current
picker-badge-worktree = worktree
picker-badge-branch = branch
picker-badge-tag = tag
picker-checked-out-in = Checked out in { $path }
picker-action-compare = Compare
picker-action-compare-tip = Compare with the base without checking it out
picker-action-worktree = Worktree
picker-action-worktree-tip = Check out in a new worktree
picker-folded-remotes =
    { $count ->
        [one] { $count } remote branch
       *[other] { $count } remote branches
    }
picker-folded-tags =
    { $count ->
        [one] { $count } tag
       *[other] { $count } tags
    }
picker-worktree-title = New worktree for { $branch }
picker-worktree-tracking = Makes a local branch { $branch } tracking { $remote }.
picker-worktree-note = Each worktree is its own folder, opened in its own tab.
picker-worktree-folder = FOLDER
picker-worktree-folder-placeholder = Folder for the new worktree
picker-worktree-choose = Choose…
picker-worktree-suggested = Use suggested
picker-worktree-create = Create worktree
picker-worktree-no-folder = Choose a folder for the worktree
picker-worktree-exists = { $branch } is already checked out in a worktree
# The footer's key hints. { $enter } and the like are key names: ⏎, Ctrl+Enter.
picker-hint-confirm = { $enter } choose · ↑↓ move · esc back
picker-hint-current = { $enter } back to its changes
picker-hint-worktree = { $enter } create · esc back
picker-hint-folded = { $enter } show them · or type to search them
picker-hint-base-tag = { $enter } compare against this tag
picker-hint-base-branch = { $enter } compare against this branch
picker-hint-elsewhere = { $enter } open its worktree · { $cmd_enter } compare
picker-hint-blocked = { $cmd_enter } compare · switching waits until the operation is done
picker-hint-switch = { $enter } switch · { $cmd_enter } compare · { $alt_enter } new worktree
picker-hint-graph = { $shift_enter } show in graph
carry-uncommitted =
    { $count ->
        [one] You have { $count } uncommitted file.
       *[other] You have { $count } uncommitted files.
    }
carry-bring = Bring them to { $branch }
carry-bring-note = What git does: they stay in the working tree.
carry-stash = Stash them on { $branch }
carry-stash-note = Restore them from the sidebar when you're back on { $branch }.
carry-worktree-note = Leave this one as it is.

## Diff view

file-count =
    { $count ->
        [one] { $count } file
       *[other] { $count } files
    }
# A large count in a small badge: "12k", "1.2M".
count-thousands = { $count }k
count-millions = { $count }M
file-comments =
    { $count ->
        [one] { $count } comment
       *[other] { $count } comments
    }
file-show-changes = Show changes only
file-show-whole = Show whole file
file-lfs = Git LFS object
file-too-large = Too large to show
file-binary = Binary file
file-same-size = same size
file-tree-empty = No files in this repository yet
file-tree-no-match = No file matches
file-menu-history = File History
file-menu-copy-path = Copy Path
diff-empty-no-base = No base branch found. Choose one with “{ $choose }” above.
diff-empty-uncommitted = No uncommitted changes
diff-empty-commit = This commit doesn't change any files
diff-empty-commits = These commits don't change any files
diff-empty = No changes
diff-no-newline = no newline at end of file
expand-all-files = Expand all files ({ $collapsed } of { $files } collapsed)
expand-shift-all = shift-click for all { $count }
expand-shift-rest = shift-click for the rest of the file
expand-hidden =
    { $count ->
        [one] Show the hidden line
       *[other] Show all { $count } hidden lines
    }
expand-more = Show { $count } more lines
expand-below =
    { $count ->
        [one] Show { $count } line below the previous hunk
       *[other] Show { $count } lines below the previous hunk
    }
expand-above =
    { $count ->
        [one] Show { $count } line above the next hunk
       *[other] Show { $count } lines above the next hunk
    }
context-lines =
    { $count ->
        [one] 1 line
       *[other] { $count } lines
    }
context-whole-files = Whole files
stage-busy-staging = Staging…
stage-busy-unstaging = Unstaging…
stage-busy-discarding =
    { $count ->
        [one] Discarding { $count } file…
       *[other] Discarding { $count } files…
    }
stage-busy-discarding-lines = Discarding lines…
stage-busy-resolving = Resolving…
stage-busy-undoing =
    { $count ->
        [one] Bringing back { $count } file…
       *[other] Bringing back { $count } files…
    }
stage = Stage
stage-all = Stage all
stage-all-tip = Stage every change
stage-hunk = Stage hunk
stage-hunk-tip = Stage this hunk
stage-file-tip = Stage this file
stage-lines =
    { $count ->
        [one] Stage { $count } line
       *[other] Stage { $count } lines
    }
note-mode-changed = Mode changed { $old } → { $new }
note-renamed = Renamed without changes
note-conflict-same-as-head = Same as HEAD in the working tree; Mark resolved keeps it that way
note-empty-file = Empty file
note-conversion-unchanged = Changed, but its text conversion shows no change
note-merge-no-changes = This merge brings no changes onto its first parent
note-symlink = Symlink to { $target }
note-symlink-removed = Symlink to { $target } removed
note-symlink-changed = Symlink now points to { $new } (was { $old })
note-symlink-plain = Symlink
note-submodule-added = Submodule added at { $commit }
note-submodule-removed = Submodule removed (was at { $commit })
note-submodule-moved = Submodule moved from { $old } to { $new }
note-submodule = Submodule
discard-delete-title = Delete { $name }?
discard-delete-detail = It's untracked, so discarding it deletes it.
discard-delete = Delete
discard-file-title = Discard changes to { $name }?
discard-file-detail = Its unstaged changes will be lost; anything staged stays.
discard-all-title = Discard all unstaged changes?
discard-all-detail =
    { $count ->
        [one] Unstaged changes to { $count } file will be lost.
       *[other] Unstaged changes to { $count } files will be lost.
    }
discard-all-untracked-detail =
    { $count ->
        [one] { $count } untracked file will be deleted.
       *[other] { $count } untracked files will be deleted.
    }
discard-all-mixed-detail =
    { $count ->
        [one] Unstaged changes to { $count } file will be lost, and { $untracked ->
            [one] { $untracked } untracked file
           *[other] { $untracked } untracked files
        } deleted.
       *[other] Unstaged changes to { $count } files will be lost, and { $untracked ->
            [one] { $untracked } untracked file
           *[other] { $untracked } untracked files
        } deleted.
    }
discard-lines-title =
    { $count ->
        [one] Discard { $count } changed line?
       *[other] Discard { $count } changed lines?
    }
discard-lines-detail = They'll be taken out of { $name }.
discard-lines-files-detail = They'll be taken out of { $count } files.
# Follows the count of untracked files to be deleted.
discard-untracked-most-in = { $count } of them are in { $folder }.
discard-keep-untracked = Keep untracked files
discard-undo-hint = You can undo it ({ $keys }) until you discard something else.
discard-all = Discard all
discard-all-tip = Discard every unstaged change
discard-hunk = Discard hunk
discard-hunk-tip = Discard this hunk
discard-file-tip = Discard this file's unstaged changes
unstage = Unstage
unstage-all = Unstage all
unstage-all-tip = Unstage everything
unstage-hunk = Unstage hunk
unstage-hunk-tip = Unstage this hunk
unstage-file-tip = Unstage this file
unstage-lines =
    { $count ->
        [one] Unstage { $count } line
       *[other] Unstage { $count } lines
    }
mark-resolved = Mark resolved
mark-resolved-tip = Stage this file as it is now
mark-resolved-markers-tip = It still has conflict markers
unmark-resolved = Unmark resolved
unmark-resolved-tip = Put it back in conflict, as it was before it was staged; the file stays as it is
resolve = Resolve
resolve-tip = Settle the conflict with one side's version, or start it over
# The items of the Resolve menu. $name is a branch, or a commit such as "main~2".
resolve-keep = Keep the version from { $name }
# A revert's other side: the reverted commit's parent.
resolve-keep-before = Keep the version from before { $name }
resolve-keep-ours = Keep our version
resolve-keep-theirs = Keep their version
# After `git stash pop` and the like: the stashed or applied changes.
resolve-keep-incoming = Keep the incoming version
resolve-redo = Restore the conflict markers
resolve-redo-title = Restore the conflict markers in { $name }?
resolve-redo-detail = Your edits to it will be lost, and its markers made afresh from both sides.
resolve-redo-verb = Restore
chip-symlink = symlink
chip-symlink-tip = A symbolic link; its target is shown instead of contents
chip-submodule = submodule
chip-submodule-tip = A submodule; the change is the commit it points to
chip-too-large = too large
chip-binary = binary
chip-latin1-tip = Not valid UTF-8: lines that aren't are shown as Latin-1
chip-mode-tip = File mode { $old } → { $new }
preview-none = No preview
preview-before = Before
preview-after = After
preview-added = Added
# { $size } is a file size or an image's width × height.
preview-too-large = Too large to preview ({ $size })
preview-unreadable = Can't read the file
preview-unknown-format = Not an image format Vantrel can show
preview-decode-failed = Can't decode: { $error }
preview-render-failed = Can't render: { $error }
preview-render-failed-plain = Can't render
preview-empty-image = empty image
tag-tagged = tagged { $when }
tag-tagged-by = tagged by { $who } { $when }
sig-verified = ✓ Verified
sig-verified-tip = Good signature
sig-signed = ✓ Signed
sig-untrusted-tip = Good signature, but the key isn't trusted
sig-expired = Signature expired
sig-expired-tip = Good signature that has expired
sig-key-expired = Key expired
sig-key-expired-tip = Good signature from a key that has since expired
sig-key-revoked = Key revoked
sig-key-revoked-tip = Signed by a key that has been revoked
sig-bad = ✕ Bad signature
sig-bad-tip = The signature doesn't match this commit
sig-unverified = Signed · unverified
sig-unverified-tip = Signed, but it can't be checked here
sig-signer = Signer: { $signer }
sig-key = Key: { $key }
# Headings over the staged, unstaged and conflicted files, in capitals.
group-conflicted = CONFLICTED
group-staged = STAGED
group-unstaged = UNSTAGED
collapse-all-files = Collapse all files
copy-location-old = { $path }:{ $line } (old)
orphan-comments =
    { $count ->
        [one] { $count } open comment on files not in this diff
       *[other] { $count } open comments on files not in this diff
    }

## Comments

composer-title = New commit
composer-hide = Fold the commit box away
composer-staged = Commit staged changes
composer-all =
    { $count ->
        [one] Commit { $count } changed file
       *[other] Commit all { $count } changed files
    }
composer-merge = Commit the merge
composer-amend = Amend the last commit
composer-comment-placeholder = Comment…
composer-reply-placeholder = Reply…
composer-comment = Comment
draft-title-line = New comment on { $file }, line { $line }
draft-title-line-old = New comment on { $file }, line { $line } (old side)
draft-title-lines = New comment on { $file }, lines { $line }–{ $end }
draft-title-lines-old = New comment on { $file }, lines { $line }–{ $end } (old side)
comment-resolved = Resolved
comment-dismissed = Dismissed
comment-status-resolved = resolved
comment-status-dismissed = dismissed
comment-outdated = outdated
comment-kind-comment = comment
comment-kind-question = question
comment-kind-suggestion = suggestion
comment-not-in-diff = not in diff
comment-apply = Apply
comment-reply = Reply
comment-resolve = Resolve
comment-dismiss = Dismiss
comment-reopen = Reopen
comment-suggested-change = Suggested change
comment-collapse = Collapse
comment-show-more = Show more
severity-info = info
severity-minor = minor
severity-major = major
severity-critical = critical

## File history

menu-command-palette = Command Palette…
palette-placeholder = Type a command, branch, file or commit…
palette-no-match = Nothing matches
palette-kind-branch = Branch
palette-kind-file = File
palette-kind-commit = Commit
palette-show = Show { $what }
palette-sidebar-tab = Sidebar: { $tab }
palette-shown = Shown

## Window controls on Windows

window-minimize = Minimize
window-maximize = Maximize
window-restore = Restore
window-close = Close window
