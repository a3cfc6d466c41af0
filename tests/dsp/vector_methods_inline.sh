#!/usr/bin/env bash
# Every method of a kernel's vector type (loads, stores, arithmetic, the
# segment rows' transpose) is meant to dissolve into the loop that calls it.
# When the compiler leaves one out of line, its vectors go through memory on
# every call: the 8x8 transpose of the AVX-512 ladder once came out as a call
# and cost the 705.6 kHz blocks 8 %, and which of its two calls was inlined
# flipped with unrelated edits to the unit. No timing sees that reliably on a
# shared machine; the symbol table does. So: no kernel object of an
# optimised build may define a function of VecAvx512, VecAvx2, Vec128 or
# VecNeon. The loops that are calls by design (the pipeline's passes, the
# deep ladders) are not the vector types' and are not looked at.
# Usage: vector_methods_inline.sh <directory holding the kernel objects> <nm>
# (the native build's, the arm64 and the Windows cross builds' with their own nm)
set -euo pipefail
dir=$1 nm=$2
mapfile -d '' objects < <(find "$dir" \( -name 'block_kernel_*.o' -o -name 'block_kernel_*.obj' \) -print0 | sort -z)
[ ${#objects[@]} -gt 0 ] || { echo "no kernel objects (block_kernel_*.o, .obj) under $dir" >&2; exit 1; }
methods='Vec(Avx512|Avx2|128|Neon)(<[a-z]+>)?::'
found=0
for o in "${objects[@]}"; do
    # Defined functions only (text symbols); a reference to one would be
    # undefined here and defined in another object, which the loop sees too.
    out=$("$nm" -C --defined-only "$o" | grep -E " [TtWw] .*$methods" || true)
    if [ -n "$out" ]; then
        echo "vector-type methods left out of line in ${o#"$dir"/}:" >&2
        echo "$out" | cut -c1-200 >&2
        found=1
    fi
done
[ "$found" = 0 ] || exit 1
echo "no vector-type method out of line in the ${#objects[@]} kernel objects"
