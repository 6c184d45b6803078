#!/usr/bin/python3
"""The instructions of a listing, this build against another one (an older
commit built in a worktree of its own), counted by callgrind.

For each size, each side starts the program on a folder of N corpus files
("Orvelle /P=<folder> /S=NO", offscreen, settings of its own, installed by a
first start) under callgrind; once the window has listed the files and sits
idle, the process is ended and callgrind's counts are read:
  - listing: the instructions of frmMain::FileListRefresh and all it calls
    (gathering, reading, filling the rows, and the window events handled
    while it yields);
  - explore: the instructions of MP3::explore and all it calls, every
    file's reading (the looks for records left by killed saves among
    them), in the listing and wherever else it runs;
  - process: every instruction from the start to the idle window.
The counts do not depend on the machine's load, but the progress window
paints by the clock, and callgrind slows the clock's view of the work some
fifty times: both sides paint far more often here than at full speed, and
the listing's count swings from run to run (some 20 % at 500 files) with
the paints. explore paints nothing and does not swing: it is the part to
compare for the reading itself. Reported: the median of the runs of each
count, and the ratio of each run's pair (the sides' runs of one round).

  list_callgrind.py --orvelle build/bin/Orvelle --baseline ../base/build/bin/Orvelle
                    [--corpus DIR] [--sizes 500,2000] [--runs 1] [--top 0] [--cpu-sizes 20000]

--top K also prints the K functions with the most instructions of their own
in each side's listing (callgrind_annotate), to find what grew.
--cpu-sizes N,... also takes, without callgrind, the CPU time (user and
system) each side's process spends from its start to its idle window over
N files, the median of --runs runs (3 at least), the sides taking turns.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402


def cpu_ticks(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wait_idle(p, quiet_polls=6, poll=0.5, limit=3600):
    """Waits until the process has used no CPU to speak of for a few polls
    in a row: the window has drawn its list and waits for the user."""
    tick = os.sysconf('SC_CLK_TCK')
    last, quiet, deadline = cpu_ticks(p.pid), 0, time.time() + limit
    while quiet < quiet_polls:
        time.sleep(poll)
        if p.poll() is not None:
            sys.exit('the program ended before its list was idle (exit code %d)' % p.returncode)
        if time.time() > deadline:
            p.kill()
            sys.exit('the program never went idle')
        now = cpu_ticks(p.pid)
        quiet = quiet + 1 if (now - last) < 0.02 * poll * tick else 0
        last = now


# callgrind_annotate's lines of a function with their inclusive counts: the
# count, then file:function, then the object in brackets. A function whose
# code the compiler inlined from headers has a line for each source file,
# each counting its own lines and the calls made from them: the function's
# count is their sum. The function itself, not a lambda within it.
LISTING = re.compile(r'frmMain::FileListRefresh\(\)( \[|$)')
EXPLORE = re.compile(r'MP3::explore\([^()]*\)( \[|$)')


def counted(program, folder, env, out):
    """One callgrind run of the program listing folder: (listing, process,
    explore) instructions, the listing's being FileListRefresh inclusive and
    explore's MP3::explore inclusive."""
    cmd = ['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out, program, '/P=' + folder, '/S=NO']
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_idle(p)
    p.send_signal(signal.SIGTERM)
    p.wait(120)
    if not os.path.exists(out):
        sys.exit('callgrind wrote no profile for %s' % program)
    total = None
    with open(out) as f:
        for line in f:
            if line.startswith('summary:') or line.startswith('totals:'):
                total = int(line.split()[1])
    listing = explore = None
    annotated = subprocess.run(['callgrind_annotate', '--inclusive=yes', '--threshold=100', out],
                               capture_output=True, text=True, check=True).stdout
    for line in annotated.splitlines():
        if re.match(r'\s*[\d,]+ \(', line) is None:
            continue  # a line of the annotated source, not of the functions' list
        count = int(line.split()[0].replace(',', ''))
        if LISTING.search(line):
            listing = (listing or 0) + count
        if EXPLORE.search(line):
            explore = (explore or 0) + count
    if total is None or listing is None or explore is None:
        sys.exit('no counts in %s' % out)
    return listing, total, explore


def cpu_seconds(program, folder, env):
    """The CPU time of the program from its start to its idle window."""
    p = subprocess.Popen([program, '/P=' + folder, '/S=NO'], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    wait_idle(p, quiet_polls=4, poll=0.25)
    used = cpu_ticks(p.pid) / os.sysconf('SC_CLK_TCK')
    p.send_signal(signal.SIGTERM)
    p.wait(60)
    return used


def top_self(out, k):
    annotated = subprocess.run(['callgrind_annotate', '--threshold=100', out], capture_output=True, text=True,
                               check=True).stdout
    rows = [line for line in annotated.splitlines() if re.match(r'\s*[\d,]+ \(', line) or
            re.match(r'\s*[\d,]+\s+\S', line)]
    return rows[1:k + 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orvelle', required=True, help="this build's Orvelle")
    ap.add_argument('--baseline', required=True, help="the other build's Orvelle")
    ap.add_argument('--top', type=int, default=0, help='the K functions with most instructions of their own')
    ap.add_argument('--cpu-sizes', default='', help='file counts for CPU time without callgrind ("" for none)')
    benchlib.add_common_args(ap, runs=1)
    ap.set_defaults(sizes='500,2000')
    args = ap.parse_args()
    if not shutil.which('valgrind') or not shutil.which('callgrind_annotate'):
        sys.exit('needs valgrind (callgrind) and callgrind_annotate')
    corpus = os.path.abspath(args.corpus)
    sides = [('this build', os.path.abspath(args.orvelle)), ('baseline', os.path.abspath(args.baseline))]

    work = tempfile.mkdtemp(prefix='orvelle-list-callgrind-')
    try:
        envs = {}
        for i, (name, program) in enumerate(sides):
            envs[name] = benchlib.private_env(os.path.join(work, 'side%d' % i))
            benchlib.install(program, envs[name], os.path.join(work, 'side%d' % i))
        table = []
        for n in benchlib.sizes(args):
            folder = benchlib.linked_folder(benchlib.corpus_files(corpus, n), os.path.join(work, 'folder %d' % n))
            counts = {name: [] for name, _ in sides}  # (listing, process, explore) per run
            for run in range(args.runs):
                for name, program in benchlib.rotated(sides, run):
                    out = os.path.join(work, 'callgrind %s %d %d.out' % (name, n, run))
                    counts[name].append(counted(program, folder, envs[name], out))
                    if args.top and run == 0:
                        print('%s, %d files, instructions of their own:' % (name, n))
                        for row in top_self(out, args.top):
                            print('   ' + row)
                print('%d files, run %d: %s' % (n, run + 1, ', '.join(
                    '%s %.1f M listing, %.1f M explore, %.1f M process'
                    % (name, counts[name][-1][0] / 1e6, counts[name][-1][2] / 1e6, counts[name][-1][1] / 1e6)
                    for name, _ in sides)), flush=True)
            table.append((n, counts))
        cpu = []
        for n in [int(c) for c in args.cpu_sizes.split(',') if c.strip()]:
            folder = benchlib.linked_folder(benchlib.corpus_files(corpus, n), os.path.join(work, 'folder %d' % n))
            seconds = {name: [] for name, _ in sides}
            for run in range(max(args.runs, 3) + 1):
                for name, program in benchlib.rotated(sides, run):
                    used = cpu_seconds(program, folder, envs[name])
                    if run > 0:  # the first round reads the files into the page cache
                        seconds[name].append(used)
            cpu.append((n, {name: benchlib.median(v) for name, v in seconds.items()}))
            print('%d files: CPU %s' % (n, ', '.join('%s %.2f s' % (name, cpu[-1][1][name]) for name, _ in sides)),
                  flush=True)
        if table:
            print()
            print('instructions (callgrind), the median of %d run(s); ratio: this build / baseline' % args.runs)
            print('%8s %-8s %14s %14s %8s  %s' % ('files', '', 'this build', 'baseline', 'ratio', 'run by run'))
            for n, c in table:
                a, b = c['this build'], c['baseline']
                for k, what in ((0, 'listing'), (2, 'explore'), (1, 'process')):
                    mine, theirs = [r[k] for r in a], [r[k] for r in b]
                    print('%8d %-8s %13.1fM %13.1fM %8.3f  %s'
                          % (n, what, benchlib.median(mine) / 1e6, benchlib.median(theirs) / 1e6,
                             benchlib.median(mine) / benchlib.median(theirs),
                             ', '.join('%.3f' % (x / y) for x, y in zip(mine, theirs))))
        if cpu:
            print()
            print('CPU time from start to the idle window, median of %d runs' % max(args.runs, 3))
            print('%8s %12s %12s %8s' % ('files', 'this build', 'baseline', 'ratio'))
            for n, c in cpu:
                print('%8d %11.2fs %11.2fs %8.2f' % (n, c['this build'], c['baseline'],
                                                    c['this build'] / c['baseline']))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
