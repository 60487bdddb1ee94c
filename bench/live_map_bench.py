#!/usr/bin/env python3
"""The map display live, beside gpsd's own curses client, on one gpsd.

  bench/live_map_bench.py [--rounds N] [--seconds S] [--beside OTHER] NAVIKO REPO_DIR

gpsfake (Debian's gpsd-clients) runs a gpsd of its own on a free loopback
port and feeds it an NMEA log of a walk across the sample map, one epoch a
second (GGA, GSA, RMC). On that gpsd, at the same time: cgps on a
pseudo-terminal of its own, and naviko in map display (NAVIKO_COM1=gpsd:…,
/m samples/tokyo.ini) on a pseudo-terminal each for sixel and for kitty;
every terminal's output is read as it comes. CPU is the scheduler's figure
in nanoseconds (/proc/PID/task/*/schedstat, the process and every thread and
child of it: naviko's bridge runs in a child), over S seconds once every
program has drawn its first fix. The figure is the ratio naviko / cgps of
each round, the median of the rounds. Each naviko's bridge child is also
given alone, in microseconds a second (an epoch a second: per epoch).

--beside OTHER runs a second naviko (another build, a before to this after)
on the same gpsd at the same time, in both displays, and gives its ratios
too; the summary rows are NAVIKO's.

The last lines, after "summary:", are rows of the results table.
"""
import argparse
import os
import pty
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import fcntl
import termios


def sentence(body):
    s = 0
    for ch in body:
        s ^= ord(ch)
    return f"${body}*{s:02X}\r\n"


def walk_log(epochs):
    """A walk to and fro across the sample map, about 20 m a second."""
    lat0, lat1 = 35.68195, 35.68430
    lon0, lon1 = 139.75620, 139.76600
    lines = []
    for i in range(epochs):
        f = (i % 40) / 40.0
        f = f * 2 if f < 0.5 else 2 - f * 2
        lat = lat0 + (lat1 - lat0) * ((i * 7) % 40) / 40.0
        lon = lon0 + (lon1 - lon0) * f
        t = f"{3 + i // 3600:02d}{(15 + i // 60) % 60:02d}{i % 60:02d}.00"

        def dm(value, width):
            d = int(value)
            m = (value - d) * 60
            return f"{d:0{width}d}{m:07.4f}"
        la, lo = dm(lat, 2), dm(lon, 3)
        lines.append(sentence(f"GPGGA,{t},{la},N,{lo},E,1,08,1.1,40.2,M,39.1,M,,"))
        lines.append(sentence("GPGSA,A,3,02,13,23,05,,,,,,,,,2.1,1.1,1.8"))
        lines.append(sentence(f"GPRMC,{t},A,{la},N,{lo},E,6.5,270.0,120625,,,A"))
    return "".join(lines)


# A program to run naviko under (--wrap), for a profile.
WRAP = []


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def tasks_of(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def child_pids(pid):
    """The children of every thread of a process."""
    pids = []
    for tid in tasks_of(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                pids += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return pids


def tree_cpu_ns(pid):
    """CPU of a process, its threads and its children, in nanoseconds."""
    total = 0
    for tid in tasks_of(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total + children_cpu_ns(pid)


def children_cpu_ns(pid):
    """CPU of a process's children and theirs (naviko's: the bridge)."""
    return sum(tree_cpu_ns(child) for child in child_pids(pid))


class OnPty:
    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 400, 640))
        os.kill(self.pid, signal.SIGWINCH)
        self.seen = b""
        self.count = 0

    def pump(self):
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        self.count += len(data)
        self.seen = (self.seen + data)[-4096:]
        return bool(data)

    def end(self, key=None):
        if key is not None:
            try:
                os.write(self.fd, key)
            except OSError:
                pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                self.pump()
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def pump_all(children, seconds):
    end = time.monotonic() + seconds
    fds = {c.fd: c for c in children}
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        r, _, _ = select.select(list(fds), [], [], min(left, 0.5))
        for fd in r:
            if not fds[fd].pump():
                del fds[fd]
        if not fds:
            time.sleep(left)
            return


def round_once(naviko, repo, seconds, work, index, beside=None):
    port = free_port()
    log = os.path.join(work, f"walk{index}.nmea")
    with open(log, "x") as f:
        f.write(walk_log(600))
    env = {k: v for k, v in os.environ.items() if not k.startswith("NAVIKO_")}
    env["TERM"] = "xterm-256color"
    env["TMPDIR"] = work
    fake = subprocess.Popen(["gpsfake", "-q", "-c", f"{1 / 3:.6f}", "-P", str(port), log], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children = {}
    try:
        # gpsfake's gpsd listens once it has started.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.1)
        else:
            raise RuntimeError("gpsfake's gpsd did not listen")
        children["cgps"] = OnPty([shutil.which("cgps"), "-s", f"127.0.0.1:{port}"], env, work)
        for mode in ("sixel", "kitty"):
            e = dict(env)
            e["NAVIKO_COM1"] = f"gpsd:127.0.0.1:{port}"
            e["NAVIKO_GRAPHICS"] = mode
            children[mode] = OnPty(WRAP + [naviko, "/m", "samples/tokyo.ini"], e, repo)
            if beside:
                children[mode + " beside"] = OnPty(WRAP + [beside, "/m", "samples/tokyo.ini"], e, repo)
        # Every program shows fixes by now (the bridge's handshake, the
        # first epochs).
        pump_all(children.values(), 8)
        before = {name: tree_cpu_ns(c.pid) for name, c in children.items()}
        bridges = [name for name in children if name != "cgps"]
        before.update({name + " bridge": children_cpu_ns(children[name].pid) for name in bridges})
        bytes_before = {name: c.count for name, c in children.items()}
        start = time.monotonic()
        pump_all(children.values(), seconds)
        took = time.monotonic() - start
        used = {name: tree_cpu_ns(c.pid) - before[name] for name, c in children.items()}
        used.update({name + " bridge": children_cpu_ns(children[name].pid) - before[name + " bridge"]
                     for name in bridges})
        written = {name: (c.count - bytes_before[name]) / took for name, c in children.items()}
        return used, took, written
    finally:
        for name, c in children.items():
            c.end(b"\x1b" if name != "cgps" else b"q")
        fake.send_signal(signal.SIGTERM)
        try:
            fake.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fake.kill()
            fake.wait()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--wrap", default="", help="a command line to run naviko under (a profiler)")
    p.add_argument("--beside", default="", help="another naviko to run at the same time (a before)")
    p.add_argument("naviko")
    p.add_argument("repo")
    a = p.parse_args()
    WRAP.extend(a.wrap.split())
    if not shutil.which("gpsfake") or not shutil.which("cgps") or not os.path.exists("/usr/sbin/gpsd"):
        print("live map beside cgps: skipped (gpsd and gpsd-clients are not installed)")
        return 0
    print(f"load average at the start: {open('/proc/loadavg').read().split(' ', 3)[:3]}")
    naviko = os.path.abspath(a.naviko)
    repo = os.path.abspath(a.repo)
    beside = os.path.abspath(a.beside) if a.beside else None
    if beside:
        print(f"beside: {beside}")
    ratios = {"sixel": [], "kitty": []}
    if beside:
        ratios.update({"sixel beside": [], "kitty beside": []})
    bridge_us = {mode: [] for mode in ratios}
    work = tempfile.mkdtemp(prefix="naviko-live-")
    try:
        for i in range(a.rounds):
            used, took, written = round_once(naviko, repo, a.seconds, work, i, beside)
            line = f"round {i + 1}: {took:.1f} s;"
            for name in ["cgps"] + list(ratios):
                line += f" {name} {used[name] / took / 1e7:.4f} % of a core ({written[name]:.0f} B/s)"
            for mode in ratios:
                ratios[mode].append(used[mode] / used["cgps"] if used["cgps"] else float("nan"))
                bridge_us[mode].append(used[mode + " bridge"] / took / 1e3)
            print(line + "; ratios " + ", ".join(f"{m} {ratios[m][-1]:.2f}" for m in ratios) +
                  "; bridge alone " + ", ".join(f"{m} {bridge_us[m][-1]:.1f} us/s" for m in ratios), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load average at the end: {open('/proc/loadavg').read().split(' ', 3)[:3]}")
    if beside:
        def compare(title, values, unit):
            for mode in ("sixel", "kitty"):
                pairs = [x / y for x, y in zip(values[mode], values[mode + " beside"]) if y]
                print(f"{mode}{title}: median {statistics.median(values[mode]):.2f}{unit}, beside "
                      f"{statistics.median(values[mode + ' beside']):.2f}; this / beside per round "
                      f"{' '.join(f'{v:.2f}' for v in pairs)}, median {statistics.median(pairs):.2f}")
        compare("", ratios, "x cgps")
        compare(" bridge alone", bridge_us, " us an epoch")
        for mode in ("sixel beside", "kitty beside"):
            del ratios[mode]
    print()
    print("summary:")
    for mode, values in ratios.items():
        m = statistics.median(values)
        print(f"| live map display at 1 Hz ({mode}), CPU against cgps on the same gpsd | {m:.2f}x cgps's "
              f"(rounds: {' '.join(f'{v:.2f}' for v in values)}) | ≤ 1x | {'met' if m <= 1 else '**missed**'} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
