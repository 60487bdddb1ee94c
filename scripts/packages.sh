# Debian packages the build, the tests and the demo need, and a function that
# installs those that are missing (as root; others are told what to install).
NAVIKO_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config python3
  googletest libgtest-dev
  libvterm-dev
  libproj-dev
  libpng-dev netpbm imagemagick
  libbenchmark-dev time
  libexpat1-dev gpsbabel gmt gmt-gshhg-full
  nlohmann-json3-dev gpsd gpsd-clients
  xvfb xterm kitty
)

naviko_install_packages() {
  local missing=()
  for p in "${NAVIKO_PACKAGES[@]}"; do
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
