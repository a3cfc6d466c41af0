#!/usr/bin/env bash
# The plug-in must export exactly VSTPluginMain and main, and need nothing
# beyond the C library, libm and the loader: a C++ runtime of ours would clash
# with the host's or fail to load on an older system.
set -euo pipefail
lib=$1
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "VSTPluginMain main " ]; then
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
