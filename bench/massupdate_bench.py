#!/usr/bin/python3
"""The unattended mass update against mutagen, side by side in one run.

Takes N files of the tag-model benchmark's corpus (make_corpus.py: lame
audio, ID3v2.3 and ID3v2.4 tags of 10-15 text frames, a comment, a URL, a
rating, a 30 KB cover on every fifth file, an ID3v1 tag), copies them into
two identical sets, and writes one data file that sets TIT2 and one comment
on every file. Then times
  - Orvelle "/I=<data file>" /A=TRUE (the whole process, start to exit), and
  - a mutagen script making the same edits in one Python process,
checks that both sets read back alike in mutagen, and prints the figures.

mutagen cannot keep an ID3v1 tag as it is: saving it writes the tag anew from
the ID3v2 frames, with the new title. So the data file sets the ID3v1 title
too, and both programs end with the same ID3v1 block.

  massupdate_bench.py --orvelle build/bin/Orvelle [--corpus DIR] [--files 5000] [--runs 1]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from mutagen.id3 import ID3

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_CORPUS = os.path.join(HERE, 'make_corpus.py')

MUTAGEN_EDIT = r'''
import sys
from mutagen.id3 import ID3, TIT2, COMM
for i, path in enumerate(sys.argv[1:], 1):
    tags = ID3(path, translate=False)
    tags.setall('TIT2', [TIT2(encoding=0, text='New title %d' % i)])
    tags.add(COMM(encoding=0, lang='eng', desc='Bench', text=['Comment %d' % i]))
    tags.save(path, v2_version=tags.version[1], v1=1)
'''


def corpus_files(corpus, n):
    subprocess.run([sys.executable, MAKE_CORPUS, corpus, '--files', str(n)], check=True)
    return [os.path.join(corpus, 'track %05d.mp3' % i) for i in range(1, n + 1)]


def run_blocking(cmd, env, limit=3600):
    """Runs cmd and returns its exit code. A wait with a timeout polls in
    steps of up to 50 ms, which would show in the figures: the wait blocks,
    and a timer kills a process that hangs."""
    p = subprocess.Popen(cmd, env=env)
    timer = threading.Timer(limit, p.kill)
    timer.start()
    try:
        return p.wait()
    finally:
        timer.cancel()


def digest(paths):
    h = hashlib.md5()
    for p in paths:
        tags = ID3(p, translate=False, load_v1=False)
        h.update(repr(sorted((k, str(v)) for k, v in tags.items())).encode())
        with open(p, 'rb') as f:
            f.seek(-128, os.SEEK_END)
            h.update(f.read())
    return h.hexdigest()


def one_run(args, sources, work):
    """Times both programs on copies of `sources`; returns (Orvelle seconds,
    mutagen seconds, read back alike, files written in place)."""
    ours = os.path.join(work, 'orvelle')
    theirs = os.path.join(work, 'mutagen')
    for folder in (ours, theirs):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    names = [os.path.basename(p) for p in sources]
    our_paths = [os.path.join(ours, n) for n in names]
    their_paths = [os.path.join(theirs, n) for n in names]
    for src, a, b in zip(sources, our_paths, their_paths):
        shutil.copyfile(src, a)
        shutil.copyfile(src, b)
    sizes_before = [os.path.getsize(p) for p in our_paths]

    data = os.path.join(work, 'update.ini')
    with open(data, 'wb') as f:
        f.write(b'[Files]\r\nCount=%d\r\n' % len(our_paths))
        for i, p in enumerate(our_paths, 1):
            f.write(b'[File%d]\r\nPath=%s\r\nID3V1-Title=New title %d\r\nTIT2=New title %d\r\n'
                    b'COMD=Bench\r\nCOMM=Comment %d\r\n' % (i, p.encode(), i, i, i))

    t0 = time.perf_counter()
    code = run_blocking(args.orvelle_cmd + [args.orvelle, '/I=' + data, '/A=TRUE'], args.env)
    t_ours = time.perf_counter() - t0
    if code != 0 or os.path.exists(data):
        sys.exit('Orvelle failed: exit code %d' % code)

    t0 = time.perf_counter()
    subprocess.run([sys.executable, '-c', MUTAGEN_EDIT] + their_paths, check=True)
    t_theirs = time.perf_counter() - t0

    same = digest(our_paths) == digest(their_paths)
    in_place = sum(1 for p, s in zip(our_paths, sizes_before) if os.path.getsize(p) == s)
    return t_ours, t_theirs, same, in_place


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orvelle', required=True)
    ap.add_argument('--corpus', default=os.path.join(tempfile.gettempdir(), 'orvelle-bench-corpus'),
                    help='folder of the tag-model benchmark files (made or completed first)')
    ap.add_argument('--files', type=int, default=5000)
    ap.add_argument('--runs', type=int, default=1, help='runs on fresh copies; medians are printed')
    ap.add_argument('--keep', action='store_true')
    args = ap.parse_args()
    # For profiling: ORVELLE_BENCH_WRAP="perf record -g -o /tmp/perf.data" runs Orvelle under it.
    args.orvelle_cmd = os.environ.get('ORVELLE_BENCH_WRAP', '').split()

    sources = corpus_files(os.path.abspath(args.corpus), args.files)
    work = tempfile.mkdtemp(prefix='orvelle-bench-')
    try:
        args.env = dict(os.environ, QT_QPA_PLATFORM='offscreen', ORVELLE_HOME=os.path.join(work, 'home'),
                        XDG_RUNTIME_DIR=os.path.join(work, 'run'))
        os.makedirs(args.env['XDG_RUNTIME_DIR'], mode=0o700)
        # The timed runs find the program installed as a user has it: its first
        # start writes the default settings, so it is made here, on a section
        # that changes nothing.
        warm = os.path.join(work, 'warm.ini')
        with open(warm, 'wb') as f:
            f.write(b'[Files]\r\nCount=1\r\n[File1]\r\nPath=%s\r\n' % os.path.join(work, 'none.mp3').encode())
        subprocess.run([args.orvelle, '/I=' + warm, '/A=TRUE'], env=args.env, check=True, timeout=600)
        # A run on one file gives each program's fixed cost (Qt's start and
        # end; Python's start and imports): the rest is the cost per file.
        results, singles = [], []
        for run in range(args.runs):
            t_ours, t_theirs, same, in_place = one_run(args, sources, work)
            print('run %d: Orvelle %.3f s, mutagen %.3f s' % (run + 1, t_ours, t_theirs))
            if not same:
                sys.exit('the two sets do not read back alike in mutagen')
            results.append((t_ours, t_theirs))
            o1, m1, same1, _ = one_run(args, sources[:1], work)
            if not same1:
                sys.exit('the two copies of one file do not read back alike in mutagen')
            singles.append((o1, m1))
        t_ours = statistics.median(r[0] for r in results)
        t_theirs = statistics.median(r[1] for r in results)
        o1 = statistics.median(r[0] for r in singles)
        m1 = statistics.median(r[1] for r in singles)
        n = len(sources)
        ours_per_file = (t_ours - o1) / max(1, n - 1)
        theirs_per_file = (t_theirs - m1) / max(1, n - 1)
        print('%-34s %10s %10s %14s' % ('median of %d run(s)' % len(results), '%d files' % n, '1 file',
                                         'per file (us)'))
        print('%-34s %10.3f %10.3f %14.1f' % ('Orvelle /A=TRUE (whole process)', t_ours, o1, ours_per_file * 1e6))
        print('%-34s %10.3f %10.3f %14.1f' % ('mutagen (one Python process)', t_theirs, m1, theirs_per_file * 1e6))
        print('mutagen per file over Orvelle per file: %.1fx' % (theirs_per_file / ours_per_file))
        print('mutagen (%d files) over Orvelle (%d files less its 1-file run): %.1fx'
              % (n, n, t_theirs / (t_ours - o1)))
        print('files written in place: %d of %d; tags read back alike in mutagen: yes' % (in_place, n))
    finally:
        if args.keep:
            print('kept', work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
