#!/usr/bin/env python3
"""Composing aid for the reference piece.

Lays the piece out half-bar by half-bar from the label text: every half-bar gets the
accompaniment of its texture family (bass, inner chords or broken-chord figures), a
singing top line shaped by phrase contours, dynamics shaped inside the half-bar and pedal
changes with the harmony. A final pass sets the handful of notes the piece is known by
(its lowest and highest notes, the climax, the grace note, the long ties, the notes that
an inner voice holds while the melody strikes them), balances the number of inner chord
tones and brings every half-bar to its family's loudness. It writes
resources/zavizov.score, which tools/score turns into the MIDI file.

The generator plays the half-bars in any order, so every half-bar is written to join any
other: its first and last top notes lie in TOP_EDGE (different ones: the line climbs to its
family's height between them), its bass in its family's octave, its loudness in its
family's band, and its keys let go just before the seam (all but two ties) and are held as
long as the pedal would hold them. What changes across seams changes with the texture
family, which the label walk keeps together: loudness, register, bass octave, weight.
`zavizov-score seams` measures the joins and that variety against their goals.

Usage: compose.py [repository root]
"""

import random
import sys
from pathlib import Path

ROOT = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
LABELS = (ROOT / "resources" / "vozuvovizir").read_text(encoding="latin-1").split()

SEG = 1920
BEAT = 960
TARGET_NOTES = 1481
TARGET_DOWNBEAT_NOTES = 655
TARGET_PEDAL_CHANGES = 261  # up+down pairs after the first pedal down
TRACK_BUDGET = 764  # two-byte deltas + copyright length, in bytes
ALBERTI_SHARE = 0.5  # of the half-bars in the patterned texture alone

CHORDS = {
    "C": (0, [0, 4, 7]), "Cmaj7": (0, [0, 4, 7, 11]), "Csus4": (0, [0, 5, 7]),
    "Dm": (2, [2, 5, 9]), "Dm7": (2, [2, 5, 9, 0]), "Dm6": (2, [2, 5, 9, 11]),
    "D": (2, [2, 6, 9]), "D7": (2, [2, 6, 9, 0]),
    "E": (4, [4, 8, 11]), "E7": (4, [4, 8, 11, 2]), "Em": (4, [4, 7, 11]), "Em7": (4, [4, 7, 11, 2]),
    "F": (5, [5, 9, 0]), "Fmaj7": (5, [5, 9, 0, 4]), "Fm": (5, [5, 8, 0]), "Fm7": (5, [5, 8, 0, 3]),
    "G": (7, [7, 11, 2]), "G7": (7, [7, 11, 2, 5]), "Gm": (7, [7, 10, 2]),
    "G#dim7": (8, [8, 11, 2, 5]),
    "A": (9, [9, 1, 4]), "A7": (9, [9, 1, 4, 7]), "Am": (9, [9, 0, 4]), "Am7": (9, [9, 0, 4, 7]),
    "Bdim": (11, [11, 2, 5]), "Bm7b5": (11, [11, 2, 5, 9]),
}


def table(names, chord1, chord2=None):
    return {n: (chord1, chord2 or chord1) for n in names.split()}


LABEL_CHORDS = {}
for part in [
    table("C Ch Cp Cph Cpv Ct", "C"), table("Cx Cxh Cxv", "Cmaj7"), table("Cs", "Csus4", "C"),
    table("CtoDm", "C", "Dm"), table("CtoF", "C", "F"), table("CA", "C", "A"),
    table("CG", "C", "G7"), table("Dm Dmp Dmph Dmpv Dmt", "Dm"), table("Dmxh", "Dm7"),
    table("Dmz", "Dm6"), table("Dp Dph", "D"), table("Dx", "D7"), table("DtoC", "D", "C"),
    table("DG", "D", "G"), table("E Ep", "E"), table("Ex Exh", "E7"), table("Emph", "Em"),
    table("Emxv", "Em7"), table("F Fp Fph Ft", "F"), table("Fxh", "Fmaj7"),
    table("Fmph Fmpv", "Fm"), table("Fmxh", "Fm7"), table("Fhm", "F", "Fm"),
    table("FD", "F", "D"), table("G Gh Gp Gph Gv Gu", "G"), table("Gp7 Gp7h Gx", "G7"),
    table("GtoAmv", "G", "Am"), table("Gmp Gmph", "Gm"), table("G#xh", "G#dim7"),
    table("A Aph", "A"), table("Axh", "A7"), table("Am Amh Amp Amph Ampv", "Am"),
    table("Amx", "Am7"), table("Bph Bpv Bt", "Bdim"), table("Bx", "Bm7b5"),
]:
    LABEL_CHORDS.update(part)

WHITE = {0, 2, 4, 5, 7, 9, 11}
NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]


def family(label):
    letters = label.replace("to", "")[1:]
    return {c for c in letters if c in "phvtu"}


def chord_at(label, offset):
    name = LABEL_CHORDS[label][0 if offset < BEAT else 1]
    return CHORDS[name]


def pitch_name(p, label):
    name = NAMES[p % 12]
    if p % 12 == 8 and chord_at(label, 0)[0] in (4, 8):
        name = "G#"
    return f"{name}{p // 12 - 1}"


# Registers of each texture family: (bass low, bass high, inner low, inner high,
# melody low, melody high). The bass of every family lies in one octave, so that no bass
# leaps an octave where two half-bars meet; the v family's low octave is doubled an octave
# up, which keeps the others' bass within reach at its seams.
REGISTERS = {
    "plain": (40, 51, 52, 67, 64, 83),
    "p": (40, 51, 52, 64, 67, 84),
    "h": (43, 54, 58, 74, 74, 91),
    "v": (31, 42, 53, 69, 69, 86),
    "t": (40, 51, 52, 67, 64, 81),
    "u": (40, 51, 52, 64, 67, 79),
}


def register_of(fam):
    if "v" in fam:
        return "v"
    if "h" in fam:
        return "h"
    for k in "tup":
        if k in fam:
            return k
    return "plain"


def tones_in(pcs, lo, hi):
    return [p for p in range(lo, hi + 1) if p % 12 in pcs]


def root_in(root, lo, hi):
    return next(p for p in range(lo, hi + 1) if p % 12 == root)


# Dynamics: one loudness band per texture family, the mean velocity every half-bar of the
# family keeps, so that any half-bar can follow any other without a jump in loudness. The
# phrase lives inside the half-bar (the top line swells to beat two and falls away) and in
# a small arc over the four half-bars of a phrase.
FAMILY_BANDS = {"plain": 56, "p": 52, "h": 44, "v": 74, "t": 58, "u": 56}
PHRASE_ARC = [-1, 1, 2, 0]
# The piece's own shape over the bands: the v section climbs to the climax, and the close
# dies away. Offsets by half-bar; the climax keeps the velocities it is written with.
SECTION_ARC = {56: -4, 57: -3, 58: -2, 59: -1, 61: 1, 62: 2, 63: 3, 64: 4, 65: 6, 67: 2, 68: -2,
               141: -2, 142: -4, 143: -6, 144: -8, 145: -10, 146: -12, 147: -18}
CLIMAX = 66
# The climax as written stands this much above the bands it was written against.
CLIMAX_SOFTER = 8
# The quietest and the loudest note of the piece keep their velocities when a half-bar is
# brought to its band.
SOFTEST, LOUDEST = 8, 109


def band_of(seg):
    return FAMILY_BANDS[seg.reg] + PHRASE_ARC[seg.index % 4] + SECTION_ARC.get(seg.index, 0)


# Phrase shapes for the top line: where it starts, how high it climbs, where it settles
# (fractions of the texture's melodic range) and when it peaks (fraction of the phrase).
SHAPES = [(0.35, 0.8, 0.3, 0.6), (0.45, 0.9, 0.4, 0.7), (0.25, 0.7, 0.35, 0.5),
          (0.5, 0.85, 0.2, 0.4), (0.3, 0.75, 0.45, 0.65), (0.4, 0.95, 0.3, 0.55)]

MELODY_RHYTHMS = {
    "plain": [[0, 480, 960, 1440], [0, 720, 960, 1440], [0, 960, 1440, 1680], [0, 480, 960],
              [0, 960, 1200, 1440]],
    "p": [[0, 480, 960, 1440], [0, 720, 960, 1200, 1440], [0, 960, 1440, 1680],
          [0, 240, 480, 960, 1440]],
    "h": [[0, 480, 960, 1440], [0, 720, 960, 1440], [0, 480, 720, 960, 1440, 1680],
          [0, 960, 1200, 1440]],
    "v": [[0, 960, 1440], [0, 480, 960, 1440], [0, 720, 960]],
    "t": [[0, 640, 960, 1600], [0, 320, 640, 960, 1280], [0, 960, 1280, 1600]],
    "u": [[0, 960, 1440], [0, 480, 960]],
}
CADENCE_RHYTHMS = [[0, 960, 1440], [0, 720, 960, 1440], [0, 960, 1440, 1680]]
PICKUP_RHYTHM = [0, 960, 1440, 1680]


class Note:
    def __init__(self, pitch, offset, duration, velocity, role):
        self.pitch, self.offset, self.duration = pitch, offset, duration
        self.velocity, self.role = velocity, role
        self.protected = False
        self.tie = False  # sounds on into the next half-bar

    def end(self):
        return self.offset + self.duration


class Segment:
    def __init__(self, index, label):
        self.index, self.label = index, label
        self.fam = family(label)
        self.reg = register_of(self.fam)
        self.notes = []
        self.pedal_mid = False
        self.bass_moves = False
        self.alberti = False


rng = random.Random(20261212)
ARTICULATION = [15, 20, 30, 40, 50, 60, 70]
LEGATO = [10, 15, 20, 30]


def articulate(gap):
    return gap - rng.choice(ARTICULATION)


def contour_at(shape, x):
    start, peak, end, at = shape
    if x <= at:
        return start + (peak - start) * x / at
    return peak + (end - peak) * (x - at) / (1 - at)


def scale_for(pcs, root):
    """C major with the chord's own alterations (F# over D, Ab over F minor, ...)."""
    scale = set(WHITE)
    for c in pcs:
        if c in WHITE:
            continue
        flat = c in (3, 10) or (c == 8 and root not in (4, 8))
        scale.discard((c + 1) % 12 if flat else (c - 1) % 12)
        scale.add(c)
    return scale


def melody_window(seg):
    return REGISTERS[seg.reg][4], REGISTERS[seg.reg][5]


# Where the top line stands when a half-bar begins and ends, whatever its family: within a
# fifth, so that any half-bar can follow any other without a leap in the top voice. The
# line rises to its family's register inside the half-bar.
TOP_EDGE = (72, 79)
# A half-bar's last top note is the highest one sounding from this offset on.
LAST_TOP_FROM = SEG - 240


def edge_tone(seg, off, near):
    """The tone of the chord at `off` within TOP_EDGE nearest to `near`."""
    _, pcs = chord_at(seg.label, off)
    return min(tones_in(pcs, *TOP_EDGE), key=lambda p: (abs(p - near), p))


def strong_tone(seg, off, target, last, edge=False):
    lo, hi = TOP_EDGE if edge else melody_window(seg)
    _, pcs = chord_at(seg.label, off)
    def cost(p):
        c = abs(p - target)
        if last is not None and not edge:
            # The climb inside the half-bar: the height matters more than the leap.
            c += 0.2 * abs(p - last) + (4 if p == last else 0)
        elif last is not None:
            leap = abs(p - last)
            c += 0.5 * leap + (4 if leap == 0 else 0) + (4 if leap > 7 else 0)
        return c
    return min(tones_in(pcs, lo, hi), key=cost)


def weak_tone(seg, off, a, b):
    """A note between the strong notes a and b: a passing tone across a third, a
    neighbour between repeated notes, an arpeggio tone across a wider leap."""
    root, pcs = chord_at(seg.label, off)
    scale = scale_for(pcs, root)
    lo, hi = melody_window(seg)
    if a == b:
        step = 1 if rng.random() < 0.6 and a < hi else -1
        p = a + step
        while p % 12 not in scale:
            p += step
        return p
    direction = 1 if b > a else -1
    gap = abs(b - a)
    if gap <= 2:
        return min(tones_in(pcs, lo, hi), key=lambda p: (abs(p - a) == 0, abs(p - a) + abs(p - b)))
    if gap <= 4:
        p = a + direction
        while p % 12 not in scale:
            p += direction
        return p
    mid = (a + b) / 2
    between = tones_in(pcs, min(a, b) + 1, max(a, b) - 1) or tones_in(scale, min(a, b) + 1, max(a, b) - 1)
    return min(between, key=lambda p: abs(p - mid))


# How high the top line climbs inside a half-bar of each family (lowest and highest peak):
# the h family sings above C6, the p family stays low, so that the register moves with
# the texture.
PEAKS = {"plain": (77, 81), "p": (67, 71), "h": (86, 89), "v": (82, 86), "t": (77, 80),
         "u": (76, 79)}
# Where within TOP_EDGE each family's top line starts: high for the high families.
EDGE_TARGETS = {"plain": 75.5, "p": 72, "h": 79, "v": 77, "t": 75.5, "u": 75.5}


def turn_edges(events, pitches):
    """A half-bar's top line ends on another edge tone than it began with: up from the
    lower half of the edge, down from the upper half."""
    first = {}
    for i, (seg, pos, off) in enumerate(events):
        first.setdefault(pos, i)
    for pos, f in first.items():
        l = max(i for i, e in enumerate(events) if e[1] == pos)
        if l == f or pitches[l] != pitches[f]:
            continue
        seg, _, off = events[l]
        _, pcs = chord_at(seg.label, off)
        others = [p for p in tones_in(pcs, *TOP_EDGE) if p != pitches[f]]
        if not others:
            continue  # E major has one tone within the edge
        rising = pitches[f] < sum(TOP_EDGE) / 2
        ahead = [p for p in others if (p > pitches[f]) == rising] or others
        pitches[l] = min(ahead, key=lambda p: abs(p - pitches[f]))


def phrase_melody(phrase, shape, last, pickup):
    events = []
    for pos, seg in enumerate(phrase):
        if pos == 3:
            rhythm = PICKUP_RHYTHM if pickup and rng.random() < 0.5 else rng.choice(CADENCE_RHYTHMS)
        else:
            rhythm = rng.choice(MELODY_RHYTHMS[seg.reg])
        events += [(seg, pos, off) for off in rhythm]
    pitches = [None] * len(events)
    # The first and the last note of each half-bar stand at its edges.
    edge = [i == 0 or i + 1 == len(events) or events[i - 1][1] != pos or events[i + 1][1] != pos
            for i, (_, pos, _) in enumerate(events)]
    for i, (seg, pos, off) in enumerate(events):
        if off % BEAT == 0:
            if edge[i]:
                target = EDGE_TARGETS[seg.reg]
            else:
                # Inside the half-bar the line climbs to its family's height, higher in the
                # phrase's high half-bars.
                lo, hi = PEAKS[seg.reg]
                target = lo + contour_at(shape, (pos + 0.5) / 4) * (hi - lo)
            pitches[i] = strong_tone(seg, off, target, last, edge[i])
            last = pitches[i]
    for i, (seg, pos, off) in enumerate(events):
        if pitches[i] is None:
            nxt = next((p for p in pitches[i + 1:] if p is not None), pitches[i - 1])
            pitches[i] = weak_tone(seg, off, pitches[i - 1], nxt)
            if edge[i]:
                pitches[i] = edge_tone(seg, off, pitches[i])
    turn_edges(events, pitches)
    for i, (seg, pos, off) in enumerate(events):
        end = events[i + 1][1] * SEG + events[i + 1][2] if i + 1 < len(events) else 4 * SEG
        here = pos * SEG + off
        length = min(end - here, SEG - off + (BEAT if pos == 3 else 0))
        # The top line sings legato; its last note is held up to the seam by end_by_seam.
        duration = length - rng.choice(LEGATO)
        if edge[i] and i + 1 < len(events) and events[i + 1][1] != pos:
            duration = SEG - off
        if not edge[i]:
            # Over before the last top note of the half-bar, however late the program
            # plays it.
            duration = min(duration, LAST_TOP_FROM - JITTER_SPAN - off)
        seg.notes.append(Note(pitches[i], off, duration, 0, "melody"))
    return last


def inner_chord(pcs, lo, hi, count, below):
    tones = [p for p in tones_in(pcs, lo, hi) if p < below - 2]
    if not tones:
        return []
    best = tones[-count:] if len(tones) >= count else tones
    return best


def accompaniment(seg):
    bl, bh, il, ih = REGISTERS[seg.reg][:4]
    out = []
    melody_at = {n.offset: n.pitch for n in seg.notes}
    top = lambda off: melody_at.get(off, max(melody_at.values()))
    for half, off in enumerate((0, BEAT)):
        root, pcs = chord_at(seg.label, off)
        split = LABEL_CHORDS[seg.label][0] != LABEL_CHORDS[seg.label][1]
        bass = root_in(root, bl, bh)
        if seg.label == "CG":
            bass = 43
        if half == 0:
            long_bass = not seg.bass_moves and not split
            dur = rng.choice([1860, 1870, 1880, 1890]) if long_bass else articulate(BEAT)
            out.append(Note(bass, 0, dur, 0, "bass"))
            if seg.label == "CG":
                # The dominant's bass rings on into the final tonic.
                out[-1].duration, out[-1].tie = 2174, True
            if seg.reg == "v":
                out.append(Note(bass + 12, 0, dur, 0, "bass"))
        elif (split or seg.bass_moves) and seg.label != "CG":
            if not split:
                # The bass moves to the fifth or the third, within its octave.
                bass = root_in(pcs[2] if rng.random() < 0.6 else pcs[1], bl, bh)
            out.append(Note(bass, BEAT, rng.choice([880, 900, 910, 920]), 0, "bass"))
            if seg.reg == "v":
                out.append(Note(bass + 12, BEAT, out[-1].duration, 0, "bass"))
        if "t" in seg.fam:
            tones = tones_in(pcs, il, ih)
            # Rising arpeggio triplets through each beat.
            for j, t in enumerate((off, off + 320, off + 640)):
                out.append(Note(tones[j % len(tones)], t, articulate(320), 0, "inner"))
        elif "p" in seg.fam:
            tones = [p for p in tones_in(pcs, il, ih) if p < top(off) - 2]
            if len(tones) < 3:
                tones = tones_in(pcs, il, ih)[:3]
            figure = [(480, 2), (960, 0), (1440, 1)] if off == 0 else []
            if seg.alberti and off == 0:
                figure = [(240, 2), (480, 1), (720, 2), (960, 0), (1200, 2), (1440, 1), (1680, 2)]
            if off == 0:
                first = 240 if seg.alberti else 480
                out.append(Note(tones[0], 0, articulate(first), 0, "inner"))
                if not seg.alberti:
                    out.append(Note(tones[1], 0, articulate(first), 0, "inner"))
            for t, i in figure:
                if t >= BEAT:
                    _, pcs2 = chord_at(seg.label, t)
                    t2 = [p for p in tones_in(pcs2, il, ih) if p < top(BEAT) - 2] or tones_in(pcs2, il, ih)
                    p = t2[min(i, len(t2) - 1)]
                else:
                    p = tones[min(i, len(tones) - 1)]
                out.append(Note(p, t, articulate(240 if seg.alberti else 480), 0, "inner"))
        else:
            count = 3 if seg.reg == "v" else 2
            if seg.reg == "u":
                fifth = root_in((root + 7) % 12, bl, bh + 7)
                out.append(Note(fifth, off, articulate(BEAT), 0, "inner"))
                out.append(Note(fifth + 12, off, articulate(BEAT), 0, "inner"))
                continue
            # The high texture's chords are light: struck and let go within the beat.
            length = BEAT // 2 if seg.reg == "h" else BEAT
            for p in inner_chord(pcs, il, ih, count, top(off)):
                out.append(Note(p, off, articulate(length), 0, "inner"))
    return out


PHRASE_STARTS = list(range(0, 148, 4))


def compose():
    segs = [Segment(k, lab) for k, lab in enumerate(LABELS)]
    # Moving bass: the bass restrikes on beat two in roughly half the half-bars that keep
    # one chord; the pedal changes with it.
    split = [s for s in segs if LABEL_CHORDS[s.label][0] != LABEL_CHORDS[s.label][1]]
    movable = [s for s in segs if s not in split and "t" not in s.fam and s.index < 146]
    for s in rng.sample(movable, TARGET_PEDAL_CHANGES - (len(segs) - 1) - len(split)):
        s.bass_moves = True
    for s in segs:
        s.pedal_mid = s.bass_moves or s in split
        s.alberti = s.fam == {"p"} and rng.random() < ALBERTI_SHARE
    last = None
    for ph, start in enumerate(PHRASE_STARTS):
        phrase = segs[start:start + 4]
        last = phrase_melody(phrase, SHAPES[ph % len(SHAPES)], last, start + 4 < len(segs))
    for s in segs:
        s.notes += accompaniment(s)
    return segs


def dynamics(segs):
    for s in segs:
        base = band_of(s) + 4
        for n in s.notes:
            v = base
            if n.role == "melody":
                # Swell to beat two, fall away towards the seam.
                v += 6 + 4 * (1 - abs(n.offset - BEAT) / BEAT)
            elif n.role == "bass":
                v -= 6 if n.offset == 0 else 9
            else:
                v -= 14 if n.offset % BEAT else 10
            n.velocity = int(round(max(9, min(108, v))))


def level_dynamics(segs):
    """Brings every half-bar's mean velocity to its band; the softest and the loudest note
    of the piece keep theirs."""
    for s in segs:
        if s.index == CLIMAX:
            continue
        free = [n for n in s.notes if n.velocity not in (SOFTEST, LOUDEST)]
        for _ in range(4):
            mean = sum(n.velocity for n in s.notes) / len(s.notes)
            shift = round((band_of(s) - mean) * len(s.notes) / len(free))
            if shift == 0:
                break
            for n in free:
                n.velocity = max(SOFTEST + 1, min(LOUDEST - 1, n.velocity + shift))


def all_notes(segs):
    for s in segs:
        for n in s.notes:
            yield s.index * SEG + n.offset, n, s


# The program plays every note 0..49 ticks late, each note by its own amount. A note that
# ends less than this before the next strike of its key can end after it once played, and
# then its release silences the new strike.
JITTER_SPAN = 50
# The latest end of a note that does not tie into the next half-bar: played with any
# jitter, it is over before the next half-bar's first notes sound.
SEAM_RELEASE = SEG - JITTER_SPAN


def sustain_like_pedal(segs):
    """The generated pieces carry no pedal: the accompaniment's keys are held until the
    pedal would change, so the half-bar rings on its own as it does with the pedal."""
    for s in segs:
        for n in s.notes:
            if n.role == "melody" or n.protected or n.tie or (s.reg == "h" and n.role == "inner"):
                continue
            change = BEAT if s.pedal_mid and n.offset < BEAT else SEG
            n.duration = max(n.duration, change - n.offset - rng.choice([10, 20, 30]))
            if n.duration == BEAT:
                n.duration = BEAT - 10


# Upper keys are held up to this close to the seam, so that no silence opens there once
# the program has moved the notes; the bass, whose key the next half-bar most often
# strikes again, lets go by SEAM_RELEASE.
UPPER_RELEASE = SEG - 30


def end_by_seam(segs):
    for s in segs:
        for n in s.notes:
            if n.tie:
                continue
            if n.role == "bass" and n.end() > SEAM_RELEASE:
                n.duration = max(40, SEAM_RELEASE - n.offset - rng.choice([0, 10, 20]))
            elif n.end() > UPPER_RELEASE:
                n.duration = max(40, UPPER_RELEASE - n.offset - rng.choice([0, 3, 6, 9]))
                if n.duration == BEAT:
                    n.duration = BEAT - 10


def fix_overlaps(segs):
    """Ends every note well before the next strike of its key, except the protected ones."""
    by_pitch = {}
    for t, n, s in all_notes(segs):
        by_pitch.setdefault(n.pitch, []).append((t, n, s))
    for p, lst in by_pitch.items():
        lst.sort(key=lambda x: x[0])
        for (t, n, s), (t2, n2, s2) in zip(lst, lst[1:]):
            if t2 == t:
                s2.notes.remove(n2)
                return False
            # A key struck again at the next seam is held as long as the other upper keys.
            margin = SEG - UPPER_RELEASE if t2 % SEG == 0 and n.role != "bass" else JITTER_SPAN
            if t + n.duration > t2 - margin and not n.protected:
                n.duration = max(39 + 1, t2 - t - margin - rng.choice([0, 3, 6, 9]))
                if n.duration == 960:
                    n.duration = 950
    return True


# The latest release that still holds the keys across a seam: a key let go later than this
# leaves no silence of 40 ticks at the seam.
SEAM_HOLD = SEG - 39


def clear_restrikes(segs):
    """No key is struck again less than JITTER_SPAN after its release, inside a half-bar or
    across a seam the label chain makes: after each half-bar, any half-bar of a label that
    follows its label in the label text (those of C's followers after a label with none).
    A note that ends near the seam lets go JITTER_SPAN before the earliest strike of its key
    at the start of those half-bars. Where that would leave a half-bar without a key held up
    to the seam, an inner voice held there moves by an octave to a key none of them strikes
    at its start, or a voice of such a key is held on, or the top line ends on another tone
    of its chord; where none of these serves (a label such as C, whose followers strike
    nearly every key of the scale at their start), the key held longest lets go at
    SEAM_HOLD, as late as it may without a silence at the seam, which leaves the program's
    loosening of 0 to 49 ticks one chance in forty of reaching past the new strike."""
    followers = {}
    for a, b in zip(LABELS, LABELS[1:]):
        followers.setdefault(a, set()).add(b)
    by_label = {}
    for s in segs:
        by_label.setdefault(s.label, []).append(s)

    def early_after(seg):
        early = {}
        for label in followers.get(seg.label) or followers["C"]:
            for other in by_label[label]:
                for n in other.notes:
                    if n.offset < JITTER_SPAN:
                        early[n.pitch] = min(early.get(n.pitch, JITTER_SPAN), n.offset)
        return early

    moved = 0
    for s in segs:
        early = early_after(s)

        def collides(pitch, end):
            return end <= SEG and SEG - end + early.get(pitch, JITTER_SPAN) < JITTER_SPAN

        late = [n for n in s.notes if not n.tie and SEAM_HOLD <= n.end() <= SEG]
        if late and all(collides(n.pitch, n.end()) for n in late):
            for n in sorted(late, key=lambda n: -n.end()):
                if n.protected or n.role != "inner" or n.offset < JITTER_SPAN:
                    continue
                around = [m.pitch for m in s.notes
                          if m is not n and m.offset < n.end() and m.end() > n.end() - BEAT // 4]
                choices = [q for q in (n.pitch + 12, n.pitch - 12)
                           if not collides(q, n.end()) and around and min(around) < q < max(around)
                           and not any(m.pitch == q and m.offset < n.end() + JITTER_SPAN and
                                       m.end() + JITTER_SPAN > n.offset for m in s.notes)]
                if choices:
                    n.pitch = choices[0]
                    moved += 1
                    break
            else:
                # Or a voice that lets go earlier, of a key none of them strikes at its
                # start, is held on up to the seam, as the pedal would hold it.
                for n in sorted(s.notes, key=lambda n: (n.role == "bass", -n.end())):
                    end = UPPER_RELEASE - 5
                    if n.protected or n.tie or n.role == "melody" or n.end() < BEAT or \
                            collides(n.pitch, end) or \
                            any(m is not n and m.pitch == n.pitch and m.offset >= n.offset
                                for m in s.notes):
                        continue
                    n.duration = end - n.offset
                    moved += 1
                    break
                else:
                    # Or the top line ends on another tone of its chord within TOP_EDGE.
                    tops = melody(s)
                    last = tops[-1] if tops else None
                    if last is not None and not last.protected and last in late and len(tops) > 1:
                        _, pcs = chord_at(s.label, last.offset)
                        choices = [q for q in tones_in(pcs, *TOP_EDGE)
                                   if q != tops[0].pitch and not collides(q, last.end())
                                   and all(m.pitch < q for m in s.notes
                                           if m.role != "melody" and m.offset < last.end()
                                           and m.end() > last.offset)
                                   and not any(m is not last and m.pitch == q for m in s.notes)]
                        if choices:
                            last.pitch = min(choices, key=lambda q: (abs(q - last.pitch), q))
                            moved += 1
        # Where every key held to the seam is struck again early after it, the one held
        # longest stays as late as it may without a silence at the seam.
        late = [n for n in s.notes if not n.tie and SEAM_HOLD <= n.end() <= SEG]
        hold = None
        if late and all(collides(n.pitch, n.end()) for n in late):
            hold = max(late, key=lambda n: (n.end(), n.pitch))
            hold.duration = SEAM_HOLD - hold.offset
        for n in s.notes:
            if n is not hold and not n.tie and collides(n.pitch, n.end()):
                n.duration = max(40, SEG - JITTER_SPAN + early[n.pitch] - n.offset)
                if n.duration == BEAT:
                    n.duration = BEAT - 10
    # Inside a half-bar, as fix_overlaps does across the piece's own seams.
    for s in segs:
        for n in s.notes:
            for m in s.notes:
                if m is not n and m.pitch == n.pitch and n.offset < m.offset and \
                        m.offset - JITTER_SPAN < n.end() <= m.offset:
                    n.duration = max(40, m.offset - JITTER_SPAN - n.offset)
    return moved


# ---------------------------------------------------------------------------------------
# The notes the piece is known by.

def melody(seg):
    return sorted((n for n in seg.notes if n.role == "melody"), key=lambda n: n.offset)


def final_chord(segs):
    last = segs[-1]
    voicing = [(48, 26, 1358), (55, 24, 1340), (60, 22, 1330), (64, 22, 1300), (67, 18, 1290),
               (72, 30, 1358), (79, SOFTEST, 1200)]
    last.notes = [Note(p, 0, d, v, "melody" if p == 72 else "inner") for p, v, d in voicing]
    for n in last.notes:
        n.protected = True


def closing_cadence(segs):
    """The last dominant settles: the top line falls F-D into the final tonic."""
    cadence = segs[146]
    cadence.notes = [n for n in cadence.notes if not (n.role == "melody" and n.offset > 1440)]
    for n in melody(cadence):
        if n.offset == 1440:
            n.pitch, n.duration = 74, 455


def long_tie(segs):
    """A pickup held across the next half-bar of the same chord."""
    seg, nxt = segs[36], segs[37]
    seg.notes = [n for n in seg.notes if not (n.role == "melody" and n.offset > 1200)]
    mel = melody(seg)
    last = mel[-1]
    last.duration = min(last.duration, 1680 - last.offset - 30)
    # E: a tone of the next half-bar's chord, and of its follower's (A7) too.
    tie = Note(76, 1680, 2092, last.velocity + 4, "melody")
    tie.protected = tie.tie = True
    seg.notes.append(tie)
    for n in nxt.notes:
        if n.pitch == tie.pitch:
            n.pitch = 79 if n.role == "melody" else 67


def grace_note(segs):
    for s in segs[8:]:
        if "h" not in s.fam:
            continue
        main_note = next((n for n in melody(s) if n.offset == BEAT), None)
        if main_note is None:
            continue
        upper = next(p for p in range(main_note.pitch + 1, main_note.pitch + 3) if p % 12 in WHITE)
        g = Note(upper, BEAT - 39, 39, main_note.velocity - 12, "melody")
        g.protected = True
        s.notes.append(g)
        return s.index


def held_inner_voices(segs):
    """An inner voice holds a tone that the melody then strikes again: eight times. The
    strike is never the half-bar's last top note: played with the program's jitter, the held
    note's release can cut the new strike short."""
    plan = [960, 960, 960, 480, 720, 720, 480, 720]
    chosen = []
    for s in segs[2:140]:
        if not plan:
            break
        if LABEL_CHORDS[s.label][0] != LABEL_CHORDS[s.label][1] or s.index in (36, 37, 119, 144):
            continue
        if chosen and s.index - chosen[-1] < 5:
            continue
        mel = melody(s)
        m = next((n for n in mel[1:-1] if n.offset in plan), None)
        want = m.offset if m else None
        first = mel[0]
        inner0 = [n for n in s.notes if n.role == "inner" and n.offset == 0]
        if m is None or not inner0 or m.pitch >= first.pitch:
            continue
        _, pcs = chord_at(s.label, 0)
        if m.pitch % 12 not in pcs or any(n.pitch == m.pitch and n.offset < m.offset for n in s.notes):
            continue
        v = max(inner0, key=lambda n: n.pitch)
        if v.pitch > m.pitch + 9 or v.pitch < m.pitch - 12:
            continue
        v.pitch = m.pitch
        v.duration = want + rng.choice([300, 420, 540])
        # Released before the key is struck once more, and before the seam.
        later = [n.offset for n in s.notes if n.pitch == v.pitch and n.offset > want]
        v.duration = min(v.duration, min(later + [SEAM_RELEASE]) - JITTER_SPAN - v.offset)
        v.protected = True
        chosen.append(s.index)
        plan.remove(want)
    # The rest: the top note of a broken-chord figure held under the fingers while the
    # figure strikes it again.
    for s in segs[2:140]:
        if len(chosen) == 8:
            break
        if not s.alberti or s.index in chosen or s.index in LOCKED:
            continue
        high = next((n for n in s.notes if n.role == "inner" and n.offset == 240), None)
        again = next((n for n in s.notes if n.role == "inner" and n.offset == 720), None)
        if high is None or again is None or high.pitch != again.pitch:
            continue
        high.duration = rng.choice([600, 640, 680])
        # Balancing must not take away the strike the held note waits for.
        high.protected = again.protected = True
        chosen.append(s.index)
    assert len(chosen) == 8, (chosen, plan)
    return chosen


def extremes(segs):
    # Highest note: the top of the upper-register section, inside its half-bar.
    s = segs[45]
    top = max(melody(s)[1:-1], key=lambda n: n.pitch)
    top.pitch = 91


def bare_and_full(segs):
    """The bare open fifth on the dominant before the theme returns, and the fullest
    chord of the piece at the climax."""
    bare = segs[87]
    bare.notes = [Note(43, 0, 1860, 50, "bass"), Note(74, 0, 1850, 56, "melody")]
    for n in bare.notes:
        n.protected = True
    # The climax: the top line climbs G-A-B-C in octaves over the major seventh chord, the
    # bass falling from C to G in octaves. The low G and the top C let go before the
    # half-bar's last 240 ticks, so it ends on the bass and top notes every half-bar has.
    climax = segs[66]
    climax.notes = [
        Note(36, 0, 945, 104, "bass"), Note(48, 0, 945, 104, "bass"),
        Note(55, 0, 910, 98, "inner"), Note(59, 0, 920, 98, "inner"), Note(64, 0, 900, 98, "inner"),
        Note(67, 0, 650, 102, "melody"), Note(79, 0, 680, 106, "melody"),
        Note(69, 720, 215, 100, "melody"), Note(81, 720, 225, 104, "melody"),
        Note(31, 960, 640, 104, "bass"), Note(43, 960, 920, 104, "bass"),
        Note(59, 960, 910, 97, "inner"), Note(64, 960, 930, 97, "inner"), Note(67, 960, 900, 97, "inner"),
        Note(71, 960, 440, 103, "melody"), Note(83, 960, 450, 107, "melody"),
        Note(72, 1440, 445, 104, "melody"), Note(84, 1440, 180, LOUDEST, "melody"),
    ]
    for n in climax.notes:
        n.protected = True
        if n.velocity != LOUDEST:
            n.velocity -= CLIMAX_SOFTER


# ---------------------------------------------------------------------------------------
# Balancing the inner voices.

LOCKED = {36, 37, 66, 87, 119, 144, 146, 147}


def sounding(seg, pitch, off):
    return any(n.pitch == pitch and n.offset <= off < n.end() + 10 for n in seg.notes)


def add_inner(seg, off):
    _, pcs = chord_at(seg.label, off)
    at = [n for n in seg.notes if n.offset == off]
    if not at or len(seg.notes) >= 18:
        return False
    mel = [n.pitch for n in at if n.role == "melody"]
    low = min(n.pitch for n in at)
    high = (min(mel) if mel else max(n.pitch for n in at)) - 2
    model = next((n for n in at if n.role == "inner"), None)
    dur = model.duration if model else articulate(480)
    for p in sorted(tones_in(pcs, low + 3, high), key=lambda p: -p):
        if not sounding(seg, p, off) and not any(n.pitch == p and abs(n.offset - off) < 960 for n in seg.notes):
            seg.notes.append(Note(p, off, dur, max(9, (model.velocity if model else 40)), "inner"))
            return True
    return False


def remove_inner(seg, off, keep_at=3):
    cands = [n for n in seg.notes if n.offset == off and n.role == "inner" and not n.protected]
    at = [n for n in seg.notes if n.offset == off]
    if not cands or len(seg.notes) <= 4 or len(at) < keep_at:
        return False
    seg.notes.remove(min(cands, key=lambda n: n.pitch))
    return True


def set_count(seg, count):
    offs = sorted({n.offset for n in seg.notes}, key=lambda o: (o == 0, o))
    while len(seg.notes) < count and any(add_inner(seg, o) for o in offs):
        pass
    while len(seg.notes) > count and any(remove_inner(seg, o) for o in offs):
        pass
    assert len(seg.notes) == count, (seg.index, len(seg.notes))


def balance(segs):
    set_count(segs[119], 11)
    set_count(segs[144], 12)
    free = [s for s in segs if s.index not in LOCKED]
    order = rng.sample(free, len(free))
    # Notes come off the quiet families first and go to the loud ones, so that a thin
    # texture sounds softer still.
    quiet_first = [s for s in order if s.reg == "h"] * 3 + order
    loud_first = [s for s in order if s.reg in ("v", "t", "plain")] * 2 + order
    def totals():
        return (sum(len(s.notes) for s in segs),
                sum(1 for s in segs for n in s.notes if n.offset == 0))
    i = 0
    while totals() != (TARGET_NOTES, TARGET_DOWNBEAT_NOTES):
        n, z = totals()
        s = order[i % len(order)]
        i += 1
        if i > 20000:
            raise SystemExit(f"cannot balance: {n} notes, {z} on the downbeat")
        if z < TARGET_DOWNBEAT_NOTES and n < TARGET_NOTES:
            add_inner(loud_first[i % len(loud_first)], 0)
        elif z > TARGET_DOWNBEAT_NOTES and n > TARGET_NOTES:
            remove_inner(quiet_first[i % len(quiet_first)], 0)
        elif z < TARGET_DOWNBEAT_NOTES:
            remove_inner(s, BEAT) and add_inner(s, 0)
        elif z > TARGET_DOWNBEAT_NOTES:
            remove_inner(s, 0) and add_inner(s, BEAT)
        elif n < TARGET_NOTES:
            add_inner(loud_first[i % len(loud_first)], BEAT)
        else:
            s = quiet_first[i % len(quiet_first)]
            offsets = sorted({m.offset for m in s.notes if m.offset})
            any(remove_inner(s, o) for o in offsets) or (
                i > len(order) and any(remove_inner(s, o, 2) for o in offsets))


# ---------------------------------------------------------------------------------------
# Output.

def pedal_marks(seg):
    marks = [(0, "down" if seg.index == 0 else "change")]
    if seg.pedal_mid:
        marks.append((BEAT, "change"))
    return marks


def layout_events(segs):
    """The track's channel events as (tick, order, kind, data) the way the writer lays them out."""
    ev = []
    for t, n, s in all_notes(segs):
        ev.append((t, 1, "on", n.pitch))
        ev.append((t + n.duration, 0, "off", n.pitch))
    for s in segs:
        for off, kind in pedal_marks(s):
            t = s.index * SEG + off
            if kind in ("up", "change"):
                ev.append((t, 2, "up", 0))
            if kind in ("down", "change"):
                ev.append((t, 3, "down", 0))
    ev.sort(key=lambda e: (e[0], e[1]))
    return ev


def write_score(segs, path, copyright_text, resync_every, resync_from):
    lines = [
        "# zavizov reference piece: a piano piece of 148 half-bars in C major, 4/4, 960 ticks",
        "# per quarter note. One block per half-bar: its label, then its notes as",
        "#   note <pitch> <onset, ticks into the half-bar> <duration, ticks> <velocity>",
        "# and its sustain pedal marks as",
        "#   pedal <onset> down|up|change",
        "# Written with tools/score/compose.py; the build target zavizov-piece (the",
        "# zavizov-score tool) turns it into zavizov.mid, which a test holds to it byte for byte.",
        "",
        'title "untitled"',
        f'copyright "{copyright_text}"',
        'text "op.1"',
        "# The writer restates the MIDI status byte at the first event of every",
        "# resync-every-th beat, counted from beat resync-from.",
        f"resync-every {resync_every}",
        f"resync-from {resync_from}",
    ]
    for s in segs:
        lines.append("")
        lines.append(f"segment {s.index} {s.label}")
        for n in sorted(s.notes, key=lambda n: (n.offset, n.role != "bass", n.pitch)):
            lines.append(f"note {pitch_name(n.pitch, s.label)} {n.offset} {n.duration} {n.velocity}")
        for off, kind in pedal_marks(s):
            lines.append(f"pedal {off} {kind}")
    Path(path).write_text("\n".join(lines) + "\n")


def main():
    segs = compose()
    dynamics(segs)
    final_chord(segs)
    closing_cadence(segs)
    long_tie(segs)
    grace = grace_note(segs)
    extremes(segs)
    held = held_inner_voices(segs)
    bare_and_full(segs)
    sustain_like_pedal(segs)
    end_by_seam(segs)
    while not fix_overlaps(segs):
        pass
    print("before balancing:", sum(len(s.notes) for s in segs), "notes,",
          sum(1 for s in segs for n in s.notes if n.offset == 0), "on the downbeat", file=sys.stderr)
    balance(segs)
    while not fix_overlaps(segs):
        pass
    level_dynamics(segs)
    print("inner voices moved to hold a seam", clear_restrikes(segs), file=sys.stderr)
    ev = layout_events(segs)
    times = sorted({e[0] for e in ev})
    d2 = sum(1 for a, b in zip([0] + times, times) if b - a >= 128)
    print("grace at", grace, "held inner voices", held, file=sys.stderr)
    print("long gaps", d2, "copyright length", TRACK_BUDGET - d2, file=sys.stderr)
    return segs, ev, d2


# ---------------------------------------------------------------------------------------
# File layout: the copyright text and the status-byte resynchronisation interval are the
# writer's free choices; they are picked so that the file comes out at its known size and
# status-byte count.

TARGET_STATUS_BYTES = 987
LONG_PAUSE = 128

COPYRIGHT_HOLDERS = ["the zavizov developers", "the zavizov authors", "the zavizov project",
                     "zavizov contributors", "zavizov", "the zavizov team", "zavizov authors",
                     "zavizov developers", "the zavizov contributors"]
COPYRIGHT_PREFIXES = ["Copyright 2026", "Copyright (c) 2026", "(c) 2026"]
COPYRIGHT_SUFFIXES = ["", ". All rights reserved.", ". Reference piece for the zavizov generator.",
                      ". Reference piano piece.", ", reference piano piece",
                      ". Reference piano piece for the zavizov generator.",
                      ". Written for the zavizov generator.", ". Free to use and share.",
                      ". Piano piece.", ", op. 1", ". For piano.", ", for piano", ". Op. 1."]


COPYRIGHT_CODAS = ["", " Free to use and share.", " All rights reserved.", " Free to use."]


def copyright_of_length(length):
    for coda in COPYRIGHT_CODAS:
        for suffix in COPYRIGHT_SUFFIXES:
            for prefix in COPYRIGHT_PREFIXES:
                for holder in COPYRIGHT_HOLDERS:
                    text = f"{prefix} {holder}{suffix}"
                    if coda and not text.endswith("."):
                        continue
                    text += coda
                    if len(text) == length:
                        return text
    raise SystemExit(f"no copyright wording of {length} bytes")


def resync_block(t, every, start):
    """Which resynchronisation block tick t falls in; -1 before the first."""
    first = start * BEAT
    return -1 if every == 0 or t < first else (t - first) // (every * BEAT)


def status_bytes(ev, every, start):
    count = 0
    for i, (t, _, kind, _) in enumerate(ev):
        status = 0x90 if kind in ("on", "off") else 0xB0
        if i == 0:
            count += 1
            continue
        pt, _, pkind, _ = ev[i - 1]
        previous = 0x90 if pkind in ("on", "off") else 0xB0
        resync = resync_block(t, every, start) != resync_block(pt, every, start)
        count += status != previous or t - pt >= LONG_PAUSE or resync
    return count


def resync_interval(ev):
    # A later first resynchronisation drops a few status bytes: the counts between two
    # intervals are reached by starting it later.
    for every in range(1, 297):
        for start in range(297):
            if status_bytes(ev, every, start) == TARGET_STATUS_BYTES:
                return every, start
    raise SystemExit("no resynchronisation interval gives the status-byte count")


if __name__ == "__main__":
    segs, ev, d2 = main()
    every, start = resync_interval(ev)
    text = copyright_of_length(TRACK_BUDGET - d2)
    print("resync every", every, "from", start, "copyright", repr(text), file=sys.stderr)
    write_score(segs, ROOT / "resources" / "zavizov.score", text, every, start)
