#!/usr/bin/env bash
# answer_test.sh PLAY PHRASE_TOOL REMIX SOURCE_DIR: zavizov-play --answer on a JACK server of
# the test's own (dummy back-end), played the phrase in tests/data/answer/phrase_d.mid by
# answer_phrase: after a half-bar's rest it answers with a phrase as long made of the
# phrase's own notes at their places, in the player's key and tempo (answer_check.py); a
# SIGINT ends it with status 0 and --save-learnt leaves a piece and label text that
# zavizov-remix takes.
set -uo pipefail
play="$1"
phrase_tool="$2"
remix="$3"
source_dir="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
phrase="$source_dir/tests/data/answer/phrase_d.mid"

work="$(mktemp -d)"
player=""
cleanup() {
  if [ -n "$player" ]; then kill "$player" 2>/dev/null; wait "$player" 2>/dev/null; fi
  stop_jack_server
  rm -rf -- "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rate=48000
period=256
# The phrase's tempo, 100 quarter notes a minute: a tick is 0.625 ms, a period 8.5 ticks.
period_ticks=9

source "$here/jack_server.sh"
# Synchronous, as the other JACK tests: a client that runs late delays the period instead of
# missing it.
start_jack_server answer "$rate" "$period" -S

# "--answer" refuses what has no meaning while answering.
for refused in "--answer --alsa" "--answer --follow" "--answer --piece $phrase" "--answer 4 5" \
  "--save-learnt x"; do
  # shellcheck disable=SC2086
  timeout 10 "$play" $refused >/dev/null 2>"$work/err"
  [ $? -eq 2 ] || fail "zavizov-play $refused: not refused: $(cat "$work/err")"
done

# answer PHRASE SECONDS PLAY_OPTION...: zavizov-play --answer with the options, played PHRASE
# by answer_phrase for SECONDS, stopped by SIGINT; its output in $work/play.out, the capture
# judged by answer_check.py into $work/check and $checked. A take in which the loaded server
# skipped cycles may fail for that alone: it is tried again, up to twice; the last is judged
# all the same.
answer() {
  local phrase_file="$1" seconds="$2" try status skipped
  shift 2
  for try in 1 2 3; do
    "$play" --answer "$@" >"$work/play.out" 2>"$work/play.err" &
    player=$!
    timeout 60 "$phrase_tool" "$phrase_file" "$seconds" >"$work/capture" 2>&1 ||
      fail "answer_phrase: $(cat "$work/capture")"
    kill -INT "$player"
    timeout 10 tail --pid="$player" -f /dev/null || fail "the player did not stop after SIGINT"
    wait "$player"
    status=$?
    player=""
    [ "$status" -eq 0 ] || fail "exit status $status after SIGINT: $(cat "$work/play.err")"
    skipped=$(awk '$1 == "skipped" { print $2 }' "$work/capture")
    echo "take $try of $(basename "$phrase_file"): skipped ${skipped:-?} frames"
    python3 "$here/answer_check.py" "$work/capture" "$period_ticks" >"$work/check" 2>&1
    checked=$?
    [ "$checked" -eq 0 ] && break
    [ "${skipped:-1}" -eq 0 ] && break
  done
  cat "$work/check"
}

# Eight half-bars at 100 quarter notes a minute (9.6 s), a half-bar's rest and the answer.
answer "$phrase" 23 --tempo 100 --save-learnt "$work/learnt" 7
[ "$checked" -eq 0 ] || fail "the answer (above)"

sed -n 1p "$work/play.out" | grep -q '^seed 7, answering JACK port zavizov:in at 100.0' ||
  fail "opening line: $(sed -n 1p "$work/play.out")"
grep -q '^beat 19: answering 8 half-bars from D Bm G A D G AtoA7 D$' "$work/play.out" ||
  fail "no answer told: $(cat "$work/play.out")"

# What was learnt, remixed.
[ -s "$work/learnt.mid" ] && [ -s "$work/learnt.txt" ] || fail "nothing saved: $(ls "$work")"
[ "$(tr '\n' ' ' <"$work/learnt.txt")" = "D Bm G A D G AtoA7 D " ] ||
  fail "labels saved: $(tr '\n' ' ' <"$work/learnt.txt")"
"$remix" --labels "$work/learnt.txt" "$work/learnt.mid" "$work/remixed.mid" 4 3 >"$work/remix.out" 2>&1 ||
  fail "zavizov-remix of what was learnt: $(cat "$work/remix.out")"
[ -s "$work/remixed.mid" ] || fail "zavizov-remix wrote nothing"

# Without --tempo, a count-in of two strikes a beat apart sets it; they are neither answered
# nor learnt, and the phrase after them is answered as before, a half-bar later.
answer "$source_dir/tests/data/answer/phrase_d_count_in.mid" 25 7
[ "$checked" -eq 0 ] || fail "the answer after a count-in (above)"
sed -n 1p "$work/play.out" | grep -q '^seed 7, answering JACK port zavizov:in at the tempo of a count-in' ||
  fail "opening line: $(sed -n 1p "$work/play.out")"
grep -q '^tempo 100.0 quarter notes a minute, counted in$' "$work/play.out" ||
  fail "no tempo counted in: $(cat "$work/play.out")"
grep -q '^beat 21: answering 8 half-bars from D Bm G A D G AtoA7 D$' "$work/play.out" ||
  fail "no answer told after the count-in: $(cat "$work/play.out")"

[ "$failures" -eq 0 ] && echo "PASS" && exit 0
exit 1
