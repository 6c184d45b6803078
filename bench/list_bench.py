#!/usr/bin/python3
"""The main window listing a folder, as a whole process, at several sizes;
and what embedded pictures cost it in memory.

Time: for each size, two sides, each a whole process timed from spawn to
exit (bench_mainwindow_list, which ends as soon as its work is done):
  - list: the main window starts on the folder and fills its list;
  - explore: the same files read by ExploreMP3 alone and kept (the floor the
    window adds to).
  - with --viewer: the list again with OrvelleReport running and receiving
    the trace lines of the reading.
The order of the sides is rotated from run to run.

Memory (--memory-files N, comma-separated counts): the peak resident memory
of the list process over N files that each embed a 300 KB cover, against the
same files without a cover (two corpora of their own, made once beside the
main one).

  list_bench.py --bench build/bin/bench_mainwindow_list [--viewer build/bin/OrvelleReport] [--corpus DIR]
                [--sizes 1000,5000,20000] [--runs 3] [--memory-files 500] [--memory-only]
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402

PICTURE_KB = 300


def listing(args, env, mode, folder, n):
    r = benchlib.run_process([args.bench, mode, folder], env)
    if r.code != 0 or ('rows %d' % n) not in r.out:
        sys.exit('%s over %s did not list %d files: %s' % (mode, folder, n, r.out.strip()))
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bench', required=True, help='bench_mainwindow_list')
    ap.add_argument('--viewer', help='OrvelleReport: also time the list with the viewer running')
    benchlib.add_common_args(ap, runs=3)
    ap.add_argument('--memory-files', default='500', help='file counts for the picture memory figures ("" for none)')
    ap.add_argument('--memory-only', action='store_true', help='only the picture memory figures')
    args = ap.parse_args()
    if args.memory_only:
        args.sizes = ''
    corpus = os.path.abspath(args.corpus)

    work = tempfile.mkdtemp(prefix='orvelle-list-bench-')
    try:
        env = benchlib.private_env(work)
        sides = ['list', 'explore'] + (['viewer'] if args.viewer else [])
        table = []
        for n in benchlib.sizes(args):
            sources = benchlib.corpus_files(corpus, n)
            folder = benchlib.linked_folder(sources, os.path.join(work, 'folder'))
            times = {s: [] for s in sides}
            peaks = {s: [] for s in sides}
            for run in range(args.runs + 1):
                for side in benchlib.rotated(sides, run):
                    if side == 'viewer':
                        with benchlib.Viewer(args.viewer, env):
                            r = listing(args, env, 'list', folder, n)
                    else:
                        r = listing(args, env, side, folder, n)
                    if run > 0:  # the first round reads the files into the page cache
                        times[side].append(r.seconds)
                        peaks[side].append(r.peak_kib)
            table.append((n, {s: benchlib.median(v) for s, v in times.items()},
                          {s: max(v) for s, v in peaks.items()}))
            print('%d files: %s' % (n, ', '.join('%s %.3f s' % (s, table[-1][1][s]) for s in sides)), flush=True)

        if table:
            print()
            print('median of %d run(s) per size, whole processes from spawn to exit, files in the page cache'
                  % args.runs)
            print('%-40s %8s %10s %12s %10s' % ('', 'files', 'seconds', 'us per file', 'peak MiB'))
            names = {'list': 'main window, start to list filled', 'explore': 'ExploreMP3 alone, start to end',
                     'viewer': 'the same, viewer running'}
            for n, t, peak in table:
                for s in sides:
                    print('%-40s %8d %10.3f %12.1f %10.1f' % (names[s], n, t[s], t[s] / n * 1e6, peak[s] / 1024))
            for n, t, _ in table:
                line = ('%6d files: the window takes %.2fx the reading alone, %.1f us per file on top'
                        % (n, t['list'] / t['explore'], (t['list'] - t['explore']) / n * 1e6))
                if args.viewer:
                    line += '; with the viewer / without %.2fx' % (t['viewer'] / t['list'])
                print(line)
            if len(table) > 1:
                (n0, t0, _), (n1, t1, _) = table[0], table[-1]
                for s in sides:
                    print('growth from %d to %d files, %s: %.1f us per added file'
                          % (n0, n1, names[s], (t1[s] - t0[s]) / (n1 - n0) * 1e6))

        counts = [int(c) for c in args.memory_files.split(',') if c.strip()]
        memory = []
        for n in counts:
            peak = {}
            for kb in (0, PICTURE_KB):
                files = benchlib.corpus_files(corpus + '-picture-%dkb' % kb, n, picture_kb=kb)
                folder = benchlib.linked_folder(files, os.path.join(work, 'pictures'))
                peak[kb] = max(listing(args, env, 'list', folder, n).peak_kib for _ in range(2))
            memory.append((n, peak))
        if memory:
            print()
            print('peak memory of the main window listing N files, with a %d KB cover on each and without'
                  % PICTURE_KB)
            print('%8s %16s %16s %8s' % ('files', 'no cover MiB', 'covers MiB', 'ratio'))
        for n, peak in memory:
            print('%8d %16.1f %16.1f %8.2f' % (n, peak[0] / 1024, peak[PICTURE_KB] / 1024, peak[PICTURE_KB] / peak[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
