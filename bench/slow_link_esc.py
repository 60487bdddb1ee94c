#!/usr/bin/env python3
"""ESC to the last screen through a slow terminal link, in the map display.

  bench/slow_link_esc.py [--rounds N] [--rate BYTES_PER_S] [--before NAVIKO]
                         [--lines-per-second L] [--esc-after S] NAVIKO SAMPLES_PARENT

naviko runs on a new pseudo-terminal (80 x 25 cells of 8 x 16 pixels) and
replays samples/tokyo-walk.rec over samples/tokyo.ini at L lines a second.
The bench plays the terminal at the other end of a link of R bytes a second:
it reads the pty's master through a token bucket and answers what the
program asks when it reads the question, as the terminal would once it has
drawn everything before it (the device attributes, the sixel geometry and
the kitty graphics query; the status request, ESC [ 5 n, with ESC [ 0 n):

  sixel    as xterm -ti vt340 answers (attribute 4, sixel, and a geometry)
  kitty    as kitty answers (the graphics query OK)
  braille  as a plain xterm answers (no sixel, no kitty)

S seconds after the first picture has been read the bench types ESC, and
times from then until the program has exited and the reader has taken the
last byte the program wrote (the end of the line: the master reads EIO).
The bytes on the line (what the program has written, /proc/PID/io wchar,
less what the reader has taken) are noted too, the most while the replay
runs and when ESC is typed: the frames on their way.

With --before, a second binary (the program as it was before) runs the same
rounds, the two in turn, mode by mode; the figures are medians. The load
average is noted at the start and the end. The last lines, after
"summary:", are rows of the results table.
"""
import argparse
import fcntl
import os
import re
import select
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

ANSWERS = {
    "sixel": {
        b"\x1b[c": b"\x1b[?63;1;2;4;6;9;15;16;22;28c",
        b"\x1b[?2;1;0S": b"\x1b[?2;0;800;480S",
        b"\x1b[?2;4;0S": b"\x1b[?2;0;1000;1000S",
    },
    "kitty": {
        b"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\": b"\x1b_Gi=31;OK\x1b\\",
        b"\x1b[c": b"\x1b[?62;c",
    },
    "braille": {
        b"\x1b[c": b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
        b"\x1b[?2;1;0S": b"\x1b[?2;1;0S",
        b"\x1b[?2;4;0S": b"\x1b[?2;1;0S",
    },
}
STATUS = b"\x1b[5n"
STATUS_ANSWER = b"\x1b[0n"
PICTURE = {"sixel": b"\x1bP", "kitty": b"\x1b_G", "braille": "\u2800".encode()[:2]}
RUN_LIMIT_S = 60


def spawn(naviko, cwd, env, record):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 640, 400))
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.close(master)
            os.close(slave)
            os.chdir(cwd)
            os.execve(naviko, ["naviko", "/m", "samples/tokyo.ini", "/p", record], env)
        finally:
            os._exit(127)
    os.close(slave)
    return pid, master


def written(pid):
    """Bytes the program has written (it writes to nothing but the terminal)."""
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def trip(samples_parent, folder, copies):
    """The walk there and back, copies times: a replay long enough to type ESC in."""
    with open(os.path.join(samples_parent, "samples", "tokyo-walk.rec"), "rb") as f:
        lines = f.read().splitlines(keepends=True)
    path = os.path.join(folder, "walk.rec")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        for i in range(copies):
            f.write(b"".join(lines if i % 2 == 0 else lines[::-1]))
    return path


def one_run(naviko, cwd, mode, args):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("NAVIKO_") and k not in ("KITTY_WINDOW_ID", "TERM_PROGRAM")}
    env.update({"TERM": "xterm-256color", "NAVIKO_COM1": "", "NAVIKO_REPLAY_RATE": str(args.lines_per_second)})
    answers = dict(ANSWERS[mode])
    answers[STATUS] = STATUS_ANSWER
    pattern = re.compile(b"|".join(re.escape(q) for q in answers))
    longest = max(len(q) for q in answers)
    pid, master = spawn(naviko, cwd, env, args.trip)
    start = time.monotonic()
    tokens, refilled = 0.0, start
    burst = max(512.0, args.rate * 0.005)
    tail = b""
    seen_picture = False
    picture_at = esc_at = exited_at = last_byte_at = None
    status = None
    peak = 0
    taken = 0
    at_esc = None
    after_esc = bytearray()
    try:
        while time.monotonic() - start < RUN_LIMIT_S:
            now = time.monotonic()
            if status is None:
                done, wait_status = os.waitpid(pid, os.WNOHANG)
                if done:
                    status, exited_at = os.waitstatus_to_exitcode(wait_status), now
            if esc_at is None and picture_at is not None:
                out = written(pid)
                if out is not None:
                    peak = max(peak, out - taken)
                if now - picture_at >= args.esc_after:
                    os.write(master, b"\x1b")
                    esc_at = time.monotonic()
                    at_esc = (out - taken) if out is not None else None
            tokens = min(burst, tokens + (now - refilled) * args.rate)
            refilled = now
            if tokens < 256:
                time.sleep((256 - tokens) / args.rate)
                continue
            r, _, _ = select.select([master], [], [], 0.005)
            if not r:
                continue
            try:
                data = os.read(master, int(tokens))
            except OSError:
                break  # every end of the line closed: the program has gone
            if not data:
                break
            tokens -= len(data)
            taken += len(data)
            last_byte_at = time.monotonic()
            if esc_at is not None:
                after_esc += data
            both = tail + data
            for m in pattern.finditer(both):
                if m.end() > len(tail):
                    os.write(master, answers[m.group(0)])
            if not seen_picture and PICTURE[mode] in both:
                seen_picture = True
                picture_at = time.monotonic()
            tail = both[-(longest - 1):]
        # The line has ended: the program is gone or going (a bounded wait).
        limit = time.monotonic() + 5
        while status is None and esc_at is not None and time.monotonic() < limit:
            done, wait_status = os.waitpid(pid, os.WNOHANG)
            if done:
                status, exited_at = os.waitstatus_to_exitcode(wait_status), time.monotonic()
            else:
                time.sleep(0.001)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(master)
    if esc_at is None or status != 0 or exited_at is None:
        return None, peak, at_esc
    # The last screen: the terminal's cursor shown again after the average.
    if b"\x1b[?25h" not in after_esc:
        return None, peak, at_esc
    return max(exited_at, last_byte_at or exited_at) - esc_at, peak, at_esc


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--rate", type=float, default=100_000)
    p.add_argument("--lines-per-second", type=float, default=1000)
    p.add_argument("--esc-after", type=float, default=1.5)
    p.add_argument("--copies", type=int, default=8, help="the walk there and back, this many times")
    p.add_argument("--before", help="the program as it was, run in turn with NAVIKO")
    p.add_argument("--modes", default="sixel,kitty,braille")
    p.add_argument("naviko")
    p.add_argument("samples_parent", help="the folder that holds samples/")
    args = p.parse_args()
    builds = [("after", os.path.abspath(args.naviko))]
    if args.before:
        builds.insert(0, ("before", os.path.abspath(args.before)))
    modes = args.modes.split(",")
    cwd = os.path.abspath(args.samples_parent)
    folder = tempfile.mkdtemp(prefix="slow-link-")
    args.trip = trip(cwd, folder, args.copies)
    load = os.getloadavg()
    print(f"load average at the start: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print(f"link {args.rate / 1000:g} KB/s, replay at {args.lines_per_second:g} lines/s, ESC {args.esc_after:g} s"
          f" after the first picture, {args.rounds} rounds, interleaved")
    times = {}
    peaks = {}
    flights = {}
    failed = {}
    for _ in range(args.rounds):
        for mode in modes:
            for name, binary in builds:
                took, peak, at_esc = one_run(binary, cwd, mode, args)
                peaks.setdefault((mode, name), []).append(peak)
                flights.setdefault((mode, name), []).append(at_esc or 0)
                if took is None:
                    failed[(mode, name)] = failed.get((mode, name), 0) + 1
                else:
                    times.setdefault((mode, name), []).append(took)
    os.unlink(args.trip)
    os.rmdir(folder)
    load = os.getloadavg()
    print("\nESC to the program's end and the last byte on the terminal (seconds), bytes waiting on the line:")
    summary = []
    for mode in modes:
        row = {}
        for name, _ in builds:
            t = times.get((mode, name), [])
            med = statistics.median(t) if t else float("nan")
            row[name] = med
            print(f"  {mode:8s} {name:7s} median {med:6.3f} s  rounds " + " ".join(f"{x:.3f}" for x in t)
                  + f"  on the line: at most {statistics.median(peaks[(mode, name)]) / 1000:.1f} KB,"
                  + f" at ESC {statistics.median(flights[(mode, name)]) / 1000:.1f} KB (medians)"
                  + (f"  {failed[(mode, name)]} runs without the last screen" if (mode, name) in failed else ""))
        after = row["after"]
        before = f"; before {row['before']:.3f} s" if "before" in row else ""
        peak = statistics.median(peaks[(mode, "after")]) / 1000
        peak_before = (f", before {statistics.median(peaks[(mode, 'before')]) / 1000:.1f} KB"
                       if "before" in row else "")
        met = "met" if after <= 0.1 and (mode, "after") not in failed else "**missed**"
        summary.append(f"| ESC to the last screen through a {args.rate / 1000:g} KB/s terminal, map display, {mode} |"
                       f" {after:.3f} s median{before}; bytes on the line at most {peak:.1f} KB{peak_before} |"
                       f" ≤ 0.1 s | {met} |")
    print(f"\nload average at the end: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print("\nsummary:")
    for row in summary:
        print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
