#!/usr/bin/env python3
"""bench_smoke: runs the benchmark driver in its smoke mode (tiny images, one repetition) and
checks that the machinery works: a well-formed table with every measurement, a JSON document
that matches it, and every run behind it done as intended (updates succeeded, the window shown
with its port open). It asserts no timing: the figures of a smoke run mean nothing."""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402  (the driver's paths and Wine environment)
DRIVER_LIMIT = 1200
COLUMNS = list(run.COLUMNS)


class BenchSmokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp(prefix="kt850d-bench-smoke-")
        cls.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
        cls.out_path = os.path.join(folder, "results.json")
        # About a minute on a 15-core machine; the bound is for a driver that hangs, not a slow one.
        cls.driver = subprocess.run([sys.executable, os.path.join(HERE, "run.py"), "--smoke", "--out", cls.out_path],
                                    capture_output=True, text=True, timeout=DRIVER_LIMIT)
        if cls.driver.returncode == 0:
            with open(cls.out_path) as f:
                cls.doc = json.load(f)

    def setUp(self):
        self.assertEqual(self.driver.returncode, 0, self.driver.stdout + self.driver.stderr)

    def table_lines(self):
        return [line for line in self.driver.stdout.splitlines() if line.startswith("|")]

    def test_table_has_one_row_per_figure_and_a_full_header(self):
        lines = self.table_lines()
        cells = [[c.strip() for c in line.strip("|").split("|")] for line in lines]
        self.assertEqual(cells[0], COLUMNS)
        self.assertTrue(set(cells[1][0]) <= {"-"})
        rows = cells[2:]
        self.assertTrue(all(len(r) == len(COLUMNS) for r in rows))
        self.assertEqual(len(rows), len(self.doc["table"]))
        numbered = {r[0].split()[0] for r in rows if r[0][0].isdigit()}
        self.assertEqual(numbered, {"1", "2", "3", "4", "5", "6", "7"})

    def test_every_target_row_has_a_figure_and_a_verdict(self):
        for row in self.doc["table"]:
            if not row["target"]:
                continue
            with self.subTest(measure=row["measure"]):
                self.assertIsInstance(row["updater"], (int, float))
                self.assertTrue(math.isfinite(row["updater"]))
                # Figure 7 is a difference of two peaks; with the smoke's tiny images it may come
                # out a few pages below zero.
                if not row["measure"].startswith("7 "):
                    self.assertGreaterEqual(row["updater"], 0)
                self.assertIsInstance(row["met"], bool)

    def test_the_runs_behind_the_figures_did_what_they_measure(self):
        r = self.doc["results"]
        paced = [x for by_size in r["paced"].values() for runs in by_size.values() for x in runs]
        for x in paced + r["unpaced"] + r["unpaced_traced"] + r["largest"] + [r["one_pack"]]:
            with self.subTest(size=x["size"]):
                self.assertTrue(x["succeeded"])
        # Every program of figure 1 ran every repetition of every size, the traced updater the
        # repetitions of the first size.
        repetitions = run.SMOKE["paced_repetitions"]
        first = run.SMOKE["paced_sizes"][0]
        for program, by_size in r["paced"].items():
            wanted = {first: repetitions[first]} if program == "updater_traced" else repetitions
            with self.subTest(program=program):
                self.assertEqual({int(size): len(runs) for size, runs in by_size.items()}, wanted)
        for x in r["largest"]:
            self.assertEqual(x["packs_stored"], (x["size"] + 127) // 128)
            self.assertGreater(x["peak_bytes"], 0)
        self.assertEqual(len(r["startup"]["ports_present"]), 3)
        cold = r["startup"]["desktop_started_each_time"]
        for start in r["startup"]["updater"] + r["startup"]["trivial"] + cold["updater"] + cold["trivial"]:
            self.assertIsNotNone(start["seconds"])
        self.assertTrue(all(start["port_open"] for start in r["startup"]["updater"]))
        self.assertTrue(r["idle"]["window_shown"] and r["idle"]["port_open"])

    def test_the_project_port_list_is_restored(self):
        listing = run.ktrig.wine_output(["reg", "query", r"HKLM\Software\Wine\Ports"], timeout=60)
        with open(os.path.join(HERE, "..", "scripts", "wine-ports.list")) as ports:
            for line in ports:
                if line.strip().startswith("COM"):
                    self.assertIn(line.strip(), listing.split())


if __name__ == "__main__":
    unittest.main()
