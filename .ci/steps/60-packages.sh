#!/usr/bin/env bash
# The release, checked the way distributions check packages: scripts/package.sh
# builds dist/ from the commit; then
#   - the version check the package build runs fails on a version skew;
#   - lintian finds no error and no warning in the .changes and the .debs,
#     nor in the source package;
#   - the packages, unpacked, work from there: the packaged vst2host and
#     Fernquill.so render the build tree's bits, lv2info and lv2apply find and
#     run the packaged bundle (and render the build tree's bits), Qtractor's
#     scanner loads the packaged CLAP and VST 2.4 libraries, Ardour's VST 3
#     scanner finds Fernquill in the packaged VST 3 bundle, the man page
#     renders without a warning;
#   - dpkg installs them into an empty root, putting exactly the files they
#     list there, and purging them leaves the root as it was;
#   - the zip holds the Windows plug-ins the tests ran under wine, byte for
#     byte, a README naming the folders Windows hosts scan, and the
#     toolchain's third-party notices;
#   - a second package build of the same commit gives identical files.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the native build directory}"
build=$(realpath "$BUILD_DIR")

bash scripts/setup.sh lintian unzip
bash scripts/package.sh
dist=$(realpath dist)
debs=("$dist"/*.deb)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "packages: $*" >&2
    exit 1
}

echo "-- version skew"
mkdir -p "$work/skew/debian"
sed 's/^project(Fernquill VERSION [0-9.]*/project(Fernquill VERSION 0.0.1/' CMakeLists.txt >"$work/skew/CMakeLists.txt"
cp debian/changelog "$work/skew/debian/"
if refusal=$(bash scripts/check-version.sh "$work/skew" 2>&1); then
    fail "check-version.sh accepts a changelog that disagrees with CMakeLists.txt"
fi
echo "refused, as it should be: $refusal"

echo "-- lintian"
lintian --fail-on error,warning --display-info "$dist"/fernquill_*.changes
# The source package too, where lintian reads debian/control, debian/rules
# and debian/copyright as written; dist/ does not ship it.
mkdir "$work/source" "$work/source/fernquill"
git archive HEAD | tar -x -C "$work/source/fernquill"
(cd "$work/source" && dpkg-source -b fernquill >/dev/null)
lintian --fail-on error,warning --display-info "$work"/source/fernquill_*.dsc

echo "-- the unpacked packages"
unpacked=$work/unpacked
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$unpacked"
done
host=$unpacked/usr/bin/vst2host
plugin=$unpacked/usr/lib/vst/Fernquill.so
"$host" info "$plugin" | sed -n '1,/^canDo/p'
rate=48000 seconds=2
"$build/tools/demo_signal" --rate "$rate" --seconds "$seconds" "$work/in.wav" >/dev/null
renders=(
    ""
    "--param Input=0.35 --param Dry/Wet=0.7"
    "--precision 64 --param Input=0.6 --block 77"
)
for i in "${!renders[@]}"; do
    read -ra args <<<"${renders[$i]}"
    "$host" render "$plugin" "$work/in.wav" "$work/packaged-$i.wav" "${args[@]}" >/dev/null
    "$build/vst2host/vst2host" render "$build/plugin/Fernquill.so" "$work/in.wav" "$work/build-$i.wav" \
        "${args[@]}" >/dev/null
    cmp "$work/packaged-$i.wav" "$work/build-$i.wav" || fail "the packaged plug-in renders other bits (${renders[$i]:-defaults})"
done
echo "the packaged vst2host and Fernquill.so render the build tree's bits (${#renders[@]} settings)"

# lilv wants absolute directories in LV2_PATH; it then searches nothing else.
uri=urn:tallowmere:fernquill
LV2_PATH=$unpacked/usr/lib/lv2 lv2info "$uri" >"$work/lv2info.txt"
grep -q "Bundle: *file://$unpacked/usr/lib/lv2/fernquill.lv2/" "$work/lv2info.txt" ||
    fail "lv2info did not find the packaged bundle: $(cat "$work/lv2info.txt")"
for side in packaged build; do
    lv2_path=$unpacked/usr/lib/lv2
    [ "$side" = packaged ] || lv2_path=$build/lv2
    LV2_PATH=$lv2_path lv2apply -i "$work/in.wav" -o "$work/lv2-$side.wav" -c input 0.35 -c dry_wet 0.7 "$uri"
done
# lv2apply's WAVs (32-bit float, as the input) carry the time of writing in
# their PEAK chunk: the sample data that ends each file is compared.
bytes=$((rate * seconds * 2 * 4))
[ "$(stat -c %s "$work/lv2-packaged.wav")" -gt "$bytes" ] || fail "lv2apply wrote fewer samples than it read"
cmp <(tail -c "$bytes" "$work/lv2-packaged.wav") <(tail -c "$bytes" "$work/lv2-build.wav") ||
    fail "the packaged LV2 bundle renders other bits"
echo "lv2info finds the packaged bundle; lv2apply renders the build tree's bits with it"

# Qtractor's scanner loads the packaged CLAP and VST 2.4 libraries as the
# DAW does and must initialise Fernquill from each.
bash tests/clap/qtractor_scan.sh "$unpacked/usr/lib/clap/Fernquill.clap" "$plugin" >/dev/null ||
    fail "Qtractor's scanner does not load the packaged CLAP and VST 2.4 libraries"
echo "Qtractor's scanner initialises the packaged Fernquill.clap and Fernquill.so"

# Ardour's VST 3 scanner loads the packaged bundle in a process of its own,
# with a private home and cache, and must find one stereo effect; the
# library in it exports the three VST 3 entry names and needs only libc and
# libm.
bundle=$unpacked/usr/lib/vst3/Fernquill.vst3
tests/plugin/check_exports.sh "$bundle/Contents/$(uname -m)-linux/Fernquill.so" GetPluginFactory ModuleEntry ModuleExit \
    >/dev/null || fail "the packaged VST 3 library exports or needs more than it should"
mkdir -p "$work/ardour-home"
HOME=$work/ardour-home XDG_CONFIG_HOME=$work/ardour-home/.config XDG_CACHE_HOME=$work/ardour-home/.cache \
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 100 /usr/lib/ardour7/ardour-vst3-scanner -v -f "$bundle" \
    >"$work/vst3-scan.txt" 2>&1 || fail "Ardour's VST 3 scanner fails on the packaged bundle: $(tail -5 "$work/vst3-scan.txt")"
for field in 'name="Fernquill"' 'uid="8A6B61C5794D9C7AAE63402018A2860B"' 'n_inputs="2"' 'n_outputs="2"'; do
    grep -q "$field" "$work/vst3-scan.txt" || fail "Ardour's VST 3 scan of the packaged bundle lacks $field"
done
echo "Ardour's VST 3 scanner finds Fernquill, two in and two out, in the packaged Fernquill.vst3"

page=$unpacked/usr/share/man/man1/vst2host.1.gz
LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err"
if [ -s "$work/man.err" ]; then
    fail "man warns about the packaged page: $(cat "$work/man.err")"
fi
grep -q '^NAME' "$work/man.txt" || fail "the packaged man page renders empty"
echo "man -l renders the packaged man page ($(wc -l <"$work/man.txt") lines) without a warning"

echo "-- install into an empty root, and purge"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root holds nothing but the packages, so what they depend on (libc6 and
# the libraries of vst2host) is not there: dependencies are forced. Any
# maintainer script would run outside the root, as no chroot can work in it.
in_root() {
    dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends "$@" >>"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg $* failed"; }
}
# Every path in the root, apart from dpkg's own database.
snapshot() {
    (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print) | sort
}
empty=$(snapshot)
# What the packages list (dpkg-deb -c without its ls columns), in find's spelling.
listed=$(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
    sed -e 's|/$||' -e 's|^\.$|.|' | sort -u)

in_root -i "${debs[@]}"
packages=()
for deb in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
done
for p in "${packages[@]}"; do
    status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$p")
    [ "$status" = "ii " ] || fail "$p is '$status' after installing, not 'ii'"
done
diff <(snapshot) <(printf '%s\n%s\n' "$empty" "$listed" | sort -u) ||
    fail "the installed root is not the empty root plus the packages' files"
while read -r path; do
    if [ -f "$unpacked/$path" ] && [ ! -L "$unpacked/$path" ]; then
        cmp -s "$root/$path" "$unpacked/$path" || fail "$path differs from the package's"
    fi
done <<<"$listed"
echo "installed ${packages[*]}: every file each lists, and nothing else ($(wc -l <<<"$listed") paths)"

in_root --purge "${packages[@]}"
diff <(snapshot) <(echo "$empty") || fail "purging the packages left files behind"
for p in "${packages[@]}"; do
    if dpkg-query --admindir="$root/var/lib/dpkg" -W "$p" >/dev/null 2>&1; then
        fail "$p is still known to dpkg after purging"
    fi
done
echo "purged: the root is as empty as before"

echo "-- the Windows zip"
zip=$dist/Fernquill-windows-x64.zip
win_build=$build/windows/fernquill
# What the zip holds, in its order, and where the tests built each module.
vst3_dll=Fernquill.vst3/Contents/x86_64-win/Fernquill.vst3
zip_modules=("$vst3_dll" Fernquill.clap Fernquill.dll)
declare -A tested=([$vst3_dll]=$win_build/vst3/$vst3_dll [Fernquill.clap]=$win_build/clap/Fernquill.clap
    [Fernquill.dll]=$win_build/plugin/Fernquill.dll)
zip_entries="${zip_modules[*]} README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt"
unzip -tq "$zip"
[ "$(unzip -Z1 "$zip" | tr '\n' ' ')" = "$zip_entries " ] ||
    fail "the zip holds $(unzip -Z1 "$zip" | tr '\n' ' '), not $zip_entries"
for module in "${zip_modules[@]}"; do
    [ -f "${tested[$module]}" ] ||
        fail "no ${tested[$module]}: the build has no Windows plug-ins (MinGW-w64 missing, or FERNQUILL_WINDOWS=OFF)"
    # The tested modules are stripped (windows.*.dll_tables): so, being the same bytes, are the zip's.
    unzip -p "$zip" "$module" | cmp - "${tested[$module]}" ||
        fail "the zip's $module is not the one the Windows tests ran"
done
readme=$(unzip -p "$zip" README.txt)
for folder in 'C:\Program Files\Common Files\VST3' 'C:\Program Files\Common Files\CLAP' \
    'C:\Program Files\VSTPlugins'; do
    grep -qF "$folder" <<<"$readme" || fail "README.txt does not name the folder $folder"
done
notices=$(unzip -p "$zip" THIRD-PARTY-NOTICES.txt)
for text in "Upstream-Name: mingw-w64" "GCC RUNTIME LIBRARY EXCEPTION"; do
    grep -qF "$text" <<<"$notices" || fail "THIRD-PARTY-NOTICES.txt lacks the toolchain's notice ($text)"
done
for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    [ "$(unzip -p "$zip" "$text" | grep -vc $'\r$')" = 0 ] || fail "$text has lines without a Windows line end"
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS)
echo "the zip's ${zip_modules[*]} are the ones tested under wine, byte for byte; its README names the folders hosts scan; SHA256SUMS holds"

echo "-- reproducibility"
DIST_DIR=$work/again bash scripts/package.sh >/dev/null
for f in "${debs[@]}" "$zip"; do
    if ! cmp "$f" "$work/again/$(basename "$f")"; then
        if command -v diffoscope >/dev/null; then
            diffoscope "$f" "$work/again/$(basename "$f")" | head -n 200 >&2 || true
        fi
        fail "a second build gives another $(basename "$f")"
    fi
done
echo "a second build of the commit gives the same ${#debs[@]} packages and zip, byte for byte"
