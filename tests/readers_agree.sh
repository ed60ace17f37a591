#!/usr/bin/env bash
# readers_agree.sh PROGRAM READERS_DUMP: Debian's mido and midicsv must read the program's
# files (and a hand-made file of the same kind) exactly as JUCE does through our reader.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/readers_packages.sh"
ensure_packages python3 python3-mido midicsv
# Debian's interpreter, where python3-mido lives, whatever python3 comes first on PATH.
exec /usr/bin/python3 "$here/readers_agree.py" "$@"
