# Sourced by the scripts that build: one way to configure a build folder.
#
# configure_build DIR CMAKE_OPTION...
#   Configures DIR from the project root with Ninja (when installed and DIR is
#   new: a folder made with another generator keeps it) and ccache as the
#   compiler launcher (when installed). Every option the caller relies on is
#   passed in full, so a folder configured otherwise before is set right.
#
# ccache keys on paths relative to the clone (CCACHE_BASEDIR) and leaves the
# working folder out (CCACHE_NOHASHDIR), so a second clone on the same machine
# reuses what the first compiled; a fresh machine compiles everything once.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

configure_build() {
  local dir=$1
  shift
  local extra=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    extra+=(-G Ninja)
  fi
  if command -v ccache >/dev/null; then
    extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$dir" "${extra[@]}" "$@" >/dev/null
}

# The plain build that the demo, the quick tests and the full tests share:
# the wizard, the tests, and /usr as the install prefix, so that the Debian
# package is made from this build (scripts/package.sh --build build).
configure_plain() {
  configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNHOLT_WIZARD=ON \
    -DVARNHOLT_TESTS=ON -DVARNHOLT_SANITIZE=OFF -DVARNHOLT_TSAN=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr
}

# install_packages PACKAGE...: installs what is missing with apt-get (sudo
# when not root).
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
