#!/usr/bin/env python3
"""play_compare.py FILE.mid CAPTURE.log RATE PERIOD [--prefix-ticks N]

Compares what the capture client recorded from zavizov-play with zavizov's file of the same
length and seed. The captured channel events must be the file's, byte for byte and in file
order, each at its time (file ticks at the file's tempo and division, counted from the first event) to
within PERIOD frames at RATE frames per second, except that an event due in frames the
server skipped (a gap in the capture) comes at the first cycle after the gap. Without --prefix-ticks the whole file must
have been played; with it only the file's events before that tick, as the opening of an
endless run. The player's last event must be All Notes Off, every note-on must have been
released.
Prints what it found; exit 0 when it matches, 1 otherwise.
"""
import sys


def read_file(path):
    data = open(path, "rb").read()
    assert data[:4] == b"MThd", "not a MIDI file"
    division = int.from_bytes(data[12:14], "big")
    pos = 8 + int.from_bytes(data[4:8], "big")
    assert data[pos:pos + 4] == b"MTrk"
    end = pos + 8 + int.from_bytes(data[pos + 4:pos + 8], "big")
    pos += 8
    tick, status, tempo, events = 0, 0, 500000, []
    while pos < end:
        delta = 0
        while True:
            byte = data[pos]
            pos += 1
            delta = (delta << 7) | (byte & 0x7F)
            if byte < 0x80:
                break
        tick += delta
        if data[pos] >= 0x80:
            status = data[pos]
            pos += 1
        if status == 0xFF:
            kind, length = data[pos], data[pos + 1]
            if kind == 0x51:
                tempo = int.from_bytes(data[pos + 2:pos + 2 + length], "big")
            pos += 2 + length
            continue
        size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
        events.append((tick, (status,) + tuple(data[pos:pos + size])))
        pos += size
    return division, tempo, events


def read_capture(path):
    events, gaps = [], []
    for line in open(path):
        if line.startswith("gap "):
            gaps.append(tuple(int(x) for x in line.split()[1:]))
            continue
        frame, *data = (int(x) for x in line.split())
        events.append((frame, tuple(data)))
    return events, gaps


def is_on(data):
    return data[0] & 0xF0 == 0x90 and data[2] > 0


def is_off(data):
    return data[0] & 0xF0 == 0x80 or (data[0] & 0xF0 == 0x90 and data[2] == 0)


def main():
    args = sys.argv[1:]
    prefix_ticks = None
    if "--prefix-ticks" in args:
        i = args.index("--prefix-ticks")
        prefix_ticks = int(args[i + 1])
        del args[i:i + 2]
    midi, capture, rate, period = args[0], args[1], int(args[2]), int(args[3])
    division, tempo, wanted = read_file(midi)
    got, gaps = read_capture(capture)
    problems = []

    if not got or got[-1][1] != (0xB0, 123, 0):
        problems.append("the run does not end with All Notes Off")
    else:
        got = got[:-1]
    sounding = {}
    for frame, data in got:
        if is_on(data):
            sounding[data[1]] = sounding.get(data[1], 0) + 1
        elif is_off(data):
            sounding[data[1]] = 0
    hanging = sorted(note for note, count in sounding.items() if count)
    if hanging:
        problems.append("notes left sounding: %s" % hanging)

    if prefix_ticks is not None:
        wanted = [e for e in wanted if e[0] < prefix_ticks]
        if len(got) < len(wanted):
            problems.append("only %d events captured, the file has %d before tick %d"
                            % (len(got), len(wanted), prefix_ticks))
        got = got[:len(wanted)]
    elif len(got) != len(wanted):
        problems.append("%d events captured, the file has %d" % (len(got), len(wanted)))

    # A remix keeps its piece's division; the player plays it at the same pace.
    frames_per_tick = rate * tempo / (division * 1e6)
    worst, skipped = 0, 0
    for i, ((frame, data), (tick, file_data)) in enumerate(zip(got, wanted)):
        if data != file_data:
            problems.append("event %d: captured %s, the file has %s at tick %d"
                            % (i, data, file_data, tick))
            break
        due = got[0][0] + (tick - wanted[0][0]) * frames_per_tick
        if any(first <= due + period and frame == after for first, after in gaps):
            skipped += 1
            continue
        error = frame - due
        worst = max(worst, abs(error))
        if abs(error) > period:
            problems.append("event %d (tick %d) is %.1f frames off its time" % (i, tick, error))
            break
    print("%d events compared at tempo %d, timing within %.2f frames (%.3f ms); "
          "%d due in %d gaps the server skipped"
          % (min(len(got), len(wanted)), tempo, worst, 1000 * worst / rate, skipped, len(gaps)))
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
