#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and `make lint` need, then
# the browser tests' npm packages (npm comes from the first step). Safe to run
# again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-tidy clang-format
  googletest libgtest-dev
  libssl-dev openssl libc-ares-dev libtomlplusplus-dev
  libasound2-dev
  socat lrzsz curl bind9-dnsutils dnsmasq iproute2 util-linux
  libwxgtk3.2-dev libgtk-3-dev xvfb xauth xdotool x11-utils imagemagick strace
  chromium fonts-noto-color-emoji python3
)
# Node and npm from Debian, unless they are there already: NodeSource's nodejs
# package carries its own npm and cannot sit beside Debian's.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive chromium with playwright-core from npm, pinned by
# its lock file; installed again only when the lock file changes.
browser_tests="$(dirname "$0")/../tests/e2e/web/browser"
if [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
  npm ci --prefix "$browser_tests" --no-audit --no-fund
fi
