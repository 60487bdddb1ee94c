#!/usr/bin/env python3
"""Instructions a record, counted by callgrind (the same for the same binary
and input whatever else the machine is doing).

  bench/instructions.py [--small N] [--large N] [--plain PLAIN_LOOP]
                        [--hand HAND_LOOP] NAVIKO REPLAY_BENCH SAMPLES_DIR

Each figure is a replay of a record file of LARGE lines minus one of SMALL
lines, divided by the difference: what one more record costs, without the
start and the end. The program runs headless, its standard output and error
a file, its standard input a pipe on which ESC is typed once "[EOF]" has
come. Figures: the text display, the map display (the sample map), and the
loops that stand for the limit: the plain loop (fgets, sscanf, vsnprintf,
one write a record) and the hand loop (the same bytes as the program's, put
together by hand).

The last lines, after "summary:", are rows of the results table.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

WAIT_S = 600  # a callgrind run of the large file takes well under a minute


def instructions(command, out_path, cwd, env):
    """Runs command under callgrind; its instruction count."""
    counts = out_path + ".callgrind"
    vg = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + counts, "--dump-instr=no",
          "--collect-jumps=no"]
    r, w = os.pipe()
    fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    child = subprocess.Popen(vg + command, stdin=r, stdout=fd, stderr=fd, cwd=cwd, env=env)
    os.close(r)
    os.close(fd)
    end = time.monotonic() + WAIT_S
    typed = False
    try:
        while child.poll() is None:
            if time.monotonic() > end:
                child.kill()
                child.wait(timeout=10)
                raise RuntimeError(f"{command[0]}: no end within {WAIT_S} s")
            if not typed:
                with open(out_path, "rb") as f:
                    if b"[EOF]" in f.read():
                        os.write(w, b"\x1b")
                        typed = True
            time.sleep(0.05)
    finally:
        os.close(w)
    with open(counts) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError(f"{counts}: no totals")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--small", type=int, default=20000)
    p.add_argument("--large", type=int, default=120000)
    p.add_argument("--plain")
    p.add_argument("--hand")
    p.add_argument("naviko")
    p.add_argument("replay_bench")
    p.add_argument("samples")
    a = p.parse_args()
    if not shutil.which("valgrind"):
        print("valgrind: missing")
        return 1
    work = tempfile.mkdtemp(prefix="naviko-ir-")
    try:
        trips = {}
        for n in (a.small, a.large):
            trips[n] = os.path.join(work, f"trip{n}.rec")
            subprocess.run([a.replay_bench, "--write-trip", trips[n], str(n)], check=True,
                           stdout=subprocess.DEVNULL)
        env = {k: v for k, v in os.environ.items() if not k.startswith("NAVIKO_")}
        env["NAVIKO_COM1"] = ""
        # The sample map names its image from the folder above samples/.
        samples = os.path.abspath(a.samples)
        naviko = os.path.abspath(a.naviko)
        cases = [("replay headless, text display", lambda t: [naviko, "/p", t]),
                 ("replay headless, map display", lambda t: [naviko, "/m", os.path.join(samples, "tokyo.ini"), "/p", t])]
        if a.plain:
            cases.append(("plain loop (fgets, sscanf, vsnprintf)", lambda t: [os.path.abspath(a.plain), t]))
        if a.hand:
            cases.append(("hand loop (the same bytes, put together by hand)", lambda t: [os.path.abspath(a.hand), t]))
        rows = []
        for name, command in cases:
            counts = {}
            for n in (a.small, a.large):
                out = os.path.join(work, f"out-{len(rows)}-{n}")
                counts[n] = instructions(command(trips[n]), out, os.path.dirname(samples), env)
            per = (counts[a.large] - counts[a.small]) / (a.large - a.small)
            rows.append((name, per))
            print(f"{name}: {per:,.0f} instructions a record "
                  f"({counts[a.large]:,} for {a.large} lines - {counts[a.small]:,} for {a.small})", flush=True)
        print()
        print("summary:")
        for name, per in rows:
            print(f"| instructions a record, {name} (callgrind) | {per:,.0f} | report | |")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
