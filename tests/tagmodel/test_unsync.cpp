// Unsynchronised saves, checked against mutagen's own decoder: in a version
// 2.3 tag the extended header, the frames and the padding are one stream, so
// an FF never stands before a byte of E0 or more, before a 00 that is not its
// escape, or at the end of the tag (where the audio's sync would follow).
// Version 2.4 frames unsynchronise themselves and must read the same.
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"
#include "tests/tagmodel/oldframes.h"
#include "tests/tagmodel/savedframes.h"
#include "tests/tagmodel/tagtest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace tagtest;

namespace {

struct Unsync : ::testing::Test {
  void SetUp() override {
    BuildLookupTables();
    UnSyncSetting = true;
    SingleCOMMSetting = false;
  }
  void TearDown() override { UnSyncSetting = false; }
};

// The tag as mutagen sees it: its strict decoder's verdict on the stored
// body (version 2.3), the frames it reads, and, for a version 2.3 extended
// header, the padding size and CRC it gives against the decoded frames.
const char* kLook = R"(
import sys, json, struct, zlib
from mutagen.id3 import ID3
from mutagen.id3._util import unsynch
d = open(sys.argv[1], 'rb').read()
v, flags = d[3], d[5]
size = (d[6] << 21) | (d[7] << 14) | (d[8] << 7) | d[9]
body = d[10:10 + size]
out = {"version": v, "flag": bool(flags & 0x80)}
if v == 3 and flags & 0x80:
    try:
        body = unsynch.decode(body)
        out["decoded"] = "ok"
    except ValueError as e:
        out["decoded"] = str(e)
if v == 3 and flags & 0x40:
    n = struct.unpack('>I', body[:4])[0]
    ext, rest = body[4:4 + n], body[4 + n:]
    pos = 0
    while pos + 10 <= len(rest) and rest[pos:pos + 4] != b'\0\0\0\0':
        pos += 10 + struct.unpack('>I', rest[pos + 4:pos + 8])[0]
    out["said"] = struct.unpack('>I', ext[2:6])[0]
    out["padding"] = len(rest) - pos if rest[pos:].count(0) == len(rest) - pos else -1
    if n == 10:
        out["crc"] = ext[6:10] == struct.pack('>I', zlib.crc32(rest[:pos]) & 0xFFFFFFFF)
src = sys.argv[1]
if v == 3 and flags & 0x80 and flags & 0x40 and out.get("decoded") == "ok":
    # mutagen reads as many bytes past an extended header as the header
    # takes, into the audio, which its decoder refuses: its reader is given
    # the tag its decoder made.
    n = len(body)
    src = sys.argv[1] + ".decoded"
    open(src, 'wb').write(d[:5] + bytes([flags & 0x7F, (n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127]) +
                          body + d[10 + size:])
t = ID3(src)
fr = {}
for f in t.values():
    fr[f.FrameID] = f.text[0] if f.FrameID == "TIT2" else f.data.hex()
out["frames"] = fr
print(json.dumps(out, sort_keys=True))
)";

QJsonObject look(const QString& path) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(py(QString::fromLatin1(kLook), {path}))).object();
}

std::string hex(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size())).toHex().toStdString();
}

// The reference rule, as mutagen applies it: a 00 after every FF that is
// followed by 00, by E0 or more, or by nothing.
std::string unsyncRef(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    out += in[i];
    const auto b = static_cast<unsigned char>(in[i]);
    const int nx = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : -1;
    if (b == 0xFF && (nx <= 0 || nx >= 0xE0)) out += '\0';
  }
  return out;
}

// A picture whose bytes hold a sync, an escape-like FF 00 and end in FF; a
// private frame of the same kind.
const std::string kPicData = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF" + bytes({0xFF, 0x00, 0xFF, 0xFF, 0xE1}) +
                             std::string(40, 'x') + bytes({0xFF, 0xD9, 0xFF});
const std::string kPic = std::string("\0image/jpeg\0\3\0", 14) + kPicData;
const std::string kPrivData = bytes({0x01, 0xFF, 0xE0, 0xFF, 0x00, 0x7F, 0xFF});
const std::string kPriv = std::string("me\0", 3) + kPrivData;

std::string frames(int version, bool pictureLast, const std::string& title) {
  auto fr = [&](const std::string& id, const std::string& body) {
    return version == 3 ? frame3(id, body) : frame4(id, body);
  };
  const std::string t = fr("TIT2", text(title));
  return pictureLast ? t + fr("PRIV", kPriv) + fr("APIC", kPic) : t + fr("APIC", kPic) + fr("PRIV", kPriv);
}

// Every room a saved tag can meet: no tag on disk, a tag one byte short of
// the stream the new frames make, exactly that, a byte more, much more; with
// the frames ending in a picture or in another frame that ends in FF; with
// no extended header, one of 6 bytes, one with a CRC. Each save reads the
// same in mutagen and in Orvelle, mutagen's strict decoder takes the stored
// tag, the audio follows the tag unchanged, and a kept extended header
// gives no more padding than there is and the CRC of the frames.
TEST_F(Unsync, SavedTagIsOneStreamThatReadsTheSame) {
  const int none = -1000;
  for (int version : {3, 4})
    for (bool pictureLast : {false, true})
      for (int extLen : {0, 6, 10})
        for (int room : {none, -1, 0, 1, 300}) {
          // Version 4: extended header 6 stands for one with a restrictions
          // byte of FF, which is never unsynchronised.
          if (extLen && (room == none || (version == 4 && extLen == 10))) continue;
          if (version == 4 && room == -1) continue;  // no escape to leave out
          SCOPED_TRACE("version " + std::to_string(version) + (pictureLast ? ", picture last" : ", PRIV last") +
                       ", extended header " + std::to_string(extLen) + ", room " + std::to_string(room));
          std::string file;
          if (room == none) {
            file = audio();
          } else {
            std::string ext;
            if (version == 4 && extLen) {
              ext = syncsafe(8) + bytes({1, 0x10, 1, 0xFF});
            } else if (extLen) {
              ext = be32(static_cast<uint32_t>(extLen)) + bytes({extLen == 10 ? 0x80 : 0, 0}) + be32(0);
              if (extLen == 10) ext += be32(0);
            }
            const std::string plain = ext + frames(version, pictureLast, "Title A");
            std::string body = version == 3 ? unsyncRef(plain) : plain;
            if (room < 0) body.pop_back();  // stored without the last escape: ends in FF
            else body += std::string(static_cast<size_t>(room), '\0');
            file = tag(version, (version == 3 ? 0x80 : 0) | (extLen ? 0x40 : 0), body) + audio();
          }
          const QString p = put("u.mp3", file);
          MP3 m;
          ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
          if (room == none) {
            m.TagHeader_Present(true);
            m.TagHeader_Version(static_cast<uint8_t>(version));
            auto t = std::make_shared<V2TextFrame>();
            t->FrameHeader_FrameID("TIT2");
            t->Content("Title B");
            m.V2Tag.Add(t);
            auto bin = [&](const std::string& id, const std::string& content) {
              auto f = std::make_shared<V2BinFrame>();
              f->FrameHeader_FrameID(id);
              f->Content(content);
              m.V2Tag.Add(f);
            };
            if (pictureLast) {
              bin("PRIV", kPriv);
              bin("APIC", kPic);
            } else {
              bin("APIC", kPic);
              bin("PRIV", kPriv);
            }
          } else {
            ASSERT_EQ(m.V2Tag.Count(), 3);
            EXPECT_EQ(m.V2Tag.Item(2).Content(), pictureLast ? kPriv : kPic);
            id3text::SetFrameText(m.V2Tag.Item(1), QStringLiteral("Title B"), static_cast<uint8_t>(version));
          }
          ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();

          const std::string out = slurp(p);
          ASSERT_GE(out.size(), 10u);
          const auto* b = reinterpret_cast<const unsigned char*>(out.data());
          const size_t end = 10 + ((size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9]);
          ASSERT_LE(end, out.size());
          EXPECT_EQ(out.substr(end), audio()) << "the audio does not follow the tag's size";
          // Where the stream fits the old room, the tag keeps it exactly.
          if (version == 3 && room >= 0) {
            EXPECT_EQ(out.size(), file.size()) << "the tag left its room";
          }
          if (version == 3) {
            EXPECT_NE(b[end - 1], 0xFF) << "the tag ends in FF, before the audio's sync";
          }

          const QJsonObject seen = look(p);
          EXPECT_TRUE(seen["flag"].toBool());
          if (version == 3) {
            EXPECT_EQ(seen["decoded"].toString().toStdString(), "ok");
          }
          const QJsonObject fr = seen["frames"].toObject();
          EXPECT_EQ(fr["TIT2"].toString().toStdString(), "Title B");
          EXPECT_EQ(fr["APIC"].toString().toStdString(), hex(kPicData));
          EXPECT_EQ(fr["PRIV"].toString().toStdString(), hex(kPrivData));
          if (version == 4 && extLen) {
            EXPECT_EQ(hex(out.substr(10, 8)), hex(syncsafe(8) + bytes({1, 0x10, 1, 0xFF})));
          } else if (extLen) {
            ASSERT_TRUE(seen.contains("said")) << "the extended header was dropped";
            EXPECT_GE(seen["padding"].toInt(), 0) << "the padding holds more than zeros";
            EXPECT_LE(seen["said"].toInt(), seen["padding"].toInt()) << "the header names more padding than there is";
            EXPECT_GE(seen["said"].toInt(), seen["padding"].toInt() - 4);
            if (extLen == 10) {
              EXPECT_TRUE(seen["crc"].toBool());
            }
          }

          MP3 again;
          ASSERT_TRUE(MP3::Usable(again.ExploreMP3(p), again));
          ASSERT_EQ(again.V2Tag.Count(), 3);
          EXPECT_EQ(again.V2Tag.Item(1).Content(), "Title B");
          EXPECT_EQ(again.V2Tag.Item(2).Content(), pictureLast ? kPriv : kPic);
          EXPECT_EQ(again.V2Tag.Item(3).Content(), pictureLast ? kPic : kPriv);
        }
}

// A tag of only a kept extended header: the padding size it holds ends in
// FF, and padding follows it. The FF is escaped as the one stream needs, so
// that the padding the header names is there once the tag is decoded.
TEST_F(Unsync, ExtendedHeaderEndingInFFBeforePadding) {
  for (uint32_t padding : {0xFFu, 0x1FFu, 0x100u}) {
    SCOPED_TRACE(padding);
    // An old tag whose frames go: the room is the extended header's 10 bytes
    // and `padding` more, so the new header's padding size is `padding`.
    const std::string ext = be32(6) + bytes({0, 0}) + be32(0);
    const std::string t = frame3("TIT2", text("x"));
    const std::string body = ext + t + std::string(padding - t.size(), '\0');
    const QString p = put("e.mp3", tag(3, 0x40, body) + audio());
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
    ASSERT_EQ(m.V2Tag.Count(), 1);
    m.V2Tag.Remove(1);
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    const std::string out = slurp(p);
    EXPECT_EQ(out.size(), 10 + body.size() + audio().size()) << "the tag left its room";
    const QJsonObject seen = look(p);
    EXPECT_EQ(seen["decoded"].toString().toStdString(), "ok");
    ASSERT_TRUE(seen.contains("said"));
    EXPECT_LE(seen["said"].toInt(), seen["padding"].toInt()) << "the header names more padding than there is";
    EXPECT_GE(seen["said"].toInt(), seen["padding"].toInt() - 4);
    MP3 again;
    ASSERT_TRUE(MP3::Usable(again.ExploreMP3(p), again));
    EXPECT_EQ(again.V2Tag.Count(), 0);
    EXPECT_TRUE(again.TagHeader_ExtHeaderPresent());
  }
}

// What mutagen lays out, unsynchronised by mutagen's own encoder, reads the
// same in Orvelle, and a save of it with unsynchronisation on reads the
// same in mutagen; id3v2 finds the title too.
TEST_F(Unsync, MutagenUnsynchronisedTagsRoundTrip) {
  const QString p = put("m.mp3", audio());
  py(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, TIT2, APIC, PRIV
from mutagen.id3._util import unsynch
t = ID3()
t.add(TIT2(encoding=0, text="Mutagen title"))
t.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=bytes.fromhex(sys.argv[2])))
t.add(PRIV(owner="me", data=bytes.fromhex(sys.argv[3])))
t.save(sys.argv[1], v2_version=3, padding=lambda info: 0)
d = open(sys.argv[1], 'rb').read()
size = (d[6] << 21) | (d[7] << 14) | (d[8] << 7) | d[9]
body = unsynch.encode(d[10:10 + size])
n = len(body)
head = d[:5] + bytes([d[5] | 0x80, (n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
open(sys.argv[1], 'wb').write(head + body + d[10 + size:])
)"),
     {p, QString::fromStdString(hex(kPicData)), QString::fromStdString(hex(kPrivData))});
  ASSERT_TRUE(static_cast<unsigned char>(slurp(p)[5]) & 0x80);
  MP3 m;
  ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
  std::map<std::string, std::string> read;
  for (V2Frame& f : m.V2Tag) read[f.FrameHeader_FrameID()] = f.Content();
  EXPECT_EQ(read, (std::map<std::string, std::string>{{"TIT2", "Mutagen title"}, {"APIC", kPic}, {"PRIV", kPriv}}));
  for (V2Frame& f : m.V2Tag)
    if (f.FrameHeader_FrameID() == "TIT2") id3text::SetFrameText(f, QStringLiteral("Saved title"), 3);
  ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
  const QJsonObject seen = look(p);
  EXPECT_EQ(seen["decoded"].toString().toStdString(), "ok");
  const QJsonObject fr = seen["frames"].toObject();
  EXPECT_EQ(fr["TIT2"].toString().toStdString(), "Saved title");
  EXPECT_EQ(fr["APIC"].toString().toStdString(), hex(kPicData));
  EXPECT_EQ(fr["PRIV"].toString().toStdString(), hex(kPrivData));
  std::string listed;
  EXPECT_EQ(tool(QStringLiteral("id3v2"), {QStringLiteral("-l"), p}, &listed), 0);
  EXPECT_NE(listed.find("Saved title"), std::string::npos) << listed;
}

// Version 2.4 frames flagged as unsynchronised themselves (a picture of
// about 5 KB full of syncs, one with a data-length indicator, a private
// frame), saved with a change of another frame, with unsynchronisation off
// and on: each untouched one keeps its header and stored bytes, byte for
// byte, flag and indicator with them, and mutagen reads every frame as
// before but the changed one, which it reads changed. A frame that is
// changed is written anew; a tag converted to version 2.3 takes every frame
// decoded, as mutagen reads it.
TEST_F(Unsync, UntouchedUnsynchronisedFramesKeepTheirBytes) {
  std::string picture = std::string("\0image/jpeg\0\3\0", 14) + bytes({0xFF, 0xD8, 0xFF, 0xE0});
  for (int i = 0; i < 5300; ++i) picture += static_cast<char>(i % 7 == 0 ? 0xFF : (i % 7 == 1 ? 0xE0 + i % 32 : i % 200));
  const std::string unsyncPicture = unsyncRef(picture);
  ASSERT_GT(unsyncPicture.size(), picture.size() + 100);
  const std::string geob = std::string("\0application/octet-stream\0a.bin\0object\0", 40) + kPrivData + kPicData;
  const std::string apic = frame4("APIC", unsyncPicture, 0, 0x02);
  const std::string geobFrame = frame4("GEOB", syncsafe(static_cast<uint32_t>(geob.size())) + unsyncRef(geob), 0, 0x03);
  const std::string priv = frame4("PRIV", unsyncRef(kPriv), 0, 0x02);
  const std::string file =
      tag(4, 0, frame4("TIT2", text("Title")) + apic + geobFrame + priv + std::string(100, '\0')) + audio();
  struct Case {
    const char* what;
    bool unsync;
    const char* changed;  // the frame given another value
    bool toVersion3;
  };
  const Case cases[] = {
      {"title changed", false, "TIT2", false},
      {"title changed, saved unsynchronised", true, "TIT2", false},
      {"private frame changed", false, "PRIV", false},
      {"private frame changed, saved unsynchronised", true, "PRIV", false},
      {"title changed, converted to 2.3", false, "TIT2", true},
      {"title changed, converted to 2.3 unsynchronised", true, "TIT2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnSyncSetting = c.unsync;
    const QString before = put("before.mp3", file), p = put("f.mp3", file);
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
    ASSERT_EQ(m.V2Tag.Count(), 4);
    const std::string changed = c.changed;
    if (changed == "TIT2") {
      auto t = std::make_shared<V2TextFrame>();
      t->FrameHeader_FrameID("TIT2");
      t->Content("New title");
      m.V2Tag.Add(t);
    } else {
      for (V2Frame& f : m.V2Tag)
        if (f.FrameHeader_FrameID() == "PRIV") f.Content(std::string("me\0", 3) + "new" + bytes({0xFF, 0xE0}));
    }
    if (c.toVersion3) {
      m.TagHeader_FooterPresent(false);
      m.TagHeader_Version(3);
    }
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    const std::string after = slurp(p);
    if (!c.toVersion3) {
      for (const auto& [id, stored] : {std::pair<std::string, std::string>{"APIC", apic}, {"GEOB", geobFrame}, {"PRIV", priv}}) {
        if (id == changed) continue;
        EXPECT_NE(after.find(stored), std::string::npos) << id << " was not kept byte for byte";
      }
    }
    const QStringList views = mutagenFrames({before, p});
    ASSERT_EQ(views.size(), 2);
    bool readBefore = false, readAfter = false;
    EXPECT_EQ(mutagenEntries(views[1], QString::fromStdString(changed), &readAfter),
              mutagenEntries(views[0], QString::fromStdString(changed), &readBefore));
    EXPECT_TRUE(readBefore && readAfter);
    const std::string now = py(QStringLiteral("import sys\nfrom mutagen.id3 import ID3\nt=ID3(sys.argv[1])\n"
                                              "print(t.version[1], t['TIT2'].text[0], t.getall('PRIV')[0].data.hex())"),
                               {p});
    const std::string privData = changed == "PRIV" ? "6e6577ffe0" : hex(kPrivData);
    EXPECT_EQ(now, std::to_string(c.toVersion3 ? 3 : 4) + (changed == "TIT2" ? " New title " : " Title ") + privData + "\n");
  }
}

// A frame nobody changed, of every second flag byte (unsynchronised, with
// a data-length indicator, both, neither) and every kind of body (a text
// without FF, data stored unsynchronised, data holding FF E0 as it is), in
// a tag flagged unsynchronised or not, goes back byte for byte when the
// title is saved: found by a scan of the new file for the old frame's
// bytes, and read by mutagen as before. Only where the tag's flag alone
// unsynchronised the frame and the tag written is not flagged so does the
// frame take the flag itself, its body unchanged.
TEST_F(Unsync, UntouchedFrameKeepsItsFlagsAndBodyWhateverItsUnsynchronisation) {
  struct Body {
    const char* what;
    std::string id;
    std::string decoded;  // the body's data as meant
    std::string stored;   // as stored where unsynchronisation applies
  };
  const std::string escaped = std::string("me\0", 3) + bytes({0x01, 0xFF, 0xE0, 0x7F});
  const std::string asIs = std::string("me\0", 3) + bytes({0x01, 0xFF, 0xE0, 0x7F});
  const Body kinds[] = {
      {"text without FF", "TALB", text("Album"), text("Album")},
      {"data stored unsynchronised", "PRIV", escaped, unsyncRef(escaped)},
      {"data holding FF E0 as it is", "PRIV", asIs, asIs},
  };
  for (const Body& k : kinds)
    for (int flags : {0x00, 0x01, 0x02, 0x03})
      for (int header : {0x00, 0x80})
        for (bool setting : {false, true}) {
          const bool unsynced = (flags & 0x02) || header;
          // The body as it lies: unsynchronised where a flag says so, the
          // data's length before it where the indicator is set.
          std::string body = unsynced ? k.stored : k.decoded;
          if (!unsynced && k.stored != k.decoded) continue;  // literal FF 00: not this table's
          // Data stored as it is with unsynchronisation on is unsynchronised
          // by the setting: not kept, and not this table's.
          if (setting && body == k.decoded && UnsyncBytes(body) != body) continue;
          if (flags & 0x01) body = syncsafe(static_cast<uint32_t>(k.decoded.size())) + body;
          const std::string old = frame4(k.id, body, 0, flags);
          SCOPED_TRACE(std::string(k.what) + ", flags " + std::to_string(flags) + ", tag flags " +
                       std::to_string(header) + (setting ? ", saved unsynchronised" : ""));
          UnSyncSetting = setting;
          const std::string file =
              tag(4, header, frame4("TIT2", text("Title")) + old + std::string(64, '\0')) + audio();
          const QString before = put("before.mp3", file), p = put("f.mp3", file);
          MP3 m;
          ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
          ASSERT_EQ(m.V2Tag.Count(), 2);
          id3text::SetFrameText(m.V2Tag.Item(1), QStringLiteral("New title"), 4);
          ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
          const std::string after = slurp(p);
          const bool tagSaysSo = static_cast<unsigned char>(after[5]) & 0x80;
          std::string expected = old;
          if (header && !(flags & 0x02) && k.stored != k.decoded && !tagSaysSo) expected[9] = static_cast<char>(flags | 0x02);
          EXPECT_NE(after.find(expected), std::string::npos)
              << "not kept byte for byte: " << hex(after.substr(0, 10 + file.size() - audio().size()));
          const QStringList views = mutagenFrames({before, p});
          ASSERT_EQ(views.size(), 2);
          bool readBefore = false, readAfter = false;
          EXPECT_EQ(mutagenEntries(views[1], QStringLiteral("TIT2"), &readAfter),
                    mutagenEntries(views[0], QStringLiteral("TIT2"), &readBefore));
          EXPECT_TRUE(readBefore && readAfter);
          MP3 again;
          ASSERT_TRUE(MP3::Usable(again.ExploreMP3(p), again));
          ASSERT_EQ(again.V2Tag.Count(), 2);
          EXPECT_EQ(again.V2Tag.Item(2).Content(), m.V2Tag.Item(2).Content());
        }
}

}  // namespace
