#!/usr/bin/env bash
# The release version is written in one place, project(Fernquill VERSION ...)
# in CMakeLists.txt; vst2host --version and the packages' file names come
# from it. debian/changelog has to repeat it (Debian reads the version
# there), so this check fails, naming both, when the changelog's upstream
# version is not the same. The package build runs it before configuring.
#
#   bash scripts/check-version.sh [TREE]    TREE: the source tree (default: this one)
set -euo pipefail
tree=${1:-$(dirname "$0")/..}

cmake_version=$(sed -n 's/^project(Fernquill VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$tree/CMakeLists.txt")
if [ -z "$cmake_version" ]; then
    echo "check-version: no project(Fernquill VERSION x.y.z) line in $tree/CMakeLists.txt" >&2
    exit 1
fi
debian_version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
upstream=${debian_version#*:} # without an epoch
upstream=${upstream%-*}       # and without a Debian revision, if there is one
if [ "$upstream" != "$cmake_version" ]; then
    echo "check-version: debian/changelog is at $debian_version, CMakeLists.txt at $cmake_version;" \
        "a release sets project(Fernquill VERSION ...) and adds a changelog entry of the same version" >&2
    exit 1
fi
echo "check-version: $cmake_version"
