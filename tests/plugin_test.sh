#!/usr/bin/env bash
# plugin_test.sh CASE ...: the plugin end to end.
#   host BUNDLE HOST ZAVIZOV     the console host plays the bundle (.vst3 or .lv2): three
#                                seeds and a second tempo give the file's events on time;
#                                a jump, a loop back and a stop; two instances at once;
#                                the state saved and restored
#   metadata BUILD_DIR           installed into a temporary prefix, the LV2 bundle is a
#                                MIDI plugin with integer and named parameters, its
#                                presets and an X11 editor, and valid against the LV2 schemas
#   jalv BUNDLE HOST ZAVIZOV TRANSPORT
#                                jalv plays the LV2 bundle on a JACK dummy server whose
#                                timebase master (TRANSPORT) has a tempo map: notes at the
#                                transport frames the map gives them, through tempo changes
#                                and after locates
#   editor BUNDLE                jalv.gtk3 opens the LV2 bundle's own editor in its window,
#                                on a virtual X display (Xvfb)
#   ardour BUNDLE HOST ZAVIZOV   Ardour's Lua session tool plays the LV2 bundle on a MIDI
#                                track under a tempo map of three tempos (tests/ardour):
#                                every note where the file has it, a stop ends every note
set -uo pipefail
case_name="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
jalv_pid=""
cleanup() {
  exec 3>&- 2>/dev/null
  if [ -n "$jalv_pid" ]; then kill "$jalv_pid" 2>/dev/null; wait "$jalv_pid" 2>/dev/null; fi
  stop_jack_server
  rm -rf -- "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() { [ "$failures" -eq 0 ] && echo "PASS" && exit 0; exit 1; }
# JUCE's LV2 host also looks in ~/.lv2; the test's own home keeps it to the bundle.
export HOME="$work/home"
source "$here/jack_server.sh"
mkdir -p "$HOME"

# Seeds of three different tempos; each piece is a few bars long.
seeds=(8 42 1234)
bars=6

# file_events SEED BARS NAME: zavizov's file for the seed, as plugin_host dumps it.
file_events() {
  "$zavizov" "$work/$3.mid" "$2" "$1" >/dev/null || fail "zavizov $2 $1 failed"
  "$host" dump "$work/$3.mid" >"$work/$3.events" || fail "cannot dump $3.mid"
}

# play NAME RATE [ARGS...]: runs the host on the bundle, output in $work/NAME.out.
play() {
  local name="$1" rate="$2"
  shift 2
  if ! "$host" run "$bundle" "$rate" 512 "$@" >"$work/$name.out" 2>"$work/$name.err"; then
    fail "$name: the host failed: $(tail -3 "$work/$name.err")"
    return 1
  fi
}

# compare NAME EVENTS RATE [--twin EVENTS]
compare() {
  local name="$1"
  shift
  local result
  result="$(python3 "$here/plugin_compare.py" "$1" "$work/$name.out" "${@:2}")" ||
    fail "$name: $(grep -m3 FAIL <<<"$result")"
  echo "$name: $(grep 'largest' <<<"$result")"
}

case "$case_name" in
host)
  bundle="$1"
  host="$2"
  zavizov="$3"
  rate=48000
  # 120 quarter notes per minute at 48000 samples per second: 24000 samples a quarter.
  whole=$((bars * 4 * 24000 + 48000))
  for seed in "${seeds[@]}"; do
    file_events "$seed" "$bars" "seed$seed"
    play "seed$seed" "$rate" seed="$seed" bars="$bars" bpm=120 "play:0:$whole" &&
      compare "seed$seed" "$work/seed$seed.events" "$rate"
  done
  # 97 quarter notes per minute at 44100: a sample is no whole number of ticks.
  play tempo97 44100 seed=42 bars="$bars" bpm=97 "play:0:$((bars * 4 * 27280 + 44100))" &&
    compare tempo97 "$work/seed42.events" 44100

  # Jump forward to bar 9, loop back to bar 3, stop and go on from where it stopped.
  file_events 42 16 long
  play transport "$rate" seed=42 bars=16 bpm=120 play:0:100000 play:32:150000 play:8:20000 \
    play:8:70000 stop:30000 play:10.9166666666667:60000 &&
    compare transport "$work/long.events" "$rate"
  grep -q '^event 1 0 ' "$work/transport.out" || fail "the jump ended no sounding note"

  # Two instances in one host, block by block: each plays its own seed's file.
  play twins "$rate" seed=8 twin=42 bars="$bars" bpm=120 "play:0:$whole" &&
    compare twins "$work/seed8.events" "$rate" --twin "$work/seed42.events"

  # The state: saved with other settings, restored into a fresh instance, plays the same.
  # (JUCE's LV2 host hands parameter changes over in the next block: the state is saved
  # after one. Its parameters show the key's index, not its name.)
  play saved "$rate" seed=777 bars=12 key=3 humanised=0 bpm=120 play:0:480000 "save:$work/state"
  play restored "$rate" "load:$work/state" play:0:480000 check:Seed=777 check:Length=12 \
    "check:Key=B flat|3" "check:Humanised=Off|0"
  events() { awk '$1 == "event" { $2 = ""; print }' "$1"; }
  [ -n "$(events "$work/saved.out")" ] || fail "the saved settings played nothing"
  cmp -s <(events "$work/saved.out") <(events "$work/restored.out") ||
    fail "the restored state plays differently: $(diff <(events "$work/saved.out") <(events "$work/restored.out") | head -3)"
  # States no instance wrote (nested 50,000 deep, within 64 KB but deep, no XML, and for LV2
  # a byte count of -1), loaded over the saved one: the plugin starts from its default
  # settings and says so, and the host plays on. (Settings given to the host would reach the
  # plugin only in the first block, after the load.)
  mkdir "$work/bad"
  for bad in $(python3 "$here/plugin_states.py" "$work/state" "$work/bad"); do
    play "bad-$bad" "$rate" "load:$work/state" play:0:4800 check:Seed=777 \
      "load:$work/bad/$bad" play:0:48000 check:Seed=1 check:Length=100 || continue
    grep -q "the saved state could not be read" "$work/bad-$bad.err" ||
      fail "$bad: no note of the bad state: $(tail -3 "$work/bad-$bad.err")"
  done
  [ -n "$(ls "$work/bad")" ] || fail "no bad states were written"
  # Live (the plugin told it is not rendering offline), after the first block nothing is
  # allocated and no block takes 1 ms, through locates anywhere in an endless piece (bar
  # 44,000, and bar 65,536 where its index ends) and back. The sleep gives the plugin's own
  # thread the time to make the piece of the settings, which the first block hands over. (The
  # blocks before the probe are whole ones: JUCE's LV2 wrapper grows its own buffer the first
  # time a block is longer than any before.)
  play probe "$rate" realtime=1 bars=0 bpm=120 play:0:2560 sleep:1000 play:0:512 probe:1 \
    play:0:25600 play:175996:25600 play:80000:25600 play:4:25600 play:175996:25600 stop:2560 \
    play:262140:25600 && echo "probe: $(grep '^probe ' "$work/probe.out")"
  grep -q '^event' "$work/probe.out" || fail "the probed plugin played nothing"
  # Without humanised timing every note starts on a sixteenth: 6000 samples here.
  awk '$1 == "event" && int($4 / 16) == 9 && $6 > 0 && $3 % 6000 != 0 { bad++ }
       END { exit bad > 0 }' "$work/saved.out" || fail "a straight note starts off the sixteenths"

  # Form and performance (their events against the companions' runs are the unit tests'):
  # saved and restored with the state; the performed piece pedals (controller 64) and shapes
  # its velocities; an endless length plays plain whatever the switches say.
  play shaped "$rate" seed=42 bars=16 form=1 performance=1 bpm=120 play:0:480000 \
    "save:$work/shaped-state"
  play shaped-restored "$rate" "load:$work/shaped-state" play:0:480000 "check:Form=On|1" \
    "check:Performance=On|1"
  [ -n "$(events "$work/shaped.out")" ] || fail "form and performance played nothing"
  cmp -s <(events "$work/shaped.out") <(events "$work/shaped-restored.out") ||
    fail "the restored form and performance play differently"
  awk '$1 == "event" && int($4 / 16) == 11 && $5 == 64 { found = 1 } END { exit !found }' \
    "$work/shaped.out" || fail "the performed piece sends no sustain pedal"
  play formed "$rate" seed=42 bars=16 form=1 bpm=120 play:0:480000
  play plain16 "$rate" seed=42 bars=16 bpm=120 play:0:480000
  cmp -s <(events "$work/formed.out") <(events "$work/plain16.out") &&
    fail "form changes nothing"
  cmp -s <(events "$work/formed.out") <(events "$work/shaped.out") &&
    fail "performance changes nothing"
  play endless-shaped "$rate" seed=42 bars=0 form=1 performance=1 bpm=120 play:0:240000
  play endless-plain "$rate" seed=42 bars=0 bpm=120 play:0:240000
  cmp -s <(events "$work/endless-shaped.out") <(events "$work/endless-plain.out") ||
    fail "an endless piece with form and performance is not the plain piece"
  # Live, the piece made whole is played without allocating, through locates back and forth.
  play shaped-probe "$rate" realtime=1 seed=42 bars=64 form=1 performance=1 bpm=120 \
    play:0:2560 sleep:3000 play:0:512 probe:1 play:0:25600 play:200:25600 play:40:25600 \
    stop:2560 play:250:25600 && echo "probe: $(grep '^probe ' "$work/shaped-probe.out")"
  awk '$1 == "event" && int($4 / 16) == 11 && $5 == 64 { found = 1 } END { exit !found }' \
    "$work/shaped-probe.out" || fail "the probed performed piece sends no sustain pedal"
  # Following, live: a G struck on channel 2, then a C; the blocks that hand the keys over
  # and take the follower's notes back (its own thread answers between them) allocate
  # nothing; the keys pass through, and the follower plays on channel 1.
  steps=()
  for i in $(seq 0 39); do
    [ "$i" -eq 2 ] && steps+=("keys:145,43,90/145,62,90/145,67,90/145,71,90")
    [ "$i" -eq 22 ] && steps+=("keys:129,43,0/129,62,0/129,67,0/129,71,0/145,48,90/145,64,90/145,67,90")
    # Whole blocks: JUCE's LV2 wrapper reallocates its buffer on a block longer than the last.
    steps+=("play:$(awk -v i="$i" 'BEGIN { printf "%.9f", i * 2560 / 24000 }'):2560" sleep:5)
  done
  # (The warm-up's keys let the VST3 host's own event lists grow before the probe.)
  warm="145,43,90/145,62,90/145,67,90/145,71,90/145,48,90/145,64,90/145,72,90/145,76,90"
  play follow-probe "$rate" realtime=1 follow=1 bpm=120 "keys:$warm" play:0:2560 \
    "keys:${warm//,90/,0}" play:0:2560 sleep:300 probe:1 \
    "${steps[@]}" && echo "probe: $(grep '^probe ' "$work/follow-probe.out")"
  [ "$(awk '$1 == "event" && $2 > 5 && $4 == 145 { n++ } END { print n + 0 }' "$work/follow-probe.out")" -eq 7 ] ||
    fail "the keys struck did not pass through while following"
  awk '$1 == "event" && $4 == 144 && $5 % 12 == 7 { g = 1 } $1 == "event" && $4 == 144 && $5 % 12 == 0 && g { c = 1 }
       END { exit !c }' "$work/follow-probe.out" || fail "the follower played neither G nor then C"
  # Offline (a bounce), a block waits for the follower: a G struck at the start is answered
  # 8 ticks after it (200 samples at 120 and 48 kHz), to the sample.
  play follow-offline "$rate" follow=1 bpm=120 "keys:145,43,90/145,62,90/145,67,90/145,71,90" \
    play:0:24000
  first="$(awk '$1 == "event" && $4 == 144 && $6 > 0 { print $3; exit }' "$work/follow-offline.out")"
  [ "$first" = 200 ] || fail "offline, the follower's first note came at sample ${first:-never}, not 200"
  finish
  ;;

metadata)
  build="$1"
  source "$here/readers_packages.sh"
  ensure_packages lilv-utils sordi lv2-dev
  prefix="$work/prefix"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { fail "cmake --install failed: $(tail -3 "$work/install.log")"; finish; }
  lv2="$prefix/lib/lv2/zavizov.lv2"
  [ -f "$lv2/manifest.ttl" ] && [ -f "$lv2/dsp.ttl" ] && [ -f "$lv2/libzavizov.so" ] ||
    fail "the LV2 bundle is not in lib/lv2: $(ls "$prefix/lib" 2>&1)"
  [ -f "$prefix/lib/vst3/zavizov.vst3/Contents/x86_64-linux/zavizov.so" ] ||
    fail "the VST3 bundle is not in lib/vst3"
  info="$(LV2_PATH="$prefix/lib/lv2:/usr/lib/lv2" lv2info https://zavizov.invalid/plugins/zavizov 2>&1)"
  grep -q 'Class: *http://lv2plug.in/ns/extensions/ui#X11UI' <<<"$info" ||
    fail "lv2info lists no X11 editor: $(grep -A3 UIs <<<"$info")"
  for preset in "Seed 1, 100 bars" "Seed 42 in D" "Endless, seed 1"; do
    grep -q "^[[:space:]]*$preset\$" <<<"$info" || fail "lv2info lists no preset \"$preset\": $info"
  done
  # The metadata as triples: what it says, whichever labels the machine has for it.
  sordi "file://$lv2/manifest.ttl" >"$work/triples.nt" 2>/dev/null &&
    sordi "file://$lv2/dsp.ttl" >>"$work/triples.nt" 2>/dev/null ||
    fail "sordi cannot read the bundle's metadata"
  python3 - "$work/triples.nt" <<'TRIPLES' || fail "the metadata says the wrong things"
import re, sys
plugin = "https://zavizov.invalid/plugins/zavizov"
lv2, atom = "http://lv2plug.in/ns/lv2core#", "http://lv2plug.in/ns/ext/atom#"
rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
rdfs = "http://www.w3.org/2000/01/rdf-schema#"
triples = set()
for line in open(sys.argv[1]):
    m = re.match(r'(\S+) <([^>]*)> (.*) \.$', line.strip())
    if m:
        s, p, o = m.groups()
        triples.add((s.strip("<>"), p, re.sub(r'^"(.*)"(\^\^<[^>]*>)?$', r"\1", o).strip("<>")))
def objects(s, p):
    return {o for (a, b, o) in triples if a == s and b == p}
bad = []
if lv2 + "MIDIPlugin" not in objects(plugin, rdf + "type"):
    bad.append("the plugin is no lv2:MIDIPlugin")
for name, kind in (("seed", "Int"), ("bars", "Int"), ("key", "Int"), ("humanised", "Bool"),
                   ("midithrough", "Bool"), ("form", "Bool"), ("performance", "Bool")):
    if objects(f"{plugin}:{name}", rdfs + "range") != {atom + kind}:
        bad.append(f"{name}'s range is {objects(f'{plugin}:{name}', rdfs + 'range')}, not atom:{kind}")
# Each key's scale point carries the value the plugin reads as that key.
names = ["Seed's own", "A flat", "A", "B flat", "B", "C", "D flat", "D", "E flat", "E", "F",
         "F sharp", "G"]
points = {next(iter(objects(p, rdfs + "label")), ""): objects(p, rdf + "value")
          for p in objects(f"{plugin}:key", lv2 + "scalePoint")}
for value, name in enumerate(names):
    if points.get(name) != {str(value)}:
        bad.append(f"the key {name} is {points.get(name)}, not {value}")
for b in bad:
    print("FAIL:", b)
sys.exit(1 if bad else 0)
TRIPLES
  # The LV2 vocabularies themselves (lv2-dev's schemas), not the other plugins installed here,
  # whose own errors are not ours.
  schemas=$(dpkg -L lv2-dev | grep -E '^/usr/lib/lv2/.*\.lv2/.*\.ttl$')
  # shellcheck disable=SC2086
  validation="$(sord_validate $schemas "$lv2"/*.ttl 2>&1)" ||
    fail "sord_validate: $(grep -m5 -i -A3 error <<<"$validation")"
  grep -q '^error' <<<"$validation" && fail "sord_validate: $(grep -m5 -A3 '^error' <<<"$validation")"
  grep -q 'Found 0 errors' <<<"$validation" || fail "sord_validate: $(tail -3 <<<"$validation")"
  finish
  ;;

jalv)
  bundle="$1"
  host="$2"
  zavizov="$3"
  transport="$4"
  source "$here/readers_packages.sh"
  ensure_packages jalv jackd2
  if [ "${ZAVIZOV_SANITIZE:-OFF}" = ON ]; then
    echo "SKIP: jalv loads the Release build only"
    exit 77
  fi
  rate=48000
  period=256
  # Synchronous: every client runs in every period, in the order of the graph, however busy
  # the machine.
  start_jack_server plugin-jalv "$rate" "$period" -S
  export LV2_PATH="$(dirname "$bundle")"
  # A state saved by the console host, as jalv loads a session's: a folder with a manifest
  # naming the state file, which holds the plugin's properties as the console host saved
  # them, its subject made this file, and the prefixes that the host's text leaves out.
  state_folder() {
    mkdir -p "$2"
    python3 - "$1" "$2" <<'STATE'
import sys
state, folder = open(sys.argv[1]).read(), sys.argv[2]
uri = "https://zavizov.invalid/plugins/zavizov"
prefixes = "".join(f"@prefix {p}: <{u}> .\n" for p, u in (
    ("lv2", "http://lv2plug.in/ns/lv2core#"), ("pset", "http://lv2plug.in/ns/ext/presets#"),
    ("state", "http://lv2plug.in/ns/ext/state#")))
body = "\n".join(l for l in state.splitlines() if not l.startswith("@prefix"))
body = body.replace(body[body.index("<"):body.index(">") + 1], "<>", 1)
open(folder + "/state.ttl", "w").write(prefixes + body + "\n")
open(folder + "/manifest.ttl", "w").write(
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    f"<state.ttl> a pset:Preset ; lv2:appliesTo <{uri}> ; rdfs:seeAlso <state.ttl> .\n")
STATE
  }
  "$host" run "$(dirname "$bundle")/zavizov.lv2" 48000 512 seed=777 bars=12 key=3 humanised=0 \
    play:0:4800 "save:$work/saved.state" >/dev/null 2>"$work/save.err" ||
    fail "cannot save a state: $(cat "$work/save.err")"
  state_folder "$work/saved.state" "$work/saved"
  PLUGIN_JACK_RATE="$rate" python3 "$here/plugin_jalv.py" "$work" "$zavizov" "$host" "$transport" \
    "$bundle" "$work/saved" || fail "jalv"
  # States no instance wrote, loaded by jalv as a session would load them: the plugin starts
  # from its defaults with a note in jalv's log, and jalv runs on.
  mkdir "$work/bad"
  for bad in $(python3 "$here/plugin_states.py" "$work/saved.state" "$work/bad"); do
    dir="$work/bad-${bad%.state}"
    state_folder "$work/bad/$bad" "$dir"
    # jalv reads commands from its standard input, and ends at its end.
    sleep 6 | jalv -n zavizov-bad -l "$dir" https://zavizov.invalid/plugins/zavizov \
      >"$dir.log" 2>&1 &
    jalv_pid=$!
    sleep 3
    kill -0 "$jalv_pid" 2>/dev/null || fail "$bad: jalv ended: $(tail -3 "$dir.log")"
    kill "$jalv_pid" 2>/dev/null
    wait "$jalv_pid" 2>/dev/null
    jalv_pid=""
    grep -q "the saved state could not be read" "$dir.log" ||
      fail "$bad: no note of the bad state in jalv's log: $(tail -3 "$dir.log")"
  done
  finish
  ;;
editor)
  bundle="$1"
  source "$here/readers_packages.sh"
  ensure_packages jalv jackd2 xvfb x11-utils
  if [ "${ZAVIZOV_SANITIZE:-OFF}" = ON ]; then
    echo "SKIP: jalv loads the Release build only"
    exit 77
  fi
  start_jack_server plugin-editor 48000 256
  export LV2_PATH="$(dirname "$bundle")"
  # jalv.gtk3 reads commands from its standard input and ends at its end; xvfb-run picks a
  # free display and ends its server with the command.
  sleep 8 | xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    jalv.gtk3 https://zavizov.invalid/plugins/zavizov >"$1/jalv.log" 2>&1 &
    for _ in $(seq 60); do
      sleep 0.1
      xwininfo -root -tree >"$1/windows" 2>/dev/null
      grep -q "\"zavizov\"" "$1/windows" && break
    done
    sleep 1
    xwininfo -root -tree >"$1/windows" 2>/dev/null
    kill %1 2>/dev/null
    wait
    exit 0' _ "$work" || { echo "SKIP: no virtual X display can be made here"; exit 77; }
  # jalv names the editor it embeds; without one it shows controls of its own.
  grep -q "^UI: *https://zavizov.invalid/plugins/zavizov:UI" "$work/jalv.log" ||
    fail "jalv.gtk3 did not open the plugin's editor: $(head -5 "$work/jalv.log")"
  # The window holds the editor's: a child window at least the size of its rows.
  awk '/"zavizov":/ { inside = 1; next }
       inside && match($0, /[0-9]+x[0-9]+\+/) {
         split(substr($0, RSTART, RLENGTH - 1), size, "x")
         if (size[1] >= 300 && size[2] >= 200) found = 1
       }
       END { exit !found }' "$work/windows" ||
    fail "no editor window inside jalv's: $(grep -A4 zavizov "$work/windows")"
  finish
  ;;

ardour)
  bundle="$1"
  host="$2"
  zavizov="$3"
  if [ "${ZAVIZOV_SANITIZE:-OFF}" = ON ]; then
    echo "SKIP: Ardour loads the Release build only"
    exit 77
  fi
  # Ardour's Lua session tool carries its major version in its name.
  ardour_lua="$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -1)"
  if [ -z "$ardour_lua" ]; then
    echo "SKIP: Ardour's ardour7-lua is missing (Debian package ardour, which tools/bootstrap installs)"
    exit 77
  fi
  version="${ardour_lua#ardour}"
  version="${version%-lua}"
  # Ardour reads its settings and the logger script from the test's own configuration.
  export XDG_CONFIG_HOME="$work/config"
  mkdir -p "$XDG_CONFIG_HOME/ardour$version/scripts"
  cp "$here/ardour/event_logger.lua" "$XDG_CONFIG_HOME/ardour$version/scripts/"
  export LV2_PATH="$(dirname "$bundle")"
  rate=48000
  # The default settings (seed 1, 100 bars); the roll ends halfway through bar 11, at 150.
  file_events 1 100 ardour
  SESSION_DIR="$work/session" STOP_SAMPLE=$((4 * rate + 24 * rate * 60 / 97 + 10 * rate * 60 / 150)) \
    PLUGIN_URI=https://zavizov.invalid/plugins/zavizov \
    timeout 300 "$ardour_lua" "$here/ardour/session.lua" >"$work/ardour.out" 2>"$work/ardour.err" ||
    fail "$ardour_lua failed: $(grep -m3 '^error' "$work/ardour.out") $(tail -3 "$work/ardour.err")"
  result="$(python3 "$here/ardour/compare.py" "$work/ardour.events" "$work/ardour.out" "$rate")" ||
    fail "Ardour: $(grep FAIL <<<"$result")"
  grep -v FAIL <<<"$result"
  finish
  ;;
esac
echo "usage: plugin_test.sh host|metadata|jalv|editor|ardour ..." >&2
exit 2
