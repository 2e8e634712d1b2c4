#!/usr/bin/env bash
# Compares the dynamic symbols a library defines (demangled names) with a
# committed list; prints the difference ("-" missing, "+" exported but not
# listed) and fails when there is one.
#   exported_symbols.sh NM LIBRARY LIST
set -euo pipefail
nm=$1 library=$2 list=$3
export LC_ALL=C
if ! diff -u --label "$list" --label "$library" <(grep -v '^#' "$list") \
        <("$nm" -DC --defined-only "$library" | cut -d' ' -f3- | sort -u); then
    echo "the library's exports differ from $list" >&2
    exit 1
fi
