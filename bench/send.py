#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of velmora-send against a real F6FBB on loopback: the bytes on the
# link per block against the block's own bytes, the round trips per block, and
# blocks per second. The BBS is a throwaway one in a scratch folder, as the
# tests start it; a relay between the sender and the BBS counts the bytes and
# the turns. No figure here is a test.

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
STOCK = Path("/etc/ax25/fbb")
FIXTURES = ROOT / "tests" / "fixtures"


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


def per_block(bursts):
    """Splits the link's bursts at each send line; per block: bytes sent, bytes received, turns."""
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
            if data == b"B\r":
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
        if d1 == ">" and d2 == "<" and data1 != b"B\r":
            bbs.append(t2 - t1)
        elif d1 == "<" and d2 == ">":
            ours.append(t2 - t1)
    return bbs[1:], ours[1:]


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
    args = ap.parse_args()
    if not os.access(XFBBD, os.X_OK):
        raise SystemExit("F6FBB is not installed: tools/setup --tests installs package fbb")

    build_dir = Path(args.build_dir)
    build_dir.mkdir(parents=True, exist_ok=True)
    binary = Path(args.binary).resolve() if args.binary else build(build_dir)
    work = Path(tempfile.mkdtemp(prefix="velmora-send-bench-", dir=build_dir))
    print(f"velmora-send: {binary}\nwork folder: {work}", file=sys.stderr)
    rows = []
    try:
        # 1 and 2: one run of ten blocks through the counting relay.
        bbs = Bbs(short_folder())
        try:
            station = work / "station-link"
            station.mkdir()
            text = traffic(10)
            (station / "traffic.out").write_bytes(text)
            own = [len(b) for b in blocks_of(text)]
            relay = CountingRelay(bbs.port)
            run_sender(binary, station, relay.port)
            relay.join(10)
            blocks, _ = per_block(relay.bursts)
            if len(blocks) != len(own):
                raise SystemExit(f"counted {len(blocks)} blocks on the link, traffic.out had {len(own)}")
            ratios = [b["sent"] / o for b, o in zip(blocks, own)]
            rows.append(("1. bytes sent per block vs the block's own bytes, median (min..max)",
                         f"{statistics.median(b['sent'] for b in blocks):.0f} vs "
                         f"{statistics.median(own):.0f} (x{statistics.median(ratios):.3f}, "
                         f"x{min(ratios):.3f}..x{max(ratios):.3f})", "at most x1.05"))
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
    finally:
        shutil.rmtree(work, ignore_errors=True)

    width = max(len(r[0]) for r in rows)
    print(f"{'Measure':<{width}}  {'Now':<40}  Goal")
    for measure, now, goal in rows:
        print(f"{measure:<{width}}  {now:<40}  {goal}")


if __name__ == "__main__":
    main()
