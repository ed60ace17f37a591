#!/usr/bin/env bash
# follow_test.sh PLAY CHORDS: zavizov-play --follow on a JACK server of the test's own (dummy
# back-end), played block chords by follow_chords: every chord is answered within 10 ms of
# its last key, counted in the server's frames; the chord now is printed as it changes; a
# SIGINT ends it with status 0. The delays are printed for the record.
set -uo pipefail
play="$1"
chords="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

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
# 10 ms of the server's frames.
most=$((rate / 100))

source "$here/jack_server.sh"
# Synchronous, as the other JACK tests: a client that runs late delays the period instead of
# missing it.
start_jack_server follow "$rate" "$period" -S

# "--follow" refuses what has no meaning while following.
for refused in "--follow --alsa" "--follow --form 4" "--follow 4 5"; do
  # shellcheck disable=SC2086
  timeout 10 "$play" $refused >/dev/null 2>"$work/err"
  [ $? -eq 2 ] || fail "zavizov-play $refused: not refused: $(cat "$work/err")"
done

# C, F, G, C, then Am held for a half-bar, Dm, G, C held: one chord a beat or a half-bar.
C=48,64,67,72 F=41,65,69,72 G=43,62,67,71 Am=45,64,69,72 Dm=50,62,65,69
track=("$C" "$F" "$G" "$C" "$Am" - "$Dm" "$G" "$C" - "$F" "$G" "$Am" "$Dm" "$G" "$C" -)
names="C F G C Am Dm G C F G Am Dm G C"

for try in 1 2 3; do
  "$play" --follow --tempo 120 7 >"$work/play.out" 2>"$work/play.err" &
  player=$!
  timeout 20 "$chords" 120 "${track[@]}" >"$work/delays" 2>&1 || fail "follow_chords: $(cat "$work/delays")"
  kill -INT "$player"
  timeout 10 tail --pid="$player" -f /dev/null || fail "the player did not stop after SIGINT"
  wait "$player"
  status=$?
  player=""
  [ "$status" -eq 0 ] || fail "exit status $status after SIGINT: $(cat "$work/play.err")"
  echo "take $try: $(tr '\n' ' ' <"$work/delays")"
  skipped=$(awk '$1 == "skipped" { print $2 }' "$work/delays")
  read -r _ least longest < <(grep '^delays ' "$work/delays")
  # A take in which the loaded server skipped cycles, or in which the follower's thread was
  # not run in time once, is tried again, up to twice; the last is judged all the same. The
  # follower answers from a thread of its own, which a busy machine can hold past a cycle; a
  # fault of the follower fails every take.
  [ "${skipped:-1}" -eq 0 ] && ! grep -q 'delay none' "$work/delays" &&
    [ "${longest:-999999}" -le "$most" ] && [ "${least:--1}" -ge 0 ] && break
done
grep -q 'delay none' "$work/delays" && fail "a chord had no answer: $(cat "$work/delays")"
[ "${longest:-999999}" -le "$most" ] && [ "${least:--1}" -ge 0 ] ||
  fail "delays of $least..$longest frames, beyond $most (10 ms)"
echo "delay from a chord's last key to its answer: $least..$longest frames at $rate Hz"

# See what comes: the chord now, as it changes, with what the corpus has after it.
sed -n 1p "$work/play.out" | grep -q '^seed 7, following JACK port zavizov:in' ||
  fail "opening line: $(sed -n 1p "$work/play.out")"
now=$(sed -n 's/^beat [0-9]*: \([^,]*\).*/\1/p' "$work/play.out" | uniq | tr '\n' ' ' | sed 's/ $//')
[ "$now" = "$names" ] || fail "chords told: \"$now\", played: \"$names\""
grep -q '^beat [0-9]*: [A-G][#b]*m*, then ' "$work/play.out" || fail "no chord to come told: $(cat "$work/play.out")"

[ "$failures" -eq 0 ] && echo "PASS" && exit 0
exit 1
