"""Reads MIDI files with three readers that share no code (Debian's mido, midicsv, and JUCE
through the piano roll's reader) and checks that they see the same file: division, tempo,
every note-on and note-off with its tick, channel, note and velocity, the notes they pair
into, and the length. Checks the header and tempo against the raw bytes too.

Usage: readers_agree.py PROGRAM READERS_DUMP
"""

import csv
import subprocess
import sys
import tempfile
from pathlib import Path

import mido

# (Nbeats, randomSeed) of the program runs compared; 0 steps gives a tempo-only file.
PROGRAM_RUNS = [(0, 3), (2, 1), (8, 42), (100, 7)]

# The ten tempos a run may choose, microseconds per quarter note.
TEMPO_TABLE = {300000, 311111, 322222, 333333, 344444, 355555, 366666, 377777, 388888, 400000}


# ---- a hand-made file of the program's kind ----------------------------------------------
def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def fixture_bytes():
    """One format-1 track at 960 per quarter note, tempo 300000, with running status, a
    same-pitch overlap mended by an inserted note-off whose partner stays behind, a note-off
    and a note-on of different notes at one tick, and a delta of three bytes."""
    events = [
        (0, b"\xff\x51\x03\x04\x93\xe0"),
        (100, b"\x90\x3c\x50"),
        (200, b"\x80\x3c\x00"),   # inserted: ends the first C at 300
        (0, b"\x90\x3c\x50"),
        (280, b"\x80\x3c\x00"),   # the first C's own note-off, now ends the second
        (120, b"\x3c\x00"),       # left over, running status
        (0, b"\x90\x40\x7f"),
        (0, b"\x43\x01"),
        (1920, b"\x80\x40\x00"),
        (0, b"\x90\x30\x22"),
        (0, b"\x80\x43\x00"),
        (20000, b"\x80\x30\x00"),
    ]
    body = b"".join(vlq(delta) + message for delta, message in events) + b"\x00\xff\x2f\x00"
    header = b"MThd" + (6).to_bytes(4, "big") + (1).to_bytes(2, "big") * 2 + (960).to_bytes(2, "big")
    return header + b"MTrk" + len(body).to_bytes(4, "big") + body


# ---- the three readers, each to the same plain form --------------------------------------
# event: (tick, "on"|"off", channel 1..16, note, velocity); a note-on of velocity 0 is "off".
def event(tick, is_on, channel, note, velocity):
    return (int(tick), "on" if is_on and velocity > 0 else "off", channel, note, velocity)


def read_with_mido(path):
    midi = mido.MidiFile(path)
    seen = {"ppq": midi.ticks_per_beat, "tempos": [], "events": [], "end": 0}
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type in ("note_on", "note_off"):
                seen["events"].append(event(tick, message.type == "note_on",
                                            message.channel + 1, message.note, message.velocity))
            elif message.type == "set_tempo":
                seen["tempos"].append((tick, message.tempo))
        seen["end"] = max(seen["end"], tick)
    seen["seconds"] = midi.length
    return seen


def read_with_midicsv(path):
    text = subprocess.run(["midicsv", str(path)], check=True, capture_output=True,
                          text=True, encoding="latin-1").stdout
    seen = {"tempos": [], "events": [], "end": 0}
    for row in csv.reader(text.splitlines(), skipinitialspace=True):
        tick, kind = int(row[1]), row[2]
        if kind == "Header":
            seen["ppq"] = int(row[5])
        elif kind in ("Note_on_c", "Note_off_c"):
            channel, note, velocity = (int(x) for x in row[3:6])
            seen["events"].append(event(tick, kind == "Note_on_c", channel + 1, note, velocity))
        elif kind == "Tempo":
            seen["tempos"].append((tick, int(row[3])))
        elif kind == "End_track":
            seen["end"] = max(seen["end"], tick)
    return seen


def read_with_juce(dump, path):
    lines = subprocess.run([dump, str(path)], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    seen = {"tempos": [], "events": [], "notes": []}
    for line in lines:
        kind, *fields = line.split()
        if kind == "ppq":
            seen["ppq"] = int(fields[0])
        elif kind == "tempo":
            seen["tempos"].append((round(float(fields[0])), int(fields[1])))
        elif kind == "event":
            seen["events"].append(event(round(float(fields[0])), fields[1] == "on",
                                        *(int(x) for x in fields[2:5])))
        elif kind == "note":
            start, end = (round(float(x)) for x in fields[0:2])
            seen["notes"].append((start, end, *(int(x) for x in fields[2:5])))
        elif kind == "end":
            seen["end"], seen["seconds"] = round(float(fields[0])), float(fields[1])
    return seen


def pair_notes(events, end):
    """Notes as a player hears them: at one tick note-offs come first; a note-on lasts until
    the next note-off or note-on of its note and channel, or to the end."""
    ordered = sorted(events, key=lambda e: (e[0], e[1] == "on"))
    notes = []
    for i, (tick, kind, channel, note, velocity) in enumerate(ordered):
        if kind != "on":
            continue
        stop = next((e[0] for e in ordered[i + 1:] if e[2] == channel and e[3] == note), end)
        notes.append((tick, stop, note, velocity, channel))
    return sorted(notes, key=lambda n: n[0])


# ---- comparison ---------------------------------------------------------------------------
def compare(name, path, dump):
    raw = Path(path).read_bytes()
    by_mido = read_with_mido(path)
    by_csv = read_with_midicsv(path)
    by_juce = read_with_juce(dump, path)
    problems = []

    def expect(condition, what):
        if not condition:
            problems.append(what)

    expect(raw[8:14] == b"\x00\x01\x00\x01\x03\xc0", "header is not format 1, one track, 960")
    expect(raw[22:26] == b"\x00\xff\x51\x03", "the first event is not a tempo at tick 0")
    written_tempo = int.from_bytes(raw[26:29], "big")
    expect(written_tempo in TEMPO_TABLE, f"tempo {written_tempo} is not one of the ten")

    for reader, seen in (("mido", by_mido), ("midicsv", by_csv), ("JUCE", by_juce)):
        expect(seen["ppq"] == 960, f"{reader} reads division {seen['ppq']}")
        expect(seen["tempos"] == [(0, written_tempo)], f"{reader} reads tempos {seen['tempos']}")
        expect(seen["end"] == by_mido["end"], f"{reader} ends at {seen['end']}, mido at {by_mido['end']}")

    # mido and midicsv keep the file's order; JUCE sorts note-offs before note-ons of a tick.
    expect(by_csv["events"] == by_mido["events"], "midicsv and mido see different events")
    expect(sorted(by_juce["events"]) == sorted(by_mido["events"]), "JUCE and mido see different events")
    expect(by_juce["notes"] == pair_notes(by_mido["events"], by_mido["end"]),
           "JUCE pairs notes differently")
    expect(abs(by_juce["seconds"] - by_mido["seconds"]) < 1e-6,
           f"length {by_juce['seconds']} s by JUCE, {by_mido['seconds']} s by mido")

    ons = sum(1 for e in by_mido["events"] if e[1] == "on")
    status = "agree" if not problems else "DISAGREE"
    print(f"{name}: {ons} note-ons, {len(by_mido['events'])} note events, tempo {written_tempo}, "
          f"{by_mido['seconds']:.3f} s: readers {status}")
    for problem in problems:
        print(f"  {problem}")
    return not problems


def main():
    program, dump = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        fixture = folder / "fixture.mid"
        fixture.write_bytes(fixture_bytes())
        files = [("hand-made file", fixture)]
        for nbeats, seed in PROGRAM_RUNS:
            path = folder / f"run-{nbeats}-{seed}.mid"
            subprocess.run([program, str(path), str(nbeats), str(seed)], check=True,
                           stdout=subprocess.DEVNULL)
            files.append((f"zavizov {nbeats} {seed}", path))
        results = [compare(name, path, dump) for name, path in files]
    if not all(results):
        sys.exit(1)


if __name__ == "__main__":
    main()
