# Files whose ID3v2 tags carry the header features a save must not disturb
# when nothing in them changed, built byte by byte with struct (and by
# mutagen and id3v2 for tags as other programs write them).
#   make FOLDER AUDIO   writes the files into FOLDER, each ending with AUDIO's bytes
#   view FILE           mutagen's frame identifiers and the header flags, as JSON
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsync(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and i + 1 < len(data) and (data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


def frame23(fid, body, flags=0):
    return fid.encode() + struct.pack(">IH", len(body), flags) + body


def frame24(fid, body, flags=0):
    return fid.encode() + syncsafe(len(body)) + struct.pack(">H", flags) + body


def header(version, flags, size):
    return b"ID3" + bytes([version, 0, flags]) + syncsafe(size)


# Bodies with bytes that unsynchronisation changes: FF E0 and FF 00 pairs,
# and an FF at the end of a frame.
BINARY = b"\x00image/jpeg\x00\x03cover\x00" + b"\xff\xd8\xff\xe0\x00\x10JFIF\xff\x00\xff\xfb\x90\x64" + b"\xff"
TITLE = b"\x00Title \xff\xe0 sync"
ALBUM = b"\x01\xff\xfeA\x00l\x00b\x00"  # UTF-16 with its BOM (FF FE)


def frames23():
    return frame23("TIT2", TITLE) + frame23("TALB", ALBUM) + frame23("APIC", BINARY)


def v23_unsync():
    body = unsync(frames23()) + b"\x00" * 64
    return header(3, 0x80, len(body)) + body


def v23_unsync_ext():
    frames = frames23()
    padding = 48
    crc = zlib.crc32(frames) & 0xFFFFFFFF
    ext = struct.pack(">IHII", 10, 0x8000, padding, crc)
    body = unsync(ext + frames) + b"\x00" * padding
    return header(3, 0xC0, len(body)) + body


def v23_stale_ext():
    # An extended header whose padding size and CRC say nothing true.
    frames = frames23()
    ext = struct.pack(">IHII", 10, 0x8000, 7, 0x12345678)
    body = ext + frames + b"\x00" * 30
    return header(3, 0x40, len(body)) + body


def v23_dirty_padding():
    # Padding that is not all zero: what a shorter tag left behind.
    body = frames23() + b"\x00" * 12 + b"TPE1 left over by an older, longer tag" + b"\x00" * 20
    return header(3, 0, len(body)) + body


def v24_unsync():
    # The header's flag and each frame's own: unsynchronised bodies, one with
    # a data-length indicator.
    t = unsync(TITLE + b"\x00")
    a = unsync(BINARY)
    frames = frame24("TIT2", t, 0x0002) + frame24("APIC", syncsafe(len(BINARY)) + a, 0x0003)
    body = frames + b"\x00" * 40
    return header(4, 0x80, len(body)) + body


def v24_footer():
    frames = frame24("TIT2", b"\x03Fu\xc3\x9fnote\x00") + frame24("APIC", BINARY)
    return header(4, 0x10, len(frames)) + frames + b"3DI" + bytes([4, 0, 0x10]) + syncsafe(len(frames))


def v24_ext():
    frames = frame24("TIT2", b"\x03Ext\x00") + frame24("TPE1", b"\x00Artist\x00")
    padding = b"\x00" * 20
    crc = zlib.crc32(frames + padding) & 0xFFFFFFFF
    crc5 = bytes([(crc >> 28) & 0x7F, (crc >> 21) & 0x7F, (crc >> 14) & 0x7F, (crc >> 7) & 0x7F, crc & 0x7F])
    ext = syncsafe(4 + 2 + 6 + 2) + b"\x01" + bytes([0x30]) + b"\x05" + crc5 + b"\x01" + b"\x00"
    body = ext + frames + padding
    return header(4, 0x40, len(body)) + body


def v1(title):
    return b"TAG" + title.ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"\0" * 30 + b"1999" + b"\0" * 29 + b"\x05" + b"\x11"


def make(folder, audio_path):
    audio = open(audio_path, "rb").read()
    built = {
        "v23-unsync.mp3": v23_unsync() + audio,
        "v23-unsync-v1.mp3": v23_unsync() + audio + v1(b"Title"),
        "v23-unsync-ext.mp3": v23_unsync_ext() + audio,
        "v23-stale-ext.mp3": v23_stale_ext() + audio,
        "v23-dirty-padding.mp3": v23_dirty_padding() + audio,
        "v24-unsync.mp3": v24_unsync() + audio,
        "v24-footer.mp3": v24_footer() + audio,
        "v24-ext.mp3": v24_ext() + audio,
    }
    for name, data in built.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    from mutagen.id3 import ID3, APIC, COMM, TIT2, TPE1
    for version in (3, 4):
        path = os.path.join(folder, "mutagen-v2%d.mp3" % version)
        with open(path, "wb") as f:
            f.write(audio)
        t = ID3()
        t.add(TIT2(encoding=1, text="Mutagen \u00e9t\u00e9"))
        t.add(TPE1(encoding=0, text="Artist"))
        t.add(COMM(encoding=1, lang="eng", desc="", text="comment"))
        t.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=b"\x89PNG\xff\xe0\xff\x00data"))
        t.save(path, v2_version=version, v1=2)

    path = os.path.join(folder, "id3v2-tool.mp3")
    with open(path, "wb") as f:
        f.write(audio)
    subprocess.run(["id3v2", "-a", "Tool Artist", "-t", "Tool Title", "-A", "Album", "-c", "note", path],
                   check=True, stdout=subprocess.DEVNULL)


def view(path):
    from mutagen.id3 import ID3
    t = ID3(path)
    print(json.dumps({"version": t.version[1], "frames": sorted(t.keys())}))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "view":
        view(sys.argv[2])
