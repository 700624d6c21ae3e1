#!/usr/bin/env python3
"""Two builds of one program measured alternately in one run, on the same simulator, line and
images: which of them is faster, told apart from what the machine does meanwhile.

    bench/ab.py updater|flash|simulator OTHER_TREE [--size BYTES] [--runs N] [--unpaced] [--out FILE]

`updater` alternates the launcher and updater of OTHER_TREE (a Windows build tree) with this
run's; `flash` the kt850d-flash of OTHER_TREE (a native build tree) with this run's; `simulator`
the kt850d-sim of OTHER_TREE (a native build tree) with this run's, the program on the line
being this run's updater. Every run is an update as in figure 1 (paced, wall time against the
wire limit) or, with --unpaced, as in figure 4 (transfer time). The order of the two builds
changes from pair to pair (ABBA...), so a drift of the machine favours neither. The trees of
this run are those of run.py (build-bench/ or KT_BUILD_DIR / KT_NATIVE_BUILD_DIR).
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analysis  # noqa: E402
import run  # noqa: E402  (the driver's trees, Wine environment and runs)
from run import ktapp  # noqa: E402


def variants(kind, other):
    """(label, {module attribute: path}) for this run's build and the other one."""
    if kind == "updater":
        return [("this", {"LAUNCHER": ktapp.LAUNCHER}), ("other", {"LAUNCHER": os.path.join(other, "kt850d-launch.exe")})]
    if kind == "flash":
        return [("this", {"FLASH": run.FLASH}), ("other", {"FLASH": os.path.join(other, "console", "kt850d-flash")})]
    return [("this", {"SIMULATOR": ktapp.SIMULATOR}),
            ("other", {"SIMULATOR": os.path.join(other, "tools", "kt850d-sim", "kt850d-sim")})]


def use(paths):
    for name, path in paths.items():
        if not os.path.exists(path):
            sys.exit(f"ab.py: {path} is missing")
        setattr(run if name == "FLASH" else ktapp, name, path)


def one_run(bench, kind, size, paced):
    if kind == "flash":
        result = bench.flash_update(size)
    else:
        result = bench.updater_update(size, paced)
    return run.update_figures(result, size, paced)


def order(runs):
    """ABBA ABBA ...: each build goes first in half of the pairs."""
    return [(0, 1) if i % 2 == 0 else (1, 0) for i in range(runs)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=("updater", "flash", "simulator"))
    parser.add_argument("other", help="the other build tree")
    parser.add_argument("--size", type=int, default=64 * 1024)
    parser.add_argument("--runs", type=int, default=4, help="runs of each build")
    parser.add_argument("--unpaced", action="store_true")
    parser.add_argument("--out", help="JSON file to write")
    opts = parser.parse_args()
    if opts.kind == "flash" and opts.unpaced:
        sys.exit("ab.py: kt850d-flash is measured paced only")
    both = variants(opts.kind, os.path.abspath(opts.other))
    folder = tempfile.mkdtemp(prefix="kt850d-ab-")
    bench = run.Bench(run.FULL, folder)
    load_before = os.getloadavg()
    runs = {label: [] for label, _ in both}
    try:
        for pair in order(opts.runs):
            for i in pair:
                label, paths = both[i]
                use(paths)
                figures = one_run(bench, opts.kind, opts.size, not opts.unpaced)
                runs[label].append(figures)
                print(label, json.dumps(figures), flush=True)
    finally:
        bench.watcher.close()
        shutil.rmtree(folder, ignore_errors=True)
    key = "ratio" if not opts.unpaced else "transfer_s"
    table = {label: analysis.spread([r[key] for r in rs]) for label, rs in runs.items()}
    print(f"\n{opts.kind}, {run.size_text(opts.size)} {'unpaced' if opts.unpaced else 'paced'}, {key}: "
          f"min / median / max of {opts.runs}")
    for label, s in table.items():
        print(f"  {label}: {s['min']:.4f} / {s['median']:.4f} / {s['max']:.4f}")
    print(f"load average {load_before[0]:.1f} before, {os.getloadavg()[0]:.1f} after")
    if opts.out:
        with open(opts.out, "w") as f:
            json.dump({"kind": opts.kind, "other": opts.other, "size": opts.size, "paced": not opts.unpaced,
                       "load_average": [load_before, os.getloadavg()], "runs": runs, "spread": table}, f, indent=1)


if __name__ == "__main__":
    main()
