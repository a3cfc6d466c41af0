#!/usr/bin/env bash
# Configures and builds the whole tree into ${BUILD_DIR:-build}.
# FERNQUILL_WERROR=ON turns warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFERNQUILL_HOST=ON -DFERNQUILL_TESTS=ON -DFERNQUILL_WERROR="${FERNQUILL_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"
