#!/usr/bin/env bash
# listen_test.sh LISTEN PROGRAM READERS_DUMP VERSION: zavizov-listen turns pieces into audio
# that lasts as long as the piece plus a short release tail, is audible exactly when the
# piece has notes, comes in the format asked for, and reports bad input and output clearly.
set -uo pipefail
listen="$1"
program="$2"
dump="$3"
version="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/readers_packages.sh"
ensure_packages fluidsynth fluid-soundfont-gm timgm6mb-soundfont sox libsox-fmt-base

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# FluidSynth keeps rendering until the last voice has died away, about 2 to 3 s here.
max_tail_seconds=4

# A C major chord for one quarter note at 120 per minute (960 ticks), then a soft G for
# another: 1 s.
printf 'MThd\0\0\0\6\0\1\0\1\3\300MTrk\0\0\0\51%b' \
  '\0\377\121\3\7\241\40\0\220\74\120\0\100\120\0\103\120\207\100\200\74\0\0\100\0\0\103\0\0\220\103\40\207\100\200\103\0\0\377\57\0' \
  >"$work/chord.mid"

# expect_audio NAME MIDI OUTPUT FORMAT [SETTING]: renders MIDI (to its default name when
# OUTPUT is "-") and checks the result against the piece as JUCE reads it.
expect_audio() {
  local name="$1" midi="$2" output="$3" format="$4" setting="${5:-}"
  local args=("$midi") target="$output" log="$work/$name.log"
  if [ "$output" = "-" ]; then target="${midi%.mid}.wav"; else args+=("$output"); fi
  if ! ZAVIZOV_SOUNDFONT="$setting" "$listen" "${args[@]}" >"$log" 2>&1; then
    fail "$name: listen failed: $(cat "$log")"
    return
  fi

  local piece_seconds notes audio_seconds type peak rms
  piece_seconds="$("$dump" "$midi" | awk '$1 == "end" { print $3 }')"
  notes="$("$dump" "$midi" | grep -c '^note ')"
  audio_seconds="$(soxi -D "$target")"
  type="$(soxi -t "$target")"
  peak="$(sox "$target" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')"
  rms="$(sox "$target" -n stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')"
  echo "$name: piece ${piece_seconds} s, $notes notes; audio ${audio_seconds} s $type," \
       "$(soxi -r "$target") Hz, $(soxi -c "$target") channels, peak $peak dB, RMS $rms dB"

  [ "$type" = "$format" ] || fail "$name: file type $type, expected $format"
  [ "$(soxi -r "$target")" = 44100 ] && [ "$(soxi -c "$target")" = 2 ] ||
    fail "$name: not 44.1 kHz stereo"
  awk -v a="$audio_seconds" -v p="$piece_seconds" -v t="$max_tail_seconds" \
    'BEGIN { exit !(a >= p && a <= p + t) }' ||
    fail "$name: ${audio_seconds} s of audio for a piece of ${piece_seconds} s"
  if [ "$notes" -gt 0 ]; then
    # Normalised to a -1 dB peak, with a real body of sound, not a click.
    awk -v p="$peak" -v r="$rms" 'BEGIN { exit !(p > -1.5 && p <= -0.5 && r > -40) }' ||
      fail "$name: $notes notes but peak $peak dB, RMS $rms dB"
  else
    awk -v p="$peak" 'BEGIN { exit !(p == "-inf" || p < -60) }' ||
      fail "$name: no notes, yet peak $peak dB"
  fi
}

expect_audio "chord, default SoundFont" "$work/chord.mid" - wav
expect_audio "chord, small SoundFont, FLAC" "$work/chord.mid" "$work/chord.flac" flac timgm6mb
expect_audio "chord, SoundFont by path, Ogg" "$work/chord.mid" "$work/chord.ogg" vorbis \
  /usr/share/sounds/sf2/TimGM6mb.sf2

"$program" "$work/piece.mid" 2 42 >/dev/null || fail "zavizov could not write a piece"
expect_audio "zavizov piece, Nbeats 2" "$work/piece.mid" - wav

# ---- errors: exit status 1 and a message that names the problem ----------------------------
printf 'C E G\n' >"$work/text.mid"
head -c 30 "$work/chord.mid" >"$work/cut.mid"
mkdir "$work/folder.wav"
mknod -m 666 "$work/full.wav" c 1 7
printf 'old' >"$work/kept.wav"

# expect_error NAME STATUS MESSAGE ARGUMENT...
expect_error() {
  local name="$1" status="$2" message="$3" output
  shift 3
  output="$("$listen" "$@" 2>&1 >/dev/null)"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status"
  [[ "$output" == *"$message"* ]] || fail "$name: said '$output', expected '$message'"
}
expect_error "no arguments" 2 "usage: zavizov-listen [--perform] piece.mid"
expect_error "three arguments" 2 "usage:" "$work/chord.mid" "$work/a.wav" "$work/b.wav"
expect_error "unknown option" 2 "unknown option --rate=48000" --rate=48000 "$work/chord.mid"
expect_error "missing piece" 1 "cannot read $work/absent.mid: no such file" "$work/absent.mid"
expect_error "text, not MIDI" 1 "is not a Standard MIDI File" "$work/text.mid" "$work/kept.wav"
expect_error "MIDI cut short" 1 "is not a Standard MIDI File" "$work/cut.mid" "$work/x.wav"
expect_error "no such folder" 1 "cannot write $work/none/x.wav" "$work/chord.mid" "$work/none/x.wav"
expect_error "folder as output" 1 "it is a folder" "$work/chord.mid" "$work/folder.wav"
expect_error "unknown format" 1 "name it .wav, .flac or .ogg" "$work/chord.mid" "$work/x.mp3"
expect_error "full device" 1 "cannot write $work/full.wav" "$work/chord.mid" "$work/full.wav"
ZAVIZOV_SOUNDFONT=piano expect_error "unknown SoundFont" 1 "ZAVIZOV_SOUNDFONT=piano" \
  "$work/chord.mid" "$work/y.wav"

# ---- help, version, and names that begin with "-" -------------------------------------------
help="$("$listen" --help 2>&1)" || fail "--help: exit status $?"
[[ "$help" == "usage: zavizov-listen [--perform] piece.mid"*"--perform"*"--version"* ]] || fail "--help said: $help"
[ "$("$listen" --version 2>&1)" = "zavizov-listen $version" ] ||
  fail "--version said: $("$listen" --version 2>&1)"
cp "$work/chord.mid" "$work/-dash.mid"
(cd "$work" && "$listen" -- -dash.mid >/dev/null 2>&1) || fail "-- -dash.mid: not rendered"
[ -s "$work/-dash.wav" ] || fail "-- -dash.mid: no -dash.wav"

# ---- the save: planted and swapped links, owner, mode and ACL ------------------------------
# In a sticky folder anyone may write, a link that another user made is never followed; and
# a file replaced keeps its owner, mode and access ACL, and takes no default ACL of its
# folder. Both need root, another user (nobody) and a file system with ACLs.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  sticky="$work/sticky"
  mkdir -m 1777 "$sticky"
  printf 'mine' >"$work/target.txt"
  ln -s "$work/target.txt" "$sticky/planted.wav"
  chown -h nobody "$sticky/planted.wav"
  expect_error "a planted link in a sticky folder" 1 \
    "cannot write $sticky/planted.wav: Permission denied" "$work/chord.mid" "$sticky/planted.wav"

  # A link swapped in while the audio is made: SoX of our own plants it after each run.
  mkdir "$work/fakebin"
  cat >"$work/fakebin/sox" <<FAKE
#!/bin/sh
"$(command -v sox)" "\$@"
status=\$?
rm -f "$sticky/swapped.wav"
ln -s "$work/target.txt" "$sticky/swapped.wav"
chown -h nobody "$sticky/swapped.wav"
exit \$status
FAKE
  chmod +x "$work/fakebin/sox"
  printf 'old' >"$sticky/swapped.wav"
  PATH="$work/fakebin:$PATH" expect_error "a link swapped in during the render" 1 \
    "cannot write $sticky/swapped.wav: Permission denied" "$work/chord.mid" "$sticky/swapped.wav"
  [ "$(cat "$work/target.txt")" = mine ] || fail "a link in a sticky folder was followed"
  [ -z "$(find "$work/target.txt" -user nobody)" ] || fail "the link's target changed owner"

  mkdir "$work/kept"
  printf 'old' >"$work/kept/o.wav"
  chown nobody:nogroup "$work/kept/o.wav"
  chmod 0640 "$work/kept/o.wav"
  if setfacl -m u:daemon:r "$work/kept/o.wav" 2>/dev/null &&
     setfacl -d -m u:daemon:rwx "$work/kept" 2>/dev/null; then
    acl_before="$(getfacl -c "$work/kept/o.wav" 2>/dev/null)"
    "$listen" "$work/chord.mid" "$work/kept/o.wav" >/dev/null 2>"$work/kept.log" ||
      fail "replacing another user's file: $(cat "$work/kept.log")"
    [ "$(soxi -t "$work/kept/o.wav" 2>/dev/null)" = wav ] || fail "o.wav was not replaced"
    [ "$(stat -c '%U:%G %a' "$work/kept/o.wav")" = "nobody:nogroup 640" ] ||
      fail "owner and mode not kept: $(stat -c '%U:%G %a' "$work/kept/o.wav")"
    [ "$(getfacl -c "$work/kept/o.wav" 2>/dev/null)" = "$acl_before" ] ||
      fail "the access ACL changed: $(getfacl -c "$work/kept/o.wav" 2>/dev/null)"
  else
    echo "no ACLs on this file system: owner, mode and ACL not checked"
  fi
else
  echo "not root, or no user nobody: links, owner and ACL not checked"
fi

[ -c "$work/full.wav" ] || fail "the full device was replaced"
[ "$(cat "$work/kept.wav")" = old ] || fail "a failed run changed an existing output"
leftovers="$(find "$work" -name '.listen.*' -o -name '.zavizov-*')"
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all listen checks passed"
