#!/bin/sh
# Translates a test program with one of its functions listed in hot_funcs and
# load_charge_batch_funcs; the function's address is taken from the program's link.
# usage: translate_listed.sh NM ELF SYMBOL TRANSLATOR [translator arguments...]
set -eu
nm=$1; elf=$2; symbol=$3; translator=$4
shift 4
# nm may print the address sign-extended to 64 bits: its last eight digits are the address.
address=$("$nm" "$elf" | awk -v s="$symbol" '$3 == s { print substr($1, length($1) - 7) }')
if [ -z "$address" ]; then
    echo "translate_listed.sh: $elf has no symbol $symbol" >&2
    exit 1
fi
exec "$translator" "$@" --hot-func "0x$address" --load-charge-batch-func "0x$address"
