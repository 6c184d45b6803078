#!/usr/bin/python3
"""Names to ID3v2 tags against the mass update writing the same changes, as
whole processes, at several folder sizes.

Copies N files of the corpus (make_corpus.py) twice into folders named
"Bench Artist", then times, each a whole process from spawn to exit, the
order rotated from run to run:
  - bench_naming on the first copy: the main window lists the folder, every
    row is selected, frmFNameToTAG2 runs the three-placeholder format
    "%A\\%T %K" (TPE1 from the folder, TIT2 and TRCK from "track 00001"),
    and the main window saves (it prints its phases apart too);
  - Orvelle "/I=<data file>" /A=TRUE on the second copy with a data file
    that sets the same three frames on every file.
After the first run of each size both copies must read back alike in mutagen.

  naming_bench.py --bench build/bin/bench_naming --orvelle build/bin/Orvelle [--corpus DIR]
                  [--sizes 1000,5000,20000] [--runs 2]
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

from mutagen.id3 import ID3

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402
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


def write_data_file(data, paths):
    with open(data, 'wb') as f:
        f.write(b'[Files]\r\nCount=%d\r\n' % len(paths))
        for i, p in enumerate(paths, 1):
            number = re.match(r'track (\d+)\.mp3$', os.path.basename(p)).group(1)
            f.write(b'[File%d]\r\nPath=%s\r\nTPE1=%s\r\nTIT2=track\r\nTRCK=%s\r\n'
                    % (i, p.encode(), FOLDER.encode(), expected_trck(p, number).encode('latin-1')))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bench', required=True)
    ap.add_argument('--orvelle', required=True)
    benchlib.add_common_args(ap)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix='orvelle-naming-bench-')
    try:
        env = benchlib.private_env(work)
        phases = {}

        def naming(folder, paths):
            r = benchlib.run_process([args.bench, folder, FORMAT], env)
            if r.code != 0:
                sys.exit('bench_naming failed: ' + r.out)
            phases[len(paths)] = r.out
            return r

        def mass(folder, paths):
            return benchlib.mass_update(args.orvelle, env, os.path.join(work, 'update.ini'), write_data_file, paths)

        sides = [('names to tags and save (bench_naming)', naming), ('mass update /A=TRUE', mass)]
        table = []
        for n in benchlib.sizes(args):
            sources = benchlib.corpus_files(os.path.abspath(args.corpus), n)
            results = benchlib.timed_runs('%d files' % n, sources, sides, args.runs, work,
                                          lambda folder, paths: benchlib.digest(paths), subfolder=FOLDER)
            times = {k: [r.seconds for r in v] for k, v in results.items()}
            table.append((n, {k: benchlib.median(v) for k, v in times.items()}))

        print()
        print('median of %d run(s) per size, whole processes from spawn to exit, order rotated' % args.runs)
        print('%-40s %8s %10s %12s' % ('', 'files', 'seconds', 'us per file'))
        for n, t in table:
            for name, _ in sides:
                print('%-40s %8d %10.3f %12.1f' % (name, n, t[name], t[name] / n * 1e6))
        for n, t in table:
            ours, theirs = t[sides[0][0]], t[sides[1][0]]
            print('%6d files: names to tags / mass update %.2fx; phases of the last naming run: %s'
                  % (n, ours / theirs, ', '.join(phases[n].split('\n')[1:4])))
        print('tags read back alike in mutagen: yes')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
