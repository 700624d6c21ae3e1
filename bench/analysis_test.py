#!/usr/bin/env python3
"""Checks of the report arithmetic against frames and hand-made sessions whose line times are
known: a miscounted escape or a misplaced byte would shift every figure of the benchmark."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analysis  # noqa: E402

TICK = analysis.byte_time(57600)


def ms(seconds):
    return round(seconds * 1000.0, 6)


class FrameLengthTest(unittest.TestCase):
    def test_lengths_on_the_line(self):
        cases = [
            (b"\x01", 5),                # 7E 01 21 10 7E
            (b"\x02\x00\x00", 7),        # 7E 02 00 00 60 6E 7E
            (b"\x70", 6),                # 7E 70 97 65 7E 7E: the CRC's 7E is escaped
            (b"\x02\x7e\x65", 9),        # 7E 02 65 7E 65 65 35 79 7E
        ]
        for payload, length in cases:
            with self.subTest(payload=payload.hex()):
                self.assertEqual(analysis.frame_length(payload), length)

    def test_data_pack_is_padded_with_zeros(self):
        pack = analysis.data_pack(b"\x11" * 130, 1)
        self.assertEqual(pack, b"\x02\x01\x00" + b"\x11\x11" + bytes(126))


def paced_session(turnaround, image):
    """Events of a paced session of two packs and the final result, with the far end taking
    `turnaround` seconds from each answer's last byte to its next frame's first byte, and a
    request (answered with a status) just before pack 1."""
    events, t = [], 0.0
    frames = [("pack", {"index": 0}, analysis.data_pack(image, 0)),
              ("request", {}, b"\x01"),
              ("pack", {"index": 1}, analysis.data_pack(image, 1)),
              ("gogogo", {"length": len(image)}, b"\x03" + len(image).to_bytes(4, "little"))]
    answers = {"pack": lambda f: "02 %02X 00" % f["index"], "request": lambda f: "01 01 00 00",
               "gogogo": lambda f: "03 00"}
    line_free = 0.0
    for kind, fields, payload in frames:
        t += analysis.frame_length(payload) * TICK
        events.append(dict(fields, t_ms=ms(t), type=kind, repeat=False))
        answer = answers[kind](fields)
        events.append({"t_ms": ms(t), "type": "answer", "payload": answer})
        start = max(t, line_free)
        line_free = start + analysis.frame_length(bytes.fromhex(answer)) * TICK
        if kind != "request":  # the pack after a request follows it without a pause
            t = line_free + turnaround
    return {"events": events}


class PacedSessionTest(unittest.TestCase):
    image = bytes(range(200))

    def test_turnaround_is_recovered_for_every_acknowledgement(self):
        for turnaround in (0.0005, 0.002, 0.010):
            with self.subTest(turnaround=turnaround):
                report = paced_session(turnaround, self.image)
                values = analysis.Line(report, self.image, 57600).turnarounds()
                self.assertEqual(len(values), 2)
                for v in values:
                    self.assertAlmostEqual(v, turnaround, delta=2e-6)

    def test_wall_time_against_the_bytes_in_the_window(self):
        turnaround = 0.004
        report = paced_session(turnaround, self.image)
        summary = analysis.update_summary(report, self.image, 57600)
        received = sum(analysis.frame_length(p) for p in (
            analysis.data_pack(self.image, 0), b"\x01", analysis.data_pack(self.image, 1),
            b"\x03" + len(self.image).to_bytes(4, "little")))
        status = analysis.frame_length(bytes.fromhex("01 01 00 00"))
        sent = sum(analysis.frame_length(bytes.fromhex(a)) for a in ("02 00 00", "02 01 00", "03 00")) + status
        self.assertEqual((summary["bytes_to_device"], summary["bytes_from_device"]), (received, sent))
        self.assertAlmostEqual(summary["limit_s"], (received + sent) * TICK)
        # On top of the bytes: the two turnarounds. Short of them: the status answer, which
        # runs while pack 1 arrives.
        self.assertAlmostEqual(summary["wall_s"], summary["limit_s"] + 2 * turnaround - status * TICK, delta=1e-5)
        self.assertAlmostEqual(summary["overlapped_s"], status * TICK, delta=1e-6)
        self.assertAlmostEqual(summary["ratio_overlap_once"], summary["wall_s"] / (summary["limit_s"] - status * TICK))

    def test_answers_written_after_their_end_on_the_line(self):
        # The status answer was written 50 us after its end, the acknowledgement queued behind
        # it on time: the lateness is measured from where the line puts each end.
        status, ack = (analysis.frame_length(bytes.fromhex(p)) for p in ("01 01 00 00", "02 00 00"))
        events = [{"t_ms": 1.0, "type": "answer", "payload": "01 01 00 00", "written_ms": ms(0.001 + status * TICK) + 0.05},
                  {"t_ms": 1.0, "type": "answer", "payload": "02 00 00", "written_ms": ms(0.001 + (status + ack) * TICK)}]
        late = analysis.departure_lateness({"events": events}, b"", 57600)
        self.assertAlmostEqual(late["p99_ms"], 0.05, delta=1e-6)
        self.assertAlmostEqual(late["median_ms"], 0.025, delta=1e-6)
        unwritten = [{k: v for k, v in e.items() if k != "written_ms"} for e in events]
        self.assertIsNone(analysis.departure_lateness({"events": unwritten}, b"", 57600))

    def test_an_answer_queued_on_a_busy_line_waits_for_it(self):
        events = [{"t_ms": 1.0, "type": "answer", "payload": "01 01 00 00"},
                  {"t_ms": 1.0, "type": "answer", "payload": "02 00 00"}]
        sent = analysis.Line({"events": events}, b"", 57600).sent
        status, ack = (analysis.frame_length(bytes.fromhex(e["payload"])) for e in events)
        self.assertAlmostEqual(sent[1][0], 0.001 + status * TICK)
        self.assertAlmostEqual(sent[1][1], 0.001 + (status + ack) * TICK)

    def test_unpaced_rate_and_transfer_time(self):
        events = []
        for i in range(5):
            events.append({"t_ms": 2.0 * i, "type": "pack", "index": i, "repeat": False})
            events.append({"t_ms": 2.0 * i, "type": "answer", "payload": "02 %02X 00" % i})
        events.append({"t_ms": 10.0, "type": "gogogo", "length": 640})
        events.append({"t_ms": 10.0, "type": "answer", "payload": "03 00"})
        line = analysis.Line({"events": events}, bytes(640), 0)
        self.assertAlmostEqual(line.pack_rate(), 500.0)
        self.assertAlmostEqual(line.transfer_seconds(), 0.010)

    def test_cost_per_pack_by_tenth_of_the_transfer(self):
        # 21 packs, 1 ms apart in the first half and 3 ms apart in the second.
        times = [i * 1.0 if i <= 10 else 10.0 + (i - 10) * 3.0 for i in range(21)]
        events = [{"t_ms": t, "type": "pack", "index": i, "repeat": False} for i, t in enumerate(times)]
        tenths = analysis.Line({"events": events}, bytes(21 * 128), 0).pack_intervals_by_tenth()
        self.assertEqual([round(t * 1000, 6) for t in tenths], [1.0] * 5 + [3.0] * 5)


class SpreadTest(unittest.TestCase):
    def test_repetitions_agree_within_one_percent_of_the_smallest(self):
        cases = [
            ([13.00, 13.05, 13.12], True, 13.00, 13.05, 13.12),  # 0.92 % apart
            ([13.93, 12.98, 13.00], False, 12.98, 13.00, 13.93),  # the two runs of one update, 7 % apart
            ([1.0, None, 1.0101], False, 1.0, 1.00505, 1.0101),   # a run without a figure is left out
            ([5.0], True, 5.0, 5.0, 5.0),
        ]
        for values, agree, low, median, high in cases:
            with self.subTest(values=values):
                s = analysis.spread(values)
                self.assertEqual(s["agree"], agree)
                self.assertAlmostEqual(s["min"], low)
                self.assertAlmostEqual(s["median"], median)
                self.assertAlmostEqual(s["max"], high)

    def test_nothing_measured_has_no_verdict(self):
        self.assertEqual(analysis.spread([None, None])["agree"], None)


class BracketedRatioTest(unittest.TestCase):
    def test_each_long_run_against_the_short_runs_beside_it(self):
        # Every long run takes 8 short ones' time. The machine halves its speed between runs 4
        # and 5: the medians of all runs (12 s over 2 s) would read 6.
        drifting = ([(2, 8.0), (6, 16.0)], [(3, 1.0), (1, 1.0), (5, 2.0), (7, 2.0), (8, 2.0)], [8.0, 8.0])
        cases = [
            drifting,
            ([(2, 9.0)], [(1, 1.0), (3, 2.0)], [6.0]),              # the mean of both neighbours
            ([(1, 8.0), (4, 16.0)], [(2, 1.0), (3, 2.0)], [8.0, 8.0]),  # at either end, the one there is
            ([(1, 8.0)], [], [None]),
        ]
        for longs, shorts, ratios in cases:
            with self.subTest(longs=longs, shorts=shorts):
                self.assertEqual(analysis.bracketed_ratios(longs, shorts), ratios)


class PercentileTest(unittest.TestCase):
    def test_nearest_rank(self):
        values = list(range(1, 101))
        self.assertEqual(analysis.percentile(values, 0.99), 99)
        self.assertEqual(analysis.percentile(values, 0.5), 50)
        self.assertEqual(analysis.percentile([7], 0.99), 7)


if __name__ == "__main__":
    unittest.main()
