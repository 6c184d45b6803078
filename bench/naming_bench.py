#!/usr/bin/python3
"""Names to ID3v2 tags over the whole benchmark corpus, against the mass update.

Copies the corpus (make_corpus.py) twice into folders named "Bench Artist",
then
  - runs bench_naming on the first copy: the main window lists the folder,
    every row is selected, frmFNameToTAG2 runs the three-placeholder format
    "%A\\%T %K" (TPE1 from the folder, TIT2 and TRCK from "track 00001"), and
    the main window saves; the run in memory and the save are timed apart;
  - runs Orvelle "/I=<data file>" /A=TRUE on the second copy with a data file
    that sets the same three frames on every file (whole process timed);
checks that both copies read back alike in mutagen and prints the figures.

  naming_bench.py --bench build/bin/bench_naming --orvelle build/bin/Orvelle [--corpus DIR] [--files N] [--runs R]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from mutagen.id3 import ID3

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from massupdate_bench import digest  # noqa: E402  (one comparison of tag sets for every bench)
MAKE_CORPUS = os.path.join(HERE, 'make_corpus.py')
FORMAT = '%A\\%T %K'
FOLDER = 'Bench Artist'


def expected_trck(path, number):
    """The TRCK the format gives: the number, with the total of the file's
    TRCK kept after its first "/"."""
    tags = ID3(path, translate=False, load_v1=False)
    frames = tags.getall('TRCK')
    if not frames:
        return number
    text = '\0'.join(str(t) for t in frames[0].text).strip(' ')
    return number + text[text.index('/'):] if '/' in text else number


def one_run(args, sources, work, env):
    ours = os.path.join(work, 'ours', FOLDER)
    theirs = os.path.join(work, 'mass', FOLDER)
    for folder in (ours, theirs):
        shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
        os.makedirs(folder)
    names = [os.path.basename(p) for p in sources]
    for src, n in zip(sources, names):
        shutil.copyfile(src, os.path.join(ours, n))
        shutil.copyfile(src, os.path.join(theirs, n))

    data = os.path.join(work, 'update.ini')
    with open(data, 'wb') as f:
        f.write(b'[Files]\r\nCount=%d\r\n' % len(names))
        for i, n in enumerate(names, 1):
            p = os.path.join(theirs, n)
            number = re.match(r'track (\d+)\.mp3$', n).group(1)
            f.write(b'[File%d]\r\nPath=%s\r\nTPE1=%s\r\nTIT2=track\r\nTRCK=%s\r\n'
                    % (i, p.encode(), FOLDER.encode(), expected_trck(p, number).encode('latin-1')))

    out = subprocess.run([args.bench, ours, FORMAT], env=env, check=True, capture_output=True, text=True).stdout
    figures = dict(re.findall(r'^(list|run|save) ([\d.]+) ms$', out, re.M))
    summary = out.splitlines()[0]

    t0 = time.perf_counter()
    subprocess.run([args.orvelle, '/I=' + data, '/A=TRUE'], env=env, check=True)
    t_mass = time.perf_counter() - t0

    same = digest([os.path.join(ours, n) for n in names]) == digest([os.path.join(theirs, n) for n in names])
    return float(figures['run']) / 1000, float(figures['save']) / 1000, t_mass, same, summary


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bench', required=True)
    ap.add_argument('--orvelle', required=True)
    ap.add_argument('--corpus', default=os.path.join(tempfile.gettempdir(), 'orvelle-bench-corpus'))
    ap.add_argument('--files', type=int, default=5000)
    ap.add_argument('--runs', type=int, default=1)
    args = ap.parse_args()

    subprocess.run([sys.executable, MAKE_CORPUS, args.corpus, '--files', str(args.files)], check=True)
    sources = [os.path.join(args.corpus, 'track %05d.mp3' % i) for i in range(1, args.files + 1)]
    work = tempfile.mkdtemp(prefix='orvelle-naming-bench-')
    try:
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen', ORVELLE_HOME=os.path.join(work, 'home'),
                   XDG_RUNTIME_DIR=os.path.join(work, 'run'))
        os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
        results = []
        for run in range(args.runs):
            t_run, t_save, t_mass, same, summary = one_run(args, sources, work, env)
            print('run %d: %s; names to tags %.3f s, save %.3f s, mass update %.3f s (%.2fx)'
                  % (run + 1, summary, t_run, t_save, t_mass, t_save / t_mass))
            if not same:
                sys.exit('the two copies do not read back alike in mutagen')
            results.append((t_run, t_save, t_mass))
        med = [statistics.median(r[k] for r in results) for k in range(3)]
        n = len(sources)
        print('%-44s %10s %14s' % ('median of %d run(s), %d files' % (len(results), n), 'seconds', 'files/second'))
        print('%-44s %10.3f %14.0f' % ('names to ID3v2 tags, in memory', med[0], n / med[0]))
        print('%-44s %10.3f %14.0f' % ('save by the main window', med[1], n / med[1]))
        print('%-44s %10.3f %14.0f' % ('mass update /A=TRUE (whole process)', med[2], n / med[2]))
        print('save / mass update: %.2f; tags read back alike in mutagen: yes' % (med[1] / med[2]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
