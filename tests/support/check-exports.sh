#!/bin/sh
# Fails unless the module's dynamic symbol table defines exactly the symbols named after it
# (plugMain alone when none are named).
set -eu
module=$1
shift
[ $# -gt 0 ] || set -- plugMain
symbols=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort -u)
expected=$(printf '%s\n' "$@" | sort -u)
if [ "$symbols" != "$expected" ]; then
  echo "$module exports:" >&2
  echo "$symbols" >&2
  echo "expected:" >&2
  echo "$expected" >&2
  exit 1
fi
