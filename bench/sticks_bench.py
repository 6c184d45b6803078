#!/usr/bin/python3
"""Renames on a USB stick: every file of one folder given its name in upper
case, on an exFAT image (mkfs.exfat on a file, mounted through exfat-fuse on
a loop device) and, where it mounts, a FAT image through fusefat; as whole
processes, at several folder sizes.

The sides, each timed from spawn to exit with the order rotated from run to
run, each on a fresh copy of the first N corpus files (make_corpus.py) in a
folder of its own on the stick:
  window  bench_batchwindows FOLDER uppernames: the main window lists the
          folder, every row selected (Ctrl+A), the case conversion window
          with "all uppercase" on the file names alone (Ctrl+F2), then the
          main window saves (Ctrl+S), which renames every file;
  mv      a shell loop of mv, one process per file, giving each file the
          same name.
With --baseline another build's bench_batchwindows runs the window side as
a third side (an older build, to see what a change did). After the first
run of each size the folders must read back alike in mutagen: names and
tags. Needs root (a loop device, FUSE mounts).

  sticks_bench.py --bench build/bin/bench_batchwindows [--corpus DIR] [--sizes 500,5000]
                  [--fat-sizes 500] [--runs 1] [--baseline <another build's bench_batchwindows>]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402

MV_LOOP = r'''
cd "$1" || exit 1
for f in *.mp3; do
  n=${f%.mp3}
  u=${n^^}
  [ "$u" = "$n" ] || mv -- "$f" "$u.mp3" || exit 1
done
'''

# fusefat carries out a rename onto another spelling of the same name by
# freeing the clusters of that entry, the file's own: the plain loop loses
# every file's data there (and the side saved after it reads them back
# wrong). On FAT the loop goes through a name of its own, as the window does.
MV_LOOP_FAT = r'''
cd "$1" || exit 1
for f in *.mp3; do
  n=${f%.mp3}
  u=${n^^}
  [ "$u" = "$n" ] || { mv -- "$f" "mv-loop-$$.tmp" && mv -- "mv-loop-$$.tmp" "$u.mp3"; } || exit 1
done
'''


class Stick:
    """An image of `kind` (exfat or fat) of `mib` MiB in `work`, mounted
    through FUSE at work/stick until close()."""

    def __init__(self, kind, work, mib):
        self.kind, self.loop = kind, None
        self.image = os.path.join(work, 'stick-%s.img' % kind)
        self.root = os.path.join(work, 'stick-%s' % kind)
        os.makedirs(self.root, exist_ok=True)
        with open(self.image, 'wb') as f:
            f.truncate(mib << 20)
        if kind == 'exfat':
            subprocess.run(['mkfs.exfat', self.image], check=True, stdout=subprocess.DEVNULL)
            self.loop = subprocess.run(['losetup', '-f', '--show', self.image], check=True,
                                       stdout=subprocess.PIPE, text=True).stdout.strip()
            subprocess.run(['mount.exfat-fuse', self.loop, self.root], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        else:
            subprocess.run(['mkfs.vfat', '-F', '32', self.image], check=True, stdout=subprocess.DEVNULL)
            subprocess.run(['fusefat', '-o', 'rw+', self.image, self.root], check=True, stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.ismount(self.root):
                return
            time.sleep(0.05)
        self.close()
        raise RuntimeError('the %s image did not mount' % kind)

    def close(self):
        for _ in range(50):
            if not os.path.ismount(self.root) or \
                    subprocess.run(['fusermount', '-u', self.root], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.2)
        if self.loop:
            subprocess.run(['losetup', '-d', self.loop])
        os.unlink(self.image)


def unavailable(kind):
    if os.geteuid() != 0:
        return 'needs root (a loop device and FUSE mounts)'
    if not os.path.exists('/dev/fuse'):
        return 'no /dev/fuse'
    tools = ['mkfs.exfat', 'mount.exfat-fuse', 'losetup'] if kind == 'exfat' else ['mkfs.vfat', 'fusefat']
    for t in tools + ['fusermount']:
        if not shutil.which(t, path='/usr/sbin:/sbin:/usr/bin:/bin'):
            return '%s is not installed' % t
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bench', required=True, help='bench_batchwindows')
    ap.add_argument('--fat-sizes', default='500', help='file counts on FAT through fusefat ("" for none)')
    ap.add_argument('--baseline', help="another build's bench_batchwindows, run as a third side")
    benchlib.add_common_args(ap, runs=1)
    ap.set_defaults(sizes='500,5000')
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix='orvelle-sticks-bench-')
    table = []
    try:
        env = benchlib.private_env(work)
        phases = {}

        def window(bench, keep):
            def side(folder, paths):
                r = benchlib.run_process([bench, folder, 'uppernames'], env)
                if r.code != 0:
                    sys.exit('%s uppernames failed: %s' % (bench, r.out))
                if keep:
                    phases[len(paths)] = r.out
                return r
            return side

        def mv_loop(folder, paths):
            r = benchlib.run_process(['bash', '-c', MV_LOOP_FAT if kind == 'fat' else MV_LOOP, 'mv-loop', folder], env)
            if r.code != 0:
                sys.exit('the mv loop failed')
            return r

        sides = [('window: Ctrl+A, Ctrl+F2, Ctrl+S', window(args.bench, True)), ('shell loop of mv', mv_loop)]
        if args.baseline:
            sides.append(('the same window, baseline build', window(args.baseline, False)))
        for kind, sizes in (('exfat', args.sizes), ('fat', args.fat_sizes)):
            why = unavailable(kind)
            if why:
                print('%s: skipped, %s' % (kind, why))
                continue
            for n in [int(s) for s in sizes.split(',') if s.strip()]:
                sources = benchlib.corpus_files(os.path.abspath(args.corpus), n)
                need = sum(os.path.getsize(s) for s in sources) * len(sides) * 2 // (1 << 20) + 256
                try:
                    stick = Stick(kind, work, need)
                except (subprocess.CalledProcessError, RuntimeError) as e:
                    print('%s: skipped, %s' % (kind, e))
                    break
                try:
                    results = benchlib.timed_runs('%s, %d files in one folder' % (kind, n), sources, sides,
                                                  args.runs, stick.root,
                                                  lambda folder, paths: benchlib.folder_digest(folder))
                finally:
                    stick.close()
                table.append((kind, n, {k: benchlib.median([r.seconds for r in v]) for k, v in results.items()},
                              phases.pop(n, '')))

        print()
        print('median of %d run(s) per size, whole processes from spawn to exit, order rotated' % args.runs)
        print('%-6s %-36s %8s %10s %12s' % ('', '', 'files', 'seconds', 'ms per file'))
        for kind, n, t, _ in table:
            for name, _ in sides:
                print('%-6s %-36s %8d %10.3f %12.2f' % (kind, name, n, t[name], t[name] / n * 1e3))
        for kind, n, t, ph in table:
            print('%-6s %6d files: window / mv loop %.2fx%s; window phases: %s'
                  % (kind, n, t[sides[0][0]] / t[sides[1][0]],
                     '; window / baseline %.2fx' % (t[sides[0][0]] / t[sides[2][0]]) if args.baseline else '',
                     ', '.join(ph.split('\n')[:4]) if ph else '-'))
        # A rename costs the same in a big folder as in a small one where the
        # time per file stays flat from the smallest size to the largest.
        for kind in sorted({k for k, _, _, _ in table}):
            rows = sorted((n, t) for k, n, t, _ in table if k == kind)
            if len(rows) > 1:
                (n0, t0), (n1, t1) = rows[0], rows[-1]
                print('%-6s ms per file at %d files / at %d: %s' % (
                    kind, n1, n0, ', '.join('%s %.2fx' % (name, (t1[name] / n1) / (t0[name] / n0))
                                            for name, _ in sides)))
        if table:
            print('files read back alike in mutagen (names, tags): yes')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
