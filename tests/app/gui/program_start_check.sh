#!/usr/bin/env bash
# Starts the real program in a fresh program folder (delivered files and a
# demo data store), answers the password prompt, and checks that the main
# window shows the caption "Orvanel", its four tabs and the demo log; the
# window is then closed, which runs Exit. Under xvfb-run when it is
# installed, else on Qt's offscreen platform. Every wait is bounded.
#   program_start_check.sh ORVANEL ORVANEL_SETUP
set -euo pipefail
program=$1
setup=$2
folder=$(mktemp -d "${TMPDIR:-/tmp}/orvcheckXXXXXX")
trap 'rm -rf "$folder"' EXIT

here=$(cd "$(dirname "$0")" && pwd)
# In a sanitizer build, leaks of the system libraries below Qt are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan_suppressions.txt"

password="check pass phrase"
"$setup" --demo --password "$password" "$folder/orv" >/dev/null

cd "$folder/orv"
if command -v xvfb-run >/dev/null && command -v xauth >/dev/null; then
  run=(timeout 90 xvfb-run -a -s "-screen 0 1280x800x24" "$program" --password-stdin --probe)
else
  export QT_QPA_PLATFORM=offscreen
  run=(timeout 90 "$program" --password-stdin --probe)
fi
output=$(printf '%s\n' "$password" | "${run[@]}")
echo "$output"

fail() { echo "FAILED: $*" >&2; exit 1; }
grep -qx 'caption: Orvanel' <<<"$output" || fail "no window with the caption Orvanel"
grep -qx 'tabs: Chronology|Library|Admin|Organization' <<<"$output" || fail "tabs differ"
rows=$(sed -n 's/^rows: //p' <<<"$output")
[ "${rows:-0}" -gt 0 ] || fail "the log grid shows no demo entries"
echo "program start check passed"
