#!/usr/bin/env bash
# The corpus checker that guards a build from another piece: it accepts a usable pair and
# refuses broken ones with a line that names the problem. (The build itself with another
# piece, and its stop at a broken pair, is the Unix Makefiles test's second tree.)
# Usage: custom_corpus_test.sh SOURCE_DIR CHECKER WORK_DIR
set -uo pipefail
source_dir="$1"; checker="$2"; work="$3"
tiny="$source_dir/tests/data/tiny"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work/cases"; mkdir -p "$work/cases"
cases="$work/cases"
printf 'C F' > "$cases/short.labels"
printf 'F G Am Dm F G C C' > "$cases/late-fallback.labels"
head -c 100 "$tiny/tiny.mid" > "$cases/cut.mid"
printf 'not a MIDI file' > "$cases/text.mid"
# The tiny piece at 480 ticks per quarter note, and its track behind an empty conductor track.
{ head -c 12 "$tiny/tiny.mid"; printf '\x01\xe0'; tail -c +15 "$tiny/tiny.mid"; } > "$cases/ppq480.mid"
{ printf 'MThd\0\0\0\x06\0\x01\0\x02\x03\xc0MTrk\0\0\0\x04\0\xff\x2f\0'
  tail -c +15 "$tiny/tiny.mid"; } > "$cases/conductor.mid"

expect_refusal() { # piece labels expected-text
  local out rc
  out=$("$checker" "$1" "$2" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "checker on $(basename "$1") + $(basename "$2") exited $rc"
  case "$out" in *"$3"*) ;; *) fail "checker said '$out', expected '$3'" ;; esac
}

"$checker" "$tiny/tiny.mid" "$tiny/tiny.labels" || fail "checker refused the tiny corpus"
expect_refusal "$tiny/tiny.mid" "$cases/short.labels" "outside the labelled segments 0 to 1"
expect_refusal "$tiny/tiny.mid" "$cases/late-fallback.labels" 'fallback label "C" has no followers'
expect_refusal "$cases/text.mid" "$tiny/tiny.labels" "no readable track"
expect_refusal "$cases/cut.mid" "$tiny/tiny.labels" "Error:"
expect_refusal "$cases/ppq480.mid" "$tiny/tiny.labels" "counts 480 ticks per quarter note"
expect_refusal "$cases/conductor.mid" "$tiny/tiny.labels" "holds its notes in track 2 of 2"
expect_refusal "$cases/missing.mid" "$tiny/tiny.labels" "cannot read the reference piece"

[ "$failures" -eq 0 ] && echo "custom corpus: all checks passed"
exit $((failures > 0))
