#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test. Installs what the
# tests need with apt-get when it is missing (GoogleTest, nlohmann/json, sqlite3,
# libsqlite3-dev, groff, cpp-httplib, chromium with its driver and Selenium); nothing
# when all is there. Usage: ./test.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")"
build=${1:-build}
shift || true

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v make >/dev/null || missing+=(make)
have_pkg libgtest-dev || missing+=(libgtest-dev)
have_pkg libgmock-dev || missing+=(libgmock-dev)
have_pkg nlohmann-json3-dev || missing+=(nlohmann-json3-dev)
command -v sqlite3 >/dev/null || missing+=(sqlite3)
have_pkg libsqlite3-dev || missing+=(libsqlite3-dev)
command -v groff >/dev/null || missing+=(groff)
# quarnel-browse and its tests: the HTTP library, and a real browser driven headless.
have_pkg libcpp-httplib-dev || missing+=(libcpp-httplib-dev)
have_pkg chromium || missing+=(chromium)
have_pkg chromium-driver || missing+=(chromium-driver)
have_pkg python3-selenium || missing+=(python3-selenium)
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "test.sh: missing ${missing[*]}; install them (as root: apt-get install ${missing[*]})" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build" -DQUARNEL_WERROR=ON "$@"
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure -j2
