#!/usr/bin/env python3
"""answer_check.py CAPTURE PERIOD_TICKS: judges what answer_phrase recorded of
zavizov-play --answer. The phrase sent ends with its last key; a half-bar later the rest is
heard, and the answer must start on the next half-bar of the player's grid, be as long as
the phrase (its half-bars through the last strike), and play only the phrase's own notes:
each note-on the pitch of a note of the phrase at the same place in a half-bar, give or take
the remix's jitter (0..49 ticks) and one JACK period (PERIOD_TICKS, the player's delay).
At least 90 % of the answer's notes must be so (all are, by construction); every note struck
is let go. Prints the figures; exit status 1 on a failure."""
import sys

HALF_BAR = 1920
JITTER = 50

sent, heard = [], []
for line in open(sys.argv[1]):
    words = line.split()
    if words and words[0] in ("sent", "heard"):
        (sent if words[0] == "sent" else heard).append((float(words[1]), int(words[2]), int(words[3])))
period = float(sys.argv[2])

failures = []
phrase = [(t, p) for t, p, v in sent if v > 0]
last_touch = max(t for t, _, _ in sent)
half_bars = int(max(t for t, _ in phrase) // HALF_BAR) + 1
start = -(-(last_touch + HALF_BAR) // HALF_BAR) * HALF_BAR
places = {}
for t, p in phrase:
    places.setdefault(p, []).append(t % HALF_BAR)

ons = [(t, p) for t, p, v in heard if v > 0]
own = 0
for t, p in ons:
    if t < start - 1 or t >= start + half_bars * HALF_BAR + period + 1:
        failures.append(f"a note at tick {t:.1f}, outside the answer's {start}..{start + half_bars * HALF_BAR}")
        continue
    place = (t - start) % HALF_BAR
    if any(q - 1 <= place <= q + JITTER + period + 1 for q in places.get(p, [])):
        own += 1
sounding = {}
for t, p, v in heard:
    sounding[p] = sounding.get(p, 0) + (1 if v > 0 else -1)
if any(n > 0 for n in sounding.values()):
    failures.append(f"notes left sounding: {[p for p, n in sounding.items() if n > 0]}")
if not ons:
    failures.append("no answer heard")
share = 100.0 * own / len(ons) if ons else 0.0
if share < 90:
    failures.append(f"only {share:.1f} % of the answer's notes are the phrase's own")
first = min(t for t, _ in ons) if ons else None
print(f"phrase: {len(phrase)} notes, {half_bars} half-bars; rest heard at tick {last_touch + HALF_BAR:.0f}, "
      f"answer due at {start}, first note heard at {first}")
print(f"answer: {len(ons)} notes, {own} of them the phrase's own at their place ({share:.1f} %)")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
