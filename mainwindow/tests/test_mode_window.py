#!/usr/bin/env python3
"""The updater in test mode as a user meets it: the window opens with its title and the
updater's own icon, a screenshot is kept for a look, and a real click on "Выход" ends the
program with exit code 127 (no result)."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402

SHOT_FOLDER = os.path.join(ktapp.BUILD, "mainwindow")
TITLE = "Test gui for updater"
# The tile colour of the icon (resources/make_icon.py), as X stores it: ARGB.
ICON_TILE = 0xFF1E5AAA


def find_window():
    found = ktapp.xdotool("search", "--name", TITLE, check=False).split()
    return found[0] if found else None


def geometry(window):
    values = dict(line.split("=", 1) for line in ktapp.xdotool("getwindowgeometry", "--shell", window).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def icon_pixels(window):
    out = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], env=ktrig.wine_env(),
                         capture_output=True, text=True).stdout
    _, _, numbers = out.partition("=")
    return [int(n) for n in numbers.replace(",", " ").split()]


def main():
    program = ktapp.start_updater("--test_gui")
    failures = []
    try:
        try:
            window = ktapp.wait_for(f"a window titled {TITLE!r}", find_window, 30)
        except AssertionError:
            print("no window titled %r appeared" % TITLE)
            return 1
        time.sleep(1.0)  # let it paint
        print("screenshot:", ktapp.screenshot("test_mode_window", folder=SHOT_FOLDER, check=True))

        pixels = icon_pixels(window)
        if pixels[:2] != [32, 32] or pixels[2:].count(ICON_TILE) < 100:
            failures.append("the window's icon is not the updater's (resource 105)")

        # The exit button is centred at the bottom, inside the 5-pixel margin of the column.
        x, y, width, height = geometry(window)
        ktapp.xdotool("mousemove", str(x + width // 2), str(y + height - 12), "click", "1")
        code = program.proc.wait(timeout=20)
        if code != 127:
            failures.append("exit code %d after the exit button, expected 127" % code)
    finally:
        if program.poll() is None:
            failures.append("the program did not end after the exit button")
        program.close()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
