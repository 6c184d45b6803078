#!/bin/sh
# Makes docs/mainwindow.png: the main window over a folder of tagged files,
# as it shows under a virtual X server. Needs xvfb-run, ffmpeg, lame,
# python3-mutagen; ffmpeg grabs the screen.
#   tests/mainwindow/make_screenshot.sh <build dir> [output png]
set -eu
build=${1:?build dir}
out=${2:-$(dirname "$0")/../../docs/mainwindow.png}
# A folder of its own at the top, so the tree shows few strangers.
if [ -w /srv ]; then work=$(mktemp -d /srv/orvelle-XXXXXX); else work=$(mktemp -d); fi
home=$(mktemp -d)
trap 'rm -rf "$work" "$home"' EXIT
music="$work/Music/Cellar Quartet - Night Lines"
mkdir -p "$music" "$work/Music/Field Recordings" "$work/Music/Live Sets"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=330:duration=2" -ac 2 -ar 44100 -y "$work/a.wav"
lame --quiet -b 192 "$work/a.wav" "$work/base.mp3"
/usr/bin/python3 - "$music" "$work/base.mp3" <<'PY'
import sys, shutil
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, COMM, TCON, TDRC
folder, base = sys.argv[1], sys.argv[2]
titles = ["Harbour Lights", "Slow Tide", "Paper Lanterns", "Glass Orchard", "Northbound",
          "Quiet Engines", "Ember Waltz", "Copper Rain", "Last Ferry", "Morning Static"]
for i, t in enumerate(titles, 1):
    f = "%s/%02d - %s.mp3" % (folder, i, t)
    shutil.copy(base, f)
    tag = ID3()
    tag.add(TPE1(encoding=0, text=["Cellar Quartet"]))
    tag.add(TIT2(encoding=0, text=[t]))
    tag.add(TALB(encoding=0, text=["Night Lines"]))
    tag.add(TRCK(encoding=0, text=["%d/10" % i]))
    tag.add(TCON(encoding=0, text=["Jazz"]))
    tag.add(TDRC(encoding=0, text=["2019"]))
    if i % 3 == 0:
        tag.add(COMM(encoding=0, lang="eng", desc="", text=["live take"]))
    tag.save(f, v2_version=3 if i % 2 else 4, v1=2 if i % 4 else 0)
PY
export ORVELLE_HOME="$home"
xvfb-run -a -s "-screen 0 1000x700x24" sh -c "
  \"$build/bin/Orvelle\" \"/P=$music\" & pid=\$!
  sleep 4
  ffmpeg -loglevel error -y -f x11grab -video_size 801x518 -i \"\$DISPLAY+33,33\" -frames:v 1 \"$out\"
  kill \$pid"
echo "wrote $out"
