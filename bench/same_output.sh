#!/usr/bin/env bash
# Saves what the listing commands print on the bench repositories, so that two
# builds can be compared byte for byte:
#   bench/same_output.sh save REPOS VANTREL OUT     writes OUT/<row>.{out,err,code}
#   bench/same_output.sh compare REPOS OLD NEW      saves both and compares them
#   bench/same_output.sh check REPOS NEW SAVED      compares NEW with outputs saved before
# REPOS is the folder that bench/make_repos.sh filled. The commands only read,
# so both builds see the same repositories.
set -euo pipefail

save() {
  local repos vantrel out="$3"
  repos="$(realpath "$1")" vantrel="$(realpath "$2")"
  mkdir -p "$out"
  export LC_ALL=C GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null VANTREL_NO_SKILL_CHECK=1
  unset VANTREL_AGENT CODEX_THREAD_ID CODEX_SANDBOX CLAUDECODE CLAUDE_CODE_SESSION_ID AI_AGENT
  one() {  # one NAME REPO ARGS...
    local name="$1" repo="$2"
    shift 2
    local code=0
    (cd "$repos/$repo" && "$vantrel" "$@" > "$out/$name.out" 2> "$out/$name.err") || code=$?
    echo "$code" > "$out/$name.code"
  }
  for t in branch-committed branch; do
    one "diff600k-diff-$t" diff600k diff -t "$t" --base main
    one "diff600k-json-$t" diff600k diff --json -t "$t" --base main
    one "diff600k-stat-$t" diff600k diff --stat -t "$t" --base main
  done
  one diff600k-status diff600k status --base main
  one diff600k-status-json diff600k status --json --base main
  for repo in small untracked review review-empty; do
    one "$repo-status" "$repo" status
    one "$repo-status-json" "$repo" status --json
    one "$repo-status-worktree" "$repo" status -t worktree
    one "$repo-diff" "$repo" diff
    one "$repo-diff-json" "$repo" diff --json
    one "$repo-diff-worktree" "$repo" diff -t worktree
  done
  for repo in review review-empty; do
    one "$repo-comments" "$repo" comments
    one "$repo-comments-all" "$repo" comments --status all
    one "$repo-comments-file" "$repo" comments --file src/part03/file0003.txt
    one "$repo-comments-json" "$repo" comments --json
    one "$repo-comments-bad" "$repo" comments --status Open
    one "$repo-export" "$repo" export
    one "$repo-export-all" "$repo" export --all
    one "$repo-export-json" "$repo" export --json
    one "$repo-diff-nocomments" "$repo" diff --no-comments
    one "$repo-diff-committed" "$repo" diff -t branch-committed
    one "$repo-inbox" "$repo" inbox --json
  done
  one log-log log log --base base
  one log-log-json log log --json --base base
  one log-log-range log log -t v100..v2000
  one log-log-commit log log -t topic500
  one log-status log status --base base
}

case "${1:-}" in
  save) save "$2" "$3" "$4" ;;
  compare | check)
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    if [ "$1" = compare ]; then
      old="$tmp/old"
      save "$2" "$3" "$old"
      save "$2" "$4" "$tmp/new"
    else
      old="$4"
      save "$2" "$3" "$tmp/new"
    fi
    if diff -r -q "$old" "$tmp/new"; then
      echo "same output: $(ls "$old" | wc -l) files"
    else
      exit 1
    fi
    ;;
  *) echo "usage: same_output.sh save REPOS VANTREL OUT | compare REPOS OLD NEW | check REPOS NEW SAVED" >&2; exit 2 ;;
esac
