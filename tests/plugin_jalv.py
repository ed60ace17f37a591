#!/usr/bin/env python3
"""plugin_jalv.py WORK ZAVIZOV HOST TRANSPORT

jalv runs the LV2 plugin (its default settings: seed 1, 100 bars) on the JACK server named by
JACK_DEFAULT_SERVER; the test's own client (TRANSPORT, plugin_transport) is the timebase
master with a tempo map, locates, plays and stops, and records what the plugin sends in the
transport's own frames. Each take's events must be the file's from its position on, in
order, each at the transport frame that the tempo map gives its tick, within two frames.
Comparing in transport frames, a period the server skipped on a busy machine changes
nothing, and an event lost or out of place always fails.
Exit 0 when all match, 1 otherwise.
"""
import math
import os
import subprocess
import sys
import time

URI = "https://zavizov.invalid/plugins/zavizov"
TICKS_PER_QUARTER = 960
TOLERANCE_FRAMES = 2


def file_events(zavizov, host, work, bars, seed):
    path = os.path.join(work, f"file-{bars}-{seed}.mid")
    subprocess.run([zavizov, path, str(bars), str(seed)], check=True, stdout=subprocess.DEVNULL)
    dump = subprocess.run([host, "dump", path], check=True, capture_output=True, text=True).stdout
    return [tuple(map(int, line.split())) for line in dump.splitlines()]


def normal(status, data1, data2):
    if status & 0xF0 == 0x90 and data2 > 0:
        return ("on", status & 0x0F, data1, data2)
    if status & 0xF0 in (0x80, 0x90):
        return ("off", status & 0x0F, data1)
    return ("other", status, data1, data2)


def expected_from(events, first_tick):
    """The file's events from first_tick on, without note-offs of notes struck before."""
    sounding, out = set(), []
    for tick, status, data1, data2 in events:
        if tick < first_tick:
            continue
        event = normal(status, data1, data2)
        if event[0] == "off":
            if event[1:3] not in sounding:
                continue
            sounding.discard(event[1:3])
        elif event[0] == "on":
            sounding.add(event[1:3])
        out.append((tick, event))
    return out


def wait_for_port(name, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ports = subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout.split("\n")
        found = [p for p in ports if p.startswith(name)]
        if found:
            return found
        time.sleep(0.1)
    return []


class TempoMap:
    """The map as plugin_transport logged it: (frame, quarters, bpm) from each change on."""

    def __init__(self, lines, rate):
        self.changes = [tuple(map(float, l.split()[1:4])) for l in lines if l.startswith("tempo ")]
        self.rate = rate

    def quarters_at(self, at):
        frame, start, bpm = self.changes[0]
        for change in self.changes[1:]:
            if change[0] <= at:
                frame, start, bpm = change
        return start + (at - frame) * bpm / (60.0 * self.rate)

    def bpm_at(self, at):
        return [c[2] for c in self.changes if c[0] <= at][-1]

    def frame_of(self, quarters):
        frame, start, bpm = self.changes[0]
        for change in self.changes[1:]:
            if change[1] <= quarters:
                frame, start, bpm = change
        return frame + (quarters - start) * 60.0 * self.rate / bpm


class Transport:
    """plugin_transport, its ports connected to the plugin's."""

    def __init__(self, binary, work, name, tempos, plugin):
        self.log = os.path.join(work, f"transport-{name}.log")
        self.process = subprocess.Popen([binary, self.log] + tempos, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("plugin_transport did not start")
        subprocess.run(["jack_connect", f"{plugin}:out", "transport:midi_in"], check=True)
        subprocess.run(["jack_connect", "transport:midi_out", f"{plugin}:in"], check=True)

    def say(self, *commands):
        for command in commands:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
            if command.startswith("wait"):
                answer = self.process.stdout.readline().strip()
                if answer != "waited":
                    raise RuntimeError(f"the transport did not run: {answer}")

    def close(self):
        self.say("quit")
        self.process.wait(timeout=10)
        return open(self.log).read().splitlines()


def takes(lines):
    """Each stretch the transport rolled: [first frame, frame it stopped at, events in it],
    events as (transport frame, normalised event)."""
    out, current = [], None
    for line in lines:
        parts = line.split()
        if parts[0] == "roll":
            current = [int(parts[1]), None, []]
        elif parts[0] == "halt" and current is not None:
            current[1] = int(parts[1])
            out.append(current)
            current = None
        elif parts[0] == "event" and current is not None and parts[2] == "1":
            current[2].append((int(parts[1]), normal(*map(int, parts[3:6]))))
    return out


def check_take(name, take, tempo_map, events):
    """What is wrong with one take, or None; prints its largest error."""
    start, stop, got = take
    # Events from half a frame before the start on round to the start.
    half_frame = 0.5 * tempo_map.bpm_at(start) / (60.0 * tempo_map.rate)
    first = math.ceil((tempo_map.quarters_at(start) - half_frame) * TICKS_PER_QUARTER)
    due = [(tempo_map.frame_of(tick / TICKS_PER_QUARTER), event)
           for tick, event in expected_from(events, first)]
    # The events due before the stop, less those within a frame of it.
    due = [(frame, event) for frame, event in due if frame < stop - 1]
    if len(due) < 10:
        return f"the take is too short: {len(due)} events due"
    worst = 0.0
    for i, (want, (frame, have)) in enumerate(zip(due, got)):
        if have != want[1]:
            return (f"event {i} is {have} at frame {frame}, the file's is {want[1]} at "
                    f"{want[0]:.1f}; received {got[max(0, i - 3):i + 3]}")
        worst = max(worst, abs(frame - want[0]))
        if abs(frame - want[0]) > TOLERANCE_FRAMES:
            return f"event {i} {have} at transport frame {frame}, due at {want[0]:.2f}"
    if len(got) < len(due):
        return f"{len(due) - len(got)} events lost from {due[len(got)]}"
    print(f"{name}: {len(got)} events, largest error {worst:.2f} frames")
    return None


def main():
    work, zavizov, host, transport_binary = sys.argv[1:5]
    rate = int(os.environ.get("PLUGIN_JACK_RATE", "48000"))
    events = file_events(zavizov, host, work, 100, 1)
    jalv_log = open(os.path.join(work, "jalv.log"), "w")
    jalv = subprocess.Popen(["jalv", "-n", "zavizov-plugin", URI], stdin=subprocess.PIPE,
                            stdout=jalv_log, stderr=subprocess.STDOUT)
    failures = []
    try:
        if not wait_for_port("zavizov-plugin:out"):
            print("FAIL: jalv did not start the plugin:",
                  open(os.path.join(work, "jalv.log")).read()[-400:])
            return 1

        # A tempo map of three tempos (bars 1, 2 and 4): from bar 1 beat 3 through the changes
        # to bar 5; a locate within the 97, and one to bar 9 at 150.
        transport = Transport(transport_binary, work, "map", ["0:120", "4:97", "12:150"],
                              "zavizov-plugin")
        plays = [("through the tempo map", 2.0, 17.0), ("a locate at 97", 6.5, 10.0),
                 ("a locate to bar 9 at 150", 32.0, 36.0)]
        for _, begin, end in plays:
            transport.say(f"locate {begin}")
            time.sleep(0.1)
            # Rolling as long as the slowest tempo takes from `begin` to `end`.
            transport.say("play", "wait 512", f"wait {int((end - begin) * 60 / 97 * rate)}",
                          "stop")
            time.sleep(0.3)
        lines = transport.close()
        tempo_map = TempoMap(lines, rate)
        recorded = takes(lines)
        if len(recorded) != len(plays):
            failures.append(f"{len(recorded)} takes recorded, {len(plays)} played")
        for (name, begin, _), take in zip(plays, recorded):
            problem = check_take(name, take, tempo_map, events)
            if problem:
                failures.append(f"{name}: {problem}")
    finally:
        jalv.terminate()
        try:
            jalv.wait(timeout=5)
        except subprocess.TimeoutExpired:
            jalv.kill()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
