#!/usr/bin/env python3
"""Writes phrase_d.mid: the phrase the answer tests and the README's example play into
zavizov-play --answer. Four bars in D major at 100 quarter notes a minute, a tune over a bass
that moves by half-bars (D Bm | G A | D G | A7 D), its first note on tick 0. And
phrase_d_count_in.mid: the same after a count-in, two strikes of a high C (note 96) a beat
apart from tick 0, the phrase from the third beat."""
import struct

PPQ = 480
QPM = 100
half = 2 * PPQ
eighth = PPQ // 2

chords = [  # bass, then the tune's eighths (None: held on)
    (38, [66, 69, 74, None]),
    (47, [74, 73, 71, 66]),
    (43, [67, 71, 74, 71]),
    (45, [73, None, 76, 73]),
    (50, [74, 78, 76, 74]),
    (43, [71, 74, 79, 74]),
    (45, [73, 76, 79, 76]),
    (50, [74, None, None, None]),
]

events = []  # (tick, order, bytes): note-offs before note-ons at one tick
for h, (bass, tune) in enumerate(chords):
    at = h * half
    events.append((at, 1, bytes([0x90, bass, 84])))
    events.append((at + half - 20, 0, bytes([0x80, bass, 0])))
    events.append((at + 2, 1, bytes([0x90, bass + 12, 70])))
    events.append((at + PPQ - 30, 0, bytes([0x80, bass + 12, 0])))
    k = 0
    while k < 4:
        if tune[k] is None:
            k += 1
            continue
        length = 1
        while k + length < 4 and tune[k + length] is None:
            length += 1
        start = at + k * eighth
        events.append((start, 1, bytes([0x90, tune[k], 96 if k == 0 else 80])))
        events.append((start + length * eighth - 25, 0, bytes([0x80, tune[k], 0])))
        k += length


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write(path, events):
    events = sorted(events, key=lambda e: (e[0], e[1]))
    track = bytearray()
    track += vlq(0) + b"\xff\x51\x03" + (60_000_000 // QPM).to_bytes(3, "big")
    track += vlq(0) + b"\xff\x58\x04\x04\x02\x18\x08"
    last = 0
    for tick, _, data in events:
        track += vlq(tick - last) + data
        last = tick
    track += vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


write("phrase_d.mid", events)
count_in = [(0, 1, bytes([0x90, 96, 90])), (100, 0, bytes([0x80, 96, 0])),
            (PPQ, 1, bytes([0x90, 96, 90])), (PPQ + 100, 0, bytes([0x80, 96, 0]))]
write("phrase_d_count_in.mid", count_in + [(t + 2 * PPQ, o, d) for t, o, d in events])
