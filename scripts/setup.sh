#!/usr/bin/env bash
# Installs whatever is missing to build, run and test Kestrun on Debian 12:
# Debian packages through apt, the Python test tools into ./.venv.
# Safe to run again: it only installs what is not there yet.
# With --no-venv only the Debian packages (enough to build the Debian package).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  cmake ninja-build g++ pkg-config git
  libfftw3-dev libeigen3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libutf8proc-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  clang-16 libclang-rt-16-dev clang-format clang-tidy
  ffmpeg openssl strace
  fluidsynth fluid-soundfont-gm
  qt6-base-dev fonts-noto-color-emoji xvfb xauth
  help2man desktop-file-utils dpkg-dev file
  python3 python3-venv python3-pip
)

source scripts/debian_packages.sh
install_debian_packages "${APT_PACKAGES[@]}"

[ "${1:-}" = "--no-venv" ] && exit 0

# Python test tools (librosa and OpenTimelineIO as references), pinned.
REQ=tests/python/requirements.txt
VENV=.venv
STAMP="$VENV/.requirements.sha256"
want=$(sha256sum "$REQ" | cut -d' ' -f1)
if [ ! -x "$VENV/bin/python" ] || [ "$(cat "$STAMP" 2>/dev/null)" != "$want" ]; then
  echo "Setting up the Python test tools in $VENV"
  /usr/bin/python3 -m venv "$VENV"
  "$VENV/bin/pip" install --quiet --disable-pip-version-check -r "$REQ"
  rm -rf "$VENV/numba-cache"
  echo "$want" > "$STAMP"
fi
# librosa's compiled functions, compiled once for the tests that run it.
if [ ! -d "$VENV/numba-cache" ]; then
  "$VENV/bin/python" tests/python/librosa_parity.py --warm-numba-cache
fi

# PyTorch and the published Beat This! package, the neural tracker's reference.
bash scripts/setup_torch_reference.sh
