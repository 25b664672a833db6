#!/usr/bin/env python3
"""Starts the real vantrel-app on a repository again and again, under Xvfb,
and prints the time from the process's start to the first frame that drew
diff rows: the app reports that frame under VANTREL_BENCH_STARTUP=rows as a
reading of the monotonic clock, compared here with the reading taken just
before the start. Each start has a fresh settings folder, so it opens the
repository as its only tab.

Usage: bench/app_start.py REPO [--app PATH] [--runs N] [--size WxH]
With DISPLAY unset an Xvfb server is started for the runs (a screen of
1556x1000 gives the 1400x900 window); with DISPLAY set that display is used.
REPO is for example open/ of the folder that bench/make_repos.sh filled."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = "first-rows-monotonic-ns "


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    sys.exit("app_start: no free X display number")


def start_xvfb(size):
    display = free_display()
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
        if server.poll() is not None or time.monotonic() > deadline:
            server.kill()
            sys.exit("app_start: Xvfb did not start")
        time.sleep(0.02)
    return server, display


def one_start(app, repo, display):
    config = tempfile.mkdtemp(prefix="vantrel-start-")
    env = dict(os.environ)
    env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "VANTREL_CONFIG_DIR": config,
                "VANTREL_BENCH_STARTUP": "rows", "VANTREL_NO_AUTO_UPDATE": "1"})
    try:
        start = time.monotonic_ns()
        proc = subprocess.run([app, repo], env=env, capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        sys.exit(f"app_start: {app} drew no diff rows within 30 s")
    finally:
        shutil.rmtree(config, ignore_errors=True)
    at = proc.stdout.find(KEY)
    if at < 0:
        sys.exit(f"app_start: {app} reported no frame with rows:\n{proc.stdout}{proc.stderr}")
    return (int(proc.stdout[at + len(KEY):].split()[0]) - start) / 1e6


def main():
    p = argparse.ArgumentParser()
    p.add_argument("repo")
    p.add_argument("--app", default=os.path.join(ROOT, "build", "cli", "vantrel-app"))
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--size", default="1556x1000")
    a = p.parse_args()
    server = None
    display = os.environ.get("DISPLAY")
    if not display:
        server, display = start_xvfb(a.size)
    try:
        one_start(a.app, a.repo, display)  # warm-up
        times = [one_start(a.app, a.repo, display) for _ in range(a.runs)]
    finally:
        if server:
            server.kill()
            server.wait()
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"start to first rows, {len(times)} runs (load average {load}): median {statistics.median(times):.1f} ms, "
          f"min {min(times):.1f} ms, max {max(times):.1f} ms")
    print("each: " + " ".join(f"{t:.1f}" for t in times))


if __name__ == "__main__":
    main()
