#!/usr/bin/python3
"""Fixtures and independent checks for the naming windows (lame, mutagen, struct).

  namingtool.py make DIR JSON          files made by lame and tagged by mutagen
  namingtool.py names DIR JSON         the names a format gives, from mutagen's values
  namingtool.py dump FILE              tags as mutagen and struct read them, as JSON
  namingtool.py audio DIR              audio checksum -> file name for every file of DIR

make: JSON is a list of {"path": relative path, "seconds": audio length,
  "v2": 3|4|null, "frames": [[id, encoding, text...] | ["COMM", enc, lang, desc, text]],
  "v1": {title, artist, album, year, comment, track, genre} | null}.

names: JSON is {"format", "set": 1|2, "track", "digits", "start", "files": [relative
  paths in list order], "selected": [...]}; prints {relative path: new file name}
  for each file the rename would change, computed here from mutagen's values
  by the rule of the format language, without any of the program's code.
"""
import hashlib
import json
import math
import os
import struct
import subprocess
import sys

from mutagen.id3 import ID3, Frames, COMM

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'batch'))
from mp3tool import audio, strip_tags, v1_block  # noqa: E402  (the same fixtures as the batch tests)


def make(root, files):
    for k, f in enumerate(files):
        path = os.path.join(root, f['path'])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        audio(path, f.get('seconds', 0.3), 300 + 40 * k)
        if f.get('v2'):
            tags = ID3()
            for fr in f.get('frames', []):
                if fr[0] == 'COMM':
                    tags.add(COMM(encoding=fr[1], lang=fr[2], desc=fr[3], text=[fr[4]]))
                else:
                    tags.add(Frames[fr[0]](encoding=fr[1], text=fr[2:]))
            tags.save(path, v2_version=f['v2'], v1=0, padding=lambda info: 256)
        if f.get('v1') is not None:
            with open(path, 'ab') as fh:
                fh.write(v1_block(f['v1']))


def v1_of(data):
    if len(data) < 128 or data[-128:-125] != b'TAG':
        return None
    title, artist, album, year, comment, zero, track, genre = struct.unpack('30s30s30s4s28sBBB', data[-125:])
    text = lambda b: b.split(b'\0')[0].decode('latin-1')
    return {'title': text(title), 'artist': text(artist), 'album': text(album), 'year': text(year),
            'comment': text(comment), 'track': track if zero == 0 else 0, 'genre': genre}


def dump(path):
    with open(path, 'rb') as f:
        data = f.read()
    out = {'audio_md5': hashlib.md5(strip_tags(data)).hexdigest(), 'v2version': None, 'frames': {},
           'v1': v1_of(data)}
    if data[:3] == b'ID3':
        out['v2version'] = data[3]
        tags = ID3(path, translate=False, load_v1=False)
        for key, fr in tags.items():
            if fr.FrameID == 'COMM':
                out['frames'][key] = {'lang': fr.lang, 'desc': fr.desc, 'text': [str(t) for t in fr.text]}
            elif hasattr(fr, 'text'):
                out['frames'][key] = [str(t) for t in fr.text]
    return out


# ----------------------------------------------------------------- names

def trim(s):
    return s.strip(' ')


def pad(s, width):
    return s if len(s) >= width else '0' * (width - len(s)) + s


def first_text(tags, fid, version):
    """The frame's text as the tag holds it: v2.4 values apart by NUL; mutagen
    reads a v2.3 text with "/" between values, which is what the tag holds."""
    if tags is None:
        return None
    frames = tags.getall(fid)
    if not frames:
        return None
    return '\0'.join(str(t) for t in frames[0].text)


def placeholder(letter, tags, version, v1, fname, track, digits, counter, v2set):
    if not v2set:
        u = letter.upper()
        if u == 'A': return trim(v1['artist'])
        if u == 'T': return trim(v1['title'])
        if u == 'B': return trim(v1['album'])
        if u == 'Y': return trim(v1['year'])
        if u == 'C': return trim(v1['comment'])
        if u == 'K': return pad(str(v1['track']), track)
        if u == 'F': return fname
        if u == '#': return pad(str(counter), digits)
        return ''
    def text(fid):
        t = first_text(tags, fid, version)
        return None if t is None else t
    def number(fid, total):
        t = text(fid)
        if t is None:
            return ''
        if '/' not in t:
            return '' if total else pad(trim(t), track)
        a, b = t.split('/', 1)
        return pad(trim(b if total else a), track)
    if letter == 'K': return number('TRCK', False)
    if letter == 'k': return number('TRCK', True)
    if letter == 'P': return number('TPOS', False)
    if letter == 'p': return number('TPOS', True)
    u = letter.upper()
    simple = {'A': 'TPE1', 'O': 'TPE2', 'N': 'TPE3', 'M': 'TPE4', 'R': 'TIT1', 'T': 'TIT2', 'S': 'TIT3',
              'B': 'TALB', 'D': 'TRDA'}
    if u in simple:
        t = text(simple[u])
        return '' if t is None else trim(t)
    if u == 'C':
        if tags is None or not tags.getall('COMM'):
            return ''
        return trim('\0'.join(str(t) for t in tags.getall('COMM')[0].text))
    if u == 'G':
        t = text('TCON')
        return '' if t is None else trim(t.split('\0')[0])
    if u == 'Y':
        t = text('TYER' if version == 3 else 'TDRC')
        return '' if t is None else ('0000' + trim(t[:4]))[-4:]
    if u == 'F': return fname
    if u == '#': return pad(str(counter), digits)
    return ''


def clean(name):
    """The name a file gets: forbidden and control characters become "_", the
    name is cut, and it never starts with "." (a hidden file)."""
    out = ''.join('_' if c in '\\/:*?<>|"' or ord(c) < 0x20 or ord(c) == 0x7f else c for c in name)[:250]
    while len((out + '.mp3').encode('utf-8', 'surrogateescape')) > 255:
        out = out[:-1]
    if out.startswith('.'):
        out = '_' + out[1:]
    return out


def names(root, spec):
    fmt = spec['format']
    if ':' in fmt:
        fmt = fmt.split(':', 1)[1].lstrip(' ')
    v2set = spec['set'] == 2
    counter = spec['start']
    current = {f: os.path.join(root, f) for f in spec['files']}
    result = {}
    if '%' not in fmt or len(fmt) < 2:
        return result
    for f in spec['files']:
        if f not in spec['selected']:
            continue
        path = current[f]
        with open(os.path.join(root, f), 'rb') as fh:
            data = fh.read()
        v1 = v1_of(data)
        tags = None
        version = data[3] if data[:3] == b'ID3' else 0
        if version in (3, 4):
            tags = ID3(os.path.join(root, f), translate=False, load_v1=False)
        if (not v2set and v1 is None) or (v2set and data[:3] != b'ID3'):
            continue
        base = os.path.basename(path)
        fname = trim(trim(base)[:-4])
        out, i = '', 0
        while i < len(fmt):
            c = fmt[i]
            if c != '%':
                out += c
            elif i + 1 < len(fmt):
                i += 1
                out += placeholder(fmt[i], tags, version, v1, fname, spec['track'], spec['digits'], counter, v2set)
            i += 1
        new = clean(out)
        target = os.path.join(os.path.dirname(path), new + '.mp3')
        # Another listed file of that name, whatever its case, is a clash.
        if any(p.upper() == target.upper() for g, p in current.items() if g != f):
            new = ''
        if new == '' or base == new + '.mp3':
            continue
        current[f] = target
        result[f] = new + '.mp3'
        counter += 1
    return result


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'make':
        make(sys.argv[2], json.loads(sys.argv[3]))
    elif cmd == 'names':
        json.dump(names(sys.argv[2], json.loads(sys.argv[3])), sys.stdout, ensure_ascii=False)
    elif cmd == 'audio':
        out = {}
        for name in os.listdir(sys.argv[2]):
            path = os.path.join(sys.argv[2], name)
            if os.path.isfile(path):
                with open(path, 'rb') as fh:
                    out[hashlib.md5(strip_tags(fh.read())).hexdigest()] = name
        json.dump(out, sys.stdout, ensure_ascii=False)
    elif cmd == 'dump':
        json.dump(dump(sys.argv[2]), sys.stdout, ensure_ascii=False, sort_keys=True)
    else:
        sys.exit('unknown command')
