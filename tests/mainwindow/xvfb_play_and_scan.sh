#!/bin/sh
# By hand, as a person would under a virtual X server: select all files of a
# folder whose names hold blanks, quotes and command substitutions, play them
# with a configured player (Ctrl+P) and hand them to a scanner registered
# machine-wide (F7). Prints what the fake player and scanner received and
# leaves screenshots. Needs xvfb-run, xdotool, ffmpeg, lame.
#   tests/mainwindow/xvfb_play_and_scan.sh <build dir> [output folder]
set -eu
build=$(cd "${1:?build dir}" && pwd)
out=${2:-$(mktemp -d)}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"; music="$work/music dir"; logs="$work/logs"; tmp="$work/tmp"
scanner="$work/tools/Scan \"ner\" \$(x)/KvScan"; player="$work/tools/My Player/play"
mkdir -p "$home/registry" "$music" "$logs" "$tmp" "$(dirname "$scanner")" "$(dirname "$player")"

cat > "$scanner" <<EOF
#!/bin/sh
{ echo "scanner: \$# arguments"; for a in "\$@"; do printf '  [%s]\n' "\$a"; done
  echo "list file:"; cat "\$1"; } > "$logs/scanner.txt"
EOF
cat > "$player" <<EOF
#!/bin/sh
{ echo "player: \$# arguments"; for a in "\$@"; do printf '  [%s]\n' "\$a"; done; } > "$logs/player.\$\$.txt"
EOF
chmod +x "$scanner" "$player"

ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -ar 44100 -y "$work/a.wav"
lame --quiet "$work/a.wav" "$work/base.mp3"
for n in 'with blank' "it's \"quoted\"" '$(touch PWNED) `touch PWNED2`' 'plain'; do
  cp "$work/base.mp3" "$music/$n.mp3"
done

# REGEDIT4 hives: the scanner machine-wide, the player for the user.
esc() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrik\\Cantora\\1.0\\Applications\\KvScan]\r\n"Path"="%s"\r\n' \
  "$(esc "$scanner")" > "$home/registry/HKEY_LOCAL_MACHINE.reg"
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Orvelle\\Parameter]\r\n"PlayerPath"="%s"\r\n"PlayerParameter"="--Enqueue %%P"\r\n"DefaultPlayer"=dword:00000000\r\n' \
  "$(esc "$player")" > "$home/registry/HKEY_CURRENT_USER.reg"

export ORVELLE_HOME="$home" TMPDIR="$tmp" BUILD="$build" MUSIC="$music" OUT="$out"
xvfb-run -a -s "-screen 0 1000x700x24" sh -c '
  shot() { ffmpeg -loglevel error -y -f x11grab -video_size 1000x700 -i "$DISPLAY" -frames:v 1 "$OUT/$1.png"; }
  "$BUILD/bin/Orvelle" "/P=$MUSIC" & pid=$!
  sleep 4
  wid=$(xdotool search --name "Current view" | head -1)
  xdotool windowmove "$wid" 0 0 windowsize "$wid" 990 690 windowfocus "$wid"; sleep 1
  xdotool mousemove 500 200 click 1; sleep 0.5
  xdotool key ctrl+a; sleep 0.5; shot selected
  xdotool key ctrl+p; sleep 2
  xdotool key F7; sleep 2; shot handed-over
  kill $pid'
cat "$logs"/player.*.txt "$logs/scanner.txt"
echo "temporary folder after the hand-over: $(ls -A "$tmp" | grep '^ID3' || echo 'no list file left')"
find "$work" / -maxdepth 1 -name 'PWNED*' 2>/dev/null | grep . && echo "A NAME WAS RUN BY A SHELL" || echo "no name was run by a shell"
echo "screenshots in $out"
