#!/bin/sh
# Fails unless the module's dynamic symbol table defines plugMain and nothing else.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort -u)
if [ "$symbols" != "plugMain" ]; then
  echo "$1 exports:" >&2
  echo "$symbols" >&2
  exit 1
fi
