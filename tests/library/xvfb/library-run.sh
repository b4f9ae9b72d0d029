#!/usr/bin/env bash
# The library window end to end on a real X server: opens the demo over a few hundred sample items, saves a
# screenshot of the grid, copies a card with a click and reads the clipboard back with xclip, pages with
# "Show more", and saves a screenshot of selection mode.
#   library-run.sh <demo executable> <artifact folder>
# Run it in a desktop session: tests/x11/with-x11-session library-run.sh ...
set -euo pipefail
demo="$1"
artifacts="$2"
mkdir -p "$artifacts"
# The test runner asks for the offscreen platform; this run is on the X server.
export QT_QPA_PLATFORM=xcb
work="$(mktemp -d)"
trap 'exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/demo.in"
"$demo" --items 300 <"$work/demo.in" >"$work/demo.out" 2>"$work/demo.err" &
exec 3>"$work/demo.in"

# Polls for a condition, up to about a minute (a sanitizer build on a loaded machine starts slowly).
wait_for() { for _ in $(seq 1 1200); do grep -q "$2" "$1" && return; sleep 0.05; done; echo "timed out waiting for '$2' in $1" >&2; cat "$1" "$work/demo.err" >&2; exit 1; }
window_of() { for _ in $(seq 1 1200); do id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1); [ -n "$id" ] && { echo "$id"; return; }; sleep 0.05; done; echo "no window $1" >&2; exit 1; }

wait_for "$work/demo.out" "^ready rows=120 total=30[0-9]"
window=$(window_of "Library")
echo "shot $artifacts/library.png" >&3
wait_for "$work/demo.out" "saved $artifacts/library.png"

# A click on the first card (left column, below the header) copies it.
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 120 160 click 1
for _ in $(seq 1 1200); do
    echo state >&3
    grep -q "copied=[^ ]" "$work/demo.out" && break
    sleep 0.05
done
wait_for "$work/demo.out" "copied=[^ ]"
clip=$(xclip -selection clipboard -o 2>/dev/null || true)
[ -n "$clip" ] || { echo "the clipboard is empty after copying a card" >&2; exit 1; }
echo "copied: $clip"

echo more >&3
wait_for "$work/demo.out" "state rows=240 "
echo select >&3
wait_for "$work/demo.out" "state rows=[0-9]* total=[0-9]* section=Clipboard"
echo "shot $artifacts/selecting.png" >&3
wait_for "$work/demo.out" "saved $artifacts/selecting.png"
echo quit >&3
wait
