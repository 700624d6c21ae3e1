"""A line between the updater's COM port and the device simulator that misbehaves on purpose.

The relay puts COM `port` of the Wine prefix on one pseudo-terminal (the updater's side) and opens
a second one whose slave the simulator takes with --device. Bytes towards the device may get bits
flipped at a per-byte rate from a seeded generator; answers towards the updater are cut into
frames and handed to a rule, which decides what the updater receives instead and when. That gives
the faults the simulator does not make itself: damaged packs, a device that falls silent for a
while, duplicated or misaddressed acknowledgements, a late or a premature final result."""
import heapq
import os
import random
import select
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rig"))
import ktrig  # noqa: E402
from ktrig import ESCAPE, FLAG  # noqa: E402


def ack(index):
    return bytes([0x02, index & 0xFF, index >> 8 & 0xFF])


def ack_index(payload):
    """The pack index of an acknowledgement payload, None for anything else."""
    if len(payload) >= 3 and payload[0] == 0x02:
        return payload[1] | payload[2] << 8
    return None


class FrameSplitter:
    """Cuts a byte stream into the (still escaped) bodies between flags, whatever the chunking;
    a flag right after an escape is data, not the end of the frame."""

    def __init__(self):
        self.body = bytearray()
        self.escaped = False

    def feed(self, data):
        bodies = []
        for b in data:
            if b == FLAG and not self.escaped:
                if self.body:
                    bodies.append(bytes(self.body))
                    self.body.clear()
            else:
                self.body.append(b)
                self.escaped = b == ESCAPE and not self.escaped
        return bodies


def passthrough(payload, now):
    return [(0.0, payload)]


class LineRelay:
    """`rule(payload, seconds_since_start)` returns the answers to send instead, as a list of
    (delay in seconds, payload); every answer of the device goes through it."""

    def __init__(self, port, rule=passthrough, flip_rate=0.0, seed=1):
        self.rule = rule
        self.flip_rate = flip_rate
        self.random = random.Random(seed)
        self.flipped_bytes = 0
        self.pack_frames = []  # the index of every pack the updater sent, in order
        self._sent = ktrig.FrameDecoder()
        self.log = []
        self.com = ktrig.PtyPort(port)
        self.dev_master, self._dev_slave = ktrig.raw_pty()
        self.device_path = os.ttyname(self._dev_slave)
        self._splitter = FrameSplitter()
        self._due = []  # heap of (time, sequence, frame bytes)
        self._sequence = 0
        self._start = time.monotonic()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def now(self):
        return time.monotonic() - self._start

    def note(self, what):
        self.log.append((round(self.now(), 3), what))

    def _corrupt(self, data):
        if not self.flip_rate:
            return data
        out = bytearray(data)
        for i in range(len(out)):
            if self.random.random() < self.flip_rate:
                out[i] ^= 1 << self.random.randrange(8)
                self.flipped_bytes += 1
        return bytes(out)

    def _from_device(self, data):
        for body in self._splitter.feed(data):
            frame = bytes([FLAG]) + body + bytes([FLAG])
            payloads = ktrig.FrameDecoder().feed(frame)
            if not payloads:  # not ours to judge: pass on what the device sent
                self._schedule(0.0, frame)
                continue
            for delay, payload in self.rule(payloads[0], self.now()):
                self._schedule(delay, ktrig.encode_frame(payload))

    def _schedule(self, delay, frame):
        self._sequence += 1
        heapq.heappush(self._due, (time.monotonic() + delay, self._sequence, frame))

    def _run(self):
        device_open = True
        while not self._stop.is_set():
            now = time.monotonic()
            while self._due and self._due[0][0] <= now:
                self.com.offer(heapq.heappop(self._due)[2])
            wait = min(0.05, max(0.0, self._due[0][0] - now)) if self._due else 0.05
            sources = [self.com.master] + ([self.dev_master] if device_open else [])
            ready, _, _ = select.select(sources, [], [], wait)
            if self.com.master in ready:
                try:
                    data = os.read(self.com.master, 65536)
                except OSError:
                    data = b""
                for payload in self._sent.feed(data):
                    if payload[:1] == b"\x02" and len(payload) >= 3:
                        self.pack_frames.append(payload[1] | payload[2] << 8)
                if data and device_open:
                    os.write(self.dev_master, self._corrupt(data))
            if self.dev_master in ready:
                try:
                    self._from_device(os.read(self.dev_master, 65536))
                except OSError:  # the simulator has ended
                    device_open = False

    def pack_repeats(self):
        return len(self.pack_frames) - len(set(self.pack_frames))

    def close(self):
        """Ends the relay; the simulator then sees its far end gone and ends too."""
        self._stop.set()
        self._thread.join()
        os.close(self.dev_master)
        os.close(self._dev_slave)
        self.com.close()
