# mutagen's reading of the ID3v2 frames of many files, one JSON line per file
# given on the command line (or one path a line on stdin with "-"): a list of
# readings, each every frame it takes, in the order of the tag and not merged
# with others of its key, as [frame ID, SHA-1 of its data as mutagen writes
# it again]. A version 2.4 tag whose frame sizes mutagen takes as plain
# numbers (as a program once wrote them) has a second reading, with the
# sizes syncsafe as the standard has them. Frames it
# does not know by their data with the frame's own unsynchronisation and
# data-length indicator taken out as mutagen takes them out of the frames it
# knows. A file mutagen reads no tag from gives null. The frames are read from
# the tag's own bytes, as its size gives them: mutagen itself reads as many
# bytes more as an extended header takes, into the audio, and then takes a
# version 2.3 tag flagged as unsynchronised as stored (the audio's FF FB
# cannot be unsynchronised), whatever its frames hold.
import hashlib
import json
import sys

from mutagen.id3 import _tags
from mutagen.id3._tags import ID3Header, read_frames, determine_bpi
from mutagen.id3._util import BitPaddedInt
from mutagen.id3._util import unsynch, error, ID3NoHeaderError
from mutagen.id3._frames import Frame


def digest(b):
    return hashlib.sha1(b).hexdigest()


def unknown_data(header, raw):
    data = raw[10:]
    flags = int.from_bytes(raw[8:10], "big")
    if header.version >= ID3Header._V24:
        if flags & (Frame.FLAG24_COMPRESS | Frame.FLAG24_DATALEN):
            data = data[4:]
        if flags & Frame.FLAG24_UNSYNCH or header.f_unsynch:
            try:
                data = unsynch.decode(data)
            except ValueError:
                pass
    return data


def frames_of(path):
    try:
        with open(path, "rb") as f:
            header = ID3Header(f)
            want = header.size - f.tell()
            data = f.read(want)
            if want < 0 or len(data) != want:
                return None
    except Exception:
        return None
    readings = [reading(header, data)]
    if header.version >= ID3Header._V24 and determine_bpi(data, header.known_frames) is int:
        chosen = _tags.determine_bpi
        _tags.determine_bpi = lambda d, f: BitPaddedInt
        try:
            readings.append(reading(header, data))
        finally:
            _tags.determine_bpi = chosen
    return readings


def reading(header, data):
    try:
        known, unknown, _ = read_frames(header, data, header.known_frames)
    except Exception:
        return []
    out = []
    for fr in known:
        try:
            body = fr._writeData()
        except Exception:
            body = repr(fr).encode("utf-8", "replace")
        out.append([fr.FrameID, digest(body)])
    for raw in unknown:
        out.append([raw[:4].decode("latin-1"), digest(unknown_data(header, raw))])
    return out


def main():
    paths = sys.argv[1:]
    if paths == ["-"]:
        paths = [line.rstrip("\n") for line in sys.stdin]
    for p in paths:
        print(json.dumps(frames_of(p)))


if __name__ == "__main__":
    main()
