#!/usr/bin/env bash
# Set up, build the test configuration and run every test: native unit tests, page tests
# and the real-window tests (under Xvfb when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# The tree stays laid out as clang-format and Prettier lay it out (scripts/format.sh --apply).
"$root/scripts/format.sh" --check
build="$root/build-test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZARTO_TEST_BUILD=ON -DZARTO_WERROR=ON >/dev/null
# The run's build jobs, for this build and the one the release-install test makes.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --build "$build"
cd "$build"
# One runtime folder for the whole run, as a desktop session has: the accessibility bus
# that the first GTK program starts keeps its socket there, where a test's temporary HOME
# cannot take it away from the programs after it (the web process's sandbox proxies that
# bus and stops the program when it is gone).
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j2 "$@"
fi
exec ctest --output-on-failure -j2 "$@"
