#!/usr/bin/env python3
"""plugin_jalv.py WORK ZAVIZOV HOST RATE

jalv runs the LV2 plugin (its default settings: seed 1, 100 bars) on the JACK server named
by JACK_DEFAULT_SERVER; jack_transport, as timebase master, sets the tempo, locates, plays
and stops; jack_midi_dump records what the plugin sends. Three takes: from bar 1 at 150
and at 97 quarter notes per minute, and from bar 9 at 97. Each take's events must be the
file's from its position on, in order, each as many frames after the take's first event as
its ticks say at the take's tempo, within two frames. Prints the largest error per take.
A take that fails is tried again up to twice (a loaded dummy server skips cycles).
Exit 0 when all match, 1 otherwise.
"""
import os
import subprocess
import sys
import time

URI = "https://zavizov.invalid/plugins/zavizov"
TICKS_PER_QUARTER = 960
TOLERANCE_FRAMES = 2
TAKE_SECONDS = 3


def file_events(zavizov, host, work):
    path = os.path.join(work, "jalv.mid")
    subprocess.run([zavizov, path, "100", "1"], check=True, stdout=subprocess.DEVNULL)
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


def read_dump(path):
    """jack_midi_dump -a lines: 'FRAMES: b0 b1 b2' (hex bytes)."""
    out = []
    for line in open(path):
        if ":" not in line:
            continue
        head, tail = line.split(":", 1)
        try:
            frame = int(head.strip())
            data = [int(b, 16) for b in tail.split()[:3]]
        except ValueError:
            continue
        if len(data) == 3:
            out.append((frame, normal(*data)))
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


def take(work, events, out_port, say, name, bpm, quarters, rate, attempt):
    """Plays one take and checks it; returns what is wrong, or None."""
    log = os.path.join(work, f"dump-{quarters}-{bpm}-{attempt}.log")
    dump = subprocess.Popen(["jack_midi_dump", "-a", "zavizov-dump"],
                            stdout=open(log, "w"), stderr=subprocess.DEVNULL)
    dump_ports = wait_for_port("zavizov-dump:")
    subprocess.run(["jack_connect", out_port, dump_ports[0]], check=False)
    say(f"tempo {bpm:g}")
    # The frame at or just before the position: its notes then lie in the take.
    say(f"locate {int(quarters * 60.0 / bpm * rate)}")
    say("play")
    time.sleep(TAKE_SECONDS)
    say("stop")
    time.sleep(0.5)
    dump.terminate()
    dump.wait()
    got = read_dump(log)
    # The stop's note-offs all come at the last frame: the notes it ended.
    last = got[-1][0] if got else 0
    while got and got[-1][0] == last and got[-1][1][0] == "off":
        got.pop()
    want = expected_from(events, round(quarters * TICKS_PER_QUARTER))
    frames_per_tick = 60.0 * rate / (bpm * TICKS_PER_QUARTER)
    if len(got) < 10:
        return f"only {len(got)} events arrived"
    worst = 0.0
    for i, ((frame_got, have), (tick, event)) in enumerate(zip(got, want)):
        if have != event:
            return (f"event {i} is {have}, the file's is {event} at tick {tick}; received "
                    f"{[(f - got[0][0], e) for f, e in got[max(0, i - 3):i + 3]]}")
        error = (frame_got - got[0][0]) - (tick - want[0][0]) * frames_per_tick
        worst = max(worst, abs(error))
    print(f"{name}: {len(got)} events, largest timing error {worst:.2f} frames")
    if worst > TOLERANCE_FRAMES:
        return f"events off by up to {worst:.2f} frames"
    return None


def main():
    work, zavizov, host, rate = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    events = file_events(zavizov, host, work)
    jalv_log = open(os.path.join(work, "jalv.log"), "w")
    jalv = subprocess.Popen(["jalv", "-n", "zavizov-plugin", URI], stdin=subprocess.PIPE,
                            stdout=jalv_log, stderr=subprocess.STDOUT)
    transport = subprocess.Popen(["jack_transport"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    failures = 0
    try:
        out_ports = [p for p in wait_for_port("zavizov-plugin:") if p.endswith(":out")]
        if not out_ports:
            print("FAIL: jalv did not start the plugin:", open(os.path.join(work, "jalv.log")).read()[-400:])
            return 1

        def say(command):
            transport.stdin.write(command + "\n")
            transport.stdin.flush()
            time.sleep(0.3)

        say("master")
        takes = [("bar 1 at 150", 150.0, 0), ("bar 1 at 97", 97.0, 0), ("bar 9 at 97", 97.0, 32)]
        for name, bpm, quarters in takes:
            # A JACK dummy server on a loaded machine may skip cycles, which moves the
            # transport on as a jump would: a take that fails is tried again, up to twice.
            for attempt in range(3):
                problem = take(work, events, out_ports[0], say, name, bpm, quarters, rate, attempt)
                if problem is None:
                    break
                print(f"{name}, try {attempt + 1}: {problem}")
            else:
                print(f"FAIL: {name}: {problem}")
                failures += 1
        return 1 if failures else 0
    finally:
        for process in (transport, jalv):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()


if __name__ == "__main__":
    sys.exit(main())
