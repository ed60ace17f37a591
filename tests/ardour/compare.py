#!/usr/bin/env python3
"""compare.py FILE_EVENTS ARDOUR_OUTPUT RATE

Checks what the logger after the plugin kept in Ardour (tests/ardour/session.lua) against
zavizov's file (plugin_host dump): the session's tempo map is 120 quarter notes per minute,
then 97 from bar 3, then 150 from bar 9, in 4/4, bar 1 at sample 0. Every event of the file
before the stop must come, in the file's order, at the transport sample its tick gives
through that map, within the bound of tolerance_at; the file's events after the stop must
not; at the stop, every note still sounding must end, and nothing else may come. Samples are the
transport's own, so a slow machine changes nothing. Prints the largest error per tempo;
exit 0 when all matches, 1 otherwise.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from plugin_compare import normal  # noqa: E402  (the console host's test reads events alike)

TICKS_PER_QUARTER = 960
QUARTERS_PER_BAR = 4
# (first quarter note, quarter notes per minute)
TEMPO_MAP = [(0, 120.0), (8, 97.0), (32, 150.0)]
TOLERANCE = 1.0
# Ardour hands a plugin its place as bars and beats in 1920ths of a beat, and tells it of a
# tempo change only in the first block that starts after it. Within a block that crosses a
# change the plugin counts at the old tempo, and the next block's place, rounded to a
# 1920th, cannot show it more closely than half a 1920th: from the first change on, that is
# the bound.
HOST_BEAT_STEPS = 1920


def tolerance_at(quarters, rate):
    if quarters < TEMPO_MAP[1][0]:
        return TOLERANCE
    return max(TOLERANCE, 0.5 * 60.0 * rate / (tempo_of(quarters) * HOST_BEAT_STEPS))
# The cycle in which the stop comes: notes end within it.
STOP_CYCLE = 256
ARDOUR_NOTE_OFF_VELOCITY = 64


def sample_at(quarters, rate):
    at = 0.0
    for i, (start, bpm) in enumerate(TEMPO_MAP):
        end = TEMPO_MAP[i + 1][0] if i + 1 < len(TEMPO_MAP) else float("inf")
        if quarters <= start:
            break
        at += (min(quarters, end) - start) * 60.0 * rate / bpm
    return at


def quarters_at(sample, rate):
    for i in reversed(range(len(TEMPO_MAP))):
        start, bpm = TEMPO_MAP[i]
        first = sample_at(start, rate)
        if sample >= first:
            return start + (sample - first) * bpm / (60.0 * rate)
    return 0.0


def bar_beat(quarters):
    return "bar %d beat %.3f" % (quarters // QUARTERS_PER_BAR + 1, quarters % QUARTERS_PER_BAR + 1)


def tempo_of(quarters):
    return [bpm for start, bpm in TEMPO_MAP if quarters >= start][-1]


def whence(got, index, expected, rate):
    """Where the file has the event that came in place of another: the nearest of its
    occurrences to the place it came in."""
    places = [j for j, e in enumerate(expected) if e[2] == got[1]]
    if not places:
        return "; the file has no such event"
    quarters = expected[min(places, key=lambda j: abs(j - index))][1]
    here = quarters_at(got[0], rate)
    return (f"; the file has it at quarter {quarters:.2f} ({bar_beat(quarters)}), where the "
            f"session was at quarter {here:.2f}: {quarters - here:+.2f} quarters")


def main():
    file_path, output_path, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
    expected = []
    for line in open(file_path):
        tick, status, data1, data2 = map(int, line.split())
        quarters = tick / TICKS_PER_QUARTER
        expected.append((sample_at(quarters, rate), quarters, normal(status, data1, data2)))
    raw, stopped, count, errors = [], None, None, []
    for line in open(output_path):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "logged":
            raw.append(tuple(map(int, parts[1:5])))
        elif parts[0] == "stopped":
            stopped = int(parts[1])
        elif parts[0] == "count":
            count = int(parts[1])
        elif parts[0] == "error":
            errors.append(line.strip())
    failures = list(errors)
    if stopped is None:
        failures.append("the session ended without a stop")
        stopped = 0
    # Ardour ends the notes it saw leave a plugin when the transport stops, with note-offs of
    # velocity 64; the plugin's own carry velocity 0. Ardour's are left out, so that a note the
    # plugin itself fails to end shows.
    # How close to the stop an event may fall either side of it: the bound of the tempo in
    # force there, as for every other event.
    edge_tolerance = tolerance_at(quarters_at(stopped, rate), rate)
    logged, ardour_ends = [], []
    for sample, status, data1, data2 in raw:
        event = normal(status, data1, data2)
        if (sample >= stopped - edge_tolerance and status & 0xF0 == 0x80
                and data2 == ARDOUR_NOTE_OFF_VELOCITY):
            ardour_ends.append((sample, event))
        else:
            logged.append((sample, event))
    if count is not None and count != len(logged) + len(ardour_ends):
        failures.append(f"the logger counted {count} events and kept {len(logged) + len(ardour_ends)}")

    # Events within the bound of the stop may fall either side of it. The played events are
    # paired with the file's by order, not split by the same line: an event the file has just
    # past the line may come, within its bound, just before it.
    before = [e for e in expected if e[0] < stopped - edge_tolerance]
    edge = [e for e in expected if stopped - edge_tolerance <= e[0] < stopped + edge_tolerance]
    played = logged[:len(before)]
    at_stop = logged[len(before):]
    largest = {}
    for i, (want, got) in enumerate(zip(before, played)):
        sample, quarters, event = want
        if got[1] != event:
            failures.append(f"event {i}: {event} expected at {bar_beat(quarters)} (sample "
                            f"{sample:.1f}), {got[1]} came at sample {got[0]} "
                            f"({bar_beat(quarters_at(got[0], rate))}){whence(got, i, expected, rate)}")
            break
        error = abs(got[0] - sample)
        bpm = tempo_of(quarters)
        largest[bpm] = max(largest.get(bpm, 0.0), error)
        if error > tolerance_at(quarters, rate):
            failures.append(f"event {i} {event}: expected at {bar_beat(quarters)}, sample "
                            f"{sample:.1f}; came at sample {got[0]}, "
                            f"{bar_beat(quarters_at(got[0], rate))}, {got[0] - sample:+.1f} "
                            f"samples ({(got[0] - sample) / rate:+.3f} s) at {bpm:g} bpm")
            if len(failures) > 5:
                break
    if len(played) != len(before):
        failures.append(f"{len(played)} events before the stop at sample {stopped}, "
                        f"the file has {len(before)} there")
    elif played and played[-1][0] >= stopped:
        failures.append(f"{len(before)} events before the stop at sample {stopped}, the last "
                        f"of them came after it, at sample {played[-1][0]}")
    sounding = set()
    for _, event in played:
        if event[0] == "on":
            sounding.add(event[1:3])
        elif event[0] == "off":
            sounding.discard(event[1:3])
    edge_events = list(edge)
    for sample, event in at_stop:
        match = next((e for e in edge_events if e[2] == event), None)
        if match is not None:
            edge_events.remove(match)
            if abs(sample - match[0]) > edge_tolerance:
                failures.append(f"{event} at the stop: expected at sample {match[0]:.1f}, "
                                f"came at sample {sample}")
        elif event[0] == "on":
            failures.append(f"a note struck after the stop: {event} at sample {sample}")
            continue
        if event[0] == "on":
            sounding.add(event[1:3])
        elif event[0] == "off":
            if sample >= stopped + STOP_CYCLE:
                failures.append(f"{event} ended late, at sample {sample} (stop at {stopped})")
            sounding.discard(event[1:3])
    if sounding:
        failures.append(f"notes still sounding after the stop: {sorted(sounding)}")
    if not before:
        failures.append("the stop came before the first event")

    for bpm in sorted(largest):
        print(f"largest error at {bpm:g} bpm: {largest[bpm]:.2f} samples")
    print(f"{len(played)} events before the stop at sample {stopped} "
          f"({bar_beat(quarters_at(stopped, rate))}); {len(at_stop)} at the stop, and "
          f"{len(ardour_ends)} note-offs of Ardour's own")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
