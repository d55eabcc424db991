#!/bin/sh
# cmake/compile_with.sh <compiler> <launcher or -> <the tree's compiler> <arguments...>
# A target's compile command run with <compiler> in place of the tree's own, through the
# compiler cache when one is named. A GCC tree compiles its test programs with clang this way
# (tests/CMakeLists.txt): a target may have only one compiler, so the choice is the target's.
compiler="$1"
launcher="$2"
shift 3
# A precompiled header is built with its own header included, and clang reads the file it is
# about to write there: one that GCC wrote (the tree compiled its tests with GCC before) is
# refused as invalid. It is rebuilt in any case, so it goes first.
out=""
prev=""
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out="$arg"; fi
  prev="$arg"
done
case "$out" in
  *.gch | *.pch) rm -f "$out" ;;
esac
if [ "$launcher" = "-" ]; then
  exec "$compiler" "$@"
fi
exec "$launcher" "$compiler" "$@"
