#!/usr/bin/python3
"""A library in artist/album folders against the same files in one folder,
whole processes on every side, at several library sizes.

The files come from make_album_corpus.py (made once, completed when it lacks
files): 5,000 files in 37 artists of 11 albums (407 folders, filled album by
album, so 1,000 files lie in the first 82), ID3v2.3 and 2.4 tags, a 30 KB
cover after the title on every fifth file, every third ID3v2.3 tag
unsynchronised. Each side gets fresh copies of its own, in the album folders
or flat in one folder under the files' own names, put on the disk before it
is timed; the sides take turns going first; every side is durable: a run
of Orvelle ends synced by itself, and mutagen's side flushes each file it
saved (fsync) before it takes the next, as a program saving files one by
one durably does. It needs no flush of a folder: mutagen writes each file
in place, creating, renaming and removing no name.

Parts (--parts, comma-separated):
  massupdate  Orvelle "/I=<data file>" /A=TRUE giving every file a longer
              title (ID3v1 title too, as mutagen rewrites that block from the
              title) and a comment, against one mutagen process making the same
              edits + fsync of each file; in the album folders and in one
              folder. Reported: medians, the ratio of each run's pair, and
              the cost per added file (the slope between the smallest and
              the largest size).
  window      bench_albumwindow (the main window lists the library with its
              subfolders, selects every row, F4's "Convert V2.4 to V2.3", save)
              against the mass update of a comparable change: a new title on
              the same files (the ID3v2.4 ones), each tag rewritten in place.
              Reported: the window's save phase / the mass update, and the whole
              window process / the mass update.
  real        files of real size (4 MB audio, a 300 KB cover after the title,
              in album folders, --real-sizes files) with the edits of
              massupdate, Orvelle against mutagen + fsync, with each child's own
              peak memory (/usr/bin/time).
  strace      one mass update of the largest size, in the album folders and in
              one folder, under strace: the undo record files and copies it
              creates, its fdatasync calls, its fsync calls on files and on
              folders, its sync calls. Untimed.
After the first run of each comparison the sides' files are read back in
mutagen: alike on both sides of massupdate and real, and for window each side
against the files it started from (every frame kept, the change made).

--baseline <another build's Orvelle> adds that build to massupdate as two
more sides ("baseline, albums", "baseline, one folder"), run in the same
rotation on fresh copies of its own: a change measured against the build
before it under the same load, which a busy machine makes differ from one
minute to the next. Its lines follow Orvelle's in every table.
Work folders are made under $TMPDIR (tempfile's rule): to measure another
file system, point TMPDIR and --corpus there.

  album_bench.py --orvelle build/bin/Orvelle --window build/bin/bench_albumwindow
                 [--corpus build/bench-corpus-album] [--sizes 1000,5000] [--real-sizes 100,1000]
                 [--runs 3] [--parts massupdate,window,real,strace] [--keep]
                 [--baseline other-build/bin/Orvelle]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402
import make_album_corpus  # noqa: E402
from mutagen.id3 import ID3  # noqa: E402

MAKE_ALBUM_CORPUS = os.path.join(HERE, 'make_album_corpus.py')
REAL_PICTURE_KB, REAL_AUDIO_SECONDS = 300, 240

# The first 30 characters never end in a blank, whatever the number: the
# ID3v1 title both programs cut from it is the same.
TITLE = 'The new and longer title given to track %d'
COMMENT = 'A comment of the album benchmark for track %d'
CONVERTED_TITLE = 'Title number %d of the corpus, saved again'

MUTAGEN_EDIT = r'''
import os, sys
from mutagen.id3 import ID3, TIT2, COMM
title, comment = sys.argv[1], sys.argv[2]
for arg in sys.argv[3:]:
    i, path = arg.split(':', 1)
    i = int(i)
    tags = ID3(path, translate=False)
    tags.setall('TIT2', [TIT2(encoding=0, text=title % i)])
    tags.add(COMM(encoding=0, lang='eng', desc='Bench', text=[comment % i]))
    tags.save(path, v2_version=tags.version[1], v1=1)
    # On the disk before the next file. The save wrote in place: the
    # file's folder holds the same names, and needs no flush.
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
'''


def corpus_root(args, real=False):
    root = os.path.abspath(args.corpus)
    return root + '-picture-%dkb-audio-%ds' % (REAL_PICTURE_KB, REAL_AUDIO_SECONDS) if real else root


def library(root, n, real=False):
    """The relative paths of the first n files of the library, in library
    order (file 1 first), made first when missing."""
    cmd = [benchlib.PYTHON, MAKE_ALBUM_CORPUS, root, '--files', str(n)]
    if real:
        cmd += ['--picture-kb', str(REAL_PICTURE_KB), '--audio-seconds', str(REAL_AUDIO_SECONDS)]
    subprocess.run(cmd, check=True)
    return [make_album_corpus.relative_path(i) for i in range(1, n + 1)]


def fresh_copy(root, rels, folder, flat):
    """An empty folder with a copy of each file, in its album folders or flat
    under its own name; the copies' paths in library order. On the disk
    before anything is timed."""
    shutil.rmtree(folder, ignore_errors=True)
    paths = []
    for rel in rels:
        dst = os.path.join(folder, os.path.basename(rel) if flat else rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(os.path.join(root, rel), dst)
        paths.append(dst)
    os.sync()
    return paths


def timed_runs(label, root, rels, sides, runs, work, compare):
    """Runs each side (name, flat, fn(folder, paths) -> Result) `runs` times
    on fresh copies of its own, the order rotated; after the first run
    compare(sets) checks the files. Returns {name: [Result per run]}."""
    results = {name: [] for name, _, _ in sides}
    for run in range(runs):
        sets = {}
        for i, (name, flat, _) in enumerate(sides):
            folder = os.path.join(work, 'side%d' % i)
            sets[name] = (folder, fresh_copy(root, rels, folder, flat))
        order = benchlib.rotated(sides, run)
        for name, _, fn in order:
            results[name].append(fn(*sets[name]))
        print('%s, run %d: %s' % (label, run + 1, ', '.join(
            '%s %.3f s' % (name, results[name][-1].seconds) for name, _, _ in order)), flush=True)
        if run == 0:
            compare(sets)
    return results


def edit_writer(title, comment, only=None):
    """A data file giving file i (its place in the library, from 1) the
    title `title % i` in ID3v2 and ID3v1, and with a comment `comment % i`;
    with `only`, just the files for which only(i) holds."""
    def write(data, paths):
        chosen = [(i, p) for i, p in enumerate(paths, 1) if only is None or only(i)]
        with open(data, 'wb') as f:
            f.write(b'[Files]\r\nCount=%d\r\n' % len(chosen))
            for k, (i, p) in enumerate(chosen, 1):
                f.write(b'[File%d]\r\nPath=%s\r\n' % (k, os.fsencode(p)))
                if comment:
                    f.write(('ID3V1-Title=%s\r\n' % (title % i)).encode())
                f.write(('TIT2=%s\r\n' % (title % i)).encode())
                if comment:
                    f.write(('COMD=Bench\r\nCOMM=%s\r\n' % (comment % i)).encode())
    return write


def check_alike(what, sets):
    """The sets read back alike in mutagen, file by file in library order."""
    first = None
    for name, (folder, paths) in sets.items():
        d = benchlib.digest(paths)
        first = first or d
        benchlib.check_same('%s, %s' % (what, name), first, d)


def check_against_sources(what, sources, paths, expect):
    """Each file reads back in mutagen as its source with the change that
    expect(i, tags of the source) made: frames compared as mutagen reads them
    into ID3v2.4 frames, version as expected, the ID3v1 block kept."""
    for k in range(0, len(paths), max(1, -(-len(paths) // benchlib.CHECK_FILES))):
        i = k + 1
        src = ID3(sources[k], load_v1=False)
        want_version = expect(i, src)
        got = ID3(paths[k], load_v1=False)
        a = sorted((key, str(v)) for key, v in src.items())
        b = sorted((key, str(v)) for key, v in got.items())
        with open(sources[k], 'rb') as f1, open(paths[k], 'rb') as f2:
            f1.seek(-128, os.SEEK_END)
            f2.seek(-128, os.SEEK_END)
            v1_same = f1.read() == f2.read()
        if a != b or got.version[:2] != want_version or not v1_same:
            sys.exit('%s: %s does not read back as expected in mutagen (version %s, want %s; frames %s; ID3v1 %s)'
                     % (what, paths[k], got.version, want_version, 'alike' if a == b else 'differ',
                        'kept' if v1_same else 'changed'))


def slope(t0, t1, n0, n1):
    return (t1 - t0) / (n1 - n0)


def pair_ratios(results, num, den):
    return [a.seconds / b.seconds for a, b in zip(results[num], results[den])]


def fmt_ratios(values):
    return ', '.join('%.2f' % v for v in values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orvelle', required=True)
    ap.add_argument('--window', help='bench_albumwindow (for the part window)')
    ap.add_argument('--corpus', default=os.path.join(tempfile.gettempdir(), 'orvelle-bench-corpus-album'),
                    help='folder of the library (made or completed first); the files of real size lie beside it')
    ap.add_argument('--sizes', default='1000,5000', help='file counts, comma-separated')
    ap.add_argument('--real-sizes', default='100,1000', help='file counts of the files of real size')
    ap.add_argument('--runs', type=int, default=3, help='runs per size, the order of the sides rotated')
    ap.add_argument('--parts', default='massupdate,window,real,strace')
    ap.add_argument('--keep', action='store_true')
    ap.add_argument('--baseline', help='another build of Orvelle, run as more sides of massupdate')
    args = ap.parse_args()
    parts = [p.strip() for p in args.parts.split(',') if p.strip()]
    sizes = benchlib.sizes(args)
    real_sizes = [int(s) for s in args.real_sizes.split(',') if s.strip()]
    if 'window' in parts and not args.window:
        sys.exit('the part window needs --window')

    work = tempfile.mkdtemp(prefix='orvelle-album-bench-')
    report = []
    try:
        env = benchlib.private_env(work)
        benchlib.install(args.orvelle, env, work)
        if args.baseline:
            benchlib.install(args.baseline, env, work)
        data = os.path.join(work, 'update.ini')
        write_edit = edit_writer(TITLE, COMMENT)

        def orvelle(write, program=None):
            def side(folder, paths):
                return benchlib.mass_update(program or args.orvelle, env, data, write, paths)
            return side

        def mutagen(folder, paths):
            r = benchlib.run_process([benchlib.PYTHON, '-c', MUTAGEN_EDIT, TITLE, COMMENT] +
                                     ['%d:%s' % (i, p) for i, p in enumerate(paths, 1)], env)
            if r.code != 0:
                sys.exit('the mutagen script failed')
            return r

        if sizes:
            library(corpus_root(args), max(sizes))

        if 'massupdate' in parts:
            sides = [('Orvelle, albums', False, orvelle(write_edit)), ('mutagen + fsync, albums', False, mutagen),
                     ('Orvelle, one folder', True, orvelle(write_edit)), ('mutagen + fsync, one folder', True, mutagen)]
            ours = ['Orvelle']
            if args.baseline:
                sides += [('baseline, albums', False, orvelle(write_edit, args.baseline)),
                          ('baseline, one folder', True, orvelle(write_edit, args.baseline))]
                ours.append('baseline')
            table = []
            for n in sizes:
                rels = library(corpus_root(args), n)
                folders = len({os.path.dirname(r) for r in rels})
                res = timed_runs('mass update, %d files (%d album folders)' % (n, folders), corpus_root(args), rels,
                                 sides, args.runs, work, lambda sets: check_alike('mass update', sets))
                table.append((n, folders, res))
            lines = ['', 'mass update against mutagen + fsync of each file: median of %d runs, whole processes,'
                     ' order rotated' % args.runs,
                     '%-28s %7s %8s %10s %12s %10s' % ('', 'files', 'folders', 'seconds', 'us per file', 'peak MiB')]
            for n, folders, res in table:
                for name, flat, _ in sides:
                    t = benchlib.median([r.seconds for r in res[name]])
                    lines.append('%-28s %7d %8d %10.3f %12.1f %10.1f' % (name, n, 1 if flat else folders, t, t / n * 1e6,
                                                                      max(r.peak_kib for r in res[name]) / 1024))
            for n, folders, res in table:
                for who in ours:
                    for layout in ('albums', 'one folder'):
                        pr = pair_ratios(res, 'mutagen + fsync, ' + layout, '%s, %s' % (who, layout))
                        lines.append('%6d files, %-10s mutagen / %s: median %.2fx (run by run %s)'
                                     % (n, layout, who, benchlib.median(pr), fmt_ratios(pr)))
            if len(table) > 1:
                (n0, _, r0), (n1, _, r1) = table[0], table[-1]
                for who in ours:
                    for layout in ('albums', 'one folder'):
                        med = {}
                        for side in (who, 'mutagen + fsync'):
                            name = '%s, %s' % (side, layout)
                            med[side] = slope(benchlib.median([r.seconds for r in r0[name]]),
                                              benchlib.median([r.seconds for r in r1[name]]), n0, n1)
                        per_run = [slope(a.seconds, b.seconds, n0, n1) for a, b in
                                   zip(r0['mutagen + fsync, ' + layout], r1['mutagen + fsync, ' + layout])]
                        mine = [slope(a.seconds, b.seconds, n0, n1) for a, b in
                                zip(r0['%s, %s' % (who, layout)], r1['%s, %s' % (who, layout)])]
                        lines.append('%-10s per added file from %d to %d: %s %.1f us, mutagen + fsync %.1f us: %.1fx'
                                     ' (run by run %s)'
                                     % (layout, n0, n1, who, med[who] * 1e6, med['mutagen + fsync'] * 1e6,
                                        med['mutagen + fsync'] / med[who],
                                        fmt_ratios([m / o for m, o in zip(per_run, mine)])))
            lines.append('tags read back alike in mutagen on every side: yes')
            report += lines
            print('\n'.join(lines), flush=True)

        if 'window' in parts:
            phases = {}

            def window(folder, paths):
                r = benchlib.run_process([args.window, folder, 'convert43'], env)
                if r.code != 0:
                    sys.exit('bench_albumwindow failed: %s' % r.out)
                m = {k: float(v) for k, v in re.findall(r'^(list|run|save) ([0-9.]+) ms$', r.out, re.M)}
                phases.setdefault(len(paths), []).append((m, r.out.split('\n')[0]))
                return r

            # The comparable change: a new title in every file the conversion
            # changes (the ID3v2.4 ones, every even file), rewritten in place.
            def is_v24(i):
                return i % 2 == 0
            write_title = edit_writer(CONVERTED_TITLE, None, only=is_v24)
            sides = [('window F4 to 2.3, list to save', False, window),
                     ('mass update, new title', False, orvelle(write_title))]
            table = []
            for n in sizes:
                rels = library(corpus_root(args), n)
                sources = [os.path.join(corpus_root(args), r) for r in rels]

                def compare(sets):
                    def converted(i, src):
                        return (2, 3)

                    def retitled(i, src):
                        if is_v24(i):
                            src.setall('TIT2', [type(src['TIT2'])(encoding=0, text=CONVERTED_TITLE % i)])
                        return src.version[:2]
                    check_against_sources('window', sources, sets[sides[0][0]][1], converted)
                    check_against_sources('mass update', sources, sets[sides[1][0]][1], retitled)
                res = timed_runs('window save, %d files' % n, corpus_root(args), rels, sides, args.runs, work, compare)
                table.append((n, res))
            lines = ['', 'F4 "Convert V2.4 to V2.3" saved by the main window against the mass update of a comparable'
                     ' change (album folders): median of %d runs' % args.runs]
            for n, res in table:
                w, m = res[sides[0][0]], res[sides[1][0]]
                saves = [p['save'] / 1000 for p, _ in phases[n]]
                lines.append('%6d files: window process %.3f s (list %.3f, run %.3f, save %.3f; %s), mass update %.3f s'
                             % (n, benchlib.median([r.seconds for r in w]),
                                benchlib.median([p['list'] / 1000 for p, _ in phases[n]]),
                                benchlib.median([p['run'] / 1000 for p, _ in phases[n]]), benchlib.median(saves),
                                phases[n][0][1], benchlib.median([r.seconds for r in m])))
                by_save = [s / r.seconds for s, r in zip(saves, m)]
                whole = [a.seconds / b.seconds for a, b in zip(w, m)]
                lines.append('%6d files: window save / mass update %.2fx (run by run %s); whole window process / mass'
                             ' update %.2fx (%s)' % (n, benchlib.median(by_save), fmt_ratios(by_save),
                                                     benchlib.median(whole), fmt_ratios(whole)))
            lines.append('files read back in mutagen as their sources with the change, on both sides: yes')
            report += lines
            print('\n'.join(lines), flush=True)

        if 'real' in parts and real_sizes:
            root = corpus_root(args, real=True)
            library(root, max(real_sizes), real=True)
            sides = [('Orvelle', False, orvelle(write_edit)), ('mutagen + fsync', False, mutagen)]
            lines = ['', 'files of real size (%d s of audio, a %d KB cover each) in album folders, median of %d runs'
                     % (REAL_AUDIO_SECONDS, REAL_PICTURE_KB, args.runs)]
            for n in real_sizes:
                rels = library(root, n, real=True)
                res = timed_runs('real size, %d files' % n, root, rels, sides, args.runs, work,
                                 lambda sets: check_alike('real size', sets))
                pr = pair_ratios(res, 'mutagen + fsync', 'Orvelle')
                o, m = res['Orvelle'], res['mutagen + fsync']
                lines.append('%6d files: Orvelle %.3f s, peak %.1f MiB; mutagen + fsync %.3f s, peak %.1f MiB;'
                             ' mutagen / Orvelle %.2fx (run by run %s)'
                             % (n, benchlib.median([r.seconds for r in o]), max(r.peak_kib for r in o) / 1024,
                                benchlib.median([r.seconds for r in m]), max(r.peak_kib for r in m) / 1024,
                                benchlib.median(pr), fmt_ratios(pr)))
            lines.append('tags read back alike in mutagen on both sides: yes')
            report += lines
            print('\n'.join(lines), flush=True)

        if 'strace' in parts and sizes:
            n = max(sizes)
            rels = library(corpus_root(args), n)
            lines = ['', 'one mass update of %d files under strace (untimed)' % n]
            for layout, flat in (('albums', False), ('one folder', True)):
                folder = os.path.join(work, 'strace')
                paths = fresh_copy(corpus_root(args), rels, folder, flat)
                # One log per thread: the calls of the workers never interleave
                # (no unfinished call to join with its end).
                logs = os.path.join(work, 'strace-%s' % ('flat' if flat else 'albums'))
                shutil.rmtree(logs, ignore_errors=True)
                os.makedirs(logs)
                wrap = ['strace', '-ff', '-qq', '-y', '-o', os.path.join(logs, 'log'),
                        '-e', 'trace=openat,open,creat,fsync,fdatasync,sync,syncfs,sync_file_range']
                write_edit(data, paths)
                r = benchlib.run_process(wrap + [args.orvelle, '/I=' + data, '/A=TRUE'], env)
                if r.code != 0 or os.path.exists(data):
                    sys.exit('Orvelle under strace failed: exit code %d' % r.code)
                c = count_calls([os.path.join(logs, x) for x in os.listdir(logs)])
                lines.append('%-10s %d folders: %d undo record files, %d copies created; fdatasync %d (%d on records);'
                             ' fsync %d on files, %d on folders; sync %d, syncfs %d'
                             % (layout, 1 if flat else len({os.path.dirname(x) for x in rels}), c['records'],
                                c['copies'], c['fdatasync'], c['fdatasync_records'], c['fsync_files'],
                                c['fsync_folders'], c['sync'], c['syncfs']))
            report += lines
            print('\n'.join(lines), flush=True)

        print('\n=== summary ===\n' + '\n'.join(report).strip())
    finally:
        if args.keep:
            print('kept', work)
        else:
            shutil.rmtree(work, ignore_errors=True)


CALL = re.compile(r'^(\w+)\((.*)\)\s+=\s+(-?\d+)')
FD_PATH = re.compile(r'^(-?\d+)<(.*)>$')


ESCAPES = {'n': 10, 't': 9, 'r': 13, 'v': 11, 'f': 12, '\\': 92, '"': 34}


def unescape(text):
    """The bytes of a path as strace shows it (octal and hex escapes for
    bytes it does not print), as a name for os.path."""
    out, k = bytearray(), 0
    while k < len(text):
        ch = text[k]
        if ch != '\\' or k + 1 == len(text):
            out += ch.encode('utf-8', 'surrogateescape')
            k += 1
        elif text[k + 1] == 'x':
            out.append(int(text[k + 2:k + 4], 16))
            k += 4
        elif text[k + 1] in '01234567':
            m = re.match(r'[0-7]{1,3}', text[k + 1:])
            out.append(int(m.group(0), 8))
            k += 1 + len(m.group(0))
        else:
            out.append(ESCAPES.get(text[k + 1], ord(text[k + 1])))
            k += 2
    return os.fsdecode(bytes(out))


def count_calls(logs):
    """What the strace -ff -y logs of one run show: files created named as undo records
    (".orvelle-undo-") or as copies (other ".orvelle-" names), fdatasync and
    fsync calls (on a folder, that is one still after the run, or on a
    file), sync and syncfs. Calls that failed do not count."""
    c = dict(records=0, copies=0, fdatasync=0, fdatasync_records=0, fsync_files=0, fsync_folders=0, sync=0, syncfs=0)
    for log in logs:
        with open(log, errors='replace') as f:
            for line in f:
                m = CALL.match(line)
                if not m or int(m.group(3)) < 0:
                    continue
                call, argtext = m.group(1), m.group(2)
                if call in ('openat', 'open', 'creat'):
                    if call != 'creat' and 'O_CREAT' not in argtext:
                        continue
                    name = re.search(r'"((?:[^"\\]|\\.)*)"', argtext)
                    base = name.group(1).rsplit('/', 1)[-1] if name else ''
                    if base.startswith('.orvelle-undo-'):
                        c['records'] += 1
                    elif base.startswith('.orvelle-'):
                        c['copies'] += 1
                elif call in ('fsync', 'fdatasync'):
                    fd = FD_PATH.match(argtext.strip())
                    path = fd.group(2) if fd else ''
                    base = path.rsplit('/', 1)[-1]
                    if call == 'fdatasync':
                        c['fdatasync'] += 1
                        c['fdatasync_records'] += base.startswith('.orvelle-undo-')
                    elif os.path.isdir(unescape(path)):
                        c['fsync_folders'] += 1
                    else:
                        c['fsync_files'] += 1
                elif call in ('sync', 'syncfs'):
                    c[call] += 1
    return c


if __name__ == '__main__':
    main()
