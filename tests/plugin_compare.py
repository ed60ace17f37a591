#!/usr/bin/env python3
"""plugin_compare.py FILE_EVENTS HOST_OUTPUT RATE [--twin TWIN_FILE_EVENTS]

Checks what plugin_host recorded against the events of zavizov's file (plugin_host dump).
A run of play steps, each starting where the last ended, must send exactly the file's
events from the run's start position on (note-offs of notes struck before it left out),
each within one sample of the file's tick scaled to the host's tempo. At a stop, a jump
or a loop back, every note still sounding must end at the step's first sample, and a sustain
pedal held down (a performed piece's) must be lifted there; a stopped step sends nothing else. With --twin, the second instance's events, all from
position 0, are checked against the second file the same way.
Prints the largest timing error in samples; exit 0 when all matches, 1 otherwise.
"""
import math
import sys

TICKS_PER_QUARTER = 960
SUSTAIN = 64  # the sustain pedal's controller


def read_file_events(path):
    events = []
    for line in open(path):
        tick, status, data1, data2 = map(int, line.split())
        events.append((tick, status, data1, data2))
    return events


def kind(status, velocity):
    if status & 0xF0 == 0x90 and velocity > 0:
        return "on"
    if status & 0xF0 in (0x80, 0x90):
        return "off"
    return "other"


def normal(status, data1, data2):
    """Note-offs compare equal whether sent as 0x8n or as a 0x9n with velocity 0."""
    k = kind(status, data2)
    channel = status & 0x0F
    if k == "off":
        return ("off", channel, data1)
    return (k, channel, data1, data2) if k == "on" else (status, data1, data2)


def read_host(path):
    segments, events, twin = [], {}, []
    for line in open(path):
        parts = line.split()
        if parts[0] == "segment":
            segments.append((int(parts[1]), parts[2], float(parts[3]), int(parts[4]), float(parts[5])))
        elif parts[0] == "event":
            events.setdefault(int(parts[1]), []).append(tuple(map(int, parts[2:6])))
        elif parts[0] == "twin":
            twin.append(tuple(map(int, parts[1:5])))
    return segments, events, twin


def expected_run(file_events, start, samples, bpm, rate):
    """The file's events a run from `start` quarter notes over `samples` samples plays, each
    with its exact sample position from the run's start."""
    qps = bpm / (60.0 * rate)
    low = math.ceil((start - 0.5 * qps) * TICKS_PER_QUARTER)
    high = (start + (samples - 0.5) * qps) * TICKS_PER_QUARTER
    sounding, out = set(), []
    for tick, status, data1, data2 in file_events:
        if tick < low or tick >= high:
            continue
        k, key = kind(status, data2), (status & 0x0F, data1)
        if k == "off":
            if key not in sounding:
                continue
            sounding.discard(key)
        elif k == "on":
            sounding.add(key)
        out.append(((tick / TICKS_PER_QUARTER - start) / qps, normal(status, data1, data2)))
    return out


class Checker:
    def __init__(self):
        self.failures = 0
        self.worst = 0.0

    def fail(self, message):
        print("FAIL:", message)
        self.failures += 1

    def compare(self, name, expected, got):
        """expected: (exact sample, event); got: (sample, event), both in order."""
        if len(expected) != len(got):
            self.fail(f"{name}: {len(got)} events, the file has {len(expected)}")
        for i, ((at, want), (offset, have)) in enumerate(zip(expected, got)):
            if want != have:
                self.fail(f"{name}: event {i} is {have} at {offset}, the file's is {want} at {at:.2f}")
                return
            self.worst = max(self.worst, abs(offset - at))
            if abs(offset - at) > 1.0:
                self.fail(f"{name}: event {i} {have} at sample {offset}, due at {at:.2f}")
                return


def main():
    args = sys.argv[1:]
    twin_file = None
    if "--twin" in args:
        i = args.index("--twin")
        twin_file = args[i + 1]
        del args[i:i + 2]
    file_events = read_file_events(args[0])
    segments, events, twin = read_host(args[1])
    rate = float(args[2])
    check = Checker()

    sounding = set()  # notes the plugin struck and has not ended
    pedalled = set()  # channels whose sustain pedal the plugin holds down
    run = None  # [start quarters, bpm, samples so far, received events]

    def close_run():
        if run is None:
            return
        start, bpm, samples, got = run
        check.compare(f"run from quarter {start:g}", expected_run(file_events, start, samples, bpm, rate), got)

    for n, step, start, samples, bpm in segments:
        got = [(offset, normal(s, d1, d2)) for offset, s, d1, d2 in events.get(n, [])]
        continuing = (step == "play" and run is not None and
                      abs(run[0] + run[2] * bpm / (60.0 * rate) - start) < 1e-9)
        if not continuing:
            close_run()
            run = None
            # Every note still sounding ends at the step's first sample.
            for key in sorted(sounding):
                event = ("off",) + key
                if (0, event) in got:
                    got.remove((0, event))
                else:
                    check.fail(f"step {n}: note {key} still sounds after the {step}")
            sounding.clear()
            for channel in sorted(pedalled):
                lift = (0xB0 | channel, SUSTAIN, 0)
                if (0, lift) in got:
                    got.remove((0, lift))
                else:
                    check.fail(f"step {n}: the pedal of channel {channel} stays down after the {step}")
            pedalled.clear()
            if step == "play":
                run = [start, bpm, 0, []]
        if step == "stop":
            if got:
                check.fail(f"step {n}: events while stopped: {got[:3]}")
            continue
        for offset, event in got:
            if event[0] == "on":
                sounding.add(event[1:3])
            elif event[0] == "off":
                sounding.discard(event[1:3])
            elif event[0] & 0xF0 == 0xB0 and event[1] == SUSTAIN:
                (pedalled.add if event[2] >= 64 else pedalled.discard)(event[0] & 0x0F)
            run[3].append((offset + run[2], event))
        run[2] += samples
    close_run()

    if twin_file is not None:
        bpm = segments[0][4]
        total = sum(s[3] for s in segments)
        check.compare("the twin", expected_run(read_file_events(twin_file), 0.0, total, bpm, rate),
                      [(o, normal(s, d1, d2)) for o, s, d1, d2 in twin])

    print(f"largest timing error: {check.worst:.3f} samples")
    if check.failures:
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
