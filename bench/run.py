#!/usr/bin/env python3
"""Benchmarks of the KT850D updater under Wine, all measured side by side in one run.

    bench/run.py [--smoke] [--out FILE]

Update time against the line's limit, per-pack turnaround against the floor client, unpaced
throughput, cost growth up to the largest image, start-up against a trivial window, idle CPU
and peak memory. Prints a table and writes a JSON file (default: bench/results.json, with
--smoke: results-smoke.json in the build tree). --smoke runs every measurement with tiny images
and one repetition, to check the machinery; its figures mean nothing.

The build trees default to build-bench/win and build-bench/native beside this folder; CTest
passes its own through KT_BUILD_DIR, KT_NATIVE_BUILD_DIR, KT_WINE_RUN and KT_WINE_STATE.
"""
import argparse
import datetime
import json
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
BUILD = os.environ.get("KT_BUILD_DIR") or os.path.join(SOURCE, "build-bench", "win")
NATIVE = os.environ.get("KT_NATIVE_BUILD_DIR") or os.path.join(SOURCE, "build-bench", "native")
RUN = os.environ.get("KT_WINE_RUN") or os.path.join(BUILD, "wine-run")
STATE = os.environ.get("KT_WINE_STATE") or os.path.join(BUILD, "wine")
# The rig's modules take the trees from the environment. Wine's heap checking (on by default in
# the build tree's runner) would slow what is measured.
os.environ.update(KT_BUILD_DIR=BUILD, KT_NATIVE_BUILD_DIR=NATIVE, KT_WINE_STATE=STATE, KT_WINE_RUN=RUN, KT_HEAP_CHECK="")

sys.path.insert(0, os.path.join(SOURCE, "tests", "rig"))
import analysis  # noqa: E402
import ktapp  # noqa: E402
import ktrig  # noqa: E402
import procstat  # noqa: E402
import xmaps  # noqa: E402

FLOOR = os.path.join(BUILD, "bench", "kt850d-bench-floor.exe")
# kt850d-flash, the console front end, built natively: the same engine without Wine.
FLASH = os.path.join(NATIVE, "console", "kt850d-flash")
TRIVIAL = os.path.join(BUILD, "bench", "kt850d-bench-window.exe")

BAUD = 57600
PORT = 5
LARGEST_IMAGE = 8388480  # 65,535 packs: the most the 16-bit pack count allows
# The start-up case: COM1 (Wine's own mapping of /dev/ttyS0, always there), COM3 and COM5.
STARTUP_PORTS = (3, 5)

# Figure 5's target: the updater's window at most this much later than a trivial window's.
STARTUP_LIMIT = 1.2

FULL = {"paced_sizes": [64 * 1024, 1024 * 1024], "floor_paced_packs": 2048, "unpaced_size": 1024 * 1024,
        "largest_size": LARGEST_IMAGE, "startup_runs": 7, "idle_s": 10.0}
SMOKE = {"paced_sizes": [256, 384], "floor_paced_packs": 3, "unpaced_size": 4 * 128,
         "largest_size": 32 * 128, "startup_runs": 1, "idle_s": 1.0}

def launch(path, *options, wrap=()):
    """The launcher started on the firmware file `path` with the bench's title and no comment."""
    return ktapp.Launch(ktrig.windows_path(path), *options, title="kt850d-bench", comment=None, wrap=wrap)


# --- the device simulator -------------------------------------------------------------------

def device_accepted(report):
    """The device answered the GOGOGO with result 0 after storing every pack."""
    return any(e["type"] == "gogogo" and e["length_matches"] and e["result"] == 0 for e in report["events"])


def pacing(paced):
    return ["--baud", str(BAUD)] if paced else []


def expected_seconds(size, paced):
    packs = (size + 127) // 128
    return packs * (0.03 if paced else 0.01) + 30


def write_image(folder, size):
    """A firmware image of random bytes, the same for the same size in every run."""
    path = os.path.join(folder, f"image-{size}.bin")
    data = random.Random(size).randbytes(size)
    with open(path, "wb") as f:
        f.write(data)
    return path, data


# --- runs -----------------------------------------------------------------------------------

class Bench:
    def __init__(self, scale, folder):
        self.scale, self.folder = scale, folder
        self.images = {}
        self.watcher = xmaps.MapWatcher(ktrig.wine_env()["DISPLAY"])

    def image(self, size):
        if size not in self.images:
            self.images[size] = write_image(self.folder, size)
        return self.images[size]

    def updater_update(self, size, paced):
        """One whole update through the launcher with --autostart. The simulator ends once it
        has sent the result, so the figures never depend on how the window is closed; then the
        result box is confirmed with Return, or the updater is ended when none appears."""
        path, data = self.image(size)
        name = f"updater-{size}-{'paced' if paced else 'unpaced'}"
        sim = self.simulator(name, "--exit-after-result", *pacing(paced))
        ktapp.set_remembered_port(PORT)
        maps = self.watcher.count()
        memory = procstat.PeakMemory(lambda: ktapp.wine_pid("kt850d-updater.exe"))
        launcher = launch(path, "--autostart")
        report = sim.finish(timeout=expected_seconds(size, paced))
        closed_by = self.close_updater(launcher, maps)
        return {"report": report, "image": data, "exit_code": launcher.poll(), "closed_by": closed_by,
                "peak_bytes": memory.stop(), "succeeded": device_accepted(report) and sim.received_image() == data}

    def flash_update(self, size):
        """One whole paced update by the native kt850d-flash on the simulator's pseudo-terminal,
        linked in the run's folder; the simulator ends once it has sent the result."""
        path, data = self.image(size)
        name = f"flash-{size}-paced"
        tty = os.path.join(self.folder, name + ".tty")
        sim = ktapp.Simulator("--exit-after-result", *pacing(True), tty=tty, folder=self.folder, name=name)
        flash = subprocess.run([FLASH, "--port", tty, "--quiet", path], capture_output=True, text=True,
                               timeout=expected_seconds(size, True))
        report = sim.finish(timeout=30)
        return {"report": report, "image": data, "exit_code": flash.returncode,
                "succeeded": device_accepted(report) and sim.received_image() == data}

    def simulator(self, name, *options):
        """The simulator on COM5, its report and image kept in the run's folder as NAME.*."""
        return ktapp.Simulator(*options, port=PORT, folder=self.folder, name=name)

    def close_updater(self, launcher, maps_before):
        try:
            result_box = self.watcher.wait_for_map(maps_before + 1, 2)
            if result_box:
                ktapp.xdotool("windowfocus", "--sync", str(result_box[1]), "key", "--clearmodifiers", "Return",
                              check=False)
                try:
                    launcher.proc.wait(timeout=15)
                    return "result box"
                except subprocess.TimeoutExpired:
                    pass
            left = ktapp.end_programs("kt850d-updater.exe", signal.SIGTERM)
            launcher.wait(30)
            return "terminated" if left else "closed itself"
        finally:
            launcher.close()

    def floor_update(self, size, paced, timeouts, packs=None):
        path, data = self.image(size)
        name = f"floor-{size}-{'paced' if paced else 'unpaced'}-{timeouts}"
        sim = self.simulator(name, *pacing(paced))
        args = ["--port", f"COM{PORT}", "--image", ktrig.windows_path(path), "--read-timeouts", timeouts]
        if packs:
            args += ["--packs", str(packs)]
        client = ktrig.run_wine([FLOOR, *args], timeout=expected_seconds(size, paced) * 2)
        if client.returncode != 0:
            raise RuntimeError(f"{os.path.basename(FLOOR)} failed ({client.returncode}): {client.stdout}{client.stderr}")
        report = sim.finish(timeout=30)
        return {"report": report, "image": data, "client": json.loads(client.stdout)}

    def time_to_window(self, program):
        """From starting the launcher to the program's first top-level window being mapped;
        the program is ended afterwards. The port COM5 is a pty nobody answers on."""
        path, _ = self.image(128)
        args = [] if program == "kt850d-updater.exe" else ["--updater", ktrig.windows_path(TRIVIAL)]
        maps = self.watcher.count()
        start = time.monotonic()
        launcher = launch(path, *args)
        shown = self.watcher.wait_for_map(maps, 60)
        port_open = shown is not None and port_held_open(program)
        ktapp.end_programs(program, signal.SIGTERM)
        launcher.wait(30)
        launcher.close()
        return {"seconds": shown[0] - start if shown else None, "port_open": port_open}

    def idle(self, seconds):
        """CPU time and wake-ups of the updater (and of this prefix's wineserver, which serves
        its calls) while its window is open on an open port and nothing happens."""
        path, _ = self.image(128)
        ktapp.set_remembered_port(PORT)
        maps = self.watcher.count()
        launcher = launch(path)
        shown = self.watcher.wait_for_map(maps, 60)
        time.sleep(1.0)  # let start-up work (fonts, the first paint) finish
        pid = ktapp.wine_pid("kt850d-updater.exe")
        server = ktapp.wine_pid("wineserver64")
        result = {"window_shown": shown is not None, "port_open": port_held_open("kt850d-updater.exe")}
        if pid:
            cpu, wakeups = procstat.cpu_seconds, procstat.wakeups
            before = (cpu(pid), wakeups(pid), cpu(server) if server else 0.0)
            time.sleep(seconds)
            after = (cpu(pid), wakeups(pid), cpu(server) if server else 0.0)
            result.update(seconds=seconds, cpu_s=after[0] - before[0], wakeups=after[1] - before[1],
                          wineserver_cpu_s=after[2] - before[2])
            os.kill(pid, signal.SIGTERM)
        launcher.wait(30)
        launcher.close()
        return result


def port_held_open(program):
    """Whether the pty behind COM5 is open in the program's process or in this prefix's
    wineserver (which keeps the Unix descriptor of every open file)."""
    return procstat.holds_open(ktapp.wine_pids(program) + ktapp.wine_pids("wineserver64"),
                               os.path.realpath(ktrig.port_link(PORT)))


def prefix():
    return ktrig.wine_env()["WINEPREFIX"]


class StartupPorts:
    """Leaves exactly three COM ports present in this tree's prefix for the start-up case
    (Wine counts every port named in HKLM\\Software\\Wine\\Ports, and its links in dosdevices
    outlive their names), and restores the project's list afterwards."""

    def __enter__(self):
        self.removed = [n for n in ktrig.mapped_ports() if n not in STARTUP_PORTS]
        for n in self.removed:
            ktapp.wine_reg("delete", r"HKLM\Software\Wine\Ports", "/v", f"COM{n}", "/f")
        self._restart_server()
        for n in self.removed:
            link = os.path.join(prefix(), "dosdevices", f"com{n}")
            if os.path.lexists(link):
                os.unlink(link)
        return self

    def __exit__(self, *exc):
        for n in self.removed:
            ktapp.wine_reg("add", r"HKLM\Software\Wine\Ports", "/v", f"COM{n}", "/t", "REG_SZ",
                           "/d", ktrig.port_link(n), "/f")
        self._restart_server()

    @staticmethod
    def _restart_server():
        """Wine reads the port list when its server starts; the runner starts the new one with
        the prefix's helper processes, detached."""
        env = ktrig.wine_env()
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A set-up that fails says why on stderr.
        subprocess.run([RUN, "--env"], env=env, stdout=subprocess.DEVNULL, check=True, timeout=ktrig.WINE_SET_UP_LIMIT)

    @staticmethod
    def present():
        links = os.listdir(os.path.join(prefix(), "dosdevices"))
        return sorted(int(n[3:]) for n in links if n.startswith("com") and n[3:].isdigit())


# --- the seven measurements -----------------------------------------------------------------

def measure_updates(bench):
    rows = []
    for size in bench.scale["paced_sizes"]:
        run = bench.updater_update(size, paced=True)
        summary = analysis.update_summary(run["report"], run["image"], BAUD)
        rows.append(dict(summary, size=size, succeeded=run["succeeded"], exit_code=run["exit_code"],
                         closed_by=run["closed_by"],
                         turnaround=analysis.turnaround_summary(run["report"], run["image"], BAUD)))
    return rows


def measure_flash_updates(bench):
    """Figures 1 and 2 for kt850d-flash, natively: the same engine behind the console front end."""
    rows = []
    for size in bench.scale["paced_sizes"]:
        run = bench.flash_update(size)
        summary = analysis.update_summary(run["report"], run["image"], BAUD)
        rows.append(dict(summary, size=size, succeeded=run["succeeded"], exit_code=run["exit_code"],
                         turnaround=analysis.turnaround_summary(run["report"], run["image"], BAUD)))
    return rows


def measure_floor(bench, paced, timeouts):
    size = bench.scale["unpaced_size"]
    packs = bench.scale["floor_paced_packs"] if paced else None
    run = bench.floor_update(size, paced, timeouts, packs)
    line = analysis.Line(run["report"], run["image"], BAUD if paced else 0)
    return {"timeouts": timeouts, "packs": packs or (size + 127) // 128, "client": run["client"],
            "turnaround": analysis.turnaround_summary(run["report"], run["image"], BAUD if paced else 0),
            "round_trips_per_s": line.pack_rate()}


def measure_unpaced(bench, size):
    run = bench.updater_update(size, paced=False)
    line = analysis.Line(run["report"], run["image"], 0)
    return {"size": size, "succeeded": run["succeeded"], "exit_code": run["exit_code"], "closed_by": run["closed_by"],
            "packs_per_s": line.pack_rate(), "transfer_s": line.transfer_seconds(),
            "ms_per_pack_by_tenth": [1000 * t for t in line.pack_intervals_by_tenth()],
            "peak_bytes": run["peak_bytes"], "packs_stored": run["report"]["summary"]["packs_stored"]}


class DesktopKept:
    """Keeps a program on the prefix's desktop while the start-up is measured. Wine ends its
    desktop process a moment after the last program on it has ended, so without one every
    start would also wait for a new desktop process, which Windows keeps for the whole session."""

    def __init__(self, watcher):
        self.watcher = watcher

    def __enter__(self):
        maps = self.watcher.count()
        self.holder = ktrig.WineProgram(["notepad.exe"])
        if not self.watcher.wait_for_map(maps, 60):
            raise RuntimeError("the program keeping the desktop did not show its window")
        return self

    def __exit__(self, *exc):
        ktapp.end_programs("notepad.exe", signal.SIGTERM)
        self.holder.wait(30)
        self.holder.close()


def time_starts(bench):
    runs = {"kt850d-updater.exe": [], "kt850d-bench-window.exe": []}
    for program in runs:  # the first start after the server's restart reads Wine from disk
        bench.time_to_window(program)
    for _ in range(bench.scale["startup_runs"]):
        for program, results in runs.items():
            results.append(bench.time_to_window(program))
    return {"updater": runs["kt850d-updater.exe"], "trivial": runs["kt850d-bench-window.exe"]}


def measure_startup(bench):
    """Start-up with the desktop kept, as on Windows; beside it, with a desktop process started
    for each program, as the other measurements here leave it."""
    with StartupPorts():
        present = StartupPorts.present()
        port = ktrig.PtyPort(PORT)
        ktapp.set_remembered_port(PORT)
        try:
            desktop_started = time_starts(bench)
            with DesktopKept(bench.watcher):
                kept = time_starts(bench)
        finally:
            port.close()
    return dict(kept, ports_present=present, desktop_started_each_time=desktop_started)


def median_of(runs):
    values = [r["seconds"] for r in runs if r["seconds"] is not None]
    return statistics.median(values) if values else None


def measure_idle(bench):
    port = ktrig.PtyPort(PORT)
    try:
        return bench.idle(bench.scale["idle_s"])
    finally:
        port.close()


def measure_trace_cost(bench, repetitions=None):
    """The same update without and with the exchange trace (--log), alternately, paced (wall time
    as in figure 1) and unpaced (transfer time as in figure 4), each mode's median of the
    repetitions. A traced run must have written its trace up to the device's result (an updater
    that is ended from outside, as close_updater may do, writes no outcome line). Returns the
    runs and the table's rows."""
    repetitions = repetitions or (1 if bench.scale is SMOKE else 3)
    modes = {"paced": bench.scale["paced_sizes"][0], "unpaced": bench.scale["unpaced_size"]}
    runs = []
    for i in range(repetitions):
        for mode, size in modes.items():
            for traced in (False, True):
                path, data = bench.image(size)
                name = f"trace-{mode}-{size}-{'log' if traced else 'plain'}-{i}"
                log = os.path.join(bench.folder, name + ".log")
                sim = bench.simulator(name, "--exit-after-result", *pacing(mode == "paced"))
                ktapp.set_remembered_port(PORT)
                maps = bench.watcher.count()
                launcher = launch(path, "--autostart", *(["--log", ktrig.windows_path(log)] if traced else []))
                report = sim.finish(timeout=expected_seconds(size, mode == "paced"))
                closed_by = bench.close_updater(launcher, maps)
                if not any(e["type"] == "answer" and e["payload"].startswith("03") for e in report["events"]):
                    raise AssertionError(f"{name}: the device sent no result (the updater {closed_by}); both sides "
                                         "of the exchange, last:\n" +
                                         ktapp.exchange_record(log if traced else None, report))
                line = analysis.Line(report, data, BAUD if mode == "paced" else 0)
                seconds = line.window()[1] - line.window()[0] if mode == "paced" else line.transfer_seconds()
                trace = []
                if traced and os.path.exists(log):
                    with open(log, encoding="utf-8") as f:
                        trace = f.read().splitlines()
                runs.append({"mode": mode, "size": size, "traced": traced, "seconds": seconds,
                             "exit_code": launcher.poll(), "closed_by": closed_by, "trace_lines": len(trace),
                             "trace_end": trace[-1] if trace else None,
                             "succeeded": device_accepted(report) and sim.received_image() == data
                             and (not traced or any(" result 0 " in line for line in trace))})
    rows = []
    for mode, size in modes.items():
        plain = statistics.median(r["seconds"] for r in runs if r["mode"] == mode and not r["traced"])
        traced = statistics.median(r["seconds"] for r in runs if r["mode"] == mode and r["traced"])
        what = "wall" if mode == "paced" else "transfer"
        figure = "1" if mode == "paced" else "4"
        rows.append((f"  {figure} update {size_text(size)} {mode}, {what} time with --log / without (s, median of "
                     f"{repetitions})", traced, plain, ratio(traced, plain), "", None))
    return {"runs": runs, "rows": rows}


def run_startup_only(scale, folder):
    bench = Bench(scale, folder)
    try:
        return {"startup": measure_startup(bench)}
    finally:
        bench.watcher.close()


def run_all(scale, folder):
    bench = Bench(scale, folder)
    try:
        results = {"updates_paced": measure_updates(bench)}
        results["flash_paced"] = measure_flash_updates(bench)
        results["floor_paced"] = [measure_floor(bench, True, t) for t in ("boost", "updater")]
        results["floor_unpaced"] = [measure_floor(bench, False, t) for t in ("boost", "updater")]
        results["unpaced"] = measure_unpaced(bench, scale["unpaced_size"])
        results["largest"] = measure_unpaced(bench, scale["largest_size"])
        results["one_pack"] = measure_unpaced(bench, 128)
        results["startup"] = measure_startup(bench)
        results["idle"] = measure_idle(bench)
        results["trace_cost"] = measure_trace_cost(bench)
    finally:
        bench.watcher.close()
    return results


# --- the table ------------------------------------------------------------------------------

def size_text(size):
    return f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} B"


def ratio(a, b):
    return a / b if a is not None and b else None


def flash_rows(r, floor_turn):
    """kt850d-flash beside the updater: its paced updates against the wire limit, and its
    turnaround against the same floor as the updater's."""
    rows = []
    for u in r["flash_paced"]:
        rows.append((f"1 kt850d-flash update {size_text(u['size'])} paced: wall / wire limit (s)", u["wall_s"],
                     u["limit_s"], u["ratio"], "<= 1.02, succeeds", u["ratio"] <= 1.02 and u["succeeded"]))
    flash_turn = r["flash_paced"][-1]["turnaround"]
    for key, label in (("median_ms", "median"), ("p99_ms", "p99")):
        rows.append((f"2 kt850d-flash turnaround {label} (ms) / floor", flash_turn[key], floor_turn[key],
                     ratio(flash_turn[key], floor_turn[key]), "", None))
    return rows


def table_rows(r):
    """(measure, updater, reference, ratio, target, met) for every figure of the run."""
    rows = []
    for u in r["updates_paced"]:
        rows.append((f"1 update {size_text(u['size'])} paced: wall / wire limit (s)", u["wall_s"], u["limit_s"],
                     u["ratio"], "<= 1.07", u["ratio"] <= 1.07))
    updater_turn = r["updates_paced"][-1]["turnaround"]
    floor_turn = r["floor_paced"][0]["turnaround"]
    for key, label, limit in (("median_ms", "median", 1.2), ("p99_ms", "p99", 2.0)):
        q = ratio(updater_turn[key], floor_turn[key])
        rows.append((f"2 turnaround {label} (ms), updater / floor", updater_turn[key], floor_turn[key], q,
                     f"<= {limit}", q is not None and q <= limit))
    rows += flash_rows(r, floor_turn)
    floor_rate = r["floor_unpaced"][0]["round_trips_per_s"]
    q = ratio(r["unpaced"]["packs_per_s"], floor_rate)
    rows.append(("3 unpaced packs/s, updater / floor", r["unpaced"]["packs_per_s"], floor_rate, q, ">= 0.85",
                 q is not None and q >= 0.85))
    growth = ratio(r["largest"]["transfer_s"], r["unpaced"]["transfer_s"])
    expected = (r["largest"]["size"] + 127) // 128 / ((r["unpaced"]["size"] + 127) // 128)
    largest_ok = r["largest"]["succeeded"]
    rows.append((f"4 unpaced time largest / {size_text(r['unpaced']['size'])} (s)", r["largest"]["transfer_s"],
                 r["unpaced"]["transfer_s"], growth, f"{expected * 0.9:.2f}..{expected * 1.1:.2f}, succeeds",
                 growth is not None and abs(growth / expected - 1) <= 0.10 and largest_ok))
    rows.append(startup_rows(r["startup"])[0])
    idle = r["idle"]
    share = idle["cpu_s"] / idle["seconds"] if "cpu_s" in idle else None
    rows.append((f"6 idle CPU share of one core over {idle.get('seconds', 0):g} s", share, None, None, "< 0.01",
                 share is not None and share < 0.01 and idle["port_open"]))
    growth_bytes = (r["largest"]["peak_bytes"] or 0) - (r["one_pack"]["peak_bytes"] or 0)
    allowed = 2 * r["largest"]["size"]
    rows.append(("7 peak working set largest - 1 pack (MiB) / 2 x image", growth_bytes / 2**20, allowed / 2**20,
                 growth_bytes / allowed, "<= 1", growth_bytes <= allowed))
    # The floor as plain Boost.Asio is the reference above; beside it, the floor with the read
    # time-outs the updater sets, which leaves only the updater's own pipeline in the ratio.
    same_turn = r["floor_paced"][1]["turnaround"]
    for key, label in (("median_ms", "median"), ("p99_ms", "p99")):
        rows.append((f"  2 turnaround {label} (ms), updater / floor with the updater's read time-outs",
                     updater_turn[key], same_turn[key], ratio(updater_turn[key], same_turn[key]), "", None))
    same_rate = r["floor_unpaced"][1]["round_trips_per_s"]
    rows.append(("  3 unpaced packs/s, updater / floor with the updater's read time-outs",
                 r["unpaced"]["packs_per_s"], same_rate, ratio(r["unpaced"]["packs_per_s"], same_rate), "", None))
    rows.append(startup_rows(r["startup"])[1])
    return rows + [tuple(row) for row in r.get("trace_cost", {}).get("rows", [])]


def startup_rows(s):
    """Figure 5 with the desktop kept, and below the targets the same with a desktop process
    started for each program."""
    up, triv = median_of(s["updater"]), median_of(s["trivial"])
    q = ratio(up, triv)
    port_ok = all(x["port_open"] for x in s["updater"])
    kept = ("5 start-up to window (s, median), updater / trivial", up, triv, q, f"<= {STARTUP_LIMIT}, port open",
            q is not None and q <= STARTUP_LIMIT and port_ok)
    cold = s["desktop_started_each_time"]
    up, triv = median_of(cold["updater"]), median_of(cold["trivial"])
    return [kept, ("  5 start-up, a desktop process started for each program (s, median)", up, triv, ratio(up, triv),
                   "", None)]


def cell(value):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "NO"
    if isinstance(value, float):
        return f"{value:.4g}"
    return str(value)


def format_table(rows):
    header = ("measure", "updater", "reference", "ratio", "target", "met")
    lines = [[cell(v) if i else v for i, v in enumerate(row)] for row in rows]
    widths = [max(len(str(x[i])) for x in [header] + lines) for i in range(len(header))]
    out = ["| " + " | ".join(str(h).ljust(w) for h, w in zip(header, widths)) + " |",
           "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += ["| " + " | ".join(str(c).ljust(w) for c, w in zip(line, widths)) + " |" for line in lines]
    return "\n".join(out)


def machine():
    def first_line(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True).stdout.strip().splitlines()[0]
        except (OSError, IndexError):
            return None
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), None)
    built = datetime.datetime.fromtimestamp(os.path.getmtime(ktapp.UPDATER), datetime.timezone.utc)
    return {"host": platform.node(), "kernel": platform.release(), "cpu": cpu, "cores": os.cpu_count(),
            "load_average": os.getloadavg(), "wine": first_line(["wine", "--version"]),
            "updater_built_utc": built.isoformat(timespec="seconds")}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--smoke", action="store_true", help="tiny images, one repetition: checks the machinery")
    parser.add_argument("--out", help="JSON file to write")
    parser.add_argument("--keep", action="store_true", help="keep the simulator reports and images")
    parser.add_argument("--startup-only", action="store_true", help="figure 5 alone (about 1 minute)")
    opts = parser.parse_args()
    if opts.startup_only:
        return startup_only(opts)
    out = opts.out or (os.path.join(BUILD, "bench", "results-smoke.json") if opts.smoke
                       else os.path.join(HERE, "results.json"))
    for path in (ktapp.UPDATER, ktapp.LAUNCHER, FLOOR, TRIVIAL, ktapp.SIMULATOR, FLASH):
        if not os.path.exists(path):
            sys.exit(f"run.py: {path} is missing: build the trees first (see bench/README.md)")
    folder = tempfile.mkdtemp(prefix="kt850d-bench-")
    started = datetime.datetime.now(datetime.timezone.utc)
    before = machine()
    try:
        results = run_all(SMOKE if opts.smoke else FULL, folder)
    finally:
        if not opts.keep:
            shutil.rmtree(folder, ignore_errors=True)
    rows = table_rows(results)
    table = format_table(rows)
    print(table)
    document = {"started_utc": started.isoformat(timespec="seconds"), "mode": "smoke" if opts.smoke else "full",
                "machine": before, "load_average_after": os.getloadavg(),
                "table": [dict(zip(("measure", "updater", "reference", "ratio", "target", "met"), row)) for row in rows],
                "results": results}
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w") as f:
        json.dump(document, f, indent=1)
    print(f"\nwritten: {out}" + (f" (raw data kept in {folder})" if opts.keep else ""))


def startup_only(opts):
    """Figure 5 on its own: table on stdout, JSON beside the build (or --out)."""
    folder = tempfile.mkdtemp(prefix="kt850d-bench-")
    try:
        results = run_startup_only(SMOKE if opts.smoke else FULL, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    rows = startup_rows(results["startup"])
    print(format_table(rows))
    out = opts.out or os.path.join(BUILD, "bench", "results-startup.json")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w") as f:
        json.dump({"machine": machine(), "load_average_after": os.getloadavg(), "results": results}, f, indent=1)
    print(f"\nwritten: {out}")


if __name__ == "__main__":
    main()
