#!/usr/bin/env python3
"""Soak-style single updates one after another, run by hand to catch a failure that comes once in
thousands of updates under load: each one a fresh simulator on COM5 and a launcher with
--autostart and --log on a small image. Every failing run keeps its evidence in OUT/run-N/: the
launcher's exit code and output, the updater's trace, the simulator's report and log, what the
main window showed, a screenshot, what the registry holds as the remembered port and both sides
of the exchange on one axis. A line per run goes to OUT/runs.log.

    cd build/win && KT_WINE_RUN=$PWD/wine-run KT_BUILD_DIR=$PWD KT_WINE_TEMPLATE=$PWD/wine-template \\
        taskset -c 2,3 ./wine-run --isolated $PWD/wine-tests/update-loop \\
        python3 ../../tests/stress/update_loop.py COUNT OUT"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402

PORT = 5
# An update of six packs takes about a second, also under load.
UPDATE_LIMIT = 60


def keep(folder, name, text):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)


def one_update(run, folder):
    """None when the update succeeded; else what went wrong, its evidence left in `folder`."""
    image = ktapp.sample_image(6 * 128 + 1 + run, seed=run + 1)
    sim = ktapp.Simulator(port=PORT, folder=folder)
    trace = os.path.join(folder, "trace.txt")
    launch = ktapp.Launch(image, "--autostart", "--log", ktrig.windows_path(trace), env=ktrig.wine_env_with_errors())
    problem = None
    try:
        try:
            code = launch.proc.wait(timeout=UPDATE_LIMIT)
        except subprocess.TimeoutExpired:
            code, problem = None, f"no end within {UPDATE_LIMIT} s"
            window = ktapp.main_window()
            keep(folder, "window.txt", repr(window.child_texts() if window else None))
            ktapp.screenshot("screen", folder)
            launch.kill()
        try:
            report = sim.wait(20)
        except subprocess.TimeoutExpired:
            report = sim.stop()
            problem = problem or f"exit {code}, but the device did not end within 20 s"
        received = sim.received_image() if os.path.exists(sim.image_path) else b""
        if not problem and (code != 0 or received != image):
            problem = f"exit {code}, image {'same' if received == image else 'differs'}"
        if problem:
            keep(folder, "launcher.txt", f"exit {code}\n{launch.output()}")
            keep(folder, "registry.txt", repr(ktapp.remembered_port()))
            keep(folder, "record.txt", ktapp.exchange_record(trace, report, 40))
        return problem
    finally:
        launch.close()
        sim.close()


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    ktapp.set_remembered_port(PORT)
    failures = 0
    with open(os.path.join(out, "runs.log"), "a") as log:
        for run in range(count):
            folder = os.path.join(out, f"run-{run}")
            os.makedirs(folder, exist_ok=True)
            started = time.monotonic()
            problem = one_update(run, folder)
            took = time.monotonic() - started
            if problem:
                failures += 1
                print(f"run {run}: FAIL {problem} ({took:.1f} s), evidence in {folder}", file=log, flush=True)
            else:
                shutil.rmtree(folder)
                print(f"run {run}: ok {took:.2f} s", file=log, flush=True)
        print(f"{count} updates, {failures} failed", file=log, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
