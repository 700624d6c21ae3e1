#!/usr/bin/env python3
"""kt850d-launch.exe under Wine: its command-line and file errors with their exit codes, the
hand-over block it writes, read back by a probe program started in the updater's place, and what
it says of the log path before the run and of the trace after it.

usage: launch_test.py LAUNCHER.exe PROBE.exe   (KT_WINE_RUN names the Wine runner)
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "rig"))
import ktrig  # noqa: E402
from ktrig import windows_path  # noqa: E402

LAUNCHER, PROBE = sys.argv[1], sys.argv[2]
HOLDER = os.path.join(os.environ["KT_BUILD_DIR"], "tests", "faults", "port-holder.exe")
MAX_IMAGE = 65535 * 128

EXIT_USAGE, EXIT_UNREADABLE, EXIT_EMPTY, EXIT_TOO_LARGE, EXIT_NOT_STARTED = 120, 121, 122, 123, 125
NO_RESULT = 127
OUTCOME_PATH = r'(?:[^ "]+|"[^"]+")'  # the launcher's own file, quoted when it holds a space


TRACE_HEADER = "# kt850d-updater 1.0.0 exchange trace, started 2026-12-21 10:00:00.000 local time; " \
               "times in ms since then; autostart on, reset on\n"


def probe_env(probe_exit=0, dump=None, probe_outcome=None, **probe):
    """The environment of a launcher run with the probe; `probe` sets KT_PROBE_<NAME> to a path,
    `probe_outcome` what the probe writes as its outcome instead of its exit code's."""
    env = dict(ktrig.wine_env(), LANG="C.UTF-8", KT_PROBE_EXIT=str(probe_exit))
    if probe_outcome is not None:
        env["KT_PROBE_OUTCOME"] = probe_outcome
    if dump:
        env["KT_PROBE_DUMP"] = windows_path(dump)
    for name, path in probe.items():
        env["KT_PROBE_" + name.upper()] = windows_path(path)
    return env


def launch(args, probe_exit=0, dump=None, probe_outcome=None, **probe):
    """The launcher's CompletedProcess, its stdout and stderr as text."""
    return ktrig.run_wine([LAUNCHER] + args, timeout=60, env=probe_env(probe_exit, dump, probe_outcome, **probe))


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="kt850d-launch-")
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_with_probe(self, args, probe_exit=0, probe_outcome=None, **probe):
        dump = os.path.join(self.dir.name, "block.bin")
        result = launch(["--updater", windows_path(PROBE)] + args, probe_exit, dump, probe_outcome, **probe)
        self.assertTrue(os.path.exists(dump), f"the probe did not run: {result.returncode} {result.stderr}")
        with open(dump, "rb") as f:
            block = f.read()
        with open(dump + ".args", "rb") as f:
            command_line = f.read().decode("utf-16-le")
        return result, block, command_line

    def split_block(self, block):
        width, lines, a, b, length = struct.unpack_from("<5I", block)
        self.assertEqual(len(block), 20 + a + b + length)
        title = block[20:20 + a].decode("utf-16-le")
        comment = block[20 + a:20 + a + b].decode("utf-16-le")
        return width, lines, title, comment, block[20 + a + b:]

    def test_command_line_errors(self):
        firmware = self.file("fw.bin", b"\x01")
        cases = [
            ([], "no firmware file"),
            (["--frobnicate", firmware], "unknown option --frobnicate"),
            (["--comment-width", "wide", firmware], "--comment-width"),
            (["--title"], "missing value for --title"),
            (["-l"], "missing value for -l"),
            ([firmware, firmware], "only one firmware file"),
            (["--comment", "x", "--comment-file", firmware, firmware], "exclude each other"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = launch(args)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(message, result.stderr)

    def test_file_errors_stop_before_anything_starts(self):
        too_large = os.path.join(self.dir.name, "big.bin")
        with open(too_large, "wb") as f:
            f.truncate(MAX_IMAGE + 1)
        fifo = os.path.join(self.dir.name, "fifo.bin")
        os.mkfifo(fifo)
        cases = [
            (os.path.join(self.dir.name, "missing.bin"), EXIT_UNREADABLE, "cannot read"),
            (self.dir.name, EXIT_UNREADABLE, "it is a folder, not a file"),
            (fifo, EXIT_UNREADABLE, "it is a pipe, not a plain file"),
            (self.file("empty.bin", b""), EXIT_EMPTY, "is empty"),
            (too_large, EXIT_TOO_LARGE, "larger than 8388480 bytes"),
            # Files whose content is not their size, as one that grows or shrinks while it is read:
            # /proc's say 0 bytes and hold more, /sys's say 4096 and hold less.
            ("/proc/version", EXIT_UNREADABLE, "changed while it was read"),
            ("/sys/devices/system/cpu/online", EXIT_UNREADABLE, "changed while it was read"),
        ]
        dump = os.path.join(self.dir.name, "block.bin")
        for path, code, message in cases:
            with self.subTest(path=path):
                result = launch(["--updater", windows_path(PROBE), windows_path(path)], dump=dump)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(dump + ".args"), "the probe was started")
        result = launch(["--updater", windows_path(PROBE), "--comment-file", windows_path(cases[0][0]),
                         windows_path(self.file("fw.bin", b"\x01"))], dump=dump)
        self.assertEqual(result.returncode, EXIT_UNREADABLE, result.stderr)
        self.assertIn("cannot read the comment file", result.stderr)
        self.assertFalse(os.path.exists(dump + ".args"), "the probe was started")

    def test_updater_that_cannot_be_started(self):
        firmware = self.file("fw.bin", b"\x01")
        result = launch(["--updater", windows_path(os.path.join(self.dir.name, "none.exe")), windows_path(firmware)])
        self.assertEqual(result.returncode, EXIT_NOT_STARTED, result.stderr)
        self.assertIn("cannot start", result.stderr)

    def test_block_layout_and_the_updaters_options_and_exit_code(self):
        image = bytes(range(256)) * 2 + b"\x7e\x65\x00"
        firmware = self.file("fw.bin", image)
        comment = self.file("comment.txt", "\ufeffПервая строка\nвторая\r\nтретья".encode("utf-8"))
        result, block, command_line = self.run_with_probe(
            ["--title", "Прошивка KT850D", "--comment-file", windows_path(comment), "--comment-width", "400",
             "--comment-lines", "6", "-a", "-d", windows_path(firmware)], probe_exit=7)
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn("code 7", result.stdout)
        self.assertEqual(self.split_block(block),
                         (400, 6, "Прошивка KT850D", "Первая строка\r\nвторая\r\nтретья", image))
        self.assertRegex(command_line, r" --sh_name Local\\KT850D-[0-9a-f]{32} --outcome " + OUTCOME_PATH + " -a -d$")

    def test_defaults_and_a_fresh_name_for_every_run(self):
        firmware = self.file("kt850d-v2.bin", b"\xaa" * 129)
        names = []
        for _ in range(2):
            result, block, command_line = self.run_with_probe([windows_path(firmware)])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("update done", result.stdout)
            self.assertEqual(self.split_block(block), (327, 11, "kt850d-v2.bin", "", b"\xaa" * 129))
            match = re.search(r" --sh_name (Local\\KT850D-[0-9a-f]{32}) --outcome " + OUTCOME_PATH + "$", command_line)
            self.assertTrue(match, command_line)
            names.append(match.group(1))
        self.assertNotEqual(names[0], names[1])

    def test_log_path_is_passed_on_and_checked_first(self):
        # The updater gets the path whether or not it can be opened; the launcher only says
        # when it cannot, and starts the updater all the same.
        firmware = windows_path(self.file("fw.bin", b"\x01"))
        writable = os.path.join(self.dir.name, "my trace.log")
        unwritable = os.path.join(self.dir.name, "missing", "trace.log")
        for option, path, notice in (("--log", writable, False), ("-l", unwritable, True)):
            with self.subTest(path=path):
                result, _, command_line = self.run_with_probe([option, windows_path(path), firmware], probe_exit=4)
                self.assertEqual(result.returncode, 4, result.stderr)
                quoted = f'"{windows_path(path)}"' if " " in path else windows_path(path)
                self.assertTrue(command_line.endswith(" --log " + quoted), command_line)
                said = ("cannot open the log file " + windows_path(path)) in result.stderr
                self.assertEqual(said, notice, result.stderr)
                # The check leaves nothing behind: the updater creates the file itself.
                self.assertFalse(os.path.exists(path))

    def test_a_log_file_another_program_writes_is_named_before_the_run(self):
        # Another writer that shares writes: the updater, which shares reads only, cannot open
        # the file, and the launcher's check must find that out before the run, not after it.
        firmware = windows_path(self.file("fw.bin", b"\x01"))
        log = self.file("held.log", b"")
        holder = ktrig.WineProgram([HOLDER, "--file", windows_path(log)], stdin=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(holder.close)
        deadline = time.monotonic() + 30
        while "held" not in holder.output() and holder.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("held", holder.output())
        result, _, _ = self.run_with_probe(["--log", windows_path(log), firmware], probe_exit=4)
        holder.proc.stdin.close()
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn("cannot open the log file " + windows_path(log), result.stderr)

    def test_a_log_path_naming_the_firmware_file_is_refused(self):
        # However the path is spelt, or through a second name of the same file: nothing starts
        # and the firmware stays as it is.
        image = b"\x7e\x02\x00" * 50
        firmware = self.file("fw.bin", image)
        os.link(firmware, os.path.join(self.dir.name, "other-name.bin"))
        folder = windows_path(self.dir.name)
        spellings = [
            windows_path(firmware),
            folder.upper().replace("\\", "/") + "/FW.BIN",
            folder + "\\.\\fw.bin",
            folder + "\\other-name.bin",
        ]
        dump = os.path.join(self.dir.name, "block.bin")
        for log in spellings:
            with self.subTest(log=log):
                result = launch(["--updater", windows_path(PROBE), "-a", "--log", log, windows_path(firmware)],
                                dump=dump)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn("is the firmware file itself", result.stderr)
                self.assertFalse(os.path.exists(dump + ".args"), "the probe was started")
                with open(firmware, "rb") as f:
                    self.assertEqual(f.read(), image)
        # A copy is another file: the update runs.
        copy = self.file("copy.bin", image)
        result, _, command_line = self.run_with_probe(["--log", windows_path(copy), windows_path(firmware)])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("firmware file itself", result.stderr)
        self.assertTrue(command_line.endswith(" --log " + windows_path(copy)), command_line)

    def test_a_file_that_is_not_a_trace_is_named_and_left_alone(self):
        firmware = windows_path(self.file("fw.bin", b"\x01"))
        rows = [
            ("a document", b"Notes on the KT850D\r\n", True),
            ("a firmware image", bytes(range(256)), True),
            ("an earlier trace", TRACE_HEADER.encode() + b"81.483 port COM5 open\n", False),
            ("an empty file", b"", False),
        ]
        for name, content, notice in rows:
            with self.subTest(name):
                path = self.file("trace.log", content)
                result, _, command_line = self.run_with_probe(["--log", windows_path(path), firmware], probe_exit=3)
                self.assertEqual(result.returncode, 3, result.stderr)
                # The updater gets the path all the same and makes the same check itself.
                self.assertTrue(command_line.endswith(" --log " + windows_path(path)), command_line)
                said = "holds something other than an exchange trace and is left as it is" in result.stderr
                self.assertEqual(said, notice, result.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), content)

    def test_notices_are_out_before_the_updater_starts(self):
        # With the launcher's output in a file, the probe finds the notice there when it starts.
        # The runner's heap checking holds a program's stderr back until it ends: not here.
        output = os.path.join(self.dir.name, "launcher-output.txt")
        dump = os.path.join(self.dir.name, "block.bin")
        unwritable = os.path.join(self.dir.name, "missing", "trace.log")
        with open(output, "wb") as sink:
            code = subprocess.run([ktrig.wine_runner(), LAUNCHER, "--updater", windows_path(PROBE), "--log",
                                   windows_path(unwritable), windows_path(self.file("fw.bin", b"\x01"))],
                                  env=dict(probe_env(0, dump, watch=output), KT_HEAP_CHECK=""), stdin=subprocess.DEVNULL, stdout=sink,
                                  stderr=sink, timeout=60).returncode
        self.assertEqual(code, 0)
        with open(dump + ".seen", "rb") as f:
            seen = f.read().decode("utf-8", "replace")
        self.assertIn("cannot open the log file", seen)

    def test_a_trace_that_does_not_end_with_the_outcome_is_reported_after_the_run(self):
        # The probe leaves the trace the updater would have left; the exit code stays the probe's.
        firmware = windows_path(self.file("fw.bin", b"\x01"))
        events = TRACE_HEADER + "81.483 port COM5 open\n279.797 sent 02 00 00 C6\n"
        rows = [
            ("whole", events + "3917.000 outcome 4 the device's error: text\n", False),
            ("cut by a failed write", events + "3917.000 outc", True),
            ("ending after an event", events, True),
            ("ending with another code", events + "3917.000 outcome 0 success: text\n", True),
            ("never written", None, True),
        ]
        for name, text, notice in rows:
            with self.subTest(name):
                log = os.path.join(self.dir.name, "trace.log")
                if os.path.exists(log):
                    os.unlink(log)
                probe = {}
                if text is not None:
                    probe["trace"] = self.file("left.log", text.encode())
                result, _, _ = self.run_with_probe(["--log", windows_path(log), firmware], probe_exit=4, **probe)
                self.assertEqual(result.returncode, 4, result.stderr)
                self.assertIn("code 4", result.stdout)
                said = f"the exchange trace {windows_path(log)} could not be completed" in result.stderr
                self.assertEqual(said, notice, result.stderr)

    def test_the_result_is_the_updaters_outcome_never_its_exit_code_alone(self):
        # A killed updater exits 0 under Wine and 1 from the task manager, and writes no outcome.
        firmware = windows_path(self.file("fw.bin", b"\x01"))
        no_outcome = "no result: the updater ended with exit code {} without writing its outcome"
        rows = [
            ("success", 0, None, 0, "code 0: update done", "outcome 0 success: probe"),
            ("the device's error 4", 4, None, 4, "code 4: data error: CRC check failed",
             "outcome 4 the device's error: probe"),
            ("killed under Wine", 0, "none", NO_RESULT, no_outcome.format(0),
             "outcome 127 " + no_outcome.format(0) + " (stopped from outside, or it crashed)"),
            ("ended by the task manager", 1, "none", NO_RESULT, no_outcome.format(1),
             "outcome 127 " + no_outcome.format(1) + " (stopped from outside, or it crashed)"),
            ("killed while writing it", 0, "outcome 0 succ", NO_RESULT, no_outcome.format(0), None),
            ("another code than it exited with", 0, "outcome 4 the device's error: x\n", NO_RESULT,
             "no result: the updater ended with exit code 0 but wrote the outcome 4", None),
            ("the device's own code 127", 127, "outcome 127 the device's error: x\n", 127,
             "code 127: load error (device code 127)", None),
            ("closed before a result", 127, "outcome 127 no result: the window was closed before the device's result "
             "came\n", 127, "code 127: no result: the window was closed before the device's result came", None),
            ("could not take the image over", 1, "outcome 1 not started: no usable hand-over block\n", 1,
             "code 1: not started: no usable hand-over block", None),
        ]
        outcome = os.path.join(self.dir.name, "outcome.txt")
        for name, exit_code, written, code, said, line in rows:
            with self.subTest(name):
                with open(outcome, "w") as f:
                    f.write("outcome 0 success: a stale line the launcher must not take\n")
                result, _, command_line = self.run_with_probe(["--outcome", windows_path(outcome), firmware],
                                                              exit_code, written)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertIn(said, result.stdout)
                self.assertTrue(command_line.endswith(" --outcome " + windows_path(outcome)), command_line)
                with open(outcome) as f:
                    kept = f.read()
                self.assertTrue(kept.startswith(f"outcome {code} "), kept)
                if line is not None:
                    self.assertEqual(kept, line + "\n")

    def test_largest_image_is_accepted(self):
        image = bytes([0x5a]) * MAX_IMAGE
        result, block, _ = self.run_with_probe(["--comment", "c", windows_path(self.file("max.bin", image))])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.split_block(block)[3:], ("c", image))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
