// SPDX-License-Identifier: GPL-3.0-or-later
// LD_PRELOAD shim for the throughput benchmark only: fsync and fdatasync return
// at once, so one run shows what the flushes to disk cost. Never linked into the
// program, which keeps its flushes.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
