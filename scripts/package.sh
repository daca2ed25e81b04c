#!/usr/bin/env bash
# Builds the Debian package from a build of its own (build-deb/, installed
# under /usr as Debian does) and prints its path. Then, unless --no-test is
# given, checks the installed result (tests/install/installed_test.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DVARNHOLT_WIZARD=ON -DVARNHOLT_TESTS=OFF >/dev/null
cmake --build build-deb -j"$(nproc)"
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls -t build-deb/varnholt_*.deb | head -n1)
echo "package: $deb"
if [ "${1:-}" != "--no-test" ]; then
  python3 tests/install/installed_test.py "$deb" . build-deb/install-test
fi
