#!/usr/bin/python3
"""Kills the unattended mass update on a library in album folders at its
file-changing calls, one kill a run, and checks what one look leaves.

The library: the first --files files of the album corpus (make_album_corpus.py),
every fourth with a second name (a hard link) in a folder of its own. Each
run edits every file as album_bench.py's massupdate does (a longer title, the
ID3v1 title, a comment), under strace killing the process (SIGKILL) at the
k-th call of one of the file-changing calls; the k are spread over the count
of each call a whole run makes. After each kill, one look: tagdump over every
name of every file, in one process. Then, per file:
  torn          its ID3v2 tag or its ID3v1 block is neither the one it had
                nor the one a whole run writes, or mutagen cannot read it;
  audio changed the bytes between the tags differ from the original's;
  link split    its two names are two files;
and anywhere in the library: records left (.orvelle-undo-*) and copies left.
Untimed.

  album_killsweep.py --orvelle build/bin/Orvelle --tagdump build/bin/tagdump
                     [--corpus DIR] [--files 240] [--kills 300]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import album_bench  # noqa: E402
import benchlib  # noqa: E402

CALLS = ['pwrite64', 'write', 'fdatasync', 'fsync', 'fsetxattr', 'fremovexattr', 'ftruncate', 'unlink', 'rename',
         'syncfs']


def split(data):
    size = 0
    if data[:3] == b'ID3' and len(data) >= 10:
        size = 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | (data[9] & 0x7F))
        if data[5] & 0x10:
            size += 10
    v1 = data[-128:] if len(data) >= size + 128 and data[-128:-125] == b'TAG' else b''
    return data[:size], data[size:len(data) - len(v1)], v1


def make_library(root, rels, folder):
    paths = album_bench.fresh_copy(root, rels, folder, False)
    links = os.path.join(folder, 'second names')
    os.makedirs(links, exist_ok=True)
    pairs = []
    for i, p in enumerate(paths):
        if i % 4 == 0:
            second = os.path.join(links, '%04d %s' % (i, os.path.basename(p)))
            os.link(p, second)
            pairs.append((p, second))
    os.sync()
    return paths, pairs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orvelle', required=True)
    ap.add_argument('--tagdump', required=True)
    ap.add_argument('--corpus', default=os.path.join(tempfile.gettempdir(), 'orvelle-bench-corpus-album'))
    ap.add_argument('--files', type=int, default=240)
    ap.add_argument('--kills', type=int, default=300)
    args = ap.parse_args()
    root = os.path.abspath(args.corpus)
    rels = album_bench.library(root, args.files)
    work = tempfile.mkdtemp(prefix='orvelle-killsweep-')
    env = benchlib.private_env(work)
    benchlib.install(args.orvelle, env, work)
    data = os.path.join(work, 'update.ini')
    write = album_bench.edit_writer(album_bench.TITLE, album_bench.COMMENT)
    lib = os.path.join(work, 'library')
    try:
        # What a whole run writes, and how often it makes each call.
        paths, pairs = make_library(root, rels, lib)
        old = [split(open(p, 'rb').read()) for p in paths]
        write(data, paths)
        counts = os.path.join(work, 'counts')
        subprocess.run(['strace', '-f', '-qq', '-c', '-o', counts, '-e', 'trace=' + ','.join(CALLS),
                        args.orvelle, '/I=' + data, '/A=TRUE'], env=env, check=True, timeout=600)
        new = [split(open(p, 'rb').read()) for p in paths]
        made = {}
        for line in open(counts):
            f = line.split()
            if len(f) >= 5 and f[-1] in CALLS and f[3].isdigit():
                made[f[-1]] = int(f[3])
        # The kills spread over the calls in proportion to the square root of
        # their counts: every kind of call is hit several times.
        weights = {c: n ** 0.5 for c, n in made.items() if n > 0}
        total = sum(weights.values())
        plan = []
        for c, w in weights.items():
            k = max(2, round(args.kills * w / total))
            n = made[c]
            plan += [(c, 1 + (j * n) // k) for j in range(min(k, n))]
        totals = dict(runs=0, killed=0, files=0, torn=0, audio=0, split=0, records=0, copies=0, records_before=0)
        for call, when in plan:
            paths, pairs = make_library(root, rels, lib)
            write(data, paths)
            r = subprocess.run(['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=' + call,
                                '-e', 'inject=%s:signal=KILL:when=%d' % (call, when), args.orvelle, '/I=' + data,
                                '/A=TRUE'], env=env, timeout=600)
            totals['runs'] += 1
            if r.returncode == 0:
                continue  # the run ended before that call came (counts are per thread)
            totals['killed'] += 1
            names = [os.path.join(d, f) for d, _, fs in os.walk(lib) for f in fs]
            totals['records_before'] += sum(1 for n in names if os.path.basename(n).startswith('.orvelle-undo-'))
            mp3s = [n for n in names if n.endswith('.mp3')]
            subprocess.run([args.tagdump] + mp3s, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=600)
            names = [os.path.join(d, f) for d, _, fs in os.walk(lib) for f in fs]
            records = sum(1 for n in names if os.path.basename(n).startswith('.orvelle-undo-'))
            copies = sum(1 for n in names if os.path.basename(n).startswith('.orvelle-') and
                         not os.path.basename(n).startswith('.orvelle-undo-'))
            torn = audio = 0
            bad = []
            for i, p in enumerate(paths):
                tag, body, v1 = split(open(p, 'rb').read())
                if tag not in (old[i][0], new[i][0]) or v1 not in (old[i][2], new[i][2]):
                    torn += 1
                    bad.append(p)
                if body != old[i][1]:
                    audio += 1
            if bad:
                # What mutagen makes of them, for the report.
                subprocess.run([benchlib.PYTHON, '-c', 'import sys\nfrom mutagen.id3 import ID3\n'
                                'for p in sys.argv[1:]:\n  try: ID3(p)\n  except Exception as e: print(p, e)'] + bad)
            split_links = sum(1 for a, b in pairs if os.stat(a).st_ino != os.stat(b).st_ino)
            totals['files'] += len(paths)
            totals['torn'] += torn
            totals['audio'] += audio
            totals['split'] += split_links
            totals['records'] += records
            totals['copies'] += copies
            if torn or audio or split_links or records or copies:
                print('kill at %s #%d: torn %d, audio changed %d, links split %d, records left %d, copies left %d'
                      % (call, when, torn, audio, split_links, records, copies), flush=True)
        print('calls of a whole run: ' + ', '.join('%s %d' % (c, n) for c, n in sorted(made.items())))
        print('%(runs)d runs, %(killed)d killed; %(files)d files checked, %(records_before)d records present after '
              'the kills; after one look: %(torn)d torn, %(audio)d with audio changed, %(split)d links split, '
              '%(records)d records left, %(copies)d copies left' % totals)
        return 1 if totals['torn'] or totals['audio'] or totals['split'] or totals['records'] else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
