#!/usr/bin/env python3
"""One table of fault rows that every way of running an update must pass: the window through the
launcher, scripts/flash.sh, kt850d-flash on Linux and kt850d-flash.exe under Wine. A row names a
fault and the outcome every front end must give for it; each front end says only how it is run,
how the fault is done to it and how that outcome looks on it (an exit code of 127 and "no result"
from a wrapper; a signal's end from a program that was itself killed). Every row checks the same
promises: never a success that did not happen (no exit code 0, no success text, no final command
for an image the device did not get whole), no file destroyed (the firmware file and any file
named as the trace are byte for byte as they were), and a row that should end does end (a front
end still running at its bound fails the row). A row that does not apply to a front end (flash.sh
has no --log) says why in the table, which is printed at the end.

The front ends share the device simulator; the window and kt850d-flash.exe take COM5 of the test
prefix, flash.sh the simulator's pty in a prefix of its own (the flash script test's data folder,
so its prefix is set up once), kt850d-flash the pty itself."""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "rig"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import flash_script_test  # noqa: E402
import ktapp  # noqa: E402
import ktrig  # noqa: E402

PORT = 5
NATIVE_FLASH = os.path.join(ktapp.NATIVE, "console", "kt850d-flash")
WINDOWS_FLASH = os.path.join(ktapp.BUILD, "console", "kt850d-flash.exe")
FLASH_PREFIX = os.path.join(flash_script_test.DATA, "kt850d-updater", "wine", "prefix")
NO_RESULT = 127
EXIT_USAGE = 120  # the launcher's bad command line, a log path naming the firmware included
PACK_FRAME = 135  # bytes of a data pack's frame on the line, before escapes
SUCCESS_WORDS = ("success", "update done", "Обновление ПО произведено успешно")
GAVE_UP = 109  # every front end's code for a run that gave up on a silent device
PORT_FAILED = 119  # and for a port that failed with nobody there to choose another
NO_ANSWER = "Нет ответа"
TABLE = []


def image_of(packs, seed=26):
    return ktapp.sample_image((packs - 1) * 128 + 77, seed)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def bytes_read_by(pid):
    """What the process has read so far (its read calls, the tty's bytes among them)."""
    with open(f"/proc/{pid}/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))


class Run:
    """One front end's update in progress: its process, its output and how to kill the program
    that does the exchange (which returns the pids it killed)."""

    def __init__(self, proc, output, kill_exchange):
        self.proc, self.output, self.kill_exchange = proc, output, kill_exchange

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"still running after {timeout} s: {self.output()[-400:]}") from None


# --- the front ends -------------------------------------------------------------------------

class FrontEnd:
    name = ""
    # How "no result" looks here: an exit code, or None for a program killed with its exchange.
    no_result_code = NO_RESULT
    takes_log = True

    def __init__(self, test):
        self.test = test

    def device(self, *options):
        """The simulator, where this front end finds it."""
        device = ktapp.Simulator(*options, port=PORT)
        self.test.addCleanup(device.close)
        return device

    def start(self, firmware, log=None, give_up=None):
        """`give_up`: the seconds of silence after which the run ends (each front end's option)."""
        raise NotImplementedError


class WindowThroughLauncher(FrontEnd):
    name = "window"

    def start(self, firmware, log=None, give_up=None):
        ktapp.set_remembered_port(PORT)
        update = ktapp.Launch(firmware, "-a", *(["--log", ktrig.windows_path(log)] if log else []),
                              *(["--give-up", str(give_up)] if give_up else []))
        self.test.addCleanup(update.close)
        return Run(update.proc, update.output, lambda: ktapp.end_programs("kt850d-updater.exe"))


class FlashScript(FrontEnd):
    name = "flash.sh"
    takes_log = False

    def device(self, *options):
        tty = os.path.join(self.test.folder, "tty")
        device = ktapp.Simulator(*options, tty=tty)
        self.test.addCleanup(device.close)
        self.tty = tty
        return device

    def start(self, firmware, log=None, give_up=None):
        out = open(os.path.join(self.test.folder, "flash.out"), "w+")
        self.test.addCleanup(out.close)
        proc = subprocess.Popen([flash_script_test.FLASH, "--port", self.tty,
                                 *(["--give-up", str(give_up)] if give_up else []), firmware],
                                env=flash_script_test.flash_env(flash_script_test.DATA), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT)
        self.test.addCleanup(lambda: proc.poll() is None and proc.kill())

        def output():
            out.flush()
            with open(out.name, errors="replace") as f:
                return f.read()
        return Run(proc, output, lambda: ktapp.end_programs("kt850d-updater.exe", prefix=FLASH_PREFIX))


class NativeFlash(FrontEnd):
    name = "kt850d-flash"
    no_result_code = None

    def device(self, *options):
        self.tty = os.path.join(self.test.folder, "tty")
        device = ktapp.Simulator(*options, tty=self.tty)
        self.test.addCleanup(device.close)
        return device

    def start(self, firmware, log=None, give_up=None):
        out = ktrig.OutputFile()
        self.test.addCleanup(out.close)
        proc = subprocess.Popen([NATIVE_FLASH, "--port", self.tty, *(["--log", log] if log else []),
                                 *(["--give-up", str(give_up)] if give_up else []), firmware],
                                stdin=subprocess.DEVNULL, stdout=out.sink, stderr=subprocess.STDOUT)
        self.test.addCleanup(lambda: proc.poll() is None and proc.kill())
        return Run(proc, out.text, lambda: proc.kill() or [proc.pid])


class WindowsFlash(FrontEnd):
    name = "kt850d-flash.exe"
    no_result_code = None

    def start(self, firmware, log=None, give_up=None):
        program = ktrig.WineProgram([WINDOWS_FLASH, "--port", f"COM{PORT}",
                                     *(["--log", ktrig.windows_path(log)] if log else []),
                                     *(["--give-up", str(give_up)] if give_up else []),
                                     ktrig.windows_path(firmware)])
        self.test.addCleanup(program.close)
        return Run(program.proc, program.output, lambda: ktapp.end_programs("kt850d-flash.exe"))


FRONT_ENDS = (WindowThroughLauncher, FlashScript, NativeFlash, WindowsFlash)


# --- the rows -------------------------------------------------------------------------------

class Row:
    """A fault and the outcome every front end must give for it: "no result" (the device did not
    take the image; nobody may say it did), "refused" (nothing is sent at all), "gave up" (the
    run ends by itself after `give_up` seconds of silence, with the window's "Нет ответа") or
    "busy" (the port is another run's: refused with 117, and that run goes on undisturbed) or
    "port failed" (the line went mid-transfer: the run ends by itself with 119).
    `before` starts what the fault needs once the device is there."""

    def __init__(self, name, packs, sim_options=(), during=None, log="none", outcome="no result", only=None,
                 give_up=None, final_sent=False, before=None):
        self.name, self.packs, self.sim_options = name, packs, sim_options
        self.during, self.log, self.outcome, self.before = during, log, outcome, before
        self.only = only  # the front ends the row runs on so far; None: all
        self.give_up = give_up
        self.final_sent = final_sent  # the whole image went and the final command with it


def kill_after_packs(count):
    """Ends the program that does the exchange once the device has read `count` packs' frames;
    the device goes silent after them, so the kill comes mid-transfer on any machine."""
    def during(run, device):
        deadline = time.monotonic() + 60
        while bytes_read_by(device.proc.pid) - device.bytes_before < count * PACK_FRAME:
            if run.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"the transfer did not reach pack {count}: {run.output()[-400:]}")
            time.sleep(0.05)
        if not run.kill_exchange():
            raise AssertionError("the program doing the exchange was not found")
    return during


def another_run_holds_the_tty(test, front_end, firmware):
    """kt850d-flash updating the same tty (its device silent after pack 5, so it holds on)."""
    holder = subprocess.Popen([NATIVE_FLASH, "--port", front_end.tty, firmware], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(lambda: holder.poll() is None and holder.kill())
    time.sleep(1.0)  # its open, lock and first packs
    test.assertIsNone(holder.poll(), "the other run did not keep the tty")
    return holder


ROWS = (
    Row("killed mid-transfer", 40, ("--silent-after", "30"), during=kill_after_packs(20)),
    Row("log path names the firmware", 8, log="firmware", outcome="refused",
        only=("window", "kt850d-flash", "kt850d-flash.exe")),
    # Nobody watches: each front end is given its give-up option (flash.sh has it by itself
    # without a display), and a silent device or a lost final answer ends the run.
    Row("device falls silent", 12, ("--silent-after", "3"), outcome="gave up", give_up=3),
    Row("final answer lost", 6, ("--drop-result",), outcome="gave up", give_up=3, final_sent=True),
    # The device's line goes mid-transfer (an adapter pulled); nobody is there to pick another port.
    Row("device hangs up", 12, ("--hangup-after", "5"), outcome="port failed", give_up=30),
    # The window and kt850d-flash.exe meet a held COM port under their give-up rule (119).
    Row("port held by another run", 8, ("--silent-after", "5"), outcome="busy", only=("flash.sh", "kt850d-flash"),
        before=another_run_holds_the_tty),
)


class FaultTable(unittest.TestCase):
    def setUp(self):
        os.makedirs(flash_script_test.HOME, exist_ok=True)
        os.makedirs(flash_script_test.WORK, exist_ok=True)

    def new_folder(self):
        """A folder of the row's own (the firmware, the pty link, the outputs), gone after it."""
        self.folder = tempfile.mkdtemp(prefix="table-", dir=flash_script_test.WORK)
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def test_every_front_end_passes_every_row(self):
        for row in ROWS:
            for front_end in FRONT_ENDS:
                with self.subTest(row=row.name, front_end=front_end.name):
                    self.run_row(row, front_end(self))

    def run_row(self, row, front_end):
        start = time.monotonic()
        entry = [row.name, front_end.name, "", 0.0]
        TABLE.append(entry)
        self.new_folder()
        try:
            if row.log != "none" and not front_end.takes_log:
                entry[2] = "n/a: no --log"
                return
            if row.only is not None and front_end.name not in row.only:
                entry[2] = "not yet run here"
                return
            entry[2] = self.check_row(row, front_end)
        except BaseException as error:
            entry[2] = "FAILED: " + str(error).splitlines()[0][:60]
            raise
        finally:
            entry[3] = time.monotonic() - start
            self.doCleanups()
            ktapp.end_stray_programs()

    def check_row(self, row, front_end):
        image = image_of(row.packs)
        firmware = os.path.join(self.folder, "firmware.bin")
        with open(firmware, "wb") as f:
            f.write(image)
        before = digest(firmware)
        device = front_end.device(*row.sim_options)
        holder = row.before(self, front_end, firmware) if row.before else None
        device.bytes_before = bytes_read_by(device.proc.pid)  # its own start-up's reads
        started = time.monotonic()
        run = front_end.start(firmware, log=firmware if row.log == "firmware" else None, give_up=row.give_up)
        if row.during:
            row.during(run, device)
        code = run.wait(90)
        output = run.output()
        if row.outcome == "busy":
            # Before the device stops, which would end the other run as well.
            self.assertIsNone(holder.poll(), "the other run was ended")
            # The other run repeats its pack once a second; anything more came from this one.
            repeats = int(time.monotonic() - started) + 2
            self.assertLessEqual(bytes_read_by(device.proc.pid) - device.bytes_before, repeats * PACK_FRAME,
                                 "bytes beside the other run's repeats")
        report = device.stop()
        said = f"{front_end.name}: exit code {code}"
        # Never a success that did not happen.
        self.assertNotEqual(code, 0, output)
        for word in SUCCESS_WORDS:
            self.assertNotIn(word, output, said)
        gogogos = [e for e in report["events"] if e["type"] == "gogogo"]
        self.assertEqual(len(gogogos), 1 if row.final_sent else 0, said)
        # No file destroyed.
        self.assertEqual(digest(firmware), before, "the firmware file changed")
        if row.outcome == "busy":
            self.assertEqual(code, 117, output)
            return f"busy, exit {code}"
        if row.outcome == "port failed":
            self.assertEqual(code, PORT_FAILED, output)
            return f"port failed, exit {code}"
        if row.outcome == "refused":
            self.assertEqual(report["bytes_received"], 0, "bytes went out after a refusal")
            return f"refused, exit {code}"
        if row.outcome == "gave up":
            self.assertEqual(code, GAVE_UP, output)
            self.assertIn(NO_ANSWER, output, said)
            self.assertEqual([e for e in report["events"] if e["type"] == "reset"], [], said)
            return f"gave up, exit {code}"
        if front_end.no_result_code is None:
            # Killed itself: its end is the signal's (through the Wine runner's shell, 128 + 9).
            self.assertIn(code, (-signal.SIGKILL, 128 + signal.SIGKILL), f"{said}: not the kill's end")
            return f"killed, exit {code}"
        self.assertEqual(code, front_end.no_result_code, output)
        self.assertIn("no result", output)
        return f"no result, exit {code}"


def print_table():
    ktrig.print_rows(("row", "front end", "outcome", "time"), TABLE)


if __name__ == "__main__":
    program = unittest.main(verbosity=2, exit=False)
    print_table()
    sys.exit(0 if program.result.wasSuccessful() else 1)
