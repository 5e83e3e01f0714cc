#!/usr/bin/env bash
# exportsdef.sh NM MAP DEF OBJECTS...: writes a module-definition file that
# exports from the objects exactly the names that the library's version
# script (MAP, "global:" patterns) exports on Linux.
set -euo pipefail
nm="$1" map="$2" def="$3"
shift 3
set -f  # the patterns are globs for names, not for files
patterns=$(sed -n '/global:/,/local:/p' "$map" | sed -e 's/global://' -e 's/local:.*//' -e 's/[;{}]/ /g')
{
  echo "EXPORTS"
  "$nm" -g --defined-only "$@" | awk 'NF == 3 && !seen[$3]++ { print $2, $3 }' | sort -k2 |
    while read -r type name; do
      for p in $patterns; do
        # shellcheck disable=SC2053
        if [[ $name == $p ]]; then
          case "$type" in
            T) echo "    $name" ;;
            *) echo "    $name DATA" ;;
          esac
          break
        fi
      done
    done
} > "$def.tmp"
mv "$def.tmp" "$def"
