#!/usr/bin/env bash
# The panel end to end on a real X server: opens the demo panel over a few hundred items, types a query,
# moves with the arrow keys, pastes with Return into a helper window (the demo puts the item on the
# clipboard, as copy does, and the test pastes it there with Control+V, as direct paste does), and saves
# screenshots of the panel, a card menu, the scan sheet and a card's preview.
#   panel-run.sh <demo executable> <artifact folder>
# Run it in a desktop session: tests/x11/with-x11-session panel-run.sh ...
set -euo pipefail
demo="$1"
artifacts="$2"
mkdir -p "$artifacts"
# The test runner asks for the offscreen platform; this run is on the X server.
export QT_QPA_PLATFORM=xcb
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

mkfifo "$work/panel.in" "$work/helper.in"
"$demo" --helper <"$work/helper.in" >"$work/helper.out" 2>/dev/null &
exec 4>"$work/helper.in"
"$demo" --items 300 <"$work/panel.in" >"$work/panel.out" 2>/dev/null 4>&- &
exec 3>"$work/panel.in"

window_of() { for _ in $(seq 1 600); do id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1); [ -n "$id" ] && { echo "$id"; return; }; sleep 0.1; done; echo "no window $1" >&2; exit 1; }
wait_for() { for _ in $(seq 1 600); do grep -q "$2" "$1" && return; sleep 0.1; done; echo "timed out waiting for '$2' in $1" >&2; cat "$1" >&2; exit 1; }

panel=$(window_of "Quorvel panel")
helper=$(window_of "Paste target")
sleep 1
# The first letter opens the search field, which takes the focus on the next turn of the panel's loop;
# the rest of the word is typed once the field holds that letter.
for _ in $(seq 1 20); do
    xdotool windowfocus --sync "$panel"
    xdotool type "m"
    sleep 0.3
    echo state >&3
    sleep 0.2
    grep -q "^search=m " "$work/panel.out" && break
done
xdotool type --delay 60 "eeting"
sleep 1
# A click on the first card gives the keys back to the panel; the arrows then walk the cards.
xdotool mousemove --window "$panel" 110 200 click 1
sleep 0.3
xdotool key Right Right
sleep 0.3
echo state >&3
wait_for "$work/panel.out" "search=meeting"
echo "shot $artifacts/panel.png" >&3
wait_for "$work/panel.out" "saved $artifacts/panel.png"

echo menu >&3
sleep 1
echo "shot $artifacts/card-menu.png" >&3
wait_for "$work/panel.out" "saved $artifacts/card-menu.png"
xdotool key Escape
echo scan >&3
sleep 1
echo "shot $artifacts/scan-sheet.png" >&3
wait_for "$work/panel.out" "saved $artifacts/scan-sheet.png"
xdotool key Escape
sleep 0.5

# The selected card's preview with the panel at the top of the screen: it opens below the panel, the gap
# between the two frames as the program keeps it, wholly inside the work area, its frame counted as the
# window manager drew it.
xdotool windowmove --sync "$panel" 0 0
sleep 0.5
echo preview >&3
sleep 1.5
echo "preview geometry" >&3
wait_for "$work/panel.out" "^preview "
echo "shot $artifacts/preview.png" >&3
wait_for "$work/panel.out" "saved $artifacts/preview.png"
read -r _ sheet _ frame _ area < <(grep "^preview " "$work/panel.out" | tail -1)
IFS=, read -r sx sy sw sh <<<"$sheet"
IFS=, read -r px py pw ph <<<"$frame"
IFS=, read -r ax ay aw ah <<<"$area"
echo "preview $sheet below the panel $frame in the work area $area"
[ "$sy" -eq $((py + ph + 12)) ] || { echo "the preview is not 12 px below the panel" >&2; exit 1; }
[ "$sx" -ge "$ax" ] && [ "$sy" -ge "$ay" ] && [ $((sx + sw)) -le $((ax + aw)) ] && [ $((sy + sh)) -le $((ay + ah)) ] ||
    { echo "the preview is not wholly inside the work area" >&2; exit 1; }
xdotool key Escape
sleep 0.5

xdotool windowfocus --sync "$panel"
xdotool key Return
wait_for "$work/panel.out" "pasted: "
pasted=$(grep "pasted: " "$work/panel.out" | head -1 | sed 's/^pasted: //')
xdotool windowfocus --sync "$helper"
xdotool key ctrl+v
sleep 0.5
exec 4>&-
wait_for "$work/helper.out" "helper: "
received=$(sed -n 's/^helper: //p' "$work/helper.out")
echo quit >&3

echo "pasted:   $pasted"
echo "received: $received"
case "$pasted" in
*Meeting*) ;;
*) echo "the pasted item does not match the query" >&2; exit 1 ;;
esac
[ "$pasted" = "$received" ] || { echo "the helper window did not receive the pasted item" >&2; exit 1; }
grep -q "^search=meeting rows=[1-9]" "$work/panel.out" || { echo "the query listed nothing" >&2; exit 1; }
echo "screenshots in $artifacts"
