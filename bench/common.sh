# Steps shared by the benchmark scripts; sourced from the repository root.

BUILD=${BUILD:-build/release}

# Configures the optimised benchmark build (no tests, no window) and builds
# the given targets in it.
bench_build() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DKESTRUN_BUILD_TESTS=OFF -DKESTRUN_BUILD_GUI=OFF > /dev/null
  cmake --build "$BUILD" --target "$@" > /dev/null
}

# The prefix that pins a command to the first core, where taskset exists.
PIN=()
if command -v taskset > /dev/null; then
  PIN=(taskset -c 0)
fi

# A private folder for the run's files, removed however the script ends.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
