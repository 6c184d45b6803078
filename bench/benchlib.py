"""What the benchmark drivers share: the corpus, fresh copies, timing a whole
process with its peak memory, the order of the sides, and one comparison of
results read back by mutagen.

Every side of a comparison is a whole process (start to exit), timed from
the spawn to its end, so start-up, first-touch page faults and the exit count
on both sides alike. The sides take turns going first from run to run, so
neither always finds the caches warmed by the other.
"""
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from mutagen.id3 import ID3, ID3NoHeaderError

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_CORPUS = os.path.join(HERE, 'make_corpus.py')
PYTHON = '/usr/bin/python3'  # the system's, which has mutagen
DEFAULT_SIZES = '1000,5000,20000'


def add_common_args(ap, runs=2):
    ap.add_argument('--corpus', default=os.path.join(tempfile.gettempdir(), 'orvelle-bench-corpus'),
                    help='folder of the benchmark files (made or completed first)')
    ap.add_argument('--sizes', default=DEFAULT_SIZES, help='file counts, comma-separated')
    ap.add_argument('--runs', type=int, default=runs, help='runs per size, the order of the sides rotated')


def sizes(args):
    return [int(s) for s in args.sizes.split(',') if s.strip()]


def corpus_files(corpus, n, picture_kb=None, audio_seconds=None):
    """The first n files of the corpus, made first when missing."""
    cmd = [PYTHON, MAKE_CORPUS, corpus, '--files', str(n)]
    if picture_kb is not None:
        cmd += ['--picture-kb', str(picture_kb)]
    if audio_seconds is not None:
        cmd += ['--audio-seconds', str(audio_seconds)]
    subprocess.run(cmd, check=True)
    return [os.path.join(corpus, 'track %05d.mp3' % i) for i in range(1, n + 1)]


def fresh_copy(sources, folder):
    """An empty folder with a copy of each source under its own name; the
    copies' paths. Dropped from the page cache's dirty list before timing."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    paths = []
    for src in sources:
        dst = os.path.join(folder, os.path.basename(src))
        shutil.copyfile(src, dst)
        paths.append(dst)
    os.sync()
    return paths


def linked_folder(sources, folder):
    """A folder that holds exactly the sources, as links (copies across file
    systems): for sides that only read."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for src in sources:
        dst = os.path.join(folder, os.path.basename(src))
        try:
            os.link(src, dst)
        except OSError:
            shutil.copyfile(src, dst)
    return folder


def private_env(work):
    """Offscreen, with settings and the trace socket of the run's own."""
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen', ORVELLE_HOME=os.path.join(work, 'home'),
               XDG_RUNTIME_DIR=os.path.join(work, 'run'))
    os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700, exist_ok=True)
    return env


class Result:
    def __init__(self, seconds, peak_kib, code, out, written=0):
        self.seconds, self.peak_kib, self.code, self.out = seconds, peak_kib, code, out
        # Bytes the process sent towards the disk (write_bytes of
        # /proc/<pid>/io, as getrusage counts it in 512-byte blocks).
        self.written = written


# Measures one child on its own: a small program forks it, so the child's
# peak resident memory is its own, not the Python driver's that it was
# forked from (which exec folds into the high-water mark).
MEASURE = '/usr/bin/time'


def run_process(cmd, env, limit=3600, cwd=None):
    """Runs cmd to its end: the wall time from spawn to exit, its peak
    resident memory (KiB), the bytes it wrote towards the disk and its
    output. The wait blocks (a polling wait would show in the figures); a
    timer kills a process that hangs."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile() as usage:
        t0 = time.perf_counter()
        p = subprocess.Popen([MEASURE, '-q', '-f', '%M %O', '-o', usage.name] + list(cmd), env=env, stdout=out,
                             cwd=cwd)
        timer = threading.Timer(limit, p.kill)
        timer.start()
        try:
            _, status, _ = os.wait4(p.pid, 0)
        finally:
            timer.cancel()
        seconds = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        fields = open(usage.name).read().split()
        peak, blocks = (int(fields[-2]), int(fields[-1])) if len(fields) >= 2 else (0, 0)
        return Result(seconds, peak, p.returncode, out.read().decode('utf-8', 'replace'), blocks * 512)


def install(orvelle, env, work):
    """Starts the program once, on a section that changes nothing, so that
    the timed runs find it installed as a user has it: its first start
    writes the default settings."""
    warm = os.path.join(work, 'warm.ini')
    with open(warm, 'wb') as f:
        f.write(b'[Files]\r\nCount=1\r\n[File1]\r\nPath=%s\r\n' % os.path.join(work, 'none.mp3').encode())
    subprocess.run([orvelle, '/I=' + warm, '/A=TRUE'], env=env, check=True, timeout=600)


def mass_update(orvelle, env, data, write, paths, wrap=()):
    """Orvelle "/I=<data>" /A=TRUE as a whole process, over the data file
    that write(data, paths) makes first (untimed). A run that succeeds
    deletes its data file."""
    write(data, paths)
    r = run_process(list(wrap) + [orvelle, '/I=' + data, '/A=TRUE'], env)
    if r.code != 0 or os.path.exists(data):
        sys.exit('Orvelle failed: exit code %d' % r.code)
    return r


class Viewer:
    """OrvelleReport listening on the run's trace socket while a side runs."""

    def __init__(self, program, env):
        self.program, self.env = program, env
        self.socket = os.path.join(env['XDG_RUNTIME_DIR'], 'Orvelle Report')

    def __enter__(self):
        self.process = subprocess.Popen([self.program], env=self.env, stdout=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists(self.socket):
            if time.time() > deadline or self.process.poll() is not None:
                sys.exit('the viewer never listened')
            time.sleep(0.02)
        time.sleep(0.2)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def rotated(sides, run):
    """The sides in the order of this run: each goes first in turn."""
    k = run % len(sides)
    return sides[k:] + sides[:k]


def timed_runs(label, sources, sides, runs, work, compare, subfolder=''):
    """Runs each side (name, fn(folder, paths) -> Result) `runs` times on a
    fresh copy of the sources of its own, the order rotated; after the first
    run the sides' results, compare(folder, paths), must be alike. Returns
    {name: [Result per run]}."""
    results = {name: [] for name, _ in sides}
    for run in range(runs):
        sets = {}
        for i, (name, _) in enumerate(sides):
            folder = os.path.normpath(os.path.join(work, 'side%d' % i, subfolder))
            sets[name] = (folder, fresh_copy(sources, folder))
        order = rotated(sides, run)
        for name, fn in order:
            results[name].append(fn(*sets[name]))
        print('%s, run %d: %s' % (label, run + 1, ', '.join(
            '%s %.3f s' % (name, results[name][-1].seconds) for name, _ in order)), flush=True)
        if run == 0:
            first = None
            for name, _ in sides:
                d = compare(*sets[name])
                first = first or d
                check_same('%s, %s' % (label, name), first, d)
    return results


def median(values):
    return statistics.median(values)


def file_digest(path, h):
    try:
        tags = ID3(path, translate=False, load_v1=False)
        h.update(repr(tags.version).encode())
        h.update(repr(sorted((k, str(v)) for k, v in tags.items())).encode())
    except ID3NoHeaderError:
        h.update(b'no ID3v2 tag')
    with open(path, 'rb') as f:
        f.seek(-128, os.SEEK_END)
        h.update(f.read())


# Reading tags back in mutagen takes longer than the benchmarked work: above
# this many files every k-th file is compared (spread over the whole folder).
CHECK_FILES = 5000


def sample(items):
    step = max(1, -(-len(items) // CHECK_FILES))
    return items[::step]


def digest(paths):
    """The tags of the files as mutagen reads them (version, every frame's
    text, the last 128 bytes where an ID3v1 tag sits), in the given order."""
    h = hashlib.md5()
    for p in sample(paths):
        file_digest(p, h)
    return h.hexdigest()


def folder_digest(folder):
    """digest of the MP3 files of a folder with their names, in name order:
    a rename shows as well as a tag. Every name counts."""
    h = hashlib.md5()
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith('.mp3'))
    h.update('\0'.join(names).encode('utf-8', 'surrogateescape'))
    for name in sample(names):
        h.update(name.encode('utf-8', 'surrogateescape') + b'\0')
        file_digest(os.path.join(folder, name), h)
    return h.hexdigest()


def check_same(what, a, b):
    if a != b:
        sys.exit('%s: the two sides do not read back alike in mutagen' % what)
