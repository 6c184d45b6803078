#!/usr/bin/python3
"""The unattended mass update against mutagen, side by side in one run.

Makes N tagged MP3 files (lame audio, ID3v2.3 tags with room to spare, an
ID3v1 tag), two identical sets of them, and one data file that sets TIT2 and
one comment on every file. Then times
  - Orvelle "/I=<data file>" /A=TRUE (the whole process, start to exit), and
  - a mutagen script making the same edits in one Python process,
checks that both sets read back alike in mutagen, and prints the figures.

  massupdate_bench.py --orvelle build/bin/Orvelle [--files 5000] [--seconds 1]
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from mutagen.id3 import ID3, TIT2, TPE1, TALB, COMM

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, '..', 'tests', 'batch', 'mp3tool.py')

MUTAGEN_EDIT = r'''
import sys
from mutagen.id3 import ID3, TIT2, COMM
for i, path in enumerate(sys.argv[1:], 1):
    tags = ID3(path, translate=False)
    tags.setall('TIT2', [TIT2(encoding=0, text='New title %d' % i)])
    tags.add(COMM(encoding=0, lang='eng', desc='Bench', text=['Comment %d' % i]))
    tags.save(path, v2_version=tags.version[1], v1=1)
'''


def make_files(folder, n, seconds):
    base = os.path.join(folder, 'base.mp3')
    subprocess.run([sys.executable, TOOL, 'audio', base, str(seconds)], check=True, stderr=subprocess.DEVNULL)
    paths = []
    for i in range(1, n + 1):
        p = os.path.join(folder, 'set', 'track %05d.mp3' % i)
        if i == 1:
            os.makedirs(os.path.dirname(p), exist_ok=True)
        shutil.copyfile(base, p)
        tags = ID3()
        tags.add(TIT2(encoding=0, text=['Old title %d' % i]))
        tags.add(TPE1(encoding=0, text=['Artist %d' % (i % 50)]))
        tags.add(TALB(encoding=0, text=['Album %d' % (i % 200)]))
        tags.save(p, v2_version=3, v1=2, padding=lambda info: 1024)
        paths.append(p)
    return paths


def digest(paths):
    h = hashlib.md5()
    for p in paths:
        tags = ID3(p, translate=False, load_v1=False)
        h.update(repr(sorted((k, str(v)) for k, v in tags.items())).encode())
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orvelle', required=True)
    ap.add_argument('--files', type=int, default=5000)
    ap.add_argument('--seconds', type=float, default=1.0)
    ap.add_argument('--keep', action='store_true')
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix='orvelle-bench-')
    try:
        t0 = time.perf_counter()
        paths = make_files(work, args.files, args.seconds)
        print('made %d files in %.1f s (%d bytes each)' % (len(paths), time.perf_counter() - t0,
                                                          os.path.getsize(paths[0])))
        ours = os.path.join(work, 'orvelle')
        theirs = os.path.join(work, 'mutagen')
        shutil.copytree(os.path.join(work, 'set'), ours)
        shutil.copytree(os.path.join(work, 'set'), theirs)
        names = [os.path.basename(p) for p in paths]
        our_paths = [os.path.join(ours, n) for n in names]
        their_paths = [os.path.join(theirs, n) for n in names]
        sizes_before = [os.path.getsize(p) for p in our_paths]

        data = os.path.join(work, 'update.ini')
        with open(data, 'wb') as f:
            f.write(b'[Files]\r\nCount=%d\r\n' % len(our_paths))
            for i, p in enumerate(our_paths, 1):
                f.write(b'[File%d]\r\nPath=%s\r\nTIT2=New title %d\r\nCOMD=Bench\r\nCOMM=Comment %d\r\n'
                        % (i, p.encode(), i, i))

        env = dict(os.environ, QT_QPA_PLATFORM='offscreen', ORVELLE_HOME=os.path.join(work, 'home'),
                   XDG_RUNTIME_DIR=os.path.join(work, 'run'))
        os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
        t0 = time.perf_counter()
        r = subprocess.run([args.orvelle, '/I=' + data, '/A=TRUE'], env=env, timeout=3600)
        t_ours = time.perf_counter() - t0
        if r.returncode != 0 or os.path.exists(data):
            sys.exit('Orvelle failed: exit code %d' % r.returncode)

        t0 = time.perf_counter()
        subprocess.run([sys.executable, '-c', MUTAGEN_EDIT] + their_paths, check=True)
        t_theirs = time.perf_counter() - t0

        same = digest(our_paths) == digest(their_paths)
        in_place = sum(1 for p, s in zip(our_paths, sizes_before) if os.path.getsize(p) == s)
        print('%-34s %10s %14s' % ('', 'seconds', 'files/second'))
        print('%-34s %10.3f %14.0f' % ('Orvelle /A=TRUE (whole process)', t_ours, len(paths) / t_ours))
        print('%-34s %10.3f %14.0f' % ('mutagen (one Python process)', t_theirs, len(paths) / t_theirs))
        print('speed-up: %.1fx; files written in place: %d of %d; tags read back alike in mutagen: %s'
              % (t_theirs / t_ours, in_place, len(paths), 'yes' if same else 'NO'))
        if not same:
            sys.exit(1)
    finally:
        if args.keep:
            print('kept', work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
