#!/usr/bin/env bash
# A plug-in library must export exactly its format's entry names (by default
# the VST 2.4 pair, VSTPluginMain and main), and need nothing beyond the C
# library, libm and the loader: a C++ runtime of ours would clash with the
# host's or fail to load on an older system.
#   check_exports.sh LIBRARY [ENTRY...]
set -euo pipefail
lib=$1
shift
expected="${*:-VSTPluginMain main}"
expected=$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ')
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "$expected" ]; then
    echo "unexpected exports: $exports" >&2
    exit 1
fi
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for dep in $needed; do
    case "$dep" in
        libc.so.*|libm.so.*|ld-linux*.so.*) ;;
        *) echo "unexpected dependency: $dep (needed: $needed)" >&2; exit 1 ;;
    esac
done
echo "exports: $exports; needs: $needed"
