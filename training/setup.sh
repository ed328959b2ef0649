#!/usr/bin/env bash
# Installs what the beat tracker's training needs on Debian 12: the Debian
# packages that make and render the music (MMA, fluidsynth, three General MIDI
# sound fonts, ffmpeg) and, in .venv-train, the pinned Python tools
# (training/requirements.txt: PyTorch from PyPI, used on the CPU; beat-this,
# mido, mir_eval). Safe to run again: it only installs what is not there yet.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(mma fluidsynth fluid-soundfont-gm musescore-general-soundfont timgm6mb-soundfont ffmpeg
              python3 python3-venv)
source scripts/debian_packages.sh
install_debian_packages "${APT_PACKAGES[@]}"

REQ=training/requirements.txt
VENV=.venv-train
STAMP="$VENV/.requirements.sha256"
want=$(sha256sum "$REQ" | cut -d' ' -f1)
if [ ! -x "$VENV/bin/python" ] || [ "$(cat "$STAMP" 2>/dev/null)" != "$want" ]; then
  echo "Setting up the training tools in $VENV"
  /usr/bin/python3 -m venv "$VENV"
  "$VENV/bin/pip" install --quiet --disable-pip-version-check -r "$REQ"
  echo "$want" > "$STAMP"
fi
"$VENV/bin/python" -c "import torch, beat_this.model.beat_tracker, mido, mir_eval"
