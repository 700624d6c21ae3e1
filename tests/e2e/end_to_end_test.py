#!/usr/bin/env python3
"""Whole updates as a user runs them: the launcher hands a firmware file to the updater under
Wine, the updater talks to the device simulator on COM5 (a pseudo-terminal), and the test checks
what the user sees (window texts, message boxes, exit code), what the device received and what
the updater remembered in the registry. Buttons are pressed with real clicks."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))
import ktapp  # noqa: E402
from ktrig import load_tests  # noqa: E402,F401  (CTest runs the cases in shards)

PORT = 5
PORT_FAILURE = "Порт занят или отсутствует"
RESULT_TEXTS = {
    4: "Ошибка в принятых данных.\r\nОшибка проверки crc.\r\nОбновление не произведено.",
    9: "Ошибка загрузки прошивки.\r\nЗанят Spi.\r\nОбновление не произведено.",
    200: "Ошибка загрузки прошивки.\r\nОбновление не произведено.",
}
# 40 packs, the last one partly filled: requests are interleaved and the last pack is padded.
IMAGE = ktapp.sample_image(39 * 128 + 77)


class EndToEnd(unittest.TestCase):
    def setUp(self):
        # Read by the updater like a REG_DWORD, but never written so: a REG_DWORD afterwards
        # shows that the updater remembered the port.
        ktapp.set_remembered_port(PORT, "REG_BINARY")
        self.sim = None
        self.launch = None

    def tearDown(self):
        if self.launch is not None:
            self.launch.close()
        ktapp.end_stray_programs()
        if self.sim is not None:
            self.sim.close()

    def start(self, image, sim_options=(), launch_options=()):
        # A case that failed half-way must not leave its updater or device behind for the next.
        ktapp.end_stray_programs()
        if self.sim is not None:
            self.sim.close()
        if self.launch is not None:
            self.launch.close()
        self.sim = ktapp.Simulator(*sim_options, port=PORT)
        self.launch = ktapp.Launch(image, *launch_options)

    def events(self, report, kind):
        return [e for e in report["events"] if e["type"] == kind]

    def assert_device_got(self, report, image):
        self.assertEqual(self.sim.received_image(), image)
        gogogo = self.events(report, "gogogo")
        self.assertEqual(len(gogogo), 1)
        self.assertEqual(gogogo[0]["length"], len(image))
        self.assertTrue(gogogo[0]["length_matches"])
        self.assertEqual(report["summary"]["violations"], 0)

    def test_autostart_success_remembers_the_port(self):
        self.start(IMAGE, launch_options=["--autostart"])
        self.assertEqual(self.launch.wait(60), 0, self.launch.output())
        report = self.sim.wait(10)
        self.assert_device_got(report, IMAGE)
        self.assertEqual(len(self.events(report, "reset")), 1)
        self.assertEqual(ktapp.remembered_port(), ("REG_DWORD", PORT))

    def test_dis_res_sends_no_reset(self):
        self.start(IMAGE, launch_options=["-a", "-d"])
        self.assertEqual(self.launch.wait(60), 0, self.launch.output())
        report = self.sim.wait(10)
        self.assert_device_got(report, IMAGE)
        self.assertEqual(self.events(report, "reset"), [])

    def test_error_results_show_their_text_and_become_the_exit_code(self):
        for code in (4, 200):
            with self.subTest(code=code):
                self.start(IMAGE, sim_options=["--result", str(code)], launch_options=["-a"])
                box = ktapp.wait_for("the result box", ktapp.message_box, 60)
                self.assertEqual(ktapp.message_text(box), RESULT_TEXTS[code])
                if code == 4:
                    ktapp.screenshot("result-box")
                ktapp.press_return(box)
                self.assertEqual(self.launch.wait(30), code, self.launch.output())
                report = self.sim.wait(10)
                self.assert_device_got(report, IMAGE)
                self.assertEqual(len(self.events(report, "reset")), 1)
                self.assertEqual(ktapp.remembered_port(), ("REG_BINARY", PORT))

    def test_query_and_start_by_clicks(self):
        self.start(IMAGE, sim_options=["--version", "2.10", "--result", "9", "--baud", "57600"])
        window = ktapp.wait_for("the main window", ktapp.main_window, 30)
        ktapp.screenshot("idle")
        ktapp.click(window.find("Опросить", "Button"))
        window = ktapp.wait_for("the version", ktapp.window_showing("Версия : 2.10"), 10)
        ktapp.click(window.find("СТАРТ", "Button"))
        window = ktapp.wait_for("the progress bars", lambda: self.progress_shown(), 10)
        self.assertFalse(window.shows("СТАРТ"))
        ktapp.screenshot("mid-transfer")
        box = ktapp.wait_for("the result box", ktapp.message_box, 60)
        self.assertEqual(ktapp.message_text(box), RESULT_TEXTS[9])
        ktapp.press_return(box)
        self.assertEqual(self.launch.wait(30), 9, self.launch.output())
        report = self.sim.wait(10)
        self.assert_device_got(report, IMAGE)
        self.assertEqual(len(self.events(report, "request")), 1 + 3)  # the query and three interleaved
        self.assertEqual(ktapp.remembered_port(), ("REG_BINARY", PORT))

    def progress_shown(self):
        window = ktapp.main_window()
        bars = [c for c in window.of_class("msctls_progress32") if c.visible] if window else []
        return window if len(bars) == 2 else None

    def test_exit_during_a_stalled_transfer_gives_127(self):
        self.start(IMAGE, sim_options=["--silent-after", "5"], launch_options=["-a"])
        window = ktapp.wait_for("the repeat notice", ktapp.window_showing("Нет ответа"), 30)
        ktapp.click(window.find("Выход", "Button"))
        self.assertEqual(self.launch.wait(30), 127, self.launch.output())
        report = self.sim.stop()
        self.assertEqual(self.events(report, "gogogo"), [])
        self.assertGreater(report["summary"]["pack_repeats"], 0)
        self.assertEqual(ktapp.remembered_port(), ("REG_BINARY", PORT))

    def test_hang_up_shows_the_port_failure(self):
        self.start(IMAGE, sim_options=["--hangup-after", "5"], launch_options=["-a"])
        window = ktapp.wait_for("the port failure", ktapp.window_showing(PORT_FAILURE), 30)
        for caption in ("Опросить", "СТАРТ"):
            button = window.find(caption, "Button")
            self.assertTrue(button.visible and not button.enabled, caption)
        self.assertTrue(window.of_class("ComboBox")[0].enabled)
        report = self.sim.wait(10)
        self.assertEqual(report["summary"]["end"], "hangup_fault")
        self.assertEqual(self.events(report, "gogogo"), [])
        ktapp.click(window.find("Выход", "Button"))
        self.assertEqual(self.launch.wait(30), 127, self.launch.output())



class OneUpdaterPerPort(unittest.TestCase):
    """Two updaters started at once on one port with different images. Wine lets both open a
    pseudo-terminal, so only the updaters' own claim on the port keeps one out."""

    ROUNDS = 6
    # Paced like the line, so the first transfer is still going when the second updater opens.
    IMAGES = [ktapp.sample_image(99 * 128 + 77, seed) for seed in (1, 2)]

    def tearDown(self):
        ktapp.end_stray_programs()

    def test_the_second_is_refused_and_the_device_gets_one_whole_image(self):
        for round_ in range(self.ROUNDS):
            with self.subTest(round=round_):
                ktapp.end_stray_programs()
                ktapp.set_remembered_port(PORT, "REG_BINARY")
                sim = ktapp.Simulator("--baud", "57600", port=PORT)
                launches = [ktapp.Launch(image, "-a", title=f"KT850D {n}") for n, image in enumerate(self.IMAGES)]
                try:
                    self.one_round(sim, launches)
                finally:
                    for launch in launches:
                        launch.close()
                    sim.close()

    def one_round(self, sim, launches):
        refused = ktapp.wait_for("an updater refused the port", self.refused_window, 60)
        loser = int(refused.text.rsplit(" ", 1)[1])
        winner = 1 - loser
        self.assertFalse(refused.find("СТАРТ", "Button").enabled)
        self.assertEqual(launches[winner].wait(60), 0, launches[winner].output())
        report = sim.wait(10)
        self.assertEqual(report["summary"]["violations"], 0, [e for e in report["events"]
                                                              if e["type"] == "violation"][:3])
        self.assertEqual(sim.received_image(), self.IMAGES[winner])
        # The refused one sent nothing and still waits for its user, as with a busy port.
        self.assertIsNone(launches[loser].poll())
        self.assertTrue(self.refused_window())
        ktapp.click(self.refused_window().find("Выход", "Button"))
        self.assertEqual(launches[loser].wait(30), 127, launches[loser].output())

    @staticmethod
    def refused_window():
        return next((w for w in ktapp.windows() if w.cls == ktapp.MAIN_WINDOW_CLASS and w.shows(PORT_FAILURE)),
                    None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
