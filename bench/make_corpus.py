#!/usr/bin/python3
"""Makes a folder of real tagged MP3 files for the benchmarks.

  make_corpus.py DIR [--files N] [--picture-kb K] [--audio-seconds S]

DIR receives N files (default 5000) named "track 00001.mp3" ... : one short
lame encode, copied, each copy with its own mutagen tag. Odd files get an
ID3v2.3 tag, even files ID3v2.4; each tag has 10 to 15 text frames (Latin-1,
UTF-16 and, in v2.4, UTF-8 texts), a comment, a URL and a rating, and every
fifth file a 30 KB front cover. Each file also has an ID3v1 tag.

With --picture-kb K every file has the same tags but its cover instead: a
K KB front cover on every file, none with 0 (for measuring what pictures
cost). Such a corpus is a recipe of its own: give it its own DIR.

With --audio-seconds S the audio lasts S seconds instead (240: the 4 MB of a
song of 4 minutes), a recipe of its own too.

Running it again on the same DIR keeps the files already made by the same
recipe and only makes the missing ones, so every benchmark can call it first.
Files are written under a temporary name and renamed when complete.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

from mutagen.id3 import (ID3, APIC, COMM, POPM, TALB, TBPM, TCOM, TCON, TCOP, TDRC, TENC, TIT1, TIT2,
                         TIT3, TKEY, TLAN, TPE1, TPE2, TPOS, TPUB, TRCK, TSSE, TYER, WOAR)

RECIPE = 'orvelle-corpus-1'
STAMP = '.corpus'
SECONDS = 6          # about 96 KB of audio at 128 kbit/s: more than the 64 KiB read at the head
PICTURE_BYTES = 30 * 1024
UMASK = os.umask(0)
os.umask(UMASK)

ARTISTS = ['The Harbour Lights', 'Ünter den Linden', 'Mìkà Sørensen', 'Nightjar', 'Δelta Quartet',
           'Ochre & Teal', 'Juniper Road', 'Kōri no Oto']
GENRES = ['Rock', 'Jazz', 'Pop', 'Classical', 'Electronic', 'Folk', '(17)', 'Soundtrack']


def name(i):
    return 'track %05d.mp3' % i


def base_audio(folder, seconds=SECONDS):
    path = os.path.join(folder, '.base.mp3')
    if os.path.exists(path):
        return path
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, 'base.wav')
        subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                        'sine=frequency=440:sample_rate=44100:duration=%d' % seconds,
                        '-ac', '2', wav], check=True)
        out = os.path.join(tmp, 'base.mp3')
        subprocess.run(['lame', '--quiet', '-b', '128', wav, out], check=True)
        shutil.move(out, path)
    return path


def picture(i, size=PICTURE_BYTES):
    rnd = random.Random(i)
    # A JPEG-looking blob: the readers keep pictures as bytes and never decode them.
    if size == PICTURE_BYTES:
        body = bytes(rnd.getrandbits(8) for _ in range(size - 6))
    else:
        body = rnd.randbytes(size - 6)
    return b'\xff\xd8\xff\xe0' + body + b'\xff\xd9'


def tag_for(i, picture_kb=None):
    v4 = i % 2 == 0
    rnd = random.Random(i * 7919)
    artist = ARTISTS[i % len(ARTISTS)]
    wide = 1 if i % 3 == 0 else (3 if v4 and i % 3 == 1 else 0)
    enc = wide if all(ord(c) < 256 for c in artist) or wide else 1
    t = ID3()
    frames = [
        TIT2(encoding=wide, text=['Title number %d of the corpus' % i]),
        TPE1(encoding=enc, text=[artist]),
        TALB(encoding=wide, text=['Album %d' % (i // 12)]),
        TRCK(encoding=0, text=['%d/12' % (i % 12 + 1)]),
        TCON(encoding=0, text=[GENRES[i % len(GENRES)]]),
        (TDRC if v4 else TYER)(encoding=0, text=[str(1960 + i % 60)]),
        TPE2(encoding=enc, text=[artist]),
        TCOM(encoding=wide, text=['Composer %d' % (i % 97)]),
        TPOS(encoding=0, text=['1/1']),
        TPUB(encoding=wide, text=['Label %d Records' % (i % 31)]),
        TENC(encoding=0, text=['lame']),
        TSSE(encoding=0, text=['LAME 3.100 -b 128']),
        TBPM(encoding=0, text=[str(80 + i % 90)]),
        TKEY(encoding=0, text=['Am']),
        TCOP(encoding=wide, text=['(C) %d Orvelle test corpus' % (1960 + i % 60)]),
        TIT1(encoding=0, text=['Grouping']),
        TIT3(encoding=wide, text=['Subtitle of track %d' % i]),
        TLAN(encoding=0, text=['eng']),
    ]
    count = 10 + rnd.randrange(6)          # 10 to 15 text frames
    for f in frames[:count]:
        t.add(f)
    t.add(COMM(encoding=wide, lang='eng', desc='', text=['A comment for file %d, written by mutagen.' % i]))
    t.add(WOAR(url='https://artists.example.org/%d' % (i % len(ARTISTS))))
    t.add(POPM(email='bench@orvelle.example', rating=1 + (i * 37) % 255, count=i))
    if picture_kb is None:
        if i % 5 == 0:
            t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='Cover', data=picture(i)))
    elif picture_kb > 0:
        t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='Cover', data=picture(i, picture_kb * 1024)))
    return t, (4 if v4 else 3)


def make_file(final, base, i, picture_kb=None, retag=None, after=None):
    """File i of the corpus at `final`: the base audio with tag_for's tags,
    written under a temporary name beside it and renamed when complete.
    retag(tags, version) changes the tags before they are saved; after(path,
    version) changes the saved file before the rename."""
    fd, tmp = tempfile.mkstemp(prefix='.part-', suffix='.mp3', dir=os.path.dirname(final))
    os.close(fd)
    try:
        os.chmod(tmp, 0o666 & ~UMASK)
        shutil.copyfile(base, tmp)
        tags, version = tag_for(i, picture_kb)
        if retag:
            retag(tags, version)
        tags.save(tmp, v2_version=version, v1=2)
        if after:
            after(tmp, version)
        os.replace(tmp, final)
    except BaseException:
        os.unlink(tmp)
        raise


def make_one(folder, base, i, picture_kb=None):
    make_file(os.path.join(folder, name(i)), base, i, picture_kb)


def main():
    ap = argparse.ArgumentParser(description='Make N real tagged MP3 files in DIR (idempotent).')
    ap.add_argument('dir')
    ap.add_argument('--files', type=int, default=5000)
    ap.add_argument('--picture-kb', type=int, default=None,
                    help='a cover of this many KB on every file instead (0: no cover)')
    ap.add_argument('--audio-seconds', type=int, default=SECONDS, help='length of the audio')
    args = ap.parse_args()
    recipe = RECIPE if args.picture_kb is None else '%s-picture-%dkb' % (RECIPE, args.picture_kb)
    if args.audio_seconds != SECONDS:
        recipe += '-audio-%ds' % args.audio_seconds
    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, STAMP)
    same = os.path.exists(stamp) and open(stamp).read().strip() == recipe
    if not same:
        # Files of another recipe (or of an interrupted first run) are remade.
        for entry in os.listdir(folder):
            if entry.startswith('track ') and entry.endswith('.mp3') or entry.startswith('.part-'):
                os.unlink(os.path.join(folder, entry))
        with open(stamp, 'w') as f:
            f.write(recipe + '\n')
        if os.path.exists(os.path.join(folder, '.base.mp3')):
            os.unlink(os.path.join(folder, '.base.mp3'))
    for entry in os.listdir(folder):
        if entry.startswith('.part-'):
            os.unlink(os.path.join(folder, entry))
    base = base_audio(folder, args.audio_seconds)
    made = 0
    for i in range(1, args.files + 1):
        if not os.path.exists(os.path.join(folder, name(i))):
            make_one(folder, base, i, args.picture_kb)
            made += 1
    print('%s: %d files (%d made now)' % (folder, args.files, made), file=sys.stderr)


if __name__ == '__main__':
    main()
