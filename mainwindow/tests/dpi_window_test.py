#!/usr/bin/env python3
"""The updater's window in test mode at 96, 120, 144 and 192 DPI: every text fits its control,
no two controls overlap, each control lies inside its parent and the window fits the screen.
Then the same with an 11-line comment that fits at 96 DPI, handed over with the width hint 327:
every line stays visible and the box keeps its proportion to the hint (which is in 96-DPI
pixels). Screenshots: build/win/screenshots/dpi_<N>.png and dpi_<N>_comment.png.

    dpi_window_test.py STATE_DIR TEXT_FIT_PROBE.exe

The DPI is a setting of the whole Wine prefix, so this test runs in a prefix, wineserver and
display of its own (STATE_DIR) and stops them at the end; the other tests never see it."""
import os
import subprocess
import sys
import time

STATE, PROBE = sys.argv[1], sys.argv[2]
# ktapp takes its Wine environment when imported: point it at this test's own state first.
os.environ["KT_WINE_STATE"] = STATE
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
os.environ["KT_WINE_RUN"] = os.path.join(SOURCE, "scripts", "wine-run.sh")
os.environ.pop("DISPLAY", None)  # the runner's own 1280x1024 Xvfb
sys.path.insert(0, os.path.join(SOURCE, "tests", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402

DPIS = (96, 120, 144, 192)
# Eleven lines, each well inside the box at 96 DPI (317 pixels for the hint 327).
COMMENT = "\r\n".join(f"Строка {n}: прошивка KT850D, версия 2.{n}" for n in range(1, 12))
# How far the box's width over the scaled hint may stray from its value at 96 DPI.
PROPORTION_TOLERANCE = 0.03
DPI_KEYS = (r"HKCU\Control Panel\Desktop", r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts")


def set_dpi(dpi):
    for key in DPI_KEYS:
        ktapp.wine_reg("add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
    # Programs take the DPI when the server starts; the runner starts a new one on the next call.
    subprocess.run(["wineserver", "-k"], env=ktrig.wine_env(), check=False)
    subprocess.run(["wineserver", "-w"], env=ktrig.wine_env(), check=False)


def screen_size():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], env=ktrig.wine_env(), capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[0]), int(out[1])


def probe_texts(dpi, failures, comment_file=None):
    """Texts against their room, measured inside a window of the same build (text-fit-probe);
    with a comment file, also the comment box's [lines, lines shown, width, hint]."""
    args = [PROBE] + ([ktrig.windows_path(comment_file)] if comment_file else [])
    lines = [line.split("\t") for line in ktrig.wine_output(args, timeout=60).splitlines()]
    seen = [int(f[1]) for f in lines if f[0] == "dpi"]
    if seen != [dpi]:
        failures.append(f"{dpi} DPI: the probe saw {seen}; the setting did not take")
    texts = [f for f in lines if f[0] == "text" and len(f) == 7]
    if len(texts) < 5:
        failures.append(f"{dpi} DPI: only {len(texts)} texts measured")
    for _, cls, text, room_w, room_h, need_w, need_h in texts:
        if int(need_w) > int(room_w) or int(need_h) > int(room_h):
            failures.append(f"{dpi} DPI: {cls} {text[:40]!r} needs {need_w}x{need_h}, has {room_w}x{room_h}")
    comment = [[int(x) for x in f[1:]] for f in lines if f[0] == "comment" and len(f) == 5]
    return len(texts), comment[0] if comment else None


def check_comment_box(dpi, box, ratio_at_96, failures):
    """Every line visible, and the box as wide for the hint as at 96 DPI; returns the ratio."""
    if box is None:
        failures.append(f"{dpi} DPI: the comment box was not measured")
        return None
    line_count, shown, width, hint = box
    print(f"{dpi} DPI: comment box {width} wide for the hint {hint}, {line_count} lines, {shown} shown")
    if line_count != 11:
        failures.append(f"{dpi} DPI: the 11-line comment takes {line_count} lines in the box")
    if line_count > shown:
        failures.append(f"{dpi} DPI: the box shows {shown} of the comment's {line_count} lines")
    ratio = width / (hint * dpi / 96)
    if ratio_at_96 is not None and abs(ratio / ratio_at_96 - 1) > PROPORTION_TOLERANCE:
        failures.append(f"{dpi} DPI: box width over the scaled hint {ratio:.3f}, {ratio_at_96:.3f} at 96 DPI")
    return ratio


def overlaps(a, b):
    return a.left < b.right and b.left < a.right and a.top < b.bottom and b.top < a.bottom


def inside(inner, outer):
    return (inner.left >= outer.left and inner.top >= outer.top and inner.right <= outer.right
            and inner.bottom <= outer.bottom)


def check_geometry(dpi, window, failures):
    screen_w, screen_h = screen_size()
    if window.left < 0 or window.top < 0 or window.right > screen_w or window.bottom > screen_h:
        failures.append(f"{dpi} DPI: window {window.left},{window.top}-{window.right},{window.bottom} "
                        f"leaves the {screen_w}x{screen_h} screen")
    shown = [c for c in window.children if c.visible]
    by_hwnd = {c.hwnd: c for c in shown}
    by_hwnd[window.hwnd] = window
    for c in shown:
        parent = by_hwnd.get(c.parent)
        if parent is not None and not inside(c, parent):
            failures.append(f"{dpi} DPI: {c.cls} {c.text!r} reaches out of its parent {parent.cls}")
    for i, a in enumerate(shown):
        for b in shown[i + 1:]:
            if a.parent == b.parent and overlaps(a, b):
                failures.append(f"{dpi} DPI: {a.cls} {a.text!r} overlaps {b.cls} {b.text!r}")
    return len(shown)


def show_and_check(dpi, failures, comment_file=None):
    """The test-mode window, or with a comment file the window as a parent starts it with that
    comment (through the launcher, which passes the updater's exit code on)."""
    if comment_file:
        command = [ktapp.LAUNCHER, "--comment-file", ktrig.windows_path(comment_file), "--comment-width", "327",
                   "--comment-lines", "11", ktrig.windows_path(comment_file)]
    else:
        command = [ktapp.UPDATER, "--test_gui"]
    program = subprocess.Popen([ktrig.wine_runner(), *command], env=ktrig.wine_env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = ktapp.wait_for("the main window", ktapp.main_window, 60)
        time.sleep(1.0)  # let it paint
        shot = ktapp.screenshot(f"dpi_{dpi}_comment" if comment_file else f"dpi_{dpi}")
        window = ktapp.main_window()
        controls = check_geometry(dpi, window, failures)
        print(f"{dpi} DPI: window {window.right - window.left}x{window.bottom - window.top}, "
              f"{controls} controls shown, screenshot {shot}")
        ktapp.click(window.find("Выход", "Button"))
        code = program.wait(timeout=30)
        if code != 127:
            failures.append(f"{dpi} DPI: exit code {code} after the exit button, expected 127")
        return window
    finally:
        if program.poll() is None:
            program.kill()
            ktapp.end_stray_programs()


def main():
    failures = []
    heights = {}
    ratio_at_96 = None
    comment_file = os.path.join(STATE, "comment-11-lines.txt")
    os.makedirs(STATE, exist_ok=True)
    with open(comment_file, "w", encoding="utf-8", newline="") as f:
        f.write(COMMENT)
    try:
        for dpi in DPIS:
            set_dpi(dpi)
            measured, _ = probe_texts(dpi, failures)
            window = show_and_check(dpi, failures)
            heights[dpi] = window.bottom - window.top
            print(f"{dpi} DPI: {measured} texts measured")
            _, box = probe_texts(dpi, failures, comment_file)
            ratio = check_comment_box(dpi, box, ratio_at_96, failures)
            if dpi == 96:
                ratio_at_96 = ratio
            show_and_check(dpi, failures, comment_file)
        # The layout follows the fonts: at twice the DPI the window is clearly larger.
        if heights[192] < 1.6 * heights[96]:
            failures.append(f"window height {heights[96]} at 96 DPI and {heights[192]} at 192: it did not scale")
    finally:
        subprocess.run([ktrig.wine_runner(), "--stop"], env=ktrig.wine_env(), check=False)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
