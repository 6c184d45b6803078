// Reading and writing whole files, checked against files built byte by byte
// and against independent tools (mutagen, ffprobe, id3v2).
#include "platform/files.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/SaveBatch.h"
#include "tests/fuzz/roundtrip.h"
#include "tests/tagmodel/tagtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <zlib.h>
#include <gtest/gtest.h>
#include <random>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace tagtest;

namespace {

struct Files : ::testing::Test {
  void SetUp() override {
    BuildLookupTables();
    UnSyncSetting = false;
    SingleCOMMSetting = false;
  }
  void TearDown() override { UnSyncSetting = false; }
};

// Temporary copies left in the folder of `p` (hidden names the saves make).
int copiesBeside(const QString& p) {
  return static_cast<int>(QDir(QFileInfo(p).absolutePath())
                              .entryList({".orvelle-*", "*.tmp"}, QDir::Files | QDir::Hidden | QDir::System)
                              .size());
}

ino_t inode(const QString& p) {
  struct stat st {};
  ::stat(p.toUtf8().constData(), &st);
  return st.st_ino;
}

std::string zlibStream(const std::string& data) {
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(len);
  return out;
}

std::map<std::string, std::string> frames(MP3& m) {
  std::map<std::string, std::string> r;
  for (V2Frame& f : m.V2Tag) {
    std::string k = f.FrameHeader_FrameID();
    std::string v = f.Kind() == std::string("popm") ? f.User() + "/" + std::to_string(f.Rating()) : f.Content();
    if (f.Kind() == std::string("ldc")) k += ":" + f.Lan() + ":" + f.Descriptor();
    if (f.Kind() == std::string("usertextweb")) k += ":" + f.Descriptor();
    r[k] = v;
  }
  return r;
}

// The audio between the tags: everything after the ID3v2 tag and before the ID3v1 block.
std::string audioOf(const std::string& file) {
  size_t start = 0;
  if (file.compare(0, 3, "ID3") == 0) {
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    start = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) + ((b[5] & 0x10) ? 10 : 0);
  }
  size_t end = file.size();
  if (end >= 128 && QByteArray::fromStdString(file.substr(end - 128, 3)).toUpper() == "TAG") end -= 128;
  return file.substr(start, end - start);
}

const QString kMutagenDump = QStringLiteral(R"(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
out = {"version": t.version[1], "frames": {}}
for k, f in t.items():
    if hasattr(f, "text"): v = [str(x) for x in f.text]
    elif hasattr(f, "url"): v = f.url
    elif k.startswith("POPM"): v = [f.email, f.rating, getattr(f, "count", 0)]
    else: v = repr(f)
    out["frames"][k] = v
print(json.dumps(out, sort_keys=True))
)");

// ---------------------------------------------------------------------------
// Status byte and bad input

TEST_F(Files, StatusOfSmallFilesFoldersAndFifos) {
  MP3 m;
  EXPECT_EQ(m.ExploreMP3(put("a.mp3", std::string(400, 'x'))), 0);
  EXPECT_EQ(m.ExploreMP3(put("b.mp3", std::string(401, 'x'))), 176);
  EXPECT_EQ(m.ExploreMP3(put("c.mp3", "")), 0);
  const QString d = dir() + "/folder.mp3";
  QDir().mkpath(d);
  EXPECT_EQ(m.ExploreMP3(d), 0);
  const QString fifo = dir() + "/fifo.mp3";
  ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
  EXPECT_EQ(m.ExploreMP3(fifo), 0);
  EXPECT_EQ(m.ExploreMP3(dir() + "/missing.mp3"), 0);
}

TEST_F(Files, MangledFilesGiveAStatusNeverACrash) {
  std::mt19937 rng(1234);
  const std::string good = tag(3, 0, frame3("TIT2", std::string("\0Title", 6)) + frame3("COMM", std::string("\0engd\0c", 7)) +
                                          frame3("PRIV", "owner") + std::string(64, '\0')) + audio().substr(0, 4000);
  for (int i = 0; i < 300; ++i) {
    std::string f = good;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) f[rng() % 120] = static_cast<char>(rng() % 256);
    if (i % 7 == 0) f[5] = static_cast<char>(0x80 | (rng() % 256));
    if (i % 11 == 0) f.resize(rng() % 600);
    const QString p = put("m.mp3", f);
    MP3 m;
    const uint8_t st = m.ExploreMP3(p);
    EXPECT_EQ(st & 7, 0);
    if (!MP3::Usable(st, m)) continue;
    m.ID3V1_Present(true);
    m.ID3V1_Title("x");
    if (m.WriteTags(false, false)) {
      MP3 again;
      EXPECT_TRUE(again.ExploreMP3(p) & kExploreOpened);
      EXPECT_EQ(again.ID3V1_Title(), "x");
    } else {
      EXPECT_EQ(copiesBeside(p), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Tags built byte by byte

TEST_F(Files, Version23FramesInFileOrder) {
  const std::string body = frame3("TIT2", std::string("\0Title\0", 7)) + frame3("abcd", "skipped") +
                           frame3("COMM", std::string("\0engdesc\0text", 13)) + frame3("COMM", std::string("\0deu\0zwei", 9)) +
                           frame3("XABC", "experimental") + frame3("TCMP", std::string("\0" "1", 2)) +
                           frame3("POPM", std::string("me\0\x80\0\0\1\0", 8)) + frame3("TXXX", std::string("\0k\0v", 4)) +
                           frame3("WOAR", " http://x ") + std::string(100, '\0');
  const QString p = put("a.mp3", tag(3, 0, body) + audio());
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  std::string order;
  for (V2Frame& f : m.V2Tag) order += f.FrameHeader_FrameID() + " ";
  // A frame whose identifier no program knows is kept too: a save must not drop it.
  EXPECT_EQ(order, "TIT2 abcd COMM COMM XABC TCMP POPM TXXX WOAR ");
  auto fr = frames(m);
  EXPECT_EQ(fr["TIT2"], "Title");
  EXPECT_EQ(fr["COMM:eng:desc"], "text");
  EXPECT_EQ(fr["COMM:deu:"], "zwei");
  EXPECT_EQ(fr["XABC"], "experimental");
  EXPECT_EQ(fr["TCMP"], std::string("\0" "1", 2));
  EXPECT_EQ(fr["POPM"], "me/128");
  EXPECT_EQ(m.V2Tag.Item(7).Counter(), bytes({0, 0, 1, 0}));
  EXPECT_EQ(fr["TXXX:k"], "v");
  EXPECT_EQ(fr["WOAR"], "http://x");
  EXPECT_EQ(m.MP3Header_MPEG(), "MPEG-1.0 ");
  EXPECT_EQ(m.MP3Header_Layer(), "Layer III");
  EXPECT_EQ(m.MP3Header_BitRate(), 128000);
  EXPECT_EQ(m.MP3Header_Frequence(), 44100);
}

// The MPEG header is the first valid header among 32764 positions after the
// tag that a second header follows at the frame's length (417 bytes here);
// its last three bytes and the second header may lie beyond them; a header
// further on is not seen.
TEST_F(Files, MpegHeaderSearchCoversExactlyItsWindow) {
  const std::string header = bytes({0xFF, 0xFB, 0x90, 0x64});  // MPEG-1 Layer III 128 kbit/s 44.1 kHz joint
  const std::string tagBytes = tag(3, 0, frame3("TIT2", std::string("\0T", 2)) + std::string(500, '\0'));
  struct Case { bool withTag; size_t at; bool found; };
  const Case cases[] = {{false, 0, true},     {false, 4095, true},  {false, 4096, true}, {false, 8190, true},
                        {false, 32763, true}, {false, 32764, false}, {true, 0, true},     {true, 4095, true},
                        {true, 32763, true},  {true, 32764, false}};
  for (const Case& c : cases) {
    std::string f = c.withTag ? tagBytes : std::string();
    const size_t base = f.size();
    f += std::string(40000, '\0');
    f.replace(base + c.at, 4, header);
    f.replace(base + c.at + 417, 4, header);
    MP3 m;
    ASSERT_TRUE(m.ExploreMP3(put("s.mp3", f)) & kExploreMPEG);
    const std::string what = std::to_string(c.withTag) + "/" + std::to_string(c.at);
    EXPECT_EQ(m.MP3Header_BitRate(), c.found ? 128000 : 0) << what;
    // Nothing found gives no figures (not those of four zero bytes).
    EXPECT_EQ(m.mpeg().Found(), c.found) << what;
    EXPECT_EQ(m.MP3Header_Channel(), c.found ? "Joint Stereo" : "") << what;
    EXPECT_EQ(m.MP3Header_Layer(), c.found ? "Layer III" : "") << what;
    EXPECT_EQ(m.MP3Header_MPEG(), c.found ? "MPEG-1.0 " : "") << what;
    EXPECT_EQ(m.MP3Header_Frequence(), c.found ? 44100 : 0) << what;
  }
}

TEST_F(Files, Version24UnsyncLengthIndicatorCompressionFooter) {
  const std::string plain = std::string("\0Compressed title", 17);
  const std::string body =
      frame4("TIT2", std::string("\0A\xFF\0B", 5), 0, 0x02) +                       // unsynchronised
      frame4("TPE1", syncsafe(7) + std::string("\0Artist", 7), 0, 0x01) +            // length indicator
      frame4("TALB", syncsafe(17) + zlibStream(plain), 0, 0x09) +                    // compressed
      frame4("TCON", std::string("\0Rock", 5)) + std::string(50, '\0');
  std::string t = tag(4, 0x10, body);
  t += "3DI" + t.substr(3, 7);
  const QString p = put("a.mp3", t + audio());
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  EXPECT_TRUE(m.TagHeader_FooterPresent());
  auto fr = frames(m);
  EXPECT_EQ(fr["TIT2"], std::string("A\xFF" "B"));
  EXPECT_EQ(fr["TPE1"], "Artist");
  EXPECT_EQ(fr["TALB"], "Compressed title");
  EXPECT_EQ(fr["TCON"], "Rock");
  EXPECT_EQ(m.MP3Header_BitRate(), 128000);  // found behind the footer
  // Written back: valid frames that mutagen reads with the same values.
  m.Changed(true);
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string out = py(kMutagenDump, {p});
  EXPECT_NE(out.find("\"TALB\": [\"Compressed title\"]"), std::string::npos) << out;
  EXPECT_NE(out.find("\"TPE1\": [\"Artist\"]"), std::string::npos) << out;
  EXPECT_NE(out.find("\"TCON\": [\"Rock\"]"), std::string::npos) << out;
}

TEST_F(Files, Version23CompressedFrameAndExtendedHeader) {
  const std::string plain = std::string("\0Squeezed", 9);
  const std::string ext = be32(6) + bytes({0, 0, 0, 0, 0, 0});
  const std::string body = ext + frame3("TIT2", be32(9) + zlibStream(plain), 0, 0x80) +
                           frame3("TALB", be32(9) + "garbage!", 0, 0x80) + std::string(40, '\0');
  const QString p = put("a.mp3", tag(3, 0x40, body) + audio());
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  EXPECT_TRUE(m.TagHeader_ExtHeaderPresent());
  EXPECT_EQ(frames(m)["TIT2"], "Squeezed");
  // A frame that does not inflate stays, empty, and keeps its bytes.
  ASSERT_EQ(m.V2Tag.Count(), 2);
  EXPECT_EQ(m.V2Tag.Item(2).Content(), "");
  // Saved unchanged, the tag keeps every byte, its extended header too.
  const std::string before = slurp(p);
  m.Changed(true);
  ASSERT_TRUE(m.WriteTags(false, false));
  EXPECT_EQ(slurp(p), before);
  auto artist = std::make_shared<V2TextFrame>();
  artist->FrameHeader_FrameID("TPE1");
  artist->Content("A");
  m.V2Tag.Add(artist);
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string after = slurp(p);
  EXPECT_NE(after.find(frame3("TALB", be32(9) + "garbage!", 0, 0x80)), std::string::npos);
  // The kept extended header states the padding that follows the frames.
  EXPECT_EQ(after.substr(10, 10), be32(6) + bytes({0, 0}) + be32(40 - 12));
}

TEST_F(Files, ExtendedHeaderTagIsRewrittenInPlace) {
  const std::string ext = be32(6) + bytes({0, 0, 0, 0, 0, 0});
  const std::string body = ext + frame3("TIT2", std::string("\0Old", 4)) + std::string(200, '\0');
  const QString p = put("a.mp3", tag(3, 0x40, body) + audio());
  const ino_t before = inode(p);
  const size_t len = slurp(p).size();
  for (int i = 0; i < 3; ++i) {
    MP3 m;
    m.ExploreMP3(p);
    auto f = std::make_shared<V2TextFrame>();
    f->FrameHeader_FrameID("TIT2");
    f->Content("New " + std::to_string(i));
    m.V2Tag.Add(f);
    ASSERT_TRUE(m.WriteTags(false, false));
  }
  EXPECT_EQ(inode(p), before);
  EXPECT_EQ(slurp(p).size(), len);
  MP3 m;
  m.ExploreMP3(p);
  EXPECT_EQ(frames(m)["TIT2"], "New 2");
  EXPECT_TRUE(m.TagHeader_ExtHeaderPresent());
}

TEST_F(Files, Version23UnsynchronisedTagReadThroughCopy) {
  const std::string frames23 = frame3("TIT2", std::string("\0A\xFF\xE0Z", 5)) + frame3("TALB", std::string("\0B\xFF", 3));
  const std::string body = UnsyncBytes(frames23) + std::string(30, '\0');
  const QString p = put("a.mp3", tag(3, 0x80, body) + audio());
  const auto leftovers = [] { return QDir(QDir::tempPath()).entryList({"ID3*"}, QDir::Files).size(); };
  const auto before = leftovers();
  MP3 m;
  EXPECT_EQ(m.ExploreMP3(p), 248);
  EXPECT_TRUE(m.TagHeader_UnSync());
  EXPECT_EQ(m.MP3File_FileName(), p);
  EXPECT_EQ(m.MP3File_OrigFileName(), "");
  EXPECT_EQ(leftovers(), before);
  EXPECT_EQ(frames(m)["TIT2"], std::string("A\xFF\xE0Z"));
  EXPECT_EQ(frames(m)["TALB"], std::string("B\xFF"));
  EXPECT_TRUE(MP3::Usable(248, m));
}

// The resynchronised tag lives in memory: a temporary folder where nothing
// can be created changes nothing, and no file is left behind.
TEST_F(Files, UnsynchronisedTagIsResynchronisedInMemory) {
  const std::string body = UnsyncBytes(frame3("TIT2", std::string("\0A\xFF\xE0", 4))) + std::string(30, '\0');
  const QString p = put("a.mp3", tag(3, 0x80, body) + audio());
  const std::string original = slurp(p);
  const QByteArray oldTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", "/proc");  // a folder where no file can be created
  MP3 m;
  const uint8_t st = m.ExploreMP3(p);
  qputenv("TMPDIR", oldTmp);
  EXPECT_EQ(st, 248);
  EXPECT_TRUE(MP3::Usable(st, m));
  EXPECT_EQ(m.MP3File_FileName(), p);
  EXPECT_EQ(m.MP3File_OrigFileName(), "");
  EXPECT_EQ(frames(m)["TIT2"], std::string("A\xFF\xE0"));
  EXPECT_EQ(slurp(p), original);
  m.ID3V1_Present(true);
  m.ID3V1_Title("t");
  ASSERT_TRUE(m.WriteTags(false, false));
  // Only the ID3v1 tag changed: the ID3v2 tag keeps its bytes.
  EXPECT_EQ(slurp(p).substr(0, original.size() - audio().size()), original.substr(0, original.size() - audio().size()));
  auto album = std::make_shared<V2TextFrame>();
  album->FrameHeader_FrameID("TALB");
  album->Content("B");
  m.V2Tag.Add(album);
  ASSERT_TRUE(m.WriteTags(false, false));
  MP3 again;
  EXPECT_EQ(again.ExploreMP3(p), 240);  // written without unsynchronisation, as the setting says
  EXPECT_EQ(frames(again)["TIT2"], std::string("A\xFF\xE0"));
  EXPECT_EQ(again.ID3V1_Title(), "t");
}

TEST_F(Files, ID3v1LayoutsAndTrimming) {
  struct Case { std::string block; std::string title, comment, year; int track, genre; } cases[] = {
      // An ID3v1.0 comment of 30 characters is read whole.
      {v1block("Title", "Art", "Alb", "1999", std::string(30, 'c'), -1, 17), "Title", std::string(30, 'c'), "1999", 0, 17},
      {v1block("  Spaced  ", "", "", "", "Comment", 12, 200), "Spaced", "Comment", "", 12, 255},
  };
  for (const auto& c : cases) {
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(put("a.mp3", audio() + c.block)), 176);
    EXPECT_TRUE(m.ID3V1_Present());
    EXPECT_EQ(m.ID3V1_Title(), c.title);
    EXPECT_EQ(m.ID3V1_Comment(), c.comment);
    EXPECT_EQ(m.ID3V1_Year(), c.year);
    EXPECT_EQ(m.ID3V1_Track(), c.track);
    EXPECT_EQ(m.ID3V1_Genre(), c.genre);
  }
}

TEST_F(Files, Version22TagIsKeptByteForByte) {
  const std::string v22 = tag(2, 0, std::string("TT2\0\0\x06\0Title", 13) + std::string(20, '\0'));
  const QString p = put("a.mp3", v22 + audio());
  MP3 m;
  const uint8_t st = m.ExploreMP3(p);
  EXPECT_EQ(st & kExploreFrames, 0);
  EXPECT_TRUE(m.TagHeader_Present());
  EXPECT_EQ(m.TagHeader_Version(), 2);
  EXPECT_EQ(m.V2Tag.Count(), 0);
  auto f = std::make_shared<V2TextFrame>();
  f->FrameHeader_FrameID("TIT2");
  f->Content("x");
  EXPECT_THROW(m.V2Tag.Add(f), VBError);
  m.ID3V1_Present(true);
  m.ID3V1_Artist("Artist");
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string after = slurp(p);
  EXPECT_EQ(after.substr(0, v22.size() + audio().size()), v22 + audio());
  EXPECT_EQ(after.size(), v22.size() + audio().size() + 128);
  // Removed by the user, it goes.
  m.RemoveID3V2();
  ASSERT_TRUE(m.WriteTags(false, false));
  EXPECT_EQ(audioOf(slurp(p)), audio());
  EXPECT_NE(slurp(p).compare(0, 3, "ID3"), 0);
}

// The IDs of a version 4 tag's frames walked strictly by 7-bit sizes, up to
// the padding; "!" marks a size that leads nowhere.
std::string strictV4Walk(const std::string& file, std::map<std::string, std::string>* bodies = nullptr) {
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  const size_t end = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]);
  std::string ids;
  for (size_t at = 10; at + 10 <= end && file[at] != '\0';) {
    const std::string id = file.substr(at, 4);
    uint32_t size = 0;
    for (int i = 4; i < 8; ++i) {
      if (b[at + i] & 0x80) return ids + "!";
      size = size * 128 + b[at + i];
    }
    if (at + 10 + size > end) return ids + "!";
    if (bodies) (*bodies)[id] = file.substr(at + 10, size);
    ids += id + " ";
    at += 10 + size;
  }
  return ids;
}

// Some programs write version 4 frame sizes as plain 32-bit numbers: the
// frames behind the first such size of 256 or more must still be read, and a
// save writes every size back in 7-bit bytes.
TEST_F(Files, Version24PlainFrameSizesAreReadAndWrittenBack) {
  auto plain = [](const std::string& id, const std::string& body, int f2 = 0) {
    return id + be32(static_cast<uint32_t>(body.size())) + '\0' + static_cast<char>(f2) + body;
  };
  std::string longTitle, comment, priv = std::string("owner") + '\0', sealed;
  while (longTitle.size() < 299) longTitle += "a long title, ";
  longTitle.resize(299);
  while (comment.size() < 395) comment += "words of a comment ";
  comment.resize(395);
  for (int i = 0; i < 994; ++i) priv += static_cast<char>(1 + i % 7);
  for (int i = 0; i < 300; ++i) sealed += static_cast<char>(0x80 + i % 50);
  const std::string body = plain("TIT2", '\0' + longTitle) + plain("TPE1", std::string("\0Artist", 7)) +
                           plain("COMM", std::string("\0eng\0", 5) + comment) + plain("PRIV", priv) +
                           plain("TALB", sealed, 0x04) +  // encrypted: kept as read
                           frame4("TRCK", std::string("\0" "7", 2)) + plain("TCON", std::string("\0Jazz", 5)) +
                           std::string(40, '\0');
  const std::string file = tag(4, 0, body) + audio();
  ASSERT_NE(strictV4Walk(file).find('!'), std::string::npos);  // the fixture really is mis-sized
  const QString p = put("plain.mp3", file);
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  std::string order;
  for (V2Frame& f : m.V2Tag) order += f.FrameHeader_FrameID() + " ";
  EXPECT_EQ(order, "TIT2 TPE1 COMM PRIV TALB TRCK TCON ");
  auto fr = frames(m);
  EXPECT_EQ(fr["TIT2"], longTitle);
  EXPECT_EQ(fr["COMM:eng:"], comment);
  EXPECT_EQ(fr["PRIV"], priv);
  EXPECT_EQ(fr["TRCK"], "7");
  EXPECT_EQ(fr["TCON"], "Jazz");

  auto artist = std::make_shared<V2TextFrame>();
  artist->FrameHeader_FrameID("TPE1");
  artist->Content("New artist");
  m.V2Tag.Add(artist);
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string out = slurp(p);
  std::map<std::string, std::string> bodies;
  EXPECT_EQ(strictV4Walk(out, &bodies), "TIT2 COMM PRIV TALB TRCK TCON TPE1 ");
  EXPECT_EQ(bodies["TALB"], sealed);
  EXPECT_EQ(sha(audioOf(out)), sha(audio()));
  const std::string dump = py(kMutagenDump, {p});
  EXPECT_NE(dump.find("\"TIT2\": [\"" + longTitle + "\"]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"COMM::eng\": [\"" + comment + "\"]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"TPE1\": [\"New artist\"]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"TRCK\": [\"7\"]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"TCON\": [\"Jazz\"]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("PRIV:owner"), std::string::npos) << dump;
}

// mutagen writes no version 4 tag with plain sizes, but its version 3 tag
// labelled version 4 is what those programs produce: frames of both
// versions alike, sizes in 8-bit bytes.
TEST_F(Files, MutagenFramesUnderAVersion4LabelSurviveASave) {
  const QString made = put("made.mp3", audio());
  py(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, COMM, USLT, APIC
t = ID3()
t.add(TIT2(encoding=1, text="Wide title " * 20))
t.add(USLT(encoding=0, lang="eng", desc="", text="la la la " * 60))
t.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=b"\x89PNG" + bytes(range(256)) * 8))
t.add(TPE1(encoding=0, text="Artist"))
t.add(COMM(encoding=0, lang="eng", desc="", text="A comment"))
t.add(TALB(encoding=0, text="Album"))
t.save(sys.argv[1], v2_version=3)
)"), {made});
  std::string file = slurp(made);
  ASSERT_EQ(file[3], '\3');
  file[3] = '\4';
  const QString p = put("label.mp3", file);
  ASSERT_NE(strictV4Walk(file).find('!'), std::string::npos);
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  auto fr = frames(m);
  EXPECT_EQ(fr.size(), 6u);
  EXPECT_EQ(fr["TPE1"], "Artist");
  EXPECT_EQ(fr["COMM:eng:"], "A comment");
  EXPECT_EQ(fr["TALB"], "Album");
  EXPECT_EQ(fr["APIC"].size(), 1 + 10 + 1 + 1 + 4 + 2048u);  // encoding, MIME type, picture type, description, data
  m.ID3V1_Present(true);
  m.ID3V1_Title("v1");
  auto album = std::make_shared<V2TextFrame>();
  album->FrameHeader_FrameID("TALB");
  album->Content("Other album");
  m.V2Tag.Add(album);
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string out = slurp(p);
  EXPECT_EQ(strictV4Walk(out).size(), 6u * 5);
  const std::string dump = py(kMutagenDump, {p});
  EXPECT_NE(dump.find("\"version\": 4"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"TIT2\": [\"" + std::string("Wide title ") + "Wide title "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"USLT::eng\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"APIC:\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"TPE1\": [\"Artist\"]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"COMM::eng\": [\"A comment\"]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"TALB\": [\"Other album\"]"), std::string::npos) << dump;
  EXPECT_EQ(sha(audioOf(out)), sha(audio()));
}

// ---------------------------------------------------------------------------
// Independent tools

TEST_F(Files, TagsWrittenByMutagenReadBack) {
  for (int version : {3, 4}) {
    const QString p = put("m.mp3", audio());
    py(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, COMM, POPM, TXXX, WOAR, TCMP, TRCK, APIC
t = ID3()
t.add(TIT2(encoding=0, text="Latin title"))
t.add(TPE1(encoding=1, text="Wide artist"))
t.add(TALB(encoding=0, text="Album"))
t.add(TRCK(encoding=0, text="3/9"))
t.add(COMM(encoding=0, lang="eng", desc="", text="A comment"))
t.add(POPM(email="u@x", rating=196, count=3))
t.add(TXXX(encoding=0, desc="key", text="value"))
t.add(WOAR(url="http://example.org"))
t.add(TCMP(encoding=0, text="1"))
t.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=b"\x89PNG" + bytes(3000)))
t.save(sys.argv[1], v2_version=int(sys.argv[2]))
)"), {p, QString::number(version)});
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(p), 240) << version;
    EXPECT_EQ(m.TagHeader_Version(), version);
    auto fr = frames(m);
    EXPECT_EQ(fr["TIT2"], "Latin title");
    EXPECT_EQ(fr["TPE1"], std::string("\xFF\xFEW\0i\0d\0e\0 \0a\0r\0t\0i\0s\0t\0", 24));
    EXPECT_EQ(fr["TALB"], "Album");
    EXPECT_EQ(fr["TRCK"], "3/9");
    EXPECT_EQ(fr["COMM:eng:"], "A comment");
    EXPECT_EQ(fr["POPM"], "u@x/196");
    EXPECT_EQ(fr["TXXX:key"], "value");
    EXPECT_EQ(fr["WOAR"], "http://example.org");
    EXPECT_EQ(fr["TCMP"].substr(0, 2), std::string("\0" "1", 2));
    EXPECT_EQ(fr["APIC"].size(), 3017u);  // encoding, MIME type, picture type, empty description, data
  }
}

TEST_F(Files, TagsWrittenByOrvelleReadBackInMutagen) {
  for (int version : {3, 4}) {
    for (bool unsync : {false, true}) {
      UnSyncSetting = unsync;
      const QString p = put("o.mp3", audio());
      MP3 m;
      ASSERT_EQ(m.ExploreMP3(p), 176);
      m.TagHeader_Present(true);
      m.TagHeader_Version(static_cast<uint8_t>(version));
      auto add = [&](std::shared_ptr<V2Frame> f, const std::string& id) { f->FrameHeader_FrameID(id); m.V2Tag.Add(f); return f; };
      add(std::make_shared<V2TextFrame>(), "TIT2")->Content(std::string("T\xFF\xE9tel", 6));
      add(std::make_shared<V2TextFrame>(), "TPE1")->Content("Artist");
      auto c = std::make_shared<V2LDCFrame>();
      c->Lan("eng");
      c->Descriptor("d");
      c->Content("Comment");
      add(c, "COMM");
      add(std::make_shared<V2WebFrame>(), "WOAR")->Content("http://x.org");
      auto r = std::make_shared<V2POPMFrame>();
      r->User("me");
      r->Rating(255);
      add(r, "POPM");
      m.ID3V1_Present(true);
      m.ID3V1_Title("V1 title");
      m.ID3V1_Track(4);
      m.ID3V1_Genre(17);
      ASSERT_TRUE(m.WriteTags(false, false));
      const std::string out = py(kMutagenDump, {p});
      EXPECT_NE(out.find("\"version\": " + std::to_string(version)), std::string::npos) << out;
      EXPECT_NE(out.find("\"TIT2\": [\"T\\u00ff\\u00e9tel\"]"), std::string::npos) << out;
      EXPECT_NE(out.find("\"TPE1\": [\"Artist\"]"), std::string::npos) << out;
      EXPECT_NE(out.find("\"COMM:d:eng\": [\"Comment\"]"), std::string::npos) << out;
      EXPECT_NE(out.find("\"WOAR:http://x.org\": \"http://x.org\""), std::string::npos) << out;
      EXPECT_NE(out.find("\"POPM:me\": [\"me\", 255, 0]"), std::string::npos) << out;
      const std::string v1 = py(QStringLiteral(
          "import sys\nfrom mutagen.id3 import ParseID3v1\nd=open(sys.argv[1],'rb').read()[-128:]\n"
          "f=ParseID3v1(d)\nprint(f['TIT2'].text[0], f['TRCK'].text[0], f['TCON'].text[0])"), {p});
      EXPECT_EQ(v1, "V1 title 4 17\n");
      EXPECT_EQ(sha(audioOf(slurp(p))), sha(audio()));
      std::string probe;
      EXPECT_EQ(tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate", "-of", "csv=p=0", p}, &probe), 0);
      EXPECT_EQ(probe.rfind("mp3,44100", 0), 0u) << probe;
    }
  }
}

TEST_F(Files, Id3v2ToolTagsReadAndSurviveOurSave) {
  const QString p = put("i.mp3", audio());
  ASSERT_EQ(tool("id3v2", {"-a", "Tool artist", "-t", "Tool title", "-T", "5", "-g", "17", "-c", "tool comment", p}), 0);
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  EXPECT_EQ(m.ID3V1_Artist(), "Tool artist");
  EXPECT_EQ(m.ID3V1_Track(), 5);
  auto fr = frames(m);
  EXPECT_EQ(fr["TPE1"], "Tool artist");
  EXPECT_EQ(fr["TIT2"], "Tool title");
  m.Changed(true);
  ASSERT_TRUE(m.WriteTags(false, false));
  std::string listing;
  tool("id3v2", {"-l", p}, &listing);
  EXPECT_NE(listing.find("Tool title"), std::string::npos) << listing;
  EXPECT_NE(listing.find("tool comment"), std::string::npos) << listing;
  EXPECT_EQ(sha(audioOf(slurp(p))), sha(audio()));
}

// ---------------------------------------------------------------------------
// Writing: in place or rewritten, and the safety rules

std::string tagWithRoom(int64_t room) {
  std::string frames = frame3("TIT2", std::string("\0abc", 4));
  return tag(3, 0, frames + std::string(static_cast<size_t>(room) - frames.size(), '\0'));
}

TEST_F(Files, InPlaceAtExactRoomRewriteOneByteMore) {
  const QString p = put("a.mp3", tagWithRoom(100) + audio());
  const ino_t ino = inode(p);
  const size_t len = slurp(p).size();
  auto save = [&](size_t contentBytes) {
    MP3 m;
    m.ExploreMP3(p);
    auto f = std::make_shared<V2TextFrame>();
    f->FrameHeader_FrameID("TIT2");
    f->Content(std::string(contentBytes, 'x'));
    m.V2Tag.Add(f);
    return m.WriteTags(false, false);
  };
  ASSERT_TRUE(save(100 - 11));  // 10 header bytes + encoding byte: exactly the room
  EXPECT_EQ(inode(p), ino);
  EXPECT_EQ(slurp(p).size(), len);
  ASSERT_TRUE(save(100 - 10));
  EXPECT_NE(inode(p), ino);
  EXPECT_EQ(copiesBeside(p), 0);
  EXPECT_EQ(slurp(p).size() % 1, 0u);
  EXPECT_EQ(sha(audioOf(slurp(p))), sha(audio()));
  MP3 m;
  m.ExploreMP3(p);
  EXPECT_EQ(frames(m)["TIT2"], std::string(90, 'x'));
}

TEST_F(Files, ReadOnlyFileIsNeverChanged) {
  testsupport::ScriptedDialogs dialogs;
  const QString p = put("ro.mp3", tagWithRoom(100) + audio());
  const std::string before = slurp(p);
  ASSERT_TRUE(platform::files::setReadOnly(p, true));
  MP3 m;
  m.ExploreMP3(p);
  m.ID3V1_Present(true);
  m.RemoveID3V2();
  m.Changed(true);
  EXPECT_FALSE(m.WriteTags(true, false));
  EXPECT_TRUE(m.Changed());
  EXPECT_EQ(slurp(p), before);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].title, "Access denied!");
  platform::files::setReadOnly(p, false);
}

TEST_F(Files, PendingRenameNeverReplaces) {
  testsupport::ScriptedDialogs dialogs;
  const QString p = put("a.mp3", audio());
  const QString other = QFileInfo(p).absolutePath() + "/b.mp3";
  QFile::copy(p, other);
  std::string otherBytes = slurp(other) + "!";
  QFile o(other);
  o.open(QIODevice::Append);
  o.write("!");
  o.close();
  MP3 m;
  m.ExploreMP3(p);
  m.MP3File_OrigFileName(p);
  m.MP3File_FileName(other);
  EXPECT_FALSE(m.WriteTags(true, false));
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(slurp(other), otherBytes);
  EXPECT_EQ(slurp(p), audio());
  EXPECT_EQ(m.MP3File_OrigFileName(), p);
  // To a free name it moves.
  const QString free = QFileInfo(p).absolutePath() + "/c.mp3";
  m.MP3File_FileName(free);
  ASSERT_TRUE(m.WriteTags(false, false));
  EXPECT_TRUE(QFile::exists(free));
  EXPECT_FALSE(QFile::exists(p));
  EXPECT_EQ(m.MP3File_OrigFileName(), "");
}

// The save renames first and writes the tags under the new name, in place
// and through the copy alike; the old name is left free.
TEST_F(Files, PendingRenameCarriesTheNewTags) {
  for (int extra : {0, 200}) {  // 200: the new tag outgrows the room
    SCOPED_TRACE(extra);
    const QString p = put("a.mp3", tagWithRoom(100) + audio());
    const QString renamed = QFileInfo(p).absolutePath() + "/renamed.mp3";
    QFile::remove(renamed);
    MP3 m;
    m.ExploreMP3(p);
    m.MP3File_OrigFileName(p);
    m.MP3File_FileName(renamed);
    m.ID3V1_Present(true);
    m.ID3V1_Title("v1 title");
    auto f = std::make_shared<V2TextFrame>();
    f->FrameHeader_FrameID("TIT2");
    f->Content("v2 title" + std::string(extra, '!'));
    m.V2Tag.Add(f);
    ASSERT_TRUE(m.WriteTags(false, false));
    EXPECT_FALSE(QFile::exists(p));
    EXPECT_EQ(copiesBeside(renamed), 0);
    EXPECT_EQ(m.MP3File_FileLen(), static_cast<int64_t>(slurp(renamed).size()));
    const std::string dump = py(QStringLiteral("import sys\nfrom mutagen.id3 import ID3\n"
                                               "print(ID3(sys.argv[1])['TIT2'].text[0])\n"),
                                {renamed});
    EXPECT_EQ(dump, "v2 title" + std::string(extra, '!') + "\n");
    EXPECT_EQ(slurp(renamed).substr(slurp(renamed).size() - 128, 11), "TAGv1 title");
    EXPECT_EQ(sha(audioOf(slurp(renamed))), sha(audio()));
  }
}

// A run of saves that rename in a folder whose names have no case, on a
// file system without a no-replace rename (the seams), reads the folder once
// for the run; another program that frees a name or takes one in another
// case meanwhile is heard: the first name is taken, the second refused, and
// no file is replaced.
TEST_F(Files, ARunOfRenamesHearsAnotherProgramInTheFolder) {
  platform::files::setPlainRenamesOnlyForTests(true);
  platform::files::setNamesWithoutCaseForTests(true);
  const QString folder = dir();
  const QString a = folder + "/a.mp3", b = folder + "/b.mp3", c = folder + "/c.mp3";
  for (const QString& p : {a, b, c}) ASSERT_TRUE(testsupport::writeFile(p, QByteArray::fromStdString(audio())));
  ASSERT_TRUE(testsupport::writeFile(folder + "/x.mp3", "theirs, gone soon"));
  const auto renamed = [&](const QString& from, const QString& to) {
    MP3 m;
    m.ExploreMP3(from);
    m.MP3File_OrigFileName(from);
    m.MP3File_FileName(folder + '/' + to);
    return m.WriteTags(false, false);
  };
  {
    const SaveBatch run;
    EXPECT_TRUE(renamed(a, "A.mp3"));
    ASSERT_TRUE(QFile::remove(folder + "/x.mp3"));
    EXPECT_TRUE(renamed(b, "X.mp3")) << "a name freed by another program is taken";
    // Past the folder time's tick, as another program's change comes.
    ::usleep(50000);
    ASSERT_TRUE(testsupport::writeFile(folder + "/Y.mp3", "theirs"));
    EXPECT_FALSE(renamed(c, "y.mp3")) << "a name another program took in another case is refused";
  }
  platform::files::setPlainRenamesOnlyForTests(false);
  platform::files::setNamesWithoutCaseForTests(false);
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  names.sort();
  EXPECT_EQ(names, (QStringList{"A.mp3", "X.mp3", "Y.mp3", "c.mp3"}));
  EXPECT_EQ(slurp(folder + "/Y.mp3"), "theirs");
  EXPECT_EQ(slurp(folder + "/c.mp3"), audio());
}

// The copy gets a unique name of its own: a file named like the old
// temporary copy (a leftover, or a user's own) neither blocks the save nor
// is touched, and no copy stays behind.
TEST_F(Files, StaleTemporaryNameIsNotTouched) {
  const QString p = put("a.mp3", audio());
  testsupport::writeFile(p + ".tmp", "someone's file");
  const auto names = [&] { return QDir(QFileInfo(p).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(); };
  const auto before = names();
  MP3 m;
  m.ExploreMP3(p);
  m.TagHeader_Present(true);
  auto f = std::make_shared<V2TextFrame>();
  f->FrameHeader_FrameID("TIT2");
  f->Content("x");
  m.V2Tag.Add(f);
  EXPECT_TRUE(m.WriteTags(false, false));
  EXPECT_EQ(audioOf(slurp(p)), audio());
  EXPECT_EQ(slurp(p + ".tmp"), "someone's file");
  EXPECT_EQ(names(), before);
}

// A save that changes nothing in the ID3v2 tag leaves its bytes, whatever
// its header holds (a v2.3 tag unsynchronised as a whole, extended headers
// with a CRC or with stale fields, padding that is not all zero, v2.4
// unsynchronisation, a footer) and whatever the unsynchronisation setting
// would write: a pure rename keeps every byte of files built with struct,
// mutagen and id3v2.
TEST_F(Files, PureRenameKeepsEveryByteOfTheTags) {
  const QString fixtures = testsupport::makeTempDir(QStringLiteral("unchanged"));
  testsupport::writeFile(fixtures + "/audio.raw", QByteArray::fromStdString(audio()));
  ASSERT_EQ(tool(QStringLiteral("/usr/bin/python3"),
                 {testsupport::sourceDir() + "/tests/tagmodel/unchanged_tags.py", QStringLiteral("make"), fixtures,
                  fixtures + "/audio.raw"}),
            0);
  const QStringList names = QDir(fixtures).entryList({"*.mp3"}, QDir::Files);
  ASSERT_EQ(names.size(), 11);
  for (const bool unsyncSetting : {false, true}) {
    for (const QString& name : names) {
      SCOPED_TRACE(name.toStdString() + (unsyncSetting ? " unsync on" : " unsync off"));
      UnSyncSetting = unsyncSetting;
      const std::string original = slurp(fixtures + "/" + name);
      const QString p = put(name, original);
      const QString renamed = QFileInfo(p).absolutePath() + "/renamed.mp3";
      MP3 m;
      const uint8_t st = m.ExploreMP3(p);
      ASSERT_TRUE(MP3::Usable(st, m));
      ASSERT_TRUE(st & kExploreFrames);
      ASSERT_GT(m.V2Tag.Count(), 0);
      m.MP3File_OrigFileName(p);
      m.MP3File_FileName(renamed);
      m.Changed(true);
      ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
      EXPECT_FALSE(QFile::exists(p));
      EXPECT_EQ(sha(slurp(renamed)), sha(original));
      EXPECT_EQ(copiesBeside(renamed), 0);
      // Saved again, still nothing changes.
      m.Changed(true);
      ASSERT_TRUE(m.WriteTags(false, false));
      EXPECT_EQ(sha(slurp(renamed)), sha(original));
    }
  }
}

// A name of 255 bytes leaves no room for a suffix: the copy's name is its own.
TEST_F(Files, LongestNamesCanBeSaved) {
  for (int len : {252, 255}) {
    const QString name = QString(len - 4, QLatin1Char('n')) + ".mp3";
    const QString p = put(name, audio());
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(p), 176) << len;
    m.TagHeader_Present(true);
    auto f = std::make_shared<V2TextFrame>();
    f->FrameHeader_FrameID("TIT2");
    f->Content("long");
    m.V2Tag.Add(f);
    m.ID3V1_Present(true);
    m.ID3V1_Title("long");
    ASSERT_TRUE(m.WriteTags(false, false)) << len << " " << m.LastError().toStdString();
    MP3 again;
    again.ExploreMP3(p);
    EXPECT_EQ(frames(again)["TIT2"], "long");
    EXPECT_EQ(again.ID3V1_Title(), "long");
  }
}

TEST_F(Files, RemovingBothTagsKeepsTheAudio) {
  const QString p = put("a.mp3", tagWithRoom(300) + audio() + v1block("t", "a", "b", "2000", "c", 1, 2));
  MP3 m;
  m.ExploreMP3(p);
  m.RemoveID3V1();
  m.RemoveID3V2();
  ASSERT_TRUE(m.WriteTags(false, false));
  EXPECT_EQ(slurp(p), audio());
  EXPECT_EQ(m.MP3File_FileLen(), static_cast<int64_t>(audio().size()));
  EXPECT_EQ(copiesBeside(p), 0);
}

TEST_F(Files, FalseFooterFlagDoesNotReachIntoTheAudio) {
  // A footer flag without a footer: the old tag's room is 10 bytes smaller than the flag claims.
  const std::string t = tag(4, 0x10, frame4("TIT2", std::string("\0abc", 4)) + std::string(50, '\0'));
  const QString p = put("a.mp3", t + audio());
  MP3 m;
  m.ExploreMP3(p);
  m.Changed(true);
  ASSERT_TRUE(m.WriteTags(false, false));
  EXPECT_EQ(sha(slurp(p)), sha(t + audio()));  // nothing changed, nothing written
  auto title = std::make_shared<V2TextFrame>();
  title->FrameHeader_FrameID("TIT2");
  title->Content("abd");
  m.V2Tag.Add(title);
  ASSERT_TRUE(m.WriteTags(false, false));
  EXPECT_EQ(sha(audioOf(slurp(p))), sha(audio()));
  MP3 again;
  EXPECT_EQ(again.ExploreMP3(p) & kExploreFrames, kExploreFrames);
  EXPECT_EQ(frames(again)["TIT2"], "abd");
}

TEST_F(Files, UnreadableVersionSettingGivesVersion3) {
  clsRegistry::Set(SettingPath("Settings\\ID3V2Ver"), "7");
  const QString p = put("a.mp3", audio());
  MP3 m;
  m.ExploreMP3(p);
  m.TagHeader_Present(true);
  EXPECT_EQ(m.TagHeader_Version(), 3);
  auto f = std::make_shared<V2TextFrame>();
  f->FrameHeader_FrameID("TIT2");
  f->Content("Title");
  m.V2Tag.Add(f);
  ASSERT_TRUE(m.WriteTags(false, false));
  MP3 again;
  again.ExploreMP3(p);
  EXPECT_EQ(frames(again)["TIT2"], "Title");
}

// The ID3v1 block is written only when one of its 128 bytes differs: the
// smallest differences (one byte at either end) must still reach the disk,
// and a block nobody changed stays as it is, whatever its spelling; in a
// changed block, the fields nobody changed keep their bytes.
TEST_F(Files, ID3v1BlockIsWrittenWhenAnyByteDiffers) {
  const std::string onDisk = v1block("t", "a", "b", "2000", "c", 1, 2);
  std::string lowerTag = onDisk;
  lowerTag.replace(0, 3, "tag");
  std::string spacePadded = onDisk;
  spacePadded.replace(3, 30, "t" + std::string(29, ' '));
  struct Case {
    const char* name;
    std::string disk;
    std::function<void(MP3&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"unchanged", onDisk, [](MP3&) {}, onDisk},
      {"genre, the last byte", onDisk, [](MP3& m) { m.ID3V1_Genre(3); }, v1block("t", "a", "b", "2000", "c", 1, 3)},
      {"track", onDisk, [](MP3& m) { m.ID3V1_Track(9); }, v1block("t", "a", "b", "2000", "c", 9, 2)},
      {"title, the first field", onDisk, [](MP3& m) { m.ID3V1_Title("u"); },
       v1block("u", "a", "b", "2000", "c", 1, 2)},
      // A block that begins "tag" is no tag: a change of the model's
      // (absent) ID3v1 tag writes nothing there.
      {"lower-case marker", lowerTag, [](MP3&) {}, lowerTag},
      {"title padded with spaces", spacePadded, [](MP3&) {}, spacePadded},
      {"lower-case marker, genre changed", lowerTag, [](MP3& m) { m.ID3V1_Genre(3); }, lowerTag},
      {"title padded with spaces, artist changed", spacePadded, [](MP3& m) { m.ID3V1_Artist("z"); },
       "TAGt" + std::string(29, ' ') + v1block("t", "z", "b", "2000", "c", 1, 2).substr(33)},
      {"title set to the value it had", spacePadded, [](MP3& m) { m.ID3V1_Title("t"); }, spacePadded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString p = put("a.mp3", tagWithRoom(100) + audio() + c.disk);
    MP3 m;
    m.ExploreMP3(p);
    c.change(m);
    auto f = std::make_shared<V2TextFrame>();
    f->FrameHeader_FrameID("TIT2");
    f->Content("new");
    m.V2Tag.Add(f);
    ASSERT_TRUE(m.WriteTags(false, false));
    const std::string after = slurp(p);
    ASSERT_GE(after.size(), 128u);
    EXPECT_EQ(after.substr(after.size() - 128), c.expected);
    EXPECT_EQ(sha(audioOf(after)), sha(audio()));
    MP3 again;
    again.ExploreMP3(p);
    EXPECT_EQ(frames(again)["TIT2"], "new");
  }
}

// Writes are not synced, so every one must be checked: a write the system
// refuses for lack of room (here: beyond the process's file size limit)
// fails the save with the disk space message naming the file and the cause,
// whether it goes in place or into the temporary copy, and what was
// appended is cut off again.
TEST_F(Files, RefusedWritesFailTheSave) {
  struct Case {
    const char* name;
    bool appendV1;  // else: a new ID3v2 tag, written through the copy
    const char* title;
  };
  const Case cases[] = {{"ID3v1 appended", true, "Writing failed."}, {"rewrite through the copy", false, "Writing failed."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedDialogs dialogs;
    const QString p = put("a.mp3", audio());
    const std::string before = slurp(p);
    MP3 m;
    m.ExploreMP3(p);
    if (c.appendV1) {
      m.ID3V1_Present(true);
      m.ID3V1_Title("x");
    } else {
      m.TagHeader_Present(true);
      auto f = std::make_shared<V2TextFrame>();
      f->FrameHeader_FrameID("TIT2");
      f->Content("x");
      m.V2Tag.Add(f);
    }
    m.Changed(true);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit lim = old;
    lim.rlim_cur = before.size();
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    const bool ok = m.WriteTags(true, false);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(m.Changed());
    EXPECT_EQ(slurp(p), before);
    EXPECT_EQ(copiesBeside(p), 0);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, c.title);
    EXPECT_TRUE(dialogs.messages[0].prompt.contains(p)) << dialogs.messages[0].prompt.toStdString();
    EXPECT_TRUE(dialogs.messages[0].prompt.endsWith("Cause: file too large")) << dialogs.messages[0].prompt.toStdString();
    EXPECT_EQ(m.LastError(), "file too large");
  }
}

}  // namespace

namespace {

// Inputs the fuzzer once failed on: read, save with a change, read again;
// no new tag stands in front of the old one.
TEST_F(Files, FuzzRegressionsSaveAndReadBack) {
  const QDir regressions(testsupport::sourceDir() + "/tests/fuzz/regressions");
  for (const QString& name : regressions.entryList(QDir::Files)) {
    for (bool unsync : {false, true}) {
      UnSyncSetting = unsync;
      const std::string before = slurp(regressions.filePath(name));
      const QString p = put("f.mp3", before);
      MP3 m;
      const uint8_t st = m.ExploreMP3(p);
      if (!MP3::Usable(st, m)) continue;
      if (!SaveWithATitle(m)) continue;
      EXPECT_FALSE(TagBehindNewTag(before, slurp(p))) << name.toStdString();
      MP3 again;
      EXPECT_TRUE(again.ExploreMP3(p) & kExploreOpened) << name.toStdString();
      EXPECT_EQ(again.ID3V1_Title(), "fuzz") << name.toStdString();
      if (m.TagHeader_Present() && !m.V2Tag.Locked()) {
        EXPECT_EQ(frames(again)["TIT2"], "fuzz") << name.toStdString();
      }
    }
  }
}

}  // namespace

namespace {

// A file with a second name (a hard link in another folder), saved every way
// a save writes: written in place, within a page or over several with an
// undo record, with its ID3v1 tag changed, added or cut off, it stays one
// file, and mutagen reads the new tags under both names; a tag that
// outgrows its room and a removed one go through a copy, which parts the
// names: the other keeps the file as it was. No copy or record is left.
TEST_F(Files, ASecondNameFollowsSavesInPlaceAndACopyPartsThem) {
  const std::string picture = std::string("\0image/png\0\3\0", 13) + std::string(20000, 'p');
  const std::string small = frame3("TIT2", std::string("\0Old", 4));
  const auto title = [](MP3& m, const std::string& text) {
    auto f = std::make_shared<V2TextFrame>();
    f->FrameHeader_FrameID("TIT2");
    f->Content(text);
    m.V2Tag.Add(f);
  };
  const struct {
    const char* name;
    std::string frames;
    size_t padding;
    bool v1;
    std::function<void(MP3&)> change;
    bool inPlace;
  } cases[] = {
      {"a title within a page", frame3("APIC", picture) + small, 200, true,
       [&](MP3& m) { title(m, "New title"); }, true},
      {"a title that moves the picture", small + frame3("APIC", picture), 200, true,
       [&](MP3& m) { title(m, "A much longer new title"); }, true},
      {"an ID3v1 tag added", small + frame3("APIC", picture), 200, false,
       [](MP3& m) {
         m.ID3V1_Present(true);
         m.ID3V1_Title("v1 title");
       },
       true},
      {"an ID3v1 tag cut off", small + frame3("APIC", picture), 200, true, [](MP3& m) { m.RemoveID3V1(); }, true},
      {"a title that moves the picture, the ID3v1 tag cut off", small + frame3("APIC", picture), 200, true,
       [&](MP3& m) {
         title(m, "A much longer new title");
         m.RemoveID3V1();
       },
       true},
      {"a title that outgrows the room", small + frame3("APIC", picture), 20, true,
       [&](MP3& m) { title(m, std::string(100, 'x')); }, false},
      {"the ID3v2 tag removed", small + frame3("APIC", picture), 200, true, [](MP3& m) { m.RemoveID3V2(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = dir() + "/" + QString::fromLatin1(c.name);
    QDir().mkpath(folder + "/music");
    QDir().mkpath(folder + "/elsewhere");
    const QString song = folder + "/music/song.mp3", twin = folder + "/elsewhere/twin.mp3";
    const std::string original = tag(3, 0, c.frames + std::string(c.padding, '\0')) + audio() +
                                 (c.v1 ? v1block("old v1", "", "", "", "", 1, 255) : std::string());
    testsupport::writeFile(song, QByteArray::fromStdString(original));
    ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(song), m));
    c.change(m);
    m.Changed(true);
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    const std::string saved = slurp(song);
    EXPECT_FALSE(saved == original) << "nothing was written";
    EXPECT_EQ(inode(song) == inode(twin), c.inPlace);
    EXPECT_TRUE(slurp(twin) == (c.inPlace ? saved : original));
    EXPECT_EQ(copiesBeside(song), 0);
    // mutagen reads both names alike, or the other name as the file was.
    const std::string read = py(
        "import sys\nfrom mutagen.id3 import ID3\nfrom mutagen.mp3 import MP3\n"
        "for p in sys.argv[1:]:\n"
        "    f = MP3(p)\n"
        "    t = f.tags\n"
        "    print(t['TIT2'].text[0] if t and 'TIT2' in t else '-', sum(len(a.data) for a in t.getall('APIC')) if t else 0,\n"
        "          open(p, 'rb').read()[-128:-125] == b'TAG')",
        {song, twin});
    const auto lines = QString::fromStdString(read).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << read;
    EXPECT_EQ(lines[0] == lines[1], c.inPlace) << read;
  }
}

}  // namespace
