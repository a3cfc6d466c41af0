#!/usr/bin/env bash
# The Windows plug-ins: Fernquill.dll, Fernquill.clap and the Fernquill.vst3
# bundle cross-built with MinGW-w64 (part of the native build's `all`, in
# $BUILD_DIR/windows), their import and export tables, and the scenario run
# through each face by the Windows host under wine against the Linux host's
# run of the same scenario through the same face, bit for bit, and every
# face's samples against the VST 2.4 face's.
#
# The main ctest run already ran these tests, but there a missing MinGW or
# wine only skips them. Here they must run: FERNQUILL_REQUIRE_WINDOWS turns
# a skip into a failure. The wine prefix exists by now, so this takes seconds.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the native build directory}"

# Verbose, so that the log shows the DLL's tables and the comparison summary.
FERNQUILL_REQUIRE_WINDOWS=1 ctest --test-dir "$BUILD_DIR" -L '^windows$' --output-on-failure -V

# The Windows kernels are compiled by another compiler: their vector types'
# methods must be inlined there too.
bash tests/dsp/vector_methods_inline.sh "$BUILD_DIR/windows" x86_64-w64-mingw32-nm
