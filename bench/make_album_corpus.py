#!/usr/bin/python3
"""Makes a library of real tagged MP3 files in artist/album folders.

  make_album_corpus.py DIR [--files N] [--picture-kb K] [--audio-seconds S]

DIR receives N files (default 5000) as "ARTIST/ALBUM/NN track IIIII.mp3",
filled album by album the way a library grows: 5,000 files lie in 37 artists
of 11 albums each (407 folders, 12 or 13 tracks an album); a smaller N fills
the first albums, a larger one goes on with further artists. The index IIIII
is unique over the library, so the same files can be copied into one flat
folder under their own names.

The tags come from make_corpus.py's generator (odd files ID3v2.3, even files
ID3v2.4, 10 to 15 text frames, a comment, a URL, a rating, a 30 KB front cover
after the title on every fifth file, an ID3v1 tag), with the artist, album
and track of the file's folder. Every third ID3v2.3 tag (files 3, 9, 15, ...:
those with UTF-16 texts, whose byte order marks need it, and on every fifth
of them a cover) is unsynchronised as a whole.

--picture-kb K puts a K KB cover on every file instead, --audio-seconds S
makes the audio S seconds long (240 and 300: files of real size, 4 MB of
audio and a 300 KB cover); each is a recipe of its own: give it its own DIR.

Running it again on the same DIR keeps what the same recipe made and only
makes the missing files; files are written under a temporary name and
renamed when complete. Prints nothing but a summary on stderr; with --list
it prints the relative paths of the first N files in library order.
"""
import argparse
import os
import sys

from mutagen.id3 import TALB, TPE1, TPE2, TRCK

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'batch'))
import make_corpus  # noqa: E402
import mp3tool  # noqa: E402  (the same unsynchronisation the tests use)

RECIPE = 'orvelle-album-corpus-1'
STAMP = '.corpus'
ARTISTS, ALBUMS, LIBRARY = 37, 11, 5000   # 407 folders at 5,000 files


def album_of(i):
    """The 0-based album of file i (1-based) and its track number in it."""
    folders = ARTISTS * ALBUMS
    a = (i - 1) * folders // LIBRARY
    first = -(-a * LIBRARY // folders) + 1   # the first file of album a
    return a, i - first + 1


def artist_name(k):
    base = make_corpus.ARTISTS[k % len(make_corpus.ARTISTS)]
    return '%s %02d' % (base, k + 1)


def relative_path(i):
    a, track = album_of(i)
    artist = artist_name(a // ALBUMS)
    album = 'Album %02d of %s' % (a % ALBUMS + 1, artist)
    return os.path.join(artist, album, '%02d track %05d.mp3' % (track, i))


def unsynchronised(i):
    return i % 6 == 3


def make_one(root, base, i, picture_kb):
    final = os.path.join(root, relative_path(i))
    os.makedirs(os.path.dirname(final), exist_ok=True)
    a, track = album_of(i)
    artist = artist_name(a // ALBUMS)

    def retag(tags, version):
        wide = 0 if all(ord(c) < 256 for c in artist) else (3 if version == 4 else 1)
        tags.setall('TPE1', [TPE1(encoding=wide, text=[artist])])
        tags.setall('TPE2', [TPE2(encoding=wide, text=[artist])])
        tags.setall('TALB', [TALB(encoding=wide, text=['Album %02d of %s' % (a % ALBUMS + 1, artist)])])
        tags.setall('TRCK', [TRCK(encoding=0, text=[str(track)])])

    def after(path, version):
        if version == 3 and unsynchronised(i):
            mp3tool.unsynchronise(path)

    make_corpus.make_file(final, base, i, picture_kb, retag, after)


def main():
    ap = argparse.ArgumentParser(description='Make N real tagged MP3 files in artist/album folders (idempotent).')
    ap.add_argument('dir')
    ap.add_argument('--files', type=int, default=LIBRARY)
    ap.add_argument('--picture-kb', type=int, default=None,
                    help='a cover of this many KB on every file instead (0: no cover)')
    ap.add_argument('--audio-seconds', type=int, default=make_corpus.SECONDS, help='length of the audio')
    ap.add_argument('--list', action='store_true', help='print the relative paths of the files, one a line')
    args = ap.parse_args()
    recipe = RECIPE if args.picture_kb is None else '%s-picture-%dkb' % (RECIPE, args.picture_kb)
    if args.audio_seconds != make_corpus.SECONDS:
        recipe += '-audio-%ds' % args.audio_seconds
    root = os.path.abspath(args.dir)
    os.makedirs(root, exist_ok=True)
    stamp = os.path.join(root, STAMP)
    same = os.path.exists(stamp) and open(stamp).read().strip() == recipe
    # Leftovers of an interrupted run go; on a change of recipe the files of
    # the other recipe too: only what this script makes is removed.
    for dirpath, dirnames, filenames in os.walk(root):
        for entry in filenames:
            if entry.endswith('.mp3') and (entry.startswith('.part-') or not same and ' track ' in entry):
                os.unlink(os.path.join(dirpath, entry))
    if not same:
        if os.path.exists(os.path.join(root, '.base.mp3')):
            os.unlink(os.path.join(root, '.base.mp3'))
        with open(stamp, 'w') as f:
            f.write(recipe + '\n')
    base = make_corpus.base_audio(root, args.audio_seconds)
    made = 0
    for i in range(1, args.files + 1):
        if not os.path.exists(os.path.join(root, relative_path(i))):
            make_one(root, base, i, args.picture_kb)
            made += 1
    folders = len({os.path.dirname(relative_path(i)) for i in range(1, args.files + 1)})
    print('%s: %d files in %d album folders (%d made now)' % (root, args.files, folders, made), file=sys.stderr)
    if args.list:
        for i in range(1, args.files + 1):
            print(relative_path(i))


if __name__ == '__main__':
    main()
