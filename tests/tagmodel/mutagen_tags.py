# Tags made and read by mutagen, for the tag model's tests.
#   make-text FILE VERSION ENCODING   tags in one encoding with non-Latin text
#   make-kinds FILE VERSION           every frame kind a save once dropped
#   view FILE                         mutagen's view of the tag, as JSON
#   compare FILE TAGDUMP_JSON         mutagen's text against tagdump's, "OK" or the differences
#   make-pictures FILE VERSION BYTES...  a title, one picture of each size (random bytes) and an object
#   pictures FILE                     version, title and a digest of every picture's and object's data
import hashlib
import json
import random
import sys

from mutagen.id3 import (ID3, APIC, GEOB, COMM, POPM, TALB, TCON, TIT2, TIT3, TPE1, TXXX, USLT, WOAR, WXXX, TRCK)

FRENCH = "Café crème à la française"
GERMAN = "Größe, Übermaß und Straße"
JAPANESE = "日本語のタイトル"
CYRILLIC = "Привет, мир"


def make_text(path, version, enc):
    wide = enc != 0
    t = ID3()
    t.add(TIT2(encoding=enc, text=JAPANESE if wide else FRENCH))
    values = [CYRILLIC, GERMAN] if wide else [GERMAN, FRENCH]
    t.add(TPE1(encoding=enc, text=values if version == 4 else ["/".join(values)]))
    t.add(TALB(encoding=enc, text=GERMAN))
    t.add(TCON(encoding=enc, text="(17)"))
    t.add(COMM(encoding=enc, lang="fra", desc="", text=FRENCH))
    t.add(COMM(encoding=enc, lang="deu", desc=GERMAN if not wide else CYRILLIC, text=GERMAN))
    t.add(TXXX(encoding=enc, desc=CYRILLIC if wide else "Schlüssel", text=JAPANESE if wide else GERMAN))
    t.add(USLT(encoding=enc, lang="jpn", desc="", text=(JAPANESE if wide else FRENCH) + "\n" + GERMAN))
    t.add(WXXX(encoding=enc, desc=CYRILLIC if wide else "Übersicht", url="http://example.org/a b"))
    t.save(path, v2_version=version)


def make_kinds(path, version):
    t = ID3()
    t.add(TIT2(encoding=1, text="Titel"))
    t.add(POPM(email="rated@zero", rating=0, count=42))
    t.add(POPM(email="rated@some", rating=128, count=7))
    t.add(TXXX(encoding=0, desc="empty value", text=""))
    t.add(TXXX(encoding=1, desc="", text="UTF-16 value, empty descriptor"))
    t.add(COMM(encoding=0, lang="eng", desc="empty", text=""))
    t.add(COMM(encoding=1, lang="eng", desc="", text="Comment, UTF-16 empty descriptor"))
    t.add(USLT(encoding=0, lang="eng", desc="", text=""))
    t.add(WXXX(encoding=0, desc="empty url", url=""))
    t.add(WOAR(url="  http://blanks.example/  "))
    t.add(TRCK(encoding=0, text="3/12"))
    if version == 4:
        t.add(TALB(encoding=3, text=["First", ""]))
    t.save(path, v2_version=version)


def view(path):
    t = ID3(path)
    out = {}
    for key, f in sorted(t.items()):
        out[key] = repr(f) if not key.startswith("POPM") else [f.email, f.rating, getattr(f, "count", None)]
    return out


def mutagen_text(f):
    if hasattr(f, "url"):
        return f.url
    text = f.text
    if isinstance(text, str):
        return text
    return "\0".join(str(x) for x in text)


def compare(path, dump_json):
    t = ID3(path)
    dumped = json.loads(dump_json)
    ours = {}
    for fr in dumped["v2"]["frames"]:
        key = (fr["id"], fr.get("descriptor_text"), fr.get("lan"))
        # A genre given as a reference to the ID3v1 table is compared as shown.
        ours[key] = fr.get("genre", fr.get("text"))
    problems = []
    for key, f in t.items():
        fid = key[:4]
        desc = getattr(f, "desc", None)
        lang = getattr(f, "lang", None)
        if fid == "WXXX" or fid == "TXXX":
            lang = None
        k = (fid, desc, lang)
        if fid.startswith("W") and fid != "WXXX":
            k = (fid, None, None)
        if k not in ours:
            problems.append("missing %r (have %r)" % (k, sorted(ours)))
            continue
        want = mutagen_text(f)
        if ours[k] != want:
            problems.append("%r: mutagen %r, tagdump %r" % (k, want, ours[k]))
    print("OK" if not problems else "\n".join(problems))


def make_pictures(path, version, sizes):
    t = ID3()
    t.add(TIT2(encoding=1, text="Before"))
    for i, n in enumerate(sizes):
        data = random.Random(n * 31 + i).randbytes(n)
        t.add(APIC(encoding=i % 2, mime="image/jpeg", type=3 + i, desc="picture %d" % i, data=data))
    t.add(GEOB(encoding=0, mime="application/octet-stream", filename="a.bin", desc="object",
               data=random.Random(5).randbytes(9000)))
    t.save(path, v2_version=version)


def pictures(path):
    t = ID3(path)
    out = {"version": t.version[1], "title": str(t["TIT2"]) if "TIT2" in t else None, "data": {}}
    for f in t.getall("APIC") + t.getall("GEOB"):
        out["data"][f.FrameID + " " + f.desc] = "%d %s" % (len(f.data), hashlib.sha1(f.data).hexdigest())
    return out


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make-text":
        make_text(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "make-kinds":
        make_kinds(sys.argv[2], int(sys.argv[3]))
    elif cmd == "view":
        print(json.dumps(view(sys.argv[2]), sort_keys=True, ensure_ascii=True))
    elif cmd == "compare":
        compare(sys.argv[2], sys.argv[3])
    elif cmd == "make-pictures":
        make_pictures(sys.argv[2], int(sys.argv[3]), [int(n) for n in sys.argv[4:]])
    elif cmd == "pictures":
        print(json.dumps(pictures(sys.argv[2]), sort_keys=True))
