#!/usr/bin/python3
"""Makes N real tagged MP3 files for the list benchmark (lame audio, mutagen
tags: v2.3 and v2.4, 10-15 text frames, a comment, a URL, a rating, one file
in five with a 30 KB picture).  usage: make_list_files.py FOLDER [N]"""
import os, random, shutil, subprocess, sys, tempfile
from mutagen.id3 import (ID3, APIC, COMM, POPM, TALB, TBPM, TCOM, TCON, TCOP, TDRC, TENC, TIT1,
                         TIT2, TIT3, TPE1, TPE2, TPOS, TPUB, TRCK, TSSE, WOAR)

folder = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
os.makedirs(folder, exist_ok=True)
if len([f for f in os.listdir(folder) if f.endswith(".mp3")]) >= n:
    sys.exit(0)
tmp = tempfile.mkdtemp()
wav, base = os.path.join(tmp, "a.wav"), os.path.join(tmp, "base.mp3")
subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                "-ac", "2", "-ar", "44100", "-y", wav], check=True)
subprocess.run(["lame", "--quiet", "-b", "128", wav, base], check=True)
rnd = random.Random(5)
picture = bytes(rnd.getrandbits(8) for _ in range(30 * 1024))
frames = [TIT1, TIT3, TPE2, TCOM, TCOP, TENC, TSSE, TPUB, TBPM, TPOS]
for i in range(n):
    f = os.path.join(folder, "%05d - Track %d.mp3" % (i, i))
    shutil.copy(base, f)
    t = ID3()
    t.add(TPE1(encoding=0, text=["Artist %d" % (i % 97)]))
    t.add(TIT2(encoding=0, text=["Title %d" % i]))
    t.add(TALB(encoding=0, text=["Album %d" % (i % 31)]))
    t.add(TRCK(encoding=0, text=["%d/20" % (i % 20 + 1)]))
    t.add(TCON(encoding=0, text=["Rock"]))
    t.add(TDRC(encoding=0, text=["%d" % (1960 + i % 60)]))
    for fr in frames[: rnd.randint(4, 9)]:
        t.add(fr(encoding=0, text=["value %d" % i]))
    t.add(COMM(encoding=0, lang="eng", desc="", text=["comment %d" % i]))
    t.add(WOAR(url="https://example.org/artist/%d" % i))
    t.add(POPM(email="user@example.org", rating=128, count=i))
    if i % 5 == 0:
        t.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=picture))
    t.save(f, v2_version=3 if i % 2 else 4, v1=2)
shutil.rmtree(tmp)
