#!/usr/bin/env bash
# Installs what building, running and testing Kelvora Desktop needs on Debian 12: compilers
# and build tools, the libraries the program links, the keyring and X server the tests use, the
# PDF reader (pdftotext) that checks a printed register, and Node.js for the interface build
# when the machine has none.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git ca-certificates openssl
  libsqlcipher-dev sqlcipher
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev brotli libssl-dev
  libwebkitgtk-6.0-dev xvfb xauth
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  dpkg-dev file libxtst6 clang-format poppler-utils
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test dependencies are installed."
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
