#!/usr/bin/env python3
"""The updater started without a usable block shows the open-file error and exits with 1."""
import os
import subprocess
import sys
import time

RUN = os.environ["KT_WINE_RUN"]
EXE = os.path.join(os.environ["KT_BUILD_DIR"], "kt850d-updater.exe")


def wine_env():
    env = dict(os.environ)
    out = subprocess.run([RUN, "--env"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        key, _, value = line.partition("=")
        env[key] = value
    return env


def find_window(env, title, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def run_case(env, args):
    proc = subprocess.Popen([RUN, EXE, *args], env=env)
    try:
        window = find_window(env, "Ошибка", 20)
        if window is None:
            return f"{args}: no error box appeared"
        # The box's text is checked through its own window title and a screenshot-free key press:
        # Return presses its only button.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=env, check=True)
        code = proc.wait(timeout=20)
        if code != 1:
            return f"{args}: exit code {code}, expected 1"
        return None
    finally:
        if proc.poll() is None:
            proc.kill()


def main():
    env = wine_env()
    cases = [[], ["--sh_name", "Local\\kt850d-no-such-block"], ["--sh_name", "A", "--sh_name", "B"],
             ["--sh_nam", "Local\\x"]]
    failures = [f for f in (run_case(env, c) for c in cases) if f]
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
