#!/usr/bin/env python3
"""One update of the largest image the protocol carries (8,388,480 bytes, 65,535 packs), unpaced,
while kt-proc-watch.exe samples the updater from outside: the pack bar's position, its handles and
threads, and its memory (Windows' figures and the Wine process's own /proc). Between 10 % and
90 % of the packs none of them may grow with the packs; at the end the device holds the image.
It takes about three minutes, so it runs only with KT_LONG_TESTS=1 and otherwise reports itself
skipped (exit code 77)."""
import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "rig"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402
import procstat  # noqa: E402  (the benchmark's /proc readings)

PORT = 5
PACKS = 65535
IMAGE = ktapp.sample_image(PACKS * 128, seed=7)
WATCH = os.path.join(ktapp.BUILD, "tests", "stress", "kt-proc-watch.exe")
MIB = 1 << 20
# Allowed growth over the ~52,000 packs between 10 % and 90 %: one byte kept per pack would
# already be 50 KiB and one frame kept per pack 7 MiB.
MEMORY_SLACK = 2 * MIB
HANDLE_SLACK = 3


class Watcher:
    """Runs kt-proc-watch.exe and pairs every sample with the Wine process's /proc figures
    (VmRSS and RssAnon, in bytes)."""

    def __init__(self):
        self.samples = []
        self.program = ktrig.WineProgram([WATCH, "kt850d-updater.exe", "500"], stderr=None)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        unix_pid = None
        for line in self.program.lines():
            fields = line.split()
            if not fields or fields[0] != "sample":
                continue
            unix_pid = unix_pid or ktapp.wine_pid("kt850d-updater.exe")
            names = ("ms", "pos", "range", "handles", "threads", "working_set", "peak_working_set", "pagefile")
            sample = dict(zip(names, map(int, fields[1:])))
            sample.update(procstat.memory(unix_pid, ("VmRSS", "RssAnon")) or {} if unix_pid else {})
            self.samples.append(sample)

    def join(self, timeout):
        self.program.proc.wait(timeout=timeout)
        self.thread.join(timeout=10)


class LargestImage(unittest.TestCase):
    def test_largest_image_with_flat_memory_and_handles(self):
        ktapp.set_remembered_port(PORT)
        sim = ktapp.Simulator(port=PORT)
        started = time.monotonic()
        launch = ktapp.Launch(IMAGE, "--autostart")
        watcher = Watcher()
        try:
            code = launch.wait(1500)
            elapsed = time.monotonic() - started
            report = sim.wait(30)
            watcher.join(30)
            received, output = sim.received_image(), launch.output()
        finally:
            launch.close()
            sim.close()
            watcher.program.close()
        self.assertEqual(code, 0, output)
        self.assertEqual(received, IMAGE)
        self.assertEqual(report["summary"]["violations"], 0)

        during = [s for s in watcher.samples if s["range"] == PACKS and PACKS // 10 <= s["pos"] <= PACKS * 9 // 10]
        print(f"{PACKS} packs in {elapsed:.1f} s; {len(watcher.samples)} samples, {len(during)} in 10-90 %", flush=True)
        self.assertGreaterEqual(len(during), 5, "too few samples inside 10-90 % of the packs")
        first, last = during[0], during[-1]
        packs = last["pos"] - first["pos"]
        self.assertGreater(packs, PACKS // 2)
        self.assertTrue(all("VmRSS" in s and "RssAnon" in s for s in during), "the Wine process's /proc was not read")
        for key in ("handles", "threads", "working_set", "pagefile", "VmRSS", "RssAnon"):
            if key in first:
                values = [s[key] for s in during]
                print(f"{key:12} first {first[key]:>12,} last {last[key]:>12,} min {min(values):>12,} "
                      f"max {max(values):>12,}  ({(last[key] - first[key]) / packs:+.3f} per pack)", flush=True)
        self.assertEqual(last["threads"], first["threads"])
        self.assertLessEqual(last["handles"] - first["handles"], HANDLE_SLACK)
        for key in ("pagefile", "working_set", "VmRSS", "RssAnon"):
            if key in first and first[key] > 0:
                self.assertLessEqual(last[key] - first[key], MEMORY_SLACK, key)


if __name__ == "__main__":
    if os.environ.get("KT_LONG_TESTS") != "1":
        print("skipped: set KT_LONG_TESTS=1 to run the largest-image update (about 3 minutes)")
        sys.exit(77)
    unittest.main(verbosity=2)
