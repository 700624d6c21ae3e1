#!/usr/bin/env python3
"""A start of the updater in test mode under Wine's `trace+file` channel, which shows every
CreateFileW: no port that the serial drivers list under HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM
is opened to probe it, and every other number from 1 to 256 is probed exactly once (opening a
Bluetooth port waits seconds for its radio). The probes are the opens with the attributes
FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL (0x40000080); the window's own open of its port
(0x40000000) is not one. Wine fills that key for every COM port it maps."""
import collections
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "rig"))
import ktapp  # noqa: E402
import ktrig  # noqa: E402

PROBE_ATTRIBUTES = "0x40000080"
OPEN = re.compile(r'CreateFileW L"[^"]*?COM(\d+)".*attributes (0x[0-9a-fA-F]+)')


def registered_numbers():
    listed = set()
    for line in ktapp.wine_reg("query", r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM").splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] == "REG_SZ" and re.fullmatch(r"COM\d+", fields[2]):
            listed.add(int(fields[2][3:]))
    return listed


def traced_start():
    """The test-mode window started with the file channel traced, closed by its exit button."""
    env = ktrig.wine_env()
    env["WINEDEBUG"] = "trace+file"
    env["KT_HEAP_CHECK"] = ""  # its channel would be mixed into the trace
    program = ktrig.WineProgram([ktapp.UPDATER, "--test_gui"], env=env)
    try:
        window = ktapp.wait_for("the test-mode window", ktapp.main_window, 60)
        ktapp.click(window.find("Выход", "Button"))
        code = program.wait(60)
        return code, program.output()
    finally:
        if program.poll() is None:
            program.kill()
        program.close()


def main():
    listed = registered_numbers()
    failures = []
    if not listed:
        failures.append("Wine lists no COM port under SERIALCOMM: nothing would be spared the probe")
    code, trace = traced_start()
    probes = collections.Counter()
    for line in trace.splitlines():
        match = OPEN.search(line)
        if match and match.group(2).lower() == PROBE_ATTRIBUTES:
            probes[int(match.group(1))] += 1
    print(f"listed by the drivers: {sorted(listed)}; probed: {len(probes)} numbers, "
          f"{sum(probes.values())} opens; exit code {code}")
    for n in sorted(listed):
        if probes[n]:
            failures.append(f"COM{n} is listed by its driver but was probed {probes[n]} times")
    for n in range(1, 257):
        if n not in listed and probes[n] != 1:
            failures.append(f"COM{n} was probed {probes[n]} times, expected once")
    if code != 127:
        failures.append(f"exit code {code} after the exit button, expected 127")
    for f in failures[:20]:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
