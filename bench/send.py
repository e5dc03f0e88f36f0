#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of velmora-send against a real F6FBB on loopback: the bytes on the
# link per block against the block's own bytes, the round trips per block, and
# blocks per second. The BBS is a throwaway one in a scratch folder, as the
# tests start it; a relay between the sender and the BBS counts the bytes and
# the turns. Then the bookkeeping alone: against a fake BBS in this script that
# speaks F6FBB's prompts and confirms at once, the cost per block as traffic.out
# grows, and a dry run of a large file, for this build and, with --before, for
# another one in the same session. No figure here is a test.

import argparse
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
XFBBD = "/usr/sbin/xfbbd"
TIME = "/usr/bin/time"
STOCK = Path("/etc/ax25/fbb")
FIXTURES = ROOT / "tests" / "fixtures"
BID_BYTES = len(" $") + 12  # the send line's " $<bid>": a BID is 12 characters


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(f[1] == wanted and f[3] == "0A" for f in (line.split() for line in table) if len(f) > 3)


def short_folder():
    # F6FBB cuts its paths short somewhere past 80 characters: its folder lives in /tmp.
    return tempfile.mkdtemp(prefix="velmora-fbb-", dir="/tmp")


class Bbs:
    """A throwaway F6FBB: its own folder and loopback port, stopped with its process group."""

    def __init__(self, folder):
        self.folder = Path(folder)
        conf, data = self.folder / "conf", self.folder / "data"
        shutil.copytree(STOCK / "lang", conf / "lang")
        for name in ("langue.sys", "cron.sys", "reject.sys", "swapp.sys", "redist.sys", "themes.sys",
                     "fbbopt.conf", "passwd.sys"):
            shutil.copy(STOCK / name, conf / name)
        with open(conf / "passwd.sys", "a") as f:
            f.write("127.0.0.1 +\n")
        for sub in ("mail", "binmail"):
            for i in range(10):
                (data / sub / f"mail{i}").mkdir(parents=True)
        for sub in ("fbbdos/yapp", "log", "oldmail", "sat", "wp", "docs", "mail/mail.in"):
            (data / sub).mkdir(parents=True, exist_ok=True)
        for name in ("forward.sys", "bbs.sys", "protect.sys"):
            (conf / name).write_text("")
        (conf / "fbb.conf").write_text(
            "version = FBB7.0.11\ncallsign = N0BBS.#CIL.IL.USA.NOAM\nssid = 0\nqraloc = EN59AT\n"
            "city = Springfield\nname = Test\nsysop = N0SYS\n"
            f"config = {conf}\ndata = {data}\nmessages = {data}/mail\ncompressed = {data}/binmail\n"
            f"fbbdos = *,*,{data}/fbbdos,*,*,*,*,*\nyapp = {data}/fbbdos/yapp\ndocs = {data}/docs\n"
            f"import = {data}/mail/mail.in\nlogs = OK\ntest = NO\naskinfo = NO\nlocaltime = 0\n"
            "zipcode = 62701\n")
        self.port = free_port()
        (conf / "port.sys").write_text(
            "  1      1\n"
            f" 1   9         127.0.0.1   {self.port}\n"
            "  0   0    0   0        0     0     0     0      00/01   ----  File-fwd.\n"
            "  1   8    1   0        250   2     0     10     00/60   TUY   Telnet\n")
        (self.folder / "answers").write_bytes(b"Y" * 4096)
        env = dict(os.environ, FBBCONF=str(conf / "fbb.conf"))
        with open(self.folder / "answers", "rb") as answers, open(self.folder / "xfbbd.log", "wb") as log:
            self.process = subprocess.Popen([XFBBD, "-v", "-n"], stdin=answers, stdout=log, stderr=log,
                                            cwd=self.folder, env=env, start_new_session=True)
        deadline = time.monotonic() + 20
        while not listening(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self._stop()
                log = (self.folder / "xfbbd.log").read_text(errors="replace")
                raise SystemExit("F6FBB did not start; it said:\n" + log[-2000:])
            time.sleep(0.02)

    def stop(self):
        self._stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(3)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


class CountingRelay(threading.Thread):
    """Passes bytes between the sender and the BBS and keeps every burst: (direction, bytes, time)."""

    def __init__(self, bbs_port):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.bbs_port = bbs_port
        self.bursts = []
        self.start()

    def run(self):
        sender, _ = self.listener.accept()
        bbs = socket.create_connection(("127.0.0.1", self.bbs_port))
        ends = {sender: (bbs, ">"), bbs: (sender, "<")}
        while True:
            ready, _, _ = select.select(list(ends), [], [], 30)
            if not ready:
                break
            for s in ready:
                data = s.recv(65536)
                if not data:
                    sender.close()
                    bbs.close()
                    return
                other, direction = ends[s]
                other.sendall(data)
                self.bursts.append((direction, data, time.monotonic()))


def blocks_of(text):
    """The blocks of a traffic file: from a send line to its "/EX" line, CR LF included."""
    return re.findall(rb"ST [^\r]*\r\n(?:(?!/EX\r\n)[^\r]*\r\n)*?/EX\r\n", text)


def traffic(count):
    """`count` different blocks in the composer's forms (NR changed, so each has its own bytes and BID)."""
    forms = [(FIXTURES / "dialogue" / name).read_bytes()
             for name in ("zip_plus_four.out", "canadian_code.out", "emergency.out")]
    forms += blocks_of((FIXTURES / "blocks" / "good.out").read_bytes())[:2]
    out = []
    for i in range(count):
        form = forms[i % len(forms)]
        out.append(re.sub(rb"NR \d+ ", b"NR %d " % (i + 1), form, count=1))
    return b"".join(out)


def is_bye(data):
    """Our logout, with the line end we gave it (CR, or CR LF)."""
    return data in (b"B\r", b"B\r\n")


def per_block(bursts):
    """Splits the link's bursts at each send line; per block: bytes sent, bytes received, turns. A block ends
    at the next send line or at the logout, whichever line end it has."""
    sent = b"".join(d for direction, d, _ in bursts if direction == ">")
    blocks = []
    current = None
    for direction, data, _ in bursts:
        if direction == ">" and re.match(rb"ST \S+ @ ", data):
            current = {"sent": 0, "received": 0, "turns": 0, "last": "<"}
            blocks.append(current)
        if current is None:
            continue
        if direction == ">":
            if is_bye(data):
                current = None
                continue
            current["sent"] += len(data)
            if current["last"] == "<":
                current["turns"] += 1
        else:
            current["received"] += len(data)
        current["last"] = direction
    return blocks, sent


def waits(bursts):
    """From each line we sent to the BBS's first answer, and from an answer to our next line (login and logout
    left out)."""
    bbs, ours = [], []
    for (d1, data1, t1), (d2, _, t2) in zip(bursts, bursts[1:]):
        if d1 == ">" and d2 == "<" and not is_bye(data1):
            bbs.append(t2 - t1)
        elif d1 == "<" and d2 == ">":
            ours.append(t2 - t1)
    return bbs[1:], ours[1:]


class FakeBbs(threading.Thread):
    """A BBS on a loopback socket that answers with F6FBB's prompts at once and confirms every message;
    it keeps the time of each confirmation. One connection."""

    PROMPT = b"(1) N0BBS BBS (H for help) >\r\n"

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.confirmed = []
        self.start()

    def run(self):
        conn, _ = self.listener.accept()
        self.listener.close()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buffered = b""

        def line():
            nonlocal buffered
            while True:
                at = buffered.find(b"\r")
                if at >= 0:
                    text, buffered = buffered[:at], buffered[at + 1:]
                    return text.lstrip(b"\n")
                data = conn.recv(65536)
                if not data:
                    return None
                buffered += data

        conn.sendall(b"\r\nN0BBS BBS. TELNET Access\r\n\r\nCallsign : ")
        if line() is None:
            return
        conn.sendall(b"[FBB-7.0.11-AB1FHMRX$]\r\nN0BBS BBS, QTH EN59AT.\r\n" + self.PROMPT)
        while True:
            command = line()
            if command is None or command == b"B":
                break
            if not command.startswith(b"ST "):
                conn.sendall(self.PROMPT)
                continue
            # The confirmation names the sender's own BID, as a BBS does: one the sender did not give it
            # would (rightly) book nothing.
            given = re.search(rb" \$(\S+)$", command)
            if not given:
                conn.sendall(b"*** No BID\r\n" + self.PROMPT)
                continue
            bid = given.group(1)
            to = command.split()[1]
            conn.sendall(b"Enter the title for this message to " + to + b" : \r\n")
            line()
            conn.sendall(b"Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : \r\n")
            size = 0  # as F6FBB counts a text: each line and one byte for its end
            while (text := line()) is not None and text != b"/EX":
                size += len(text) + 1
            conn.sendall(b"  Bid: " + bid + b"  Size: %d bytes\r\n" % size + self.PROMPT)
            self.confirmed.append(time.monotonic())
        conn.close()


def timed_run(command, folder, env=None):
    """Runs a command in `folder`; its wall time, its own CPU seconds and its peak resident size in KiB.
    GNU time starts it and reports CPU and peak: a process started from here directly would count this
    script's own size in its peak (the kernel keeps the peak across exec)."""
    report = Path(folder) / ".time"
    start = time.monotonic()
    result = subprocess.run([TIME, "-f", "%U %S %M", "-o", str(report), *command], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    end = time.monotonic()
    user, system, peak = report.read_text().split()[-3:]
    report.unlink()
    return end - start, float(user) + float(system), int(peak), result.returncode, result.stderr.decode(errors="replace"), end


def bookkeeping(binary, work, blocks, shim=None):
    """One run of `blocks` blocks against the fake BBS. Per block: wall ms, CPU ms; the mean time per block of
    the first and the last tenth (between confirmations); peak KiB."""
    station = Path(tempfile.mkdtemp(prefix=f"books-{blocks}-", dir=work))
    text = traffic(blocks)
    (station / "traffic.out").write_bytes(text)
    bbs = FakeBbs()
    env = dict(os.environ, LD_PRELOAD=str(shim)) if shim else None
    elapsed, cpu, peak, status, err, end = timed_run(
        [str(binary), "--call", "N0CALL", "--timeout", "30", f"127.0.0.1:{bbs.port}"], station, env)
    bbs.join(10)
    if status != 0:
        raise SystemExit(f"velmora-send failed ({status}): {err}")
    if len(bbs.confirmed) != blocks or len(blocks_of((station / "sent.out").read_bytes())) != blocks:
        raise SystemExit("not every block was confirmed and booked")
    left = (station / "traffic.out").read_bytes() if (station / "traffic.out").exists() else b""
    if blocks_of(left):
        raise SystemExit("blocks were left in traffic.out")
    gaps = [b - a for a, b in zip(bbs.confirmed, bbs.confirmed[1:])]
    tenth = max(1, len(gaps) // 10)
    shutil.rmtree(station, ignore_errors=True)
    # From the first confirmation to the exit: every block's bookkeeping and the rewrite at the end, not the
    # login (the session takes its time to be sure the welcome text is over).
    span = end - bbs.confirmed[0]
    return {"ms": span / blocks * 1000, "cpu": cpu / blocks * 1000, "total": span,
            "first": statistics.mean(gaps[:tenth]) * 1000, "last": statistics.mean(gaps[-tenth:]) * 1000,
            "peak": peak, "bytes": len(text)}


def dry_run(binary, work, megabytes):
    """A dry run of a traffic.out of about `megabytes` MB: seconds and peak KiB."""
    station = Path(tempfile.mkdtemp(prefix="dry-", dir=work))
    one = traffic(1000)
    with open(station / "traffic.out", "wb") as out:
        for _ in range(max(1, megabytes * 1_000_000 // len(one))):
            out.write(one)
    size = (station / "traffic.out").stat().st_size
    elapsed, cpu, peak, status, err, _ = timed_run([str(binary), "--dry-run"], station)
    shutil.rmtree(station, ignore_errors=True)
    if status != 0:
        raise SystemExit(f"the dry run failed ({status}): {err}")
    return {"s": elapsed, "cpu": cpu, "peak": peak, "bytes": size}


def startup(binary, work, blocks, others, repeat):
    """Start-up with no sent.out yet (every first use) and `blocks` blocks: the whole run of a sender whose link
    is refused at once (a loopback port nothing listens on), so that it is all reading, checking and the
    books before the link. The folder with no other file and with `others` of them take turns; the median wall
    seconds of each. The run changes neither folder."""
    text = traffic(blocks)
    stations = []
    for count in (0, others):
        station = Path(tempfile.mkdtemp(prefix=f"start-{count}-", dir=work))
        (station / "traffic.out").write_bytes(text)
        for i in range(count):
            (station / f"other-{i:05d}.txt").write_bytes(b"")
        stations.append(station)
    port = free_port()
    times = [[], []]
    for _ in range(repeat):
        for i, station in enumerate(stations):
            elapsed, _, _, status, err, _ = timed_run([str(binary), "--call", "N0CALL", f"127.0.0.1:{port}"], station)
            if status != 2 or "no link" not in err:
                raise SystemExit(f"the start-up run did not end at the link ({status}): {err}")
            times[i].append(elapsed)
    for station in stations:
        if (station / "sent.out").exists() or (station / "traffic.out").read_bytes() != text:
            raise SystemExit("a start-up run changed its folder")
        shutil.rmtree(station, ignore_errors=True)
    return statistics.median(times[0]), statistics.median(times[1])


def real_run_memory(binary, work, megabytes, shim):
    """A real run of a traffic.out of about `megabytes` MB against the fake BBS (the flushes made a no-op: they
    cost time, not memory): peak KiB, the file's bytes, the blocks."""
    per_block = len(traffic(1000)) / 1000
    blocks = max(1, int(megabytes * 1_000_000 / per_block))
    run = bookkeeping(binary, work, blocks, shim)
    return run["peak"], run["bytes"], blocks


def median_run(runs):
    """Each figure's median over the runs."""
    return {key: statistics.median(run[key] for run in runs) for key in runs[0]}


def books_rows(binaries, work, sizes, megabytes, shim, repeat):
    """The bookkeeping table: one column per binary, then after/before ratios when there are two. Runs below
    10,000 blocks are repeated and their medians taken; the binaries take turns."""
    results = {name: {} for name in binaries}
    for blocks in sizes:
        runs = {name: [] for name in binaries}
        cpu = {name: [] for name in binaries}
        for _ in range(repeat if blocks < 10000 else 1):
            for name, binary in binaries.items():
                print(f"  {name}: {blocks} blocks", file=sys.stderr)
                runs[name].append(bookkeeping(binary, work, blocks))
                cpu[name].append(bookkeeping(binary, work, blocks, shim)["cpu"])
        for name in binaries:
            results[name][blocks] = median_run(runs[name])
            results[name][("cpu", blocks)] = statistics.median(cpu[name])
    for name, binary in binaries.items():
        print(f"  {name}: dry run of {megabytes} MB", file=sys.stderr)
        results[name]["dry"] = dry_run(binary, work, megabytes)
    rows = []
    names = list(binaries)

    def row(measure, cell, ratio=None, goal=""):
        cells = [cell(results[n]) for n in names]
        if len(names) == 2:
            cells.append(f"x{ratio(results[names[1]]) / ratio(results[names[0]]):.2f}" if ratio else "")
        rows.append((measure, cells, goal))

    for blocks in sizes:
        r = lambda res, b=blocks: res[b]
        row(f"4. {blocks} blocks ({r(results[names[0]])['bytes'] / 1e6:.1f} MB): ms per block after the login",
            lambda res, b=blocks: f"{res[b]['ms']:.2f}", lambda res, b=blocks: res[b]["ms"])
        row(f"4. {blocks} blocks: first / last tenth, ms per block",
            lambda res, b=blocks: f"{res[b]['first']:.2f} / {res[b]['last']:.2f} (x{res[b]['last'] / res[b]['first']:.2f})",
            None, "last within x1.5 of first")
        row(f"4. {blocks} blocks: CPU ms per block, with / without fsync",
            lambda res, b=blocks: f"{res[b]['cpu']:.3f} / {res[('cpu', b)]:.3f}",
            lambda res, b=blocks: res[("cpu", b)], "under 1 ms without")
        row(f"4. {blocks} blocks: peak memory, KiB", lambda res, b=blocks: f"{res[b]['peak']}",
            lambda res, b=blocks: res[b]["peak"], "under 2x the file + a few MiB")
    if len(sizes) >= 2:
        small, large = sizes[-2], sizes[-1]
        row(f"4. {large} against {small} blocks, time after the login",
            lambda res: f"x{res[large]['total'] / res[small]['total']:.1f}",
            lambda res: res[large]["total"] / res[small]["total"], f"within x{12 * large // small // 10}")
    row(f"5. dry run of {results[names[0]]['dry']['bytes'] / 1e6:.0f} MB: seconds",
        lambda res: f"{res['dry']['s']:.2f}", lambda res: res["dry"]["s"], "seconds")
    row(f"5. dry run: peak memory, MiB (x the file)",
        lambda res: f"{res['dry']['peak'] / 1024:.0f} (x{res['dry']['peak'] * 1024 / res['dry']['bytes']:.2f})",
        lambda res: res["dry"]["peak"], "under 2x")
    return names, rows


def run_sender(binary, folder, port, extra=()):
    start = time.monotonic()
    result = subprocess.run([str(binary), "--call", "N0CALL", "--timeout", "30", *extra, f"127.0.0.1:{port}"],
                            cwd=folder, stdin=subprocess.DEVNULL, capture_output=True)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        raise SystemExit(f"velmora-send failed ({result.returncode}):\n{result.stdout.decode()}{result.stderr.decode()}")
    return elapsed


def build(build_dir):
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "velmora-send", "-j6"], check=True,
                   stdout=subprocess.DEVNULL)
    return Path(build_dir) / "send" / "velmora-send"


def main():
    ap = argparse.ArgumentParser(description="velmora-send against a throwaway F6FBB on loopback")
    ap.add_argument("--binary", help="velmora-send to measure (default: build it Release into build-bench-send/)")
    ap.add_argument("--build-dir", default=str(ROOT / "build-bench-send"))
    ap.add_argument("--blocks", type=int, default=200, help="blocks in the throughput runs (default 200)")
    ap.add_argument("--repeat", type=int, default=3, help="throughput runs (default 3)")
    ap.add_argument("--before", help="another velmora-send to measure beside this one in the bookkeeping rows")
    ap.add_argument("--sizes", default="100,1000,10000", help="blocks in the bookkeeping runs (default 100,1000,10000)")
    ap.add_argument("--dry-run-mb", type=int, default=100, help="size of the dry run's traffic.out (default 100)")
    ap.add_argument("--books-only", action="store_true", help="only the bookkeeping rows; no F6FBB needed")
    ap.add_argument("--startup-blocks", type=int, default=10000, help="blocks in the start-up runs (default 10000)")
    ap.add_argument("--startup-others", type=int, default=2000,
                    help="other files in the folder of the second start-up run (default 2000)")
    ap.add_argument("--startup-repeat", type=int, default=7, help="start-up runs of each folder (default 7; 0: none)")
    ap.add_argument("--memory-mb", default="2,20,100",
                    help="sizes of traffic.out for the memory of a real run (default 2,20,100; empty: none)")
    ap.add_argument("--books-repeat", type=int, default=3,
                    help="runs of each bookkeeping size below 10,000 blocks, medians taken (default 3)")
    args = ap.parse_args()
    if not os.access(TIME, os.X_OK):
        raise SystemExit("GNU time is needed for the bookkeeping rows (package time)")
    if not args.books_only and not os.access(XFBBD, os.X_OK):
        raise SystemExit("F6FBB is not installed: tools/setup --tests installs package fbb")

    build_dir = Path(args.build_dir)
    build_dir.mkdir(parents=True, exist_ok=True)
    binary = Path(args.binary).resolve() if args.binary else build(build_dir)
    work = Path(tempfile.mkdtemp(prefix="velmora-send-bench-", dir=build_dir))
    print(f"velmora-send: {binary}\nwork folder: {work}", file=sys.stderr)
    rows = []
    try:
        if args.books_only:
            raise _BooksOnly
        # 1 and 2: one run of ten blocks through the counting relay.
        bbs = Bbs(short_folder())
        try:
            station = work / "station-link"
            station.mkdir()
            text = traffic(10)
            (station / "traffic.out").write_bytes(text)
            # The floor of a block on the link: its own bytes, CR LF line ends and all, and " $<bid>".
            own = [len(b) + BID_BYTES for b in blocks_of(text)]
            relay = CountingRelay(bbs.port)
            run_sender(binary, station, relay.port)
            relay.join(10)
            blocks, _ = per_block(relay.bursts)
            if len(blocks) != len(own):
                raise SystemExit(f"counted {len(blocks)} blocks on the link, traffic.out had {len(own)}")
            ratios = [b["sent"] / o for b, o in zip(blocks, own)]
            rows.append(("1. bytes sent per block vs the block's bytes with CR LF and \" $<bid>\", median (min..max)",
                         f"{statistics.median(b['sent'] for b in blocks):.0f} vs "
                         f"{statistics.median(own):.0f} (x{statistics.median(ratios):.3f}, "
                         f"x{min(ratios):.3f}..x{max(ratios):.3f})", "x1.00"))
            rows.append(("1. bytes received per block (the BBS's prompts and confirmation), median",
                         f"{statistics.median(b['received'] for b in blocks):.0f}", ""))
            turns = sorted({b["turns"] for b in blocks})
            rows.append(("2. round trips per block", " / ".join(map(str, turns)), "3"))
            bbs_wait, our_wait = waits(relay.bursts)
            rows.append(("2. time per round trip: the BBS's answer / our next line, median ms",
                         f"{statistics.median(bbs_wait) * 1000:.1f} / {statistics.median(our_wait) * 1000:.1f}", ""))
        finally:
            bbs.stop()

        # 3: blocks per second, straight to the BBS, a fresh BBS and station each run.
        rates, per = [], []
        for r in range(args.repeat):
            bbs = Bbs(short_folder())
            try:
                station = work / f"station-{r}"
                station.mkdir()
                (station / "traffic.out").write_bytes(traffic(args.blocks))
                elapsed = run_sender(binary, station, bbs.port)
                left = (station / "traffic.out").read_bytes() if (station / "traffic.out").exists() else b""
                if blocks_of(left) or len(blocks_of((station / "sent.out").read_bytes())) != args.blocks:
                    raise SystemExit("not every block reached sent.out")
                rates.append(args.blocks / elapsed)
                per.append(elapsed / args.blocks * 1000)
            finally:
                bbs.stop()
        rows.append((f"3. {args.blocks} blocks in one run to the loopback BBS, blocks per second (median of "
                     f"{args.repeat})", f"{statistics.median(rates):.0f} blocks/s "
                     f"({statistics.median(per):.1f} ms per block, login included)", ""))
    except _BooksOnly:
        pass
    try:
        # 4 and 5: the bookkeeping against the fake BBS, and a dry run.
        binaries = {"before": Path(args.before).resolve()} if args.before else {}
        binaries["now"] = binary
        shim = build_shim(build_dir)
        names, books = books_rows(binaries, work, [int(n) for n in args.sizes.split(",") if n], args.dry_run_mb,
                                  shim, args.books_repeat) if args.sizes else (list(binaries), [])
        # 6 and 7: start-up against the folder's other files, and the memory of a real run.
        more = []
        if args.startup_repeat > 0:
            print(f"  start-up: {args.startup_blocks} blocks, 0 and {args.startup_others} other files", file=sys.stderr)
            alone, crowded = startup(binary, work, args.startup_blocks, args.startup_others, args.startup_repeat)
            more.append((f"6. start-up, {args.startup_blocks} blocks and no sent.out: 0 / {args.startup_others} other "
                         f"files in the folder, median of {args.startup_repeat}",
                         f"{alone * 1000:.0f} / {crowded * 1000:.0f} ms (x{crowded / alone:.2f})", "the same within noise"))
        if args.memory_mb:
            own = timed_run([str(binary), "--version"], work)[2]
            for megabytes in [int(n) for n in args.memory_mb.split(",") if n]:
                print(f"  a real run of {megabytes} MB", file=sys.stderr)
                peak, size, blocks = real_run_memory(binary, work, megabytes, shim)
                more.append((f"7. a real run of {size / 1e6:.0f} MB ({blocks} blocks): peak memory, MiB (x the file; "
                             f"less the {own / 1024:.1f} MiB of --version)",
                             f"{peak / 1024:.1f} (x{peak * 1024 / size:.2f}; x{(peak - own) * 1024 / size:.2f})",
                             "under 2x"))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if rows:
        width = max(len(r[0]) for r in rows)
        print(f"{'Measure':<{width}}  {'Now':<40}  Goal")
        for measure, now, goal in rows:
            print(f"{measure:<{width}}  {now:<40}  {goal}")
        print()
    if books:
        width = max(len(r[0]) for r in books)
        heads = names + (["now/before"] if len(names) == 2 else [])
        print(f"{'Measure':<{width}}  " + "  ".join(f"{h:<22}" for h in heads) + "  Goal")
        for measure, cells, goal in books:
            print(f"{measure:<{width}}  " + "  ".join(f"{c:<22}" for c in cells) + f"  {goal}")
        print()
    if more:
        width = max(len(r[0]) for r in more)
        print(f"{'Measure':<{width}}  {'Now':<34}  Goal")
        for measure, now, goal in more:
            print(f"{measure:<{width}}  {now:<34}  {goal}")


class _BooksOnly(Exception):
    """Skips the rows that need F6FBB."""


def build_shim(build_dir):
    """The fsync shim of bench/no_fsync.cpp, for the CPU figures without the flushes."""
    shim = Path(build_dir) / "libno_fsync.so"
    cxx = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    subprocess.run([cxx, "-std=c++20", "-O2", "-shared", "-fPIC", "-o", str(shim), str(ROOT / "bench" / "no_fsync.cpp")],
                   check=True)
    return shim


if __name__ == "__main__":
    main()
