#!/usr/bin/env python3
"""kt850d-flash.exe, the Windows console program, under Wine: a whole paced update on COM5 (the
simulator's pseudo-terminal) with the image checked byte for byte, the device's text on its
output and COM5 remembered afterwards as the updater remembers it; a file name outside the ANSI
code page."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402

FLASH = os.path.join(ktapp.BUILD, "console", "kt850d-flash.exe")
PORT = 5
SUCCESS_TEXT = "Обновление ПО произведено успешно."


class WindowsConsole(unittest.TestCase):
    def test_paced_update_on_the_remembered_port(self):
        image = ktapp.sample_image(30 * 128 + 77, 7)
        path = ktapp.write_temp(image)
        self.addCleanup(os.unlink, path)
        # Read like a REG_DWORD but never written so: a REG_DWORD afterwards shows the port
        # remembered after the success.
        ktapp.set_remembered_port(PORT, "REG_BINARY")
        device = ktapp.Simulator("--baud", "57600", port=PORT)
        self.addCleanup(device.close)
        # No --port: the remembered one; --no-reset, so the device sees no reset.
        run = ktrig.run_wine([FLASH, "--no-reset", ktrig.windows_path(path)], timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        report = device.finish()
        self.assertEqual(device.received_image(), image)
        self.assertEqual([e["type"] for e in report["events"] if e["type"] in ("gogogo", "reset")], ["gogogo"])
        lines = run.stdout.splitlines()
        self.assertIn("COM5", lines[0])
        self.assertEqual(lines[-1].strip(), "result 0: " + SUCCESS_TEXT)
        self.assertEqual(ktapp.remembered_port(), ("REG_DWORD", PORT))

    def test_a_file_name_outside_the_ansi_code_page_opens_and_is_named_in_utf8(self):
        # main's narrow arguments made it "??-????.bin", which no file is: 113 "check the path".
        # An empty file is told by its own code once it is opened.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "пустой-固件.bin")
        open(path, "wb").close()
        run = ktrig.run_wine([FLASH, "--port", "COM9", ktrig.windows_path(path)], timeout=60)
        self.assertEqual(run.returncode, 114, run.stdout + run.stderr)
        self.assertIn("пустой-固件.bin is empty", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
