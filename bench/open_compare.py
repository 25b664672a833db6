#!/usr/bin/env python3
"""Opens the opening shapes of bench/make_repos.sh in the app's window with
build/app/vantrel-open-bench, interleaved with `git diff` of the same sides
(the base's merge base with HEAD against the work tree, as the tab's branch
changes compare them), and prints per repository the medians of the times to
the first painted rows and to the whole diff, git's time, and their ratios
taken pair by pair.

Usage: bench/open_compare.py REPOS [--bench PATH] [--runs N] [--names open,open-far] [--seconds S]
REPOS is the folder that bench/make_repos.sh filled."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIRST = re.compile(r"first rows painted ([0-9.]+) ms")
WHOLE = re.compile(r"whole diff painted ([0-9.]+) ms")


def git_diff_ms(repo, read=False):
    """Wall milliseconds of git's whole diff of the tab's sides, written to
    /dev/null, or (read) through a pipe that this script reads to its end."""
    base = subprocess.run(["git", "-C", repo, "merge-base", "origin/main", "HEAD"], check=True,
                          capture_output=True, text=True).stdout.strip()
    cmd = ["git", "-C", repo, "diff", "--find-renames", base, "--"]
    start = time.perf_counter()
    if read:
        with subprocess.Popen(cmd, stdout=subprocess.PIPE) as child:
            while child.stdout.read(1 << 20):
                pass
        if child.returncode:
            sys.exit(f"open_compare: git diff failed in {repo}")
    else:
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def open_ms(bench, repo, seconds):
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    out = subprocess.run([bench, repo, "--seconds", str(seconds)], capture_output=True, text=True, env=env).stderr
    first, whole = FIRST.search(out), WHOLE.search(out)
    if not first or not whole:
        sys.exit(f"open_compare: no timings from {bench} on {repo}:\n{out}")
    return float(first.group(1)), float(whole.group(1))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("repos")
    p.add_argument("--bench", default=os.path.join(ROOT, "build", "app", "vantrel-open-bench"))
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--names", default="open,open-far")
    p.add_argument("--seconds", type=float, default=1.5)
    a = p.parse_args()
    print(f"{'repository':<10} {'first rows':>11} {'whole diff':>11} {'git diff':>9} {'first/git':>10} {'whole/git':>10}"
          f" {'git|read':>9} {'whole/read':>11}")
    for name in a.names.split(","):
        repo = os.path.join(a.repos, name)
        firsts, wholes, gits, r_first, r_whole, reads, r_read = [], [], [], [], [], [], []
        open_ms(a.bench, repo, a.seconds)  # warm-up
        git_diff_ms(repo)
        for _ in range(a.runs):
            g = git_diff_ms(repo)
            f, w = open_ms(a.bench, repo, a.seconds)
            rd = git_diff_ms(repo, read=True)
            reads.append(rd)
            r_read.append(w / rd)
            firsts.append(f)
            wholes.append(w)
            gits.append(g)
            r_first.append(f / g)
            r_whole.append(w / g)
        med = statistics.median
        print(f"{name:<10} {med(firsts):>8.1f} ms {med(wholes):>8.1f} ms {med(gits):>6.1f} ms "
              f"{med(r_first):>9.2f}x {med(r_whole):>9.2f}x {med(reads):>6.1f} ms {med(r_read):>10.2f}x")


if __name__ == "__main__":
    main()
