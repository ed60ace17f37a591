#!/usr/bin/env python3
"""Writes the small test pieces of this folder, each shaped like a file people bring:
    two_hands.mid       format 1, 480 ticks per quarter, conductor track and one track
                        per hand (G major: melody over Alberti bass)
    minor_flats.mid     format 0, 384 ticks per quarter, F minor, block chords under a
                        melody, with silent half-bars
    pedal_held.mid      format 0, 96 ticks per quarter, A major broken chords held by the
                        sustain pedal, note-offs as velocity-0 note-ons in running status,
                        drums on channel 10, a note below the keyboard, a last chord never
                        released
Run it from anywhere; it rewrites the three files beside itself."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def note(name):
    """'C4' is 60; accidentals '#' and 'b' follow the letter."""
    pc = NAMES[name[0]]
    rest = name[1:]
    while rest and rest[0] in '#b':
        pc += 1 if rest[0] == '#' else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + pc


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events, running_status=False):
    """events: (tick, bytes) in any order; stable by tick."""
    out = bytearray()
    last_tick, last_status = 0, None
    for tick, message in sorted(events, key=lambda e: e[0]):
        out += vlq(tick - last_tick)
        last_tick = tick
        status = message[0]
        if running_status and status == last_status and status < 0xF0:
            out += message[1:]
        else:
            out += message
        last_status = status
    out += b'\x00\xff\x2f\x00'
    return b'MTrk' + len(out).to_bytes(4, 'big') + bytes(out)


def smf(fmt, division, tracks):
    header = b'MThd' + (6).to_bytes(4, 'big') + fmt.to_bytes(2, 'big') + \
        len(tracks).to_bytes(2, 'big') + division.to_bytes(2, 'big')
    return header + b''.join(tracks)


def notes(events, channel, start, length, pitches, velocity, off_as_on=False):
    for p in pitches:
        events.append((start, bytes([0x90 | channel, note(p), velocity])))
        if length is not None:
            off = bytes([0x90 | channel, note(p), 0]) if off_as_on else \
                bytes([0x80 | channel, note(p), 0x40])
            events.append((start + length, off))


def two_hands():
    q = 480
    half = 2 * q
    # One chord per half-bar, as (bass, third, fifth) for the Alberti figure, and a melody.
    chords = [('G2', 'B2', 'D3'), ('G2', 'B2', 'D3'), ('C3', 'E3', 'G3'), ('D3', 'F#3', 'C4'),
              ('E2', 'G2', 'B2'), ('C3', 'E3', 'G3'), ('D3', 'F#3', 'A3'), ('G2', 'B2', 'D3'),
              ('G2', 'B2', 'D3'), ('A2', 'C3', 'E3'), ('D3', 'F#3', 'C4'), ('G2', 'B2', 'D3'),
              ('C3', 'E3', 'G3'), ('D3', 'F#3', 'C4'), ('G2', 'B2', 'D3'), ('G2', 'B2', 'D3')]
    melody = [['D5', 'B4'], ['B4', 'G4'], ['G5', 'E5'], ['F#5', 'A5'],
              ['G5', 'E5'], ['E5', 'C5'], ['A4', 'F#4'], ['G4', 'B4'],
              ['D5', 'G5'], ['E5', 'C5'], ['D5', 'C5'], ['B4', 'D5'],
              ['E5', 'G5'], ['F#5', 'A5'], ['G5', 'D5'], ['G4', 'G4']]
    conductor = [(0, b'\xff\x03\x09two hands'), (0, b'\xff\x51\x03\x07\xa1\x20'),
                 (0, b'\xff\x58\x04\x04\x02\x18\x08')]
    right, left = [], []
    for h, ((bass, third, fifth), tune) in enumerate(zip(chords, melody)):
        start = h * half
        for i, pitch in enumerate(tune):
            notes(right, 0, start + i * q, q - 20, [pitch], 84)
        for i, pitch in enumerate([bass, fifth, third, fifth]):
            notes(left, 1, start + i * (q // 2), q // 2 - 10, [pitch], 60)
    return smf(1, q, [track(conductor), track(right), track(left)])


def minor_flats():
    q = 384
    half = 2 * q
    plan = [('F3', ['F4', 'Ab4', 'C5'], ['C6', 'Ab5']),
            ('F3', ['F4', 'Ab4', 'C5'], ['Bb5', 'G5']),
            ('Bb2', ['Db4', 'F4', 'Bb4'], ['F5', 'Db5']),
            ('C3', ['E4', 'G4', 'Bb4'], ['E5', 'G5']),
            ('F3', ['F4', 'Ab4', 'C5'], ['F5', 'C5']),
            None,
            ('Db3', ['Db4', 'F4', 'Ab4'], ['Ab5', 'F5']),
            ('Bb2', ['Db4', 'F4', 'Bb4'], ['Bb5', 'Db6']),
            ('C3', ['E4', 'G4', 'Bb4'], ['C6', 'Bb5']),
            ('C3', ['E4', 'G4', 'Bb4'], ['G5', 'E5']),
            ('F3', ['F4', 'Ab4', 'C5'], ['F5', 'Ab5']),
            None,
            ('Bb2', ['Db4', 'F4', 'Bb4'], ['Db6', 'Bb5']),
            ('C3', ['E4', 'G4', 'Bb4'], ['C6', 'G5']),
            ('F3', ['F4', 'Ab4', 'C5'], ['Ab5', 'F5']),
            ('F3', ['F4', 'Ab4', 'C5'], ['F5', 'F5'])]
    events = [(0, b'\xff\x59\x02\xfc\x01')]  # key signature: four flats, minor
    for h, step in enumerate(plan):
        if step is None:
            continue
        bass, chord, tune = step
        start = h * half
        notes(events, 0, start, half - 30, [bass], 70)
        notes(events, 0, start, q - 20, chord, 62)
        notes(events, 0, start + q, q - 20, chord, 58)
        for i, pitch in enumerate(tune):
            notes(events, 0, start + i * q, q - 10, [pitch], 80)
    return smf(0, q, [track(events)])


def pedal_held():
    q = 96
    half = 2 * q
    chords = [['A2', 'E3', 'A3', 'C#4'], ['D3', 'A3', 'D4', 'F#4'], ['E2', 'B2', 'D4', 'G#4'],
              ['A2', 'E3', 'A3', 'C#4'], ['F#2', 'C#3', 'F#3', 'A3'], ['B2', 'F#3', 'B3', 'D4'],
              ['E2', 'B2', 'D4', 'G#4'], ['A2', 'E3', 'A3', 'C#4'], ['A2', 'E3', 'A3', 'C#4'],
              ['D3', 'A3', 'D4', 'F#4'], ['E2', 'B2', 'D4', 'G#4'], ['A2', 'E3', 'A3', 'C#4']]
    events = []
    eighth = q // 2
    for h, chord in enumerate(chords):
        start = h * half
        # Pedal lifted and pressed again just after each change of harmony.
        if h > 0:
            events.append((start, b'\xb0\x40\x00'))
        events.append((start + 4, b'\xb0\x40\x7f'))
        last = h == len(chords) - 1
        for i, pitch in enumerate(chord):
            # Short keys; the pedal holds the broken chord.
            length = None if last else eighth - 8
            notes(events, 0, start + i * eighth, length, [pitch], 64, off_as_on=True)
        # Drums on channel 10: they are not part of the harmony.
        notes(events, 9, start, 20, ['C2'], 100, off_as_on=True)
    # A rumble below the keyboard under the D major chord.
    notes(events, 0, half, half - 10, ['D-1'], 40, off_as_on=True)
    return smf(0, q, [track(events, running_status=True)])


for name, data in [('two_hands.mid', two_hands()), ('minor_flats.mid', minor_flats()),
                   ('pedal_held.mid', pedal_held())]:
    with open(os.path.join(HERE, name), 'wb') as out:
        out.write(data)
