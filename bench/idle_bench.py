#!/usr/bin/env python3
"""What a user pays while naviko waits, and replay through a slow terminal.

  bench/idle_bench.py [--seconds S] [--runs N] [--trip FILE] NAVIKO SAMPLES_DIR

Idle states (each run on a new pseudo-terminal, or headless into a file):
replay at [EOF] in the text display, in the map display (braille, sixel,
kitty), headless into a file; live with a receiver that has fallen silent
and with one that sends a line a second (the bench plays the receiver on a
pseudo-terminal of its own). For each: wake-ups a second (context switches,
/proc/PID/status), CPU (the scheduler's figure, /proc/PID/schedstat) and
bytes a second written to the terminal or the file, measured over S seconds
once the output has settled.

Replay through a rate-limited terminal (the bench reads the terminal's other
end at most R bytes a second): the time from start until the replay is over
and shown (the output has ended and the process sleeps), for an unlimited
reader, 1 MB/s and 125 KB/s, in the text display, braille and sixel;
interleaved runs, medians; the ratio to the unlimited reader of the same run.

The last lines, after "summary:", are rows of the results table.
"""
import argparse
import os
import pty
import select
import signal
import statistics
import sys
import tempfile
import time

RECORD = None


def ctx(pid):
    total = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if "ctxt_switches" in line:
                total += int(line.split()[1])
    return total


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def record(seconds_of_day):
    """A valid fix (108 characters) as the receiver sends it."""
    h, m, s = seconds_of_day // 3600 % 24, seconds_of_day // 60 % 60, seconds_of_day % 60
    line = list("SONY" + " " * 104)

    def at(col, text):
        line[col:col + len(text)] = text
    at(4, "01"); at(6, "261220"); at(12, "0"); at(13, f"{h:02d}{m:02d}{s:02d}")
    at(19, "N3540000"); at(27, "E13945000"); at(36, "00040"); at(41, "012"); at(44, "270")
    at(47, "0000000000000"); at(60, "B3")
    for i, code in enumerate("BEMWahYQ"):
        at(63 + 5 * i, code + "45" + ("F" if i in (0, 2, 3) else "T") + "0")
    at(103, "00000")
    return "".join(line[:108])


class Child:
    """naviko on a new pty (or headless with output into a file)."""

    def __init__(self, naviko, words, env, cwd, headless_out=None):
        full = dict(os.environ)
        for k in list(full):
            if k.startswith("NAVIKO_"):
                del full[k]
        full.update(env)
        full["TERM"] = "xterm-256color"
        self.out = 0
        self.fd = None
        if headless_out:
            r, w = os.pipe()  # standard input: a pipe that stays open
            self.keys = w
            fd = os.open(headless_out, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            self.pid = os.fork()
            if self.pid == 0:
                try:
                    os.chdir(cwd)
                    os.dup2(r, 0)
                    os.dup2(fd, 1)
                    os.dup2(fd, 2)
                    os.execve(naviko, ["naviko"] + words, full)
                finally:
                    os._exit(127)
            os.close(r)
            os.close(fd)
            self.path = headless_out
        else:
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                try:
                    os.chdir(cwd)
                    os.execve(naviko, ["naviko"] + words, full)
                finally:
                    os._exit(127)
            self.path = None

    def written(self):
        return os.path.getsize(self.path) if self.path else self.out

    def pump(self, seconds, rate=None):
        """Reads the terminal for a while (at most rate bytes a second)."""
        end = time.monotonic() + seconds
        start, taken = time.monotonic(), 0
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return True
            if self.fd is None:
                time.sleep(min(left, 0.05))
                continue
            size = 65536
            if rate:
                allowed = int((time.monotonic() - start) * rate) - taken
                if allowed <= 0:
                    time.sleep(min(left, 0.002))
                    continue
                size = min(size, allowed)
            r, _, _ = select.select([self.fd], [], [], min(left, 0.05))
            if r:
                try:
                    data = os.read(self.fd, size)
                except OSError:
                    return False
                if not data:
                    return False
                self.out += len(data)
                taken += len(data)

    def settle(self, quiet=0.5, limit=20):
        """Until nothing has been written for quiet seconds."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            before = self.written()
            self.pump(quiet)
            if self.written() == before:
                return True
        return False

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        if self.fd is not None:
            os.close(self.fd)


def measure(child, seconds):
    w0, c0, b0, t0 = ctx(child.pid), cpu_ns(child.pid), child.written(), time.monotonic()
    child.pump(seconds)
    dt = time.monotonic() - t0
    return (ctx(child.pid) - w0) / dt, (cpu_ns(child.pid) - c0) / dt / 1e7, (child.written() - b0) / dt


class Receiver:
    """The receiver's end of a pty that naviko opens as COM1."""

    def __init__(self):
        self.master, slave = pty.openpty()
        import tty
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave
        os.set_blocking(self.master, False)
        self.n = 36000

    def send(self):
        self.n += 1
        data = (record(self.n) + "\r\n").encode()
        while data:
            try:
                data = data[os.write(self.master, data):]
            except BlockingIOError:
                time.sleep(0.01)
        self.drain()

    def drain(self):
        try:
            while os.read(self.master, 4096):
                pass
        except (BlockingIOError, OSError):
            pass


def idle_states(args, folder):
    rows = []
    rec = os.path.join(folder, "rec")
    with open(rec, "w") as f:
        for i in range(3):
            f.write(record(36000 + i) + "\r\n")
    mapwords = ["/m", "samples/tokyo.ini", "/p", rec]
    cases = [
        ("replay at [EOF], text display", ["/p", rec], {}, False),
        ("replay at [EOF], map display, braille", mapwords, {"NAVIKO_GRAPHICS": "braille"}, False),
        ("replay at [EOF], map display, sixel", mapwords, {"NAVIKO_GRAPHICS": "sixel"}, False),
        # A machine without the kitty protocol says so and asks the terminal
        # (which answers nothing here): braille.
        ("replay at [EOF], map display, NAVIKO_GRAPHICS=kitty", mapwords, {"NAVIKO_GRAPHICS": "kitty"}, False),
        ("replay at [EOF], headless into a file", ["/p", rec], {}, True),
    ]
    for name, words, env, headless in cases:
        env = dict(env, NAVIKO_COM1="")
        out = os.path.join(folder, "out") if headless else None
        c = Child(args.naviko, words, env, args.samples_parent, out)
        c.settle()
        wake, cpu, rate = measure(c, args.seconds)
        c.stop()
        rows.append((name, wake, cpu, rate))
    # Live: a receiver that answers the start, sends a few lines, then falls silent.
    for name, every in (("live, silent receiver", None), ("live, one line a second", 1.0)):
        rx = Receiver()
        c = Child(args.naviko, ["/l", os.path.join(folder, "log")], {"NAVIKO_COM1": rx.path}, folder)
        c.pump(0.3)
        for _ in range(3):
            rx.send()
            c.pump(0.2)
        c.pump(0.5)
        rx.drain()
        if every is None:
            c.settle()
            wake, cpu, rate = measure(c, args.seconds)
        else:
            w0, c0, b0, t0 = ctx(c.pid), cpu_ns(c.pid), c.written(), time.monotonic()
            for _ in range(int(args.seconds)):
                rx.send()
                c.pump(every)
            dt = time.monotonic() - t0
            wake, cpu, rate = (ctx(c.pid) - w0) / dt, (cpu_ns(c.pid) - c0) / dt / 1e7, (c.written() - b0) / dt
        c.stop()
        os.close(rx.master)
        os.close(rx.slave)
        rows.append((name, wake, cpu, rate))
    return rows


def replay_time(args, words, env, rate):
    c = Child(args.naviko, words, dict(env, NAVIKO_COM1=""), args.samples_parent)
    start = time.monotonic()
    last_cpu, last_change = cpu_ns(c.pid), time.monotonic()
    while time.monotonic() - start < 120:
        before = c.out
        c.pump(0.005, rate)
        now_cpu = cpu_ns(c.pid)
        if now_cpu != last_cpu or c.out != before:
            last_cpu, last_change = now_cpu, time.monotonic()
        elif time.monotonic() - last_change > 0.3:
            break
    took = last_change - start
    c.stop()
    return took


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--trip", help="record file for the slow-terminal replay")
    p.add_argument("naviko")
    p.add_argument("samples_dir")
    args = p.parse_args()
    args.naviko = os.path.abspath(args.naviko)
    args.samples_parent = os.path.dirname(os.path.abspath(args.samples_dir.rstrip("/")))
    load = os.getloadavg()
    print(f"load average at the start: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    summary = []
    with tempfile.TemporaryDirectory() as folder:
        rows = idle_states(args, folder)
        print(f"\nidle states, {args.seconds:g} s each: wake-ups/s, CPU % of a core, bytes/s written")
        for name, wake, cpu, rate in rows:
            print(f"  {name:52s} {wake:8.1f} /s {cpu:8.3f} % {rate:10.0f} B/s")
            target = "≤ 3 /s" if "one line" in name else "0 /s (a handful in all)"
            limit = 3 if "one line" in name else 0.5
            summary.append(f"| wake-ups, {name} | {wake:.1f} /s, {cpu:.3f} % CPU, {rate:.0f} B/s written | {target} |"
                           f" {'met' if wake <= limit else '**missed**'} |")

        trip = args.trip or os.path.join(args.samples_parent, "samples", "tokyo-walk.rec")
        lines = sum(1 for _ in open(trip, errors="replace"))
        mapwords = ["/m", "samples/tokyo.ini", "/p", os.path.abspath(trip)]
        displays = [("text", ["/p", os.path.abspath(trip)], {}),
                    ("braille", mapwords, {"NAVIKO_GRAPHICS": "braille"}),
                    ("sixel", mapwords, {"NAVIKO_GRAPHICS": "sixel"})]
        rates = [("unlimited", None), ("1 MB/s", 1_000_000), ("125 KB/s", 125_000)]
        times = {}
        for _ in range(args.runs):
            for dname, words, env in displays:
                for rname, rate in rates:
                    times.setdefault((dname, rname), []).append(replay_time(args, words, env, rate))
        print(f"\nreplay of {lines} lines through a rate-limited terminal (medians of {args.runs}, interleaved):")
        for dname, _, _ in displays:
            base = statistics.median(times[(dname, "unlimited")])
            for rname, _ in rates:
                t = statistics.median(times[(dname, rname)])
                ratio = t / base if base > 0 else float("inf")
                print(f"  {dname:8s} {rname:10s} {t:7.3f} s {lines / t:9.0f} lines/s  {ratio:5.2f}x  runs "
                      + " ".join(f"{x:.3f}" for x in times[(dname, rname)]))
                if rname == "1 MB/s" and dname in ("braille", "sixel"):
                    summary.append(f"| replay through a 1 MB/s terminal, {dname} | {lines / t:.0f} lines/s, {ratio:.2f}x"
                                   f" the unlimited reader's time | within 2x | {'met' if ratio <= 2 else '**missed**'} |")
                if rname == "125 KB/s" and dname in ("braille", "sixel"):
                    summary.append(f"| replay through a 125 KB/s terminal, {dname} | {lines / t:.0f} lines/s, "
                                   f"{ratio:.2f}x the unlimited reader's time | (no target) | |")
    load = os.getloadavg()
    print(f"\nload average at the end: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print("\nsummary:")
    for row in summary:
        print(row)


if __name__ == "__main__":
    main()
