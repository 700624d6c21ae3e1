#!/usr/bin/env python3
"""The updater in test mode as a user meets it: the window opens with its title and the
updater's own icon, a screenshot is kept for a look, and a real click on "Выход" ends the
program with exit code 127 (no result)."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ["KT_SOURCE_DIR"], "tests", "rig"))
import ktrig  # noqa: E402

BUILD = os.environ["KT_BUILD_DIR"]
RUN = os.environ["KT_WINE_RUN"]
EXE = os.path.join(BUILD, "kt850d-updater.exe")
SHOT = os.path.join(BUILD, "mainwindow", "test_mode_window.png")
TITLE = "Test gui for updater"
# The tile colour of the icon (resources/make_icon.py), as X stores it: ARGB.
ICON_TILE = 0xFF1E5AAA


def find_window(env, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--name", TITLE], env=env, capture_output=True, text=True)
        if found.stdout.split():
            return found.stdout.split()[0]
        time.sleep(0.2)
    return None


def geometry(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                         text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def icon_pixels(env, window):
    out = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], env=env, capture_output=True,
                         text=True).stdout
    _, _, numbers = out.partition("=")
    return [int(n) for n in numbers.replace(",", " ").split()]


def main():
    env = ktrig.wine_env()
    program = subprocess.Popen([RUN, EXE, "--test_gui"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    failures = []
    try:
        window = find_window(env)
        if window is None:
            print("no window titled %r appeared" % TITLE)
            return 1
        time.sleep(1.0)  # let it paint
        subprocess.run(["import", "-window", "root", SHOT], env=env, check=True)
        print("screenshot:", SHOT)

        pixels = icon_pixels(env, window)
        if pixels[:2] != [32, 32] or pixels[2:].count(ICON_TILE) < 100:
            failures.append("the window's icon is not the updater's (resource 105)")

        # The exit button is centred at the bottom, inside the 5-pixel margin of the column.
        x, y, width, height = geometry(env, window)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height - 12), "click", "1"], env=env,
                       check=True)
        code = program.wait(timeout=20)
        if code != 127:
            failures.append("exit code %d after the exit button, expected 127" % code)
    finally:
        if program.poll() is None:
            program.kill()
            failures.append("the program did not end after the exit button")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
