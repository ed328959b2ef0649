#!/usr/bin/env bash
# Makes the stored answers of the Python reference tools (librosa, scipy,
# scikit-learn, the published Beat This! package) anew, under
# tests/data/references: run it after a pin in tests/python/requirements*.txt,
# a reference script or a test's input changes. It sets everything up, builds
# the tests as scripts/test.sh does, and runs the tests that read stored
# answers with KESTRUN_RECORD_REFERENCES=1: each runs the tools and stores
# what they answer, keyed by its inputs. Commit the folder afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=build/asan
bash scripts/configure_tests.sh "$BUILD"
cmake --build "$BUILD"

# Answers of requests no test makes any more go with the old folders.
rm -rf tests/data/references/librosa tests/data/references/beat_this
export QT_QPA_PLATFORM=offscreen KESTRUN_RECORD_REFERENCES=1
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" -L test_analysis
echo "make_references: $(find tests/data/references -type f | wc -l) files," \
  "$(du -sh tests/data/references | cut -f1) in tests/data/references"
