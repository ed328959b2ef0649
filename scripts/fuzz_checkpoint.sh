#!/usr/bin/env bash
# Fuzzes the checkpoint reader alone for SECONDS (default 600); see
# scripts/fuzz.sh, which runs it with the other targets.
#
#   scripts/fuzz_checkpoint.sh [SECONDS]
set -euo pipefail
exec "$(dirname "$0")/fuzz.sh" "${1:-600}" checkpoint
