#!/usr/bin/env python3
"""plugin_jalv.py WORK ZAVIZOV HOST TRANSPORT BUNDLE STATE_DIR

jalv runs the LV2 plugin on the JACK server named by JACK_DEFAULT_SERVER; the test's own
client (TRANSPORT, plugin_transport) is the timebase master with a tempo map, locates, plays
and stops, sends MIDI in and records what the plugin sends in the transport's own frames.
Each take's events must be those of its piece from its position on, in order, each at the
transport frame that the tempo map gives its tick, within two frames: the file's for the
default settings (seed 1, 100 bars), through tempo changes, locates and a bypass, with the
MIDI sent in passed through unchanged; the console host's (HOST, offline) for settings given
on jalv's command line (a key by its name's value), a restored state (STATE_DIR, as jalv
saves one) and bar 44,000 of an endless piece.
The server freewheels (no clock: every client runs in every period, in the order of the
graph), so a busy machine can neither skip a period nor deliver one late, and comparing in
transport frames an event lost or out of place always fails.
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

    def __init__(self, binary, work, name, tempos):
        self.log = os.path.join(work, f"transport-{name}.log")
        self.process = subprocess.Popen([binary, self.log] + tempos, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("plugin_transport did not start")

    def connect(self, plugin):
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
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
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


def host_events(host, bundle, work, name, quarters, settings):
    """What plugin_host plays offline (at 120 quarter notes per minute, 48000 frames a second)
    from `quarters` for 40 quarter notes, as (tick, status, data1, data2): the reference a take
    with the same settings must match."""
    out = subprocess.run([host, "run", bundle, "48000", "512"] + settings +
                         [f"play:{quarters}:960000"], check=True, capture_output=True,
                         text=True).stdout
    samples_per_tick = 48000 * 60 / 120 / TICKS_PER_QUARTER
    return [(round(quarters * TICKS_PER_QUARTER + int(p[2]) / samples_per_tick),) +
            tuple(map(int, p[3:6]))
            for p in (line.split() for line in out.splitlines()) if p[0] == "event"]


def due_from(tempo_map, events, at):
    """The events due from transport frame `at` on, as (frame, event)."""
    half_frame = 0.5 * tempo_map.bpm_at(at) / (60.0 * tempo_map.rate)
    first = math.ceil((tempo_map.quarters_at(at) - half_frame) * TICKS_PER_QUARTER)
    return [(tempo_map.frame_of(tick / TICKS_PER_QUARTER), event)
            for tick, event in expected_from(events, first)]


def compare_run(due, got, stop):
    """What is wrong when `got` is not `due` (both (frame, event)) up to the stop, or None;
    also the largest error in frames."""
    due = [(frame, event) for frame, event in due if frame < stop - 1]
    worst = 0.0
    for i, (want, (frame, have)) in enumerate(zip(due, got)):
        if have != want[1]:
            return (f"event {i} is {have} at frame {frame}, due is {want[1]} at {want[0]:.1f}; "
                    f"received {got[max(0, i - 3):i + 3]}"), worst
        worst = max(worst, abs(frame - want[0]))
        if abs(frame - want[0]) > TOLERANCE_FRAMES:
            return f"event {i} {have} at transport frame {frame}, due at {want[0]:.2f}", worst
    if len(got) < len(due):
        return f"{len(due) - len(got)} events lost from {due[len(got)]}", worst
    if len(got) > len(due):
        return f"{len(got) - len(due)} events too many from {got[len(due)]}", worst
    if len(due) < 10:
        return f"the take is too short: {len(due)} events due", worst
    return None, worst


def check_take(name, take, tempo_map, events):
    """What is wrong with one take, or None; prints its largest error."""
    start, stop, got = take
    problem, worst = compare_run(due_from(tempo_map, events, start), got, stop)
    if problem is None:
        print(f"{name}: {len(got)} events, largest error {worst:.2f} frames")
    return problem


def check_bypassed_take(name, take, tempo_map, events):
    """A take bypassed for a while in the middle: the file's events on time up to the bypass,
    there every sounding note ended at once, then nothing until the bypass ends, then the
    file's events again from where the transport is, on time."""
    start, stop, got = take
    due = due_from(tempo_map, events, start)
    matched = 0
    while (matched < min(len(due), len(got)) and got[matched][1] == due[matched][1] and
           abs(got[matched][0] - due[matched][0]) <= TOLERANCE_FRAMES):
        matched += 1
    sounding = set()
    for _, event in got[:matched]:
        if event[0] == "on":
            sounding.add(event[1:3])
        elif event[0] == "off":
            sounding.discard(event[1:3])
    if matched < 5 or not sounding:
        return f"only {matched} events before the bypass, {len(sounding)} notes sounding"
    bypass_frame = got[matched][0]
    ended = {e[1:3] for f, e in got[matched:] if f == bypass_frame and e[0] == "off"}
    if ended != sounding:
        return (f"at the bypass (frame {bypass_frame}) notes {sorted(sounding - ended)} were not "
                f"ended")
    after = [(f, e) for f, e in got[matched:] if f != bypass_frame]
    if len(after) < 5 or after[0][0] - bypass_frame < tempo_map.rate / 2:
        return f"the bypass did not silence the piece: {after[:3]}"
    problem, worst = compare_run(due_from(tempo_map, events, after[0][0]), after, stop)
    if problem:
        return f"after the bypass: {problem}"
    print(f"{name}: {matched} events, {len(ended)} notes ended at the bypass, {len(after)} "
          f"after it from transport frame {after[0][0]}, largest error {worst:.2f} frames")
    return None


class Jalv:
    """jalv running the plugin under a name of its own, with its arguments."""

    def __init__(self, work, name, arguments):
        self.log = os.path.join(work, f"jalv-{name}.log")
        self.name = name
        self.process = subprocess.Popen(["jalv", "-n", name] + arguments + [URI],
                                        stdin=subprocess.PIPE, stdout=open(self.log, "w"),
                                        stderr=subprocess.STDOUT, text=True)
        if not wait_for_port(f"{name}:out"):
            raise RuntimeError(f"jalv did not start the plugin: {open(self.log).read()[-400:]}")

    def say(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()


def key_value(bundle, name):
    """The value the bundle's metadata gives the key named `name`, as a host's menu sends it."""
    dsp = open(os.path.join(bundle, "dsp.ttl")).read()
    key = dsp[dsp.index("plug:key\n"):]
    key = key[:key.index(" .\n")]
    label = key.index(f'rdfs:label "{name}"')
    return key[label:].split("rdf:value ", 1)[1].split()[0]


# A note on channel 16 and a controller, sent into the plugin during the first take: they must
# come out unchanged beside the piece, which plays on channel 1.
THROUGH = [(159, 60, 100), (191, 1, 64), (143, 60, 0)]


def main():
    work, zavizov, host, transport_binary, bundle, state = sys.argv[1:7]
    rate = int(os.environ.get("PLUGIN_JACK_RATE", "48000"))
    events = file_events(zavizov, host, work, 100, 1)
    transport = Transport(transport_binary, work, "map", ["0:120", "4:97", "12:150"])
    failures = []
    plays = []  # (name, checker, reference events)

    def play(name, begin, end, checker=check_take, reference=events, during=None):
        transport.say(f"locate {begin}")
        time.sleep(0.1)
        # Freewheeling, the server runs each period with every client in it, however busy the
        # machine: no period is skipped or delivered late. (Only while no client comes or
        # goes, which a freewheeling JACK server does not survive.)
        transport.say("freewheel 1")
        seconds = (end - begin) * 60 / 97
        transport.say("play", "wait 512")
        if during:
            during(seconds)
        else:
            transport.say(f"wait {int(seconds * rate)}")
        transport.say("stop")
        time.sleep(0.1)
        transport.say("freewheel 0")
        time.sleep(0.3)
        plays.append((name, checker, reference))

    def send_through(seconds):
        transport.say(f"wait {int(seconds * rate / 2)}")
        for event in THROUGH:
            transport.say("send " + " ".join(map(str, event)))
        transport.say(f"wait {int(seconds * rate / 2)}")

    def bypass(seconds):
        # jalv takes its commands on a thread of its own: a while on the clock each.
        transport.say(f"wait {int(seconds * rate / 3)}")
        jalv.say("set enabled 0")
        time.sleep(0.5)
        transport.say(f"wait {int(seconds * rate / 3)}")
        jalv.say("set enabled 1")
        time.sleep(0.5)
        transport.say(f"wait {int(seconds * rate / 3)}")

    jalv = None
    try:
        # The default settings: a tempo map of three tempos (bars 1, 2 and 4) from bar 1 beat
        # 3 to bar 5, MIDI sent in on the way; a locate within the 97, and one to bar 9 at 150;
        # a bypass of a while during play.
        jalv = Jalv(work, "zavizov-plugin", [])
        transport.connect(jalv.name)
        play("through the tempo map", 2.0, 17.0, during=send_through)
        play("a locate at 97", 6.5, 10.0)
        play("a locate to bar 9 at 150", 32.0, 36.0)
        play("bypassed for a while", 20.0, 30.0, checker=check_bypassed_take, during=bypass)
        jalv.close()
        # Settings given on jalv's command line (which takes them only with -s): the key by
        # the value the metadata gives its name.
        flat = key_value(bundle, "B flat")
        # MIDI through muted: what is sent in stays out.
        jalv = Jalv(work, "zavizov-named", ["-s", "-c", "zavizov_seed=42", "-c", "zavizov_bars=16",
                                            "-c", f"zavizov_key={flat}",
                                            "-c", "zavizov_midithrough=0"])
        transport.connect(jalv.name)
        play("seed 42 in B flat", 0.0, 8.0, during=send_through,
             reference=host_events(host, bundle, work, "named", 0.0,
                                   ["seed=42", "bars=16", "key=3"]))
        jalv.close()
        # A saved state, restored.
        jalv = Jalv(work, "zavizov-restored", ["-l", state])
        transport.connect(jalv.name)
        play("a restored state", 0.0, 8.0,
             reference=host_events(host, bundle, work, "restored", 0.0,
                                   ["seed=777", "bars=12", "key=3", "humanised=0"]))
        jalv.close()
        # An endless piece from bar 44,000 (in the 150).
        jalv = Jalv(work, "zavizov-endless", ["-s", "-c", "zavizov_bars=0"])
        transport.connect(jalv.name)
        time.sleep(1.0)  # the endless piece is made and indexed
        play("endless from bar 44,000", 175996.0, 176004.0,
             reference=host_events(host, bundle, work, "endless", 175996.0, ["bars=0"]))
        jalv.close()
        jalv = None
    finally:
        if jalv is not None:
            jalv.close()
    lines = transport.close()
    tempo_map = TempoMap(lines, rate)
    recorded = takes(lines)
    if len(recorded) != len(plays):
        failures.append(f"{len(recorded)} takes recorded, {len(plays)} played")
    for (name, checker, reference), take in zip(plays, recorded):
        # Channel 16 and controllers are what was sent in; the piece plays on channel 1.
        through = [e for _, e in take[2] if e[0] == "other" or e[1] == 15]
        take[2] = [(f, e) for f, e in take[2] if not (e[0] == "other" or e[1] == 15)]
        sent = [normal(*event) for event in THROUGH] if name == "through the tempo map" else []
        if through != sent:
            failures.append(f"{name}: MIDI sent in came out as {through}, not {sent}")
        problem = checker(name, take, tempo_map, reference)
        if problem:
            failures.append(f"{name}: {problem}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
