#!/bin/sh
# asset_pack refuses a missing or incomplete page build and packs a complete one.
# Usage: asset_pack_test.sh <asset_pack binary>
set -u
pack="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

expect_refusal() {  # <dist dir> <text the message must contain>
    if "$pack" "$1" "$work/out.cpp" 2>"$work/err"; then
        echo "FAIL: $1 was packed"; failed=1
    elif ! grep -qF "$2" "$work/err"; then
        echo "FAIL: $1: message lacks '$2':"; cat "$work/err"; failed=1
    fi
    [ ! -e "$work/out.cpp" ] || { echo "FAIL: $1 left an output file"; failed=1; }
}

expect_refusal "$work/missing" "does not exist"
mkdir "$work/empty"
expect_refusal "$work/empty" "has no index.html"
mkdir "$work/half" && echo '<html></html>' >"$work/half/index.html"
expect_refusal "$work/half" "has no overlay.html"

mkdir -p "$work/full/assets"
echo '<html></html>' >"$work/full/index.html"
echo '<html></html>' >"$work/full/overlay.html"
echo 'body{}' >"$work/full/assets/a.css"
if ! "$pack" "$work/full" "$work/out.cpp"; then
    echo "FAIL: a complete page build was refused"; failed=1
fi
for path in /index.html /overlay.html /assets/a.css; do
    grep -qF "\"$path\"" "$work/out.cpp" || { echo "FAIL: $path not packed"; failed=1; }
done
exit $failed
