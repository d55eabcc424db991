#!/bin/sh
# cmake/compile_with.sh <compiler> <launcher or -> <the tree's compiler> <arguments...>
# A target's compile command run with <compiler> in place of the tree's own, through the
# compiler cache when one is named. A GCC tree compiles its test programs with clang this way
# (tests/CMakeLists.txt): a target may have only one compiler, so the choice is the target's.
compiler="$1"
launcher="$2"
shift 3
if [ "$launcher" = "-" ]; then
  exec "$compiler" "$@"
fi
exec "$launcher" "$compiler" "$@"
