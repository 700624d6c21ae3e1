#!/usr/bin/env python3
"""The exchange trace (--log) of whole updates: the launcher and the updater under Wine against
the device simulator on COM5. The trace is read against the simulator's report, which sees the
same exchange from the device's side: every pack and every repeat the device got, every answer
it sent and what a fault did to it. Also: a log path that cannot be opened changes nothing but
the launcher's notice, a window closed mid-transfer still ends the trace with its outcome, the
trace replaces an earlier trace but never another file, and a trace that cannot be written to
its end (a full device, a file that stops taking lines) is reported and holds nothing back."""
import os
import re
import shutil
import stat
import sys
import tempfile
import time
import unittest
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))
import ktapp  # noqa: E402

PORT = 5
LINE = re.compile(r"^(\d+\.\d{3}) (\S+) ?(.*)$")


def image_of(packs, seed=1):
    """An image whose last pack is partly filled."""
    return ktapp.sample_image((packs - 1) * 128 + 77, seed)


def read_trace(path):
    """[(ms, event, rest)] after the header line; every line must have the trace's form."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines or not lines[0].startswith("# kt850d-updater "):
        raise AssertionError(f"no trace header in {path}: {lines[:1]}")
    out = []
    for line in lines[1:]:
        match = LINE.match(line)
        if not match:
            raise AssertionError(f"not a trace line: {line!r}")
        out.append((float(match.group(1)), match.group(2), match.group(3)))
    return out


def events(report, kind):
    return [e for e in report["events"] if e["type"] == kind]


def payloads(trace, event):
    return [rest for _, kind, rest in trace if kind == event]


def pack_index(payload):
    """The index of a data pack or acknowledgement written "02 LO HI ..."."""
    parts = payload.split()
    return int(parts[2] + parts[1], 16)


class ExchangeTrace(unittest.TestCase):
    def setUp(self):
        ktapp.set_remembered_port(PORT, "REG_BINARY")
        self.folder = tempfile.mkdtemp(prefix="kt850d-trace-")
        self.sim = None
        self.launch = None

    def tearDown(self):
        if self.launch is not None:
            self.launch.close()
        ktapp.end_stray_programs()
        if self.sim is not None:
            self.sim.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, image, sim_options=(), launch_options=("-a",)):
        ktapp.end_stray_programs()
        # Each update's launcher and device go with the next one's start, their files with them.
        if self.launch is not None:
            self.launch.close()
        if self.sim is not None:
            self.sim.close()
        self.sim = ktapp.Simulator(*sim_options, port=PORT)
        self.launch = ktapp.Launch(image, *launch_options)

    def finish(self, timeout):
        """The launcher's exit code; when the update does not end in time, the failure says
        what the updater's window showed and what the device got."""
        try:
            return self.launch.wait(timeout)
        except AssertionError as error:
            window = ktapp.main_window()
            shown = window.child_texts() if window else "no main window"
            report = self.sim.stop() if self.sim else {}
            raise AssertionError(f"{error}; the window showed {shown}; the device: {report.get('summary')}; "
                                 f"remembered port {ktapp.remembered_port()}") from None

    def trace_path(self, name="trace.log"):
        return os.path.join(self.folder, name)

    def assert_stored(self, report, image):
        self.assertEqual(report["summary"]["violations"], 0, report["summary"])
        self.assertEqual(self.sim.received_image(), image)
        self.assertEqual([(g["length"], g["length_matches"]) for g in events(report, "gogogo")], [(len(image), True)])

    def test_the_trace_shows_every_repeat_and_every_lost_answer(self):
        # Each row has a fault whose effect the simulator's report shows, and the trace must show
        # the same exchange from the updater's side; the events a row's fault must cause are
        # named, so a row whose fault did not happen fails.
        rows = [
            ("dropped and corrupted answers", image_of(30), ["--drop", "0.15", "--corrupt", "0.1", "--seed", "3"],
             {"repeat", "rejected"}),
            ("late answers", image_of(20), ["--delay", "0.15", "--delay-ms", "1500", "--seed", "5"],
             {"repeat", "ignored"}),
            ("noise before answers", image_of(20), ["--noise", "0.3", "--seed", "4"], {"rejected"}),
        ]
        for name, image, sim_options, caused in rows:
            with self.subTest(name):
                path = self.trace_path(name.replace(" ", "-") + ".log")
                self.start(image, sim_options, ["-a", "--log", ktapp.ktrig.windows_path(path)])
                self.assertEqual(self.finish(120), 0, self.launch.output())
                report = self.sim.wait(10)
                self.assert_stored(report, image)
                trace = read_trace(path)
                self.assertLessEqual(caused, {kind for _, kind, _ in trace})
                self.assert_trace_matches_report(trace, report)

    def assert_trace_matches_report(self, trace, report):
        # What went out: the same packs in the same order, the repeats named by index.
        sent = payloads(trace, "sent")
        sent_packs = [pack_index(p) for p in sent if p.startswith("02 ")]
        self.assertEqual(sent_packs, [e["index"] for e in events(report, "pack")])
        repeats = [int(re.match(r"pack (\d+) after 1000 ms", r).group(1))
                   for r in payloads(trace, "repeat") if r.startswith("pack ")]
        self.assertEqual(repeats, [e["index"] for e in events(report, "pack") if e["repeat"]])
        self.assertEqual(len([p for p in sent if p == "01"]), len(events(report, "request")))
        # What came in: every answer that was neither dropped nor damaged, in the device's order.
        # Late ones arrive out of that order, and one sent after the updater has closed the
        # port never arrives.
        answers = [a for a in events(report, "answer") if not a.get("dropped")]
        intact = [a["payload"] for a in answers if "corrupted_at" not in a]
        received = payloads(trace, "received")
        if any("delay_ms" in a for a in answers):
            self.assertEqual(Counter(received) - Counter(intact), Counter())
            late = {a["payload"] for a in answers if "delay_ms" in a}
            self.assertLessEqual(set(Counter(intact) - Counter(received)), late)
        else:
            self.assertEqual(received, intact)
        # Each damaged answer is a frame the receiver rejects for its CRC, and so is each burst
        # of noise, which opens a frame that the answer's flag ends.
        rejected = payloads(trace, "rejected")
        damaged = [a for a in answers if "corrupted_at" in a]
        self.assertEqual(len(rejected), len(damaged) + len([a for a in answers if a.get("noise_bytes")]))
        self.assertGreaterEqual(len([r for r in rejected if r.endswith(": bad CRC")]), len(damaged))
        # Of the acknowledgements of one pack (a late one and that of the repeat), the first
        # moves the transfer on and every further one is shown as ignored. The last pack's
        # would send the final command again and is left out.
        ignored = payloads(trace, "ignored")
        last = max(sent_packs)
        for index, count in Counter(pack_index(p) for p in received if p.startswith("02 ")).items():
            if index == last:
                continue
            shown = [i for i in ignored if i.startswith(f"acknowledgement of pack {index}:")
                     or re.fullmatch(f"answer 02 {index & 0xFF:02X} {index >> 8:02X}: no exchange under way", i)]
            self.assertEqual(len(shown), count - 1, f"acknowledgements of pack {index}: {count}, ignored: {shown}")
        kinds = [kind for _, kind, _ in trace]
        self.assertEqual(kinds[0], "port")
        self.assertIn("result", kinds)
        self.assertEqual(trace[-1][1:], ("outcome", "0 success: Обновление ПО произведено успешно."))
        times = [t for t, _, _ in trace]
        self.assertEqual(times, sorted(times))

    def test_a_log_path_that_cannot_be_opened_changes_nothing_but_a_notice(self):
        image = image_of(10)
        existing_folder = os.path.join(self.folder, "a-folder")
        os.mkdir(existing_folder)
        for path in (os.path.join(self.folder, "no-such-folder", "trace.log"), existing_folder):
            with self.subTest(path=path):
                self.start(image, launch_options=["-a", "-l", ktapp.ktrig.windows_path(path)])
                self.assertEqual(self.finish(60), 0, self.launch.output())
                self.assertIn("cannot open the log file", self.launch.output())
                self.assertIn("the update runs without a trace", self.launch.output())
                self.assertIn("the updater ended with code 0", self.launch.output())
                report = self.sim.wait(10)
                self.assert_stored(report, image)
                self.assertEqual(len(events(report, "reset")), 1)
                self.assertEqual(ktapp.remembered_port(), ("REG_DWORD", PORT))
                ktapp.set_remembered_port(PORT, "REG_BINARY")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "no-such-folder")))
        self.assertTrue(os.path.isdir(existing_folder))

    def test_a_path_that_opens_leaves_no_notice(self):
        image = image_of(3)
        path = self.trace_path()
        self.start(image, launch_options=["-a", "-l", ktapp.ktrig.windows_path(path)])
        self.assertEqual(self.finish(60), 0, self.launch.output())
        self.assertNotIn("log file", self.launch.output())
        self.assert_stored(self.sim.wait(10), image)
        self.assertEqual(read_trace(path)[-1][1], "outcome")

    def test_window_closed_mid_transfer_ends_the_trace_with_127(self):
        # Paced like the real line, so the transfer is still going when the user leaves.
        path = self.trace_path()
        self.start(image_of(300), ["--baud", "57600"], ["-a", "--log", ktapp.ktrig.windows_path(path)])

        def packs_in_trace():
            try:
                with open(path, encoding="utf-8") as f:
                    return len(re.findall(r"^\S+ sent 02 ", f.read(), re.M)) >= 30
            except OSError:
                return False
        # The trace is written while the transfer runs, not only at its end.
        ktapp.wait_for("30 packs in the trace", packs_in_trace, 60)
        window = ktapp.wait_for("the main window", ktapp.main_window, 10)
        ktapp.click(window.find("Выход", "Button"))
        self.assertEqual(self.finish(30), 127, self.launch.output())
        report = self.sim.stop()
        self.assertEqual(events(report, "gogogo"), [])
        trace = read_trace(path)
        self.assertEqual(trace[-1][1:], ("outcome", "127 no result: the window was closed before the device's "
                                                    "result came"))
        self.assertNotIn("result", [kind for _, kind, _ in trace])
        sent_packs = [pack_index(p) for p in payloads(trace, "sent") if p.startswith("02 ")]
        self.assertGreaterEqual(len(sent_packs), 30)
        self.assertLess(len(sent_packs), 300)
        # The last pack may have gone out just as the port closed.
        taken = [e["index"] for e in events(report, "pack")]
        self.assertIn(len(sent_packs) - len(taken), (0, 1))
        self.assertEqual(sent_packs[:len(taken)], taken)
        self.assertIn("closed", trace[-2][2])


    def run_update(self, image, log, timeout=60):
        """One update with `--log log` (a Linux path); the launcher's output."""
        self.start(image, launch_options=["-a", "--log", ktapp.ktrig.windows_path(log)])
        self.assertEqual(self.finish(timeout), 0, self.launch.output())
        self.assert_stored(self.sim.wait(10), image)
        return self.launch.output()

    def test_a_file_that_is_not_a_trace_is_left_as_it_is(self):
        # A second copy of the firmware named as the log: the update runs, untraced, and the copy
        # keeps every byte.
        image = image_of(5)
        other = self.trace_path("copy-of-fw.bin")
        with open(other, "wb") as f:
            f.write(image)
        output = self.run_update(image, other)
        self.assertIn("holds something other than an exchange trace", output)
        with open(other, "rb") as f:
            self.assertEqual(f.read(), image)

    def test_an_earlier_trace_is_replaced_also_when_hidden_or_a_system_file(self):
        image = image_of(3)
        longer = image_of(40)
        for attributes in ((), ("+h", "+s")):
            with self.subTest(attributes=attributes):
                path = self.trace_path()
                if os.path.exists(path):
                    os.unlink(path)
                self.run_update(longer, path)
                for attribute in attributes:
                    ktapp.ktrig.run_wine(["attrib", attribute, ktapp.ktrig.windows_path(path)], timeout=30)
                shown = ktapp.ktrig.run_wine(["attrib", ktapp.ktrig.windows_path(path)], timeout=30).stdout
                flags = shown.split("Z:")[0]
                self.assertEqual("H" in flags and "S" in flags, bool(attributes), shown)
                # A shorter trace over the longer one: nothing of the old one may stay behind.
                output = self.run_update(image, path)
                self.assertNotIn("log file", output)
                self.assertNotIn("could not be completed", output)
                trace = read_trace(path)
                self.assertEqual(len([p for p in payloads(trace, "sent") if p.startswith("02 ")]), 3)
                self.assertEqual(trace[-1][1:], ("outcome", "0 success: Обновление ПО произведено успешно."))

    def test_a_trace_on_a_full_device_is_reported_and_the_exit_code_stays(self):
        image = image_of(5)
        output = self.run_update(image, "/dev/full")
        self.assertIn("the updater ended with code 0", output)
        self.assertIn(r"the exchange trace Z:\dev\full could not be completed", output)

    def test_a_trace_file_that_stops_taking_lines_holds_back_no_exit_code(self):
        # A pipe that nobody reads stands in for a stalled network share: once its buffer is full
        # every write waits. The update's lines fill it long before the end, and the updater
        # still exits with the device's code.
        path = self.trace_path("stalled.log")
        os.mkfifo(path)
        reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)  # there, but never reading
        try:
            self.assertTrue(stat.S_ISFIFO(os.stat(path).st_mode))
            image = image_of(400)  # about 170 KB of trace, the pipe holds 64 KiB
            output = self.run_update(image, path, timeout=120)
            self.assertIn("the updater ended with code 0", output)
            self.assertIn("could not be completed", output)
        finally:
            os.close(reader)


if __name__ == "__main__":
    unittest.main(verbosity=2)
