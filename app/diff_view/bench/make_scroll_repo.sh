#!/usr/bin/env bash
# Makes the repository the diff pane's scroll benchmark runs on: branch
# "main" with FILES files of LINES lines of code-like text, and branch
# "feature" that rewrites every line, so main..feature has 2 x FILES x LINES
# changed lines (200,000 by default: 50 files of 2,000 lines). Lines carry
# tabs, and some are long, wide or hold control characters.
#
# Usage: app/diff_view/bench/make_scroll_repo.sh DIR [FILES] [LINES]
set -euo pipefail
dir="${1:?usage: make_scroll_repo.sh DIR [FILES] [LINES]}"
files="${2:-50}"
lines="${3:-2000}"
export LC_ALL=C GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export GIT_AUTHOR_DATE="1700000000 +0000" GIT_COMMITTER_DATE="1700000000 +0000"
rm -rf "$dir"
mkdir -p "$dir"
git -C "$dir" init -q -b main

# write WORD: every file's lines with WORD in them
write() {
  awk -v dir="$dir" -v n="$files" -v lines="$lines" -v word="$1" 'BEGIN {
    for (f = 0; f < n; f++) {
      sub_ = sprintf("%s/src/mod%02d", dir, f % 10);
      system("mkdir -p " sub_);
      path = sprintf("%s/file%03d.c", sub_, f);
      for (i = 1; i <= lines; i++) {
        if (i % 97 == 0) {
          long_ = "";
          for (k = 0; k < 40; k++) long_ = long_ sprintf("arg_%d_%s, ", k, word);
          printf "\tcall(%s);\n", long_ > path;
        } else if (i % 53 == 0) {
          printf "\tconst char *s%d = \"\xe4\xb8\xad\xe6\x96\x87 %s \x1b[0m\";\n", i, word > path;
        } else if (i % 7 == 0) {
          printf "} /* %s %d */\n", word, i > path;
        } else {
          printf "\tint %s_%d = compute(%d, %d);\t// %s line %d of file %d\n", word, i, i, f, word, i, f > path;
        }
      }
      close(path);
    }
  }'
}

write value
git -C "$dir" add -A
git -C "$dir" commit -q -m base
git -C "$dir" checkout -q -b feature
write VALUE
git -C "$dir" add -A
git -C "$dir" commit -q -m rewrite
git -C "$dir" checkout -q main
echo "$dir: $(git -C "$dir" diff --numstat main feature | awk '{a += $1; d += $2} END {print a + d}') changed lines"
