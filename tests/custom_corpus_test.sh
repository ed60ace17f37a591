#!/usr/bin/env bash
# A generator built from another piece: the checker accepts a usable pair and refuses broken
# ones with a line that names the problem; a build with the small piece in tests/data/tiny
# makes a working program; a build with a broken label text stops at the check.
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
expect_refusal "$cases/missing.mid" "$tiny/tiny.labels" "cannot read the reference piece"

build="$work/build"
configure() {
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZAVIZOV_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DZAVIZOV_REFERENCE_PIECE="$tiny/tiny.mid" -DZAVIZOV_LABEL_TEXT="$1" >/dev/null
}
configure "$tiny/tiny.labels" || fail "configure with the tiny corpus"
if cmake --build "$build" --target zavizov >"$work/build.log" 2>&1; then
  out=$("$build/src/main/zavizov" "$work/tiny-out.mid" 4 1); rc=$?
  [ "$rc" -eq 0 ] || fail "tiny generator exited $rc: $out"
  size=$(stat -c %s "$work/tiny-out.mid" 2>/dev/null || echo 0)
  [ "$size" -gt 100 ] || fail "tiny generator wrote $size bytes"
  # Its notes come from the tiny piece only: a length above its own limit is refused.
  out=$("$build/src/main/zavizov" "$work/tiny-out.mid" 559241 1); rc=$?
  [ "$rc" -eq 255 ] || fail "length limit: exit $rc"
else
  fail "build with the tiny corpus failed: $(tail -5 "$work/build.log")"
fi

configure "$cases/short.labels" || fail "configure with a broken label text"
if cmake --build "$build" --target zavizov >"$work/broken.log" 2>&1; then
  fail "a broken corpus built"
elif ! grep -q "outside the labelled segments" "$work/broken.log"; then
  fail "the failed build does not say what to fix: $(tail -5 "$work/broken.log")"
fi

[ "$failures" -eq 0 ] && echo "custom corpus: all checks passed"
exit $((failures > 0))
