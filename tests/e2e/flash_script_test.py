#!/usr/bin/env python3
"""scripts/flash.sh as a Linux user runs it, with the device simulator's pseudo-terminal given as
the tty: the image and the exit code come through, and bad ttys and firmware files are refused
before Wine starts. The script's data folder (its Wine prefix) is pointed into the build tree
through XDG_DATA_HOME and HOME, and DISPLAY is unset, so the run uses a private display (on which
the script answers the result box itself) and never touches the real home or desktop. While the
script runs, another user's program must be refused the tty; a stand-in sysfs folder plays a
USB-serial adapter's latency timer."""
import errno
import grp
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.environ["KT_SOURCE_DIR"]
BUILD = os.environ["KT_BUILD_DIR"]
NATIVE = os.environ.get("KT_NATIVE_BUILD_DIR") or os.path.join(SOURCE, "build", "native")
FLASH = os.path.join(SOURCE, "scripts", "flash.sh")
SIMULATOR = os.path.join(NATIVE, "tools", "kt850d-sim", "kt850d-sim")
NATIVE_FLASH = os.path.join(NATIVE, "console", "kt850d-flash")
WORK = os.path.join(BUILD, "flash-test")
HOME = os.path.join(WORK, "home")
DATA = os.path.join(WORK, "data")  # kept between runs: a new prefix costs about 10 s
MAX_IMAGE = 65535 * 128
EXIT_USAGE, EXIT_NO_TTY, EXIT_TTY_DENIED = 110, 111, 112
EXIT_NO_FILE, EXIT_FILE_EMPTY, EXIT_FILE_TOO_LARGE = 113, 114, 115


AS_NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")


def flash_env(data_home, sysfs=None):
    """The user's environment as the script sees it: no test prefix, no display."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("KT_", "WINE")) and k not in ("DISPLAY", "XDG_DATA_HOME")}
    env["HOME"] = HOME
    if data_home is not None:
        env["XDG_DATA_HOME"] = data_home
    if sysfs is not None:
        env["KT_SYSFS"] = sysfs
    return env


def run_flash(args, data_home=DATA, timeout=120, prefix=(), sysfs=None, script=FLASH):
    return subprocess.run([*prefix, script, *args], env=flash_env(data_home, sysfs), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


def as_another_user():
    """The prefix that runs a command as another, unprivileged user (root opens an exclusive tty
    all the same), or None when that cannot be done here."""
    if os.geteuid() != 0:
        return ()
    return AS_NOBODY if shutil.which("setpriv") else None


def open_error_for_others(tty, prefix):
    """The errno another user's program gets when it opens the tty now; 0 when it opens."""
    code = ("import os, sys\ntry:\n    os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))\n"
            "except OSError as e:\n    sys.exit(e.errno)")
    return subprocess.run([*prefix, sys.executable, "-c", code, tty], timeout=30).returncode


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def wineservers_of(prefix):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"wineserver" not in f.read():
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() + b"\0" in f.read() + b"\0":
                    found.append(int(pid))
        except OSError:
            continue
    return found


def holders_of(path):
    """`pid command` of every process that has the file open."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
            if not any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in fds):
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found.append(pid + " " + f.read().replace(b"\0", b" ").decode(errors="replace").strip())
        except OSError:
            continue
    return found


def runs_of(watched):
    """The other user's opens as runs of one outcome: `errno x count (first-last s)`."""
    runs = []
    for at, code in watched:
        if runs and runs[-1][0] == code:
            runs[-1][1] += 1
            runs[-1][3] = at
        else:
            runs.append([code, 1, at, at])
    return ", ".join(f"{code} x{count} ({first:.1f}-{last:.1f} s)" for code, count, first, last in runs)


def tail(path, lines=30):
    try:
        return "\n".join(read_text(path).splitlines()[-lines:]) or "(empty)"
    except OSError as e:
        return f"({e.strerror})"


def process_tree(pid):
    """`ps` lines of a process and all below it, for a message on one that will not end."""
    listing = subprocess.run(["ps", "-eo", "pid=,ppid=,stat=,etime=,args="], capture_output=True, text=True).stdout
    rows = [line.split(None, 4) for line in listing.splitlines()]
    tree, grew = {str(pid)}, True
    while grew:
        below = {row[0] for row in rows if len(row) == 5 and row[1] in tree}
        grew = not below <= tree
        tree |= below
    return "\n".join(" ".join(row) for row in rows if row[0] in tree)


class Flash(unittest.TestCase):
    """Whole updates through the script against the simulator."""

    def setUp(self):
        os.makedirs(HOME, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="run-", dir=WORK)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def flash(self, sim_options, flash_options, image):
        tty = os.path.join(self.folder, "tty")
        firmware = os.path.join(self.folder, "firmware.bin")
        received = os.path.join(self.folder, "received.bin")
        report = os.path.join(self.folder, "report.json")
        with open(firmware, "wb") as f:
            f.write(image)
        log = os.path.join(self.folder, "simulator.log")
        with open(log, "wb") as sim_log:
            sim = subprocess.Popen([SIMULATOR, "--link", tty, "--image", received, "--report", report,
                                    "--idle-exit", "60", *sim_options],
                                   stdout=subprocess.DEVNULL, stderr=sim_log)
        self.addCleanup(lambda: sim.poll() is None and sim.kill())
        for _ in range(200):
            if os.path.lexists(tty) or sim.poll() is not None:
                break
            time.sleep(0.05)
        if not os.path.lexists(tty):
            self.fail("the simulator made no link: " + read_text(log))
        device = os.path.realpath(tty)
        done, watched = self.run_flash_watching(["--port", tty, *flash_options, firmware], device)
        try:
            sim_code = sim.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.fail("the simulator did not end within 15 s of the script's end\n"
                      + self.run_record(done, watched, device, log))
        with open(report, encoding="utf-8") as f:
            events = json.load(f)["events"]
        with open(received, "rb") as f:
            got = f.read()
        refused = watched[-1][1] if watched else 0
        record = self.run_record(done, watched, device, log) if refused != errno.EBUSY else ""
        return done, sim_code, events, got, refused, record

    def run_flash_watching(self, args, tty):
        """Runs the script and, while it runs, tries the tty as another user's program would, until
        that program is refused; the script's outcome and each try's errno with its time."""
        others = as_another_user()
        if others is None:
            self.skipTest("running as root without setpriv: an exclusive tty cannot be refused")
        os.chmod(tty, 0o666)  # so that only the exclusivity can refuse the other user
        out, err = (open(os.path.join(self.folder, name), "w+") for name in ("flash.out", "flash.err"))
        with out, err:
            started = time.monotonic()
            proc = subprocess.Popen([FLASH, *args], env=flash_env(DATA), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, text=True)
            watched = []
            deadline = started + 120
            while proc.poll() is None and not (watched and watched[-1][1]) and time.monotonic() < deadline:
                code = open_error_for_others(tty, others)
                watched.append((time.monotonic() - started, code))
                time.sleep(0.1)
            code = proc.wait(timeout=max(1, deadline - time.monotonic()))
            self.script_time = time.monotonic() - started
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(args, code, out.read(), err.read()), watched

    def run_record(self, done, watched, device, simulator_log):
        """Both sides of a run that went wrong: the script and its relay, the updater's side as the
        script logged it, the simulator, and who still has the tty open."""
        data = os.path.join(DATA, "kt850d-updater")
        link = os.path.join(data, "wine", "ports", "com5")
        return "\n".join([
            f"script: exit {done.returncode} after {self.script_time:.1f} s",
            "its output:", done.stdout.rstrip(), "its errors:", done.stderr.rstrip(),
            f"another user's opens of {device} (errno, tries, from-to): {runs_of(watched) or 'none'}",
            f"relay link com5: {os.readlink(link) if os.path.islink(link) else 'gone'}",
            "relay.log:", tail(os.path.join(data, "relay.log")),
            "last-flash.log:", tail(os.path.join(data, "last-flash.log")),
            "last-outcome.txt:", tail(os.path.join(data, "last-outcome.txt")),
            "simulator.log:", tail(simulator_log),
            f"processes with {device} open:", "\n".join(holders_of(device)) or "none",
        ])

    def test_image_and_exit_code_come_through(self):
        rng = random.Random(850)
        # 40 packs, the last one partly filled; a device error with -d, a success with the reset.
        image = bytes(rng.getrandbits(8) for _ in range(39 * 128 + 77))
        rows = [
            ("success", [], [], 0, 1, "exit code 0: success"),
            ("device error, no reset", ["--result", "9"], ["-d"], 9, 0, "exit code 9: the device's error: "),
        ]
        # Without a display nobody can close the window: a device that falls silent or a lost
        # final answer once held the script for ever. It gives up as kt850d-flash does.
        silent = [
            ("silent device", ["--silent-after", "5"], ["--give-up", "3"], 109, "Нет ответа"),
            ("final answer lost", ["--drop-result"], ["--give-up", "3"], 109, "Нет ответа"),
        ]
        for name, sim_options, flash_options, code, said in silent:
            with self.subTest(name):
                started = time.monotonic()
                done, sim_code, events, got, refused, record = self.flash(sim_options, flash_options, image)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                last = done.stdout.splitlines()[-1]
                self.assertTrue(last.startswith(f"flash: exit code {code}: no result: "), last)
                self.assertIn(said, last)
                self.assertLess(time.monotonic() - started, 90)
                self.assertEqual([e for e in events if e["type"] == "reset"], [])
        for name, sim_options, flash_options, code, resets, said in rows:
            with self.subTest(name):
                done, sim_code, events, got, refused, record = self.flash(sim_options, flash_options, image)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertEqual(refused, errno.EBUSY,
                                 "another program could open the tty during the run\n" + record)
                self.assertIn("flash: " + said, done.stdout)
                self.assertEqual(got, image)
                gogogo = [e for e in events if e["type"] == "gogogo"]
                self.assertEqual([(e["length"], e["length_matches"]) for e in gogogo], [(len(image), True)])
                self.assertEqual(len([e for e in events if e["type"] == "reset"]), resets)
                self.assertEqual(sim_code, 0, "the simulator saw protocol violations")
                state = os.path.join(DATA, "kt850d-updater", "wine")
                # The relay that held the tty ends with the run, and its link with it.
                self.assertFalse(os.path.lexists(os.path.join(state, "ports", "com5")))
                self.assertTrue(os.path.isdir(os.path.join(state, "prefix", "drive_c")))
                self.assertEqual(wineservers_of(os.path.join(state, "prefix")), [],
                                 "the script left its wineserver running")
                self.assertFalse(os.path.exists(os.path.join(state, "xvfb.pid")),
                                 "the script left its private display running")

    def start_simulator(self, tty, *options):
        log = open(os.path.join(self.folder, "simulator.log"), "ab")
        self.addCleanup(log.close)
        sim = subprocess.Popen([SIMULATOR, "--link", tty, "--idle-exit", "60", *options],
                               stdout=subprocess.DEVNULL, stderr=log)
        self.addCleanup(lambda: sim.poll() is None and sim.kill())
        deadline = time.monotonic() + 10
        while not os.path.lexists(tty) and sim.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.lexists(tty), "the simulator made no link")
        return sim

    def fake_usb_adapter(self, sysfs, tty):
        """Makes the pseudo-terminal behind `tty` look like one USB adapter in the stand-in sysfs,
        the same one for every pseudo-terminal it is called for (a replug of that adapter)."""
        interface = os.path.join(sysfs, "devices", "usb1", "1-2", "1-2:1.0")
        os.makedirs(interface, exist_ok=True)
        for name, value in (("idVendor", "0403"), ("idProduct", "6001"), ("serial", "A10K26")):
            with open(os.path.join(sysfs, "devices", "usb1", "1-2", name), "w") as f:
                f.write(value + "\n")
        entry = os.path.join(sysfs, "class", "tty", os.path.basename(os.path.realpath(tty)))
        os.makedirs(entry, exist_ok=True)
        if not os.path.lexists(os.path.join(entry, "device")):
            os.symlink(interface, os.path.join(entry, "device"))

    def test_the_relay_takes_the_name_again_only_on_the_same_device(self):
        # A pulled adapter whose name comes back: on the same adapter (its USB identity) the relay
        # holds it again; on another device (a new pseudo-terminal given the freed name, another
        # adapter as ttyUSB0) it says so and leaves it alone, so not a byte goes there.
        others = as_another_user()
        if others is None:
            self.skipTest("running as root without setpriv: an exclusive tty cannot be refused")
        for name, same in (("the same adapter back", True), ("another device under the name", False)):
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix="replug-", dir=self.folder)
                sysfs = os.path.join(folder, "sys")
                tty = os.path.join(folder, "tty")
                firmware = os.path.join(folder, "firmware.bin")
                with open(firmware, "wb") as f:
                    f.write(bytes(39 * 128 + 77))
                first = self.start_simulator(tty, "--hangup-after", "5")
                self.fake_usb_adapter(sysfs, tty)
                out_path = os.path.join(folder, "flash.out")
                with open(out_path, "w") as out:
                    # --give-up 0: the window waits for the user, who could choose the port again.
                    flash = subprocess.Popen([FLASH, "--port", tty, "--give-up", "0", firmware], env=flash_env(DATA, sysfs),
                                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
                self.addCleanup(lambda: flash.poll() is None and flash.kill())
                first.wait(timeout=90)
                second = self.start_simulator(tty)
                if same:
                    self.fake_usb_adapter(sysfs, tty)
                device = os.path.realpath(tty)
                os.chmod(device, 0o666)
                deadline = time.monotonic() + 10
                if same:
                    while open_error_for_others(device, others) != errno.EBUSY:
                        self.assertLess(time.monotonic(), deadline, "the replugged adapter was not held again")
                        time.sleep(0.1)
                else:
                    while "is now another device" not in read_text(out_path):
                        self.assertLess(time.monotonic(), deadline, "nothing said of the other device")
                        time.sleep(0.1)
                    time.sleep(1.5)  # three of the relay's looks at the name
                    self.assertEqual(open_error_for_others(device, others), 0, "the other device was taken")
                flash.terminate()
                self.assertEqual(flash.wait(timeout=60), 143)
                self.assertEqual(open_error_for_others(device, others), 0, "the tty is still held")
                self.assertIsNone(second.poll())
                second.kill()
                second.wait()

    def test_one_run_per_tty_whoever_starts_it(self):
        # The flock holds where TIOCEXCL does not (root): a second flash.sh with a prefix of its
        # own, or kt850d-flash, is refused while flash.sh holds the tty, and flash.sh while
        # kt850d-flash does.
        tty = os.path.join(self.folder, "tty")
        firmware = os.path.join(self.folder, "firmware.bin")
        with open(firmware, "wb") as f:
            f.write(bytes(39 * 128 + 77))
        sim = self.start_simulator(tty, "--silent-after", "5")
        first_out = os.path.join(self.folder, "first.out")
        with open(first_out, "w") as out:
            # --give-up 0: it holds the tty however long the refusals below take.
            first = subprocess.Popen([FLASH, "--port", tty, "--give-up", "0", firmware], env=flash_env(DATA),
                                     stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        state = os.path.join(DATA, "kt850d-updater", "wine", "ports", "com5")
        deadline = time.monotonic() + 60
        while not os.path.lexists(state):
            self.assertLess(time.monotonic(), deadline, "the first run did not start its relay")
            time.sleep(0.1)
        other_data = tempfile.mkdtemp(prefix="data-", dir=self.folder)
        second = run_flash(["--port", tty, firmware], data_home=other_data, timeout=60)
        self.assertEqual(second.returncode, 117, second.stdout + second.stderr)
        self.assertIn("holds " + os.path.abspath(tty), second.stderr)
        native = subprocess.run([NATIVE_FLASH, "--port", tty, firmware], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(native.returncode, 117, native.stdout + native.stderr)
        first.terminate()
        try:
            self.assertEqual(first.wait(timeout=60), 143)
        except subprocess.TimeoutExpired:
            self.fail("flash.sh did not end within 60 s of its TERM; its processes:\n%s\nit printed:\n%s"
                      % (process_tree(first.pid), read_text(first_out)))
        sim.kill()
        sim.wait()

        sim = self.start_simulator(tty, "--silent-after", "5")
        holder = subprocess.Popen([NATIVE_FLASH, "--port", tty, firmware], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        time.sleep(1.0)  # its flock is taken at its open
        self.assertIsNone(holder.poll(), "kt850d-flash did not keep the tty")
        # The relay's link as a killed run left it, pointing at a pty that is now another
        # program's: the refused relay must not be taken for one that runs.
        stale_master, stale_slave = os.openpty()
        self.addCleanup(os.close, stale_master)
        self.addCleanup(os.close, stale_slave)
        stale_link = os.path.join(other_data, "kt850d-updater", "wine", "ports", "com5")
        os.makedirs(os.path.dirname(stale_link), exist_ok=True)
        os.symlink(os.ttyname(stale_slave), stale_link)
        refused = run_flash(["--port", tty, firmware], data_home=other_data, timeout=60)
        self.assertEqual(refused.returncode, 117, refused.stdout + refused.stderr)
        holder.terminate()
        holder.wait(timeout=30)
        sim.kill()
        sim.wait()


class Refusals(unittest.TestCase):
    """Errors the script finds before Wine starts: a distinct exit code, a message on stderr and
    no data folder (so no prefix) made."""

    def setUp(self):
        os.makedirs(HOME, exist_ok=True)
        # The unprivileged rows must reach their files and the script, and a clone may sit where
        # only root gets in (under root's own home): both go to a folder of the system's.
        self.folder = tempfile.mkdtemp(prefix="kt850d-refuse-")
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        scripts = os.path.join(self.folder, "scripts")
        os.mkdir(scripts)
        os.chmod(scripts, 0o755)
        self.script = shutil.copy(FLASH, scripts)
        os.chmod(self.script, 0o755)

    def refused(self, args, data_home, prefix, sysfs=None):
        """The script's outcome; a row run as another user runs the script's copy."""
        return run_flash(args, data_home=data_home, timeout=30, prefix=prefix, sysfs=sysfs,
                         script=self.script if prefix else FLASH)

    def path(self, name, size=None, mode=None):
        path = os.path.join(self.folder, name)
        if size is not None:
            with open(path, "wb") as f:
                f.truncate(size)
            os.chmod(path, 0o644)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def test_refusals(self):
        fine = self.path("firmware.bin", 1000)
        port = self.path("port", 0)  # a readable and writable stand-in: the checks come first
        denied = self.path("denied-port", 0, mode=0o000)
        as_user = ()
        if os.geteuid() == 0:
            # Root reads a mode-000 file; the row runs as nobody instead, if that can be done.
            if shutil.which("setpriv"):
                as_user = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        rows = [
            ("missing tty", ["--port", os.path.join(self.folder, "ttyUSB9"), fine], (),
             EXIT_NO_TTY, "ttyUSB9 does not exist"),
            ("tty without permission", ["--port", denied, fine], as_user,
             EXIT_TTY_DENIED, "no read/write permission on " + denied),
            ("missing firmware", ["--port", port, self.path("gone.bin")], (),
             EXIT_NO_FILE, "gone.bin does not exist"),
            ("firmware is a folder", ["--port", port, self.folder], (), EXIT_NO_FILE, "is not a plain file"),
            ("empty firmware", ["--port", port, self.path("empty.bin", 0)], (), EXIT_FILE_EMPTY, "is empty"),
            ("firmware one byte too large", ["--port", port, self.path("large.bin", MAX_IMAGE + 1)], (),
             EXIT_FILE_TOO_LARGE, "8388481 bytes, more than 8388480"),
            ("unknown option", ["--port", port, "--reset", fine], (), EXIT_USAGE, "unknown option --reset"),
            ("no firmware", ["--port", port], (), EXIT_USAGE, "no firmware file given"),
            ("two firmware files", ["--port", port, fine, fine], (), EXIT_USAGE, "only one firmware file"),
            ("--port without a value", ["--port"], (), EXIT_USAGE, "--port needs a value"),
        ]
        for name, args, prefix, code, said in rows:
            with self.subTest(name):
                if name == "tty without permission" and os.geteuid() == 0 and not prefix:
                    self.skipTest("running as root without setpriv: a mode-000 file cannot be denied")
                data_home = tempfile.mkdtemp(prefix="data-", dir=self.folder)
                done = self.refused(args, data_home, prefix)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertTrue(done.stderr.startswith("flash: "), done.stderr)
                self.assertEqual(os.listdir(data_home), [], "a refused run made its data folder")
                if code == EXIT_TTY_DENIED:
                    gid = os.stat(denied).st_gid
                    self.assertIn("(group %s)" % grp.getgrgid(gid).gr_name, done.stderr)
                    # Joining the group helps only one who is not in it yet.
                    if prefix or gid not in os.getgroups() + [os.getgid()]:
                        self.assertIn("sudo usermod -aG %s " % grp.getgrgid(gid).gr_name, done.stderr)
                        self.assertIn("log out and in again", done.stderr)
                    else:
                        self.assertIn("the device's mode denies it", done.stderr)

    def test_latency_timer_of_a_usb_adapter(self):
        # The check comes before the firmware's, so an empty firmware file ends each row before
        # Wine starts.
        port = self.path("ttyUSB7", 0, mode=0o666)
        empty = self.path("empty.bin", 0)
        others = as_another_user()
        rows = [
            ("16 ms, writable", "16", 0o644, (), "1", "latency timer was 16 ms"),
            ("16 ms, not writable", "16", 0o444, others, "16", "echo 1 | sudo tee "),
            ("already 1 ms", "1", 0o644, (), "1", None),
            ("no such adapter", None, None, (), None, None),
        ]
        for name, value, mode, prefix, after, said in rows:
            with self.subTest(name):
                if prefix is None:
                    self.skipTest("running as root without setpriv: a read-only file cannot be denied")
                sysfs = tempfile.mkdtemp(prefix="sysfs-", dir=self.folder)
                os.chmod(sysfs, 0o755)
                timer = os.path.join(sysfs, "bus", "usb-serial", "devices", "ttyUSB7", "latency_timer")
                if value is not None:
                    os.makedirs(os.path.dirname(timer))
                    with open(timer, "w") as f:
                        f.write(value + "\n")
                    os.chmod(timer, mode)
                data_home = tempfile.mkdtemp(prefix="data-", dir=self.folder)
                done = self.refused(["--port", port, empty], data_home, prefix, sysfs)
                self.assertEqual(done.returncode, EXIT_FILE_EMPTY, done.stderr)
                if after is not None:
                    with open(timer) as f:
                        self.assertEqual(f.read().strip(), after)
                if said:
                    self.assertIn(said, done.stdout)
                else:
                    self.assertNotIn("latency", done.stdout + done.stderr)

    def test_help_names_the_prefix_it_will_use(self):
        rows = [
            ("XDG_DATA_HOME set", os.path.join(self.folder, "xdg"), os.path.join(self.folder, "xdg")),
            ("XDG_DATA_HOME unset", None, os.path.join(HOME, ".local", "share")),
        ]
        for name, data_home, where in rows:
            with self.subTest(name):
                done = run_flash(["--help"], data_home=data_home, timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("usage: scripts/flash.sh [--port TTY] [-d] [--give-up SECONDS] FIRMWARE", done.stdout)
                self.assertIn(os.path.join(where, "kt850d-updater", "wine"), done.stdout)
                self.assertFalse(os.path.exists(os.path.join(where, "kt850d-updater")))


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    unittest.main(verbosity=2)
