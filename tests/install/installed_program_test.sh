#!/usr/bin/env bash
# Usage: installed_program_test.sh CMAKE BUILD_DIR WITH_WINDOW(0|1)
#
# Installs BUILD_DIR into a temporary prefix (no root needed), then runs the
# installed kestrun-cli's demo job and checks that the installed program
#   - tracked the beats with the bundled weights in <prefix>/share/kestrun/models,
#     and preferred a final0 in <prefix>/share/kestrun/model_cache to them,
#   - started ffmpeg and ffprobe from its package folder <prefix>/share/kestrun,
#   - wrote the timeline,
# and that the other installed files are where a desktop expects them.
set -euo pipefail
cmake_exe=$1
build_dir=$2
with_window=$3

work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
out_dir=$work/demo
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cmake_exe" --install "$build_dir" --prefix "$prefix" >"$work/install.log"
data_dir=$prefix/share/kestrun

for file in bin/kestrun-cli share/kestrun/model_cache/README share/kestrun/models/kestrun_beats_1.ckpt \
            share/kestrun/models/README.md share/doc/kestrun/copyright \
            share/doc/kestrun/changelog.gz share/man/man1/kestrun-cli.1.gz \
            share/bash-completion/completions/kestrun-cli; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
if [ "$with_window" = 1 ]; then
  for file in bin/kestrun share/applications/kestrun.desktop \
              share/icons/hicolor/scalable/apps/kestrun.svg share/man/man1/kestrun.1.gz; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/kestrun.desktop" || fail "desktop entry is not valid"
  fi
fi
manual=$(zcat "$prefix/share/man/man1/kestrun-cli.1.gz")
grep -qF -- '\-\-song' <<<"$manual" || fail "the kestrun-cli manual page does not describe its options"
grep -qF -- '{false}' <<<"$manual" && fail "the kestrun-cli manual page shows the option parser's {false}"
grep -qE -- ' x [0-9]' <<<"$manual" && fail "the kestrun-cli manual page shows the option parser's \"x N\""
sed -n '/^\.SH "EXIT STATUS"/,/^\.SH/p' <<<"$manual" | grep -qx '\.B 130' ||
  fail "the kestrun-cli manual page does not list exit status 130"
# The installed completion offers the installed program's options.
offered=$(bash -c 'source "$1"; COMP_WORDS=(kestrun-cli generate --no-); COMP_CWORD=2; _kestrun_cli
                   printf "%s\n" "${COMPREPLY[@]}"' bash "$prefix/share/bash-completion/completions/kestrun-cli")
grep -qx -- --no-section-markers <<<"$offered" || fail "the bash completion does not offer --no-section-markers"

# Stand-ins for ffmpeg and ffprobe in the package folder: they note that they
# ran and hand over to the real programs.
for tool in ffmpeg ffprobe; do
  real=$(command -v "$tool")
  printf '#!/bin/sh\necho %s >> "%s"\nexec "%s" "$@"\n' "$tool" "$work/package-tools.log" "$real" \
    >"$data_dir/$tool"
  chmod +x "$data_dir/$tool"
done

# From another folder, with no model cache of the user's own.
set +e
(cd "$work" && env -u KESTRUN_MODEL_CACHE "$prefix/bin/kestrun-cli" demo --out-dir "$out_dir") \
  >"$work/demo.log" 2>&1
status=$?
set -e
[ "$status" -eq 0 ] || fail "the installed kestrun-cli demo ended with status $status"
[ -f "$out_dir/kestrun_demo_song.otio" ] || fail "no timeline in $out_dir"
grep -qxF "Detecting beats with Beat This! (DNN)..." "$work/demo.log" ||
  fail "the job did not announce the neural tracker"
grep -qE "^✓ Beat This!: [0-9]+ beats, [0-9]+ downbeats$" "$work/demo.log" ||
  fail "the bundled weights did not track the beats"
grep -qF "Beat This! failed" "$work/demo.log" && fail "the default run warns that Beat This! failed"

# A final0 in the package's model cache comes first: a damaged one is tried
# (and the job falls back) even though the bundled weights are there.
mkdir -p "$data_dir/model_cache/beat_this"
echo "not a checkpoint" >"$data_dir/model_cache/beat_this/final0.ckpt"
(cd "$work" && env -u KESTRUN_MODEL_CACHE "$prefix/bin/kestrun-cli" demo --out-dir "$out_dir") \
  >"$work/demo-final0.log" 2>&1 || fail "the demo with a damaged final0 failed"
grep -qF "⚠ Beat This! failed (CheckpointError" "$work/demo-final0.log" ||
  fail "the neural tracker did not take final0 from $data_dir/model_cache"
grep -qF "$build_dir" "$work/demo.log" && fail "the installed program mentions the build folder"
grep -qx ffmpeg "$work/package-tools.log" 2>/dev/null || fail "ffmpeg was not started from $data_dir"
grep -qx ffprobe "$work/package-tools.log" 2>/dev/null || fail "ffprobe was not started from $data_dir"

if [ "$failures" -ne 0 ]; then
  echo "--- installed program's output:" >&2
  cat "$work/demo.log" >&2
  exit 1
fi
echo "The installed kestrun-cli found $data_dir, its bundled weights and its model cache."
