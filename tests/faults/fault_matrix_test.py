#!/usr/bin/env python3
"""The fault matrix: whole updates (the launcher hands a firmware file to the updater under Wine,
the updater talks to the device simulator) through faults of the line, the device and the port.

Every row checks what matters after its fault: the exit code; the image the device stored (byte
for byte), or that no final command went out for an incomplete one; that packs went out in
order (repeats allowed, none skipped); the texts the user is left with. A fault that did not
happen fails its row, so a row can never pass by missing its point. Faults are seeded, so each
row replays the same way. A table of the rows is printed at the end."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402
import line_relay  # noqa: E402
from line_relay import ack, ack_index  # noqa: E402

PORT, SPARE_PORT = 5, 7
HOLDER = os.path.join(ktapp.BUILD, "tests", "faults", "port-holder.exe")
PORT_FAILURE = "Порт занят или отсутствует"
PRESS_START = 'Нажмите "Cтарт"'  # the C is Latin, as the window writes it
SUCCESS_TEXT = "Обновление ПО произведено успешно."
NO_ANSWER = "Нет ответа"
NO_RESULT_LINE = "no result 10000 ms after the final command, still waiting"
CRC_ERROR_TEXT = "Ошибка в принятых данных.\r\nОшибка проверки crc.\r\nОбновление не произведено."
TABLE = []


def image_of(packs, seed=1):
    """An image that ends in a partly filled pack, so the padding is checked as well."""
    return ktapp.sample_image((packs - 1) * 128 + 77, seed)


def events(report, kind):
    return [e for e in report["events"] if e["type"] == kind]


def answers(report, first_byte):
    return [e for e in events(report, "answer") if e["payload"].startswith(first_byte)]


def trace_events(path):
    """The trace's event texts, without the header and the times."""
    with open(path, encoding="utf-8") as f:
        return [line.split(" ", 1)[1] for line in f.read().splitlines()[1:]]


def status_lines(window):
    """The two status lines: the Static children just below the COM-port row."""
    statics = [c for c in window.of_class("static") if c.visible]
    combo = combo_box(window)
    below = sorted((c for c in statics if c.top >= combo.bottom), key=lambda c: c.top)
    return [c.text for c in below[:2]]


def combo_box(window):
    return window.of_class("combobox")[0]


# --- the processes of a row -----------------------------------------------------------------

class PortHolder:
    """Another program holding COM `port` open: the port links to a plain file, which a Wine
    process opens without sharing, so every further open fails as with a busy port."""

    def __init__(self, port):
        self.path = ktrig.LinkedPath(port, "file")
        self.program = ktrig.WineProgram([HOLDER, f"COM{port}"], stdin=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL)
        said = ktapp.wait_for("the holder", lambda: self.said() or self.program.poll() is not None, 30)
        if said != "held":
            raise AssertionError(f"the holder could not open COM{port}: {said}")

    def said(self):
        return self.program.output().strip()

    def close(self):
        if self.program.poll() is None:
            self.program.proc.stdin.close()
            self.program.proc.wait(timeout=20)
        self.program.close()
        self.path.close()


# --- relay rules: what the updater gets instead of the device's answer ------------------------

class Silence:
    """Nothing reaches the updater for `seconds` after the acknowledgement of pack `after`."""

    def __init__(self, after, seconds):
        self.after, self.seconds, self.until, self.withheld = after, seconds, None, 0

    def __call__(self, payload, now):
        if self.until is not None and now < self.until:
            self.withheld += 1
            return []
        if self.until is None and ack_index(payload) == self.after:
            self.until = now + self.seconds
        return [(0.0, payload)]


class Twice:
    """Every answer arrives twice, the final result as well."""

    def __init__(self):
        self.doubled = 0

    def __call__(self, payload, now):
        self.doubled += 1
        return [(0.0, payload), (0.0, payload)]


class WrongIndex:
    """Before the acknowledgement of each pack in `lead_in` come acknowledgements of the next
    and of the previous pack; the first acknowledgement of pack `instead` is replaced by one of
    the next pack, so only a repeat of it gets the real one."""

    def __init__(self, lead_in, instead):
        self.lead_in, self.instead, self.injected, self.replaced = set(lead_in), instead, 0, 0

    def __call__(self, payload, now):
        index = ack_index(payload)
        if index == self.instead and not self.replaced:
            self.replaced += 1
            return [(0.0, ack(index + 1))]
        if index in self.lead_in:
            self.lead_in.discard(index)
            self.injected += 2
            return [(0.0, ack(index + 1)), (0.0, ack(index - 1)), (0.0, payload)]
        return [(0.0, payload)]


class LateResult:
    """The final result reaches the updater `seconds` late."""

    def __init__(self, seconds):
        self.seconds, self.delayed_at = seconds, None

    def __call__(self, payload, now):
        if payload[:1] == b"\x03":
            self.delayed_at = now
            return [(self.seconds, payload)]
        return [(0.0, payload)]


class ResultInstead:
    """The acknowledgement of pack `at` is replaced by a final result with `code`."""

    def __init__(self, at, code):
        self.at, self.code, self.sent = at, code, 0

    def __call__(self, payload, now):
        if ack_index(payload) == self.at:
            self.sent += 1
            return [(0.0, bytes([0x03, self.code]))]
        return [(0.0, payload)]


# --- the rows -------------------------------------------------------------------------------

class FaultRow(unittest.TestCase):
    """Runs rows and holds the checks they share; the groups below hold the rows."""

    def setUp(self):
        self.closers = []
        # What a failed row prints: both sides of each exchange it ran.
        self.devices, self.traces = [], []

    def tearDown(self):
        self.close_all()

    def close_all(self):
        while self.closers:
            close = self.closers.pop()
            try:
                close()
            except Exception as error:  # noqa: BLE001 - the others must still be closed
                print(f"closing: {error!r}", file=sys.stderr)

    def on_close(self, close):
        self.closers.append(close)

    def row(self, name, body):
        """Runs one row; its outcome goes into the table whether it passes or not, and what it
        started is closed before the next row takes the ports."""
        start = time.monotonic()
        info = {"repeats": "-", "outcome": ""}
        # Read like a REG_DWORD but never written so: a REG_DWORD afterwards shows that the
        # updater remembered the port it succeeded on.
        ktapp.set_remembered_port(PORT, "REG_BINARY")
        try:
            body(info)
        except BaseException as error:
            TABLE.append((name, "FAILED: " + str(error).splitlines()[0][:70], info["repeats"],
                          time.monotonic() - start))
            self.print_exchanges(name)
            raise
        finally:
            self.close_all()
        TABLE.append((name, info["outcome"], info["repeats"], time.monotonic() - start))

    def device(self, *options, port=PORT, relay=None):
        device = ktapp.Simulator(*options, port=None if relay else port, device=relay.device_path if relay else None)
        self.on_close(device.close)
        self.devices.append(device)
        return device

    def print_exchanges(self, name):
        """Both sides of the row's exchanges, the updater's trace beside each device's report,
        so a row that stalled names the side that held the bytes."""
        trace = self.traces[-1] if self.traces else None
        for device in self.devices:
            try:
                report = device.stop()
            except Exception as error:  # noqa: BLE001 - a device without a report is said so
                report, trace_note = None, f" (no report: {error!r})"
            else:
                trace_note = ""
            print(f"row {name!r}, device {device.report_path}{trace_note}:\n{ktapp.exchange_record(trace, report)}",
                  file=sys.stderr, flush=True)

    def relay(self, rule=line_relay.passthrough, flip_rate=0.0, seed=1):
        relay = line_relay.LineRelay(PORT, rule, flip_rate, seed)
        self.on_close(relay.close)
        return relay

    def trace_path(self):
        folder = tempfile.mkdtemp(prefix="kt850d-trace-")
        self.on_close(lambda: shutil.rmtree(folder, ignore_errors=True))
        return os.path.join(folder, "trace.txt")

    def update(self, image, *options):
        """The launcher on `image`; the updater keeps a trace (its own when the row gives --log)."""
        if "--log" in options:
            self.traces.append(options[options.index("--log") + 1].replace("Z:", "", 1).replace("\\", "/"))
        else:
            self.traces.append(self.trace_path())
            options = (*options, "--log", ktrig.windows_path(self.traces[-1]))
        update = ktapp.Launch(image, *options, title="KT850D faults", comment="Проверка обновления при сбоях.")
        self.on_close(update.close)
        return update

    def run_through(self, image, sim_options=(), relay=None, launch=("-a",), timeout=90):
        """An update left to run by itself; returns (exit code, report, device)."""
        device = self.device(*sim_options, relay=relay)
        update = self.update(image, *launch)
        code = update.wait(timeout)
        if relay is not None:
            self.end_relay(relay)
        return code, device.finish(), device

    def end_relay(self, relay):
        """Closes the relay, so that the simulator ends and writes its report."""
        self.closers.remove(relay.close)
        relay.close()

    # Checks --------------------------------------------------------------------------------

    def assert_packs_in_order(self, report):
        """Each pack's first sending follows the previous pack's: repeats, but no skip."""
        indices = [e["index"] for e in events(report, "pack")]
        first = list(dict.fromkeys(indices))
        self.assertEqual(first, list(range(len(first))), "packs skipped or out of order")
        self.assertFalse([e for e in events(report, "violation") if "order" in e["what"]])
        return len(first)

    def assert_stored(self, report, device, image, allowed_violations=None, finals=1):
        self.assertEqual(self.assert_packs_in_order(report), (len(image) + 127) // 128)
        self.assertEqual(device.received_image(), image)
        gogogo = events(report, "gogogo")
        self.assertEqual([(g["length"], g["length_matches"]) for g in gogogo], [(len(image), True)] * finals)
        violations = [e["what"] for e in events(report, "violation")]
        if allowed_violations is None:
            self.assertEqual(violations, [])
        else:
            self.assertTrue(violations, "the fault never reached the device")
            self.assertEqual([v for v in violations if not v.startswith(allowed_violations)], [])

    def assert_no_final_command(self, report):
        self.assertEqual(events(report, "gogogo"), [], "final command for an incomplete image")

    def assert_success(self, info, code, report, device, image, allowed_violations=None, relay=None,
                       finals=1, port=PORT):
        self.assertEqual(code, 0)
        self.assert_stored(report, device, image, allowed_violations, finals)
        self.assertEqual(len(events(report, "reset")), 1)
        self.assertEqual(ktapp.remembered_port(), ("REG_DWORD", port))
        # Packs lost on the way never reach the device's count; the relay sees every one sent.
        info["repeats"] = relay.pack_repeats() if relay else report["summary"]["pack_repeats"]
        info["outcome"] = f"exit 0, {len(image)} B stored identical"


class LineFaults(FaultRow):
    def test_dropped_answers(self):
        # Each lost acknowledgement costs exactly one repeat: no more (a time-out despite an
        # answer) and no fewer (a pack taken as acknowledged without its answer).
        for rate, packs, seed in ((0.05, 40, 3), (0.20, 12, 2), (0.50, 5, 1)):
            image = image_of(packs)

            def body(info, rate=rate, seed=seed, image=image):
                code, report, device = self.run_through(image, ["--drop", str(rate), "--seed", str(seed)])
                lost = [a for a in answers(report, "02") if a.get("dropped")]
                self.assertTrue(lost, "no acknowledgement was dropped")
                self.assert_success(info, code, report, device, image)
                self.assertEqual(report["summary"]["pack_repeats"], len(lost))
            with self.subTest(rate=rate):
                self.row(f"drop {rate:.0%} of answers, {packs} packs", body)

    def test_corrupted_answers(self):
        # The simulator flips one bit in a fraction of its answers; the CRC must catch each, and
        # each damaged acknowledgement must cost exactly one repeat.
        for rate, packs, seed in ((0.001, 1500, 1), (0.01, 300, 2)):
            image = image_of(packs)

            def body(info, rate=rate, seed=seed, image=image):
                code, report, device = self.run_through(image, ["--corrupt", str(rate), "--seed", str(seed)])
                damaged = [a for a in answers(report, "02") if "corrupted_at" in a]
                self.assertTrue(damaged, "no acknowledgement was damaged")
                self.assert_success(info, code, report, device, image)
                self.assertEqual(report["summary"]["pack_repeats"], len(damaged))
            with self.subTest(rate=rate):
                self.row(f"answers corrupted {rate:.1%} (device side), {packs} packs", body)

    def test_corrupted_packs(self):
        # Bits flipped at a per-byte rate on the way to the device (flags and escapes included):
        # the device drops the damaged frames and the updater repeats the pack.
        for rate, packs, seed in ((0.001, 40, 2), (0.01, 5, 3)):
            image = image_of(packs)

            def body(info, rate=rate, seed=seed, image=image):
                relay = self.relay(flip_rate=rate, seed=seed)
                code, report, device = self.run_through(image, relay=relay)
                self.assertGreater(relay.flipped_bytes, 0)
                self.assert_success(info, code, report, device, image, allowed_violations="bad frame",
                                    relay=relay)
                self.assertGreater(relay.pack_repeats(), 0)
                info["outcome"] += f", {relay.flipped_bytes} bytes hit"
            with self.subTest(rate=rate):
                self.row(f"pack bytes corrupted {rate:.1%} (updater side), {packs} packs", body)

    def test_noise_between_frames(self):
        # Noise ahead of an answer must be dropped with the answer still taken: no repeats.
        image = image_of(40)

        def body(info):
            code, report, device = self.run_through(image, ["--noise", "0.5", "--seed", "4"])
            self.assertGreater(len([a for a in events(report, "answer") if "noise_bytes" in a]), 10)
            self.assert_success(info, code, report, device, image)
            self.assertEqual(report["summary"]["pack_repeats"], 0)
        self.row("noise before half the answers, 40 packs", body)

    def test_lone_escape_before_answers(self):
        # A lone 65 right before an answer's flag is noise like any other: the answer is taken
        # and no pack goes out twice.
        image = image_of(40)

        def body(info):
            code, report, device = self.run_through(image, ["--lone-escape", "0.2", "--seed", "5"])
            self.assertGreater(len([a for a in events(report, "answer") if a.get("lone_escape")]), 3)
            self.assert_success(info, code, report, device, image)
            self.assertEqual(report["summary"]["pack_repeats"], 0)
        self.row("one escape byte before a fifth of the answers, 40 packs", body)

    def test_answers_late_past_the_time_out(self):
        # A late acknowledgement comes after the repeat has been answered: the pack's
        # acknowledgement arrives twice, and the second must not move the transfer on.
        image = image_of(40)

        def body(info):
            code, report, device = self.run_through(image, ["--delay", "0.15", "--delay-ms", "1500",
                                                            "--seed", "5"])
            late = {a["payload"] for a in answers(report, "02") if "delay_ms" in a}
            self.assertTrue(late, "no acknowledgement was late")
            sent = [a["payload"] for a in answers(report, "02")]
            self.assertTrue([p for p in late if sent.count(p) >= 2], "no acknowledgement came twice")
            self.assert_success(info, code, report, device, image)
            self.assertGreaterEqual(report["summary"]["pack_repeats"], len(late))
        self.row("15% of answers 1.5 s late, 40 packs", body)


class DeviceFaults(FaultRow):
    def test_device_silent_for_five_seconds(self):
        image = image_of(20)

        def body(info):
            rule = Silence(after=8, seconds=5.0)
            relay = self.relay(rule)
            device = self.device(relay=relay)
            update = self.update(image, "-a")
            ktapp.wait_for("the silence", lambda: rule.until is not None, 30)
            window = ktapp.wait_for("the repeat notice", ktapp.window_showing("Нет ответа"), 4)
            self.assertEqual(status_lines(window)[0], "Обмен информацией")
            code = update.wait(30)
            self.assertGreaterEqual(relay.now() - rule.until, 0.0)
            self.end_relay(relay)
            report = device.finish()
            self.assert_success(info, code, report, device, image)
            # Pack 9 goes out at 0 s and is repeated each second until the device speaks again.
            repeats = [e for e in events(report, "pack") if e["repeat"]]
            self.assertEqual({e["index"] for e in repeats}, {9})
            self.assertIn(len(repeats), (4, 5, 6))
            self.assertGreaterEqual(rule.withheld, 4)
        self.row("device silent 5 s after pack 8, 20 packs", body)

    def test_duplicated_answers(self):
        # A doubled acknowledgement must not move the transfer on twice, and a doubled final
        # result must not end the run twice (one reset, one exit). The engine honours an
        # acknowledgement of the pack in flight in every active state, so the second
        # acknowledgement of the last pack sends the final command once more: two final
        # commands, both for the whole image, are what the updater is meant to do here.
        image = image_of(40)

        def body(info):
            rule = Twice()
            code, report, device = self.run_through(image, relay=self.relay(rule))
            self.assertGreater(rule.doubled, 40)
            self.assert_success(info, code, report, device, image, finals=2)
            self.assertEqual(report["summary"]["pack_repeats"], 0)
        self.row("every answer twice, 40 packs", body)

    def test_acknowledgements_for_other_packs(self):
        image = image_of(20)

        def body(info):
            rule = WrongIndex(lead_in=(3, 10), instead=6)
            code, report, device = self.run_through(image, relay=self.relay(rule))
            self.assertEqual((rule.injected, rule.replaced), (4, 1))
            self.assert_success(info, code, report, device, image)
            # Only the pack whose real acknowledgement was withheld goes out again, and once.
            self.assertEqual([e["index"] for e in events(report, "pack") if e["repeat"]], [6])
        self.row("acks for next/previous pack, 20 packs", body)

    def test_final_result_late_past_the_notice(self):
        # The final command is never repeated. A result missing for 10 s is said on the lower
        # status line (and in the trace), and one that comes after that is still taken.
        image = image_of(10)

        def body(info):
            rule = LateResult(15.0)
            relay = self.relay(rule)
            device = self.device(relay=relay)
            trace = self.trace_path()
            update = self.update(image, "-a", "--log", ktrig.windows_path(trace))
            ktapp.wait_for("the final command", lambda: rule.delayed_at is not None, 30)
            time.sleep(1.5)
            window = ktapp.main_window()
            self.assertEqual(status_lines(window)[0], "Обновление")
            self.assertNotEqual(status_lines(window)[1], NO_ANSWER)
            window = ktapp.wait_for("the notice", ktapp.window_showing(NO_ANSWER), 20)
            noticed = relay.now() - rule.delayed_at
            # The relay holds the result back from the moment it came, just after the command.
            self.assertGreater(noticed, 9.0)
            self.assertLess(noticed, rule.seconds, "the notice came only with the result")
            self.assertEqual(status_lines(window), ["Обновление", NO_ANSWER])
            self.assertIsNone(ktapp.message_box())
            code = update.wait(30)
            self.assertGreaterEqual(relay.now() - rule.delayed_at, rule.seconds)
            self.end_relay(relay)
            report = device.finish()
            self.assert_success(info, code, report, device, image)
            lines = trace_events(trace)
            self.assertEqual(lines.count(NO_RESULT_LINE), 1)
            self.assertLess(lines.index(NO_RESULT_LINE), lines.index("result 0 " + SUCCESS_TEXT))
            info["outcome"] += ", notice after 10 s"
        self.row("final result 15 s late, 10 packs", body)

    def test_final_result_lost(self):
        # The device never answers the final command: the notice comes, nothing is sent again,
        # and closing the window gives "no result".
        image = image_of(3)

        def body(info):
            device = self.device("--drop-result")
            update = self.update(image, "-a")
            ktapp.wait_for("the final command", ktapp.window_showing("Обновление"), 30)
            shown = time.monotonic()
            window = ktapp.wait_for("the notice", ktapp.window_showing(NO_ANSWER), 20)
            # Seen some moments after the command, so the 10 s are not measured exactly here.
            self.assertGreater(time.monotonic() - shown, 5.0)
            self.assertEqual(status_lines(window), ["Обновление", NO_ANSWER])
            ktapp.click(window.find("Выход", "Button"))
            code = update.wait(30)
            report = device.finish()
            self.assertEqual(code, 127)
            self.assertEqual(self.assert_packs_in_order(report), 3)
            self.assertEqual([a["payload"] for a in answers(report, "03")], ["03 00"])
            self.assertTrue(answers(report, "03")[0].get("dropped"))
            self.assertEqual(len(events(report, "gogogo")), 1, "the final command went out again")
            self.assertEqual(ktapp.remembered_port(), ("REG_BINARY", PORT))
            info["repeats"] = report["summary"]["pack_repeats"]
            info["outcome"] = "exit 127, notice shown, no second command"
        self.row("final result lost, user closes, 3 packs", body)

    def test_error_result_in_the_middle(self):
        # An error result while packs remain ends the transfer at once: no further pack, no
        # final command; the user sees the error and the exit code is the device's.
        image = image_of(20)

        def body(info):
            rule = ResultInstead(at=5, code=4)
            relay = self.relay(rule)
            device = self.device(relay=relay)
            update = self.update(image, "-a")
            box = ktapp.wait_for("the result box", ktapp.message_box, 30)
            self.assertEqual(ktapp.message_text(box), CRC_ERROR_TEXT)
            self.assertEqual(status_lines(ktapp.main_window())[0], "ОШИБКА!")
            time.sleep(1.5)  # a time-out left armed would send pack 5 again meanwhile
            ktapp.press_return(box)
            code = update.wait(30)
            self.end_relay(relay)
            report = device.finish()
            self.assertEqual(code, 4)
            self.assertEqual(rule.sent, 1)
            self.assertEqual(self.assert_packs_in_order(report), 6)
            self.assertEqual(report["summary"]["pack_frames"], 6)
            self.assert_no_final_command(report)
            self.assertEqual(len(events(report, "reset")), 1)
            self.assertEqual(ktapp.remembered_port(), ("REG_BINARY", PORT))
            info["repeats"] = report["summary"]["pack_repeats"]
            info["outcome"] = "exit 4, box shown, stopped after pack 5"
        self.row("result 4 instead of ack of pack 5", body)


class PortFaults(FaultRow):
    def choose_spare_port(self, window):
        """The user opens the COM-port list with a click and picks the next entry by keys."""
        self.assertEqual(combo_box(window).text, f"COM{PORT}")
        ktapp.click(combo_box(window))
        time.sleep(0.3)
        ktapp.key("Down")
        ktapp.key("Return")
        window = ktapp.wait_for("the prompt to start", ktapp.window_showing(PRESS_START), 10)
        self.assertEqual(combo_box(window).text, f"COM{SPARE_PORT}")
        for caption in ("Опросить", "СТАРТ"):
            self.assertTrue(window.find(caption, "Button").enabled, caption)
        return window

    def assert_port_failure_shown(self, window):
        for caption in ("Опросить", "СТАРТ"):
            button = window.find(caption, "Button")
            self.assertTrue(button.visible and not button.enabled, caption)
        self.assertTrue(combo_box(window).enabled)

    def test_hang_up_then_another_port(self):
        image = image_of(20)

        def body(info):
            first = self.device("--hangup-after", "5")
            spare = self.device(port=SPARE_PORT)
            update = self.update(image, "-a")
            window = ktapp.wait_for("the port failure", ktapp.window_showing(PORT_FAILURE), 30)
            self.assert_port_failure_shown(window)
            report = first.finish()
            self.assertEqual(report["summary"]["end"], "hangup_fault")
            # Pack 6 meets the closed line and is never taken.
            self.assertEqual(self.assert_packs_in_order(report), 6)
            self.assert_no_final_command(report)
            window = self.choose_spare_port(window)
            ktapp.click(window.find("СТАРТ", "Button"))
            code = update.wait(60)
            self.assert_success(info, code, spare.finish(), spare, image, port=SPARE_PORT)
            info["outcome"] += f", on COM{SPARE_PORT}"
        self.row("hang-up after pack 5, user picks COM7", body)

    def test_busy_port_then_another_port(self):
        image = image_of(10)

        def body(info):
            holder = PortHolder(PORT)
            self.on_close(holder.close)
            spare = self.device(port=SPARE_PORT)
            update = self.update(image)
            window = ktapp.wait_for("the port failure", ktapp.window_showing(PORT_FAILURE), 30)
            self.assert_port_failure_shown(window)
            window = self.choose_spare_port(window)
            ktapp.click(window.find("СТАРТ", "Button"))
            box = ktapp.wait_for("the success box", ktapp.message_box, 30)
            self.assertEqual((box.text, ktapp.message_text(box)), ("Информация", SUCCESS_TEXT))
            self.assertEqual(status_lines(ktapp.main_window())[0], "ЗАВЕРШЕНО")
            ktapp.press_return(box)
            code = update.wait(30)
            self.assert_success(info, code, spare.finish(), spare, image, port=SPARE_PORT)
            info["outcome"] += f", on COM{SPARE_PORT}"
        self.row("COM5 busy at start, user picks COM7", body)


def load_tests(loader, tests, pattern):
    """The groups in the order of the table: the line, the device, the port (this shard's rows
    of them when CTest runs the table in shards)."""
    return ktrig.shard(unittest.TestSuite(loader.loadTestsFromTestCase(group)
                                          for group in (LineFaults, DeviceFaults, PortFaults)))


def print_table():
    total = ("total", "", "", sum(r[3] for r in TABLE))
    ktrig.print_rows(("row", "outcome", "repeats", "time"), [*TABLE, total])


if __name__ == "__main__":
    program = unittest.main(verbosity=2, exit=False)
    print_table()
    sys.exit(0 if program.result.wasSuccessful() else 1)
