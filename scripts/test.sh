#!/usr/bin/env bash
# Every test: host unit tests (CTest), page and service unit tests (Vitest), then the end-to-end
# tests against the real host, the development service and Chromium under private X servers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

status=0
echo "== host unit tests"
ctest --test-dir build --output-on-failure -j2 || status=1
echo "== type check"
npx tsc --noEmit -p tsconfig.json || status=1
echo "== lint"
npx eslint ui || status=1
echo "== page and service unit tests"
npx vitest run || status=1
echo "== end-to-end tests"
node --test --test-concurrency=1 tests/e2e/ || status=1
exit $status
