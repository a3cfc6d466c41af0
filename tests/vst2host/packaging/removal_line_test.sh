#!/usr/bin/env bash
# The README's removal line must remove whichever of the packages are
# installed, any subset of them, and stop on none: apt refuses a whole
# command line that names a package it does not know. Runs the line against
# stand-ins for sudo, apt and dpkg-query that behave that way, for several
# subsets, and checks what apt was asked to purge.
set -euo pipefail
readme=$1
line=$(grep -m1 '# removes every file they installed' "$readme" | sed 's/ *#.*$//')
[[ -n $line ]] || { echo "no removal line in $readme"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
# dpkg-query -W -f FORMAT NAME...: a line for each installed one, in the
# form '${db:Status-Abbrev} ${Package}' gives; unknown names on stderr, exit 1.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
shift 3
status=0
for name in "$@"; do
    if [[ " $INSTALLED " == *" $name "* ]]; then printf 'ii  %s\n' "$name"
    else echo "dpkg-query: no packages found matching $name" >&2; status=1; fi
done
exit $status
STUB
# apt purge NAME...: every name must be known, as apt insists.
cat >"$work/bin/apt" <<'STUB'
#!/usr/bin/env bash
shift
for name in "$@"; do
    [[ " $INSTALLED " == *" $name "* ]] || { echo "E: Unable to locate package $name" >&2; exit 100; }
done
echo "$*" >"$PURGED"
STUB
chmod +x "$work/bin/"*
failed=0
for subset in "fernquill-vst fernquill-lv2 fernquill-clap fernquill-vst3 vst2host" "fernquill-lv2 vst2host" \
    "fernquill-clap" "fernquill-vst3" ""; do
    rm -f "$work/purged"
    if ! INSTALLED=$subset PURGED=$work/purged PATH=$work/bin:$PATH bash -c "$line" >/dev/null 2>"$work/err"; then
        echo "FAIL with '$subset' installed: $(cat "$work/err")"
        failed=1
        continue
    fi
    got=$(cat "$work/purged" 2>/dev/null || true)
    if [[ $(tr ' ' '\n' <<<"$got" | sort | xargs) != $(tr ' ' '\n' <<<"$subset" | sort | xargs) ]]; then
        echo "FAIL with '$subset' installed: apt was asked to purge '$got'"
        failed=1
    fi
done
[[ $failed == 0 ]] && echo "the removal line removes any installed subset of the packages"
exit $failed
