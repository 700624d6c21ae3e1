#!/usr/bin/env python3
"""Back-to-back updates, as a parent program runs them: each one a fresh launcher and updater
process with --autostart against a fresh simulator on COM5, unpaced, with a small image. Every
update must succeed (exit code 0) and the device must hold exactly the image. KT_SOAK_COUNT sets
the number of updates; 50 is the full run."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402
from ktrig import load_tests  # noqa: E402,F401  (CTest runs the cases in shards)

PORT = 5
COUNT = int(os.environ.get("KT_SOAK_COUNT", "50"))
# An update of six packs takes about a second; one that has not ended in this time never will.
UPDATE_LIMIT = 60
# The last moments of both sides name the side that held the bytes.
RECORD_TAIL = 24

# Updates whose acknowledgements come as late as the pack time-out, so that they meet the repeats
# of their packs, the last one included (where a stall once came: the final command "sent" after
# such an acknowledgement never reached the device).
RACE_COUNT = int(os.environ.get("KT_SOAK_RACE_COUNT", "15"))
RACE_OPTIONS = ("--delay", "0.5", "--delay-ms", str(1000))


class Soak(unittest.TestCase):
    def run_updates(self, count, sim_options=()):
        ktapp.set_remembered_port(PORT)
        failures, times = [], []
        traces = tempfile.TemporaryDirectory(prefix="kt850d-soak-")
        self.addCleanup(traces.cleanup)
        for run in range(count):
            # A different image every time, so a stale image from an earlier run cannot pass.
            image = ktapp.sample_image(6 * 128 + 1 + run, seed=run + 1)
            started = time.monotonic()
            sim = ktapp.Simulator(*sim_options, *(("--seed", str(run + 1)) if sim_options else ()), port=PORT)
            trace = os.path.join(traces.name, f"trace-{run}.txt")
            # Wine's own words, should it fail to start the launcher or the updater, go with the
            # launcher's output into a failure's record.
            launch = ktapp.Launch(image, "--autostart", "--log", ktrig.windows_path(trace),
                                  env=ktrig.wine_env_with_errors())
            try:
                try:
                    code = launch.proc.wait(timeout=UPDATE_LIMIT)
                except subprocess.TimeoutExpired:
                    # Which side stopped, looked at while the updater still runs (ending the
                    # launcher ends its updater): what the window shows, what the device saw and
                    # both sides' last exchanges.
                    shown = ktapp.main_window()
                    report = sim.stop()
                    failures.append(f"run {run}: no end within {UPDATE_LIMIT} s; the window shows "
                                    f"{shown.child_texts() if shown else None}; the device: {report['summary']}; "
                                    f"the registry holds {ktapp.remembered_port()} as the remembered port; "
                                    f"both sides of the exchange, last:\n"
                                    f"{ktapp.exchange_record(trace, report, RECORD_TAIL)}")
                    break
                try:
                    report = sim.wait(20)
                except subprocess.TimeoutExpired:
                    # The updater has ended but the device never did (it ends after its result):
                    # the launcher's code and output and both sides say how far the update came.
                    report = sim.stop()
                    failures.append(f"run {run}: exit {code}, but the device did not end within 20 s; the device: "
                                    f"{report['summary']}; the launcher: {launch.output().strip()}; the registry "
                                    f"holds {ktapp.remembered_port()} as the remembered port; both sides "
                                    f"of the exchange, last:\n{ktapp.exchange_record(trace, report, RECORD_TAIL)}")
                    break
                received, output = sim.received_image(), launch.output()
            finally:
                launch.close()
                sim.close()
            times.append(time.monotonic() - started)
            if code != 0 or received != image or report["summary"]["violations"] != 0:
                failures.append(f"run {run}: exit {code}, image {'same' if received == image else 'differs'}, "
                                f"violations {report['summary']['violations']}; {output.strip()}")
        if times:
            print(f"{len(times)} updates in {sum(times):.1f} s: {min(times):.2f} s to {max(times):.2f} s each", flush=True)
        for failure in failures:
            print(failure, file=sys.stderr, flush=True)
        self.assertEqual([f.splitlines()[0] for f in failures], [])

    def test_back_to_back_updates_all_succeed(self):
        self.run_updates(COUNT)

    def test_acknowledgements_meeting_repeats_all_succeed(self):
        self.run_updates(RACE_COUNT, RACE_OPTIONS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
