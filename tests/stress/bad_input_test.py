#!/usr/bin/env python3
"""Bad input through the real updater under Wine: hand-over blocks that are malformed in every way
a careless parent could make them (put into the mapping raw by kt-block-host.exe), and hostile
command lines. A rejected input must give the open-file error box and exit code 1, never a crash
and never a main window; an input the rules accept must bring up the main window with its title."""
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402
from ktrig import load_tests  # noqa: E402,F401  (CTest runs the cases in shards)

HOST = os.path.join(ktapp.BUILD, "tests", "stress", "kt-block-host.exe")
UPDATER_WIN = ktrig.windows_path(ktapp.UPDATER)
PORT = 5
ERROR_CAPTION, ERROR_TEXT = "Ошибка", "Невозможно открыть файл"
NO_RESULT = 127
MAX_IMAGE = 65535 * 128
PAGE = 4096


def utf16(text):
    return text.encode("utf-16-le")


def block(title=b"", comment=b"", image=b"\x5a", a=None, b=None, length=None, width=327, lines=11):
    """A hand-over block; a, b and length default to the true sizes and may be set to lie."""
    a = len(title) if a is None else a
    b = len(comment) if b is None else b
    length = len(image) if length is None else length
    return struct.pack("<5I", width, lines, a, b, length) + title + comment + image


# (case, block bytes, mapping size or None for the block's own size)
REJECTED_BLOCKS = [
    ("odd title size", block(title=utf16("AB") + b"C", image=b"\1" * 200), None),
    ("odd comment size", block(comment=utf16("x") + b"y", image=b"\1" * 200), None),
    # Each sum wraps to a small number in 32 bits, which a 32-bit check would find satisfied.
    ("A + B wrap 32 bits", block(a=0x80000000, b=0x80000000, image=b"\1" * 16), None),
    ("A + L wrap 32 bits", block(title=b"ab", length=0xFFFFFFFE, image=b""), None),
    ("A alone near 4 GiB", block(a=0xFFFFFFFE, image=b"\1" * 64), None),
    ("L = 0xFFFFFFFF", block(length=0xFFFFFFFF, image=b"\1" * 64), None),
    ("mapping far shorter than announced", block(title=utf16("T"), image=b"\1" * 100, length=100000), None),
    # The view is a whole page; one byte past it must be refused, whatever the page holds.
    ("announced one byte past the page", block(image=b"\1" * (PAGE - 20), length=PAGE - 19), PAGE),
    ("L = 0 with texts", block(title=utf16("Title"), comment=utf16("Comment"), image=b""), None),
    ("all-zero header", bytes(20), None),
    ("header cut short (L reads 0)", block(image=b"")[:10], None),
    ("L one past the largest image", block(image=b"\1" * (MAX_IMAGE + 1)), None),
]

# (case, block bytes, mapping size, expected window title)
ACCEPTED_BLOCKS = [
    ("texts without NUL", block(title=utf16("Стресс без NUL"), comment=utf16("Комментарий без NUL"),
                                image=b"\1" * 300), None, "Стресс без NUL"),
    ("title cut at its first NUL", block(title=utf16("AB\0CD\0"), image=b"\1" * 300), None, "AB"),
    ("empty texts, one byte", block(image=b"\7"), None, ""),
    ("block filling its page exactly", block(title=utf16("Page"), image=b"\1" * (PAGE - 28)), PAGE, "Page"),
    ("largest image", block(title=utf16("Largest"), image=b"\1" * MAX_IMAGE), None, "Largest"),
    # The two layout hints are the parent's to choose; no value may keep the window from opening.
    ("layout hints at their maximum", block(title=utf16("Hints"), image=b"\1", width=0xFFFFFFFF, lines=0xFFFFFFFF),
     None, "Hints"),
    ("layout hints zero", block(title=utf16("Zero"), image=b"\1", width=0, lines=0), None, "Zero"),
    ("comment lines overflowing a height", block(title=utf16("Tall"), image=b"\1", width=0x7FFFFFFF, lines=0x08000000),
     None, "Tall"),
]


# Now and then, more often on a loaded machine, Wine fails to start a process before any line of
# the program runs, and says so: a DLL whose initialisation failed ("WS2_32.dll" failed to
# initialize ... status c0000142), or the process's first memory map taken ("failed to map the
# shared user data: c0000018"). The process ends with that status, or kt-block-host's
# CreateProcessW fails (1114, 1359). Such a start is Wine's failure, not the program's, and is made
# again; the match is on Wine's own words, never on an exit code alone.
WINE_START_FAILURES = ("failed, status c0000142", "failed to map the shared user data")
WINE_START_TRIES = 3


def wine_program(args):
    # Wine's errors go to the program's output, which a case shows when a program ends early.
    return ktrig.WineProgram(args, env=ktrig.wine_env_with_errors())


def starter(args):
    """A way to start the program with `args`, as often as need be."""
    return lambda: wine_program(args)


def wine_could_not_start(program):
    text = program.output()
    return program.poll() is not None and any(failure in text for failure in WINE_START_FAILURES)


def said_by(program):
    """What a program that ended early wrote (kt-block-host names a failed start there, Wine
    the reason it could not start a process or make a window)."""
    text = program.output().strip()
    return f"; it wrote: {text}" if text else "; it wrote nothing"


_names = iter(range(1_000_000))


def fresh_name():
    return f"Local\\kt-stress-{os.getpid()}-{next(_names):06d}"


def acp(text="A"):
    """The ANSI code page and the bytes a plain (best-fit) conversion makes of `text`."""
    out = ktrig.wine_output([HOST, "--acp", text], timeout=30, tries=1).split()
    return int(out[0]), bytes.fromhex(out[1])


class Held:
    """A mapping kept open by kt-block-host --hold while the test starts the updater itself."""

    def __init__(self, data, name=None):
        self.path = ktapp.write_temp(data, "kt-stress-block-")
        args = [HOST] + (["--name", name] if name else []) + [self.path, "--hold"]
        self.host = ktrig.WineProgram(args, stderr=None)
        line = next(self.host.lines(), "").strip()
        if not line:
            raise AssertionError("kt-block-host --hold did not make the mapping")
        self.name = name or line

    def close(self):
        self.host.close()
        os.unlink(self.path)


class UpdaterRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ktapp.set_remembered_port(PORT)
        cls.port = ktrig.PtyPort(PORT)  # a line that takes what it is given, so COM5 opens

    @classmethod
    def tearDownClass(cls):
        cls.port.close()

    def no_windows_left(self):
        ktapp.wait_for("no updater window", lambda: ktapp.main_window() is None and ktapp.message_box() is None, 20)

    def first_sight(self, start, what, seen, name):
        """Starts the program and waits for seen() or its end; the program and what was seen. A
        start that Wine itself could not complete is made again, WINE_START_TRIES in all."""
        for attempt in range(1, WINE_START_TRIES + 1):
            program = start()
            try:
                sight = ktapp.wait_for(what, lambda: seen() or program.poll() is not None, 30)
            except BaseException:
                self.end_case(program, name)
                raise
            if attempt == WINE_START_TRIES or not wine_could_not_start(program):
                return program, sight
            print(f"{what}: Wine could not start it (try {attempt}){said_by(program)}", file=sys.stderr, flush=True)
            self.end_case(program, name)

    def expect_error_box(self, start, what, name=None):
        """The open-file box without a main window; once dismissed the process exits with 1."""
        program, box = self.first_sight(start, f"the error box ({what})", ktapp.message_box, name)
        try:
            if program.poll() is not None:
                self.fail(f"{what}: ended with {program.poll()} before any box{said_by(program)}")
            self.assertEqual((box.text, ktapp.message_text(box)), (ERROR_CAPTION, ERROR_TEXT), what)
            self.assertIsNone(ktapp.main_window(), f"{what}: a main window was shown")
            for _ in range(10):  # the key may reach the box before it has the focus
                ktapp.press_return(box)
                try:
                    program.proc.wait(timeout=2)
                    break
                except subprocess.TimeoutExpired:
                    continue
            self.assertEqual(program.poll(), 1, f"{what}: exit code")
        finally:
            self.end_case(program, name)

    def expect_main_window(self, start, what, title, name=None):
        """The main window with `title` and no box; the exit button ends it without a result."""
        program, window = self.first_sight(start, f"the main window ({what})",
                                           lambda: ktapp.main_window() or ktapp.message_box(), name)
        try:
            self.assertIsNone(program.poll(), f"{what}: ended with {program.poll()} without a window{said_by(program)}")
            self.assertEqual(window.cls, ktapp.MAIN_WINDOW_CLASS, f"{what}: box {ktapp.message_text(window)!r}")
            self.assertEqual(window.text, title, what)
            button = window.find("Выход", "Button")
            self.assertIsNotNone(button, f"{what}: no exit button")
            ktapp.click(button)
            try:
                code = program.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.fail(f"{what}: a click on the exit button did not end the updater; window "
                          f"{window.right - window.left}x{window.bottom - window.top} at {window.left},{window.top}, "
                          f"button {button.right - button.left}x{button.bottom - button.top} at {button.left},{button.top}")
            self.assertEqual(code, NO_RESULT, f"{what}: exit code")
        finally:
            self.end_case(program, name)

    def end_case(self, program, name):
        """Ends what a case started: a killed kt-block-host leaves its updater running, and a
        window left behind would be taken for the next case's."""
        program.close()
        if name:
            ktapp.end_programs("kt850d-updater.exe", containing=name)
        self.no_windows_left()

    def start_hosted(self, data, size):
        """The updater to be started by kt-block-host on a fresh mapping: its starter and the
        mapping's name."""
        path = ktapp.write_temp(data, "kt-stress-block-")
        self.addCleanup(os.unlink, path)
        name = fresh_name()
        args = [HOST, "--name", name] + (["--size", str(size)] if size else []) + [path, UPDATER_WIN]
        return starter(args), name

    def start_updater(self, args):
        return starter([ktapp.UPDATER, *args])


class MalformedBlocks(UpdaterRuns):
    def test_rejected_blocks_give_the_error_box_and_exit_1(self):
        for case, data, size in REJECTED_BLOCKS:
            with self.subTest(case):
                start, name = self.start_hosted(data, size)
                self.expect_error_box(start, case, name)

    def test_accepted_blocks_show_the_window_with_their_title(self):
        for case, data, size, title in ACCEPTED_BLOCKS:
            with self.subTest(case):
                start, name = self.start_hosted(data, size)
                self.expect_main_window(start, case, title, name)


# A Windows command line holds at most 32,767 characters; Wine refuses to start a program with a
# longer one ("command line too long", exit 1, the updater never runs), so 40,000 characters cannot
# reach the updater at all. 32,000 is about the longest word that still leaves room for the rest.
LONG = "x" * 32000
GOOD_BLOCK = block(title=utf16("Командная строка"), image=b"\1" * 300)
GOOD_TITLE = "Командная строка"


class HostileCommandLines(UpdaterRuns):
    def setUp(self):
        self.held = Held(GOOD_BLOCK)
        self.addCleanup(self.held.close)

    def args(self, template):
        return [word.replace("@NAME@", self.held.name) for word in template]

    def test_rejected_command_lines_give_the_error_box(self):
        cases = [
            ["--sh_name="],
            ["-s", ""],
            ["--sh_name"],  # the value is missing: the parse fails
            ["-s"],
            ["--sh_name=" + LONG],
            ["--sh_name=@NAME@" + LONG],
            ["--sh_name", "Local\\Блок-ζ-" + LONG[:10]],
            # A parse that fails is ignored as a whole, the good name with it.
            ["--sh_name=@NAME@", "--test_gui=1"],
            ["--test_gui", "--sh_name="],  # an empty adjacent value fails the parse, test_gui too
            ["--sh_name", "@NAME@", "--autostart=yes"],
            ["--sh_name", "@NAME@", "-s", "@NAME@"],
            # Not options of this program: skipped, and no name is set.
            ["/sh_name", "@NAME@"],
            ["--SH_NAME", "@NAME@"],
            ["--sh_nam", "@NAME@"],
            ["--" + LONG, "@NAME@"],
        ]
        for template in cases:
            with self.subTest(" ".join(w[:40] for w in template)):
                self.expect_error_box(self.start_updater(self.args(template)), template[0][:40], self.held.name)

    def test_accepted_command_lines_open_the_block(self):
        cases = [
            ["--sh_name=@NAME@"],
            ["-s@NAME@"],
            ["--foo", "--sh_name", "@NAME@"],
            ["extra", "--sh_name", "@NAME@"],
            ["--bogus=" + LONG, "--sh_name", "@NAME@"],
            [LONG, "-d", "-s", "@NAME@"],
        ]
        for template in cases:
            with self.subTest(" ".join(w[:40] for w in template)):
                self.expect_main_window(self.start_updater(self.args(template)), template[0][:40], GOOD_TITLE,
                                        self.held.name)

    def test_test_gui_ignores_an_empty_name(self):
        self.expect_main_window(self.start_updater(["--test_gui", "-s", ""]), "test gui", "Test gui for updater")


class NonAsciiNames(UpdaterRuns):
    def test_a_name_the_code_page_holds_opens_and_one_it_cannot_is_refused(self):
        page, _ = acp()
        # "é" is in every Western code page; Cyrillic only in 1251. A name the code page cannot
        # hold must not be opened under a best-fit look-alike.
        for name, representable in (("Local\\kt-stress-é", page in (1250, 1252, 1254, 1257)),
                                    ("Local\\kt-stress-ключ", page == 1251)):
            with self.subTest(name=name, acp=page):
                held = Held(GOOD_BLOCK, name)
                try:
                    start = self.start_updater(["--sh_name", name])
                    if representable:
                        self.expect_main_window(start, name, GOOD_TITLE)
                    else:
                        self.expect_error_box(start, name)
                finally:
                    held.close()

    def test_a_best_fit_look_alike_is_not_opened(self):
        # Were the name converted loosely, "Ā" would become its best fit "A" and the updater would
        # open the block of the plain name, one the parent never named.
        _, fitted = acp("Ā")
        if fitted != b"A":
            self.skipTest(f"this code page best-fits Ā to {fitted!r}, not A")
        held = Held(GOOD_BLOCK, "Local\\kt-stress-look-A")
        try:
            self.expect_error_box(self.start_updater(["--sh_name", "Local\\kt-stress-look-Ā"]), "look-alike")
        finally:
            held.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
