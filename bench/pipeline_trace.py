#!/usr/bin/env python3
"""Where the time of one pack goes: an update of a few packs with the simulator and the program
under strace, both on the wall clock, and every pack cycle cut at four system calls:

    A  the device writes the last byte of the acknowledgement   (simulator, write on the pty)
    B  the program reads it                                     (a thread of the program, read)
    C  the program writes the first byte of its next frame      (a thread of the program, write)
    D  the device reads that byte                                (simulator, read)

A->B is the line's way into Wine, B->C everything inside the program (the read's completion,
the threads it passes, the write), C->D the way out. Between B and C it also counts the
program's requests to the wineserver (writes on its request pipe) and lists the threads that
made system calls, in order. strace slows every traced call, so absolute figures are inflated;
compare programs traced the same way.

    bench/pipeline_trace.py updater|floor|floor-updater [--packs N] [--unpaced]
"""
import argparse
import os
import re
import signal
import statistics
import sys
import tempfile

import run
from run import ktapp, ktrig

LINE = re.compile(r"^(\d+)\s+(\d+):(\d+):(\d+\.\d+)\s+(.*)$")
CALL = re.compile(r"^(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")
FD_PATH = re.compile(r"^\s*\d+<([^>]*)>")
DATA = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
RESULT = re.compile(r"=\s*(-?\d+)[^<]*<(\d+\.\d+)>\s*$")
TRACED = "read,write,readv,writev,recvmsg,sendmsg"


def unescape(text):
    """strace -xx writes file names as \\xNN escapes too."""
    return bytes.fromhex(text.replace("\\x", "")).decode("utf-8", "replace") if text.startswith("\\x") else text


def parse_trace(path):
    """(time, tid, call, fd path, bytes) for every finished traced call: the time a write
    started or a read returned. A call split by other threads' output ('unfinished' /
    'resumed') is joined."""
    pending, calls = {}, []
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            tid, rest = int(m.group(1)), m.group(5)
            t = int(m.group(2)) * 3600 + int(m.group(3)) * 60 + float(m.group(4))
            if rest.endswith("<unfinished ...>"):
                pending[tid] = (t, rest)
                continue
            c = CALL.match(rest)
            if not c:
                continue
            if c.group(1):
                start, first = pending.pop(tid, (t, ""))
                name, args = c.group(1), CALL.match(first).group(3) + c.group(3) if first else c.group(3)
            else:
                start, name, args = t, c.group(2), c.group(3)
            r = RESULT.search(args)
            if not r:
                continue
            path_match, data = FD_PATH.match(args), DATA.search(args)
            payload = bytes.fromhex(data.group(1).replace("\\x", "")) if data else b""
            calls.append((start + float(r.group(2)) if name.startswith(("read", "recv")) else start, tid, name, unescape(path_match.group(1)) if path_match else "",
                          payload[:max(0, int(r.group(1)))]))
    calls.sort()
    return calls


def frame_ends(calls, path, direction):
    """Times of the calls on `path` that complete a frame, with the frame's payload; for writes
    the time the call started carrying that frame's first byte as well."""
    decoder, out = ktrig.FrameDecoder(), []
    for t, tid, name, p, data in calls:
        if p == path and name == direction and data:
            for payload in decoder.feed(data):
                out.append((t, tid, payload))
    return out


def first_bytes(calls, path, direction):
    """Times of the calls on `path` that carry the first body byte of a frame."""
    out, in_frame, escaped = [], False, False
    for t, tid, name, p, data in calls:
        if p != path or name != direction:
            continue
        for b in data:
            if escaped:
                escaped = False
            elif b == ktrig.FLAG:
                in_frame = False
            else:
                escaped = b == ktrig.ESCAPE
                if not in_frame:
                    in_frame = True
                    out.append((t, tid))
    return out


def pty_path(calls, direction):
    for _, _, name, p, data in calls:
        if name == direction and p.startswith("/dev/pts/") and b"\x7e\x02" in data:
            return p
    raise RuntimeError("no pack frame found in the trace")


def cycles(program_calls, sim_calls):
    prog_pty = pty_path(program_calls, "write")
    acks_read = [(t, tid) for t, tid, p in frame_ends(program_calls, prog_pty, "read") if p[:1] == b"\x02"]
    next_written = first_bytes(program_calls, prog_pty, "write")
    acks_written = [t for t, _, p in frame_ends(sim_calls, "/dev/ptmx", "write") if p[:1] == b"\x02"]
    frames_read = [t for t, _ in first_bytes(sim_calls, "/dev/ptmx", "read")]
    server_writes = [(t, tid) for t, tid, name, p, _ in program_calls
                     if name in ("write", "writev", "sendmsg") and p.startswith(("pipe:", "socket:")) and p != prog_pty]
    thread_calls = [(t, tid) for t, tid, *_ in program_calls]
    out = []
    for a, (b, reader) in zip(acks_written, acks_read):
        c = next(((t, tid) for t, tid in next_written if t >= b), None)
        d = next((t for t in frames_read if c and t >= c[0]), None)
        if c is None or d is None:
            break
        threads = []
        for t, tid in thread_calls:
            if b <= t <= c[0] and (not threads or threads[-1] != tid):
                threads.append(tid)
        out.append({"a_b": b - a, "b_c": c[0] - b, "c_d": d - c[0],
                    "server_requests": sum(1 for t, _ in server_writes if b < t < c[0]),
                    "threads": threads, "reader": reader, "writer": c[1]})
    return out


def traced(command, out_path):
    return ["strace", "-f", "-qq", "--seccomp-bpf", "-tt", "-T", "-y", "-xx", "-s", "600",
            "-e", "trace=" + TRACED, "-o", out_path, *command]


def run_traced(program, packs, paced, folder):
    size = packs * 128
    path, _ = run.write_image(folder, size)
    sim_trace, prog_trace = os.path.join(folder, "sim.trace"), os.path.join(folder, "program.trace")
    sim = ktapp.Simulator("--exit-after-result", *run.pacing(paced), port=run.PORT, folder=folder, name="sim",
                          wrap=traced([], sim_trace))
    if program == "updater":
        ktapp.set_remembered_port(run.PORT)
        launched = run.launch(path, "--autostart", wrap=traced([], prog_trace))
    else:
        timeouts = "updater" if program == "floor-updater" else "boost"
        launched = ktrig.WineProgram([run.FLOOR, "--port", f"COM{run.PORT}", "--image", ktrig.windows_path(path),
                                      "--read-timeouts", timeouts], wrap=traced([], prog_trace))
    sim.proc.wait(timeout=run.expected_seconds(size, paced))
    if program == "updater":
        ktapp.end_programs("kt850d-updater.exe", signal.SIGTERM)
    launched.wait(60)
    launched.close()
    sim.close()
    return parse_trace(prog_trace), parse_trace(sim_trace)


def summarise(found):
    def ms(key, fraction=None):
        values = [c[key] for c in found]
        return 1000 * (statistics.median(values) if fraction is None else run.analysis.percentile(values, fraction))
    roles = {}
    for c in found:
        for tid in c["threads"]:
            roles.setdefault(tid, 0)
            roles[tid] += 1
    print(f"cycles {len(found)}")
    for key, label in (("a_b", "A->B line into the program"), ("b_c", "B->C inside the program"),
                       ("c_d", "C->D line out to the device")):
        print(f"  {label:32s} median {ms(key):7.3f} ms   p99 {ms(key, 0.99):7.3f} ms")
    print(f"  wineserver requests between B and C: median {statistics.median(c['server_requests'] for c in found)}")
    print(f"  threads between B and C (most frequent sequence): "
          f"{statistics.mode(' '.join(str(t) for t in c['threads']) for c in found)}")
    print(f"  reader thread(s) {sorted({c['reader'] for c in found})}, writer thread(s) {sorted({c['writer'] for c in found})}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", choices=["updater", "floor", "floor-updater"])
    parser.add_argument("--packs", type=int, default=300)
    parser.add_argument("--unpaced", action="store_true")
    opts = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="kt850d-trace-")
    program_calls, sim_calls = run_traced(opts.program, opts.packs, not opts.unpaced, folder)
    found = cycles(program_calls, sim_calls)
    if not found:
        sys.exit("no complete pack cycle in the traces (kept in " + folder + ")")
    summarise(found[1:])  # the first cycle still carries start-up work
    print("traces kept in " + folder)


if __name__ == "__main__":
    main()
