#!/usr/bin/python3
"""Makes and inspects test MP3 files with independent tools (lame, mutagen).

  mp3tool.py audio OUT SECONDS            real MPEG audio made by lame
  mp3tool.py tag FILE JSON                tags written by mutagen (and raw bytes)
  mp3tool.py dump FILE                    tags as mutagen reads them, as JSON

Tag spec (JSON): {"v2": 3|4, "frames": [[kind, ...], ...], "unsync": bool,
  "v22": true (a hand-made version 2.2 tag), "v1": {title, artist, album,
  year, comment, track, genre}}. Frame kinds: ["T", id, text...],
  ["COMM", lang, desc, text], ["USLT", lang, desc, text], ["POPM", user, rating],
  ["W", id, url], ["APIC", bytes] (a front cover of that many bytes).
"""
import hashlib
import json
import math
import struct
import subprocess
import sys

from mutagen.id3 import ID3, Frames, APIC, COMM, USLT, POPM
from mutagen.id3._id3v1 import ParseID3v1


def audio(out, seconds, pitch=None):
    """lame-encoded audio: two tones, or one tone of `pitch` Hz (files that must differ)."""
    rate = 44100
    n = int(rate * float(seconds))
    pcm = bytearray()
    for i in range(n):
        if pitch is None:
            v = int(8000 * math.sin(2 * math.pi * 440 * i / rate) + 3000 * math.sin(2 * math.pi * 1234 * i / rate))
        else:
            v = int(8000 * math.sin(2 * math.pi * pitch * i / rate))
        pcm += struct.pack('<h', v)
    subprocess.run(['lame', '--quiet', '-r', '-s', '44.1', '--bitwidth', '16', '-m', 'm', '--signed',
                    '--little-endian', '-b', '128', '-', out], input=bytes(pcm), check=True)


def v1_block(v1):
    def field(s, n):
        return s.encode('latin-1')[:n].ljust(n, b'\0')
    return (b'TAG' + field(v1.get('title', ''), 30) + field(v1.get('artist', ''), 30) +
            field(v1.get('album', ''), 30) + field(v1.get('year', ''), 4) +
            field(v1.get('comment', ''), 28) + b'\0' + bytes([v1.get('track', 0)]) +
            bytes([v1.get('genre', 255)]))


def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])


def strip_tags(data):
    """The audio bytes: without the ID3v2 tag at the start and ID3v1 at the end."""
    start = 0
    if data[:3] == b'ID3':
        size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
        start = 10 + size + (10 if data[5] & 0x10 else 0)
    end = len(data)
    if end - start >= 128 and data[end - 128:end - 125] == b'TAG':
        end -= 128
    return data[start:end]


def unsynchronise(path):
    """Rewrites the ID3v2.3 tag at the head of path unsynchronised as a whole
    (header flag 0x80): a 0x00 after every 0xFF followed by 0x00, by a byte
    of 0xE0 or above, or by the tag's end."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:4] == b'ID3\x03'
    size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
    body = data[10:10 + size]
    out = bytearray()
    for i, b in enumerate(body):
        out.append(b)
        if b == 0xFF and (i + 1 == len(body) or body[i + 1] == 0 or body[i + 1] >= 0xE0):
            out.append(0)
    header = bytearray(data[:10])
    header[5] |= 0x80
    header[6:10] = syncsafe(len(out))
    with open(path, 'wb') as f:
        f.write(bytes(header) + bytes(out) + data[10 + size:])


def tag(path, spec):
    with open(path, 'rb') as f:
        data = strip_tags(f.read())
    head = b''
    if spec.get('v22'):
        body = b''
        for fid, text in spec.get('frames22', [['TT2', 'Old title']]):
            payload = b'\0' + text.encode('latin-1')
            body += fid.encode() + struct.pack('>I', len(payload))[1:] + payload
        body += b'\0' * 64
        head = b'ID3\x02\x00\x00' + syncsafe(len(body)) + body
    with open(path, 'wb') as f:
        f.write(head + data)
    if spec.get('v2'):
        tags = ID3()
        for fr in spec.get('frames', []):
            kind = fr[0]
            if kind == 'T':
                tags.add(Frames[fr[1]](encoding=0, text=fr[2:]))
            elif kind == 'W':
                tags.add(Frames[fr[1]](url=fr[2]))
            elif kind == 'COMM':
                tags.add(COMM(encoding=0, lang=fr[1], desc=fr[2], text=[fr[3]]))
            elif kind == 'USLT':
                tags.add(USLT(encoding=0, lang=fr[1], desc=fr[2], text=fr[3]))
            elif kind == 'POPM':
                tags.add(POPM(email=fr[1], rating=fr[2]))
            elif kind == 'APIC':
                # A cover of fr[1] bytes, the same for every file.
                body = bytes((i * 7 + 3) % 251 for i in range(fr[1]))
                tags.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=body))
        tags.save(path, v2_version=spec['v2'], v1=0, padding=lambda info: spec.get('padding', 256))
    if spec.get('unsync'):
        unsynchronise(path)
    if spec.get('v1') is not None:
        with open(path, 'ab') as f:
            f.write(v1_block(spec['v1']))


def dump(path):
    with open(path, 'rb') as f:
        data = f.read()
    result = {'size': len(data), 'audio_md5': hashlib.md5(strip_tags(data)).hexdigest(),
              'v2version': None, 'frames': {}, 'v1': None}
    if data[:3] == b'ID3':
        result['v2version'] = data[3]
        result['v2flags'] = data[5]
        if data[3] in (3, 4):
            tags = ID3(path, translate=False, load_v1=False)
            for key, fr in tags.items():
                if fr.FrameID == 'POPM':
                    result['frames'][key] = fr.rating
                elif fr.FrameID == 'USLT':
                    result['frames'][key] = [fr.text]
                elif fr.FrameID == 'APIC':
                    result['frames'][key] = [hashlib.md5(fr.data).hexdigest()]
                elif hasattr(fr, 'url'):
                    result['frames'][key] = [fr.url]
                elif hasattr(fr, 'text'):
                    result['frames'][key] = [str(t) for t in fr.text]
                else:
                    result['frames'][key] = [repr(fr)]
    if len(data) >= 128 and data[-128:-125] == b'TAG':
        raw = data[-128:]
        frames = ParseID3v1(raw) or {}
        result['v1'] = {
            'title': str(frames['TIT2']) if 'TIT2' in frames else '',
            'artist': str(frames['TPE1']) if 'TPE1' in frames else '',
            'album': str(frames['TALB']) if 'TALB' in frames else '',
            'year': str(frames['TDRC']) if 'TDRC' in frames else '',
            'comment': str(frames['COMM']) if 'COMM' in frames else '',
            'track': raw[126] if raw[125] == 0 else 0,
            'genre': raw[127],
        }
    json.dump(result, sys.stdout, sort_keys=True)


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'audio':
        audio(sys.argv[2], sys.argv[3])
    elif cmd == 'tag':
        tag(sys.argv[2], json.loads(sys.argv[3]))
    elif cmd == 'dump':
        dump(sys.argv[2])
    else:
        sys.exit('unknown command')
