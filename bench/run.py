#!/usr/bin/env python3
"""Benchmarks of the KT850D updater under Wine, all measured side by side in one run.

    bench/run.py [--smoke] [--out FILE]

Update time against the line's limit, per-pack turnaround against the floor client, unpaced
throughput, cost growth up to the largest image, start-up against a trivial window, idle CPU
and peak memory; kt850d-flash beside the updater against a native floor on the same line.
Every figure that decides a target is repeated and shows its spread. Prints a table and writes
a JSON file (default: bench/results.json, with --smoke: results-smoke.json in the build tree).
--smoke runs every measurement with tiny images and one or two repetitions, to check the
machinery; its figures mean nothing.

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
# The plain native stop-and-wait client: kt850d-flash's floor on the same line.
NATIVE_FLOOR = os.path.join(NATIVE, "bench", "kt850d-bench-native-floor")
TRIVIAL = os.path.join(BUILD, "bench", "kt850d-bench-window.exe")


def realtime_simulator():
    """The wrapper that runs the simulator at a real-time priority: it plays hardware, which no
    scheduler makes wait behind the programs it measures on the same cores. Empty where that is
    not permitted, or when KT_BENCH_SIM_REALTIME=0 (the simulator then paces as a normal
    process, a little later on every deadline)."""
    wrap = ["chrt", "--fifo", "10"]
    if os.environ.get("KT_BENCH_SIM_REALTIME") == "0" or not shutil.which("chrt"):
        return []
    return wrap if subprocess.run([*wrap, "true"], capture_output=True).returncode == 0 else []


SIMULATOR_WRAP = realtime_simulator()

BAUD = 57600
PORT = 5
LARGEST_IMAGE = 8388480  # 65,535 packs: the most the 16-bit pack count allows
# The start-up case: COM1 (Wine's own mapping of /dev/ttyS0, always there), COM3 and COM5.
STARTUP_PORTS = (3, 5)

# Columns of the table: the medians of the repetitions, their ratio, the spread (minimum /
# median / maximum) of what the ratio rests on, and whether the repetitions agree within 1 %.
COLUMNS = ("measure", "updater", "reference", "ratio", "target", "met", "min / median / max (runs)", "agree")
# Figure 1's target: wall time at most this much over the wire limit.
PACED_LIMIT = 1.02
# kt850d-flash's wall time over the limit against the native floor's on the same line.
FLOOR_MARGIN = 1.01

# Figure 5's target: the updater's window at most this much later than a trivial window's.
STARTUP_LIMIT = 1.2

# Repetitions: every figure that decides a target comes from at least two runs of one run.py,
# so that its spread is seen; the 1 MiB paced update takes three and a half minutes a run. Each
# repetition of the unpaced updates runs the largest image once and the 1 MiB one three times
# (twice plain, once traced): the short transfer's time varies by tens of per cent from run to
# run, so figure 4 needs more of them than of the long one.
FULL = {"paced_sizes": [64 * 1024, 1024 * 1024], "paced_repetitions": {64 * 1024: 3, 1024 * 1024: 2},
        "floor_paced_packs": 2048, "floor_repetitions": 2, "unpaced_size": 1024 * 1024,
        "largest_size": LARGEST_IMAGE, "unpaced_repetitions": 4, "startup_runs": 7, "idle_s": 10.0}
SMOKE = {"paced_sizes": [256, 384], "paced_repetitions": {256: 2, 384: 1}, "floor_paced_packs": 3,
         "floor_repetitions": 1, "unpaced_size": 4 * 128, "largest_size": 32 * 128, "unpaced_repetitions": 1,
         "startup_runs": 1, "idle_s": 1.0}

def launch(path, *options, wrap=()):
    """The launcher started on the firmware file `path` with the bench's title and no comment."""
    return ktapp.Launch(ktrig.windows_path(path), *options, title="kt850d-bench", comment=None, wrap=wrap)


# --- the device simulator -------------------------------------------------------------------

def trace_reached_result(log):
    """Whether the exchange trace at `log` was written up to the device's result 0."""
    if not os.path.exists(log):
        return False
    with open(log, encoding="utf-8", errors="replace") as f:
        return any(" result 0 " in line for line in f)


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
        self.runs = 0  # names each run's files apart
        self.watcher = xmaps.MapWatcher(ktrig.wine_env()["DISPLAY"])

    def image(self, size):
        if size not in self.images:
            self.images[size] = write_image(self.folder, size)
        return self.images[size]

    def updater_update(self, size, paced, traced=False):
        """One whole update through the launcher with --autostart, with the exchange trace when
        `traced`. The simulator ends once it has sent the result, so the figures never depend on
        how the window is closed; then the result box is confirmed with Return, or the updater
        is ended when none appears. A traced run succeeds only when its trace reached the
        device's result."""
        path, data = self.image(size)
        self.runs += 1
        name = f"updater-{size}-{'paced' if paced else 'unpaced'}{'-log' if traced else ''}-{self.runs}"
        log = os.path.join(self.folder, name + ".trace")  # NAME.log is the simulator's
        sim = self.simulator(name, "--exit-after-result", *pacing(paced))
        ktapp.set_remembered_port(PORT)
        maps = self.watcher.count()
        memory = procstat.PeakMemory(lambda: ktapp.wine_pid("kt850d-updater.exe"))
        launcher = launch(path, "--autostart", *(["--log", ktrig.windows_path(log)] if traced else []))
        report = sim.finish(timeout=expected_seconds(size, paced))
        closed_by, said = self.close_updater(launcher, maps)
        if not any(e["type"] == "answer" and e["payload"].startswith("03") for e in report["events"]):
            raise AssertionError(f"{name}: the device sent no result (the updater {closed_by}; the launcher "
                                 f"exited {launcher.poll()} and said {said!r}); both sides "
                                 "of the exchange, last:\n" + ktapp.exchange_record(log if traced else None, report))
        succeeded = device_accepted(report) and sim.received_image() == data
        if traced:
            succeeded = succeeded and trace_reached_result(log)
        return {"report": report, "image": data, "exit_code": launcher.poll(), "closed_by": closed_by,
                "peak_bytes": memory.stop(), "succeeded": succeeded}

    def flash_update(self, size):
        """One whole paced update by the native kt850d-flash on the simulator's pseudo-terminal,
        linked in the run's folder; the simulator ends once it has sent the result."""
        path, data = self.image(size)
        self.runs += 1
        name = f"flash-{size}-paced-{self.runs}"
        sim = self.tty_simulator(name, "--exit-after-result", *pacing(True))
        flash = subprocess.run([FLASH, "--port", sim.tty, "--quiet", path], capture_output=True, text=True,
                               timeout=expected_seconds(size, True))
        report = sim.finish(timeout=30)
        return {"report": report, "image": data, "exit_code": flash.returncode,
                "succeeded": device_accepted(report) and sim.received_image() == data}

    def native_floor_update(self, size):
        """The same paced update by the native floor (one thread, POSIX reads and writes) on the
        simulator's pseudo-terminal, as kt850d-flash runs."""
        path, data = self.image(size)
        self.runs += 1
        name = f"native-floor-{size}-paced-{self.runs}"
        sim = self.tty_simulator(name, *pacing(True))
        client = subprocess.run([NATIVE_FLOOR, "--port", sim.tty, "--image", path], capture_output=True,
                                text=True, timeout=expected_seconds(size, True))
        report = sim.finish(timeout=30)
        return {"report": report, "image": data, "exit_code": client.returncode,
                "succeeded": client.returncode == 0 and device_accepted(report) and sim.received_image() == data}

    def tty_simulator(self, name, *options):
        """The simulator on a pseudo-terminal linked in the run's folder, for a native program."""
        tty = os.path.join(self.folder, name + ".tty")
        sim = ktapp.Simulator(*options, tty=tty, folder=self.folder, name=name, wrap=SIMULATOR_WRAP)
        sim.tty = tty
        return sim

    def simulator(self, name, *options):
        """The simulator on COM5, its report and image kept in the run's folder as NAME.*."""
        return ktapp.Simulator(*options, port=PORT, folder=self.folder, name=name, wrap=SIMULATOR_WRAP)

    def close_updater(self, launcher, maps_before):
        """How the updater's window went (result box, terminated or closed itself), and what the
        launcher printed."""
        try:
            return self.end_updater(launcher, maps_before), launcher.output().strip()
        finally:
            launcher.close()

    def end_updater(self, launcher, maps_before):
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

    def floor_update(self, size, paced, timeouts, packs=None):
        path, data = self.image(size)
        self.runs += 1
        name = f"floor-{size}-{'paced' if paced else 'unpaced'}-{timeouts}-{self.runs}"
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

def update_figures(run, size, paced):
    """The figures of one update: paced, its wall time against the wire limit and its
    turnaround; unpaced, its transfer time and rate with the time per pack in each tenth."""
    report, image = run["report"], run["image"]
    figures = {"size": size, "succeeded": run["succeeded"], "exit_code": run["exit_code"],
               "closed_by": run.get("closed_by")}
    if paced:
        figures.update(analysis.update_summary(report, image, BAUD),
                       turnaround=analysis.turnaround_summary(report, image, BAUD),
                       departure_late=analysis.departure_lateness(report, image, BAUD))
    else:
        line = analysis.Line(report, image, 0)
        figures.update(packs_per_s=line.pack_rate(), transfer_s=line.transfer_seconds(),
                       ms_per_pack_by_tenth=[1000 * t for t in line.pack_intervals_by_tenth()])
    return figures


PROGRAMS_PACED = ("updater", "flash", "native_floor")


def paced_run(bench, program, size, traced=False):
    if program == "updater":
        return bench.updater_update(size, True, traced)
    if program == "flash":
        return bench.flash_update(size)
    return bench.native_floor_update(size)


def measure_paced(bench):
    """Figures 1 and 2 for the updater, kt850d-flash and the native floor, each size repeated,
    the programs in a new order in every repetition so that a drift of the machine favours none;
    beside the updater's first size, the same update with the exchange trace."""
    runs = {p: {} for p in PROGRAMS_PACED + ("updater_traced",)}
    for size in bench.scale["paced_sizes"]:
        for rep in range(bench.scale["paced_repetitions"][size]):
            order = PROGRAMS_PACED[rep % 3:] + PROGRAMS_PACED[:rep % 3]
            for program in order:
                runs[program].setdefault(size, []).append(
                    update_figures(paced_run(bench, program, size), size, True))
                if program == "updater" and size == bench.scale["paced_sizes"][0]:
                    runs["updater_traced"].setdefault(size, []).append(
                        update_figures(bench.updater_update(size, True, traced=True), size, True))
    return runs


def measure_floor(bench, paced, timeouts):
    size = bench.scale["unpaced_size"]
    packs = bench.scale["floor_paced_packs"] if paced else None
    run = bench.floor_update(size, paced, timeouts, packs)
    line = analysis.Line(run["report"], run["image"], BAUD if paced else 0)
    return {"timeouts": timeouts, "packs": packs or (size + 127) // 128, "client": run["client"],
            "turnaround": analysis.turnaround_summary(run["report"], run["image"], BAUD if paced else 0),
            "round_trips_per_s": line.pack_rate()}


def measure_floors(bench, paced):
    """The Wine floor with both read time-outs, alternately, repeated."""
    runs = {"boost": [], "updater": []}
    for _ in range(bench.scale["floor_repetitions"]):
        for timeouts in runs:
            runs[timeouts].append(measure_floor(bench, paced, timeouts))
    return runs


def measure_unpaced(bench, size, traced=False):
    """One unpaced update's figures; `order` is its place among the session's runs."""
    run = bench.updater_update(size, False, traced)
    figures = update_figures(run, size, False)
    figures.update(peak_bytes=run["peak_bytes"], packs_stored=run["report"]["summary"]["packs_stored"],
                   order=bench.runs)
    return figures


def measure_unpaced_repeated(bench):
    """Figures 3 and 4 and the trace's cost unpaced. Every repetition runs a 1 MiB update, the
    largest, another 1 MiB update and that one traced: each run of the largest lies between two
    plain 1 MiB runs, so a drift of the machine lands on both sides of figure 4."""
    plain, traced, largest = [], [], []
    size = bench.scale["unpaced_size"]
    for _ in range(bench.scale["unpaced_repetitions"]):
        plain.append(measure_unpaced(bench, size))
        largest.append(measure_unpaced(bench, bench.scale["largest_size"]))
        plain.append(measure_unpaced(bench, size))
        traced.append(measure_unpaced(bench, size, traced=True))
    return plain, traced, largest


def desktop_pids():
    """The prefix's desktop processes (explorer.exe /desktop)."""
    return ktapp.wine_pids("explorer.exe", containing="/desktop")


def call_runner(*args):
    done = ktrig.run_wine(list(args), timeout=ktrig.WINE_SET_UP_LIMIT)
    if done.returncode != 0:
        raise RuntimeError(f"wine-run {' '.join(args)} failed with exit code {done.returncode}:\n{done.stderr}")


class DesktopReleased:
    """The Wine state keeps its desktop for its whole life, as Windows does for the session (see
    start_keeper in scripts/wine-run.sh). Released, Wine ends the desktop process a second after
    the last program on it; each start then waits for the one before it to go (`before_each`), so
    it starts a desktop process of its own."""

    def __enter__(self):
        call_runner("--release-desktop")
        return self

    def before_each(self):
        deadline = time.monotonic() + 30
        while desktop_pids():
            if time.monotonic() > deadline:
                raise RuntimeError(f"the desktop process {desktop_pids()} did not end once released")
            time.sleep(0.05)

    def __exit__(self, *exc):
        self.before_each()  # the desktop process kept again is then one the keeper brings up
        call_runner("--keep-desktop")


def time_starts(bench, before_each=lambda: None):
    runs = {"kt850d-updater.exe": [], "kt850d-bench-window.exe": []}
    for program in runs:  # the first start after the server's restart reads Wine from disk
        before_each()
        bench.time_to_window(program)
    for _ in range(bench.scale["startup_runs"]):
        for program, results in runs.items():
            before_each()
            results.append(bench.time_to_window(program))
    return {"updater": runs["kt850d-updater.exe"], "trivial": runs["kt850d-bench-window.exe"]}


def time_starts_on_one_desktop(bench):
    """time_starts with the desktop kept, checked: a desktop process that ended among the starts
    would make some of them also wait for a new one."""
    desktop = desktop_pids()
    starts = time_starts(bench)
    if not desktop or desktop_pids() != desktop:
        raise RuntimeError(f"the desktop process changed while it was kept: {desktop} before, {desktop_pids()} after")
    return starts


def measure_startup(bench):
    """Start-up with the desktop kept, as on Windows; beside it, with a desktop process started
    for each program."""
    with StartupPorts():
        present = StartupPorts.present()
        port = ktrig.PtyPort(PORT)
        ktapp.set_remembered_port(PORT)
        try:
            with DesktopReleased() as released:
                desktop_started = time_starts(bench, released.before_each)
            kept = time_starts_on_one_desktop(bench)
        finally:
            port.close()
    return dict(kept, ports_present=present, desktop_started_each_time=desktop_started)


def measure_idle(bench):
    port = ktrig.PtyPort(PORT)
    try:
        return bench.idle(bench.scale["idle_s"])
    finally:
        port.close()


def run_startup_only(scale, folder):
    bench = Bench(scale, folder)
    try:
        return {"startup": measure_startup(bench)}
    finally:
        bench.watcher.close()


def run_all(scale, folder):
    bench = Bench(scale, folder)
    try:
        results = {"paced": measure_paced(bench)}
        results["floor_paced"] = measure_floors(bench, True)
        results["floor_unpaced"] = measure_floors(bench, False)
        results["unpaced"], results["unpaced_traced"], results["largest"] = measure_unpaced_repeated(bench)
        results["one_pack"] = measure_unpaced(bench, 128)
        results["startup"] = measure_startup(bench)
        results["idle"] = measure_idle(bench)
    finally:
        bench.watcher.close()
    return results


# --- the table ------------------------------------------------------------------------------

def size_text(size):
    return f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} B"


def ratio(a, b):
    return a / b if a is not None and b else None


def values(runs, key, sub=None):
    return [(r[key][sub] if sub else r[key]) for r in runs]


def row(measure, ups, refs=(), target="", check=None, per_run=None):
    """A table row from repeated measurements: the medians of both sides, their ratio (or the
    median of per-run ratios when the two sides were measured in the same runs), the spread of
    what the ratio rests on, and whether the repetitions of each side agree within 1 %."""
    ups, refs = [v for v in ups if v is not None], [v for v in refs if v is not None]
    up = statistics.median(ups) if ups else None
    ref = statistics.median(refs) if refs else None
    q = statistics.median(per_run) if per_run else ratio(up, ref)
    sides = [side for side in (per_run or ups, refs) if len(side) > 1]
    agree = all(analysis.spread(side)["agree"] for side in sides) if sides else None
    met = (q is not None and check(q)) if check else None
    return (measure, up, ref, q, target, met, spread_text(per_run or ups), agree)


def spread_text(values):
    s = analysis.spread(values)
    if s["count"] < 2:
        return "1 run" if s["count"] else "-"
    return f"{s['min']:.4g} / {s['median']:.4g} / {s['max']:.4g} ({s['count']})"


def at_most(limit):
    return lambda q: q <= limit


def at_least(limit):
    return lambda q: q >= limit


def largest_key(by_size):
    return max(by_size, key=int)


def paced_rows(r):
    """Figure 1 for the updater and kt850d-flash, and the flasher against the native floor on the
    same line (its wall time over the wire limit within 1 % of the floor's)."""
    rows = []
    for size, runs in r["paced"]["updater"].items():
        ok = all(u["succeeded"] for u in runs)
        rows.append(row(f"1 update {size_text(int(size))} paced: wall / wire limit (s)", values(runs, "wall_s"),
                        values(runs, "limit_s"), f"<= {PACED_LIMIT}, succeeds",
                        lambda q, ok=ok: q <= PACED_LIMIT and ok, values(runs, "ratio")))
    for size, runs in r["paced"]["flash"].items():
        floor = r["paced"]["native_floor"][size]
        ok = all(u["succeeded"] for u in runs + floor)
        rows.append(row(f"1 kt850d-flash update {size_text(int(size))} paced: wall / wire limit (s)",
                        values(runs, "wall_s"), values(runs, "limit_s"), f"<= {PACED_LIMIT}, succeeds",
                        lambda q, ok=ok: q <= PACED_LIMIT and ok, values(runs, "ratio")))
        rows.append(row(f"1 kt850d-flash / native floor {size_text(int(size))} paced, each wall / its limit",
                        values(runs, "ratio"), values(floor, "ratio"), f"<= {FLOOR_MARGIN}",
                        at_most(FLOOR_MARGIN)))
    return rows


def turnaround_rows(r):
    """Figure 2 from the largest paced update: the updater against the Wine floor as plain
    Boost.Asio leaves the port, kt850d-flash against the native floor."""
    paced = r["paced"]
    updater, flash = paced["updater"][largest_key(paced["updater"])], paced["flash"][largest_key(paced["flash"])]
    native, floor = paced["native_floor"][largest_key(paced["native_floor"])], r["floor_paced"]["boost"]
    rows = []
    for key, label, limit in (("median_ms", "median", 1.2), ("p99_ms", "p99", 1.0)):
        rows.append(row(f"2 turnaround {label} (ms), updater / floor", values(updater, "turnaround", key),
                        values(floor, "turnaround", key), f"<= {limit:g}", at_most(limit)))
    for key, label in (("median_ms", "median"), ("p99_ms", "p99")):
        rows.append(row(f"2 kt850d-flash turnaround {label} (ms) / native floor", values(flash, "turnaround", key),
                        values(native, "turnaround", key)))
    return rows


def table_rows(r):
    """(measure, updater, reference, ratio, target, met, spread, agree) for every figure."""
    rows = paced_rows(r) + turnaround_rows(r)
    unpaced, largest = r["unpaced"], r["largest"]
    rows.append(row("3 unpaced packs/s, updater / floor", values(unpaced, "packs_per_s"),
                    values(r["floor_unpaced"]["boost"], "round_trips_per_s"), ">= 0.85", at_least(0.85)))
    expected = (largest[0]["size"] + 127) // 128 / ((unpaced[0]["size"] + 127) // 128)
    ok = all(x["succeeded"] for x in largest)
    rows.append(row(f"4 unpaced time largest / {size_text(unpaced[0]['size'])} beside it (s)",
                    values(largest, "transfer_s"), values(unpaced, "transfer_s"),
                    f"{expected * 0.9:.2f}..{expected * 1.1:.2f}, succeeds",
                    lambda q: abs(q / expected - 1) <= 0.10 and ok, growth_ratios(largest, unpaced)))
    rows.append(startup_rows(r["startup"])[0])
    idle = r["idle"]
    share = idle["cpu_s"] / idle["seconds"] if "cpu_s" in idle else None
    rows.append((f"6 idle CPU share of one core over {idle.get('seconds', 0):g} s", share, None, None, "< 0.01",
                 share is not None and share < 0.01 and idle["port_open"], "1 run", None))
    peaks = values(largest, "peak_bytes")
    growth_bytes = statistics.median(p or 0 for p in peaks) - (r["one_pack"]["peak_bytes"] or 0)
    allowed = 2 * largest[0]["size"]
    rows.append(("7 peak working set largest - 1 pack (MiB) / 2 x image", growth_bytes / 2**20, allowed / 2**20,
                 growth_bytes / allowed, "<= 1", growth_bytes <= allowed,
                 spread_text([p / 2**20 for p in peaks if p is not None]), None))
    return rows + rows_below_targets(r)


def growth_ratios(largest, unpaced):
    """Figure 4 per run of the largest image: its transfer time over that of the plain 1 MiB runs
    just before and after it."""
    def timed(runs):
        return [(x["order"], x["transfer_s"]) for x in runs]
    return analysis.bracketed_ratios(timed(largest), timed(unpaced))


def rows_below_targets(r):
    """The updater against the floor with its own read time-outs (what remains is its own
    pipeline), the native floor's own figure 1, the start-up with a desktop process started
    each time, and the cost of the exchange trace."""
    paced = r["paced"]
    updater, same = paced["updater"][largest_key(paced["updater"])], r["floor_paced"]["updater"]
    rows = []
    for key, label in (("median_ms", "median"), ("p99_ms", "p99")):
        rows.append(row(f"  2 turnaround {label} (ms), updater / floor with the updater's read time-outs",
                        values(updater, "turnaround", key), values(same, "turnaround", key)))
    rows.append(row("  3 unpaced packs/s, updater / floor with the updater's read time-outs",
                    values(r["unpaced"], "packs_per_s"), values(r["floor_unpaced"]["updater"], "round_trips_per_s"),
                    ">= 0.95", at_least(0.95)))
    for program, label in (("updater", "update"), ("flash", "kt850d-flash update")):
        for size, runs in paced[program].items():
            rows.append(row(f"  1 {label} {size_text(int(size))} paced: wall / limit, answers overlapping a frame "
                            "counted once (s)", values(runs, "wall_s"),
                            [u["limit_s"] - u["overlapped_s"] for u in runs], per_run=values(runs, "ratio_overlap_once")))
    for size, runs in paced["native_floor"].items():
        rows.append(row(f"  1 native floor {size_text(int(size))} paced: wall / wire limit (s)",
                        values(runs, "wall_s"), values(runs, "limit_s"), per_run=values(runs, "ratio")))
    late = [f["departure_late"]["p99_ms"] for by_size in paced.values() for runs in by_size.values() for f in runs
            if f.get("departure_late")]
    rows.append(row("  1 simulator: answers' last byte written after its time, p99 (ms), every paced run", late))
    rows.append(startup_rows(r["startup"])[1])
    for size, traced in paced["updater_traced"].items():
        rows.append(row(f"  1 update {size_text(int(size))} paced, wall time with --log / without (s)",
                        values(traced, "wall_s"), values(paced["updater"][size], "wall_s")))
    rows.append(row(f"  4 update {size_text(r['unpaced'][0]['size'])} unpaced, transfer time with --log / without (s)",
                    values(r["unpaced_traced"], "transfer_s"), values(r["unpaced"], "transfer_s")))
    for name, runs in ((size_text(r["unpaced"][0]["size"]), r["unpaced"]), ("largest", r["largest"])):
        rows.append(row(f"  4 update {name} unpaced, transfer time (s), the plain runs", values(runs, "transfer_s")))
    return rows


def startup_rows(s):
    """Figure 5 with the desktop kept, and below the targets the same with a desktop process
    started for each program."""
    port_ok = all(x["port_open"] for x in s["updater"])
    kept = row("5 start-up to window (s, median), updater / trivial", values(s["updater"], "seconds"),
               values(s["trivial"], "seconds"), f"<= {STARTUP_LIMIT}, port open",
               lambda q: q <= STARTUP_LIMIT and port_ok)
    cold = s["desktop_started_each_time"]
    return [kept, row("  5 start-up, a desktop process started for each program (s, median)",
                      values(cold["updater"], "seconds"), values(cold["trivial"], "seconds"))]


def tenths_text(r):
    """The time per pack in each tenth of the unpaced transfers (ms), so that a cost growing
    with the pack number shows."""
    lines = []
    for name, runs in (("largest", r["largest"]), (size_text(r["unpaced"][0]["size"]), r["unpaced"])):
        for i, x in enumerate(runs):
            lines.append(f"{name}, run {i + 1} (update {x['order']} of the session): " +
                         " ".join(f"{t:.2f}" for t in x["ms_per_pack_by_tenth"]))
    return "Time per pack in each tenth of the unpaced transfers (ms):\n  " + "\n  ".join(lines)


def cell(value):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "NO"
    if isinstance(value, float):
        return f"{value:.4g}"
    return str(value)


def format_table(rows):
    header = COLUMNS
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
            "updater_built_utc": built.isoformat(timespec="seconds"),
            "simulator_wrap": " ".join(SIMULATOR_WRAP) or None}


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
    print("\n" + tenths_text(results))
    document = {"started_utc": started.isoformat(timespec="seconds"), "mode": "smoke" if opts.smoke else "full",
                "machine": before, "load_average_after": os.getloadavg(),
                "table": [dict(zip(COLUMNS, row)) for row in rows], "tenths": tenths_text(results),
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
