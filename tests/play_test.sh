#!/usr/bin/env bash
# play_test.sh CASE SOURCE_DIR PLAY ZAVIZOV CAPTURE REMIX: zavizov-play end to end on a
# JACK server of the test's own (dummy back-end, no sound card), recorded by play_capture.
#   stream    the live events of a few fast seeds are the file's, each within one period
#   piece     with --piece (and --labels, --keep-durations, a piece in 3/4) the live events
#             are the file that the command named in the opening line writes with zavizov-remix
#   endless   a run without a length, stopped by SIGINT, leaves nothing sounding, exits 0
#             and opens as the file does
#   signals   every signal that would end the player stops it instead: nothing left
#             sounding, exit 0
#   suspend   SIGTSTP ends every note before the player stops; SIGCONT plays the rest
#   memory    a dry run ten times longer needs no more memory
#   synth     FluidSynth's audio reaches JACK and is not silent
#   refusals  --help, --version, usage errors and unreachable outputs
#   alsa      the ALSA sequencer port, where /dev/snd/seq exists
set -uo pipefail
case_name="$1"
top="$2"
play="$3"
zavizov="$4"
capture="$5"
remix="$6"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
compare=(python3 "$here/play_compare.py")

work="$(mktemp -d)"
capture_pid=""
cleanup() {
  if [ -n "$capture_pid" ]; then kill "$capture_pid" 2>/dev/null; wait "$capture_pid" 2>/dev/null; fi
  stop_jack_server
  rm -rf -- "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() { [ "$failures" -eq 0 ] && echo "PASS" && exit 0; exit 1; }

rate=48000
period=256
# Seeds whose tempo is the fastest, 200 quarter notes per minute: a half-bar lasts 0.6 s.
fast_seeds=(8 42 51)

source "$here/jack_server.sh"
# Synchronous: every client runs in every period, in the order of the graph, however busy the
# machine, so an event the player sent is never lost to a client that ran late.
start_server() { start_jack_server "play-$case_name" "$rate" "$period" -S; }

# start_capture NAME [PORT_PREFIX...]: records into $work/NAME.log until stop_capture.
start_capture() {
  local name="$1"
  shift
  coproc CAPTURE { exec "$capture" "$work/$name.log" "$work/$name.peak" "$@"; }
  capture_pid=$CAPTURE_PID
  local line
  read -r -t 10 line <&"${CAPTURE[0]}"
  [ "$line" = ready ] || { fail "capture client did not start"; finish; }
}

stop_capture() {
  kill -TERM "$capture_pid"
  wait "$capture_pid"
  capture_pid=""
}

write_file() { "$zavizov" "$work/$1.mid" "$2" "$3" >/dev/null || fail "zavizov $2 $3 failed"; }

case "$case_name" in
stream)
  start_server
  start_capture ports
  # Ports by name or beginning; a port that is not there is one line, exit 1.
  "$play" --jack --list >"$work/list" 2>&1 || fail "--jack --list: $(cat "$work/list")"
  grep -qx 'capture:midi_in' "$work/list" || fail "--jack --list lacks capture:midi_in: $(cat "$work/list")"
  timeout 20 "$play" --jack --connect capture:no_such_port 1 8 >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
    grep -q 'cannot connect to JACK MIDI port "capture:no_such_port"' "$work/err" ||
    fail "unknown port: exit status $status: $(cat "$work/err")"
  timeout 20 "$play" --jack --connect capt -q 1 8 >"$work/out" 2>&1 ||
    fail "--connect by the beginning of a name: $(cat "$work/out")"
  stop_capture
  grep -q '^[0-9]* 144 ' "$work/ports.log" || fail "--connect capt: nothing reached capture:midi_in"
  for seed in "${fast_seeds[@]}"; do
    write_file "s$seed" 3 "$seed"
    # A take in which the loaded dummy server skipped cycles may lose an event on the
    # capture's side; such a take is tried again, up to twice. A take without skipped
    # cycles must match at once.
    for try in 1 2 3; do
      start_capture "s$seed"
      timeout 30 "$play" --jack --connect capture:midi_in -q 3 "$seed" >"$work/play.out" 2>&1
      status=$?
      stop_capture
      [ "$status" -eq 0 ] || { fail "seed $seed: exit status $status: $(cat "$work/play.out")"; break; }
      "${compare[@]}" "$work/s$seed.mid" "$work/s$seed.log" "$rate" "$period" >"$work/compare.out"
      compared=$?
      echo "seed $seed, take $try: $(cat "$work/compare.out")"
      [ "$compared" -eq 0 ] && break
      if ! grep -q ' due in [1-9][0-9]* gaps the server skipped' "$work/compare.out" || [ "$try" -eq 3 ]; then
        fail "seed $seed: the live stream is not the file"
        break
      fi
    done
  done
  ;;
endless)
  start_server
  seed=42
  start_capture endless
  # --endless with a length: the length only carries the seed.
  "$play" --jack --connect capture:midi_in --endless 1 "$seed" >"$work/play.out" 2>&1 &
  player=$!
  sleep 4
  kill -INT "$player"
  timeout 10 tail --pid="$player" -f /dev/null || fail "the player did not stop after SIGINT"
  wait "$player"
  status=$?
  stop_capture
  [ "$status" -eq 0 ] || fail "exit status $status after SIGINT: $(cat "$work/play.out")"
  grep -q "until stopped" "$work/play.out" || fail "no opening line: $(cat "$work/play.out")"
  # A stop says where it came.
  grep -Eq '^stopped at bar [0-9]+, 0:0[0-9]\.[0-9]$' "$work/play.out" ||
    fail "no line saying where it stopped: $(cat "$work/play.out")"
  write_file endless 100 "$seed"
  # Four half-bars (2.4 s at this tempo) have certainly been played within 4 s.
  "${compare[@]}" "$work/endless.mid" "$work/endless.log" "$rate" "$period" \
    --prefix-ticks $((4 * 1920)) || fail "the endless run does not open as the file"

  # The server going away mid-piece: one line, exit 1, no hang.
  "$play" --jack -q --endless 1 "$seed" >"$work/gone.out" 2>"$work/gone.err" &
  player=$!
  sleep 2
  stop_jack_server
  if ! timeout 10 tail --pid="$player" -f /dev/null; then
    # Where it hangs, for the record, and then no longer: the test ends on its own failure
    # rather than at CTest's time limit.
    fail "the player hangs when the server stops: $(gdb -p "$player" -batch \
      -ex 'thread apply all bt 12' 2>/dev/null | grep -E '^(#|Thread)' | head -60)"
    kill -9 "$player"
  fi
  wait "$player"
  status=$?
  [ "$status" -eq 1 ] && [ "$(wc -l <"$work/gone.err")" -eq 1 ] &&
    grep -q "the JACK server \"$JACK_DEFAULT_SERVER\" stopped" "$work/gone.err" ||
    fail "server stopped: exit status $status: $(cat "$work/gone.err")"
  ;;
signals)
  start_server
  seed=42
  write_file signals 100 "$seed"
  for signal in HUP INT QUIT USR1 USR2 ALRM TERM XCPU XFSZ VTALRM PROF; do
    start_capture "$signal"
    "$play" --jack --connect capture:midi_in -q --endless 1 "$seed" >"$work/$signal.out" 2>&1 &
    player=$!
    sleep 2.5
    kill -s "$signal" "$player"
    timeout 10 tail --pid="$player" -f /dev/null || fail "SIG$signal: the player did not stop"
    wait "$player"
    status=$?
    stop_capture
    [ "$status" -eq 0 ] || fail "SIG$signal: exit status $status: $(cat "$work/$signal.out")"
    grep -q '^[0-9]* 144 [0-9]* [1-9]' "$work/$signal.log" || fail "SIG$signal: no note was played"
    # No prefix of the file to match: only the ending is checked, All Notes Off and every
    # note released.
    "${compare[@]}" "$work/signals.mid" "$work/$signal.log" "$rate" "$period" --prefix-ticks 0 \
      >"$work/$signal.compare" || fail "SIG$signal: $(grep FAIL "$work/$signal.compare")"
  done
  ;;
suspend)
  # Ctrl-Z: every note ends before the player stops, nothing is sent while it is stopped, and
  # once continued it plays the rest of the piece, every note-on of the file released in turn.
  start_server
  seed=42
  write_file suspend 6 "$seed"
  start_capture suspend
  "$play" --jack --connect capture:midi_in -q 6 "$seed" >"$work/suspend.out" 2>&1 &
  player=$!
  sleep 2
  kill -TSTP "$player"
  for _ in $(seq 50); do
    [[ "$(ps -o stat= -p "$player")" == T* ]] && break
    sleep 0.1
  done
  [[ "$(ps -o stat= -p "$player")" == T* ]] || fail "SIGTSTP did not stop the player"
  sleep 0.5
  at_stop="$(wc -l <"$work/suspend.log")"
  sleep 1.5
  [ "$(wc -l <"$work/suspend.log")" -eq "$at_stop" ] || fail "events were sent while stopped"
  kill -CONT "$player"
  timeout 30 tail --pid="$player" -f /dev/null || fail "the player did not finish after SIGCONT"
  wait "$player"
  status=$?
  stop_capture
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/suspend.out")"
  # sounding LINES: the keys a log's first LINES events leave sounding (All Notes Off ends all).
  sounding() {
    head -n "$1" "$work/suspend.log" | awk '
      $1 == "gap" { next }
      $2 >= 144 && $2 < 160 && $4 > 0 { on[$2 - 144, $3] = 1; next }
      ($2 >= 128 && $2 < 160) { delete on[$2 % 16, $3]; next }
      $2 >= 176 && $2 < 192 && $3 == 123 { delete on }
      END { n = 0; for (k in on) n++; print n }'
  }
  [ "$(sounding "$at_stop")" -eq 0 ] || fail "$(sounding "$at_stop") notes sounded through the stop"
  [ "$(sounding "$(wc -l <"$work/suspend.log")")" -eq 0 ] || fail "notes left sounding at the end"
  played="$(grep -v '^gap' "$work/suspend.log" | awk '$2 >= 144 && $2 < 160 && $4 > 0' | wc -l)"
  in_file="$(python3 - "$work/suspend.mid" <<'COUNT'
import sys
data = open(sys.argv[1], "rb").read()
pos = 8 + int.from_bytes(data[4:8], "big") + 8
notes, status = 0, 0
while pos < len(data):
    while data[pos] & 0x80:
        pos += 1
    pos += 1
    if data[pos] >= 0x80:
        status = data[pos]
        pos += 1
    if status == 0xFF:
        pos += 2 + data[pos + 1]
    else:
        notes += (status & 0xF0) == 0x90 and data[pos + 1] > 0
        pos += 2
print(notes)
COUNT
)"
  # No note of the file is lost over the stop.
  [ "$played" -ge "$in_file" ] || fail "$played notes played, the file has $in_file"
  echo "suspend: $played note-ons played for the file's $in_file, $(sounding "$at_stop") sounding at the stop"
  ;;
piece)
  start_server
  pieces="$top/tests/data/pieces"
  # A label text of its own, unlike the analysis, for the 12 half-bars of pedal_held.mid.
  printf 'Am Am Dm E Am Am Dm E Am Am Dm E\n' >"$work/labels.txt"
  # play_piece NAME OPTION...: plays 3 beats of seed 8 with the options.
  play_piece() {
    local name="$1"
    shift
    start_capture "$name"
    timeout 30 "$play" --jack --connect capture:midi_in -q "$@" 3 8 \
      >"$work/$name.out" 2>"$work/$name.err"
    local status=$?
    stop_capture
    [ "$status" -eq 0 ] || { fail "$name: exit status $status: $(cat "$work/$name.err")"; return; }
    # The opening line names the command that writes this piece; run it as printed.
    local command
    command="$(sed -n 's/^seed 8, 3 bars (\(zavizov-remix .*\) writes this piece)$/\1/p' \
      "$work/$name.out")"
    [ -n "$command" ] || { fail "$name: no zavizov-remix command: $(cat "$work/$name.out")"; return; }
    rm -f "$work/out.mid"
    (cd "$work" && eval "\"\$remix\" ${command#zavizov-remix }") || fail "$name: $command failed"
    echo -n "$name: "
    "${compare[@]}" "$work/out.mid" "$work/$name.log" "$rate" "$period" ||
      fail "$name: the live stream is not what zavizov-remix writes"
  }
  play_piece two_hands --piece "$pieces/two_hands.mid"
  play_piece pedal_labels --piece "$pieces/pedal_held.mid" --labels "$work/labels.txt" --keep-durations
  # A path the shell must have quoted, in the printed command too.
  cp "$pieces/pedal_held.mid" "$work/it's a piece.mid"
  play_piece pedal_folded --piece="$work/it's a piece.mid"
  play_piece plain_part --piece "$pieces/two_hands.mid" --plain --parts 1
  # In 3/4 a bar is one segment, not the two of 4/4: three bars play as long as the remix
  # of three bars writes.
  play_piece three_four --piece "$top/tests/data/real/lavenders_blue.mid"
  ;;
memory)
  # The sanitizers' allocator keeps freed memory aside and caches it per size, so its
  # resident size says nothing about what the player holds.
  if [ "${ZAVIZOV_SANITIZE:-OFF}" = ON ]; then
    echo "SKIP: resident memory is not the player's own under the sanitizers"
    exit 77
  fi
  # Maximum resident size of a dry run, in kilobytes.
  peak_kb() {
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$play" --dry-run -q "$1" 7
  }
  short="$(peak_kb 20000)" || fail "dry run of 20000 beats failed"
  long="$(peak_kb 200000)" || fail "dry run of 200000 beats failed"
  echo "peak resident memory: $short kB for 20000 beats, $long kB for 200000"
  # A player that kept the piece would hold ten times the events; allow only noise.
  [ "$long" -le $((short + short / 10)) ] || fail "memory grows with the length played"
  ;;
synth)
  source "$here/readers_packages.sh"
  ensure_packages timgm6mb-soundfont
  start_server
  start_capture synth zavizov:
  ZAVIZOV_SOUNDFONT=timgm6mb timeout 30 "$play" --synth --audio-driver jack -q 2 8 \
    >"$work/play.out" 2>&1
  status=$?
  stop_capture
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/play.out")"
  # FluidSynth's file driver writes a file it names nowhere itself; the player names it.
  (cd "$work" && ZAVIZOV_SOUNDFONT=timgm6mb timeout 30 "$play" --synth --audio-driver file -q 1 8 \
    >"$work/file.out" 2>&1) || fail "file driver: $(cat "$work/file.out")"
  grep -q '^playing on FluidSynth on file with .*, writing fluidsynth\.wav$' "$work/file.out" ||
    fail "the file driver's file is not named: $(cat "$work/file.out")"
  [ -s "$work/fluidsynth.wav" ] || fail "the file driver wrote nothing"
  peak="$(cat "$work/synth.peak")"
  echo "loudest captured sample: $peak"
  awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "the synthesiser's audio is silent"
  ;;
refusals)
  source "$here/readers_packages.sh"
  ensure_packages timgm6mb-soundfont
  # expect NAME STATUS STDOUT_PATTERN STDERR_PATTERN [ENV=VALUE...] -- ARGS...
  # A pattern "-" stands for no output at all.
  matches() { if [ "$1" = - ]; then [ ! -s "$2" ]; else grep -Eq -- "$1" "$2"; fi; }
  expect() {
    local name="$1" want="$2" out_pattern="$3" err_pattern="$4"
    shift 4
    local environment=()
    while [ "$1" != "--" ]; do environment+=("$1"); shift; done
    shift
    timeout 20 env "${environment[@]}" "$play" "$@" >"$work/out" 2>"$work/err"
    local status=$?
    [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want"
    matches "$out_pattern" "$work/out" || fail "$name: standard output: $(cat "$work/out")"
    matches "$err_pattern" "$work/err" || fail "$name: standard error: $(cat "$work/err")"
    # Errors: one line that names the program (usage errors add where to find help).
    if [ "$want" -eq 1 ]; then
      [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: not one line: $(cat "$work/err")"
    fi
    if [ "$want" -ne 0 ]; then
      grep -q '^zavizov-play: ' "$work/err" || fail "$name: the error does not name the program"
    fi
  }
  nowhere="JACK_DEFAULT_SERVER=zavizov-test-no-such-server-$$"
  expect help 0 '^usage: zavizov-play ' - -- --help
  expect version 0 "^zavizov-play [0-9]+\.[0-9]+\.[0-9]+$" - -- --version
  expect unknown-option 2 - 'unknown option --loud' -- --loud
  expect Nbeats-zero 2 - 'Nbeats must be a whole number from 1 to' -- --dry-run 0
  expect Nbeats-text 2 - 'not "ten"' -- --dry-run ten
  expect Nbeats-too-long 2 - 'Nbeats' -- --dry-run 559241
  expect seed-out-of-range 2 - 'randomSeed must be' -- --dry-run 4 2147483648
  expect extra-argument 2 - 'too many arguments' -- --dry-run 4 5 6
  expect two-outputs 2 - 'choose one of' -- --jack --synth 4
  expect connect-without-port 2 - 'needs a value' -- --jack --connect
  expect driver-without-synth 2 - '--audio-driver goes with --synth' -- --jack --audio-driver jack
  expect no-jack-server 1 - "cannot reach the JACK server \"zavizov-test-no-such" "$nowhere" -- --jack 4 5
  expect no-jack-server-list 1 - 'cannot reach the JACK server' "$nowhere" -- --jack --list
  expect bad-soundfont-choice 1 - 'ZAVIZOV_SOUNDFONT=piano: use fluidr3' ZAVIZOV_SOUNDFONT=piano -- --synth 4
  expect missing-soundfont 1 - 'cannot load the SoundFont /nonexistent/x.sf2' \
    ZAVIZOV_SOUNDFONT=/nonexistent/x.sf2 -- --synth 4
  expect no-audio-driver 1 - 'cannot start FluidSynth.s audio output \(tried nosuch\)' \
    ZAVIZOV_SOUNDFONT=timgm6mb -- --synth --audio-driver nosuch 4
  expect bar-lines 0 '^bar 16 of 16 played, 0:19\.2$' - -- --dry-run 16 42
  # The last bar gets its line too, though it ends no group of eight.
  expect bar-lines-last 0 '^bar 20 of 20 played, 0:24\.0$' - -- --dry-run 20 42
  grep -q '^bar 16 of 20 played, 0:19\.2$' "$work/out" || fail "bar-lines-last: no line at bar 16"
  # 135:59.96 rounds up to the next minute.
  expect bar-lines-minute 0 '^bar 5400 of 5408 played, 136:00\.0$' - -- --dry-run 5408 1
  ! grep -q ':60\.' "$work/out" || fail "bar-lines-minute: $(grep ':60\.' "$work/out" | head -1)"
  expect quiet 0 '^tempo 200\.0 quarter notes per minute, transposition \+3$' - -- --dry-run -q 16 42
  ! grep -q '^bar ' "$work/out" || fail "quiet: prints bar lines"
  expect negative-seed 0 '^seed -5, 4 bars \(zavizov piece.mid 4 -5 writes this piece\)$' - \
    -- --dry-run 4 -5
  piece="$top/tests/data/pieces/pedal_held.mid"
  printf 'C G C\n' >"$work/short.txt"
  expect piece-missing 1 - '^zavizov-play: /nonexistent/x.mid: cannot open' -- --dry-run --piece /nonexistent/x.mid 4
  expect piece-not-midi 1 - "^zavizov-play: $work/short.txt: " -- --dry-run --piece "$work/short.txt" 4
  expect labels-count 1 - "^zavizov-play: $work/short.txt: 3 labels, but .*pedal_held.mid has 12 half-bars" \
    -- --dry-run --piece "$piece" --labels "$work/short.txt" 4
  expect labels-without-piece 2 - '--labels goes with --piece' -- --dry-run --labels "$work/short.txt" 4
  expect keep-without-piece 2 - '--keep-durations goes with --piece' -- --dry-run --keep-durations 4
  expect plain-without-piece 2 - '--plain goes with --piece' -- --dry-run --plain 4
  expect parts-without-piece 2 - '--parts goes with --piece' -- --dry-run --parts 1 4
  expect parts-not-a-list 2 - '--parts takes part numbers from 1' -- --dry-run --piece "$piece" --parts one 4
  expect piece-needs-a-file 2 - 'option --piece needs a value' -- --dry-run --piece
  expect piece-Nbeats-too-long 2 - 'Nbeats 559241 is longer than the longest run this piece allows, 559240' \
    -- --dry-run --piece "$piece" 559241
  # The notice of moved notes, which -q leaves out; the built-in opening line is kept.
  expect piece-notice 0 '^seed 5, 2 bars \(zavizov-remix .*pedal_held.mid out.mid 2 5 writes this piece\)$' \
    'pedal_held.mid: moved 1 note by octaves into note numbers 4 to 120$' -- --dry-run --piece "$piece" 2 5
  expect piece-quiet 0 '^playing on' - -- --dry-run -q --piece "$piece" 2 5
  # A piece of 640 ticks a quarter note at 90 quarter notes a minute, as the remix writes it.
  expect piece-division-tempo 0 '^tempo 90\.0 quarter notes per minute, transposition \+0$' - \
    -- --dry-run -q --piece "$top/tests/data/real/lavenders_blue.mid" 2 8
  if [ ! -e /dev/snd/seq ]; then
    expect no-alsa-sequencer 1 - 'cannot open the ALSA sequencer \(/dev/snd/seq\)' -- --alsa 4
  fi
  ;;
alsa)
  if [ ! -e /dev/snd/seq ]; then
    echo "SKIP: no ALSA sequencer here (/dev/snd/seq does not exist)"
    exit 77
  fi
  "$play" --alsa --list >"$work/list" || fail "--alsa --list failed"
  timeout 30 "$play" --alsa -q 1 8 >"$work/out" 2>&1 || fail "playing on ALSA: $(cat "$work/out")"
  ;;
*)
  echo "play_test.sh: unknown case $case_name" >&2
  exit 2
  ;;
esac
finish
