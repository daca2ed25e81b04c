#!/usr/bin/env bash
# Builds the Debian package and prints its path. Then, unless --no-test is
# given, checks the installed result (tests/install/installed_test.py).
#
#   bash scripts/package.sh                 a build of its own (build-deb/, installed under /usr)
#   bash scripts/package.sh --build build   from an existing, built folder configured with
#                                           CMAKE_INSTALL_PREFIX=/usr (the test command's build/)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-common.sh

dir=""
test=yes
while (($#)); do
  case "$1" in
    --build) dir=${2:?--build needs a build folder}; shift ;;
    --no-test) test=no ;;
    *) echo "usage: scripts/package.sh [--build DIR] [--no-test]" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "$dir" ]; then
  bash scripts/setup.sh
  dir=build-deb
  configure_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DVARNHOLT_WIZARD=ON -DVARNHOLT_TESTS=OFF -DVARNHOLT_SANITIZE=OFF -DVARNHOLT_TSAN=OFF
  cmake --build "$dir" -j"$(nproc)"
else
  # The package installs under /usr and its pkg-config file names the prefix
  # the build was configured with; a build for another prefix or with a
  # sanitizer would make a different package.
  cache="$dir/CMakeCache.txt"
  for want in CMAKE_INSTALL_PREFIX:PATH=/usr VARNHOLT_WIZARD:BOOL=ON \
              VARNHOLT_SANITIZE:BOOL=OFF VARNHOLT_TSAN:BOOL=OFF; do
    if ! grep -qx "$want" "$cache" 2>/dev/null; then
      echo "package.sh: $dir is not configured with $want" >&2
      exit 1
    fi
  done
  cmake --build "$dir" -j"$(nproc)"
fi
rm -f "$dir"/varnholt_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls -t "$dir"/varnholt_*.deb | head -n1)
echo "package: $deb"
if [ "$test" = yes ]; then
  python3 tests/install/installed_test.py "$deb" . "$dir/install-test"
fi
