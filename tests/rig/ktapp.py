"""Driving the whole program from Linux: the device simulator on a COM port of the test prefix,
the launcher and the updater under Wine, the remembered port in the registry, the windows the
user sees (read through window-peek.exe), real clicks and keys (xdotool) and this tree's Wine
processes. Shared by the end-to-end tests, the fault matrix, the stress and window tests and the
benchmarks; the ports and Windows programs in general are ktrig's.

The build trees come from KT_BUILD_DIR and KT_NATIVE_BUILD_DIR (CTest sets both; the latter
defaults to build/native of this checkout)."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import ktrig

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ["KT_BUILD_DIR"]
NATIVE = os.environ.get("KT_NATIVE_BUILD_DIR") or os.path.join(SOURCE, "build", "native")
UPDATER = os.path.join(BUILD, "kt850d-updater.exe")
LAUNCHER = os.path.join(BUILD, "kt850d-launch.exe")
PEEK = os.path.join(BUILD, "tests", "e2e", "window-peek.exe")
SIMULATOR = os.path.join(NATIVE, "tools", "kt850d-sim", "kt850d-sim")
# Where the updater remembers the port it last succeeded on (a REG_DWORD).
SETTINGS_KEY = r"HKCU\Software\Ostrel\KT850D Updater"
PORT_VALUE = "COMport"
MAIN_WINDOW_CLASS = "my_wnd_class_name_0"
MESSAGE_BOX_CLASS = "#32770"


def wait_for(what, predicate, timeout):
    """The predicate's first true value within `timeout` seconds; AssertionError otherwise."""
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def write_temp(data, prefix="kt850d-image-"):
    """`data` in a fresh temporary file; its path."""
    fd, path = tempfile.mkstemp(prefix=prefix, suffix=".bin")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


def sample_image(size, seed=1):
    state = seed
    out = bytearray()
    for _ in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(state >> 16 & 0xFF)
    return bytes(out)


# --- the registry ---------------------------------------------------------------------------

def wine_reg(*args):
    return ktrig.wine_output(["reg", *args])


def set_remembered_port(number, kind="REG_DWORD"):
    """Remembers `number` as the updater would (REG_DWORD), or as 4 raw bytes (REG_BINARY), which
    the updater reads the same but never writes: a later REG_DWORD shows that it wrote. None
    removes the key. The setting is read back: `wine reg`'s exit code says little under Wine, and
    a setting that did not take would leave the updater on its default, COM1, which on these
    machines is a real UART with nothing on it. A `wine reg` that did not do its work is run
    again; a setting that never takes fails the caller here, saying what the registry holds."""
    wanted = None if number is None else (kind, number)
    for _ in range(3):
        if number is None:
            wine_reg("delete", SETTINGS_KEY, "/f")
        elif kind == "REG_BINARY":
            wine_reg("add", SETTINGS_KEY, "/v", PORT_VALUE, "/t", "REG_BINARY", "/d",
                     number.to_bytes(4, "little").hex(), "/f")
        else:
            wine_reg("add", SETTINGS_KEY, "/v", PORT_VALUE, "/t", kind, "/d", str(number), "/f")
        held = remembered_port()
        if held == wanted:
            return
    raise AssertionError(f"the remembered port did not become {wanted} in three tries; the registry holds {held}")


def remembered_port():
    """(type, number) of the remembered port, or None."""
    out = wine_reg("query", SETTINGS_KEY, "/v", PORT_VALUE)
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == PORT_VALUE:
            if parts[1] == "REG_BINARY":
                return parts[1], int.from_bytes(bytes.fromhex(parts[2]), "little")
            return parts[1], int(parts[2], 16)
    return None


# --- windows --------------------------------------------------------------------------------

class Window:
    def __init__(self, fields):
        self.hwnd, self.cls, self.text = fields[1], fields[2], unescape(fields[3])
        self.left, self.top, self.right, self.bottom = (int(v) for v in fields[4:8])
        self.children = []

    def child_texts(self, cls=None):
        return [c.text for c in self.children if c.visible and (cls is None or c.cls.lower() == cls.lower())]

    def find(self, text, cls=None):
        for c in self.children:
            if c.text == text and (cls is None or c.cls.lower() == cls.lower()):
                return c
        return None

    def of_class(self, cls):
        return [c for c in self.children if c.cls.lower() == cls.lower()]

    def shows(self, text):
        """Whether a visible child has exactly `text`."""
        return any(c.text == text and c.visible for c in self.children)

    def centre(self):
        return ((self.left + self.right) // 2, (self.top + self.bottom) // 2)


class Child(Window):
    def __init__(self, fields):
        super().__init__(fields)
        self.visible, self.enabled, self.id = fields[8] == "1", fields[9] == "1", int(fields[10])
        self.parent = fields[11] if len(fields) > 11 else None


def unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n").replace("\\t", "\t")


def windows():
    """The top-level windows of the prefix's desktop with their children, as window-peek.exe
    lists them."""
    out = ktrig.wine_output([PEEK])
    tops = []
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "top" and len(fields) >= 8:
            tops.append(Window(fields))
        elif fields[0] == "child" and len(fields) >= 11 and tops:
            tops[-1].children.append(Child(fields))
    return tops


def main_window():
    return next((w for w in windows() if w.cls == MAIN_WINDOW_CLASS), None)


def message_box():
    return next((w for w in windows() if w.cls == MESSAGE_BOX_CLASS), None)


def message_text(box):
    texts = [c.text for c in box.children if c.cls.lower() == "static" and c.text]
    return max(texts, key=len) if texts else ""


def window_showing(text):
    """A predicate for wait_for: the main window once a visible child of it has `text`."""
    def check():
        window = main_window()
        return window if window is not None and window.shows(text) else None
    return check


def xdotool(*args, check=True):
    """Runs xdotool on the prefix's display; what it printed."""
    return subprocess.run(["xdotool", *args], env=ktrig.wine_env(), capture_output=True, text=True,
                          check=check, timeout=30).stdout


def click(target):
    x, y = target.centre()
    xdotool("mousemove", str(x), str(y), "click", "1")


def key(*names):
    xdotool("key", "--clearmodifiers", *names)


def press_return(window):
    xdotool("search", "--name", f"^{window.text}$", "windowfocus", "--sync", check=False)
    key("Return")


def dismiss_box(box, program, tries=10):
    """Presses Return on `box` until `program` ends (the key may reach the box before it has the
    focus); its exit code, or None if it still runs after `tries` presses."""
    for _ in range(tries):
        press_return(box)
        try:
            return program.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            continue
    return None


def screenshot(name, folder=None, check=False):
    """The whole display as `name`.png in `folder` (default: screenshots/ of the build tree)."""
    folder = folder or os.path.join(BUILD, "screenshots")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    subprocess.run(["import", "-window", "root", path], env=ktrig.wine_env(), check=check)
    return path


# --- the device -----------------------------------------------------------------------------

class Simulator:
    """kt850d-sim playing the device: on a pseudo-terminal of its own, linked as COM `port` of
    the test prefix or, for a native program, at the path `tty`; or on the tty `device` (the far
    side of a relay). The image it received, its report and its stderr are kept in `folder` as
    NAME.received, NAME.json and NAME.log; without a folder it makes one, which close removes.
    `wrap` goes in front of the simulator (a tracer)."""

    def __init__(self, *options, port=None, device=None, tty=None, folder=None, name="device", wrap=()):
        self._own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="kt850d-sim-")
        self.image_path = os.path.join(self.folder, name + ".received")
        self.report_path = os.path.join(self.folder, name + ".json")
        self._log_path = os.path.join(self.folder, name + ".log")
        link = None if device else tty or ktrig.port_link(port)
        if link and os.path.lexists(link):
            os.unlink(link)
        self._log = open(self._log_path, "w")
        self.proc = subprocess.Popen([*wrap, SIMULATOR, *(["--device", device] if device else ["--link", link]),
                                      "--image", self.image_path, "--report", self.report_path, *options],
                                     stdout=subprocess.DEVNULL, stderr=self._log)
        if link:
            wait_for("the simulator's link", lambda: os.path.lexists(link) or self.proc.poll() is not None, 10)
        if self.proc.poll() is not None:
            raise AssertionError("simulator failed: " + self.log())

    def wait(self, timeout):
        """The report, once the simulator has ended by itself; TimeoutExpired if it has not."""
        self.proc.wait(timeout=timeout)
        return self.report()

    def finish(self, timeout=10):
        """The report, once the simulator has ended by itself or, after `timeout` seconds, been
        asked to."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        return self.report()

    def stop(self, timeout=10):
        """Asks the simulator to end now; its report."""
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=timeout)
        return self.report()

    def report(self):
        with open(self.report_path, encoding="utf-8") as f:
            return json.load(f)

    def received_image(self):
        with open(self.image_path, "rb") as f:
            return f.read()

    def log(self):
        with open(self._log_path, errors="replace") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self._log.close()
        if self._own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


# --- both sides of an exchange ---------------------------------------------------------------

TRACE_START = re.compile(r" exchange trace, started (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) local time")


def trace_start_unix_ms(header):
    """The wall-clock start of an exchange trace (ms since 1970) from its header line; None when
    the header has none."""
    match = TRACE_START.search(header)
    if not match:
        return None
    return time.mktime(time.strptime(match.group(1), "%Y-%m-%d %H:%M:%S")) * 1000 + int(match.group(2))


def device_lines(report, offset_ms):
    """(ms on the trace's axis, text) for what the device's report says: when it read each
    frame and handled it, when it queued each answer and wrote its last byte."""
    lines = []
    for e in report.get("events", []):
        kind = e["type"]
        if kind == "answer":
            fate = ("dropped" if e.get("dropped") else "withheld" if e.get("withheld") else
                    f"written +{e['written_ms'] + offset_ms:.3f}" if "written_ms" in e else "NOT WRITTEN")
            delay = f", held {e['delay_ms']} ms" if "delay_ms" in e else ""
            lines.append((e["t_ms"] + offset_ms, f"device  answer {e['payload']} queued{delay}, {fate}"))
            continue
        what = kind
        if kind == "pack":
            what = f"pack {e['index']}" + (" (repeat)" if e.get("repeat") else "")
        elif kind == "gogogo":
            what = f"final command, length {e['length']}"
        elif kind == "violation":
            what = f"violation: {e['what']}"
        read = e.get("read_ms", e["t_ms"])
        lines.append((read + offset_ms, f"device  read {what}, handled +{e['t_ms'] + offset_ms:.3f}"))
    summary = report.get("summary")
    if summary:
        last_read = summary.get("last_read_ms", -1)
        lines.append((float("inf"), f"device  at its end ({summary.get('end')}): last read "
                      f"{f'+{last_read + offset_ms:.3f}' if last_read >= 0 else 'never'}, "
                      f"{summary.get('unframed_bytes', '?')} bytes read in no whole frame, "
                      f"{summary.get('unwritten_bytes', '?')} bytes of answers unwritten"))
    return lines


def exchange_record(trace_path, report, last=16):
    """The last `last` lines of both sides of an exchange on one time axis, ms since the
    updater's trace began, after the updater's earlier lines about its port: the updater's exchange trace (queued as "sent", "written" when its
    write completed, "received" when the answer was read back) beside the device's report (when
    it read each frame, when it answered and wrote the answer). The side that got the bytes last
    is the one to look at. Either side may be missing; the text says so."""
    try:
        with open(trace_path, encoding="utf-8", errors="replace") as f:
            trace = f.read().splitlines()
    except (OSError, TypeError) as e:
        trace, missing = [], f"no trace ({e})"
    else:
        missing = None if trace else "an empty trace"
    updater = []
    for line in trace[1:]:
        stamp, _, text = line.partition(" ")
        try:
            updater.append((float(stamp), "updater " + text))
        except ValueError:
            updater.append((updater[-1][0] if updater else 0.0, "updater " + line))
    start = trace_start_unix_ms(trace[0]) if trace else None
    device = []
    if report:
        offset = report["start_unix_ms"] - start if start is not None and report.get("start_unix_ms") else 0.0
        device = device_lines(report, offset)
    merged = sorted(updater + device, key=lambda line: line[0])
    # Which port the updater opened (and closed) counts however long ago: a stall on a line
    # whose far end is not the device looks the same from the updater's side.
    ports = [line for line in merged[:-last] if line[1].startswith("updater port ")]
    # The trace's start is given to the millisecond, so lines of the two sides less than about
    # a millisecond apart may stand in either order.
    def shown(lines):
        return [f"{'end' if t == float('inf') else f'+{t:.3f}'} {text}" for t, text in lines]
    out = ["(both sides on one axis to about 1 ms)", *shown(ports)]
    if len(merged) > last + len(ports):
        out.append("...")
    out += shown(merged[-last:])
    if missing:
        out.insert(0, missing)
    if not report:
        out.insert(0, "no device report")
    return "\n".join(out)


# --- the launcher and the updater -----------------------------------------------------------

class Launch(ktrig.WineProgram):
    """The launcher, and so the updater, running with a firmware image: bytes (written to a
    temporary file for the run) or the path of a file. A comment of None passes none. `env` is
    the Wine environment (ktrig.wine_env_with_errors() for Wine's words in the output)."""

    def __init__(self, image, *options, title="KT850D test", comment="Проверка обновления.", wrap=(), env=None):
        self._image_file = write_temp(image) if isinstance(image, bytes) else None
        texts = ["--title", title] + (["--comment", comment] if comment is not None else [])
        super().__init__([LAUNCHER, *texts, *options, self._image_file or image], wrap=wrap, env=env)

    def wait(self, timeout, what="the updater"):
        return super().wait(timeout, what)

    def kill(self):
        """Ends the launcher and this prefix's updaters: an updater outlives a killed launcher."""
        super().kill()
        end_programs("kt850d-updater.exe")

    def close(self):
        super().close()
        if self._image_file and os.path.exists(self._image_file):
            os.unlink(self._image_file)


def start_updater(*args):
    """The updater started on its own, as a parent program starts it."""
    return ktrig.WineProgram([UPDATER, *args])


# --- this tree's Wine processes -------------------------------------------------------------

def wine_pids(program, containing=None, prefix=None):
    """Linux pids of this prefix's processes (or those of the Wine prefix `prefix`, a folder)
    that run `program` (a Windows file name such as kt850d-updater.exe, or "wineserver64"), with
    `containing` in their command line if given. Other trees' Wine sessions have other prefixes
    and are never touched."""
    prefix = b"WINEPREFIX=" + (prefix or ktrig.wine_env()["WINEPREFIX"]).encode()
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read()
            argv0 = command.split(b"\0")[0].decode("utf-8", "replace")
            if argv0.replace("\\", "/").rsplit("/", 1)[-1].lower() != program.lower():
                continue
            if containing is not None and containing.encode() not in command:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        found.append(int(entry))
    return found


def wine_pid(program):
    """The first of wine_pids(program), or None."""
    return next(iter(wine_pids(program)), None)


def end_programs(program, sig=signal.SIGKILL, containing=None, prefix=None):
    """Sends `sig` to this prefix's (or `prefix`'s) processes running `program`; their pids."""
    pids = wine_pids(program, containing, prefix)
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
    return pids


def end_stray_programs():
    """Ends updater processes of this prefix that a failed test left behind, so their windows
    do not stand in the way of the next test's clicks."""
    end_programs("kt850d-updater.exe")
