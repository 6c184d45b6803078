#!/usr/bin/python3
"""The selection windows over a whole folder selected at once, against a
baseline doing the same work, as whole processes, at several folder sizes.

Each size gets fresh copies of the first N corpus files (make_corpus.py), one
per side; the sides, each timed from spawn to exit with the order rotated
from run to run:
  v1multi    bench_batchwindows (list, ID3v1 multi-file edit: artist, genre
             Pop/Funk, track 7 on every file, save) against the mass update
             /A=TRUE setting the same three ID3v1 fields;
  caseconv   bench_batchwindows (list, case conversion "first letter of every
             word up" after lowercasing, on the file name, ID3v1 artist, title
             and album, ID3v2 TPE1, TIT2 and TALB, save with the renames)
             against one mutagen process making the same conversion with the
             same rules: whole characters, a letter only to its single-
             character form, ID3v1 fields within ISO-8859-1, every other
             script kept in the ID3v2 frames, and the renames;
  convert34  bench_batchwindows (list, ID3v2.3 to ID3v2.4 conversion, save)
             against one mutagen process converting the ID3v2.3 tags to
             ID3v2.4 (TYER becomes TDRC on both sides).
After the first run of each size both folders must read back alike in
mutagen: names, tag versions, every frame's text and the ID3v1 block.

  batch_bench.py --bench build/bin/bench_batchwindows --orvelle build/bin/Orvelle
                 [--ops v1multi,caseconv,convert34] [--corpus DIR] [--sizes 1000,5000,20000] [--runs 2]
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402

# The conversion of the case conversion window ("first letter of every word
# uppercase", lowercase first), over whole characters.
MUTAGEN_CASECONV = r'''
import os, sys
from mutagen.id3 import ID3

def is_letter(c):
    # Every character from "A" up but "[" and "]".
    return ord(c) >= 65 and c not in '[]'

def map_case(c, upper, latin1):
    if 0xDC80 <= ord(c) <= 0xDCFF:
        return c
    m = c.upper() if upper else c.lower()
    if len(m) != 1 or m == c or (ord(m) > 0xFFFF) != (ord(c) > 0xFFFF) or (latin1 and ord(m) > 0xFF):
        return c
    return m

def convert(s, latin1=False):
    w = [map_case(c, False, latin1) for c in s]
    def upper_first(start):
        for k in range(start, len(w)):
            if is_letter(w[k]):
                w[k] = map_case(w[k], True, latin1)
                return k
        return -1
    first = max(upper_first(0), 0)
    for j in range(first + 1, len(w) - 1):
        if w[j] == ' ':
            upper_first(j + 1)
    return ''.join(w)

def v1_field(block, start):
    raw = block[start:start + 30].split(b'\0', 1)[0]
    new = convert(raw.decode('latin-1'), latin1=True).encode('latin-1')
    return block[:start] + new.ljust(30, b'\0') + block[start + 30:]

for path in sys.argv[1:]:
    tags = ID3(path, translate=False)
    changed = False
    for fid in ('TPE1', 'TIT2', 'TALB'):
        for frame in tags.getall(fid):
            new = [convert(t) for t in frame.text]
            if new != list(frame.text):
                frame.text = new
                if frame.encoding == 0 and any(ord(c) > 0xFF for t in new for c in t):
                    frame.encoding = 3 if tags.version[1] == 4 else 1
                changed = True
    with open(path, 'rb') as f:
        f.seek(-128, os.SEEK_END)
        v1 = f.read(128)
    new_v1 = v1
    if v1[:3] == b'TAG':
        for start in (33, 3, 63):  # artist, title, album
            new_v1 = v1_field(new_v1, start)
    if changed:
        tags.save(path, v2_version=tags.version[1], v1=1)
    if new_v1 != v1 or changed:
        # mutagen writes the ID3v1 tag anew from the ID3v2 frames: the
        # converted one goes over it.
        with open(path, 'r+b') as f:
            f.seek(-128, os.SEEK_END)
            f.write(new_v1)
    folder, name = os.path.split(path)
    stem, ext = name[:-4], name[-4:]
    new_name = convert(stem) + ext
    if new_name != name and not os.path.lexists(os.path.join(folder, new_name)):
        os.rename(path, os.path.join(folder, new_name))
'''

MUTAGEN_CONVERT34 = r'''
import sys
from mutagen.id3 import ID3
for path in sys.argv[1:]:
    tags = ID3(path)  # read into ID3v2.4 frames
    if tags.version[:2] == (2, 3):
        tags.save(path, v2_version=4, v1=1)
'''


def write_v1multi_data(data, paths):
    with open(data, 'wb') as f:
        f.write(b'[Files]\r\nCount=%d\r\n' % len(paths))
        for i, p in enumerate(paths, 1):
            f.write(b'[File%d]\r\nPath=%s\r\nID3V1-Artist=Bench Artist\r\nID3V1-Genre=62\r\nID3V1-TrackNum=7\r\n'
                    % (i, p.encode()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bench', required=True, help='bench_batchwindows')
    ap.add_argument('--orvelle', required=True)
    ap.add_argument('--ops', default='v1multi,caseconv,convert34')
    benchlib.add_common_args(ap)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix='orvelle-batch-bench-')
    try:
        env = benchlib.private_env(work)
        phases = {}

        def window(op):
            def side(folder, paths):
                r = benchlib.run_process([args.bench, folder, op], env)
                if r.code != 0:
                    sys.exit('bench_batchwindows %s failed: %s' % (op, r.out))
                phases[(op, len(paths))] = r.out
                return r
            return side

        def mass_update(folder, paths):
            return benchlib.mass_update(args.orvelle, env, os.path.join(work, 'update.ini'), write_v1multi_data, paths)

        def mutagen(script):
            def side(folder, paths):
                r = benchlib.run_process([benchlib.PYTHON, '-c', script] + paths, env)
                if r.code != 0:
                    sys.exit('the mutagen script failed')
                return r
            return side

        baselines = {
            'v1multi': ('mass update /A=TRUE', mass_update),
            'caseconv': ('mutagen (one Python process)', mutagen(MUTAGEN_CASECONV)),
            'convert34': ('mutagen (one Python process)', mutagen(MUTAGEN_CONVERT34)),
        }
        table = []
        for op in [o.strip() for o in args.ops.split(',') if o.strip()]:
            sides = [('window, list to save (bench_batchwindows)', window(op)), baselines[op]]
            for n in benchlib.sizes(args):
                sources = benchlib.corpus_files(os.path.abspath(args.corpus), n)
                results = benchlib.timed_runs('%s, %d files' % (op, n), sources, sides, args.runs, work,
                                              lambda folder, paths: benchlib.folder_digest(folder))
                times = {k: [r.seconds for r in v] for k, v in results.items()}
                table.append((op, n, sides, {k: benchlib.median(v) for k, v in times.items()}))

        print()
        print('median of %d run(s) per size, whole processes from spawn to exit, order rotated' % args.runs)
        print('%-10s %-44s %8s %10s %12s' % ('', '', 'files', 'seconds', 'us per file'))
        for op, n, sides, t in table:
            for name, _ in sides:
                print('%-10s %-44s %8d %10.3f %12.1f' % (op, name, n, t[name], t[name] / n * 1e6))
        for op, n, sides, t in table:
            window_t, base_t = t[sides[0][0]], t[sides[1][0]]
            print('%-10s %6d files: window / %s %.2fx; window phases: %s'
                  % (op, n, sides[1][0], window_t / base_t, ', '.join(phases[(op, n)].split('\n')[1:4])))
        print('files read back alike in mutagen (names, versions, frames, ID3v1): yes')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
