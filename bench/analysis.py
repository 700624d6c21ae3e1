"""Timing figures from kt850d-sim reports: what crossed the line, when, and how long each side
took. Pure functions of a report and the image that was sent, so they can be checked against
hand-made reports.

The simulator's pacing (tools/kt850d-sim/SerialLine) is a line's: a received byte has arrived
one byte time after it was read or after the byte before it arrived, whichever is later; the
events of a received frame carry the time its last byte arrived, when the device handled it.
An answer is queued then, starts to leave as soon as the device's line is free, and each of its
bytes is written when it has wholly left, one byte time after the one before. So from an
event's time and the frame's length on the line the start of the first received byte and the
end of the last sent byte can be placed.
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rig"))
import ktrig  # noqa: E402  (the line format, shared with the test rig)

PACK_DATA = 128


def byte_time(baud):
    return 10.0 / baud  # 8N1: start bit, eight data bits, stop bit


def frame_length(payload):
    """Bytes a payload takes on the line, flags, CRC and escapes included."""
    return len(ktrig.encode_frame(payload))


def data_pack(image, index):
    chunk = image[index * PACK_DATA:(index + 1) * PACK_DATA]
    return bytes([0x02, index & 0xFF, index >> 8 & 0xFF]) + chunk + bytes(PACK_DATA - len(chunk))


def received_payload(event, image):
    """The payload of a frame the device received, rebuilt from its event (None for events
    that are not received frames)."""
    kind = event["type"]
    if kind == "pack":
        return data_pack(image, event["index"])
    if kind == "request":
        return b"\x01"
    if kind == "gogogo":
        return bytes([0x03]) + event["length"].to_bytes(4, "little")
    if kind == "reset":
        return b"\x04"
    return None


def percentile(values, fraction):
    """Nearest-rank percentile (0 < fraction <= 1)."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * fraction // 1))
    return ordered[int(rank) - 1]


class Line:
    """The frames of one session placed on the line, each as (start of its first byte, end of
    its last byte, event, length), in seconds of the simulator's clock."""

    def __init__(self, report, image, baud):
        self.tick = byte_time(baud) if baud else 0.0
        self.received = []  # (first byte, last byte, event, length)
        self.sent = []      # (first byte, last byte, event, length)
        device_free = 0.0
        for event in report["events"]:
            t = event["t_ms"] / 1000.0
            payload = received_payload(event, image)
            if payload is not None:
                n = frame_length(payload)
                self.received.append((t - n * self.tick, t, event, n))
            elif event["type"] == "answer" and not event.get("dropped"):
                n = frame_length(bytes.fromhex(event["payload"]))
                start = max(t, device_free)
                device_free = start + n * self.tick
                self.sent.append((start, device_free, event, n))

    def result_answer(self):
        return next(s for s in self.sent if s[2]["payload"].startswith("03"))

    def first_pack(self):
        return next(r for r in self.received if r[2]["type"] == "pack")

    def window(self):
        """From the first byte of pack 0 to the end of the result answer's last byte."""
        return self.first_pack()[0], self.result_answer()[1]

    def bytes_in_window(self):
        begin, end = self.window()
        received = sum(r[3] for r in self.received if begin <= r[0] and r[1] <= end)
        sent = sum(s[3] for s in self.sent if begin <= s[0] and s[1] <= end)
        return received, sent

    def overlapped_seconds(self):
        """How long, within the window, the device sent while it was also receiving: an answer
        to a request sent just before a pack runs while the pack arrives, so the limit, which
        counts each direction's bytes one after the other, holds it twice."""
        begin, end = self.window()
        received = [(r[0], r[1]) for r in self.received if begin <= r[0] and r[1] <= end]
        total, i = 0.0, 0
        for first, last, _, _ in self.sent:
            if first < begin or last > end:
                continue
            while i < len(received) and received[i][1] <= first:
                i += 1
            j = i
            while j < len(received) and received[j][0] < last:
                total += max(0.0, min(last, received[j][1]) - max(first, received[j][0]))
                j += 1
        return total

    def turnarounds(self):
        """For every acknowledgement: from the end of its last byte to the start of the first
        byte of the next frame from the far end."""
        out = []
        following = iter(self.received)
        upcoming = next(following, None)
        for _, last, event, _ in self.sent:
            if not event["payload"].startswith("02"):
                continue
            queued = event["t_ms"] / 1000.0
            while upcoming is not None and upcoming[1] <= queued:
                upcoming = next(following, None)
            if upcoming is None:
                break
            out.append(upcoming[0] - last)
        return out

    def pack_rate(self):
        """Packs per second from the arrival of pack 0 to that of the last pack."""
        packs = [r for r in self.received if r[2]["type"] == "pack" and not r[2]["repeat"]]
        if len(packs) < 2:
            return None
        return (len(packs) - 1) / (packs[-1][1] - packs[0][1])

    def pack_intervals_by_tenth(self):
        """Mean time per pack in each tenth of the transfer: flat when the cost per pack does not
        grow with the pack number."""
        times = [r[1] for r in self.received if r[2]["type"] == "pack" and not r[2]["repeat"]]
        step = (len(times) - 1) // 10
        if step < 1:
            return []
        return [(times[i + step] - times[i]) / step for i in range(0, step * 10, step)]

    def transfer_seconds(self):
        """From the arrival of pack 0 to the result answer being queued (no pacing)."""
        return self.result_answer()[0] - self.first_pack()[1]


def update_summary(report, image, baud):
    """Wall time against the wire-time limit of the bytes that crossed in the same window.
    The simulator stamps a frame and its answer with the frame's last byte's arrival, so its own
    processing time adds nothing to the limit here."""
    line = Line(report, image, baud)
    begin, end = line.window()
    received, sent = line.bytes_in_window()
    limit = (received + sent) * line.tick
    overlapped = line.overlapped_seconds()
    return {
        "wall_s": end - begin,
        "limit_s": limit,
        "bytes_to_device": received,
        "bytes_from_device": sent,
        "ratio": (end - begin) / limit,
        "overlapped_s": overlapped,
        "ratio_overlap_once": (end - begin) / (limit - overlapped),
    }


def turnaround_summary(report, image, baud):
    values = Line(report, image, baud).turnarounds()
    return {
        "count": len(values),
        "median_ms": statistics.median(values) * 1000.0,
        "p99_ms": percentile(values, 0.99) * 1000.0,
        "max_ms": max(values) * 1000.0,  # a repeat after a time-out shows here
    }


def departure_lateness(report, image, baud):
    """How much later than its end on the line each answer's last byte was written to the pty
    (`written_ms`), median and 99th percentile in ms: the simulator's own lateness, which holds
    the far end's next frame back and so counts in its turnaround. None without such answers."""
    late = [s[2]["written_ms"] / 1000.0 - s[1] for s in Line(report, image, baud).sent if "written_ms" in s[2]]
    if not late:
        return None
    return {"median_ms": statistics.median(late) * 1000.0, "p99_ms": percentile(late, 0.99) * 1000.0}


def bracketed_ratios(longs, shorts):
    """For every long run, its value over the mean of the short runs just before and just after
    it (the one there is at either end of the session); `longs` and `shorts` are (order, value)
    pairs, `order` telling which run came first. A drift of the machine through the session then
    weighs on both sides of each ratio. None for a long run with no short run at all."""
    ratios = []
    for order, value in longs:
        before = [v for o, v in sorted(shorts) if o < order][-1:]
        after = [v for o, v in sorted(shorts) if o > order][:1]
        beside = before + after
        ratios.append(value / statistics.mean(beside) if beside else None)
    return ratios


def spread(values):
    """Minimum, median and maximum of repeated measurements, and whether they agree: the
    largest and the smallest within `AGREEMENT` of each other (None values are left out)."""
    values = [v for v in values if v is not None]
    if not values:
        return {"min": None, "median": None, "max": None, "count": 0, "agree": None}
    low, high = min(values), max(values)
    return {"min": low, "median": statistics.median(values), "max": high, "count": len(values),
            "agree": high <= low * (1 + AGREEMENT) if low > 0 else high == low}


# Repetitions of one measurement in one run agree when they lie within 1 % of each other.
AGREEMENT = 0.01
