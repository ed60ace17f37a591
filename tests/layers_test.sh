#!/usr/bin/env bash
# The subsystems stand in one order, lowest first, and a source file includes only from its
# own folder and the ones below it: each library links only those below it, so an include
# from above would build today and break the link order tomorrow. Usage: layers_test.sh SRC_DIR
set -uo pipefail
src="$1"
order=(midi random output corpus generate piece harmony form run perform main)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

failures=0
for folder in "$src"/*/; do
  own=$(basename "$folder")
  if [ -z "${rank[$own]+set}" ]; then
    echo "FAIL: src/$own is not in the layer order; place it in tests/layers_test.sh and src/CMakeLists.txt"
    failures=$((failures + 1))
    continue
  fi
  while IFS=: read -r file line include; do
    target=${include#*\"}; target=${target%%/*}
    [ -n "${rank[$target]+set}" ] || continue
    if [ "${rank[$target]}" -gt "${rank[$own]}" ]; then
      echo "FAIL: ${file#"$src"/}:$line includes $target, which stands above $own"
      failures=$((failures + 1))
    fi
  done < <(grep -n '^#include "[a-z_]*/' "$folder"*.h "$folder"*.cpp 2>/dev/null)
done
[ "$failures" -eq 0 ] && echo "layers: every include points down or within its folder"
exit $((failures > 0))
