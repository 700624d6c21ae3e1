#!/usr/bin/env python3
"""Linux-side test rig: COM ports under Wine backed by pseudo-terminals.

Wine maps each COM number of scripts/wine-ports.list to the link $KT_WINE_STATE/ports/comN and
opens whatever that link points to when a program opens the port. The rig points such links at
pty slaves it holds and plays the far end on the masters.

As a library (from a script test):
    port = ktrig.PtyPort(5)            # COM5 -> a fresh pty; the test holds the far end
    port.write(ktrig.encode_frame(b"\\x01\\x00"))
    frames = port.read_frames(count=1, timeout=5)
    port.hang_up()                     # the adapter is pulled: a pending read in Wine fails
    pair = ktrig.PortPair(8, 9)        # COM8 and COM9 joined back to back
    result = ktrig.run_wine(["prog.exe", "--x"], timeout=60)   # .returncode, .stdout, .stderr
    prog = ktrig.WineProgram(["prog.exe", "--x"])             # left running; .wait(timeout), .output()

As a runner (from CTest, around a Wine test executable):
    ktrig.py run [--pty N] [--echo N] [--pair A:B] [--file N] [--denied N] [--absent N]
                 -- PROGRAM.exe [ARGS...]          (each option may be repeated)
  --pty N     COM N -> a pty whose far end reads and discards what the program writes
  --echo N    COM N -> a pty whose far end sends back every byte it reads
  --pair A:B  COM A and COM B joined back to back (a test inside Wine plays the far end)
  --file N    COM N -> a plain file: the program can make it busy by opening it itself
  --denied N  COM N -> a folder: every open fails with access denied
  --absent N  checks that COM N is not named in wine-ports.list (so Wine reports it absent)
  The program gets KT_RIG_CUES, a folder (as a Windows path, Z:...) in which it creates a file
  ACTION-N; the rig acts and renames it to ACTION-N.done. Actions: "hangup" (close the pty of
  COM N: a pending read in Wine fails), "replug" (a fresh pty for COM N after a hang-up),
  "pause" and "resume" (stop and restart relaying what the program writes to COM N of a pair).  Exit code: the program's.
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

FLAG = 0x7E
ESCAPE = 0x65


# --- framing (the updater's line format), for peers that speak the protocol --------------

def crc16_xmodem(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def encode_frame(payload):
    """The frame of one payload: 7E, escaped payload and CRC (low byte first), 7E."""
    crc = crc16_xmodem(payload)
    body = bytes(payload) + bytes([crc & 0xFF, crc >> 8])
    out = bytearray([FLAG])
    for b in body:
        if b in (FLAG, ESCAPE):
            out.append(ESCAPE)
        out.append(b)
    out.append(FLAG)
    return bytes(out)


class FrameDecoder:
    """Cuts payloads with a good CRC out of bytes in any chunking."""

    def __init__(self):
        self.body = bytearray()
        self.in_frame = False
        self.escape = False

    def feed(self, data):
        payloads = []
        for b in data:
            if self.escape:
                self.escape = False
                self.body.append(b)
            elif b == FLAG:
                if self.in_frame and len(self.body) >= 4:
                    payload, crc = bytes(self.body[:-2]), self.body[-2] | self.body[-1] << 8
                    if crc16_xmodem(payload) == crc:
                        payloads.append(payload)
                self.in_frame = False
                self.body.clear()
            else:
                self.in_frame = True
                if b == ESCAPE:
                    self.escape = True
                else:
                    self.body.append(b)
        return payloads


# --- ports ---------------------------------------------------------------------------------

def wine_state():
    """The Wine state folder: KT_WINE_STATE when given, else the one the runner uses."""
    return os.environ.get("KT_WINE_STATE") or wine_env()["KT_WINE_STATE"]


def port_link(number):
    return os.path.join(wine_state(), "ports", "com%d" % number)


def mapped_ports():
    """COM numbers the test prefix maps (scripts/wine-ports.list)."""
    here = os.path.dirname(os.path.abspath(__file__))
    listing = os.path.join(here, "..", "..", "scripts", "wine-ports.list")
    numbers = []
    with open(listing) as f:
        for line in f:
            line = line.strip()
            if line.upper().startswith("COM"):
                numbers.append(int(line[3:]))
    return numbers


def raw_pty():
    """(master, slave) of a fresh pseudo-terminal that passes bytes as a line does: raw, no echo."""
    master, slave = os.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def _point_link(number, target):
    link = port_link(number)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(target, tmp)
    os.replace(tmp, link)


class PtyPort:
    """COM `number` under Wine backed by a pty; this object holds the far end (the master).

    The slave stays open here as well until hang_up, so the master never reads EIO just because
    Wine has not opened the port yet."""

    def __init__(self, number):
        if number not in mapped_ports():
            raise ValueError("COM%d is not in scripts/wine-ports.list" % number)
        self.number = number
        self.master, self.slave = raw_pty()
        _point_link(number, os.ttyname(self.slave))

    def write(self, data):
        view = memoryview(bytes(data))
        while view:
            n = os.write(self.master, view)
            view = view[n:]

    def offer(self, data, patience=0.5):
        """Writes what the far end will take within `patience` seconds and drops the rest, as a
        line does when nobody reads the port (a full pty buffer would otherwise block here)."""
        view = memoryview(bytes(data))
        while view:
            _, writable, _ = select.select([], [self.master], [], patience)
            if not writable:
                return
            os.set_blocking(self.master, False)
            try:
                view = view[os.write(self.master, view):]
            except BlockingIOError:
                pass
            finally:
                os.set_blocking(self.master, True)

    def read(self, timeout):
        """Whatever arrives within `timeout` seconds of waiting for the first byte (b'' if none)."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return b""
        try:
            return os.read(self.master, 65536)
        except OSError:
            return b""

    def read_exactly(self, count, timeout):
        deadline = time.monotonic() + timeout
        data = bytearray()
        while len(data) < count and time.monotonic() < deadline:
            data += self.read(max(0.0, deadline - time.monotonic()))
        return bytes(data)

    def read_frames(self, count, timeout, decoder=None):
        decoder = decoder or FrameDecoder()
        deadline = time.monotonic() + timeout
        payloads = []
        while len(payloads) < count and time.monotonic() < deadline:
            payloads += decoder.feed(self.read(max(0.0, deadline - time.monotonic())))
        return payloads

    def hang_up(self):
        """Closes both ends: a read pending in Wine on this port completes with an error."""
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None

    def close(self):
        if self.master is not None:
            self.hang_up()
        if os.path.islink(port_link(self.number)):
            os.unlink(port_link(self.number))


class PortPair:
    """COM `a` and COM `b` joined back to back: what is written to one is read from the other."""

    def __init__(self, a, b):
        self.ports = {a: PtyPort(a), b: PtyPort(b)}
        self.paused = set()
        self._wake_r, self._wake_w = os.pipe()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._relay, daemon=True)
        self._thread.start()

    def _relay(self):
        while True:
            with self._lock:
                live = {p.master: p for n, p in self.ports.items()
                        if p.master is not None and n not in self.paused}
            try:
                ready, _, _ = select.select(list(live) + [self._wake_r], [], [], 0.2)
            except OSError:  # a port was hung up while select looked at it
                continue
            if self._wake_r in ready:
                if os.read(self._wake_r, 64).endswith(b"s"):
                    return
                continue
            for fd in ready:
                with self._lock:
                    src = live[fd]
                    if src.master != fd:
                        continue
                    try:
                        data = os.read(fd, 65536)
                    except OSError:
                        continue
                    dst = next(p for p in self.ports.values() if p is not src)
                    if dst.master is not None:
                        dst.offer(data)

    def _changed(self):
        os.write(self._wake_w, b"c")

    def hang_up(self, number):
        with self._lock:
            self.ports[number].hang_up()
        self._changed()

    def replug(self, number):
        """A fresh pty for COM `number` after a hang-up, joined to its partner as before."""
        with self._lock:
            self.ports[number].close()
            self.ports[number] = PtyPort(number)
        self._changed()

    def pause(self, number):
        """Stops taking what the program writes to COM `number`: once the pty buffer is full,
        the program's write stays in progress until resume."""
        with self._lock:
            self.paused.add(number)
        self._changed()

    def resume(self, number):
        with self._lock:
            self.paused.discard(number)
        self._changed()

    def close(self):
        os.write(self._wake_w, b"s")
        self._thread.join()
        with self._lock:
            for p in self.ports.values():
                p.close()
        os.close(self._wake_r)
        os.close(self._wake_w)


class LinkedPath:
    """COM `number` linked to a plain file or a folder instead of a pty, to give the probe the
    errors a real port gives: a plain file opened once without sharing makes the next open fail
    with a sharing violation (a port busy in another program); a folder fails every open with
    access denied (a port whose driver refuses)."""

    def __init__(self, number, kind):
        if number not in mapped_ports():
            raise ValueError("COM%d is not in scripts/wine-ports.list" % number)
        self.number = number
        self._tmp = tempfile.mkdtemp(prefix="com%d-" % number, dir=wine_state())
        target = os.path.join(self._tmp, "port")
        if kind == "file":
            open(target, "wb").close()
        else:
            os.mkdir(target)
        _point_link(number, target)

    def hang_up(self):
        pass

    def close(self):
        os.unlink(port_link(self.number))
        shutil.rmtree(self._tmp, ignore_errors=True)


def windows_path(path):
    """A Linux path as a Wine program names it (drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# --- Windows programs through this tree's wine-run ------------------------------------------
#
# What a Windows program prints goes to a file, never to a pipe: a Wine helper process that the
# program starts on the way (the desktop, services) inherits its output and keeps it open for as
# long as the wineserver runs, so a pipe would not reach its end when the program does.

def wine_runner():
    runner = os.environ.get("KT_WINE_RUN")
    if not runner:
        raise RuntimeError("KT_WINE_RUN is not set")
    return runner


_wine_env = {}
# The runner bounds its own waits (the set-up lock, each set-up step); this only backs them up.
WINE_SET_UP_LIMIT = 1200


def wine_env():
    """This process's environment with wine-run's own lines (prefix, display, debug channels,
    state folder) over it: what Linux tools such as xdotool and wine's reg need to reach this
    tree's Wine. Asked once per process: the first call sets the prefix up, or starts its server
    and display, if need be; a set-up that fails raises with the runner's own message."""
    if not _wine_env:
        runner = run_wine(["--env"], timeout=WINE_SET_UP_LIMIT, env=dict(os.environ))
        if runner.returncode != 0:
            raise RuntimeError(f"{wine_runner()} --env failed with exit code {runner.returncode}:\n{runner.stderr}")
        _wine_env.update(os.environ)
        for line in runner.stdout.splitlines():
            key, _, value = line.partition("=")
            _wine_env[key] = value
    return dict(_wine_env)


class OutputFile:
    """A temporary file that a program's output goes to. The program appends to it and it is
    read by name, so a read never moves the program's position in it."""

    def __init__(self):
        fd, self.path = tempfile.mkstemp(prefix="kt850d-output-", suffix=".txt")
        os.close(fd)
        self.sink = open(self.path, "ab")  # handed to the program

    def text(self):
        with open(self.path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        self.sink.close()
        if os.path.exists(self.path):
            os.unlink(self.path)


def run_wine(args, timeout=120, env=None):
    """Runs a Windows program (or a Wine tool such as reg) to its end; a CompletedProcess whose
    stdout and stderr are text. TimeoutExpired after `timeout` seconds, the program killed."""
    out, err = OutputFile(), OutputFile()
    try:
        code = subprocess.run([wine_runner(), *args], env=wine_env() if env is None else env,
                              stdin=subprocess.DEVNULL, stdout=out.sink, stderr=err.sink,
                              timeout=timeout).returncode
        return subprocess.CompletedProcess(args, code, out.text(), err.text())
    finally:
        out.close()
        err.close()


# Wine's own errors (a process it could not start, a window it could not make) for a program's
# output; the fixmes are noise. The runner turns all of them off unless told otherwise.
WINE_ERRORS = "err+all,fixme-all"


def wine_env_with_errors():
    """wine_env() with Wine's own errors turned on, for a program whose failure must say what
    Wine said."""
    return dict(wine_env(), WINEDEBUG=WINE_ERRORS)


# Now and then, more often on a loaded machine, Wine fails to start a process before any of it
# runs (README, "Running one test"). A tool named without a path, such as reg, is started through
# Wine's start.exe, which then ends with 1 and these words (ShellExecuteEx's ERROR_INTERNAL_ERROR,
# 1359): the tool did nothing, so `reg add` left the value as it was and `reg query` printed none.
WINE_START_FAILED = "ShellExecuteEx failed: Internal error"


def wine_could_not_start(result):
    return result.returncode != 0 and WINE_START_FAILED in result.stdout + result.stderr


def wine_output(args, timeout=15, tries=3):
    """What a Windows program prints on stdout. A run still going after `timeout` seconds is
    killed and tried again, and so is one that Wine could not start, `tries` runs in all; after
    that the caller's check fails. A run that ends with an error of its own counts as it is."""
    for _ in range(tries):
        try:
            result = run_wine(args, timeout=timeout)
        except subprocess.TimeoutExpired:
            continue
        if not wine_could_not_start(result):
            return result.stdout
    raise AssertionError(f"{args[0]} did not finish, or Wine could not start it, in {tries} tries")


class WineProgram:
    """A Windows program started through wine-run and left running. Its stdout goes to an
    OutputFile, its stderr too unless `stderr` says otherwise (None: this process's).
    `wrap` goes in front of the runner (a tracer, say)."""

    def __init__(self, args, stdin=subprocess.DEVNULL, stderr=subprocess.STDOUT, env=None, wrap=()):
        self.name = os.path.basename(str(args[0]).replace("\\", "/"))
        self.out = OutputFile()
        self.proc = subprocess.Popen([*wrap, wine_runner(), *args], env=wine_env() if env is None else env,
                                     stdin=stdin, stdout=self.out.sink, stderr=stderr)

    def poll(self):
        return self.proc.poll()

    def wait(self, timeout, what=None):
        """The exit code. A program still running after `timeout` seconds is killed and the
        caller's check fails."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"{what or self.name} did not end within {timeout} s") from None

    def output(self):
        return self.out.text()

    def lines(self, poll=0.05):
        """The lines of the output as they are written, until the program has ended."""
        with open(self.out.path, "rb") as f:
            pending = b""
            while True:
                ended = self.proc.poll() is not None
                chunk = f.read()
                pending += chunk
                *complete, pending = pending.split(b"\n")
                for line in complete:
                    yield line.decode("utf-8", "replace") + "\n"
                if ended and not chunk:
                    if pending:
                        yield pending.decode("utf-8", "replace")
                    return
                if not chunk:
                    time.sleep(poll)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.kill()
        self.out.close()


class FarEnd:
    """Serves one PtyPort on a thread: discards what arrives, or sends it back (echo)."""

    def __init__(self, port, echo):
        self.port, self.echo = port, echo
        self._lock = threading.Lock()
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._done.is_set():
            with self._lock:
                if self.port.master is None:
                    return
                data = self.port.read(0)
                if data and self.echo:
                    self.port.write(data)
            if not data:
                time.sleep(0.005)

    def hang_up(self):
        with self._lock:
            self.port.hang_up()

    def replug(self):
        with self._lock:
            self.port.close()
            self.port = PtyPort(self.port.number)
        if not self._thread.is_alive():
            self._thread = threading.Thread(target=self._serve, daemon=True)
            self._thread.start()

    def close(self):
        self._done.set()
        self._thread.join()
        self.port.close()


# --- shards of a test script -------------------------------------------------------------

def _cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _cases(item)
        else:
            yield item


def shard(suite):
    """The part of a unittest suite this process runs: with KT_TEST_SHARD=K/N (CTest sets it for
    a script test registered with SHARDS N), every N-th case from the K-th on, in the suite's
    order; the whole suite otherwise. A script takes it in its load_tests."""
    shard_text = os.environ.get("KT_TEST_SHARD")
    if not shard_text:
        return suite
    k, n = (int(x) for x in shard_text.split("/"))
    return unittest.TestSuite(list(_cases(suite))[k - 1::n])


def load_tests(loader, tests, pattern):  # noqa: ARG001 - unittest's protocol
    """For a test script: `from ktrig import load_tests` shards its cases (see shard)."""
    return shard(tests)


def print_rows(header, rows):
    """Prints a table of results after a run: header and rows are tuples of the same length,
    each column as wide as its widest cell; a column of numbers (None and "" where a row has
    none) to the right, its header too; a float is a time in seconds."""
    def right(column):
        cells = [row[column] for row in rows if row[column] not in (None, "")]
        return bool(cells) and all(isinstance(cell, (int, float)) for cell in cells)
    def text(cell):
        return f"{cell:.1f}s" if isinstance(cell, float) else str(cell)
    widths = [max(len(text(row[i])) for row in [header, *rows]) for i in range(len(header))]
    def line(row):
        return "  ".join(text(cell).rjust(w) if right(i) else text(cell).ljust(w)
                         for i, (cell, w) in enumerate(zip(row, widths))).rstrip()
    print("\n" + "\n".join(line(row) for row in [header, *rows]), flush=True)


# --- runner --------------------------------------------------------------------------------

class CueWatcher:
    """Acts when the program under test creates a file ACTION-N in `folder` (ACTION one of
    `actions`, N a COM number), then renames the file to ACTION-N.done."""

    def __init__(self, folder, actions):
        self.folder, self.actions = folder, actions
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._done.wait(0.02):
            for name in sorted(os.listdir(self.folder)):
                action, _, number = name.partition("-")
                if action in self.actions and number.isdigit():
                    self.actions[action](int(number))
                    os.rename(os.path.join(self.folder, name),
                              os.path.join(self.folder, name + ".done"))

    def stop(self):
        self._done.set()
        self._thread.join()


def run_command(argv):
    parser = argparse.ArgumentParser(prog="ktrig.py run")
    parser.add_argument("--pty", type=int, action="append", default=[])
    parser.add_argument("--echo", type=int, action="append", default=[])
    parser.add_argument("--pair", action="append", default=[])
    parser.add_argument("--file", type=int, action="append", default=[])
    parser.add_argument("--denied", type=int, action="append", default=[])
    parser.add_argument("--absent", type=int, action="append", default=[])
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    opts = parser.parse_args(argv)
    program = opts.program[1:] if opts.program[:1] == ["--"] else opts.program
    if not program:
        parser.error("no program given")
    for n in opts.absent:
        if n in mapped_ports():
            parser.error("COM%d is mapped in wine-ports.list, so Wine reports it present" % n)

    singles = {n: FarEnd(PtyPort(n), echo=False) for n in opts.pty}
    singles.update({n: FarEnd(PtyPort(n), echo=True) for n in opts.echo})
    singles.update({n: LinkedPath(n, "file") for n in opts.file})
    singles.update({n: LinkedPath(n, "folder") for n in opts.denied})
    pairs = []
    for pair in opts.pair:
        a, b = (int(x) for x in pair.split(":"))
        pairs.append(PortPair(a, b))

    def hang_up(number):
        if number in singles:
            singles[number].hang_up()
        for pair in pairs:
            if number in pair.ports:
                pair.hang_up(number)

    def replug(number):
        if number in singles and hasattr(singles[number], "replug"):
            singles[number].replug()
        for pair in pairs:
            if number in pair.ports:
                pair.replug(number)

    def pair_action(action):
        def act(number):
            for pair in pairs:
                if number in pair.ports:
                    getattr(pair, action)(number)
        return act

    cues = tempfile.mkdtemp(prefix="cues-", dir=wine_state())
    watcher = CueWatcher(cues, {"hangup": hang_up, "replug": replug, "pause": pair_action("pause"),
                                "resume": pair_action("resume")})
    env = dict(os.environ, KT_RIG_CUES=windows_path(cues))
    try:
        runner = os.environ.get("KT_WINE_RUN")
        command = ([runner] if runner and program[0].lower().endswith(".exe") else []) + program
        return subprocess.run(command, env=env, timeout=opts.timeout).returncode
    finally:
        watcher.stop()
        for pair in pairs:
            pair.close()
        for port in singles.values():
            port.close()
        shutil.rmtree(cues, ignore_errors=True)


def main():
    if len(sys.argv) < 2 or sys.argv[1] != "run":
        print(__doc__)
        return 2
    return run_command(sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
