#!/usr/bin/env python3
"""The updater started without a usable block shows the open-file error box and, once the user
has dismissed it, exits with 1 and no main window ever appears."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "rig"))
import ktapp  # noqa: E402


def dismiss(box):
    ktapp.press_return(box)


def what_was_there_instead(updater):
    """Whether the updater still ran (or how it ended, and what it printed) and which windows
    the desktop held, when its box did not come: a box the desktop never showed looks the same
    as an updater that never got so far."""
    code = updater.poll()
    shown = [(w.cls, w.text, w.child_texts()) for w in ktapp.windows()]
    state = "still running" if code is None else f"ended with {code}"
    return f"the updater {state}, printing {updater.output().strip()!r}; the desktop's windows: {shown}"


def run_case(args):
    updater = ktapp.start_updater(*args)
    try:
        try:
            box = ktapp.wait_for("the error box", ktapp.message_box, 20)
        except AssertionError as error:
            return [f"{args}: {error}; {what_was_there_instead(updater)}"]
        problems = []
        if box.text != "Ошибка" or ktapp.message_text(box) != "Невозможно открыть файл":
            problems.append(f"box {box.text!r} says {ktapp.message_text(box)!r}")
        if ktapp.main_window() is not None:
            problems.append("a main window was shown")
        # The key may reach the box before it takes the focus: press until the process ends.
        for _ in range(10):
            dismiss(box)
            try:
                code = updater.proc.wait(timeout=2)
                break
            except subprocess.TimeoutExpired:
                continue
        else:
            return [f"{args}: the box could not be dismissed"]
        if code != 1:
            problems.append(f"exit code {code}, expected 1")
        return [f"{args}: {p}" for p in problems]
    finally:
        updater.close()


def main():
    cases = [[], ["--sh_name", "Local\\kt850d-no-such-block"], ["--sh_name", "A", "--sh_name", "B"],
             ["--sh_nam", "Local\\x"]]
    failures = []
    for case in cases:
        failures += run_case(case)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases) - len({f.split(':')[0] for f in failures})} passed, "
          f"{len({f.split(':')[0] for f in failures})} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
