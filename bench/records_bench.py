#!/usr/bin/python3
"""What records left by killed saves cost the looks that find them.

  records_bench.py --tagdump T --list L --records R --orvelle O [--files N] [--runs K] [--work DIR]

A library of N small files (default 100,000) in artist/album folders (10
files an album, 20 albums an artist), and one album of 12 files in the first
artist's folder. With it:

- three waiting records, written by the record's own writer as a killed
  save leaves them (bench_records waiting): one in an artist's folder, two
  in the library's, each of files deleted since, so that it waits for them;
  against the same library without them (the records renamed aside):
  tagdump of one file of another artist, and the main window started on
  the 12-file album (bench_mainwindow_list list, as /P= does);
- the records a killed mass update left at the library's root (Orvelle
  /I= /A=TRUE over an album of each of two artists, killed by strace at its
  first write into a file), whose files' names other files took since: the
  first album is moved out of the library, beyond the reach of the walk
  below the library's folder, and ripped again under its own name. The
  records wait for those files as for files missing, and walk below the
  library once a day at most (the first look after they were made: bounded
  in time, it reads part of the library and does not find them; an album
  renamed within the library would be found there and the records would
  go, leaving the later looks nothing to time). The first look also
  finishes the other album's files, found under their names. tagdump of
  one file of another artist and the main window on the 12-file album,
  against the same library without them (the records renamed aside), the
  first look and the later ones;
- a crafted record of 80,000 entries naming one of the album's files with
  inodes no file has, and one entry waiting for a folder that is not there
  (bench_records crafted), in the 12-file album: tagdump of a file there,
  against the album without it;
- one and five crafted sparse records in the album, each "ORVUNDO6", a
  stated length of the size cap (266 MiB) and one entry, 32 random bytes
  in place of the head's proof, then holes up to that length (a few KB on
  the disk, as an archive hands them over): tagdump of a file there, its
  time and its peak memory, against the album without them;
- a mark on a file of the album naming a record through a path of 2,000
  steps (a system folder, "/." a thousand times, a step that is not there,
  "/." nine hundred times): tagdump of that file, against it unmarked.

The records and the mark are proven under the key of the runs' own per-user
folder, as the looks measured need them to be to follow them.

Each figure is the median of K runs (default 5) of whole processes, the
sides' order rotated, and the first run with the records (the first look of
all after they were made, which pays anything a record does once); the
goal: the waiting records and the record of a name taken within 1.2 times
(the median: every look after the first), the crafted record and the mark
under 0.2 s more, the sparse records under 0.05 s and 64 MB more.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402

ALBUM_FILES, ALBUMS = 10, 20


def id3v23_mp3(frames, padding):
    """An ID3v2.3 tag of the frames given ((ID, body) pairs) and that much
    padding, then three MPEG-1 layer III frames."""
    body = b''.join(fid + struct.pack('>I', len(data)) + b'\x00\x00' + data for fid, data in frames)
    body += b'\x00' * padding
    n = len(body)
    size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    audio = (b'\xff\xfb\x90\x00' + b'\x00' * 413) * 3
    return b'ID3\x03\x00\x00' + size + body + audio


def small_mp3(title):
    """An ID3v2.3 tag with a title, then three MPEG-1 layer III frames."""
    return id3v23_mp3([(b'TIT2', b'\x00' + title.encode('latin-1'))], 64)


def covered_mp3(title):
    """A title, a 20 KB cover after it and an artist: a longer title moves
    the cover within the tag's room, a save in place that spans pages and
    so writes an undo record first."""
    cover = b'\x00image/jpeg\x00\x03\x00' + bytes((i * 7 + 3) % 251 for i in range(20000))
    return id3v23_mp3([(b'TIT2', b'\x00' + title.encode('latin-1')), (b'APIC', cover), (b'TPE1', b'\x00Band')], 256)


def make_library(root, files):
    stamp = os.path.join(root, '.made-%d' % files)
    album = os.path.join(root, 'Library', 'Artist 0', 'Album of twelve')
    if os.path.exists(stamp):
        return album
    shutil.rmtree(root, ignore_errors=True)
    lib = os.path.join(root, 'Library')
    for i in range(files):
        a, rest = divmod(i, ALBUM_FILES * ALBUMS)
        b, t = divmod(rest, ALBUM_FILES)
        folder = os.path.join(lib, 'Artist %d' % a, 'Album %d' % b)
        if t == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, '%02d track.mp3' % t), 'wb') as f:
            f.write(small_mp3('Track %d' % i))
    os.makedirs(album, exist_ok=True)
    for t in range(12):
        with open(os.path.join(album, '%02d track.mp3' % t), 'wb') as f:
            f.write(small_mp3('Album track %d' % t))
    open(stamp, 'w').close()
    return album


def waiting_record(records, env, folder, files):
    """A record in `folder` of `files` (made for it), which are then deleted."""
    paths = []
    for f in files:
        os.makedirs(os.path.dirname(f), exist_ok=True)
        with open(f, 'wb') as out:
            out.write(small_mp3('Gone'))
        paths.append(f)
    path = subprocess.run([records, 'waiting', folder] + paths, check=True, capture_output=True,
                          text=True, env=env).stdout.strip()
    for f in paths:
        os.unlink(f)
    return path


KILLED_ALBUM = 'Album of a killed run'
MOVED_OUT = 'Moved out of the library'
UNDO_MARK = 'user.orvelle.undo'


def records_below(folder):
    return subprocess.run(['find', folder, '-name', '.orvelle-undo-*'], capture_output=True,
                          text=True, check=True).stdout.splitlines()


def killed_run_record(orvelle, env, root, lib, artists):
    """The record of a name another file took, as a user comes to have one:
    a mass update of a longer title over an album of each of `artists`
    (four files each with a 20 KB cover, in the data file one album's file
    after the other's, so that the few jobs a worker takes at once hold
    files of both) killed (SIGKILL, by strace) at its first write into a
    file, once its undo records reached the disk, which puts them in the
    library's folder, the nearest that holds both albums; then the first
    album is moved out of the library (beside it, beyond the reach of any
    walk below the library's folder) and ripped again under its own name.
    The record's files there are names other files took, and the files it
    waits for lie where no look of the benchmark goes: it waits, and walks
    below the library once a day. The records the kill left, their paths."""
    albums = [os.path.join(lib, a, KILLED_ALBUM) for a in artists]
    names = ['%02d track.mp3' % t for t in range(4)]
    for album in albums:
        os.makedirs(album)
        for name in names:
            with open(os.path.join(album, name), 'wb') as f:
                f.write(covered_mp3('Old title'))
    files = [os.path.join(album, name) for name in names for album in albums]
    before = {f: open(f, 'rb').read() for f in files}
    data = os.path.join(root, 'killed run.ini')
    with open(data, 'wb') as f:
        f.write(b'[Files]\r\nCount=%d\r\n' % len(files))
        for k, path in enumerate(files, 1):
            f.write(b'[File%d]\r\nPath=%s\r\nTIT2=A title much longer than the old one\r\n' % (k, os.fsencode(path)))
    r = subprocess.run(['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=pwrite64',
                        '-e', 'inject=pwrite64:signal=KILL:when=1', orvelle, '/I=' + data, '/A=TRUE'],
                       env=env, timeout=600, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode == 0:
        sys.exit('the mass update ended before its first write into a file: not killed')
    os.unlink(data)
    records = records_below(lib)
    if not records or any(os.path.dirname(p) != lib for p in records):
        sys.exit('the killed run left its records elsewhere than in the library\'s folder: %s' % ' '.join(records))
    marked = 0
    for f in files:
        if open(f, 'rb').read() != before[f]:
            sys.exit('%s was written before the kill' % f)
        try:
            os.getxattr(f, UNDO_MARK)
            marked += f.startswith(albums[0] + os.sep)
        except OSError:
            pass  # of a group whose record the kill came before
    if not marked:
        sys.exit('no file of %s carries the mark of a record of the killed run' % albums[0])
    moved = os.path.join(root, MOVED_OUT, os.path.basename(os.path.dirname(albums[0])))
    os.makedirs(moved)
    os.rename(albums[0], os.path.join(moved, KILLED_ALBUM))
    os.makedirs(albums[0])
    for name in names:
        with open(os.path.join(albums[0], name), 'wb') as f:
            f.write(small_mp3('Ripped again'))
    return records


def remove_killed_run(root, lib):
    """The albums of killed_run_record, here and moved out, with their marks."""
    shutil.rmtree(os.path.join(root, MOVED_OUT), ignore_errors=True)
    for artist in os.listdir(lib):
        shutil.rmtree(os.path.join(lib, artist, KILLED_ALBUM), ignore_errors=True)


def mark_value(records, env, record_path, ino):
    """A mark naming the record at `record_path` by that inode and its absolute path alone."""
    return bytes.fromhex(subprocess.run([records, 'mark', record_path, str(ino)], check=True, capture_output=True,
                                        text=True, env=env).stdout.strip())


class Aside:
    """The files given, renamed aside (a name no look takes for a record) and back."""

    def __init__(self, paths):
        self.paths = paths

    @staticmethod
    def _aside(p):
        return os.path.join(os.path.dirname(p), 'aside' + os.path.basename(p))

    def away(self):
        for p in self.paths:
            if os.path.exists(p):
                os.rename(p, self._aside(p))

    def back(self):
        for p in self.paths:
            if os.path.exists(self._aside(p)):
                os.rename(self._aside(p), p)
            if not os.path.exists(p):
                sys.exit('%s is gone: a look removed a waiting record' % p)


def run_sides(label, runs, cmd, env, sides):
    """Seconds and peak memory (KiB) of `cmd` after each side's setup, the
    sides' order rotated from run to run."""
    seconds, peaks = {name: [] for name, _ in sides}, {name: [] for name, _ in sides}
    for run in range(runs):
        for name, setup in benchlib.rotated(sides, run):
            setup()
            r = benchlib.run_process(cmd, env, limit=600)
            if r.code != 0:
                sys.exit('%s (%s) failed: %s' % (label, name, r.out[-2000:]))
            seconds[name].append(r.seconds)
            peaks[name].append(r.peak_kib)
    return seconds, peaks


def compare(label, runs, cmd, env, setup_with, setup_without):
    """Median seconds of `cmd` with and without, the order rotated."""
    times, _ = run_sides(label, runs, cmd, env, [('with', setup_with), ('without', setup_without)])
    w, wo = benchlib.median(times['with']), benchlib.median(times['without'])
    print('%-58s with %.3f s (first %.3f s), without %.3f s: %.2fx, %+.3f s'
          % (label, w, times['with'][0], wo, w / wo, w - wo), flush=True)
    return w, wo


# The most bytes a record holds, as a save group writes it (kMostRecord).
MOST_RECORD = (8 << 20) + (256 << 20) + (2 << 20)


def sparse_records(album, count):
    """`count` crafted records in `album` whose head no key proves, each of
    the size cap in holes; their paths."""
    paths = []
    for i in range(count):
        path = os.path.join(album, '.orvelle-undo-abcde%d' % i)
        head = b'ORVUNDO6' + struct.pack('<QQII', MOST_RECORD, 1700000000, 0, 1) + os.urandom(32)
        with open(path, 'wb') as f:
            f.write(head)
            f.truncate(MOST_RECORD)
        paths.append(path)
    return paths


def compare_sparse(label, runs, cmd, env, aside):
    """Median seconds and peak memory of `cmd` with the sparse records and
    without them, the order rotated."""
    seconds, peaks = run_sides(label, runs, cmd, env, [('with', aside.back), ('without', aside.away)])
    w, wo = benchlib.median(seconds['with']), benchlib.median(seconds['without'])
    pw, pwo = benchlib.median(peaks['with']) / 1024, benchlib.median(peaks['without']) / 1024
    print('%-58s with %.3f s, %.1f MB; without %.3f s, %.1f MB: %+.3f s, %+.1f MB'
          % (label, w, pw, wo, pwo, w - wo, pw - pwo), flush=True)
    return w, wo


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tagdump', required=True)
    ap.add_argument('--list', required=True)
    ap.add_argument('--records', required=True)
    ap.add_argument('--orvelle', required=True)
    ap.add_argument('--files', type=int, default=100000)
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--work', default=os.path.join(os.getcwd(), 'records-bench'))
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    env = benchlib.private_env(os.path.join(work, 'home'))
    env['QT_QPA_PLATFORM'] = 'offscreen'
    root = os.path.join(work, 'library')
    print('making the library of %d files…' % args.files, flush=True)
    album = make_library(root, args.files)
    lib = os.path.join(root, 'Library')
    # What an earlier run that stopped half-way left.
    remove_killed_run(root, lib)
    for pattern in ('.orvelle-*', 'aside.orvelle-*'):
        for leftover in subprocess.run(['find', root, '-name', pattern], capture_output=True,
                                       text=True).stdout.splitlines():
            os.unlink(leftover)
    artists = sorted((a for a in os.listdir(lib) if a.startswith('Artist ')), key=lambda a: int(a.split()[-1]))
    # The waiting records: one at the second artist, two at the library.
    a1, a2, a3 = (os.path.join(lib, a) for a in artists[1:4])
    records = [
        waiting_record(args.records, env, a1, [os.path.join(a1, 'Album 0', 'gone 1.mp3'),
                                          os.path.join(a1, 'Album 1', 'gone 2.mp3')]),
        waiting_record(args.records, env, lib, [os.path.join(a2, 'Album 0', 'gone 3.mp3'),
                                           os.path.join(a3, 'Album 0', 'gone 4.mp3')]),
        waiting_record(args.records, env, lib, [os.path.join(a2, 'Album 1', 'gone 5.mp3'),
                                           os.path.join(a3, 'Album 1', 'gone 6.mp3')]),
    ]
    aside = Aside(records)
    elsewhere = os.path.join(lib, artists[-1], 'Album 3', '05 track.mp3')
    in_artist = os.path.join(a1, 'Album 2')
    # Warm: the library's names in the cache, as a user's are after the first look.
    subprocess.run(['find', root], stdout=subprocess.DEVNULL, check=True)
    figures = []
    figures.append(compare('tagdump of one file, three waiting records', args.runs, [args.tagdump, elsewhere],
                           env, aside.back, aside.away))
    figures.append(compare('/P= of a 12-file album, three waiting records', args.runs, [args.list, 'list', album],
                           env, aside.back, aside.away))
    figures.append(compare('/P= of an album below the artist\'s waiting record', args.runs,
                           [args.list, 'list', in_artist], env, aside.back, aside.away))
    figures.append(compare('tagdump of a file of an album below it', args.runs,
                           [args.tagdump, os.path.join(in_artist, '04 track.mp3')], env, aside.back, aside.away))
    aside.away()
    # A record whose file's name another file took, from a killed mass update: it waits, and walks below
    # the library once (the first look with it), bounded in time, finding nothing; its memory keeps the
    # later looks from walking again. Made once for both figures: the second one's looks are all later
    # looks.
    benchlib.install(args.orvelle, env, work)
    taken = killed_run_record(args.orvelle, env, root, lib, [artists[2], artists[3]])
    print('the killed mass update left %s' % ', '.join(os.path.relpath(p, root) for p in taken), flush=True)
    takenAside = Aside(taken)
    figures.append(compare('tagdump of one file, a record of a name taken', args.runs, [args.tagdump, elsewhere],
                           env, takenAside.back, takenAside.away))
    figures.append(compare('/P= of a 12-file album, a record of a name taken', args.runs,
                           [args.list, 'list', album], env, takenAside.back, takenAside.away))
    takenAside.away()
    # The crafted record of 80,000 entries in the album.
    crafted = subprocess.run([args.records, 'crafted', album, os.path.join(album, '01 track.mp3'), '80000'],
                             check=True, capture_output=True, text=True, env=env).stdout.strip()
    craftedAside = Aside([crafted])
    figures.append(compare('tagdump in the album, a record of 80,000 entries', args.runs,
                           [args.tagdump, os.path.join(album, '02 track.mp3')], env, craftedAside.back,
                           craftedAside.away))
    craftedAside.away()
    # Sparse records of the size cap whose head is not proven: one, then five.
    for count in (1, 5):
        sparse = Aside(sparse_records(album, count))
        figures.append(compare_sparse('tagdump in the album, %d sparse record%s of the cap' % (count, 's' * (count > 1)),
                                      args.runs, [args.tagdump, os.path.join(album, '02 track.mp3')], env, sparse))
        sparse.away()
        for p in sparse.paths:
            os.unlink(Aside._aside(p))
    # The 2,000-step mark.
    marked = os.path.join(album, '03 track.mp3')
    path = '/usr/share/doc' + '/.' * 1000 + '/not there' + '/.' * 900 + '/.orvelle-undo-aaaaaa'
    value = mark_value(args.records, env, path, 123456789)

    def mark():
        os.setxattr(marked, 'user.orvelle.undo', value)

    def unmark():
        try:
            os.removexattr(marked, 'user.orvelle.undo')
        except OSError:
            pass

    figures.append(compare('tagdump of a file whose mark has 2,000 steps', args.runs, [args.tagdump, marked], env,
                           mark, unmark))
    unmark()
    for p in [crafted] + taken:
        os.unlink(os.path.join(os.path.dirname(p), 'aside' + os.path.basename(p)))
    remove_killed_run(root, lib)
    for p in records:
        os.unlink(os.path.join(os.path.dirname(p), 'aside' + os.path.basename(p)))


if __name__ == '__main__':
    main()
