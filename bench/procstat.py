"""What a Linux process costs, read from /proc: CPU time and wake-ups summed over its threads,
its resident memory and the peak of it, and whether it holds a file open. The benchmark measures
the updater's Wine process with these; the largest-image test samples its memory with them too.
Which process is which is the caller's business (ktapp.wine_pids finds this prefix's)."""
import os
import threading


def _sum_over_threads(pid, file, value):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/{file}") as f:
                total += value(f)
        except (OSError, StopIteration):
            pass  # the thread ended meanwhile
    return total


def cpu_seconds(pid):
    """CPU time of all threads of a process, from the scheduler's nanosecond counters."""
    return _sum_over_threads(pid, "schedstat", lambda f: int(f.read().split()[0])) / 1e9


def wakeups(pid):
    """Voluntary context switches of all threads: each is one sleep ended by a wake-up."""
    return _sum_over_threads(pid, "status", lambda f: next(int(line.split()[1]) for line in f
                                                           if line.startswith("voluntary_ctxt_switches")))


def memory(pid, keys):
    """The `keys` of /proc/PID/status that the kernel gives in kB (VmRSS, VmHWM, RssAnon...),
    in bytes; those it does not list are left out. None once the process is gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in keys:
                    values[key] = int(rest.split()[0]) * 1024
    except OSError:
        return None
    return values


class PeakMemory:
    """Follows the peak working set (VmHWM: what Wine reports as PeakWorkingSetSize) of the
    process that `find_pid()` names, once it names one, until that process ends."""

    def __init__(self, find_pid):
        self.find_pid, self.peak = find_pid, None
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def _follow(self):
        pid = None
        while not self._done.is_set():
            pid = pid or self.find_pid()
            if pid is not None:
                peak = (memory(pid, ("VmHWM",)) or {}).get("VmHWM")
                if peak is None:
                    return
                self.peak = peak
            self._done.wait(0.05)

    def stop(self):
        self._done.set()
        self._thread.join()
        return self.peak


def holds_open(pids, path):
    """Whether one of the processes `pids` has `path` (a resolved path) open."""
    for pid in pids:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                    return True
            except OSError:
                pass
    return False
