#!/usr/bin/env bash
# Builds what a user installs, into ${DIST_DIR:-dist}/:
#
#   fernquill-vst_<version>_amd64.deb   /usr/lib/vst/Fernquill.so
#   fernquill-lv2_<version>_amd64.deb   /usr/lib/lv2/fernquill.lv2/
#   fernquill-clap_<version>_amd64.deb  /usr/lib/clap/Fernquill.clap
#   fernquill-vst3_<version>_amd64.deb  /usr/lib/vst3/Fernquill.vst3/ (once the VST 3 face is packaged)
#   vst2host_<version>_amd64.deb        /usr/bin/vst2host and its man page
#   Fernquill-windows-x64.zip           Fernquill.dll, README.txt, LICENSE.txt
#   SHA256SUMS                          of the packages and the zip
#
# and the package build's .changes and .buildinfo, which lintian and a
# repository read. Everything is built from the committed tree (git archive
# HEAD) in a temporary directory, so neither edits in the working tree nor an
# old build directory can end up in a release. Installs what is missing (the
# packaging tools, the build dependencies debian/control names, MinGW-w64),
# through sudo when not run as root.
#
# Reproducible: dpkg-buildpackage takes SOURCE_DATE_EPOCH from
# debian/changelog, and the zip's entries get that time, fixed modes and a
# fixed order, so two runs on one commit give byte-identical files.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)
dist=${DIST_DIR:-dist}
jobs=${JOBS:-$(nproc)}
lock_timeout=600 # seconds apt-get waits for another apt or dpkg, as in setup.sh

bash scripts/setup.sh dpkg-dev debhelper zip cmake g++-mingw-w64-x86-64

work=$(mktemp -d "${TMPDIR:-/tmp}/fernquill-package.XXXXXX")
keep_work=1
cleanup() {
    if [ "$keep_work" = 0 ]; then
        rm -rf "$work"
    else
        echo "package: failed; the build is left in $work" >&2
    fi
}
trap cleanup EXIT

# dpkg-buildpackage writes the packages beside the source directory, so the
# source gets a directory of its own inside the work directory.
src=$work/fernquill
mkdir "$src"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$repo" ]; then
    echo "package: packaging commit $(git rev-parse --short HEAD)"
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        echo "package: note: uncommitted changes are not packaged"
    fi
    git archive --format=tar HEAD | tar -x -C "$src"
else
    echo "package: not a git checkout; packaging the tree without its build directories"
    tar -c --exclude='./build*' --exclude=./dist --exclude=./out --exclude=./.git . | tar -x -C "$src"
fi

bash "$src/scripts/check-version.sh" "$src"
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
if ! (cd "$src" && dpkg-checkbuilddeps 2>/dev/null); then
    echo "package: installing the build dependencies from debian/control"
    stamp=${TMPDIR:-/tmp}/fernquill-apt-updated # shared with setup.sh: one update an hour
    if [ -z "$(find "$stamp" -mmin -60 2>/dev/null)" ]; then
        $sudo apt-get -o DPkg::Lock::Timeout=$lock_timeout update -qq
        touch "$stamp"
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_timeout \
        build-dep -y -qq "$src/" >/dev/null
fi

# The build's own output is long: it goes to a log, and its end is shown if
# a step fails.
run_logged() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "package: failed: $* (whole log: $log)" >&2
        exit 1
    fi
}

echo "package: building the Debian packages of $version"
run_logged "$work/dpkg-buildpackage.log" env -C "$src" dpkg-buildpackage -us -uc -b -j"$jobs"

# The DLL the same way the test build makes it (tests/windows/ runs this
# tree as an external project), so the zip holds the DLL the tests ran
# under wine, byte for byte.
echo "package: cross-building Fernquill.dll"
win=$work/build-windows
run_logged "$work/windows-configure.log" cmake -S "$src/wintest" -B "$win" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
run_logged "$work/windows-build.log" cmake --build "$win" --target fernquill -j"$jobs"

echo "package: writing Fernquill-windows-x64.zip"
stage=$work/zip
mkdir "$stage"
cp "$win/fernquill/plugin/Fernquill.dll" "$stage/"
# Text files with Windows line ends, for Notepad and its like.
sed 's/$/\r/' "$src/LICENSE" >"$stage/LICENSE.txt"
sed 's/$/\r/' >"$stage/README.txt" <<EOF
Fernquill $version for Windows
==============================

Fernquill is a stereo saturator for music mixing: a VST 2.4 plug-in with
the parameters Input (drive), Output (level) and Dry/Wet, each 0 to 1. It
renders the same bits as the Linux plug-in of the same version.

Installing
----------
Copy Fernquill.dll into the folder your host scans for VST 2 plug-ins, for
example C:\\Program Files\\VSTPlugins or C:\\Program Files\\Steinberg\\VSTPlugins
(the host's preferences list its folders), then let the host rescan.
Fernquill.dll is a 64-bit plug-in and loads in 64-bit hosts only. Nothing
else needs to be installed beside it.

Removing
--------
Delete Fernquill.dll from that folder.

Licence
-------
MIT, see LICENSE.txt.
EOF
chmod 0644 "$stage"/*
TZ=UTC touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
# -X: no extra fields (owners, high-resolution times); -D: no directory
# entries; the names in a fixed order.
(cd "$stage" && TZ=UTC zip -q -X -D "$work/Fernquill-windows-x64.zip" Fernquill.dll README.txt LICENSE.txt)

mkdir -p "$dist"
rm -f "$dist"/fernquill-vst_*.deb "$dist"/fernquill-lv2_*.deb "$dist"/fernquill-clap_*.deb "$dist"/vst2host_*.deb \
    "$dist"/fernquill_*.changes "$dist"/fernquill_*.buildinfo "$dist"/Fernquill-windows-x64.zip "$dist"/SHA256SUMS
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$work/Fernquill-windows-x64.zip" "$dist/"
(cd "$dist" && sha256sum -- *.deb Fernquill-windows-x64.zip >SHA256SUMS)

keep_work=0
echo "package: done"
for f in "$dist"/*.deb "$dist/Fernquill-windows-x64.zip" "$dist/SHA256SUMS"; do
    echo "  $(realpath "$f")"
done
