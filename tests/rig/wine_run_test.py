#!/usr/bin/env python3
"""The Wine runner's set-up (scripts/wine-run.sh) when it goes wrong: a step that fails, a step
that does its work and then fails on its way out as Wine sometimes does, a set-up ended by a
signal halfway, and a lock that another process keeps. Each case sets up a fresh prefix in a
state folder of its own, on a private display, and stops it at the end; none may leave the set-up
lock held, and after a failure the next call must set the prefix up."""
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
SET_UP_FAILED, LOCK_BUSY = 118, 119


def lock_holders(lock):
    """Pids of the processes that have the lock file open."""
    return [int(pid) for pid in filter(str.isdigit, os.listdir("/proc")) if procstat.holds_open([pid], lock)]


def prefix_processes(prefix):
    """The command names of the Wine processes (the server and Windows programs) of this prefix."""
    names = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                name = f.read().split(b"\0")[0].decode(errors="replace")
            if "wineserver" in name or name.lower().endswith(".exe"):
                names.append(name)
        except OSError:
            pass
    return names


class StateFolder:
    """A fresh Wine state folder and the runner's calls on it, with no DISPLAY, so the runner
    starts its own Xvfb."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="kt850d-wine-run-")
        self.lock = os.path.join(self.path, "lock")
        self.log = os.path.join(self.path, "setup.log")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("KT_", "WINE")) and k != "DISPLAY"}
        self.env["KT_WINE_STATE"] = self.path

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

    def fresh_state(self):
        self.state = StateFolder()
        self.addCleanup(self.state.close)
        return self.state

    def assert_set_up(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"WINEPREFIX={self.state.path}/prefix", result.stdout.splitlines())
        self.assertTrue(os.path.exists(os.path.join(self.state.path, "prefix", ".kt-ready")))
        # Xvfb, the wineserver and Wine's desktop and services are still running: none of them
        # may have taken the lock's descriptor with it.
        self.assertEqual(lock_holders(self.state.lock), [])

    def test_a_failing_step_says_where_and_leaves_the_next_call_free_to_set_up(self):
        # A step that is only tried again, and one whose work is also looked for.
        for step, what in (("prefix", "create the prefix"), ("ports", "map the COM ports")):
            with self.subTest(step=step):
                self.fresh_state()
                failed = self.state.call("--env", fault=f"{step}:fail")
                self.assertEqual(failed.returncode, SET_UP_FAILED, failed.stderr)
                self.assertIn(what, failed.stderr)
                self.assertIn(self.state.log, failed.stderr)
                self.assertEqual(failed.stdout, "")
                self.assertEqual(lock_holders(self.state.lock), [])
                self.assert_set_up(self.state.call("--env"))

    def test_a_step_that_fails_on_its_way_out_after_its_work_spoils_nothing(self):
        for fault, noted in (("ports:exit", '"map the COM ports" exited 127 but did its work'),
                             ("prefix:exit", '"create the prefix (wineboot -i)" exited 127 (try 1 of 2)')):
            with self.subTest(fault=fault):
                self.fresh_state()
                self.assert_set_up(self.state.call("--env", fault=fault))
                self.assertIn(noted, self.state.set_up_log())
                listing = self.state.call("reg", "query", r"HKLM\Software\Wine\Ports").stdout.split()
                self.assertIn(os.path.join(self.state.path, "ports", "com5"), listing)

    def test_a_set_up_ended_by_a_signal_halfway_leaves_the_lock_free(self):
        # As `timeout -s TERM N wine-run.sh --env` does: the signal reaches the whole group.
        call = subprocess.Popen([RUNNER, "--env"], env=self.state.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + SET_UP_LIMIT
        while not os.path.isdir(os.path.join(self.state.path, "prefix")):  # wineboot is at work
            self.assertLess(time.monotonic(), deadline, "the set-up never started")
            time.sleep(0.05)
        os.killpg(call.pid, signal.SIGTERM)
        call.wait(timeout=60)
        self.assertFalse(os.path.exists(os.path.join(self.state.path, "prefix", ".kt-ready")))
        self.assert_set_up(self.state.call("--env"))

    def test_a_server_ended_behind_the_runners_back_comes_back_with_its_helpers(self):
        # The runner starts the session's helpers itself, detached; a program that found them
        # missing would start them with its own output attached.
        prefix = os.path.join(self.state.path, "prefix")
        self.assert_set_up(self.state.call("--env"))
        env = dict(self.state.env, WINEPREFIX=prefix)
        for args in (["wineserver", "-k"], ["wineserver", "-w"]):
            subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assert_set_up(self.state.call("--env"))
        self.assertTrue(any(name.endswith("\\services.exe") for name in prefix_processes(prefix)),
                        prefix_processes(prefix))
        # A stop returns once the server has gone, so a start right after never meets it leaving.
        self.assertEqual(self.state.call("--stop").returncode, 0)
        self.assertEqual(prefix_processes(prefix), [])

    def test_a_lock_kept_elsewhere_ends_the_wait_naming_its_holder(self):
        with open(self.state.lock, "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            started = time.monotonic()
            busy = self.state.call("--env", KT_WINE_LOCK_WAIT="2")
            waited = time.monotonic() - started
        self.assertEqual(busy.returncode, LOCK_BUSY, busy.stderr)
        self.assertGreaterEqual(waited, 2)
        self.assertIn(f"pid {os.getpid()}: ", busy.stderr)
        self.assertEqual(busy.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
