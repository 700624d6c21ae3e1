#!/usr/bin/env python3
"""Checks of the rig itself, without Wine: the framing helpers against the line bytes of the
updater, the port links, relay, hang-up, replug, pause and cues on real ptys, and the running of
programs with their output read through files. A program is played here by opening the port
link as Wine would, and the Wine runner by a shell script that runs its arguments as they are."""

import os
import re
import select
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ktrig  # noqa: E402


def open_like_wine(number):
    """Opens what COM `number` links to, as Wine does when a program opens the port."""
    fd = os.open(ktrig.port_link(number), os.O_RDWR | os.O_NOCTTY)
    return fd


def read_for(fd, count, timeout=2.0):
    data = bytearray()
    deadline = time.monotonic() + timeout
    while len(data) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return bytes(data)


def known_frames():
    """The (name, payload, line bytes) rows of the frame table the three codecs share."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "known_frames.inc")
    with open(path, encoding="utf-8") as f:
        rows = re.findall(r'^KT_FRAME\("([^"]*)", "([^"]*)", "([^"]*)"\)$', f.read(), re.M)
    return [(name, bytes.fromhex(payload), bytes.fromhex(line)) for name, payload, line in rows]


class Framing(unittest.TestCase):
    def test_encode_gives_the_line_bytes(self):
        frames = known_frames()
        self.assertGreaterEqual(len(frames), 6)
        for name, payload, line in frames:
            with self.subTest(name):
                self.assertEqual(ktrig.encode_frame(payload), line)

    def test_decoder_takes_any_chunking_and_drops_bad_crc(self):
        good = ktrig.encode_frame(b"\x02\x7E\x65")
        bad = bytearray(ktrig.encode_frame(b"\x03\x00"))
        bad[2] ^= 1
        stream = bytes(bad) + good
        for cut in range(len(stream) + 1):
            decoder = ktrig.FrameDecoder()
            got = decoder.feed(stream[:cut]) + decoder.feed(stream[cut:])
            self.assertEqual(got, [b"\x02\x7E\x65"], cut)


class Shards(unittest.TestCase):
    def test_the_shards_of_a_suite_run_each_case_once_and_keep_its_order(self):
        def case_class(name, letters):
            return type(name, (unittest.TestCase,), {f"test_{x}": lambda self: None for x in letters})

        First, Second = case_class("First", "abc"), case_class("Second", "de")
        loader = unittest.TestLoader()
        def suite():
            return unittest.TestSuite([loader.loadTestsFromTestCase(First), loader.loadTestsFromTestCase(Second)])
        every = [case.id() for case in ktrig._cases(suite())]
        self.assertEqual(len(every), 5)
        old = os.environ.pop("KT_TEST_SHARD", None)
        try:
            self.assertEqual([case.id() for case in ktrig._cases(ktrig.shard(suite()))], every)
            for count in (1, 2, 3, 5, 7):
                with self.subTest(count=count):
                    shards = []
                    for k in range(1, count + 1):
                        os.environ["KT_TEST_SHARD"] = f"{k}/{count}"
                        shards.append([case.id() for case in ktrig.shard(suite())])
                    self.assertEqual(sorted(sum(shards, [])), sorted(every))
                    for part in shards:
                        self.assertEqual(part, [c for c in every if c in part])
        finally:
            os.environ.pop("KT_TEST_SHARD", None)
            if old is not None:
                os.environ["KT_TEST_SHARD"] = old


class Ports(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="ktrig-selftest-")
        self.addCleanup(shutil.rmtree, self.state, ignore_errors=True)
        os.environ["KT_WINE_STATE"] = self.state
        self.fds = []

    def tearDown(self):
        for fd in self.fds:
            try:
                os.close(fd)
            except OSError:
                pass

    def program_opens(self, number):
        fd = open_like_wine(number)
        self.fds.append(fd)
        return fd

    def test_pty_port_both_directions_and_hang_up(self):
        dev = ktrig.PtyPort(5)
        prog = self.program_opens(5)
        os.write(prog, ktrig.encode_frame(b"\x01"))
        self.assertEqual(dev.read_frames(count=1, timeout=2), [])  # one-byte payload: too short
        os.write(prog, ktrig.encode_frame(b"\x02\x00\x00"))
        self.assertEqual(dev.read_frames(count=1, timeout=2), [b"\x02\x00\x00"])
        dev.write(b"hello")
        self.assertEqual(read_for(prog, 5), b"hello")
        dev.hang_up()
        self.assertEqual(read_for(prog, 1, timeout=1), b"")
        dev.close()
        self.assertFalse(os.path.lexists(ktrig.port_link(5)))

    def test_unmapped_port_is_refused(self):
        with self.assertRaises(ValueError):
            ktrig.PtyPort(250)

    def test_pair_relays_pauses_and_replugs(self):
        pair = ktrig.PortPair(8, 9)
        try:
            a, b = self.program_opens(8), self.program_opens(9)
            os.write(a, b"ping")
            self.assertEqual(read_for(b, 4), b"ping")
            os.write(b, b"pong")
            self.assertEqual(read_for(a, 4), b"pong")

            pair.pause(8)
            os.write(a, b"held")
            self.assertEqual(read_for(b, 4, timeout=0.5), b"")
            pair.resume(8)
            self.assertEqual(read_for(b, 4), b"held")

            pair.hang_up(8)
            self.assertEqual(read_for(a, 1, timeout=1), b"")
            pair.replug(8)
            a = self.program_opens(8)
            os.write(b, b"again")
            self.assertEqual(read_for(a, 5), b"again")
        finally:
            pair.close()

    def test_linked_file_and_folder(self):
        busy, denied = ktrig.LinkedPath(5, "file"), ktrig.LinkedPath(3, "folder")
        self.assertTrue(os.path.isfile(ktrig.port_link(5)))
        self.assertTrue(os.path.isdir(ktrig.port_link(3)))
        busy.close()
        denied.close()
        self.assertFalse(os.path.lexists(ktrig.port_link(5)))

    def test_cue_is_acted_on_and_acknowledged(self):
        acted = []
        watcher = ktrig.CueWatcher(self.state, {"hangup": acted.append})
        try:
            open(os.path.join(self.state, "hangup-8"), "w").close()
            done = os.path.join(self.state, "hangup-8.done")
            deadline = time.monotonic() + 2
            while not os.path.exists(done) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertTrue(os.path.exists(done))
            self.assertEqual(acted, [8])
        finally:
            watcher.stop()


class Programs(unittest.TestCase):
    """Output through files, the retry of a stalled run and the time limit, with a runner that
    runs its arguments as they are."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ktrig-selftest-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        runner = os.path.join(self.folder, "wine-run")
        with open(runner, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = --env ] && { echo WINEPREFIX=/nowhere; exit 0; }\nexec "$@"\n')
        os.chmod(runner, 0o755)
        self.saved = os.environ.get("KT_WINE_RUN")
        os.environ["KT_WINE_RUN"] = runner
        ktrig._wine_env.clear()

    def tearDown(self):
        ktrig._wine_env.clear()
        if self.saved is None:
            del os.environ["KT_WINE_RUN"]
        else:
            os.environ["KT_WINE_RUN"] = self.saved

    def test_run_keeps_stdout_stderr_and_exit_code_apart(self):
        result = ktrig.run_wine(["sh", "-c", "echo out; echo err >&2; exit 3"], timeout=10)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (3, "out\n", "err\n"))
        self.assertEqual(ktrig.wine_env()["WINEPREFIX"], "/nowhere")

    def test_a_stalled_run_is_tried_again_and_then_fails(self):
        marker = os.path.join(self.folder, "tried")
        # Time-outs long against starting a shell on a loaded machine, and a stall far longer
        # still: a run that was waited out instead of ended takes the whole minute.
        once = f"if [ -e {marker} ]; then echo ok; else touch {marker}; sleep 60; fi"
        self.assertEqual(ktrig.wine_output(["sh", "-c", once], timeout=2, tries=2), "ok\n")
        started = time.monotonic()
        with self.assertRaises(AssertionError):
            ktrig.wine_output(["sh", "-c", "sleep 60"], timeout=1, tries=2)
        self.assertLess(time.monotonic() - started, 30)

    def test_a_run_wine_could_not_start_is_tried_again_and_an_error_of_its_own_is_not(self):
        # start.exe's words when Wine could not start reg (seen under load: `reg add` did nothing).
        failed = ("echo 'Application could not be started, or no application associated with the specified file.'; "
                  f"echo '{ktrig.WINE_START_FAILED}.'; exit 1")
        runs = os.path.join(self.folder, "runs")
        rows = [
            ("fails once, then works", f"echo >>{runs}; if [ $(wc -l <{runs}) -lt 2 ]; then {failed}; fi; echo ok",
             "ok\n", 2),
            ("an error of the program's own", f"echo >>{runs}; echo 'ERROR: no such value'; exit 1",
             "ERROR: no such value\n", 1),
            ("never starts", f"echo >>{runs}; {failed}", AssertionError, 3),
        ]
        for name, command, wanted, run_count in rows:
            with self.subTest(name):
                if os.path.exists(runs):
                    os.unlink(runs)
                if wanted is AssertionError:
                    with self.assertRaises(AssertionError):
                        ktrig.wine_output(["sh", "-c", command], timeout=10, tries=3)
                else:
                    self.assertEqual(ktrig.wine_output(["sh", "-c", command], timeout=10, tries=3), wanted)
                with open(runs) as f:
                    self.assertEqual(len(f.readlines()), run_count)

    def test_lines_come_as_written_and_the_last_without_newline(self):
        program = ktrig.WineProgram(["sh", "-c", "echo one; sleep 0.5; printf 'two\\nthr'; sleep 0.3; printf ee"])
        try:
            lines = program.lines(poll=0.01)
            self.assertEqual(next(lines), "one\n")
            self.assertIsNone(program.poll(), "the first line came only once the program had ended")
            self.assertEqual(list(lines), ["two\n", "three"])
            self.assertEqual(program.output(), "one\ntwo\nthree")
        finally:
            program.close()
        self.assertFalse(os.path.exists(program.out.path))

    def test_wait_past_the_time_limit_kills_and_fails(self):
        program = ktrig.WineProgram(["sleep", "10"])
        try:
            with self.assertRaises(AssertionError):
                program.wait(0.3)
            self.assertIsNotNone(program.poll())
            quick = ktrig.WineProgram(["sh", "-c", "exit 7"])
            self.assertEqual(quick.wait(10), 7)
            quick.close()
        finally:
            program.close()


if __name__ == "__main__":
    unittest.main()
