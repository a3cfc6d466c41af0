#!/usr/bin/env bash
# scripts/package.sh opens with the list of what it builds: every package
# debian/control defines must be named there, as the file a user finds in
# dist/ (NAME_<version>_ARCH.deb).
set -euo pipefail
root=$1
header=$(sed -n '2,/^set -/p' "$root/scripts/package.sh")
failed=0
for package in $(sed -n 's/^Package: *//p' "$root/debian/control"); do
    grep -q "^#   ${package}_<version>_" <<<"$header" || { echo "FAIL: $package is not in package.sh's header"; failed=1; }
done
[[ $failed == 0 ]] && echo "package.sh's header names every package"
exit $failed
