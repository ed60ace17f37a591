#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR PROGRAM VERSION: `cpack -G DEB` makes
# zavizov_VERSION_ARCH.deb whose control file describes the program, depends on a package
# for every shared library its programs load (found by dpkg-shlibdeps, not typed),
# recommends what zavizov-listen runs, and whose contents are what `cmake --install` puts
# in place under /usr. Its zavizov, unpacked, writes the same bytes as the build's, and apt
# can install it here.
set -uo pipefail
build="$1"
source_dir="$2"
program="$3"
version="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/readers_packages.sh"
ensure_packages dpkg-dev file binutils

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack failed"
  exit 1
fi
deb="$work/zavizov_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  echo "FAIL: no $(basename -- "$deb"); cpack wrote: $(ls "$work")"
  exit 1
fi
echo "$(basename -- "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --info "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zavizov ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
description="$(field Description)"
[ "$(wc -l <<<"$description")" -ge 5 ] || fail "Description has no long text: $description"
[[ "$description" == *"Standard MIDI File"* ]] || fail "Description: $description"

# "a, b (>= 1), c | d" -> one package name per line
names() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/^ *//; s/ *$//; /^$/d'; }
depends="$(names "$(field Depends)")"
recommends="$(names "$(field Recommends)")"
for package in fluidsynth fluid-soundfont-gm sox lilypond; do
  grep -qx "$package" <<<"$recommends" || fail "Recommends lacks $package"
done
grep -qx fonts-dejavu-core <<<"$depends" || fail "Depends lacks the piano roll's font"

# ---- contents: what `cmake --install` installs, under /usr ----------------------------------
dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' >"$work/contents"
cmake --install "$build" --prefix "$work/prefix" >/dev/null 2>&1 || fail "cmake --install failed"
(cd "$work/prefix" && find . -mindepth 1 | sed 's|^\.|/usr|') | sort >"$work/installed"
missing="$(sort "$work/contents" | comm -13 - "$work/installed")"
[ -z "$missing" ] || fail "the package lacks: $missing"
for path in /usr/bin/zavizov /usr/share/man/man1/zavizov.1.gz /usr/share/doc/zavizov/copyright \
            /usr/share/bash-completion/completions/zavizov; do
  grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
# The plugin's bundles, where this build made them, in Debian's plugin folders.
if [ -d "$build/apps/zavizov-plugin/zavizov_plugin_artefacts" ]; then
  for path in /usr/lib/lv2/zavizov.lv2/dsp.ttl /usr/lib/lv2/zavizov.lv2/libzavizov.so \
              /usr/lib/vst3/zavizov.vst3/Contents/x86_64-linux/zavizov.so; do
    grep -qx "$path" "$work/contents" || fail "the package lacks $path"
  done
fi

# ---- unpacked: every shared library the programs load comes from a package in Depends ------
dpkg-deb -x "$deb" "$work/root"
for file in "$work/root/usr/bin"/*; do
  file -b "$file" | grep -q '^ELF' || continue
  for library in $(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }'); do
    path="$(ldconfig -p | awk -v l="$library" '$1 == l { print $NF; exit }')"
    real="$(readlink -f "$path")"
    # With /lib merged into /usr/lib, dpkg may know a library by either name.
    owner=
    for candidate in "$path" "$real" "${real#/usr}" "/usr$path"; do
      owner="$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1)"
      [ -n "$owner" ] && break
    done
    if [ -z "$owner" ]; then
      fail "$(basename "$file"): no package holds $library"
    elif ! grep -qx "$owner" <<<"$depends"; then
      fail "$(basename "$file") loads $library from $owner, which Depends does not name"
    fi
  done
done

mkdir "$work/run"
cd "$work/run" || exit 1
"$program" built.mid 30 7 >/dev/null || fail "the build's zavizov failed"
out="$("$work/root/usr/bin/zavizov" unpacked.mid 30 7)"; rc=$?
[ "$rc" -eq 0 ] || fail "the package's zavizov exited $rc: $out"
cmp -s built.mid unpacked.mid || fail "the package's zavizov wrote other bytes than the build's"

# apt can install it with what this machine's package lists offer (a dry run).
if ! apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
   ! grep -q '^Inst zavizov ' "$work/apt.log"; then
  fail "apt-get cannot install the package: $(tail -5 "$work/apt.log")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures package checks failed"
  exit 1
fi
echo "all package checks passed"
