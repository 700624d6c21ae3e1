#!/usr/bin/env python3
"""The release that scripts/package.sh makes from this build tree, as a user unpacks it: the
sums match, every program is small, carries the project's version block and links to its debug
file beside the zip, and the programs start under Wine: the updater without a block shows its
error box and exits 1, the launcher's --help prints its usage.

    package_test.py VERSION"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402

VERSION = sys.argv.pop(1) if len(sys.argv) > 1 else None
PACKAGE = os.path.join(ktapp.SOURCE, "scripts", "package.sh")
NAME = f"kt850d-updater-{VERSION}-win64"
MAX_PROGRAM_BYTES = 3 * 1024 * 1024
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def version_block(exe_bytes):
    """(file version, product version, the FileVersion string) of a program's version block,
    read from the resource bytes: the fixed part after the "VS_VERSION_INFO" key, the string
    after the "FileVersion" key."""
    start = exe_bytes.find("VS_VERSION_INFO".encode("utf-16-le"))
    if start < 0:
        return None
    fixed = exe_bytes.find(struct.pack("<I", FIXED_FILE_INFO_SIGNATURE), start)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", exe_bytes, fixed)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"

    key = "FileVersion\0".encode("utf-16-le")
    at = exe_bytes.find(key, fixed) + len(key)
    at += at % 4  # the value starts on a 32-bit boundary
    end = exe_bytes.find(b"\0\0", at)
    end += (end - at) % 2
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), exe_bytes[at:end].decode("utf-16-le")


def debug_link(exe_path):
    """(file name, CRC-32) that a program's .gnu_debuglink section names, or None."""
    with tempfile.TemporaryDirectory() as scratch:
        section = os.path.join(scratch, "link")
        out = subprocess.run(["x86_64-w64-mingw32-objcopy", "--dump-section", f".gnu_debuglink={section}",
                              exe_path, os.path.join(scratch, "copy.exe")], capture_output=True, text=True)
        if out.returncode != 0:
            return None
        with open(section, "rb") as f:
            data = f.read()
    name = data[:data.index(b"\0")]
    crc_at = (len(name) + 1 + 3) & ~3  # after the name's NUL, padded to 4 bytes
    return name.decode(), struct.unpack_from("<I", data, crc_at)[0]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dist = tempfile.mkdtemp(prefix="kt850d-dist-")
        cls.made = subprocess.run([PACKAGE, "--no-build"], env=dict(os.environ, KT_DIST_DIR=cls.dist),
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        cls.unpacked = os.path.join(cls.dist, "unpacked")
        if cls.made.returncode == 0:
            with zipfile.ZipFile(os.path.join(cls.dist, NAME + ".zip")) as z:
                z.extractall(cls.unpacked)
        cls.folder = os.path.join(cls.unpacked, NAME)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dist, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)

    def programs(self):
        return sorted(f for f in os.listdir(self.folder) if f.endswith(".exe"))

    def test_the_zip_holds_the_programs_the_text_and_sums_that_match(self):
        files = sorted(os.listdir(self.folder))
        for required in ("kt850d-updater.exe", "kt850d-launch.exe", "README-PC.txt", "SHA256SUMS"):
            self.assertIn(required, files)
        with open(os.path.join(self.folder, "SHA256SUMS")) as f:
            sums = dict(reversed(line.split(None, 1)) for line in f.read().splitlines())
        self.assertEqual(sorted(sums), sorted(set(files) - {"SHA256SUMS"}))
        for name, digest in sums.items():
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)
        with open(os.path.join(self.folder, "README-PC.txt"), "rb") as f:
            text = f.read().decode("utf-8")
        self.assertIn(VERSION, text.splitlines()[0])
        self.assertNotIn("@", text)

    def test_each_program_is_small_carries_the_version_and_links_its_debug_file(self):
        debug_folder = os.path.join(self.dist, NAME + "-debug")
        for program in self.programs():
            with self.subTest(program=program):
                path = os.path.join(self.folder, program)
                self.assertLess(os.path.getsize(path), MAX_PROGRAM_BYTES)
                with open(path, "rb") as f:
                    self.assertEqual(version_block(f.read()), (VERSION, VERSION, VERSION))
                link = debug_link(path)
                self.assertIsNotNone(link, "no debug link")
                with open(os.path.join(debug_folder, link[0]), "rb") as f:
                    debug = f.read()
                self.assertEqual(link, (program + ".debug", zlib.crc32(debug)))
                self.assertIn(b".debug_info", debug)

    def test_the_updater_without_a_block_shows_its_error_box_and_exits_1(self):
        updater = ktrig.WineProgram([os.path.join(self.folder, "kt850d-updater.exe")])
        try:
            box = ktapp.wait_for("the error box", lambda: ktapp.message_box() or updater.poll() is not None, 60)
            self.assertIsNone(updater.poll(), "the updater ended before any box")
            self.assertEqual((box.text, ktapp.message_text(box)), ("Ошибка", "Невозможно открыть файл"))
            self.assertEqual(ktapp.dismiss_box(box, updater), 1)
        finally:
            updater.close()

    def test_the_launcher_prints_its_usage(self):
        result = ktrig.run_wine([os.path.join(self.folder, "kt850d-launch.exe"), "--help"], timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("usage: kt850d-launch [options] FIRMWARE", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
