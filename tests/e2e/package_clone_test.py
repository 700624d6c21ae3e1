#!/usr/bin/env python3
"""scripts/package.sh as a release is made: from a fresh clone of the committed tree, building
everything it ships itself. The zip holds the three programs (the console flasher among them),
README-PC.txt and SHA256SUMS, and the Linux tarball the Linux flasher. It builds two trees from
nothing (several minutes), so it runs only with KT_LONG_TESTS=1 and otherwise reports itself
skipped.

    package_clone_test.py VERSION"""
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

SOURCE = os.environ["KT_SOURCE_DIR"]
BUILD = os.environ["KT_BUILD_DIR"]
VERSION = sys.argv.pop(1)
ZIP_NAME = f"kt850d-updater-{VERSION}-win64"
TAR_NAME = f"kt850d-flash-{VERSION}-linux-x86_64"


def deps_dir():
    """The fetched third-party sources this build tree uses, so the clone fetches nothing."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("KT_DEPS_DIR:"):
                return line.split("=", 1)[1].strip()
    return os.path.join(SOURCE, "build", "deps")


@unittest.skipUnless(os.environ.get("KT_LONG_TESTS") == "1", "set KT_LONG_TESTS=1 to package from a fresh clone")
class FreshClone(unittest.TestCase):
    def test_the_release_of_a_fresh_clone_holds_every_program(self):
        work = tempfile.mkdtemp(prefix="kt850d-clone-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        clone = os.path.join(work, "kt850d")
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", SOURCE, clone], check=True, timeout=120)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KT_")}
        env.update(KT_DEPS_DIR=deps_dir(), KT_JOBS=os.environ.get("KT_JOBS", "4"))
        made = subprocess.run([os.path.join(clone, "scripts", "package.sh")], env=env, cwd=clone,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=3000)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        dist = os.path.join(clone, "dist")
        with zipfile.ZipFile(os.path.join(dist, ZIP_NAME + ".zip")) as z:
            self.assertEqual(sorted(z.namelist()), sorted(f"{ZIP_NAME}/{name}" for name in (
                "README-PC.txt", "SHA256SUMS", "kt850d-flash.exe", "kt850d-launch.exe", "kt850d-updater.exe")))
            readme = z.read(f"{ZIP_NAME}/README-PC.txt").decode("utf-8")
        self.assertIn("kt850d-flash.exe --help", readme)
        self.assertEqual(sorted(os.listdir(os.path.join(dist, ZIP_NAME + "-debug"))), [
            "kt850d-flash.exe.debug", "kt850d-launch.exe.debug", "kt850d-updater.exe.debug"])
        with tarfile.open(os.path.join(dist, TAR_NAME + ".tar.gz")) as t:
            files = sorted(m.name for m in t.getmembers() if m.isfile())
        self.assertEqual(files, [f"{TAR_NAME}/SHA256SUMS", f"{TAR_NAME}/kt850d-flash"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
