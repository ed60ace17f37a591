#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR PROGRAM VERSION: `cmake --install` into a temporary
# prefix puts every program (zavizov and each apps/ folder's command), a man page for each
# that renders without warnings, bash completion for each, and the documents in place; the
# installed programs run from any folder, rely on nothing in the source or build folder,
# and the installed zavizov writes the same bytes as the build's.
set -uo pipefail
build="$1"
source_dir="$2"
program="$3"
version="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/readers_packages.sh"
ensure_packages man-db groff-base bash-completion

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix="$work/prefix"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi

# Every program for users that this build made: zavizov, and the command of each apps/
# folder, built (or written) under the folder's name in the build tree.
commands=(zavizov)
for list in "$source_dir"/apps/*/CMakeLists.txt; do
  [ -e "$list" ] || continue
  command="$(basename -- "$(dirname -- "$list")")"
  if [ -x "$build/apps/$command/$command" ]; then
    commands+=("$command")
  else
    echo "not built here: $command"
  fi
done
companions=("${commands[@]:1}")
echo "commands: ${commands[*]}"

docs="$prefix/share/doc/zavizov"
man1="$prefix/share/man/man1"
completions="$prefix/share/bash-completion/completions"
for command in "${commands[@]}"; do
  [ -x "$prefix/bin/$command" ] || fail "bin/$command is not installed"
  [ -s "$man1/$command.1.gz" ] || fail "no man page share/man/man1/$command.1.gz"
  [ -e "$completions/$command" ] || fail "no bash completion for $command"
done
for installed in "$prefix/bin"/*; do
  [ -e "$man1/$(basename -- "$installed").1.gz" ] || fail "bin/$(basename -- "$installed") has no man page"
done
for page in "$source_dir"/man/*.1; do
  name="$(basename -- "$page")"
  [ -e "$man1/$name.gz" ] || fail "man/$name is not installed"
  [ -x "$prefix/bin/${name%.1}" ] || echo "man/$name: its program is not built here"
done
for doc in README.md LICENSE copyright; do
  [ -s "$docs/$doc" ] || fail "share/doc/zavizov/$doc is missing"
done
cmp -s "$source_dir/LICENSE" "$docs/LICENSE" || fail "the installed LICENSE differs"

# Nothing installed may lean on the folders it was built from.
leaning="$(grep -rlF -e "$source_dir" -e "$build" "$prefix")"
[ -z "$leaning" ] || fail "installed files name the source or build folder: $leaning"

# ---- the man pages: clean for groff's warnings, rendered by man, named for whatis ----------
for page in "$man1"/*.1.gz; do
  name="$(basename -- "$page" .1.gz)"
  warnings="$(zcat -- "$page" | groff -ww -man -Tutf8 -z 2>&1)"
  [ -z "$warnings" ] || fail "$name.1: groff warns: $warnings"
  rendered="$(MANWIDTH=80 man -l "$page" 2>"$work/man.err")" || fail "$name.1: man -l failed"
  [ ! -s "$work/man.err" ] || fail "$name.1: man -l says: $(cat "$work/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section" <<<"$rendered" || fail "$name.1 has no $section section"
  done
  # whatis and apropos read the NAME line: it must name the command.
  whatis_line="$(lexgrog "$page" 2>&1)" || fail "$name.1: lexgrog cannot read NAME: $whatis_line"
  [[ "$whatis_line" == *"\"$name - "* ]] || fail "$name.1: NAME line reads $whatis_line"
done

# ---- the programs, run from a folder of their own -----------------------------------------
mkdir "$work/elsewhere"
cd "$work/elsewhere" || exit 1
"$program" built.mid 30 7 >/dev/null || fail "the build's zavizov failed"
out="$(PATH="$prefix/bin:$PATH" zavizov installed.mid 30 7)"; rc=$?
[ "$rc" -eq 0 ] || fail "installed zavizov exited $rc: $out"
[[ "$out" == "zavizov $version"* ]] || fail "installed zavizov's banner: $out"
cmp -s built.mid installed.mid || fail "installed zavizov wrote other bytes than the build's"

for command in "${companions[@]}"; do
  out="$("$prefix/bin/$command" --version 2>&1)" || fail "$command --version failed: $out"
  [ "$(head -n 1 <<<"$out")" = "$command $version" ] || fail "$command --version said: $out"
  out="$("$prefix/bin/$command" --help 2>&1)" || fail "$command --help failed: $out"
  [[ "$out" == *--version* ]] || fail "$command --help does not list --version: $out"
done

if [ -x "$prefix/bin/zavizov-piano-roll" ]; then
  out="$("$prefix/bin/zavizov-piano-roll" installed.mid roll.png 2>&1)" ||
    fail "installed zavizov-piano-roll failed: $out"
  [ "$(head -c 4 roll.png | od -An -tx1 | tr -d ' ')" = 89504e47 ] ||
    fail "zavizov-piano-roll wrote no PNG"
fi

# The installed zavizov-listen never installs packages: with a package database that has
# none of them, it names what is missing and how to get it, and runs neither apt-get nor sudo.
if [ -x "$prefix/bin/zavizov-listen" ]; then
  mkdir "$work/fakebin"
  printf '#!/bin/sh\nexit 1\n' >"$work/fakebin/dpkg-query"
  for tool in apt-get sudo; do
    printf '#!/bin/sh\ntouch "%s/ran-%s"\n' "$work" "$tool" >"$work/fakebin/$tool"
  done
  chmod +x "$work/fakebin"/*
  out="$(PATH="$work/fakebin:$PATH" "$prefix/bin/zavizov-listen" installed.mid 2>&1)"; rc=$?
  [ "$rc" -eq 1 ] || fail "zavizov-listen without packages exited $rc"
  expected="missing Debian packages: fluidsynth sox libsox-fmt-base fluid-soundfont-gm"
  [[ "$out" == *"$expected"*"apt-get install fluidsynth sox libsox-fmt-base fluid-soundfont-gm"* ]] ||
    fail "zavizov-listen without packages said: $out"
  [ ! -e "$work/ran-apt-get" ] && [ ! -e "$work/ran-sudo" ] ||
    fail "the installed zavizov-listen tried to install packages"
  [ ! -e installed.wav ] || fail "zavizov-listen wrote audio without its packages"
fi

# ---- bash completion, loaded the way bash-completion loads it: by the command's name ------
# bash-completion looks in share/bash-completion/completions of each XDG data folder; the
# default prefix /usr/local is one of them, a prefix of one's own is added like this.
mkdir "$work/completion"
cd "$work/completion" || exit 1
: >a.mid
: >b.txt
mkdir sub
# complete_words WORD...: what completion offers for the last word, sorted, one line.
complete_words() {
  PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share:/usr/share" bash --norc --noprofile -c '
      source /usr/share/bash-completion/bash_completion
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _completion_loader "$1"
      spec=($(complete -p "$1"))
      function="${spec[$((${#spec[@]} - 2))]}"
      "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' complete "$@"
}
# command, words..., expected completions
while IFS='|' read -r words expected; do
  got="$(complete_words $words '')"
  [ "$got" = "$expected" ] || fail "completing '$words ': got '$got', expected '$expected'"
done <<'CASES'
zavizov|a.mid sub
zavizov piece.mid|
zavizov piece.mid 100|
CASES
got="$(cd sub && : >notes.txt && complete_words zavizov '')"
[ "$got" = notes.txt ] || fail "completing 'zavizov ' without .mid files: got '$got'"
for command in "${companions[@]}"; do
  got="$(complete_words "$command" --)"
  [[ " $got " == *" --help "* && " $got " == *" --version "* ]] ||
    fail "completing '$command --': got '$got', expected its --help and --version"
  got="$(complete_words "$command" '')"
  [ "$got" = "a.mid b.txt sub" ] || fail "completing '$command ': got '$got', expected all files"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures install checks failed"
  exit 1
fi
echo "all install checks passed"
