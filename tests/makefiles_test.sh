#!/usr/bin/env bash
# makefiles_test.sh SOURCE_DIR WORK_DIR PROGRAM: CMake's default generator, Unix Makefiles,
# builds the program from a clean folder, and its zavizov writes the same bytes as this
# build's. Rebuilding changes nothing; reconfiguring with another piece and label text,
# and then changing that label text, rebuild incrementally through the corpus check, which
# still stops a broken pair.
set -uo pipefail
source_dir="$1"
work="$2"
program="$3"
tiny="$source_dir/tests/data/tiny"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf -- "$work"
mkdir -p "$work/run" "$work/corpus"
build="$work/build"
cp "$tiny/tiny.mid" "$tiny/tiny.labels" "$work/corpus/"
cd "$work/run" || exit 1

# make_zavizov LOG: builds the program (and so the corpus check) with two jobs.
make_zavizov() {
  cmake --build "$build" --target zavizov --parallel 2 >"$work/$1" 2>&1
}
checked() { grep -q "Checking the reference piece" "$work/$1"; }

if ! cmake -S "$source_dir" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
       -DZAVIZOV_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$work/configure.log" 2>&1; then
  tail -20 "$work/configure.log"
  echo "FAIL: configuring with Unix Makefiles failed"
  exit 1
fi
grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$' "$build/CMakeCache.txt" ||
  fail "the tree was not made for Unix Makefiles"
if ! make_zavizov clean-build.log; then
  tail -20 "$work/clean-build.log"
  echo "FAIL: the clean Unix Makefiles build failed"
  exit 1
fi
checked clean-build.log || fail "the clean build did not check the corpus"
"$program" ninja.mid 30 7 >/dev/null || fail "this build's zavizov failed"
"$build/src/main/zavizov" makefiles.mid 30 7 >/dev/null || fail "the Makefiles zavizov failed"
cmp -s ninja.mid makefiles.mid || fail "the Makefiles zavizov writes other bytes"

make_zavizov again.log || fail "rebuilding failed: $(tail -5 "$work/again.log")"
! checked again.log || fail "a rebuild with nothing changed checked the corpus again"

# Another piece and label text, given on the command line of an existing tree.
cmake "$build" -DZAVIZOV_REFERENCE_PIECE="$work/corpus/tiny.mid" \
  -DZAVIZOV_LABEL_TEXT="$work/corpus/tiny.labels" >/dev/null 2>&1 || fail "reconfiguring failed"
if make_zavizov tiny.log; then
  checked tiny.log || fail "the new corpus was not checked"
  "$build/src/main/zavizov" tiny.mid 4 1 >/dev/null || fail "the tiny generator failed"
  "$build/src/main/zavizov" tiny-long.mid 30 7 >/dev/null || fail "the tiny generator failed"
  ! cmp -s tiny-long.mid makefiles.mid || fail "the tiny generator still plays the built-in piece"
  "$build/src/main/zavizov" tiny-over.mid 559241 1 >/dev/null
  [ $? -eq 255 ] || fail "the tiny generator took a length above its limit"
  [ ! -e tiny-over.mid ] || fail "a refused length wrote a file"
else
  fail "the build with the tiny corpus failed: $(tail -5 "$work/tiny.log")"
fi

# The same labels on two lines: still usable, and the change alone rebuilds through the check.
sleep 1
printf 'C F G C\nAm Dm G C\n' >"$work/corpus/tiny.labels"
if make_zavizov relabelled.log; then
  checked relabelled.log || fail "a changed label text was not checked again"
else
  fail "the relabelled build failed: $(tail -5 "$work/relabelled.log")"
fi

sleep 1
printf 'C F' >"$work/corpus/tiny.labels"
if make_zavizov broken.log; then
  fail "a label text too short for its piece built"
elif ! grep -q "outside the labelled segments" "$work/broken.log"; then
  fail "the failed build does not say what to fix: $(tail -5 "$work/broken.log")"
fi

[ "$failures" -eq 0 ] && echo "Unix Makefiles: all checks passed"
exit $((failures > 0))
