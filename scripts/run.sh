#!/usr/bin/env bash
# Set up, build and start the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target zarto-pdf
exec "$root/build/native/zarto-pdf" "$@"
