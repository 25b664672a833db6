#!/usr/bin/env python3
"""Runs each vantrel command next to its git counterpart (or next to the same
command on an empty review), interleaved, and prints the median wall times,
their ratio, the peak memory and the output size of each row.

Usage: bench/compare.py REPOS [--vantrel PATH] [--baseline PATH] [--runs N] [--rows a,b,...]
REPOS is the folder that bench/make_repos.sh filled. With --baseline, an
earlier build runs in the same rounds too, and its ratio is printed beside."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(argv, cwd, env):
    """One run: wall seconds, peak resident memory in KiB, exit status."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            fd = os.open(os.devnull, os.O_RDWR)
            os.dup2(fd, 0)
            os.dup2(fd, 1)
            os.dup2(fd, 2)
            os.execvpe(argv[0], argv, env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def output_size(argv, cwd, env):
    import subprocess
    return len(subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout)


def rows(repos, vantrel, baseline=None):
    r = lambda name: os.path.join(repos, name)
    fmt = "--format=%h%d %s (%an)"
    return [
        ("diff-text", "vantrel diff, 600,000 changed lines",
         r("diff600k"), [vantrel, "diff", "-t", "branch-committed", "--base", "main"],
         r("diff600k"), ["git", "diff", "--find-renames", "--full-index", "main", "HEAD"]),
        ("diff-json", "vantrel diff --json, 600,000 changed lines",
         r("diff600k"), [vantrel, "diff", "--json", "-t", "branch-committed", "--base", "main"],
         r("diff600k"), ["git", "diff", "--find-renames", "--full-index", "main", "HEAD"]),
        ("status-big", "vantrel status, 600,000 changed lines",
         r("diff600k"), [vantrel, "status", "--base", "main"],
         r("diff600k"), ["git", "diff", "--find-renames", "--full-index", "main"]),
        ("status-small", "vantrel status, 900 files with 4 edits",
         r("small"), [vantrel, "status"],
         r("small"), ["git", "status", "--porcelain=v2"]),
        ("status-untracked", "vantrel status, 20,000 untracked files",
         r("untracked"), [vantrel, "status"],
         r("untracked"), ["git", "status", "--porcelain=v2", "-uall"]),
        ("comments", "vantrel comments, 20,000 comments vs none",
         r("review"), [vantrel, "comments"],
         r("review-empty"), [vantrel, "comments"]),
        ("comment-add", "vantrel comment add, into 20,000 events vs none",
         r("review-add"), [vantrel, "comment", "add", "--file", "src/part00/file0000.txt", "--line", "3",
                           "--body", "one more"],
         r("review-empty-add"), [vantrel, "comment", "add", "--file", "src/part00/file0000.txt", "--line", "3",
                                 "--body", "one more"]),
        ("comment-add-stale", "vantrel comment add into 20,000 events, stale index vs one git wrote",
         r("review-add"), [vantrel, "comment", "add", "--file", "src/part00/file0000.txt", "--line", "3",
                           "--body", "one more"],
         r("review-settled-add"), [vantrel, "comment", "add", "--file", "src/part00/file0000.txt", "--line", "3",
                                   "--body", "one more"]),
        ("log", "vantrel log, 2,000 commits",
         r("log"), [vantrel, "log", "--base", "base"],
         r("log"), ["git", "log", "--decorate=short", fmt, "base..main"]),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("repos")
    ap.add_argument("--vantrel", default=os.path.join(ROOT, "build", "cli", "vantrel"))
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--rows", default="")
    ap.add_argument("--baseline", default="")
    a = ap.parse_args()
    repos = os.path.abspath(a.repos)
    vantrel = os.path.abspath(a.vantrel)
    # The adds go into copies, so the review itself keeps its 20,000 comments.
    # A copied work tree is another set of files (inodes, change times): the
    # index's stat data no longer match them, as after a clone or a checkout,
    # until a git command writes the index again (review-settled-add).
    for src, dst in (("review", "review-add"), ("review-empty", "review-empty-add"), ("review", "review-settled-add")):
        d = os.path.join(repos, dst)
        if os.path.exists(d):
            shutil.rmtree(d)
        shutil.copytree(os.path.join(repos, src), d, symlinks=True)
    time.sleep(1.1)  # files older than the index git writes now: none of them racing it
    subprocess.run(["git", "-C", os.path.join(repos, "review-settled-add"), "status"], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, LC_ALL="C", VANTREL_NO_SKILL_CHECK="1", VANTREL_AUTHOR="bench",
               GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    for k in ("VANTREL_AGENT", "CODEX_THREAD_ID", "CODEX_SANDBOX", "CLAUDECODE", "CLAUDE_CODE_SESSION_ID", "AI_AGENT"):
        env.pop(k, None)
    wanted = set(filter(None, a.rows.split(",")))
    baseline = os.path.abspath(a.baseline) if a.baseline else ""
    head = f"{'row':<18}{'vantrel ms':>11}{'other ms':>10}{'ratio':>7}{'peak MiB':>10}{'out MiB':>9}{'peak/out':>9}"
    if baseline:
        head += f"{'before ms':>11}{'ratio':>7}{'peak MiB':>10}"
    print(head)
    for key, _, cwd_a, argv_a, cwd_b, argv_b in rows(repos, vantrel):
        if wanted and key not in wanted:
            continue
        # The baseline build runs the same command (and, for the rows that
        # compare two vantrel runs, the same other side).
        swap = lambda argv: [baseline] + argv[1:] if argv[0] == vantrel else argv
        runs = [("a", argv_a, cwd_a), ("b", argv_b, cwd_b)]
        if baseline:
            runs.append(("c", swap(argv_a), cwd_a))
            if argv_b[0] == vantrel:
                runs.append(("d", swap(argv_b), cwd_b))
        for _, argv, cwd in runs:  # one warm-up run of each
            run(argv, cwd, env)
        times = {k: [] for k, _, _ in runs}
        peaks = {k: [] for k, _, _ in runs}
        for i in range(a.runs):
            order = runs[i % len(runs):] + runs[:i % len(runs)]
            for k, argv, cwd in order:
                wall, rss, code = run(argv, cwd, env)
                if code != 0:
                    print(f"{key}: {' '.join(argv)} exited with {code}", file=sys.stderr)
                times[k].append(wall)
                peaks[k].append(rss)
        out = output_size(argv_a, cwd_a, env) if not key.startswith("comment-add") else 0
        med = lambda k: statistics.median(times[k]) * 1000
        peak = lambda k: statistics.median(peaks[k]) / 1024
        out_mib = out / (1 << 20)
        ratio_mem = f"{peak('a') / out_mib:9.2f}" if out_mib >= 1 else f"{'':>9}"
        line = f"{key:<18}{med('a'):11.1f}{med('b'):10.1f}{med('a') / med('b'):7.2f}{peak('a'):10.1f}{out_mib:9.1f}{ratio_mem}"
        if baseline:
            other = med("d") if "d" in times else med("b")
            line += f"{med('c'):11.1f}{med('c') / other:7.2f}{peak('c'):10.1f}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
