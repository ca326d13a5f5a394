# shellcheck shell=bash
# Sourced by the project's scripts: the Debian packages the build needs, and
# a function that installs those of a list that are missing (with sudo when
# not root).

# shellcheck disable=SC2034 # read by the scripts that source this file
SORVANE_BUILD_PACKAGES=(
  cmake g++ make pkg-config python3 openssl
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libcurl4-openssl-dev libgumbo-dev libgtest-dev
  qt6-l10n-tools qt6-tools-dev
  xvfb xauth fonts-ipafont-gothic qt6-translations-l10n
  appstream desktop-file-utils man-db groff-base
  systemd
  lintian dpkg-dev file
  openbox x11-utils
  nginx # the HTTP/2 server of the tests that need one
)

# install_missing PACKAGE...: installs those not installed yet; fails when apt-get does.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "==> All needed packages are installed"
    return 0
  fi
  echo "==> Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}
