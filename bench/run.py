#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmarks of velmora as an operator feels it: bytes sent to the terminal per
# key and per screen, CPU used while it waits, start-up, appending to a large
# traffic.out, and messages per second with and without the flushes to disk.
# Runs the real binary in a pseudo-terminal (80x25, xterm-256color, C.UTF-8)
# or with redirected input, and prints one table. No figure here is a test.
# The terminal is modelled by libvterm (vterm_model.cpp, built beside the program).

import argparse
import collections
import errno
import fcntl
import json
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ROWS, COLUMNS = 25, 80

# x86-64 system calls in which a process sits while it waits for a key.
INPUT_SYSCALLS = {0, 7, 19, 23, 232, 270, 271, 281, 441}  # read poll readv select epoll_wait pselect6 ppoll epoll_pwait epoll_pwait2

ENTER = b"\r"
BACKSPACE = b"\x7f"
LONG_LINE = ("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 " * 5)[:200]

STATION = ["N0CALL", "ANYTOWN IL", ""]
MESSAGE_HEAD = ["", "R", "HXG", "JOHN DOE", "123 MAIN ST", "SPRINGFIELD", "IL", "62701",
                "217-555-0100", "N"]
MESSAGE_TEXT = ["HAPPY BIRTHDAY FROM ALL OF US", ""]
MESSAGE_TAIL = ["JANE", "N", "N"]  # signature, ARL, note
EXPECTED_PREAMBLE = "NR 1 R HXG N0CALL 6 ANYTOWN IL "


class Timeout(Exception):
    pass


# Process state from /proc.

def _tids(pid):
    try:
        return [int(t) for t in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return []


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def waiting_for_input(pid):
    """Every thread asleep and one of them in a read/poll-family call."""
    tids = _tids(pid)
    if not tids:
        return False
    in_input = False
    for tid in tids:
        stat = _read(f"/proc/{pid}/task/{tid}/stat")
        state = stat[stat.rfind(")") + 2:][:1]
        if state not in ("S", "D", "T", "t"):
            return False
        nr = _read(f"/proc/{pid}/task/{tid}/syscall").split()
        if nr and nr[0].isdigit() and int(nr[0]) in INPUT_SYSCALLS:
            in_input = True
    return in_input


def times_scheduled(pid):
    total = 0
    for tid in _tids(pid):
        parts = _read(f"/proc/{pid}/task/{tid}/schedstat").split()
        if len(parts) >= 3:
            total += int(parts[2])
    return total


def cpu_usage(pid):
    """(utime+stime in ms from /proc/<pid>/stat, run time in ms from schedstat, wake-ups)."""
    stat = _read(f"/proc/{pid}/stat")
    fields = stat[stat.rfind(")") + 2:].split()
    ticks = int(fields[11]) + int(fields[12])
    ms_stat = ticks * 1000.0 / os.sysconf("SC_CLK_TCK")
    ns = 0
    switches = 0
    for tid in _tids(pid):
        parts = _read(f"/proc/{pid}/task/{tid}/schedstat").split()
        if parts:
            ns += int(parts[0])
        for line in _read(f"/proc/{pid}/task/{tid}/status").splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return ms_stat, ns / 1e6, switches


def peak_rss_kib(pid):
    for line in _read(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


# The terminal model.

class Terminal:
    """libvterm behind a pipe (bench/vterm_model.cpp): fed everything the program
    writes, it gives the cells as a person sees them, rows and columns from 0."""

    program = None  # the built vterm_model, set by main()

    def __init__(self, rows=ROWS, columns=COLUMNS):
        self.rows = rows
        self._proc = subprocess.Popen([str(Terminal.program), str(rows), str(columns)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def feed(self, data: bytes):
        self._proc.stdin.write(b"feed %d\n" % len(data) + data)

    def snapshot(self):
        self._proc.stdin.write(b"snapshot\n")
        self._proc.stdin.flush()
        rows = json.loads(self._proc.stdout.readline())
        return [[tuple(tuple(v) if isinstance(v, list) else v for v in cell) for cell in row] for row in rows]

    def text(self):
        return "\n".join("".join(cell[0] for cell in row) for row in self.snapshot())

    def close(self):
        self._proc.stdin.close()
        self._proc.wait()

    @staticmethod
    def changed_cells(before, after):
        """The cells that differ, and the UTF-8 bytes of their characters."""
        cells = nbytes = 0
        for row_a, row_b in zip(before, after):
            for a, b in zip(row_a, row_b):
                if a != b:
                    cells += 1
                    nbytes += len(b[0].encode("utf-8"))
        return cells, nbytes


# The program in a pseudo-terminal.

def terminal_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "COLUMNS", "LINES"))}
    env.update(TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


class PtySession:
    """One child on the slave side of a pty; everything it writes is counted and
    fed to a terminal model."""

    def __init__(self, argv, cwd, slave=None, master=None):
        own = slave is None
        if own:
            master, slave = os.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
            os.set_blocking(master, False)
        self.master, self.slave, self.own = master, slave, own
        self.model = Terminal(ROWS, COLUMNS)
        self.total = 0
        self.last_output = None
        self.status = None
        env = terminal_env()
        self.started = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.closerange(3, 256)
                os.chdir(cwd)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.pid = pid
        if own:
            os.close(slave)
            self.slave = None

    def _pump(self, timeout):
        """Reads what is there (waiting at most `timeout`); the number of bytes."""
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return 0
        try:
            data = os.read(self.master, 1 << 16)
        except OSError as e:
            if e.errno == errno.EIO:
                return 0
            raise
        if data:
            self.last_output = time.perf_counter()
            self.total += len(data)
            self.model.feed(data)
        return len(data)

    def exited(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status is not None

    def settle(self, since_scheduled=None, since_total=None, timeout=15.0):
        """Returns once the child waits for a key (or has ended) with all its output read."""
        deadline = time.monotonic() + timeout
        lenient = time.monotonic() + 2.0
        while True:
            if self._pump(0.002):
                continue
            if self.exited():
                while self._pump(0.05):
                    pass
                return
            if waiting_for_input(self.pid):
                ran = since_scheduled is None or times_scheduled(self.pid) > since_scheduled
                wrote = since_total is None or self.total > since_total or time.monotonic() > lenient
                if ran and wrote and not self._pump(0.0):
                    return
            if time.monotonic() > deadline:
                raise Timeout("the program did not come to wait for a key; screen:\n" + self.model.text())

    def send(self, data: bytes, timeout=15.0):
        """Sends keys and waits for the update; the bytes it cost."""
        before = self.total
        scheduled = times_scheduled(self.pid)
        os.write(self.master, data)
        self.settle(scheduled, before, timeout)
        return self.total - before

    def wait_exit(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not self.exited():
            self._pump(0.01)
            if time.monotonic() > deadline:
                raise Timeout("the program did not end")
        while self._pump(0.02):
            pass
        return self.status

    def kill(self):
        if not self.exited():
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            self.status = -9

    def close(self):
        self.kill()
        self.model.close()
        if self.own:
            os.close(self.master)


# Station folders and redirected runs.

def make_station(parent, name, traffic_size=None):
    folder = Path(parent) / name
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    (folder / "num.dat").write_bytes(b" 1 \r\n")
    if traffic_size is not None:
        seed = (b"ST 62701 @ NTSIL\r\nSPRINGFIELD IL 217-555-0100\r\n\r\n/EX\r\n" * 40)[:min(1024, traffic_size)]
        path = folder / "traffic.out"
        with open(path, "wb") as f:
            f.write(seed)
            f.truncate(traffic_size)  # the rest is a hole
            f.flush()
            os.fsync(f.fileno())  # so the program's own flush carries only its block
    return folder


def message_lines(another):
    return MESSAGE_HEAD + MESSAGE_TEXT + MESSAGE_TAIL + ["Y" if another else "N"]


def redirected_input(messages):
    lines = list(STATION)
    for i in range(messages):
        lines += message_lines(i + 1 < messages)
    # One key leaves the start screen and one the farewell screen; a line end
    # after either would be taken as a key of its own.
    return ("x" + "\n".join(lines) + "\nx").encode()


def run_redirected(binary, folder, input_bytes, preload=None, strace_out=None, sample_rss=False):
    """Runs to the end with standard input from a file; (wall s, cpu s, peak RSS KiB or 0)."""
    infile = Path(folder).parent / (Path(folder).name + ".in")
    infile.write_bytes(input_bytes)
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env["LANG"] = "C.UTF-8"
    if preload:
        env["LD_PRELOAD"] = str(preload)
    argv = [str(binary)]
    # What a timed run prints goes nowhere; an untimed run under strace keeps it, so
    # that a failure says whose it is (strace's own, or the program's error screen).
    output = Path(os.devnull)
    if strace_out:
        argv = ["strace", "-f", "-c", "-o", str(strace_out)] + argv
        output = Path(folder).parent / (Path(folder).name + ".out")
    peak = 0
    with open(infile, "rb") as stdin, open(output, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=out, stderr=out, cwd=folder, env=env)
        if sample_rss:
            # The kernel's ru_maxrss counts the pages of this (forking) script too: read VmHWM instead.
            while True:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid:
                    break
                peak = max(peak, peak_rss_kib(proc.pid))
                time.sleep(0.005)
        else:
            _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        said = ""
        if strace_out:
            said = ": " + " / ".join(output.read_text(errors="replace").strip().splitlines()[-3:])
        who = f"strace -f -c {binary}" if strace_out else str(binary)
        raise RuntimeError(f"{who} exited with {proc.returncode} in {folder}{said}")
    return wall, usage.ru_utime + usage.ru_stime, peak


def check_blocks(path, expected, offset=0):
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read()
    blocks = data.count(b"\r\n/EX\r\n")
    if blocks != expected:
        raise RuntimeError(f"{path}: {blocks} message blocks, expected {expected}")
    if EXPECTED_PREAMBLE.encode() not in data:
        raise RuntimeError(f"{path}: the first preamble is not '{EXPECTED_PREAMBLE}...'; the input is out of step")


# Figures.

def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b else float("nan")


class Table:
    def __init__(self):
        self.rows = []

    def add(self, item, figure, goal="", verdict=""):
        self.rows.append((item, figure, goal, verdict))
        print(f"  {item}: {figure}", file=sys.stderr, flush=True)

    def print(self):
        heads = ("Measure", "Result", "Goal", "")
        widths = [max(len(str(r[i])) for r in self.rows + [heads]) for i in range(4)]

        def line(r):
            return "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"

        print(line(heads))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


def verdict(ok):
    return "met" if ok else "MISSED"


def type_answer(session, text, per_key=None):
    """Types an answer key by key, then Enter; bytes and changed-cell floor of each update."""
    costs = []
    for ch in text.encode():
        before = session.model.snapshot()
        n = session.send(bytes([ch]))
        costs.append((n,) + Terminal.changed_cells(before, session.model.snapshot()))
        if per_key is not None:
            per_key.append(costs[-1])
    before = session.model.snapshot()
    n = session.send(ENTER)
    costs.append((n,) + Terminal.changed_cells(before, session.model.snapshot()))
    return costs


def screen_session(binary, work, idle_seconds, results):
    """One whole run in a pty: start screen, work screen, two messages, farewell."""
    folder = make_station(work, "pty")
    s = PtySession([str(binary)], folder)
    try:
        blank = s.model.snapshot()
        s.settle()
        if "VELMORA VER 1.3" not in s.model.text():
            raise RuntimeError("no start screen:\n" + s.model.text())
        results["start_bytes"].append(s.total)
        results["start_floor"].append(Terminal.changed_cells(blank, s.model.snapshot())[1])
        results["rss_start"].append(peak_rss_kib(s.pid))

        if idle_seconds:
            results["idle_start"].append(measure_idle(s, idle_seconds))

        before = s.model.snapshot()
        n = s.send(b"x")
        if "What is your call" not in s.model.text():
            raise RuntimeError("no work screen after a key:\n" + s.model.text())
        results["work_bytes"].append(n)
        results["work_floor"].append(Terminal.changed_cells(before, s.model.snapshot())[1])

        station = []
        for answer in STATION:
            station += type_answer(s, answer)
        results["station_bytes"].append(sum(c[0] for c in station))
        results["station_floor"].append(sum(c[2] for c in station))

        message = []
        for answer in message_lines(True):
            message += type_answer(s, answer)
        results["message_bytes"].append(sum(c[0] for c in message))
        results["message_floor"].append(sum(c[2] for c in message))
        results["message_keys"].append(len(message))

        for answer in MESSAGE_HEAD:
            type_answer(s, answer)
        if "->" not in s.model.text():
            raise RuntimeError("no text prompt:\n" + s.model.text())
        if idle_seconds:
            results["idle_prompt"].append(measure_idle(s, idle_seconds))
        echo = []
        for ch in LONG_LINE.encode():
            before = s.model.snapshot()
            n = s.send(bytes([ch]))
            echo.append((n, Terminal.changed_cells(before, s.model.snapshot())[1]))
        results["echo"].append(echo)
        erase = []
        for _ in range(60):
            before = s.model.snapshot()
            n = s.send(BACKSPACE)
            erase.append((n, Terminal.changed_cells(before, s.model.snapshot())[1]))
        results["erase"].append(erase)
        for answer in ["", ""] + MESSAGE_TAIL + ["N"]:  # enter the line, then end the text
            type_answer(s, answer)
        if "Thank you for using Velmora" not in s.model.text():
            raise RuntimeError("no farewell screen:\n" + s.model.text())
        results["rss_end"].append(peak_rss_kib(s.pid))
        s.send(b"x")
        status = s.wait_exit()
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(f"exit status {status}")
        check_blocks(folder / "traffic.out", 2)
    finally:
        s.close()


def measure_idle(session, seconds):
    ms0, ns0, sw0 = cpu_usage(session.pid)
    before = session.total
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        session._pump(min(0.5, max(0.0, deadline - time.monotonic())))
    ms1, ns1, sw1 = cpu_usage(session.pid)
    return (ms1 - ms0, ns1 - ns0, sw1 - sw0, session.total - before)


def startup_pairs(binary, work, repeat, results):
    folder = make_station(work, "startup")
    for _ in range(repeat):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        os.set_blocking(master, False)
        try:
            t = PtySession(["/bin/true"], folder, slave, master)
            _, t.status = os.waitpid(t.pid, 0)  # it writes nothing: wait in the kernel for the exact end
            true_s = time.perf_counter() - t.started
            v = PtySession([str(binary)], folder, slave, master)
            try:
                v.settle()
                if "press any key" not in v.model.text():
                    raise RuntimeError("no start screen:\n" + v.model.text())
                results["startup"].append(v.last_output - v.started)
                results["true"].append(true_s)
            finally:
                v.close()
        finally:
            os.close(slave)
            os.close(master)


def append_runs(binary, work, repeat, results):
    sizes = [("1 KB", 1024), ("100 MB", 100 * 1024 ** 2), ("1 GB", 1024 ** 3)]
    one = redirected_input(1)
    for i in range(repeat):
        for label, size in sizes[i % 3:] + sizes[:i % 3]:  # each size goes first in turn
            folder = make_station(work, "append", size)
            wall, cpu, _ = run_redirected(binary, folder, one)
            check_blocks(folder / "traffic.out", 1, offset=size)
            results[f"append {label}"].append((wall, cpu))
            shutil.rmtree(folder)
    return [label for label, _ in sizes]


def throughput_runs(binary, shim, work, repeat, count, results):
    data = redirected_input(count)
    for i in range(repeat):
        for label, preload in (("fsync", None), ("no fsync", shim))[::1 if i % 2 == 0 else -1]:
            folder = make_station(work, "many")
            wall, cpu, rss = run_redirected(binary, folder, data, preload, sample_rss=True)
            check_blocks(folder / "traffic.out", count)
            number = (folder / "num.dat").read_bytes()
            if number != f" {count + 1} \r\n".encode():
                raise RuntimeError(f"num.dat holds {number!r} after {count} messages")
            results[label].append((wall, cpu, rss))
            shutil.rmtree(folder)


def strace_unusable():
    """Why strace cannot count system calls here, or None when it can."""
    if not shutil.which("strace"):
        return "strace is not installed"
    # Under a tracer already (a debugger, a sandbox) or without the right to
    # ptrace, strace itself exits 1 before the program starts.
    probe = subprocess.run(["strace", "-f", "-o", os.devnull, "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        lines = probe.stderr.strip().splitlines()
        return "strace cannot trace here: " + (lines[-1] if lines else f"exit {probe.returncode}")
    return None


def syscalls_per_message(binary, shim, work, count):
    """strace -c over a run of `count` messages: calls per message of the file syscalls."""
    out = {}
    for label, preload in (("fsync", None), ("no fsync", shim)):
        folder = make_station(work, "strace")
        log = Path(work) / "strace.txt"
        run_redirected(binary, folder, redirected_input(count), preload, strace_out=log)
        calls = {}
        for line in log.read_text().splitlines():
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
            if m:
                calls[m.group(2)] = int(m.group(1))
        out[label] = calls
        shutil.rmtree(folder)
    return out


def build(build_dir):
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "velmora", "-j8"], check=True,
                   stdout=subprocess.DEVNULL)
    return Path(build_dir) / "velmora"


def build_model(build_dir):
    model = Path(build_dir) / "bench" / "vterm_model"
    model.parent.mkdir(parents=True, exist_ok=True)
    cxx = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "vterm"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run([cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Wpedantic", "-o", str(model),
                    str(ROOT / "bench" / "vterm_model.cpp")] + flags, check=True)
    return model


def build_shim(build_dir):
    shim = Path(build_dir) / "bench" / "libno_fsync.so"
    shim.parent.mkdir(parents=True, exist_ok=True)
    cxx = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    subprocess.run([cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Wpedantic", "-shared", "-fPIC",
                    "-o", str(shim), str(ROOT / "bench" / "no_fsync.cpp")], check=True)
    return shim


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--binary", help="velmora to measure (default: build it Release into build-bench/)")
    ap.add_argument("--build-dir", default=str(ROOT / "build-bench"))
    ap.add_argument("--repeat", type=int, default=5, help="repetitions of each figure (default 5)")
    ap.add_argument("--idle-seconds", type=float, default=10.0)
    ap.add_argument("--messages", type=int, default=1000)
    ap.add_argument("--quick", action="store_true", help="fewer and shorter runs, to try the harness")
    args = ap.parse_args()
    if args.quick:
        args.repeat, args.idle_seconds, args.messages = 2, 1.0, 100

    build_dir = Path(args.build_dir)
    binary = Path(args.binary).resolve() if args.binary else build(build_dir)
    shim = build_shim(build_dir)
    Terminal.program = build_model(build_dir)
    work = Path(tempfile.mkdtemp(prefix="velmora-bench-", dir=build_dir))
    print(f"velmora: {binary}\nwork folder: {work}", file=sys.stderr)

    results = collections.defaultdict(list)
    table = Table()
    try:
        print("screen sessions...", file=sys.stderr, flush=True)
        # Idle CPU is taken in the first three sessions only: 20 s each.
        for i in range(args.repeat):
            screen_session(binary, work, args.idle_seconds if i < 3 else 0, results)

        echo = [n for run in results["echo"] for n, _ in run]
        echo_floor = [f for run in results["echo"] for _, f in run]
        erase = [n for run in results["erase"] for n, _ in run]
        erase_floor = [f for run in results["erase"] for _, f in run]
        table.add("1. bytes per echoed character, median / max (200-char line)",
                  f"{median(echo):g} / {max(echo)} (floor {median(echo_floor):g})", "median <= 2",
                  verdict(median(echo) <= 2))
        # Taking back a character needs the cursor moved left, a blank and the cursor
        # moved left again: 3 bytes is the least a terminal can be sent for it.
        erase_verdict = verdict(median(erase) <= 2) if median(erase) != 3 else "at its least (BS, blank, BS)"
        table.add("1. bytes per Backspace, median / max", f"{median(erase):g} / {max(erase)} "
                  f"(floor {median(erase_floor):g})", "median <= 2", erase_verdict)
        for key, label in (("start", "start screen"), ("work", "work screen (after the key)"),
                           ("station", "station questions, typed"), ("message", "one message dialogue, typed")):
            b, f = median(results[f"{key}_bytes"]), median(results[f"{key}_floor"])
            table.add(f"2. bytes to draw the {label}", f"{b:g} bytes vs {f:g} changed-cell bytes "
                      f"(x{ratio(b, f):.2f})")
        for key, label in (("idle_start", "start screen"), ("idle_prompt", "text prompt")):
            runs = results[key]
            if runs:
                cpu = median([r[0] for r in runs])
                run_ms = median([r[1] for r in runs])
                wakes = median([r[2] for r in runs])
                table.add(f"3. CPU while waiting {args.idle_seconds:g} s at the {label}",
                          f"{cpu:g} ms (stat), {run_ms:.3f} ms run time, {wakes:g} wake-ups",
                          "< 10 ms", verdict(max(cpu, run_ms) < 10))

        print("start-up...", file=sys.stderr, flush=True)
        startup_pairs(binary, work, max(args.repeat, 10), results)
        up, tr = median(results["startup"]), median(results["true"])
        table.add("4. start-up to the start screen drawn", f"{up * 1000:.2f} ms vs /bin/true {tr * 1000:.2f} ms "
                  f"(x{ratio(up, tr):.1f})")
        table.add("4. peak RSS (VmHWM) at start screen / after two messages",
                  f"{median(results['rss_start']):g} KiB / {median(results['rss_end']):g} KiB")

        print("appending to large files...", file=sys.stderr, flush=True)
        labels = append_runs(binary, work, max(args.repeat, 7), results)
        base = median([w for w, _ in results["append 1 KB"]])
        for label in labels:
            walls = [w for w, _ in results[f"append {label}"]]
            cpus = [c for _, c in results[f"append {label}"]]
            r = ratio(median(walls), base)
            table.add(f"5. one message appended to a traffic.out of {label}",
                      f"{median(walls) * 1000:.2f} ms (cpu {median(cpus) * 1000:.2f} ms), x{r:.2f}",
                      "x1 (no growth)", verdict(r < 1.5) if label != "1 KB" else "")

        print("throughput...", file=sys.stderr, flush=True)
        throughput_runs(binary, shim, work, max(3, args.repeat // 2 + 1), args.messages, results)
        with_fs = median([w for w, _, _ in results["fsync"]])
        without = median([w for w, _, _ in results["no fsync"]])
        table.add(f"6. {args.messages} messages, one run, with fsync",
                  f"{args.messages / with_fs:.0f} msg/s ({with_fs:.2f} s, peak RSS "
                  f"{median([r for _, _, r in results['fsync']]):g} KiB)")
        table.add(f"6. {args.messages} messages, one run, fsync made a no-op",
                  f"{args.messages / without:.0f} msg/s ({without:.2f} s)")
        table.add("6. what the flushes cost per message",
                  f"{(with_fs - without) / args.messages * 1000:.2f} ms (x{ratio(with_fs, without):.1f} the time)")
        unusable = strace_unusable()
        if unusable:
            table.add("6. system calls per message (strace -c)", f"left out: {unusable}")
        else:
            calls = syscalls_per_message(binary, shim, work, 50)
            for label in ("fsync", "no fsync"):
                c = calls[label]
                per = ", ".join(f"{name} {c.get(name, 0) / 50:g}" for name in
                                ("fsync", "fdatasync", "write", "openat", "rename", "read", "lseek"))
                table.add(f"6. system calls per message ({label}, strace -c)", per)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    table.print()


if __name__ == "__main__":
    main()
