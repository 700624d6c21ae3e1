"""Driving the whole program from Linux: the device simulator on a COM port of the test prefix,
the launcher and the updater under Wine, the remembered port in the registry, the windows the
user sees (read through window-peek.exe) and real clicks and keys (xdotool)."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["KT_SOURCE_DIR"], "tests", "rig"))
import ktrig  # noqa: E402

BUILD = os.environ["KT_BUILD_DIR"]
NATIVE = os.environ.get("KT_NATIVE_BUILD_DIR") or os.path.join(os.environ["KT_SOURCE_DIR"], "build", "native")
RUN = os.environ["KT_WINE_RUN"]
UPDATER = os.path.join(BUILD, "kt850d-updater.exe")
LAUNCHER = os.path.join(BUILD, "kt850d-launch.exe")
PEEK = os.path.join(BUILD, "tests", "e2e", "window-peek.exe")
SIMULATOR = os.path.join(NATIVE, "tools", "kt850d-sim", "kt850d-sim")
SETTINGS_KEY = r"HKCU\Software\Ostrel\KT850D Updater"
MAIN_WINDOW_CLASS = "my_wnd_class_name_0"
MESSAGE_BOX_CLASS = "#32770"


ENV = ktrig.wine_env()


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


# --- the registry ---------------------------------------------------------------------------

def wine_output(args, timeout=15, tries=3):
    """What a Windows program prints. It goes through a file, not a pipe: a Wine helper process
    started meanwhile may inherit the descriptor and would hold a pipe open long after the
    program ended."""
    for _ in range(tries):
        with tempfile.TemporaryFile() as f:
            try:
                subprocess.run([RUN, *args], env=ENV, stdout=f, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, timeout=timeout)
            except subprocess.TimeoutExpired:
                continue
            f.seek(0)
            return f.read().decode("utf-8", "replace")
    raise AssertionError(f"{args[0]} did not finish in {tries} tries")


def wine_reg(*args):
    return wine_output(["reg", *args])


def set_remembered_port(number, kind="REG_DWORD"):
    """Remembers `number` as the updater would (REG_DWORD), or as 4 raw bytes (REG_BINARY), which
    the updater reads the same but never writes: a later REG_DWORD shows that it wrote."""
    if number is None:
        wine_reg("delete", SETTINGS_KEY, "/f")
    elif kind == "REG_BINARY":
        wine_reg("add", SETTINGS_KEY, "/v", "COMport", "/t", "REG_BINARY", "/d",
                 number.to_bytes(4, "little").hex(), "/f")
    else:
        wine_reg("add", SETTINGS_KEY, "/v", "COMport", "/t", kind, "/d", str(number), "/f")


def remembered_port():
    """(type, number) of the remembered port, or None."""
    out = wine_reg("query", SETTINGS_KEY, "/v", "COMport")
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "COMport":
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
    out = wine_output([PEEK])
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


def click(target):
    x, y = target.centre()
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=ENV, check=True)


def press_return(window):
    subprocess.run(["xdotool", "search", "--name", f"^{window.text}$", "windowfocus", "--sync"], env=ENV)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=ENV, check=True)


def screenshot(name):
    folder = os.path.join(BUILD, "screenshots")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    subprocess.run(["import", "-window", "root", path], env=ENV, check=False)
    return path


# --- the device and the parent program ------------------------------------------------------

class Simulator:
    """kt850d-sim on its own pseudo-terminal, linked as COM `port` of the test prefix."""

    def __init__(self, port, *options):
        self.folder = tempfile.mkdtemp(prefix="kt850d-sim-")
        self.image_path = os.path.join(self.folder, "received.bin")
        self.report_path = os.path.join(self.folder, "report.json")
        link = ktrig.port_link(port)
        if os.path.lexists(link):
            os.unlink(link)
        self.proc = subprocess.Popen([SIMULATOR, "--link", link, "--image", self.image_path,
                                      "--report", self.report_path, *options],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_for("the simulator's link", lambda: os.path.lexists(link) or self.proc.poll() is not None, 10)
        if self.proc.poll() is not None:
            raise AssertionError("simulator failed: " + self.proc.stderr.read())

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=timeout)
        return self.report()

    def wait(self, timeout):
        self.proc.wait(timeout=timeout)
        return self.report()

    def report(self):
        with open(self.report_path, encoding="utf-8") as f:
            return json.load(f)

    def received_image(self):
        with open(self.image_path, "rb") as f:
            return f.read()


def sample_image(size, seed=1):
    state = seed
    out = bytearray()
    for _ in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(state >> 16 & 0xFF)
    return bytes(out)


class Launch:
    """The launcher (and so the updater) running with a firmware file."""

    def __init__(self, image, *options, title="KT850D test", comment="Проверка обновления."):
        self.image_file = write_image(image)
        self.proc = subprocess.Popen([RUN, LAUNCHER, "--title", title, "--comment", comment, *options,
                                      self.image_file], env=ENV, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def wait(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError(f"the updater did not end within {timeout} s")
        self.output = self.proc.stdout.read()
        os.unlink(self.image_file)
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()


def end_stray_programs():
    """Ends updater processes of this prefix that a failed test left behind, so their windows
    do not stand in the way of the next test's clicks."""
    prefix = ENV["WINEPREFIX"].encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"kt850d-updater.exe" not in f.read():
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"WINEPREFIX=" + prefix + b"\0" not in f.read() + b"\0":
                    continue
            os.kill(int(pid), 9)
        except (OSError, ProcessLookupError):
            continue


def write_image(data):
    fd, path = tempfile.mkstemp(prefix="kt850d-image-", suffix=".bin")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path
