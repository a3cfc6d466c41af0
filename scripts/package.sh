#!/usr/bin/env bash
# Builds what a user installs, into ${DIST_DIR:-dist}/:
#
#   fernquill-vst_<version>_amd64.deb   /usr/lib/vst/Fernquill.so
#   fernquill-lv2_<version>_amd64.deb   /usr/lib/lv2/fernquill.lv2/
#   fernquill-clap_<version>_amd64.deb  /usr/lib/clap/Fernquill.clap
#   fernquill-vst3_<version>_amd64.deb  /usr/lib/vst3/Fernquill.vst3/, with the factory presets
#   vst2host_<version>_amd64.deb        /usr/bin/vst2host and its man page
#   Fernquill-windows-x64.zip           Fernquill.vst3\, Fernquill.clap, Fernquill.dll, README.txt,
#                                       LICENSE.txt, THIRD-PARTY-NOTICES.txt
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
#
# --arch arm64 builds the arm64 packages instead (the same five .debs, named
# _arm64), cross-compiled with Debian's arm64 toolchain and its arm64
# libraries (multiarch), the build's Turtle generator run under qemu-aarch64;
# the Windows zip is left out, and SHA256SUMS covers the packages in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)
dist=${DIST_DIR:-dist}
jobs=${JOBS:-$(nproc)}
lock_timeout=600 # seconds apt-get waits for another apt or dpkg, as in setup.sh

build_arch=$(dpkg --print-architecture)
arch=$build_arch
while [ $# -gt 0 ]; do
    case $1 in
    --arch)
        [ $# -ge 2 ] || { echo "package: --arch needs a value: amd64 or arm64" >&2; exit 2; }
        arch=$2
        shift 2
        ;;
    --arch=*)
        arch=${1#--arch=}
        shift
        ;;
    *)
        echo "usage: $0 [--arch amd64|arm64]" >&2
        exit 2
        ;;
    esac
done
case $arch in
amd64 | arm64) ;;
*)
    echo "package: packages are built for amd64 or arm64, not '$arch'" >&2
    exit 2
    ;;
esac

if [ "$arch" != "$build_arch" ] && [ "$arch" != arm64 ]; then
    echo "package: $build_arch builds its own packages and cross-builds arm64 ones, not $arch" >&2
    exit 2
fi
if [ "$arch" = "$build_arch" ]; then
    bash scripts/setup.sh dpkg-dev debhelper zip cmake g++-mingw-w64-x86-64
else
    bash scripts/setup.sh dpkg-dev debhelper cmake crossbuild-essential-"$arch" qemu-user
fi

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
cross=()
if [ "$arch" != "$build_arch" ]; then
    cross=(-a "$arch")
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "package: adding $arch as a foreign architecture for its libraries"
        $sudo dpkg --add-architecture "$arch"
        rm -f "${TMPDIR:-/tmp}/fernquill-apt-updated" # the lists must now hold $arch too
    fi
fi
if ! (cd "$src" && dpkg-checkbuilddeps "${cross[@]}" 2>/dev/null); then
    echo "package: installing the build dependencies from debian/control"
    stamp=${TMPDIR:-/tmp}/fernquill-apt-updated # shared with setup.sh: one update an hour
    if [ -z "$(find "$stamp" -mmin -60 2>/dev/null)" ]; then
        $sudo apt-get -o DPkg::Lock::Timeout=$lock_timeout update -qq
        touch "$stamp"
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_timeout \
        build-dep -y -qq "${cross[@]}" "$src/" >/dev/null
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

echo "package: building the Debian packages of $version for $arch"
run_logged "$work/dpkg-buildpackage.log" env -C "$src" dpkg-buildpackage -us -uc -b -j"$jobs" "${cross[@]}"

# The other architecture's packages only: the Windows zip belongs to the
# build machine's release.
if [ "$arch" != "$build_arch" ]; then
    mkdir -p "$dist"
    rm -f "$dist"/*_"$arch".deb "$dist"/fernquill_*_"$arch".changes "$dist"/fernquill_*_"$arch".buildinfo
    mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$dist/"
    sums=("$dist"/*.deb)
    [ ! -f "$dist/Fernquill-windows-x64.zip" ] || sums+=("$dist/Fernquill-windows-x64.zip")
    (cd "$dist" && sha256sum -- "${sums[@]##*/}" >SHA256SUMS)
    keep_work=0
    echo "package: done"
    for f in "$dist"/*_"$arch".deb "$dist/SHA256SUMS"; do
        echo "  $(realpath "$f")"
    done
    exit 0
fi

# The Windows plug-ins the same way the test build makes them (tests/windows/
# runs this tree as an external project), so the zip holds the modules the
# tests ran under wine, byte for byte.
echo "package: cross-building the Windows plug-ins"
win=$work/build-windows
run_logged "$work/windows-configure.log" cmake -S "$src/wintest" -B "$win" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
run_logged "$work/windows-build.log" cmake --build "$win" --target fernquill fernquill_clap fernquill_vst3 -j"$jobs"

echo "package: writing Fernquill-windows-x64.zip"
stage=$work/zip
mkdir "$stage"
cp "$win/fernquill/plugin/Fernquill.dll" "$win/fernquill/clap/Fernquill.clap" "$stage/"
# The VST 3 bundle is a folder; hosts find the DLL in it by the bundle's name.
vst3_dll=Fernquill.vst3/Contents/x86_64-win/Fernquill.vst3
mkdir -p "$stage/$(dirname "$vst3_dll")"
cp "$win/fernquill/vst3/$vst3_dll" "$stage/$vst3_dll"
zip_files=("$vst3_dll" Fernquill.clap Fernquill.dll)

# The modules statically contain code of the MinGW-w64 runtime (start-up,
# printf's number formatting, math) and of GCC's libgcc and libstdc++,
# whose licences ask for their notices in the documentation: the notices
# are the copyright files of the toolchain packages that code comes from,
# as the building machine has them, each text once.
third_party_notices() {
    cat <<'EOT'
Third-party notices
===================

The Fernquill plug-ins for Windows are built with the MinGW-w64 toolchain
and contain, linked in statically, parts of the MinGW-w64 runtime and of
GCC's runtime libraries (libgcc, libstdc++). Their copyright and licence
notices follow, as the toolchain's packages state them.
EOT
    # Packages built from one source share one copyright file: each text
    # once, headed by every package it is the notice of.
    local pkg file sum
    local -a sums=() heads=()
    local -A first=()
    for pkg in mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-win32; do
        file=/usr/share/doc/$pkg/copyright
        [ -f "$file" ] || { echo "package: no $file for the third-party notices" >&2; return 1; }
        sum=$(sha256sum <"$file" | cut -d' ' -f1)
        if [ -z "${first[$sum]:-}" ]; then
            first[$sum]=$file
            sums+=("$sum")
        fi
        heads+=("$sum $pkg $(dpkg-query -W -f='${Version}' "$pkg")")
    done
    for sum in "${sums[@]}"; do
        printf '\n\n'
        printf '%s\n' "${heads[@]}" | sed -n "s/^$sum //p"
        printf '%s\n\n' "------------------------------------------------------------------------"
        cat "${first[$sum]}"
    done
}

# Text files with Windows line ends, for Notepad and its like.
sed 's/$/\r/' "$src/LICENSE" >"$stage/LICENSE.txt"
third_party_notices >"$work/notices.txt"
sed 's/$/\r/' "$work/notices.txt" >"$stage/THIRD-PARTY-NOTICES.txt"
sed 's/$/\r/' >"$stage/README.txt" <<EOF
Fernquill $version for Windows
==============================

Fernquill is a stereo saturator for music mixing, with the parameters
Input (drive), Output (level) and Dry/Wet, each 0 to 1. It comes as a
plug-in for each kind of host, and each renders the same bits as the
Linux plug-ins of the same version:

  Fernquill.vst3   a folder, for VST 3 hosts
  Fernquill.clap   for CLAP hosts
  Fernquill.dll    for VST 2 hosts

Installing
----------
Copy the plug-in for your host into the folder it scans, then let the
host rescan:

  Fernquill.vst3   C:\\Program Files\\Common Files\\VST3 (the whole folder)
  Fernquill.clap   C:\\Program Files\\Common Files\\CLAP
  Fernquill.dll    the folder your host scans for VST 2 plug-ins, for
                   example C:\\Program Files\\VSTPlugins or
                   C:\\Program Files\\Steinberg\\VSTPlugins (the host's
                   preferences list its folders)

The plug-ins are 64-bit and load in 64-bit hosts only. Nothing else needs
to be installed beside them.

Removing
--------
Delete the plug-ins from those folders.

Licence
-------
MIT, see LICENSE.txt. The plug-ins contain parts of the MinGW-w64 and GCC
runtimes, whose notices are in THIRD-PARTY-NOTICES.txt.
EOF
zip_files+=(README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
find "$stage" -type f -exec chmod 0644 {} +
find "$stage" -exec env TZ=UTC touch -d "@$SOURCE_DATE_EPOCH" {} +
# -X: no extra fields (owners, high-resolution times); -D: no directory
# entries; the names in a fixed order.
(cd "$stage" && TZ=UTC zip -q -X -D "$work/Fernquill-windows-x64.zip" "${zip_files[@]}")

mkdir -p "$dist"
rm -f "$dist"/fernquill-vst_*.deb "$dist"/fernquill-lv2_*.deb "$dist"/fernquill-clap_*.deb \
    "$dist"/fernquill-vst3_*.deb "$dist"/vst2host_*.deb \
    "$dist"/fernquill_*.changes "$dist"/fernquill_*.buildinfo "$dist"/Fernquill-windows-x64.zip "$dist"/SHA256SUMS
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$work/Fernquill-windows-x64.zip" "$dist/"
(cd "$dist" && sha256sum -- *.deb Fernquill-windows-x64.zip >SHA256SUMS)

keep_work=0
echo "package: done"
for f in "$dist"/*.deb "$dist/Fernquill-windows-x64.zip" "$dist/SHA256SUMS"; do
    echo "  $(realpath "$f")"
done
