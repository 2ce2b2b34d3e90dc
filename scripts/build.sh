#!/usr/bin/env bash
# Builds the pages into dist/ and the host into build/ (binary: build/zorvane).
set -euo pipefail
cd "$(dirname "$0")/.."
npx vite build --logLevel warn
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVANE_BUILD_TESTS=ON -DZORVANE_BUILD_BENCH=ON >/dev/null
ninja -C build
