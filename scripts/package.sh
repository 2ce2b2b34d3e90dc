#!/usr/bin/env bash
# Builds the Debian package: build-package/zorvane_<version>_<arch>.deb. A product build of the host
# in its own folder (self-update off: the package manager updates the program; no test programs),
# then CPack. The compile flags are the development build's, so ccache serves a build that
# scripts/build.sh already made; CPack strips the program.
set -euo pipefail
cd "$(dirname "$0")/.."
npx vite build --logLevel warn
cmake -S . -B build-package -G Ninja -Wno-dev --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVANE_UPDATER=OFF -DZORVANE_BUILD_TESTS=OFF -DZORVANE_BUILD_BENCH=OFF >/dev/null
ninja -C build-package zorvane zorvane_icons
rm -f build-package/zorvane_*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/zorvane_*.deb
