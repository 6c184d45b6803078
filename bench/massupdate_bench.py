#!/usr/bin/python3
"""The unattended mass update against mutagen, and with the trace viewer
running against without it, at several folder sizes.

Takes N files of the benchmark corpus (make_corpus.py: lame audio, ID3v2.3
and ID3v2.4 tags of 10-15 text frames, a comment, a URL, a rating, a 30 KB
cover on every fifth file, an ID3v1 tag), copies them into one fresh set per
side, and writes for each set one data file that sets TIT2 and one comment
on every file. The sides, each a whole process timed from spawn to exit:
  - Orvelle "/I=<data file>" /A=TRUE;
  - the same with OrvelleReport running and receiving its trace lines (the
    viewer is started before and ended after; its own time is not counted);
  - a mutagen script making the same edits in one Python process.
The sides take turns going first. After the first run of each size every set
must read back alike in mutagen.

With --picture-kb K the files come from a corpus of their own with a K KB
cover on every file (make_corpus.py --picture-kb): mutagen lays those tags
out with the title first, so a title of another length moves the picture.
With --again each side first makes the same edits once, untimed, and the
timed run makes a second round of them (other texts): Orvelle then edits
tags it laid out itself, mutagen tags mutagen laid out.

mutagen cannot keep an ID3v1 tag as it is: saving it writes the tag anew from
the ID3v2 frames, with the new title. So the data file sets the ID3v1 title
too, and both programs end with the same ID3v1 block.

Every side is durable at its end: the mutagen script ends with sync(), and
with --old-orvelle (an earlier build, timed beside this one) each Orvelle run
is followed by sync as well, inside its timed process. Beside the times the
table gives the bytes each side wrote per file.

  massupdate_bench.py --orvelle build/bin/Orvelle [--old-orvelle OLD/Orvelle] [--viewer build/bin/OrvelleReport]
                      [--corpus DIR] [--sizes 1000,5000,20000] [--runs 2]
                      [--picture-kb 300] [--audio-seconds 240] [--again]
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402
from benchlib import digest  # noqa: E402

MUTAGEN_EDIT = r'''
import sys
from mutagen.id3 import ID3, TIT2, COMM
title, comment = sys.argv[1], sys.argv[2]
for i, path in enumerate(sys.argv[3:], 1):
    tags = ID3(path, translate=False)
    tags.setall('TIT2', [TIT2(encoding=0, text='%s %d' % (title, i))])
    tags.add(COMM(encoding=0, lang='eng', desc='Bench', text=['%s %d' % (comment, i)]))
    tags.save(path, v2_version=tags.version[1], v1=1)
# On the disk at its end, as a run of Orvelle is.
import os
os.sync()
'''

# The texts of the edits: the first round, and the second of --again.
FIRST = ('New title', 'Comment')
SECOND = ('Another, longer title', 'Second comment')


def data_file_writer(texts):
    title, comment = (t.encode() for t in texts)

    def write(data, paths):
        with open(data, 'wb') as f:
            f.write(b'[Files]\r\nCount=%d\r\n' % len(paths))
            for i, p in enumerate(paths, 1):
                f.write(b'[File%d]\r\nPath=%s\r\nID3V1-Title=%s %d\r\nTIT2=%s %d\r\n'
                        b'COMD=Bench\r\nCOMM=%s %d\r\n' % (i, p.encode(), title, i, title, i, comment, i))
    return write


write_data_file = data_file_writer(FIRST)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orvelle', required=True)
    ap.add_argument('--old-orvelle', help='an earlier build of Orvelle, timed beside this one')
    ap.add_argument('--viewer', help='OrvelleReport: also time the mass update with the viewer running')
    benchlib.add_common_args(ap)
    ap.add_argument('--picture-kb', type=int, default=None,
                    help='files with a cover of this many KB each, from a corpus of their own')
    ap.add_argument('--audio-seconds', type=int, default=None,
                    help='audio of this many seconds (240: files of real size), from a corpus of their own')
    ap.add_argument('--again', action='store_true',
                    help='time a second round of edits, each side editing tags it made itself')
    ap.add_argument('--keep', action='store_true')
    args = ap.parse_args()
    # For profiling: ORVELLE_BENCH_WRAP="perf record -g -o /tmp/perf.data" runs Orvelle under it.
    wrap = os.environ.get('ORVELLE_BENCH_WRAP', '').split()

    work = tempfile.mkdtemp(prefix='orvelle-bench-')
    try:
        env = benchlib.private_env(work)
        benchlib.install(args.orvelle, env, work)

        timed = SECOND if args.again else FIRST

        # A run of Orvelle followed by sync, in one timed process.
        synced = ['/bin/sh', '-c', '"$@" && sync', 'sh'] if args.old_orvelle else []

        def orvelle_build(program):
            def run(folder, paths):
                if args.again:
                    benchlib.mass_update(program, env, os.path.join(work, 'update.ini'), write_data_file, paths)
                return benchlib.mass_update(program, env, os.path.join(work, 'update.ini'),
                                            data_file_writer(timed), paths, list(wrap) + synced)
            return run

        orvelle = orvelle_build(args.orvelle)

        def orvelle_with_viewer(folder, paths):
            with benchlib.Viewer(args.viewer, env):
                return orvelle(folder, paths)

        def mutagen(folder, paths):
            if args.again:
                benchlib.run_process([benchlib.PYTHON, '-c', MUTAGEN_EDIT] + list(FIRST) + paths, env)
            r = benchlib.run_process([benchlib.PYTHON, '-c', MUTAGEN_EDIT] + list(timed) + paths, env)
            if r.code != 0:
                sys.exit('the mutagen script failed')
            return r

        sides = [('Orvelle /A=TRUE', orvelle), ('mutagen (one Python process)', mutagen)]
        if args.old_orvelle:
            sides.insert(1, ('earlier Orvelle /A=TRUE', orvelle_build(args.old_orvelle)))
        if args.viewer:
            sides.insert(1, ('Orvelle /A=TRUE, viewer running', orvelle_with_viewer))

        table = []
        for n in benchlib.sizes(args):
            corpus = os.path.abspath(args.corpus)
            if args.picture_kb is not None:
                corpus += '-picture-%dkb' % args.picture_kb
            if args.audio_seconds is not None:
                corpus += '-audio-%ds' % args.audio_seconds
            sources = benchlib.corpus_files(corpus, n, picture_kb=args.picture_kb, audio_seconds=args.audio_seconds)
            results = benchlib.timed_runs('%d files' % n, sources, sides, args.runs, work,
                                          lambda folder, paths: digest(paths))
            times = {k: [r.seconds for r in v] for k, v in results.items()}
            peaks = {k: [r.peak_kib for r in v] for k, v in results.items()}
            written = {k: benchlib.median([r.written for r in v]) / n for k, v in results.items()}
            table.append((n, {k: benchlib.median(v) for k, v in times.items()},
                          {k: max(v) for k, v in peaks.items()}, written))

        print()
        print('median of %d run(s) per size, whole processes, order rotated' % args.runs)
        print('%-34s %8s %10s %12s %12s %14s' % ('', 'files', 'seconds', 'us per file', 'peak MiB', 'KiB written/file'))
        for n, t, peak, written in table:
            for name, _ in sides:
                print('%-34s %8d %10.3f %12.1f %12.1f %14.1f' % (name, n, t[name], t[name] / n * 1e6, peak[name] / 1024,
                                                                  written[name] / 1024))
        print()
        ours = sides[0][0]
        for n, t, _, _ in table:
            line = '%6d files: mutagen / Orvelle %.1fx' % (n, t[sides[-1][0]] / t[ours])
            if args.viewer:
                line += '; with the viewer / without %.2fx' % (t[sides[1][0]] / t[ours])
            print(line)
        if len(table) > 1:
            (n0, t0, _, _), (n1, t1, _, _) = table[0], table[-1]
            for name, _ in sides:
                print('growth from %d to %d files, %s: %.1f us per added file'
                      % (n0, n1, name, (t1[name] - t0[name]) / (n1 - n0) * 1e6))
        print('tags read back alike in mutagen on every side: yes')
    finally:
        if args.keep:
            print('kept', work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
