#!/usr/bin/env python3
"""The Wine runner's set-up (scripts/wine-run.sh) when it goes wrong: a step that fails, a step
that does its work and then fails on its way out as Wine sometimes does, a step that stands still,
a set-up ended by a signal halfway, and a lock that another process keeps; and the isolated
states the tests run in. Each case sets up a prefix in a state folder of its own, on a private
display, and stops it at the end: a fresh one where the case is about Wine's own set-up
(wineboot), else a copy of the tree's template prefix. None may leave the set-up lock held, and
after a failure the next call must set the prefix up. A state keeps its desktop process for its
whole life unless released. The cases run side by side, each in a process of its own (as many at
once as this process may use cores, up to four)."""
import concurrent.futures
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import procstat  # noqa: E402
RUNNER = os.path.join(SOURCE, "scripts", "wine-run.sh")
# A fresh prefix takes 15-25 s on the 15-core machine here; a loaded two-core one several times that.
SET_UP_LIMIT = 400
# A set-up after one ended by a signal ends what that one left and starts over: a fresh prefix,
# with nothing left to wait for.
START_OVER_LIMIT = 60
SET_UP_FAILED, LOCK_BUSY = 118, 119
# Wine ends a desktop process 1 s after the last program on it has ended; its way out takes a
# moment more.
DESKTOP_LEFT_ALONE = 3
# The tree's template prefix (set up once by the tree's Wine fixture, or by the first copy).
TEMPLATE = os.environ.get("KT_WINE_TEMPLATE") or os.path.join(SOURCE, "build", "win", "wine-template")


def lock_holders(lock):
    """Pids of the processes that have the lock file open."""
    return [int(pid) for pid in filter(str.isdigit, os.listdir("/proc")) if procstat.holds_open([pid], lock)]


def wine_processes(prefix):
    """(pid, command name) of Wine's processes of this prefix: its server, the loader and Windows
    programs (not the runner's display or shells, which have the prefix in their environment too)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                name = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        base = name.replace("\\", "/").rsplit("/", 1)[-1].lower()
        if (base.startswith("wine") and not base.startswith("wine-run")) or base.endswith(".exe"):
            found.append((int(pid), name))
    return found


def prefix_pids(prefix):
    return [pid for pid, _ in wine_processes(prefix)]


def prefix_processes(prefix):
    return [name for _, name in wine_processes(prefix)]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def started_at(pid):
    """When the process began (clock ticks since boot), or None when it is gone: with pids
    wrapping at 32768 on a busy machine, a pid alone may name a newer process within a minute."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().split(")")[-1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def command_line(pid):
    """The process's command line, its arguments joined by spaces; None when it has ended."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return None


def still_running(processes):
    """Those of `processes` ({pid: start}) still alive as the same processes, with their names."""
    found = []
    for pid, start in processes.items():
        if not alive(pid) or started_at(pid) != start:
            continue
        name = command_line(pid)
        if name is not None:  # else it has just ended
            found.append(f"{pid} ({name})")
    return found


def desktop_pids(prefix):
    """The prefix's desktop processes (explorer.exe /desktop)."""
    return [pid for pid, name in wine_processes(prefix)
            if name.lower().endswith("\\explorer.exe") and "/desktop" in (command_line(pid) or "")]


class StateFolder:
    """A fresh Wine state folder and the runner's calls on it, with no DISPLAY, so the runner
    starts its own Xvfb; with `template`, its prefix is a copy of the tree's template."""

    def __init__(self, template=False):
        self.path = tempfile.mkdtemp(prefix="kt850d-wine-run-")
        self.lock = os.path.join(self.path, "lock")
        self.log = os.path.join(self.path, "setup.log")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("KT_", "WINE")) and k != "DISPLAY"}
        self.env["KT_WINE_STATE"] = self.path
        if template:
            self.env["KT_WINE_TEMPLATE"] = TEMPLATE

    def call(self, *args, fault=None, timeout=SET_UP_LIMIT, **extra):
        env = dict(self.env, **extra)
        if fault:
            env["KT_WINE_SETUP_FAULT"] = fault
        return subprocess.run([RUNNER, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=timeout)

    def set_up_log(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self):
        subprocess.run([RUNNER, "--stop"], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
        shutil.rmtree(self.path, ignore_errors=True)


class WineRunSetUp(unittest.TestCase):
    def setUp(self):
        self.fresh_state()

    def fresh_state(self, template=False):
        self.state = StateFolder(template)
        self.addCleanup(self.state.close)
        return self.state

    def assert_set_up(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"WINEPREFIX={self.state.path}/prefix", result.stdout.splitlines())
        self.assertTrue(os.path.exists(os.path.join(self.state.path, "prefix", ".kt-ready")))
        # Xvfb, the wineserver and Wine's desktop and services are still running: none of them
        # may have taken the lock's descriptor with it.
        self.assertEqual(lock_holders(self.state.lock), [])

    # The rows of the two tables below are cases of their own (see add_rows), so they run side
    # by side.
    def a_failing_step_says_where_and_leaves_the_next_call_free_to_set_up(self, template, step, what):
        self.fresh_state(template)
        failed = self.state.call("--env", fault=f"{step}:fail")
        self.assertEqual(failed.returncode, SET_UP_FAILED, failed.stderr)
        self.assertIn(what, failed.stderr)
        self.assertIn(self.state.log, failed.stderr)
        self.assertEqual(failed.stdout, "")
        self.assertEqual(lock_holders(self.state.lock), [])
        self.assert_set_up(self.state.call("--env"))

    def a_step_that_fails_on_its_way_out_after_its_work_spoils_nothing(self, template, fault, noted):
        self.fresh_state(template)
        self.assert_set_up(self.state.call("--env", fault=fault))
        self.assertIn(noted, self.state.set_up_log())
        listing = self.state.call("reg", "query", r"HKLM\Software\Wine\Ports").stdout.split()
        self.assertIn(os.path.join(self.state.path, "ports", "com5"), listing)

    def test_a_try_after_one_that_left_the_prefix_half_made_starts_from_nothing(self):
        # wineboot in what a failed try left fails again at once ("could not load kernel32.dll,
        # status c0000135", seen twice in a row in a fresh tree).
        self.assert_set_up(self.state.call("--env", fault="prefix:broken"))
        self.assertIn('"create the prefix (wineboot -i)" exited 1 (try 1 of 2)', self.state.set_up_log())
        kernel32 = os.path.join(self.state.path, "prefix", "drive_c", "windows", "system32", "kernel32.dll")
        self.assertTrue(os.path.exists(kernel32))

    def test_a_set_up_ended_by_a_signal_halfway_is_ended_and_started_over_by_the_next_call(self):
        # As `timeout -s TERM N wine-run.sh --env` does: the signal reaches the whole group, and
        # Wine's processes of the set-up (wineboot, rundll32 with wine.inf, the server) may
        # live on; a wineboot on the same prefix would wait for them for minutes.
        prefix = os.path.join(self.state.path, "prefix")
        call = subprocess.Popen([RUNNER, "--env"], env=self.state.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + SET_UP_LIMIT
        while not os.path.isdir(os.path.join(prefix, "drive_c")):  # wineboot is at work
            self.assertLess(time.monotonic(), deadline, "the set-up never started")
            time.sleep(0.05)
        os.killpg(call.pid, signal.SIGTERM)
        call.wait(timeout=60)
        # What the killed set-up leaves varies with the moment of the signal (its server may be
        # on its way out); a Windows program that waits is left here for certain: a stand-in
        # named as Wine names a Windows process.
        env = dict(self.state.env, WINEPREFIX=prefix)
        stand_in = subprocess.Popen(["bash", "-c", r'exec -a "C:\windows\system32\wineboot.exe" sleep 600'],
                                    env=env, stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(stand_in.kill)
        deadline = time.monotonic() + 30
        while stand_in.pid not in prefix_pids(prefix):  # bash has yet to become the stand-in
            self.assertLess(time.monotonic(), deadline, "the stand-in never started")
            time.sleep(0.05)
        left = {pid: started_at(pid) for pid in prefix_pids(prefix)}
        self.assertFalse(os.path.exists(os.path.join(prefix, ".kt-ready")))
        started = time.monotonic()
        again = self.state.call("--env", timeout=SET_UP_LIMIT)
        took = time.monotonic() - started
        self.assert_set_up(again)
        self.assertIn("left half made by a set-up that did not finish; starting it over", again.stderr)
        self.assertIn("ending the Wine processes left running", again.stderr)
        self.assertIn(f" {stand_in.pid} (", again.stderr)
        stand_in.wait(timeout=10)
        self.assertEqual(still_running(left), [], "the killed set-up's processes live on")
        self.assertLess(took, START_OVER_LIMIT, again.stderr)

    def test_a_step_that_stands_still_says_so_while_it_waits_and_is_ended(self):
        self.state.env.update(KT_WINE_STEP_LIMIT="3", KT_WINE_NOTICE="1")
        started = time.monotonic()
        stuck = self.state.call("--env", fault="prefix:hang")
        took = time.monotonic() - started
        self.assertEqual(stuck.returncode, SET_UP_FAILED, stuck.stderr)
        self.assertIn('still waiting for "sleep infinity" after 1 s', stuck.stderr)
        self.assertIn('still waiting for "sleep infinity" after 2 s', stuck.stderr)
        self.assertIn('the Wine set-up failed at "create the prefix (wineboot -i)" (exit 124)', stuck.stderr)
        # Two tries of 3 s each, and the lock, display and clean-up around them.
        self.assertLess(took, 60)
        self.assertEqual(lock_holders(self.state.lock), [])

    def test_a_server_ended_behind_the_runners_back_comes_back_with_its_helpers(self):
        # The runner starts the session's helpers itself, detached; a program that found them
        # missing would start them with its own output attached.
        self.fresh_state(template=True)
        prefix = os.path.join(self.state.path, "prefix")
        self.assert_set_up(self.state.call("--env"))
        env = dict(self.state.env, WINEPREFIX=prefix)
        for args in (["wineserver", "-k"], ["wineserver", "-w"]):
            subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assert_set_up(self.state.call("--env"))
        self.assertTrue(any(name.endswith("\\services.exe") for name in prefix_processes(prefix)),
                        prefix_processes(prefix))
        # The desktop's keeper went with the server, and comes back with it.
        self.assertTrue(any("set /p kt_desktop_keeper=" in (command_line(pid) or "") for pid in prefix_pids(prefix)),
                        prefix_processes(prefix))
        # A stop returns once the server has gone, so a start right after never meets it leaving.
        self.assertEqual(self.state.call("--stop").returncode, 0)
        self.assertEqual(prefix_processes(prefix), [])

    def programs_with_pauses(self, count):
        """The desktop processes seen after each of `count` programs that open a window and end,
        each seen once Wine would have ended a desktop left with nothing on it."""
        seen = []
        for _ in range(count):
            shown = self.state.call("rundll32.exe")  # a window, as the set-up's own start
            self.assertEqual(shown.returncode, 0, shown.stderr)
            time.sleep(DESKTOP_LEFT_ALONE)
            seen.append(desktop_pids(os.path.join(self.state.path, "prefix")))
        return seen

    def test_the_desktop_lasts_from_program_to_program_until_released(self):
        # Wine ends a desktop process a second after the last program on it; one started just
        # then was left without a desktop. Released, a desktop process goes after each program
        # (as the bench's start-up without a kept desktop needs); kept again, it stays.
        self.fresh_state(template=True)
        prefix = os.path.join(self.state.path, "prefix")
        self.assert_set_up(self.state.call("--env"))
        kept = self.programs_with_pauses(3)
        self.assertEqual(len(kept[0]), 1, kept)
        self.assertEqual(kept, [kept[0]] * 3, "the desktop process ended between programs")
        self.assertEqual(self.state.call("--release-desktop").returncode, 0)
        self.programs_with_pauses(1)
        deadline = time.monotonic() + 30
        while alive(kept[0][0]):
            self.assertLess(time.monotonic(), deadline, "the released desktop process never ended")
            time.sleep(0.1)
        again = self.state.call("--keep-desktop")
        self.assertEqual(again.returncode, 0, again.stderr)
        kept_again = self.programs_with_pauses(2)
        self.assertEqual(len(kept_again[0]), 1, kept_again)
        self.assertEqual(kept_again[1], kept_again[0], "the desktop kept again ended between programs")
        # Nothing of the state stays behind its stop, and the stop waits for nothing it keeps.
        started = time.monotonic()
        self.assertEqual(self.state.call("--stop").returncode, 0)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(prefix_processes(prefix), [])

    def test_a_lock_kept_elsewhere_ends_the_wait_naming_its_holder(self):
        with open(self.state.lock, "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            started = time.monotonic()
            busy = self.state.call("--env", KT_WINE_LOCK_WAIT="3", KT_WINE_NOTICE="1")
            waited = time.monotonic() - started
        self.assertEqual(busy.returncode, LOCK_BUSY, busy.stderr)
        self.assertGreaterEqual(waited, 3)
        # It says who holds the lock while it waits, and once more when it gives up.
        self.assertIn("waited 1 s for the set-up lock", busy.stderr)
        self.assertIn("waited 2 s for the set-up lock", busy.stderr)
        self.assertIn("was not free within 3 s", busy.stderr)
        self.assertIn(f"pid {os.getpid()}: ", busy.stderr)
        self.assertEqual(busy.stdout, "")


# (from the template, step, what the message names): a step that is only tried again, and one
# whose work is also looked for; in a Wine set-up of its own and in a copy of the template.
FAILING_STEPS = ((False, "prefix", "create the prefix"), (False, "ports", "map the COM ports"),
                 (True, "copy", "copy the template prefix"), (True, "ports", "map the COM ports"))
# (from the template, fault, what the set-up log notes)
EXITS_AFTER_WORK = ((False, "ports:exit", '"map the COM ports" exited 127 but did its work'),
                    (False, "prefix:exit", '"create the prefix (wineboot -i)" exited 127 (try 1 of 2)'),
                    (True, "ports:exit", '"map the COM ports" exited 127 but did its work'),
                    (True, "copy:exit", '"copy the template prefix" exited 127 (try 1 of 2)'))


def add_rows(case, check, rows):
    """One test method of `case` per row, test_CHECK_ROW, running check(*row)."""
    for row in rows:
        label = "_".join(["copy" if row[0] else "fresh"] + [str(v).replace(":", "_") for v in row[1:2]])
        setattr(case, f"test_{check}__{label}", lambda self, row=row: getattr(self, check)(*row))


add_rows(WineRunSetUp, "a_failing_step_says_where_and_leaves_the_next_call_free_to_set_up", FAILING_STEPS)
add_rows(WineRunSetUp, "a_step_that_fails_on_its_way_out_after_its_work_spoils_nothing", EXITS_AFTER_WORK)


class IsolatedStates(unittest.TestCase):
    """`wine-run.sh --isolated DIR COMMAND`: the state a test runs in."""

    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="kt850d-isolated-")
        self.addCleanup(shutil.rmtree, self.parent, True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("KT_", "WINE")) and k != "DISPLAY"}
        self.env.update(KT_WINE_TEMPLATE=TEMPLATE, KT_WINE_STATE="/nonexistent/shared", DISPLAY=":9999")

    def isolated(self, name, script, timeout=SET_UP_LIMIT):
        """Runs a shell script in the isolated state `name`; its stdout and exit code."""
        own = os.path.join(self.parent, name)
        self.addCleanup(subprocess.run, [RUNNER, "--stop-isolated", self.parent], env=self.env,
                        stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return subprocess.Popen([RUNNER, "--isolated", own, "sh", "-c", script], env=dict(self.env, RUNNER=RUNNER),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_two_states_side_by_side_share_nothing_and_end_with_their_commands(self):
        # Each sees its own prefix, display and COM links, and a registry value one writes is
        # not in the other's.
        script = ('"$RUNNER" --env && "$RUNNER" reg add "HKCU\\Software\\kt-isolation" /v Who /d "$1" /f >/dev/null'
                  ' && "$RUNNER" reg query "HKCU\\Software\\kt-isolation" /v Who'
                  ' && "$RUNNER" reg query "HKLM\\Software\\Wine\\Ports" /v COM5')
        runs = {name: self.isolated(name, script.replace("$1", name)) for name in ("a", "b")}
        seen = {}
        for name, run in runs.items():
            out, err = run.communicate(timeout=SET_UP_LIMIT)
            self.assertEqual(run.returncode, 0, err)
            lines = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
            self.assertEqual(lines["KT_WINE_STATE"], os.path.join(self.parent, name))
            self.assertIn(f"REG_SZ    {name}", out)
            self.assertNotIn("REG_SZ    " + ("b" if name == "a" else "a"), out)
            # COM5 opens the link of its own state.
            self.assertIn(os.path.join(self.parent, name, "ports", "com5"), out)
            seen[name] = lines
            # The state is gone with the command, and so is everything it ran.
            self.assertFalse(os.path.exists(os.path.join(self.parent, name)))
            self.assertEqual(prefix_pids(lines["WINEPREFIX"]), [])
        self.assertNotEqual(seen["a"]["DISPLAY"], seen["b"]["DISPLAY"])
        self.assertNotEqual(seen["a"]["WINEPREFIX"], seen["b"]["WINEPREFIX"])
        for name in ("a", "b"):
            self.assertNotEqual(seen[name]["DISPLAY"], ":9999")  # not the caller's display

    def test_a_failed_command_keeps_its_logs_and_a_killed_run_is_ended_later(self):
        failed = self.isolated("failed", '"$RUNNER" --env >/dev/null && exit 3')
        failed.communicate(timeout=SET_UP_LIMIT)
        self.assertEqual(failed.returncode, 3)
        kept = os.listdir(os.path.join(self.parent, "failed"))
        self.assertIn("setup.log", kept)
        self.assertEqual([name for name in kept if not name.endswith(".log")], [])
        # A run killed (as by a ctest time-out) leaves its server and display; the sweep ends them.
        killed = self.isolated("killed", '"$RUNNER" --env | sed -n "s/^WINEPREFIX=//p"; kill -9 $PPID')
        prefix = killed.communicate(timeout=SET_UP_LIMIT)[0].strip()
        self.assertTrue(prefix_pids(prefix), "the killed run's wineserver is not running")
        swept = subprocess.run([RUNNER, "--stop-isolated", self.parent], env=self.env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(swept.returncode, 0, swept.stderr)
        self.assertEqual(prefix_pids(prefix), [])
        self.assertFalse(os.path.exists(prefix))


FRESH_SET_UPS = ("__fresh", "signal_halfway", "half_made")


def run_side_by_side():
    """Every case in a process of its own, as many at once as this process may use cores (four
    at most: each sets up Wine); each case's output printed whole once it has ended."""
    loader = unittest.TestLoader()
    names = [case.id().split(".", 1)[1] for suite in loader.loadTestsFromModule(sys.modules[__name__])
             for case in suite]
    # The cases that run Wine's own set-up (10-40 s each) first, the copies after them.
    names.sort(key=lambda name: not any(mark in name for mark in FRESH_SET_UPS))
    def run(name):
        return name, subprocess.run([sys.executable, os.path.abspath(__file__), name], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(min(4, max(2, len(os.sched_getaffinity(0))))) as pool:
        for name, done in pool.map(run, names):
            print(done.stdout, flush=True)
            if done.returncode != 0:
                failed.append(name)
    print(f"{len(names) - len(failed)} of {len(names)} cases passed" + (f"; failed: {failed}" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) == 1:
        sys.exit(run_side_by_side())
    unittest.main(verbosity=2)
