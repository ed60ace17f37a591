#!/usr/bin/env bash
# plugin_follow_test.sh BUNDLE TRANSPORT CHORDS LABEL: the LV2 plugin following chords played
# into it under jalv, on a JACK server of the test's own (plugin_follow_jalv.py says what is
# checked). Clocked, not freewheeling: the follower answers from a thread beside the audio
# thread, and its delay is what a player meets in real time.
set -uo pipefail
bundle="$1"
transport="$2"
chords="$3"
label="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "${ZAVIZOV_SANITIZE:-OFF}" = ON ]; then
  echo "SKIP: jalv loads the Release build only"
  exit 77
fi
work="$(mktemp -d)"
cleanup() {
  stop_jack_server
  rm -rf -- "$work"
}
trap cleanup EXIT

source "$here/jack_server.sh"
ensure_packages jalv
start_jack_server plugin-follow 48000 256 -S
export LV2_PATH="$(dirname "$bundle")"
PLUGIN_JACK_RATE=48000 PYTHONPATH="$here" python3 "$here/plugin_follow_jalv.py" "$work" \
  "$transport" "$chords" "$label" && echo PASS
