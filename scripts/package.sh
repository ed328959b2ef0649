#!/usr/bin/env bash
# Builds the Debian package of Kestrun: a Release build in build/package with
# Debian's hardening flags, then CPack. Prints the package's path, such as
# build/package/kestrun_1.0.37_amd64.deb; as root, install it with
#   apt install ./build/package/kestrun_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --no-venv
BUILD=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Dates in the changelog and the manual pages: the last commit's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRUN_BUILD_TESTS=OFF -DKESTRUN_BUILD_BENCH=OFF -DKESTRUN_BUILD_GUI=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$BUILD"
rm -f "$BUILD"/kestrun_*.deb
(cd "$BUILD" && cpack -G DEB >cpack.log) || { cat "$BUILD/cpack.log" >&2; exit 1; }
ls "$BUILD"/kestrun_*.deb
