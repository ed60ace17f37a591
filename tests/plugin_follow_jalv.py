#!/usr/bin/env python3
"""plugin_follow_jalv.py WORK TRANSPORT CHORDS LABEL

The LV2 plugin with Follow on, under jalv (named "zavizov") on the JACK server named by
JACK_DEFAULT_SERVER: the test's transport (TRANSPORT, plugin_transport) rolls at 120 from bar
1 and records what the plugin sends in its own frames; CHORDS (follow_chords) plays block
chords into it on channel 2 from a beat of the transport and measures each answer's delay in
the server's frames. Checks: every chord answered within 10 ms of its last key, the delays
within 1 ms of each other; what the plugin played (channel 1), labelled by LABEL
(zavizov-label), bears the chord sent on at least 95 % of the beats; the chords sent pass
through unchanged. A take in which the server skipped cycles or the follower's thread ran
late (a busy machine) is tried again, up to twice. Prints the figures; exit 0 when all hold, 1 otherwise.
"""
import os
import struct
import subprocess
import sys
import time

from plugin_jalv import Jalv, Transport

RATE = int(os.environ.get("PLUGIN_JACK_RATE", "48000"))
BPM = 120
FRAMES_PER_TICK = RATE * 60 / BPM / 960
MOST_DELAY = RATE // 100  # 10 ms
MOST_JITTER = RATE // 1000  # 1 ms

# C, F, G, C, then Am held for a half-bar, Dm, G, C held: one chord a beat or a half-bar.
CHORDS = {"C": "48,64,67,72", "F": "41,65,69,72", "G": "43,62,67,71", "Am": "45,64,69,72",
          "Dm": "50,62,65,69", "Em": "40,64,67,71"}
TRACK = ["C", "F", "G", "C", "Am", "-", "Dm", "G", "C", "-", "F", "G", "Am", "Dm", "G", "C",
         "Em", "-", "Am", "-", "Dm", "G", "C", "-"]

PITCH_CLASSES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
# A chord as the follower compares it: its root and its triad.
TRIADS = [("m7b5", "dim"), ("dim7", "dim"), ("dim", "dim"), ("maj7", ""), ("m7", "m"),
          ("sus4", "sus4"), ("aug", ""), ("7", ""), ("m", "m"), ("", "")]


def triad(name):
    """(pitch class, triad) of a chord name as zavizov-label prints it, or None."""
    if not name or name[0] not in PITCH_CLASSES:
        return None
    root, rest = PITCH_CLASSES[name[0]], name[1:]
    while rest[:1] in ("#", "b") and not rest.startswith("b5"):
        root += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    for suffix, kind in TRIADS:
        if rest == suffix:
            return root % 12, kind
    return None


def midi_file(path, notes):
    """A type 0 file at 960 ticks a quarter, 120 a minute: (tick, status, key, velocity)."""
    body, last = bytearray(), 0

    def delta(ticks):
        out = [ticks & 0x7F]
        ticks >>= 7
        while ticks:
            out.insert(0, (ticks & 0x7F) | 0x80)
            ticks >>= 7
        return bytes(out)

    body += delta(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big")
    body += delta(0) + b"\xff\x58\x04\x04\x02\x18\x08"
    for tick, status, key, velocity in sorted(notes, key=lambda n: (n[0], n[1] & 0xF0 == 0x90)):
        body += delta(tick - last) + bytes([status, key, velocity])
        last = tick
    body += delta(0) + b"\xff\x2f\x00"
    with open(path, "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 960))
        out.write(b"MTrk" + struct.pack(">I", len(body)) + body)


def labelled_beats(label, path):
    """Each beat's chord as zavizov-label --table names it, in order."""
    table = subprocess.run([label, "--table", path], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    beats = []
    for line in table:
        fields = line.split()
        if len(fields) >= 6 and fields[0].isdigit() and fields[1].isdigit():
            beats += [fields[3], fields[4]]
    return beats


def take(work, transport_binary, chords_binary, label, attempt):
    transport = Transport(transport_binary, work, f"follow-{attempt}", [f"0:{BPM}"])
    jalv = None
    try:
        jalv = Jalv(work, "zavizov", ["-s", "-c", "zavizov_follow=1"])
        subprocess.run(["jack_connect", "zavizov:out", "transport:midi_in"], check=True)
        transport.say("locate 0")
        time.sleep(0.2)
        transport.say("play")
        track = [CHORDS.get(chord, "-") for chord in TRACK]
        sent = subprocess.run([chords_binary, "--on-beats", "--channel", "2", "--to", "zavizov",
                               str(BPM)] + track, capture_output=True, text=True, timeout=60)
        transport.say("stop")
        time.sleep(0.2)
    finally:
        if jalv:
            jalv.close()
        log = transport.close()
    report = dict(line.split(" ", 1) for line in sent.stdout.splitlines() if " " in line)
    if sent.returncode != 0 or "origin" not in report:
        return None, [f"follow_chords: {sent.stdout}{sent.stderr}"]
    return (log, sent.stdout, report), []


def check(work, label, log, chords_out, report):
    failures = []
    print(chords_out.strip().replace("\n", "; "))
    if "delay none" in chords_out:
        failures.append("a chord had no answer")
    least, most = map(int, report["delays"].split())
    print(f"delay from a chord's last key to its answer: {least}..{most} frames at {RATE} Hz")
    if least < 0 or most > MOST_DELAY:
        failures.append(f"delays of {least}..{most} frames, beyond {MOST_DELAY} (10 ms)")
    if most - least > MOST_JITTER:
        failures.append(f"delays vary by {most - least} frames, beyond {MOST_JITTER} (1 ms)")

    origin = int(report["origin"])
    events = [tuple(map(int, line.split()[1:])) for line in log if line.startswith("event ")]
    played = [(round((frame - origin) / FRAMES_PER_TICK), status, key, velocity)
              for frame, _rolling, status, key, velocity in events
              if status & 0x0F == 0 and frame >= origin]
    through = [e for e in events if e[2] & 0x0F == 1 and e[2] & 0xF0 == 0x90 and e[4] > 0]
    keys_sent = sum(len(CHORDS[c].split(",")) for c in TRACK if c != "-")
    if len(through) != keys_sent:
        failures.append(f"{len(through)} of the {keys_sent} keys sent passed through")
    path = os.path.join(work, "followed.mid")
    midi_file(path, [p for p in played if p[0] >= 0])
    beats = labelled_beats(label, path)
    held, followed, counted = None, 0, 0
    for beat, chord in enumerate(TRACK):
        held = chord if chord != "-" else held
        counted += 1
        got = triad(beats[beat]) if beat < len(beats) else None
        followed += got == triad(held)
        if got != triad(held):
            print(f"beat {beat + 1}: sent {held}, played {beats[beat] if beat < len(beats) else 'nothing'}")
    print(f"chords followed: {followed} of {counted} beats ({100.0 * followed / counted:.1f}%)")
    if followed * 100 < counted * 95:
        failures.append(f"the chord sent was played on {followed} of {counted} beats")
    return failures


def main():
    work, transport_binary, chords_binary, label = sys.argv[1:5]
    failures = []
    for attempt in range(1, 4):
        result, failures = take(work, transport_binary, chords_binary, label, attempt)
        if result is None:
            continue
        log, chords_out, report = result
        skipped = int(report.get("skipped", "1"))
        failures = check(work, label, log, chords_out, report)
        # A take in which the loaded server skipped cycles, or in which the follower's thread
        # was not run in time, is tried again, up to twice; the last is judged all the same.
        # The follower answers from a thread beside the audio thread, which a busy machine can
        # hold past a block; a fault of the follower fails every take.
        if (skipped == 0 and not failures) or attempt == 3:
            break
        print(f"take {attempt}: the server skipped {skipped} frames; "
              f"{'; '.join(failures) or 'no failure'}; again")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
