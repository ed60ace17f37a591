# Sourced by the tests that run a JACK server of their own (dummy back-end, no sound card).
#   start_jack_server NAME RATE PERIOD [JACKD_OPTION...]
#       starts it, logging to $work/jackd.log, exports JACK_DEFAULT_SERVER and sets $server
#       to its pid; ends the test as skipped (exit 77) when no server can start here.
#   stop_jack_server
#       ends it and waits for it; safe to call twice, and from a trap.
#
# JACK keeps at most eight server names in its shared registry and reclaims the entry of a
# dead server only for a server of the same name. So the name is the same on every run of a
# test in a build tree (a run killed outright leaves an entry the next run takes back), and
# differs between tests and between trees, so that tests run side by side never meet.
source "$(dirname "${BASH_SOURCE[0]}")/readers_packages.sh"

server=""

start_jack_server() {
  local name="$1" rate="$2" period="$3"
  shift 3
  ensure_packages jackd2
  local tree
  tree="$(printf '%s' "$PWD" | cksum | cut -d' ' -f1)"
  export JACK_DEFAULT_SERVER="zavizov-test-$name-$tree"
  export JACK_NO_AUDIO_RESERVATION=1
  export JACK_NO_START_SERVER=1
  # A server of this very name still running is a leftover of an earlier run of this test
  # in this tree that was killed before it could clean up; the new run would otherwise play
  # into it unawares.
  pkill -f -- "^jackd .*-n $JACK_DEFAULT_SERVER " 2>/dev/null && sleep 0.5
  jackd "$@" -n "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p "$period" >"$work/jackd.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    if ! kill -0 "$server" 2>/dev/null; then break; fi
    jack_lsp >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "SKIP: the JACK dummy server does not start here: $(tail -3 "$work/jackd.log" | tr '\n' ' ')"
  stop_jack_server
  exit 77
}

stop_jack_server() {
  [ -n "$server" ] || return 0
  kill "$server" 2>/dev/null
  # A server that a client upset may not end on its own; one killed outright leaves its
  # registry entry to the next run of the same name.
  for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
}
