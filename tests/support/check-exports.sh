#!/bin/sh
# Fails unless the module exports exactly the symbols named after it (plugMain alone when none are
# named): from the dynamic symbol table of a Linux module, or with --pe OBJDUMP from the export table
# of a Windows DLL, which must also import from Windows' own DLLs alone (the compiler's runtime is
# linked in, so a host needs nothing beside the DLL); --any-imports after it for test modules, which
# share the test libraries with their test programs.
set -eu
objdump=
any_imports=
if [ "$1" = --pe ]; then
  objdump=$2
  shift 2
  if [ "$1" = --any-imports ]; then
    any_imports=1
    shift
  fi
fi
module=$1
shift
[ $# -gt 0 ] || set -- plugMain
expected=$(printf '%s\n' "$@" | sort -u)
if [ -z "$objdump" ]; then
  symbols=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort -u)
else
  table=$("$objdump" -p "$module")
  symbols=$(printf '%s\n' "$table" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $NF; next} {on = 0}' | sort -u)
  imports=$(printf '%s\n' "$table" | awk '/DLL Name:/ {print $NF}' | sort -u)
  foreign=$(printf '%s\n' "$imports" | grep -viE '^(kernel32|msvcrt|user32|dsound|winmm|advapi32|ole32)\.dll$' || true)
  if [ -n "$foreign" ] && [ -z "$any_imports" ]; then
    echo "$module imports from DLLs that are not Windows' own:" >&2
    echo "$foreign" >&2
    exit 1
  fi
fi
if [ "$symbols" != "$expected" ]; then
  echo "$module exports:" >&2
  echo "$symbols" >&2
  echo "expected:" >&2
  echo "$expected" >&2
  exit 1
fi
