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
  - process: every instruction from the start to the idle window.
The counts do not depend on the machine's load, but the progress window
paints by the clock, and callgrind slows the clock's view of the work some
fifty times: both sides paint far more often here than at full speed.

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


def counted(program, folder, env, out):
    """One callgrind run of the program listing folder: (listing, process)
    instructions, the listing's being FileListRefresh inclusive."""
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
    listing = None
    annotated = subprocess.run(['callgrind_annotate', '--inclusive=yes', '--threshold=100', out],
                               capture_output=True, text=True, check=True).stdout
    for line in annotated.splitlines():
        if re.search(r'frmMain::FileListRefresh\(\)', line):
            listing = int(line.split()[0].replace(',', ''))
            break
    if total is None or listing is None:
        sys.exit('no counts in %s' % out)
    return listing, total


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
            counts = {}
            for run in range(args.runs):
                for name, program in benchlib.rotated(sides, run):
                    out = os.path.join(work, 'callgrind %s %d %d.out' % (name, n, run))
                    c = counted(program, folder, envs[name], out)
                    if name not in counts or c[0] < counts[name][0]:
                        counts[name] = c
                    if args.top and run == 0:
                        print('%s, %d files, instructions of their own:' % (name, n))
                        for row in top_self(out, args.top):
                            print('   ' + row)
            table.append((n, counts))
            print('%d files: %s' % (n, ', '.join('%s %.1f M listing, %.1f M process'
                                                 % (name, counts[name][0] / 1e6, counts[name][1] / 1e6)
                                                 for name, _ in sides)), flush=True)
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
            print('instructions (callgrind), the least of %d run(s)' % args.runs)
            print('%8s %14s %14s %8s %14s %14s %8s' % ('files', 'listing', 'baseline', 'ratio', 'process',
                                                      'baseline', 'ratio'))
            for n, c in table:
                a, b = c['this build'], c['baseline']
                print('%8d %13.1fM %13.1fM %8.2f %13.1fM %13.1fM %8.2f' % (n, a[0] / 1e6, b[0] / 1e6, a[0] / b[0],
                                                                        a[1] / 1e6, b[1] / 1e6, a[1] / b[1]))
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
