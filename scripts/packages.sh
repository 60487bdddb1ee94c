# Debian packages naviko needs, in two lists, and a function that installs
# those of a list that are missing (as root; others are told what to install).
#
# NAVIKO_PROGRAM_PACKAGES: what building the five programs needs (a build with
# -DNAVIKO_TESTS=OFF, as scripts/demo makes); naviko-mkmap reads OpenStreetMap
# extracts with libosmium and pictures with GDAL. naviko-mkmap also needs gmt and
# gmt-gshhg-full (or gmt-gshhg-high) when it runs; they are in the tests' list.
NAVIKO_PROGRAM_PACKAGES=(
  cmake ninja-build g++
  libpng-dev
  libexpat1-dev
  nlohmann-json3-dev
  libosmium2-dev libprotozero-dev zlib1g-dev libbz2-dev
  libgdal-dev
)
# NAVIKO_TEST_PACKAGES: what the tests, the benchmarks, the sanitizer and fuzz
# builds and the Debian package's checks need on top of that.
NAVIKO_TEST_PACKAGES=(
  clang libclang-rt-14-dev pkg-config python3
  googletest libgtest-dev
  libvterm-dev
  libproj-dev
  netpbm imagemagick
  libbenchmark-dev time xterm xvfb kitty
  gpsbabel gmt gmt-gshhg-full
  gpsd gpsd-clients
  man-db groff-base dpkg-dev fakeroot file lintian
)
NAVIKO_PACKAGES=("${NAVIKO_PROGRAM_PACKAGES[@]}" "${NAVIKO_TEST_PACKAGES[@]}")

# naviko_install_packages [programs]: every package, or with "programs" only
# those the programs need.
naviko_install_packages() {
  local wanted=("${NAVIKO_PACKAGES[@]}")
  [ "${1:-}" = programs ] && wanted=("${NAVIKO_PROGRAM_PACKAGES[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them as root: apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# naviko_configure DIR [cmake arguments]: the build folder as scripts/test
# and scripts/demo both make it (g++, warnings as errors), so that running
# one after the other reuses the same build. A folder configured before
# keeps its own choice of NAVIKO_TESTS unless the arguments give one.
naviko_configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DNAVIKO_WERROR=ON "$@" >/dev/null
}
