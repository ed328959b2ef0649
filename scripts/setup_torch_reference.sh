#!/usr/bin/env bash
# Sets up the PyTorch reference for the neural tracker's parity tests: Debian's
# PyTorch and torchaudio (CPU) with OpenBLAS, and a venv .venv-torch that sees
# them and holds the published beat-this package
# (tests/python/requirements-torch.txt). Safe to run again: it only installs
# what is not there yet. Tests find the interpreter through the CMake
# variable KESTRUN_TORCH_PYTHON=.venv-torch/bin/python.
set -euo pipefail
cd "$(dirname "$0")/.."

# libopenblas0-pthread replaces the reference BLAS behind Debian's torch,
# which is some seven times slower.
APT_PACKAGES=(python3-torch python3-torchaudio libopenblas0-pthread python3-venv)
source scripts/debian_packages.sh
install_debian_packages "${APT_PACKAGES[@]}"

REQ=tests/python/requirements-torch.txt
VENV=.venv-torch
STAMP="$VENV/.requirements.sha256"
want=$(sha256sum "$REQ" | cut -d' ' -f1)
if [ ! -x "$VENV/bin/python" ] || [ "$(cat "$STAMP" 2>/dev/null)" != "$want" ]; then
  echo "Setting up the PyTorch reference in $VENV"
  # Debian's interpreter, with its site packages: torch, torchaudio, numpy.
  /usr/bin/python3 -m venv --system-site-packages "$VENV"
  "$VENV/bin/pip" install --quiet --disable-pip-version-check --no-deps -r "$REQ"
  echo "$want" > "$STAMP"
fi
"$VENV/bin/python" -c "import torch, torchaudio, beat_this.inference"
