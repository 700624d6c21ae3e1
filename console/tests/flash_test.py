#!/usr/bin/env python3
"""kt850d-flash natively, end to end: the program on one side of a pseudo-terminal, the device
simulator on the other, no Wine. Whole updates on a line paced like 57600 baud with the image
checked byte for byte, the faults of the line and the device that matter for the exchange, the
refusals before the exchange and a stop by Ctrl-C or SIGTERM.

KT_FLASH names the program (the ThreadSanitizer build runs the exchange rows with its own);
KT_FLASH_EXCHANGE_ONLY=1 leaves the refusals out."""
import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import struct
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402

FLASH = os.environ.get("KT_FLASH") or os.path.join(ktapp.NATIVE, "console", "kt850d-flash")
SUCCESS_TEXT = "Обновление ПО произведено успешно."
SPI_BUSY_TEXT = "Ошибка загрузки прошивки. Занят Spi. Обновление не произведено."
NO_ANSWER = "Нет ответа"
PORT_FAILURE = "Порт занят или отсутствует"
MAX_IMAGE = 65535 * 128


def image_of(packs, seed=1):
    """An image that ends in a partly filled pack, so the padding is checked as well."""
    return ktapp.sample_image((packs - 1) * 128 + 77, seed)


def events(report, kind):
    return [e for e in report["events"] if e["type"] == kind]


def acks(report):
    return [e for e in events(report, "answer") if e["payload"].startswith("02")]


class Flash:
    """kt850d-flash running; its output goes to files (a pipe would do as well, the program
    starts no helper) or, with `terminal`, to a pseudo-terminal, as in a terminal window."""

    def __init__(self, *args, terminal=False, env=None):
        self.folder = tempfile.mkdtemp(prefix="kt850d-flash-")
        self._err = open(os.path.join(self.folder, "stderr"), "w+")
        self._master = None
        if terminal:
            self._master, slave = pty.openpty()
            # Wide enough for the whole line; the program cuts it to the terminal's width.
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
            out = slave
            self._out = None
            self._screen = bytearray()
        else:
            self._out = open(os.path.join(self.folder, "stdout"), "w+")
            out = self._out
        self.proc = subprocess.Popen([FLASH, *args], stdout=out, stderr=self._err, stdin=subprocess.DEVNULL,
                                     env=env)
        if terminal:
            os.close(slave)

    def _drain(self):
        while self._master is not None and select.select([self._master], [], [], 0)[0]:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self._screen += chunk

    def output(self):
        if self._out is None:
            self._drain()
            return self._screen.decode(errors="replace")
        self._out.seek(0)
        return self._out.read()

    def errors(self):
        self._err.seek(0)
        return self._err.read()

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            self._drain()
            if time.monotonic() > deadline:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError(f"kt850d-flash still running after {timeout} s:\n{self.output()[-2000:]}")
            time.sleep(0.05)
        self._drain()
        return self.proc.returncode

    def wait_for_output(self, text, timeout):
        return ktapp.wait_for(repr(text), lambda: text in self.output() or self.proc.poll() is not None, timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self._master is not None:
            os.close(self._master)
        for f in (self._out, self._err):
            if f:
                f.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class FlashCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kt850d-flash-test-")
        self.tty = os.path.join(self.folder, "tty")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def device(self, *options):
        device = ktapp.Simulator("--baud", "57600", *options, tty=self.tty)
        self.addCleanup(device.close)
        return device

    def flash(self, image, *options, terminal=False, env=None):
        program = Flash("--port", self.tty, *options, self.file("image.bin", image), terminal=terminal, env=env)
        self.addCleanup(program.close)
        return program

    def trace(self):
        with open(os.path.join(self.folder, "trace.txt"), encoding="utf-8") as f:
            return f.read().splitlines()

    def assert_stored(self, report, device, image):
        indices = [e["index"] for e in events(report, "pack")]
        self.assertEqual(list(dict.fromkeys(indices)), list(range((len(image) + 127) // 128)),
                         "packs skipped or out of order")
        self.assertEqual(device.received_image(), image)
        self.assertEqual([(g["length"], g["length_matches"]) for g in events(report, "gogogo")], [(len(image), True)])
        self.assertEqual(events(report, "violation"), [])

    def assert_stopped_cleanly(self, report, trace, code):
        """The port was closed at the stop (the device saw its far end go), with no reset and no
        pack the trace does not show as sent before the close."""
        self.assertEqual(report["summary"]["end"], "far_hangup")
        self.assertEqual(events(report, "reset"), [])
        # A frame written just before the close may still be in the pseudo-terminal then.
        sent_packs = [line for line in trace if line.split(" ")[1:3] == ["sent", "02"]]
        self.assertIn(len(sent_packs) - report["summary"]["pack_frames"], (0, 1))
        self.assertEqual([line.split(" ", 1)[1] for line in trace[-2:]][0], f"port {self.tty} closed")
        self.assertEqual(trace[-1].split(" ")[1:3], ["outcome", str(code)])


class Updates(FlashCase):
    def test_paced_updates(self):
        # The device's result is the exit code and its text the last line; the reset goes out
        # unless --no-reset; --quiet leaves the result line alone.
        for result, options, resets, text in ((0, (), 1, SUCCESS_TEXT), (9, ("--no-reset", "--quiet"), 0, SPI_BUSY_TEXT)):
            with self.subTest(result=result):
                image = image_of(80, seed=result + 1)
                device = self.device("--result", str(result), "--version", "2.10")
                program = self.flash(image, "--log", os.path.join(self.folder, "trace.txt"), *options)
                self.assertEqual(program.wait(60), result)
                report = device.finish()
                self.assert_stored(report, device, image)
                self.assertEqual(len(events(report, "reset")), resets)
                lines = program.output().splitlines()
                # The device's result, number and text, is the last line: a script tells it from
                # the program's own endings, which have none.
                self.assertEqual(lines[-1], f"result {result}: {text}")
                self.assertEqual(program.errors(), "")
                if "--quiet" in options:
                    self.assertEqual(lines, [f"result {result}: {text}"])
                else:
                    tenths = [line for line in lines if line.endswith("Версия : 2.10")]
                    self.assertEqual([line.split(":")[0] for line in tenths], [f"{p}%" for p in range(10, 101, 10)])
                trace = self.trace()
                self.assertTrue(trace[0].startswith("# kt850d-flash "))
                self.assertEqual(trace[1].split(" ", 1)[1], f"port {self.tty} open")
                self.assertEqual(trace[-1].split(" ")[1:3], ["outcome", str(result)])
                self.assertEqual(trace[-2].split(" ", 1)[1], f"port {self.tty} closed")

    def test_progress_line_on_a_terminal(self):
        # One line redrawn in place: the status, the bar, the per cent, packs of all, the version.
        image = image_of(60)
        device = self.device("--version", "3.4")
        program = self.flash(image, terminal=True)
        self.assertEqual(program.wait(60), 0)
        self.assert_stored(device.finish(), device, image)
        screen = program.output()
        redraws = screen.split("\r")
        self.assertGreater(len(redraws), 60)
        last = [r for r in redraws if "60/60" in r][-1]
        self.assertIn("[####################] 100% 60/60", last)
        self.assertTrue(last.rstrip().endswith("Версия : 3.4"), last)
        self.assertIn("ЗАВЕРШЕНО", last)
        self.assertTrue(screen.rstrip().endswith(SUCCESS_TEXT))
        # The line naming the port, the progress line once ended, the result.
        self.assertEqual(screen.count("\n"), 3, "the progress took more than one line")


    def test_a_terminal_that_is_not_read_holds_back_nothing(self):
        # Ctrl-S in tmux once held the reset back from 13.4 s to 34.2 s: the display ran on the
        # exchange's loop. Here nobody reads the terminal during the whole update: the device
        # still gets every pack, the final command and the reset in the time of the transfer,
        # and the terminal gets the latest state once it is read.
        image = image_of(400)
        device = self.device()
        program = self.flash(image, terminal=True)
        report = device.finish(timeout=90)
        self.assertEqual(len(events(report, "reset")), 1, "the reset waited for the terminal")
        self.assert_stored(report, device, image)
        self.assertEqual(program.wait(60), 0)
        screen = program.output()
        self.assertIn("400/400", screen)
        self.assertTrue(screen.rstrip().endswith(SUCCESS_TEXT))


class ExchangeFaults(FlashCase):
    def run_through(self, image, *sim_options):
        device = self.device(*sim_options)
        program = self.flash(image)
        code = program.wait(120)
        return code, device.finish(), device, program

    def test_faults_of_the_line(self):
        # Each row: the simulator's fault, how many acknowledgements it must have hit, and how
        # many repeats that must cost: exactly one per lost or damaged acknowledgement, none for
        # noise, at least one per late one (whose second copy must not move the transfer on).
        rows = (
            ("dropped", image_of(12), ("--drop", "0.2", "--seed", "2"), lambda a: a.get("dropped"), "equal"),
            ("corrupted", image_of(300), ("--corrupt", "0.01", "--seed", "2"), lambda a: "corrupted_at" in a, "equal"),
            ("noise", image_of(40), ("--noise", "0.5", "--seed", "4"), lambda a: "noise_bytes" in a, "none"),
            ("lone escape", image_of(40), ("--lone-escape", "0.2", "--seed", "5"), lambda a: a.get("lone_escape"),
             "none"),
            ("late", image_of(40), ("--delay", "0.15", "--delay-ms", "1500", "--seed", "5"),
             lambda a: "delay_ms" in a, "at least"),
        )
        for name, image, options, hit, repeats in rows:
            with self.subTest(fault=name):
                code, report, device, program = self.run_through(image, *options)
                touched = [a["payload"] for a in acks(report) if hit(a)]
                self.assertTrue(touched, "the fault never happened")
                self.assertEqual(code, 0, program.output())
                self.assert_stored(report, device, image)
                made = report["summary"]["pack_repeats"]
                expected = {"equal": len(touched), "none": 0}.get(repeats)
                if expected is None:
                    # A repeat's acknowledgement may be late as well: count the packs hit.
                    self.assertGreaterEqual(made, len(set(touched)))
                else:
                    self.assertEqual(made, expected)
                if made:
                    self.assertIn(NO_ANSWER, program.output())

    def test_device_falls_silent(self):
        # With --give-up 0, as in the window: pack 9 is repeated about once a second with the
        # window's notice, without end, until the user stops it; the stop closes the port and
        # sends nothing more.
        device = self.device("--silent-after", "8")
        program = self.flash(image_of(20), "--log", os.path.join(self.folder, "trace.txt"), "--give-up", "0")
        program.wait_for_output(f"{NO_ANSWER}: Обмен информацией, pack 9 in flight", 30)
        time.sleep(2.5)
        program.proc.send_signal(signal.SIGINT)
        self.assertEqual(program.wait(10), 130)
        report = device.finish()
        repeats = [e for e in events(report, "pack") if e["repeat"]]
        self.assertEqual({e["index"] for e in repeats}, {9})
        self.assertIn(len(repeats), (3, 4, 5))
        self.assertEqual(program.output().count(NO_ANSWER), len(repeats))
        self.assertIn("kt850d-flash: interrupted (Ctrl-C)", program.errors())
        self.assert_stopped_cleanly(report, self.trace(), 130)

    def test_final_answer_lost(self):
        # No answer to the final command: the terminal keeps showing where the update stands and
        # the user can stop it.
        image = image_of(10)
        device = self.device("--silent-after", "9")
        program = self.flash(image, "--give-up", "0", terminal=True)
        ktapp.wait_for("the final command", lambda: "Обновление" in program.output(), 30)
        time.sleep(2)
        self.assertIsNone(program.proc.poll())
        self.assertIn("9/10", program.output().split("\r")[-1])
        self.assertIn("Обновление", program.output().split("\r")[-1])
        program.proc.send_signal(signal.SIGINT)
        self.assertEqual(program.wait(10), 130)
        self.assertEqual(len(events(device.finish(), "gogogo")), 1)

    def test_silence_gives_up(self):
        # A silent device and a lost final answer once ran until killed, piped output getting a
        # "Нет ответа" line a second for ever and --quiet nothing. Now the run ends after the
        # silence --give-up names: its own code, the window's text, the trace's outcome.
        rows = (
            ("silent during the transfer", ("--silent-after", "4"), ("--give-up", "3"), 3, 5),
            ("final answer lost", ("--drop-result",), ("--give-up", "2"), 2, 1),
            ("quiet", ("--silent-after", "4"), ("--give-up", "2", "--quiet"), 2, 5),
        )
        for name, sim_options, options, seconds, gogogos_or_repeated_pack in rows:
            with self.subTest(name):
                device = self.device(*sim_options)
                trace = os.path.join(self.folder, "trace.txt")
                started = time.monotonic()
                program = self.flash(image_of(8), "--log", trace, *options)
                self.assertEqual(program.wait(seconds + 20), 109, program.output())
                took = time.monotonic() - started
                self.assertGreaterEqual(took, seconds)
                report = device.finish()
                self.assertIn(NO_ANSWER, program.output() + program.errors())
                self.assertIn(f"no answer from the device for {seconds} s", program.output() + program.errors())
                if "--drop-result" in sim_options:
                    self.assertEqual(len(events(report, "gogogo")), 1)
                    if "--quiet" not in options:
                        # Once it said "pack 7 in flight" while the result was awaited.
                        self.assertIn(f"{NO_ANSWER}: Обновление, no result to the final command yet",
                                      program.output())
                        self.assertNotIn("in flight", program.output())
                else:
                    self.assertEqual(events(report, "gogogo"), [])
                    self.assertEqual({e["index"] for e in events(report, "pack") if e["repeat"]},
                                     {gogogos_or_repeated_pack})
                self.assertEqual(events(report, "reset"), [])
                lines = self.trace()
                self.assertEqual(lines[-1].split(" ")[1:3], ["outcome", "109"])
                self.assertIn("gave up", lines[-1])

    def test_no_device_on_the_port(self):
        # The one port found was the kernel console once: pack 0 went into it 253 times. A
        # port where nothing answers gets a few status requests, no pack, and its own code
        # naming the port; a one-pack image is asked about as well. The tty is left as found.
        master, slave = ktrig.raw_pty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        port = os.ttyname(slave)
        # Settings of the tty's own (a console's, say) that the flasher must put back at its end.
        found = termios.tcgetattr(slave)
        found[3] |= termios.ICANON
        found[4] = found[5] = termios.B9600
        termios.tcsetattr(slave, termios.TCSANOW, found)
        found = termios.tcgetattr(slave)
        program = Flash("--port", port, self.file("one.bin", image_of(1)))
        self.addCleanup(program.close)
        self.assertEqual(program.wait(20), 108, program.output())
        said = program.output() + program.errors()
        self.assertIn(f"no device answers on {port}", said)
        self.assertIn("nothing of the image was sent", said)
        received = b""
        while select.select([master], [], [], 0)[0]:
            received += os.read(master, 4096)
        frames = [f for f in received.split(b"\x7e") if f]
        self.assertEqual(len(frames), 4, received.hex())
        self.assertEqual(len(set(frames)), 1, "only the status request, repeated")
        self.assertLess(len(frames[0]), 10)
        self.assertEqual(termios.tcgetattr(slave), found, "the tty's settings were not put back")

    def test_line_unplugged(self):
        # The line closes after pack 5: the window's text, a code of its own, no final command.
        device = self.device("--hangup-after", "5")
        program = self.flash(image_of(20))
        self.assertEqual(program.wait(30), 119)
        report = device.finish()
        self.assertEqual(report["summary"]["end"], "hangup_fault")
        self.assertEqual(events(report, "gogogo"), [])
        self.assertIn(PORT_FAILURE, program.errors())
        self.assertNotIn("result ", program.output())

    def test_stopped_by_a_signal(self):
        # SIGHUP (a closed terminal) once killed the program with no outcome line.
        for sig, code, words, outcome in ((signal.SIGINT, 130, "interrupted", "stopped by Ctrl-C"),
                                          (signal.SIGTERM, 143, "terminated", "stopped by SIGTERM"),
                                          (signal.SIGHUP, 129, "hung up", "stopped by SIGHUP")):
            with self.subTest(signal=sig.name):
                device = self.device()
                program = self.flash(image_of(400), "--log", os.path.join(self.folder, "trace.txt"))
                program.wait_for_output("10%", 30)
                program.proc.send_signal(sig)
                self.assertEqual(program.wait(10), code)
                self.assertIn(words, program.errors())
                self.assertNotIn("result ", program.output())
                report = device.finish()
                self.assertEqual(events(report, "gogogo"), [])
                self.assert_stopped_cleanly(report, self.trace(), code)
                self.assertIn(outcome, self.trace()[-1], "the outcome line says what ended the run")


class Refusals(FlashCase):
    def refused(self, *args):
        run = subprocess.run([FLASH, *args], capture_output=True, text=True, timeout=30)
        self.assertEqual(run.stdout, "")
        return run.returncode, run.stderr

    def test_before_the_exchange(self):
        good = self.file("good.bin", image_of(3))
        empty = self.file("empty.bin", b"")
        large = self.file("large.bin", b"")
        os.truncate(large, MAX_IMAGE + 1)
        fifo = os.path.join(self.folder, "fifo.bin")
        os.mkfifo(fifo)
        rows = (
            ((), 110, "no firmware file"),
            (("--bogus", good), 110, "bogus"),
            ((good, good), 110, "see --help"),
            (("--port",), 110, "see --help"),
            (("--give-up", "soon", good), 110, "whole seconds"),
            (("-x", good), 110, "see --help"),
            (("--give-up", "-1", good), 110, "whole seconds"),
            (("--port", self.tty, os.path.join(self.folder, "absent.bin")), 113, "there is no such file"),
            # Each once said only "check the path"; the FIFO hung the open and /dev/zero was "empty".
            (("--port", self.tty, self.folder), 113, "it is a folder"),
            (("--port", self.tty, fifo), 113, "pipe (FIFO)"),
            (("--port", self.tty, "/dev/zero"), 113, "a device, not a file"),
            (("--port", self.tty, empty), 114, "empty"),
            (("--port", self.tty, large), 115, "8388480"),
            (("--port", os.path.join(self.folder, "ttyUSB9"), good), 111, "no such port"),
            (("--port", "/dev/null", good), 118, "cannot be used as a serial port"),
        )
        for args, code, words in rows:
            with self.subTest(args=args):
                got, message = self.refused(*args)
                self.assertEqual(got, code, message)
                self.assertIn(words, message)

    def test_log_path_that_is_the_firmware_or_the_tty(self):
        # Once the trace emptied the firmware file and the update went on (exit 0), and a trace
        # onto the tty went down the line to the device. Refused before anything is sent, under
        # any spelling; the file stays byte for byte.
        device = self.device()
        image = image_of(3)
        firmware = self.file("fw.bin", image)
        os.symlink(firmware, os.path.join(self.folder, "link.bin"))
        rows = (
            ("the firmware", firmware, "is the firmware file itself"),
            ("the firmware by another spelling", os.path.join(self.folder, ".", "..", os.path.basename(self.folder),
                                                               "link.bin"), "is the firmware file itself"),
            ("the tty", self.tty, "itself"),
            ("the tty by its own name", os.path.realpath(self.tty), "itself"),
        )
        for name, log, words in rows:
            with self.subTest(log=name):
                code, message = self.refused("--port", self.tty, "--log", log, firmware)
                self.assertEqual(code, 110, message)
                self.assertIn(words, message)
                with open(firmware, "rb") as f:
                    self.assertEqual(f.read(), image)
        self.assertEqual(events(device.finish(), "pack"), [])

    def test_log_replaces_only_a_trace(self):
        # A document at the log path is kept and the update runs without a trace; an empty file
        # and an earlier trace (the updater's or the flasher's own) become the new trace.
        notes = "notes, not a trace\n"
        updater_trace = ("# kt850d-updater 1.0.0 exchange trace, started 2026-12-21 04:10:00.123 local time; times in "
                         "ms since then; autostart on, reset on\n9.000 outcome 0 success\n")
        for start, replaced in ((notes, False), ("", True), (updater_trace, True)):
            with self.subTest(start=start[:12]):
                log = self.file("trace.txt", start.encode())
                device = self.device()
                program = self.flash(image_of(3), "--log", log)
                self.assertEqual(program.wait(60), 0, program.errors())
                device.finish()
                with open(log, encoding="utf-8") as f:
                    text = f.read()
                if replaced:
                    self.assertTrue(text.startswith("# kt850d-flash "), text[:80])
                    self.assertEqual(text.splitlines()[-1].split(" ")[1:3], ["outcome", "0"])
                else:
                    self.assertEqual(text, notes)
                    self.assertIn("holds something other than an exchange trace", program.errors())
        # The flasher's own trace, from the last run, is replaced by the next.
        device = self.device()
        program = self.flash(image_of(2), "--log", log)
        self.assertEqual(program.wait(60), 0, program.errors())
        device.finish()
        self.assertEqual(program.errors(), "")

    def test_help_and_version(self):
        # As the firmware tools have them; the help says how a script tells a device's result from
        # the program's own codes.
        version = subprocess.run([FLASH, "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^kt850d-flash \d+\.\d+\.\d+\n$")
        for option in ("-h", "--help"):
            with self.subTest(option):
                run = subprocess.run([FLASH, option], capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 0)
                self.assertIn("-p [ --port ] PORT", run.stdout)
                self.assertIn('"result CODE: TEXT"', run.stdout)
                self.assertIn("108 no device answers", run.stdout)

    def test_largest_image_is_taken(self):
        # One byte below the refusal: the port is checked next, so the file itself passed.
        largest = self.file("largest.bin", b"")
        os.truncate(largest, MAX_IMAGE)
        self.assertEqual(self.refused("--port", os.path.join(self.folder, "none"), largest)[0], 111)

    def test_tty_without_permission_names_its_group(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the program as another user")
        image = self.file("image.bin", image_of(3))
        os.chmod(self.folder, 0o755)
        os.chmod(image, 0o644)
        # A tty that only its owner may open was once blamed on its group ("join the group root").
        for mode, said, not_said in ((0o660, "usermod -aG tty", "its mode"),
                                     (0o600, "its mode 0600 lets no group", "usermod")):
            with self.subTest(mode=oct(mode)):
                master, slave = ktrig.raw_pty()
                self.addCleanup(os.close, master)
                self.addCleanup(os.close, slave)
                path = os.ttyname(slave)
                os.chown(path, 0, 5)  # group tty
                os.chmod(path, mode)
                run = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", FLASH, "--port",
                                      path, image], capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 112, run.stderr)
                self.assertIn(said, run.stderr)
                self.assertNotIn(not_said, run.stderr)

    def test_tty_held_by_another_flash(self):
        device = self.device("--silent-after", "0")
        first = self.flash(image_of(5))
        first.wait_for_output(NO_ANSWER, 30)
        code, message = self.refused("--port", self.tty, self.file("second.bin", image_of(5)))
        self.assertEqual(code, 117, message)
        self.assertIn("in use", message)
        self.assertIsNone(first.proc.poll())
        first.proc.send_signal(signal.SIGINT)
        self.assertEqual(first.wait(10), 130)
        # Only the first program's packs reached the device.
        self.assertEqual({e["index"] for e in events(device.finish(), "pack")}, {0, 1})


def load_tests(loader, tests, pattern):
    groups = (Updates, ExchangeFaults) if os.environ.get("KT_FLASH_EXCHANGE_ONLY") else (Updates, ExchangeFaults,
                                                                                          Refusals)
    return unittest.TestSuite(loader.loadTestsFromTestCase(group) for group in groups)


if __name__ == "__main__":
    unittest.main(verbosity=2)
