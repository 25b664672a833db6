#!/usr/bin/env bash
# Makes the repositories that bench/compare.py and bench/same_output.sh run
# against, under one folder (made when missing; repositories already there are
# kept):
#   diff600k/   main and a branch "feature" that rewrites all 300,000 lines of
#               300 files: 600,000 changed lines between main and feature
#   diff1800k/  the same at three times the size (only with BIG=1)
#   small/      900 files over a few folders, a branch "feature" with one
#               commit, and 4 small edits in the work tree
#   untracked/  a small repository (branch "feature" with one commit) with
#               20,000 untracked two-line files
#   review/     300 changed files on "feature" with 20,000 comments, added with
#               `vantrel comment add --batch`; review-empty/ is the same
#               repository without comments
#   log/        2,000 commits on main after the branch "base", with tags and
#               branches on some of them
#   open/       the opening shape of the app's tab: 2,000 commits over 450 C
#               files on main, tags, remote branches with upstreams, and the
#               checked-out branch "feature" of 30 commits over 40 files (about
#               4,000 diff lines against origin/main)
#   open-far/   the same history on branch "far" at main's tip, whose
#               origin/main stayed at the tenth commit: about 100,000 diff
#               lines in 450 files
#   longlines/  50 C files of 4,000 lines of 40 to 90 characters, and a branch
#               "feature" that changes every other line (200,000 changed lines)
# Usage: bench/make_repos.sh DIR [VANTREL]
set -euo pipefail
dir="${1:?usage: make_repos.sh DIR [VANTREL]}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vantrel="${2:-$root/build/cli/vantrel}"
# The review is made from inside its repository: a relative program path must not depend on the folder.
vantrel="$(realpath "$vantrel")"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

export LC_ALL=C GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export GIT_AUTHOR_DATE="1700000000 +0000" GIT_COMMITTER_DATE="1700000000 +0000"
export VANTREL_NO_SKILL_CHECK=1 VANTREL_AUTHOR=bench

fresh() {  # fresh NAME: prints the new repository's path, or nothing when it is there
  local d="$dir/$1"
  if [ -e "$dir/$1.done" ]; then return 0; fi
  rm -rf "$d"
  mkdir -p "$d"
  git -C "$d" init -q -b main
  echo "$d"
}

# files DIR COUNT LINES WORD: COUNT files of LINES lines under DIR/src
files() {
  awk -v dir="$1" -v n="$2" -v lines="$3" -v word="$4" 'BEGIN {
    for (f = 0; f < n; f++) {
      sub_ = sprintf("%s/src/part%02d", dir, f % 20);
      system("mkdir -p " sub_);
      path = sprintf("%s/file%04d.txt", sub_, f);
      for (i = 1; i <= lines; i++) printf "%s %d of file %d, with some more text to make it wider\n", word, i, f > path;
      close(path);
    }
  }'
}

diff_repo() {  # diff_repo NAME FILES
  local d
  d="$(fresh "$1")"
  [ -n "$d" ] || return 0
  files "$d" "$2" 1000 line
  git -C "$d" add -A && git -C "$d" commit -q -m base
  git -C "$d" checkout -q -b feature
  files "$d" "$2" 1000 LINE
  git -C "$d" commit -q -am "rewrite every line"
  touch "$d.done"
}

small_repo() {
  local d
  d="$(fresh small)"
  [ -n "$d" ] || return 0
  awk -v dir="$d" 'BEGIN {
    split("src docs tests scripts modules/a modules/b modules/c", folders, " ");
    for (f = 0; f < 900; f++) {
      sub_ = dir "/" folders[f % 7 + 1];
      system("mkdir -p " sub_);
      path = sprintf("%s/f%03d.c", sub_, f);
      for (i = 1; i <= 120; i++) printf "int value_%d_%d = %d;\n", f, i, i * f > path;
      close(path);
    }
  }'
  git -C "$d" add -A && git -C "$d" commit -q -m base
  git -C "$d" checkout -q -b feature
  sed -i '5s/.*/int committed = 1;/' "$d/src/f007.c"
  git -C "$d" commit -q -am "one change"
  for f in src/f000.c docs/f001.c tests/f002.c modules/a/f004.c; do
    sed -i '10s/.*/int edited = 1;/' "$d/$f"
  done
  touch "$d.done"
}

untracked_repo() {
  local d
  d="$(fresh untracked)"
  [ -n "$d" ] || return 0
  echo tracked > "$d/README"
  git -C "$d" add -A && git -C "$d" commit -q -m base
  git -C "$d" checkout -q -b feature
  echo changed > "$d/README"
  git -C "$d" commit -q -am "one change"
  awk -v dir="$d" 'BEGIN {
    for (f = 0; f < 20000; f++) {
      sub_ = sprintf("%s/new/d%03d", dir, f % 200);
      if (f < 200) system("mkdir -p " sub_);
      path = sprintf("%s/u%05d.txt", sub_, f);
      printf "first line of %d\nsecond line\n", f > path;
      close(path);
    }
  }'
  touch "$d.done"
}

review_repo() {
  local d
  d="$(fresh review)"
  [ -n "$d" ] || return 0
  files "$d" 300 200 line
  git -C "$d" add -A && git -C "$d" commit -q -m base
  git -C "$d" checkout -q -b feature
  # every third line changed in every file
  find "$d/src" -name '*.txt' -print0 | xargs -0 sed -i '0~3s/^line/changed/'
  git -C "$d" commit -q -am "change every third line"
  rm -rf "$dir/review-empty"
  cp -a "$d" "$dir/review-empty"
  # 20,000 comments: 66 or 67 on each file, on new-side lines 1..200
  awk 'BEGIN {
    sev[0] = "info"; sev[1] = "minor"; sev[2] = "major"; sev[3] = "critical";
    for (c = 0; c < 20000; c++) {
      f = c % 300; line = (c * 7) % 199 + 1;
      printf "{\"file\":\"src/part%02d/file%04d.txt\",\"line\":%d,\"end_line\":%d,\"body\":\"note %d on this line\\nsecond line of the note\",\"severity\":\"%s\"}\n", f % 20, f, line, line + 1, c, sev[c % 4];
    }
  }' > "$dir/review-batch.jsonl"
  (cd "$d" && "$vantrel" comment add --batch "$dir/review-batch.jsonl" > /dev/null)
  # a few on the old side, some resolved, and edits that move or outdate others
  awk 'BEGIN {
    for (c = 0; c < 50; c++)
      printf "{\"file\":\"src/part%02d/file%04d.txt\",\"line\":%d,\"side\":\"old\",\"body\":\"old %d\",\"kind\":\"question\"}\n", c % 20, c, 3 * (c % 60) + 3, c;
  }' > "$dir/review-batch-old.jsonl"
  (cd "$d" && "$vantrel" comment add --batch "$dir/review-batch-old.jsonl" > /dev/null)
  (cd "$d" && "$vantrel" comments --json | grep -o '"id":"[0-9a-f]*"' | awk -F'"' 'NR <= 5 { print $4 }' |
     while read -r id; do "$vantrel" comment resolve "$id" > /dev/null; done)
  for f in 0 1 2 3 4 5 6 7 8 9; do
    p="$d/src/part$(printf %02d $f)/file$(printf %04d $f).txt"
    { printf 'inserted one\ninserted two\ninserted three\n'; cat "$p"; } > "$p.new" && mv "$p.new" "$p"
  done
  for f in 10 11 12 13 14 15 16 17 18 19; do
    sed -i '50,120s/.*/rewritten/' "$d/src/part$(printf %02d $f)/file$(printf %04d $f).txt"
  done
  touch "$dir/review.done"
}

log_repo() {
  local d
  d="$(fresh log)"
  [ -n "$d" ] || return 0
  git -C "$d" commit -q --allow-empty -m base
  git -C "$d" branch base
  awk 'BEGIN {
    for (i = 1; i <= 2000; i++) {
      print "commit refs/heads/main"; print "mark :" i;
      print "author Bench <bench@example.com> " (1700000000 + i) " +0000";
      print "committer Bench <bench@example.com> " (1700000000 + i) " +0000";
      m = "change number " i " of the long history";
      print "data " length(m); print m;
      if (i == 1) print "from refs/heads/main^0";
      print "M 100644 inline f" (i % 50); print "data " length(i ""); print i; print "";
      if (i % 100 == 0) { print "reset refs/tags/v" i; print "from :" i; print ""; }
      if (i % 250 == 0) { print "reset refs/heads/topic" i; print "from :" i; print ""; }
    }
  }' | git -C "$d" fast-import --quiet
  git -C "$d" reset -q --hard main
  touch "$d.done"
}

# The line texts of the opening shapes: C statements of 40 to 90 characters.
C_LINES='
function cline(f, i, tag,   s, n, pad) {
  s = sprintf("    total_%d_%d = update_value(total_%d_%d, \"%s\");", f, i, f, i, tag);
  n = 40 + (f * 31 + i * 17 + length(tag) * 7) % 51;
  pad = " // the running total of this part of the table, kept for later";
  if (length(s) < n) s = s substr(pad, 1, n - length(s));
  return s;
}'

# open_history DIR: main with 2,000 commits over 450 files (each touched about
# 4 times: every fifth line rewritten and 22 lines added a time) and the branch
# "feature" of 30 commits forked at main~10, each touching 2 of 40 files.
open_history() {
  awk "$C_LINES"'
  # The text of file f after v commits of main and w of the feature branch.
  function content(f, v, w,   s, i, j, r, jf, k) {
    s = "";
    for (i = 1; i <= 60; i++) {
      r = i % 5; j = v - ((v - r) % 5 + 5) % 5;
      jf = 0;
      if (w >= 1) { r = i % 11; jf = w - ((w - r) % 11 + 11) % 11; }
      if (jf >= 1) s = s cline(f, i, "feature " jf) "\n";
      else if (j >= 1) s = s cline(f, i, "version " j) "\n";
      else s = s cline(f, i, "first") "\n";
    }
    for (j = 1; j <= v; j++)
      for (k = 1; k <= 22; k++) s = s cline(f, 100 * j + k, "added in " j) "\n";
    for (j = 1; j <= w; j++)
      for (k = 1; k <= 30; k++) s = s cline(f, 7000 + 100 * j + k, "feature part " j) "\n";
    return s;
  }
  function path(f) { return sprintf("src/mod%02d/unit%03d.c", f % 30, f); }
  function commit(ref, mark, from, t, msg) {
    print "commit " ref; print "mark :" mark;
    print "author Bench <bench@example.com> " t " +0000";
    print "committer Bench <bench@example.com> " t " +0000";
    print "data " length(msg); print msg;
    if (from != "") print "from " from;
  }
  function put(f, v, w,   s) { s = content(f, v, w); print "M 100644 inline " path(f); print "data " length(s); printf "%s\n", s; }
  BEGIN {
    t = 1500000000;
    commit("refs/heads/main", 1, "", t, "start the table");
    for (f = 0; f < 450; f++) { vm[f] = 0; put(f, 0, 0); }
    print "";
    for (c = 1; c <= 2000; c++) {
      f = (c * 7) % 450; vm[f]++;
      commit("refs/heads/main", c + 1, "", t + c * 3600, "update part " f " of the table (" c ")");
      put(f, vm[f], 0); print "";
      if (c % 100 == 0) { print "reset refs/tags/v" c / 100 ".0"; print "from :" c + 1; print ""; }
      if (c % 250 == 0) {
        print "reset refs/heads/topic" c; print "from :" c + 1; print "";
        print "reset refs/remotes/origin/topic" c; print "from :" c + 1; print "";
      }
      if (c == 1990) for (g = 0; g < 450; g++) fork[g] = vm[g];
    }
    print "reset refs/remotes/origin/main"; print "from :2001"; print "";
    for (k = 1; k <= 30; k++) {
      commit("refs/heads/feature", 3000 + k, k == 1 ? ":1991" : "", t + 2000 * 3600 + k * 60, "feature step " k);
      for (h = 0; h < 2; h++) { f = ((2 * k + h) % 40) * 11; wf[f]++; put(f, fork[f], wf[f]); }
      print "";
      if (k == 25) { print "reset refs/remotes/origin/feature"; print "from :3025"; print ""; }
    }
  }' | git -C "$1" fast-import --quiet
  git -C "$1" symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main
  git -C "$1" config remote.origin.url "$dir/open-origin-none.git"
  git -C "$1" config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'
  for b in main feature; do
    git -C "$1" config "branch.$b.remote" origin
    git -C "$1" config "branch.$b.merge" "refs/heads/$b"
  done
}

# settled DIR: the index is written again a second after the checkout, so
# that git trusts its file times as in a clone used for a while (a file
# written in the same second as the index is read again by every status).
settled() {
  sleep 1
  git -C "$1" status > /dev/null
}

open_repos() {
  local d f
  d="$(fresh open)"
  if [ -n "$d" ]; then
    open_history "$d"
    git -C "$d" checkout -q -f feature
    settled "$d"
    touch "$d.done"
  fi
  f="$(fresh open-far)"
  if [ -n "$f" ]; then
    open_history "$f"
    git -C "$f" checkout -q -f -b far main
    git -C "$f" update-ref refs/remotes/origin/main "$(git -C "$f" rev-parse 'main~1990')"
    settled "$f"
    touch "$f.done"
  fi
}

longlines_repo() {
  local d
  d="$(fresh longlines)"
  [ -n "$d" ] || return 0
  # long FROM_TAG EVERY: every line, or every other one, with the tag
  long() {
    awk -v dir="$d" -v tag="$1" -v every="$2" "$C_LINES"'
    BEGIN {
      for (f = 0; f < 50; f++) {
        sub_ = sprintf("%s/src/part%02d", dir, f % 10);
        system("mkdir -p " sub_);
        p = sprintf("%s/table%02d.c", sub_, f);
        for (i = 1; i <= 4000; i++) print cline(f, i, (i % every == 0) ? tag : "kept") > p;
        close(p);
      }
    }'
  }
  long kept 1
  git -C "$d" add -A && git -C "$d" commit -q -m base
  git -C "$d" checkout -q -b feature
  long changed 2
  git -C "$d" commit -q -am "change every other line"
  settled "$d"
  touch "$d.done"
}

diff_repo diff600k 300
[ "${BIG:-0}" = 1 ] && diff_repo diff1800k 900
small_repo
untracked_repo
review_repo
log_repo
open_repos
longlines_repo
echo "$dir"
