#!/usr/bin/env python3
"""scripts/package.sh as a release is made: from a fresh clone of the committed tree, building
everything it ships itself. The zip holds the three programs (the console flasher among them),
README-PC.txt and SHA256SUMS, and the Linux tarball the Linux flasher; two clones of one commit in
folders of different names give the same zip and tarball, byte for byte. It builds trees from
nothing (several minutes each), so it runs only with KT_LONG_TESTS=1 and otherwise reports itself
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
    def package_clone(self, folder):
        """Packages a fresh clone of the committed tree made in a new folder named `folder`; its
        dist folder."""
        work = tempfile.mkdtemp(prefix="kt850d-clone-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        clone = os.path.join(work, folder)
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", SOURCE, clone], check=True, timeout=120)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KT_") and k != "SOURCE_DATE_EPOCH"}
        env.update(KT_DEPS_DIR=deps_dir(), KT_JOBS=os.environ.get("KT_JOBS", "4"))
        made = subprocess.run([os.path.join(clone, "scripts", "package.sh")], env=env, cwd=clone,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=3000)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        return os.path.join(clone, "dist")

    def test_two_clones_of_one_commit_give_the_same_release(self):
        first, second = self.package_clone("kt850d"), self.package_clone("another-name")
        for name in (ZIP_NAME + ".zip", TAR_NAME + ".tar.gz"):
            with open(os.path.join(first, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
                same = a.read() == b.read()
            if not same and name.endswith(".zip"):
                with zipfile.ZipFile(os.path.join(first, name)) as a, zipfile.ZipFile(os.path.join(second, name)) as b:
                    differ = [i.filename for i in a.infolist() if a.read(i) != b.read(i.filename)]
                self.fail(f"{name} differs between the clones, in {differ}")
            self.assertTrue(same, f"{name} differs between the clones")

    def test_the_release_of_a_fresh_clone_holds_every_program(self):
        dist = self.package_clone("kt850d")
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
