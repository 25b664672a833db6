#!/usr/bin/env python3
"""Opens two review shapes made from a clone of a real project's bundle in
build/app/vantrel-open-bench, interleaved with `git diff` of the same sides,
and prints the medians of the times to the first painted rows and to the whole
diff, git's time, and their ratios taken pair by pair.

The shapes (made once in DIR, which is kept for later runs):
  near/  branch "review" at the bundle's tip against master 30 commits back
  tag/   branch "review" at the bundle's tip against the tag given (3.0)
Both have a few uncommitted edits and untracked files. The base is master
(and origin/master, which the tab compares with) moved back to the base's
commit. Each opening finds the index as the clone left it (its file times
racing the index's own, so git reads those files again) with --index clone,
the default; --index settled opens after a plain `git status` has written it
again a second later, as in a clone used for a while; --index reopen leaves
the clone's index to the first (warm-up) opening and opens again after it,
with the index as the app left it; --index second puts the clone's index
back before each round and opens twice, one process after the other,
measuring both (the second finds what the first left beside the index).

Usage: bench/open_real.py BUNDLE DIR [--bench PATH] [--runs N] [--seconds S]
                          [--tag 3.0] [--index clone|settled|reopen|second] [--names near,tag]
e.g.   taskset -c 0-7 bench/open_real.py ../shared/bench/tmux.bundle /tmp/real"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open_compare import open_ms  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The file in a shape's git folder that names its sides: the tip, then the base.
SIDES = "bench-sides"


def git(repo, *args, capture=False):
    r = subprocess.run(["git", "-C", repo, *args], check=True, text=True,
                       stdout=subprocess.PIPE if capture else subprocess.DEVNULL)
    return r.stdout.strip() if capture else None


def make_shape(bundle, repo, base_rev):
    """Clones the bundle into `repo` and points master and origin/master at
    base_rev (resolved in the clone), with "review" checked out at the tip."""
    tmp = repo + ".making"
    shutil.rmtree(tmp, ignore_errors=True)
    subprocess.run(["git", "clone", "-q", "--no-checkout", bundle, tmp], check=True)
    git(tmp, "config", "user.name", "Bench")
    git(tmp, "config", "user.email", "bench@example.com")
    tip = git(tmp, "rev-parse", "HEAD", capture=True)
    base = git(tmp, "rev-parse", base_rev + "^{commit}", capture=True)
    git(tmp, "checkout", "-q", "-b", "review", tip)
    # The sides, kept for set_sides: a clone stays for later runs, and
    # whatever moves its branches meanwhile (the app's own fetch moves
    # origin/master to the bundle's tip) would change the shape measured.
    with open(os.path.join(tmp, ".git", SIDES), "w") as f:
        f.write(f"{tip} {base}\n")
    # A few uncommitted edits and untracked files.
    tracked = git(tmp, "ls-files", "*.c", capture=True).split("\n")
    for path in tracked[:3]:
        with open(os.path.join(tmp, path), "a") as f:
            f.write("/* an edit not yet committed */\n")
    for n in range(3):
        with open(os.path.join(tmp, f"notes-{n}.txt"), "w") as f:
            f.write(f"untracked note {n}\n" * 20)
    # The index as the checkout wrote it, with its file time, for --index clone.
    shutil.copy2(os.path.join(tmp, ".git", "index"), os.path.join(tmp, ".git", "index.as-cloned"))
    os.rename(tmp, repo)


def set_sides(repo):
    """Points master and origin/master at the shape's base again; refuses a
    clone whose checked-out review is no longer at the shape's tip (its work
    tree moved with it, so it is another shape)."""
    with open(os.path.join(repo, ".git", SIDES)) as f:
        tip, base = f.read().split()
    branch = subprocess.run(["git", "-C", repo, "symbolic-ref", "-q", "HEAD"], text=True,
                            stdout=subprocess.PIPE).stdout.strip()
    if branch != "refs/heads/review" or git(repo, "rev-parse", "HEAD", capture=True) != tip:
        sys.exit(f"open_real: {repo} no longer has review checked out at the shape's tip; remove it to make it again")
    git(repo, "update-ref", "refs/heads/master", base)
    git(repo, "update-ref", "refs/remotes/origin/master", base)


def restore_index(repo, mode, first=False):
    gd = os.path.join(repo, ".git")
    if mode == "reopen" and not first:
        return
    # Put in place as git writes an index: a new file renamed over it, so that
    # it is another file than the one it replaces, times and all.
    def put_back(saved):
        shutil.copy2(os.path.join(gd, saved), os.path.join(gd, "index.bench-new"))
        os.replace(os.path.join(gd, "index.bench-new"), os.path.join(gd, "index"))
    if mode in ("clone", "reopen", "second"):
        put_back("index.as-cloned")
    elif not os.path.exists(os.path.join(gd, "index.settled")):
        time.sleep(1.1)
        subprocess.run(["git", "-C", repo, "status"], check=True, stdout=subprocess.DEVNULL)
        shutil.copy2(os.path.join(gd, "index"), os.path.join(gd, "index.settled"))
    else:
        put_back("index.settled")


def git_diff_ms(repo):
    """Wall milliseconds of git's whole diff of the tab's sides (the merge base
    of origin/master and HEAD against the work tree), written to /dev/null."""
    base = git(repo, "merge-base", "origin/master", "HEAD", capture=True)
    start = time.perf_counter()
    subprocess.run(["git", "-C", repo, "diff", "--find-renames", base, "--"], check=True,
                   stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bundle")
    p.add_argument("dir")
    p.add_argument("--bench", default=os.path.join(ROOT, "build", "app", "vantrel-open-bench"))
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--seconds", type=float, default=2.0)
    p.add_argument("--tag", default="3.0")
    p.add_argument("--index", choices=("clone", "settled", "reopen", "second"), default="clone")
    p.add_argument("--names", default="near,tag")
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    bases = {"near": "master~30", "tag": a.tag}
    print(f"index as {a.index}; {os.cpu_count()} processors, {len(os.sched_getaffinity(0))} usable")
    print(f"{'shape':<6} {'first rows':>11} {'whole diff':>11} {'git diff':>9} {'first/git':>10} {'whole/git':>10}")
    for name in a.names.split(","):
        repo = os.path.join(a.dir, name)
        if not os.path.isdir(repo):
            make_shape(os.path.abspath(a.bundle), repo, bases[name])
        elif not os.path.exists(os.path.join(repo, ".git", SIDES)):
            sys.exit(f"open_real: {repo} was made by an older version of this bench; remove it to make it again")
        set_sides(repo)
        firsts, wholes, gits, r_first, r_whole = [], [], [], [], []
        before = [[], [], [], []]  # with --index second: the first process's figures and ratios
        restore_index(repo, a.index, first=True)
        open_ms(a.bench, repo, a.seconds)  # warm-up
        for _ in range(a.runs):
            restore_index(repo, a.index)
            g = git_diff_ms(repo)
            restore_index(repo, a.index)
            if a.index == "second":
                f0, w0 = open_ms(a.bench, repo, a.seconds)
                for column, value in zip(before, (f0, w0, f0 / g, w0 / g)):
                    column.append(value)
            f, w = open_ms(a.bench, repo, a.seconds)
            firsts.append(f)
            wholes.append(w)
            gits.append(g)
            r_first.append(f / g)
            r_whole.append(w / g)
        med = statistics.median
        if a.index == "second":
            print(f"{name + ' 1':<6} {med(before[0]):>8.1f} ms {med(before[1]):>8.1f} ms {med(gits):>6.1f} ms "
                  f"{med(before[2]):>9.2f}x {med(before[3]):>9.2f}x", flush=True)
            name += " 2"
        print(f"{name:<6} {med(firsts):>8.1f} ms {med(wholes):>8.1f} ms {med(gits):>6.1f} ms "
              f"{med(r_first):>9.2f}x {med(r_whole):>9.2f}x", flush=True)


if __name__ == "__main__":
    main()
