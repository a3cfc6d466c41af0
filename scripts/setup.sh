#!/usr/bin/env bash
# Installs the Debian packages Fernquill's build, tests and tools need, and
# only those that are missing. Runs apt-get update once, and only when there
# is something to install. On a fresh machine another apt or dpkg (unattended
# upgrades) often holds the package lock for a while: apt-get waits for it
# instead of failing at once. Given package names, it sees to those instead
# (the package build brings its own tools this way).
set -euo pipefail

lock_timeout=600 # seconds apt-get waits for another apt or dpkg to finish

packages=(
    build-essential cmake pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libsndfile1-dev libcli11-dev libfftw3-dev libebur128-dev libcairo2-dev
    ardour qtractor dpf-plugins-vst zam-plugins lsp-plugins-vst
    lv2-dev lilv-utils sordi lv2file
    g++-mingw-w64-x86-64 wine64
    clang libclang-rt-14-dev valgrind
    mandoc groff sox
    qemu-user
)
if [ $# -gt 0 ]; then
    packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#packages[@]} packages present"
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
echo "setup: if another apt or dpkg is running, waiting for it to finish (at most $((lock_timeout / 60)) minutes)"
# One package-list update serves every later call within the hour (CI runs
# this script again for the package tools): the stamp says when it ran.
stamp=${TMPDIR:-/tmp}/fernquill-apt-updated
if [ -z "$(find "$stamp" -mmin -60 2>/dev/null)" ]; then
    $sudo apt-get -o DPkg::Lock::Timeout=$lock_timeout update -qq
    touch "$stamp"
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=$lock_timeout install -y -qq "${missing[@]}" >/dev/null
echo "setup: done"
