#!/usr/bin/env python3
"""Peak memory of a replay in map display with NAVIKO_GRAPHICS=kitty.

  bench/kitty_peak.py [--runs N] NAVIKO REPLAY_BENCH REPO_DIR

The replay of a record file of 100 000 lines over the sample map on a
pseudo-terminal of 80 x 25 cells whose output is read as it comes, under GNU
time -v; ESC once "[EOF]" has come. Its "Maximum resident set size", the
largest of the runs. (naviko_replay_bench reads its terminals through
libvterm, which does not take kitty's frames.)

The last lines, after "summary:", are rows of the results table.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time


def one_run(naviko, trip, repo, work, index):
    report = os.path.join(work, f"time{index}.txt")
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(repo)
            env = {k: v for k, v in os.environ.items() if not k.startswith("NAVIKO_")}
            env.update({"NAVIKO_COM1": "", "NAVIKO_GRAPHICS": "kitty", "TERM": "xterm-256color"})
            os.execve("/usr/bin/time", ["time", "-v", "-o", report, naviko, "/m", "samples/tokyo.ini", "/p", trip], env)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 400, 640))
    seen = b""
    typed = False
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                pass
        ended = b"[EOF]" in seen
        seen = seen[-8:]
        if not typed and ended:
            time.sleep(0.2)
            os.write(fd, b"\x1b")
            typed = True
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    os.close(fd)
    with open(report) as f:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    return int(m.group(1)) if m else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("naviko")
    p.add_argument("replay_bench")
    p.add_argument("repo")
    a = p.parse_args()
    if not os.path.exists("/usr/bin/time"):
        print("kitty peak memory: skipped (GNU time is not installed)")
        return 0
    work = tempfile.mkdtemp(prefix="naviko-kitty-")
    try:
        trip = os.path.join(work, "trip.rec")
        subprocess.run([a.replay_bench, "--write-trip", trip, "100000"], check=True, stdout=subprocess.DEVNULL)
        peaks = [one_run(os.path.abspath(a.naviko), trip, os.path.abspath(a.repo), work, i) for i in range(a.runs)]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("replay in map display (kitty), 100000 records: peak " + " ".join(str(k) for k in peaks) + " KB")
    print()
    print("summary:")
    print(f"| peak memory, replay in map display, kitty (100 000 records) | {max(peaks) / 1024:.1f} MB | < 8 MB resident | "
          f"{'met' if max(peaks) < 8 * 1024 else '**missed**'} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
