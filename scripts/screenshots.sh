#!/usr/bin/env bash
# Pictures of Orvanel for the documentation: builds the program, makes a
# program folder with the demo log in a temporary folder, starts the program
# under Xvfb and lets it grab its own window in a few states into
# docs/screenshots/ (password_prompt.png, main_window.png, week_view.png). Needs xvfb and xauth (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
out=$(pwd)/docs/screenshots

[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target orvanel orvanel-setup >/dev/null
program=$(pwd)/$BUILD/app/gui/orvanel
setup=$(pwd)/$BUILD/tools/orvanel-setup/orvanel-setup

work=$(mktemp -d "${TMPDIR:-/tmp}/orvshotsXXXXXX")
trap 'rm -rf "$work"' EXIT
# A fixed last demo day, so the pictures do not change with the calendar.
"$setup" --demo --demo-until 2024-06-14 "$work/Orvanel" >/dev/null

mkdir -p "$out"
cd "$work/Orvanel"
printf 'orvanel\n' |
  timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$program" --password-stdin --grab "$out"
ls -1 "$out"
