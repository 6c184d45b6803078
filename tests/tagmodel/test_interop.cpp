// Text, frames and audio facts against independent tools: mutagen writes and
// reads tags, ffprobe measures the audio, lame makes it.
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"
#include "tests/tagmodel/tagtest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

using namespace tagtest;

namespace {

struct Interop : ::testing::Test {
  void SetUp() override {
    BuildLookupTables();
    UnSyncSetting = false;
    SingleCOMMSetting = false;
  }
  void TearDown() override { UnSyncSetting = false; }
};

QString helper() { return testsupport::sourceDir() + "/tests/tagmodel/mutagen_tags.py"; }

std::string mutagen(const QStringList& args) {
  std::string out;
  EXPECT_EQ(tool("/usr/bin/python3", QStringList{helper()} + args, &out), 0) << args.join(' ').toStdString();
  return out;
}

std::string tagdump(const QString& path) {
  std::string out;
  EXPECT_EQ(tool(testsupport::binDir() + "/tagdump", {path}, &out), 0);
  return out;
}

QJsonObject tagdumpJson(const QString& path) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(tagdump(path))).object();
}

std::shared_ptr<V2Frame> textFrame(const std::string& id) {
  auto f = std::make_shared<V2TextFrame>();
  f->FrameHeader_FrameID(id);
  return f;
}

// Audio made by lame from a second of a tone; `args` choose the mode.
std::string lameAudio(const QStringList& args, int seconds = 2) {
  // One tone per length, made once per test process.
  static std::map<int, QString> tones;
  QString& wav = tones[seconds];
  if (wav.isEmpty()) {
    wav = testsupport::makeTempDir("tone") + "/a.wav";
    tool("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    QString("sine=frequency=440:duration=%1").arg(seconds), "-ac", "2", "-ar", "44100", wav});
  }
  const QString mp3 = dir() + "/a.mp3";
  tool("lame", QStringList{"--quiet"} + args + QStringList{wav, mp3});
  return slurp(mp3);
}

int64_t ffprobeBitRate(const QString& path) {
  std::string out;
  tool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", path},
       &out);
  return std::atoll(out.c_str());
}

// ---------------------------------------------------------------------------
// Text

// Tags mutagen writes in every encoding, with French, German, Japanese and
// Cyrillic text, read the same through tagdump; a save that edits nothing
// keeps every frame as mutagen sees it, and the text stays the same.
TEST_F(Interop, MutagenTextInEveryEncodingReadsTheSame) {
  const std::pair<int, int> cases[] = {{3, 0}, {3, 1}, {4, 0}, {4, 1}, {4, 2}, {4, 3}};
  for (auto [version, enc] : cases) {
    SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(enc));
    const QString p = put("t.mp3", audio());
    mutagen({"make-text", p, QString::number(version), QString::number(enc)});
    EXPECT_EQ(mutagen({"compare", p, QString::fromStdString(tagdump(p))}), "OK\n");
    const std::string before = mutagen({"view", p});
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(p), 240);
    m.Changed(true);
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    EXPECT_EQ(mutagen({"view", p}), before);
    EXPECT_EQ(mutagen({"compare", p, QString::fromStdString(tagdump(p))}), "OK\n");
  }
}

// Edited text goes in as ISO-8859-1 when it fits, else UTF-16 with BOM in
// version 2.3 and UTF-8 in version 2.4; mutagen reads it back.
TEST_F(Interop, EditedTextIsStoredByTheTextRule) {
  struct Case { int version; QString text; int enc; } cases[] = {
      {3, QStringLiteral("Café"), 0},          {4, QStringLiteral("Café"), 0},
      {3, QStringLiteral("日本語 † Привет"), 1}, {4, QStringLiteral("日本語 † Привет"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const QString p = put("e.mp3", audio());
    MP3 m;
    m.ExploreMP3(p);
    m.TagHeader_Present(true);
    m.TagHeader_Version(static_cast<uint8_t>(c.version));
    auto t = textFrame("TIT2");
    id3text::SetFrameText(*t, "  " + c.text + "  ", static_cast<uint8_t>(c.version));
    m.V2Tag.Add(t);
    auto comm = std::make_shared<V2LDCFrame>();
    comm->FrameHeader_FrameID("COMM");
    comm->Lan("eng");
    id3text::SetFrameText(*comm, c.text, c.text, static_cast<uint8_t>(c.version));
    m.V2Tag.Add(comm);
    EXPECT_EQ(t->TextEnc(), c.enc);
    EXPECT_EQ(id3text::FrameText(*t), c.text);
    ASSERT_TRUE(m.WriteTags(false, false));
    const std::string out = py(QStringLiteral("import sys\nfrom mutagen.id3 import ID3\nt=ID3(sys.argv[1])\n"
                                              "c=t.getall('COMM')[0]\n"
                                              "sys.stdout.buffer.write((t['TIT2'].text[0]+'|'+c.desc+'|'+c.text[0]+'|'"
                                              "+str(int(t['TIT2'].encoding))).encode('utf-8'))"),
                               {p});
    EXPECT_EQ(QString::fromUtf8(out), c.text + "|" + c.text + "|" + c.text + "|" + QString::number(c.enc));
  }
}

// Trimming works on characters: a UTF-16 character whose bytes hold 0x20
// (U+2020, U+0120, U+2000) is never cut in half.
TEST_F(Interop, Utf16TextIsTrimmedByCharacters) {
  for (const QString& text : {QStringLiteral("a\u2020"), QStringLiteral("\u0120x"), QStringLiteral("\u2000b\u2000")}) {
    for (uint8_t enc : {1, 2}) {
      auto t = textFrame("TIT2");
      t->TextEnc(enc);
      t->Content(id3text::Encode(" " + text + "  ", enc));
      EXPECT_EQ(id3text::FrameText(*t), text) << int(enc);
      EXPECT_EQ(t->Content(), id3text::Encode(text, enc));
    }
  }
}

TEST_F(Interop, GenreReferencesShowTheirNames) {
  EXPECT_EQ(id3text::GenreShown("(17)"), "Rock");
  EXPECT_EQ(id3text::GenreShown("17"), "Rock");
  EXPECT_EQ(id3text::GenreShown("(17)Rock"), "Rock");
  EXPECT_EQ(id3text::GenreShown(QString("17") + QChar(0) + "Jazz"), "Rock/Jazz");
  EXPECT_EQ(id3text::GenreShown("Jazz"), "Jazz");
}

// A POPM play counter is one big-endian number of any length.
TEST_F(Interop, PlayCounterShowsAsANumber) {
  const struct {
    std::string bytes;
    const char* shown;
  } cases[] = {
      {std::string(), ""},
      {std::string(4, '\0'), "0"},
      {std::string("\0\0\0\x05", 4), "5"},
      {std::string("\x01\0\0\0\0", 5), "4294967296"},
      {std::string(8, '\xff'), "18446744073709551615"},
      {std::string("\x01\0\0\0\0\0\0\0\0", 9), "18446744073709551616"},
      {std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x12\x34\x56", 11), "22007822920628982378542166"},
      // Around the steps of nine digits the number is taken in.
      {std::string("\x3b\x9a\xc9\xff", 4), "999999999"},
      {std::string("\x3b\x9a\xca\x00", 4), "1000000000"},
      {std::string("\x0d\xe0\xb6\xb3\xa7\x64\x00\x00", 8), "1000000000000000000"},
      {std::string("\x0d\xe0\xb6\xb3\xa7\x64\x00\x01", 8), "1000000000000000001"},
      // Zero bytes in front are no part of the number, however many.
      {std::string(70000, '\0'), "0"},
      {std::string(70000, '\0') + std::string("\x01\x00", 2), "256"},
      // Longer than 256 bytes of number: bounded, the bytes counted.
      {std::string(257, '\xff'), "too large to show (257 bytes)"},
      {std::string(3, '\0') + std::string(257, '\x01'), "too large to show (257 bytes)"},
      {std::string(65536, '\xff'), "too large to show (65536 bytes)"},
  };
  for (const auto& c : cases) {
    // A failing long text is reported by its start and its length.
    const QString shown = id3text::CounterShown(c.bytes);
    EXPECT_EQ(shown.left(80).toStdString(), c.shown) << c.bytes.size();
    EXPECT_EQ(shown.size(), static_cast<qsizetype>(std::strlen(c.shown))) << c.shown;
  }
}

// Long counters up to the longest shown in full read as Python's
// int.from_bytes reads their bytes.
TEST_F(Interop, LongPlayCountersShowAsPythonReadsThem) {
  std::vector<std::string> counters = {std::string(20, '\xff'), std::string(1, '\x01') + std::string(32, '\0'),
                                       std::string(256, '\xff'), std::string(255, '\0') + std::string(256, '\x9c')};
  std::string pattern;
  for (int i = 0; i < 256; ++i) pattern.push_back(static_cast<char>((i * 167 + 13) & 0xff));
  counters.push_back(pattern);
  counters.push_back(pattern.substr(0, 64));
  // 10^600, and 10^600 - 1: long runs of zeros and of nines.
  QByteArray script = "import json, sys\n"
                      "if hasattr(sys, 'set_int_max_str_digits'): sys.set_int_max_str_digits(0)\n"
                      "n = 10**600\n"
                      "print(json.dumps({'ten': n.to_bytes(250, 'big').hex(), 'nines': (n - 1).to_bytes(250, 'big').hex(),\n"
                      "                  'shown': [str(int.from_bytes(bytes.fromhex(h), 'big')) for h in sys.argv[1:]]}))\n";
  QStringList args{QStringLiteral("-c"), QString::fromUtf8(script)};
  for (const std::string& c : counters) args << QString::fromLatin1(QByteArray::fromStdString(c).toHex());
  std::string out;
  ASSERT_EQ(tool("/usr/bin/python3", args, &out), 0);
  const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  const QJsonArray shown = r.value("shown").toArray();
  ASSERT_EQ(shown.size(), static_cast<qsizetype>(counters.size()));
  for (size_t i = 0; i < counters.size(); ++i)
    EXPECT_EQ(id3text::CounterShown(counters[i]).toStdString(), shown[static_cast<qsizetype>(i)].toString().toStdString())
        << i;
  const QByteArray ten = QByteArray::fromHex(r.value("ten").toString().toLatin1());
  const QByteArray nines = QByteArray::fromHex(r.value("nines").toString().toLatin1());
  EXPECT_EQ(id3text::CounterShown(ten.toStdString()), QStringLiteral("1") + QString(600, QLatin1Char('0')));
  EXPECT_EQ(id3text::CounterShown(nines.toStdString()), QString(600, QLatin1Char('9')));
}

// Every reference of a TCON value shows as its genre, as mutagen's genre
// list reads the same values; the one line joins them with "/".
TEST_F(Interop, EveryGenreReferenceShowsAsMutagenReadsIt) {
  const QStringList values = {"(13)(17)", "(80)(RX)", "(17)",  "17",    "(17)Rock", "(17)Hard", "(13)(17)Live",
                              "((Live)",  "(abc)",    "Rock",  "(CR)",  "(13)(17)Rock", "(0)(125)", "(32)((Bach)"};
  QByteArray script = "import json, sys\nfrom mutagen.id3 import TCON\n"
                      "print(json.dumps([TCON(encoding=0, text=[v]).genres for v in json.loads(sys.argv[1])]))\n";
  std::string out;
  const QByteArray arg = QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact);
  ASSERT_EQ(tool("/usr/bin/python3", {QStringLiteral("-c"), QString::fromUtf8(script), QString::fromUtf8(arg)}, &out), 0);
  const QJsonArray expected = QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
  ASSERT_EQ(expected.size(), values.size());
  for (qsizetype i = 0; i < values.size(); ++i) {
    QStringList names;
    for (const QJsonValue& v : expected[i].toArray()) names << v.toString();
    EXPECT_EQ(id3text::GenresShown(values[i]), names) << values[i].toStdString();
    EXPECT_EQ(id3text::GenreShown(values[i]), names.join(QLatin1Char('/'))) << values[i].toStdString();
  }
  EXPECT_EQ(id3text::GenreShown("(13)(17)"), "Pop/Rock");
  EXPECT_EQ(id3text::GenreShown("(80)(RX)"), "Folk/Remix");
  // A reference to no genre of the table shows as it is written.
  EXPECT_EQ(id3text::GenresShown("(13)(200)"), (QStringList{"Pop", "(200)"}));
  EXPECT_EQ(id3text::GenreShown(QString("(13)(17)") + QChar(0) + "Jazz"), "Pop/Rock/Jazz");
}

// ---------------------------------------------------------------------------
// Nothing lost at a save

// A save that edits nothing keeps every frame mutagen sees, the ones a
// save once dropped among them: POPM with rating 0 and its counter, empty
// texts, empty URLs, URLs with blanks, the empty second value of a v2.4
// multi-value text.
TEST_F(Interop, NoEditSaveKeepsEveryFrameMutagenSees) {
  for (int version : {3, 4}) {
    for (bool unsync : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (unsync ? " unsync" : ""));
      UnSyncSetting = unsync;
      const QString p = put("k.mp3", audio());
      mutagen({"make-kinds", p, QString::number(version)});
      const std::string before = mutagen({"view", p});
      ASSERT_NE(before.find("rated@zero\", 0, 42"), std::string::npos) << before;
      MP3 m;
      ASSERT_EQ(m.ExploreMP3(p), 240);
      m.ID3V1_Present(true);  // the save writes something
      m.ID3V1_Title("x");
      ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
      EXPECT_EQ(mutagen({"view", p}), before);
    }
  }
}

// Frames built byte by byte that mutagen does not even keep: a text frame of
// only its encoding byte, a zero-size frame, identifiers outside A-Z/0-9,
// TXXX, COMM and USLT with empty text, WXXX with an empty URL, a URL with
// blanks. After a save that edits another frame, each is in the file with
// the bytes it had; a save that edits nothing leaves the tag as it was.
TEST_F(Interop, FramesNobodyEditedKeepTheirBytes) {
  const std::string kept[] = {
      frame3("TIT3", std::string("\0", 1)),
      frame3("TPE2", ""),
      frame3("ab!c", "odd id"),
      frame3("TXXX", std::string("\0desc\0", 6)),
      frame3("COMM", std::string("\0engdesc\0", 9)),
      frame3("USLT", std::string("\0eng\0", 5)),
      frame3("WXXX", std::string("\0desc\0", 6)),
      frame3("WOAR", " http://x.org/ "),
      frame3("POPM", std::string("me\0\0\0\0\0\x2a", 8)),
      frame3("TPE1", std::string("\1\xFF\xFE" "A\0 \0", 7)),
  };
  std::string frames;
  for (const auto& k : kept) frames += k;
  for (bool edit : {false, true}) {
    SCOPED_TRACE(edit);
    const std::string v1 = v1block("Title   ", " Artist", "Album", "2000", "Comment", 3, 17);
    const std::string file = tag(3, 0, frames + frame3("TIT2", std::string("\0Old", 4)) + std::string(300, '\0')) +
                             audio() + v1;
    const QString p = put("b.mp3", file);
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(p), 240);
    if (edit) {
      auto t = textFrame("TIT2");
      t->Content(std::string(600, 'N'));  // outgrows the room: the file is copied
      m.V2Tag.Add(t);
    }
    m.Changed(true);
    ASSERT_TRUE(m.WriteTags(false, false));
    const std::string after = slurp(p);
    if (!edit) {
      EXPECT_EQ(after, file);
      continue;
    }
    for (const auto& k : kept) EXPECT_NE(after.find(k), std::string::npos) << k;
    EXPECT_EQ(after.substr(after.size() - 128), v1);
    EXPECT_EQ(after.substr(after.size() - 128 - audio().size(), audio().size()), audio());
  }
}

// Identity compares decoded text: a COMM or TXXX whose descriptor is UTF-16
// holding only its byte-order mark (as mutagen writes an empty descriptor)
// is replaced by one with the empty Latin-1 descriptor; two frames of one
// identity in the file both go when the frame is set.
TEST_F(Interop, SettingAFrameReplacesEveryFrameOfItsIdentity) {
  const std::string body = frame3("COMM", std::string("\1eng\xFF\xFE\0\0\xFF\xFEo\0l\0d\0", 15)) +
                           frame3("TXXX", std::string("\1\xFF\xFE\0\0\xFF\xFEo\0", 9)) +
                           frame3("TIT2", std::string("\0first", 6)) + frame3("TIT2", std::string("\0second", 7)) +
                           std::string(100, '\0');
  const QString p = put("d.mp3", tag(3, 0, body) + audio());
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  auto comm = std::make_shared<V2LDCFrame>();
  comm->FrameHeader_FrameID("COMM");
  comm->Lan("eng");
  id3text::SetFrameText(*comm, "", "new comment", 3);
  m.V2Tag.Add(comm);
  auto txxx = std::make_shared<V2UserTexWebFrame>();
  txxx->FrameHeader_FrameID("TXXX");
  id3text::SetFrameText(*txxx, "", "new value", 3);
  m.V2Tag.Add(txxx);
  auto t = textFrame("TIT2");
  t->Content("third");
  m.V2Tag.Add(t);
  EXPECT_TRUE(m.V2Tag.Changed());
  EXPECT_EQ(m.V2Tag.Count(), 3);
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string out = py(QStringLiteral("import sys\nfrom mutagen.id3 import ID3\nt=ID3(sys.argv[1])\n"
                                            "print(len(t.getall('COMM')), t.getall('COMM')[0].text[0], "
                                            "len(t.getall('TXXX')), t.getall('TXXX')[0].text[0], t['TIT2'].text)"),
                             {p});
  EXPECT_EQ(out, "1 new comment 1 new value ['third']\n");
  std::string ids;
  MP3 again;
  again.ExploreMP3(p);
  for (V2Frame& f : again.V2Tag) ids += f.FrameHeader_FrameID() + " ";
  EXPECT_EQ(ids, "COMM TXXX TIT2 ");
}

// Setting a frame to the text it already holds writes nothing new: the
// frame keeps its bytes and its encoding, whether it is set itself or
// replaced by a new frame saying the same.
TEST_F(Interop, SettingTheSameTextKeepsTheBytes) {
  const std::string comm = frame3("COMM", std::string("\1eng\xFF\xFE\0\0\xFF\xFEs\0a\0m\0e\0", 19));
  const std::string tit2 = frame3("TIT2", std::string("\1\xFF\xFEs\0a\0m\0e\0", 11));
  const std::string file = tag(3, 0, comm + tit2 + std::string(100, '\0')) + audio();
  const QString p = put("same.mp3", file);
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  auto c = std::make_shared<V2LDCFrame>();
  c->FrameHeader_FrameID("COMM");
  c->Lan("eng");
  id3text::SetFrameText(*c, "", "same", 3);
  m.V2Tag.Add(c);
  EXPECT_FALSE(m.V2Tag.Changed()) << "the same text in another encoding is no change";
  for (V2Frame& f : m.V2Tag)
    if (f.FrameHeader_FrameID() == "TIT2") id3text::SetFrameText(f, "same", 3);
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string after = slurp(p);
  EXPECT_NE(after.find(comm), std::string::npos);
  EXPECT_NE(after.find(tit2), std::string::npos);
  // A different text is stored by the text rule.
  MP3 again;
  again.ExploreMP3(p);
  for (V2Frame& f : again.V2Tag)
    if (f.FrameHeader_FrameID() == "TIT2") id3text::SetFrameText(f, "other", 3);
  ASSERT_TRUE(again.WriteTags(false, false));
  EXPECT_NE(slurp(p).find(frame3("TIT2", std::string("\0other", 6))), std::string::npos);
}

// With unsynchronisation on, a version 4 frame ending in FF gets the 00
// other readers need, and the frame flag is set only where it changed
// something; in a version 4 tag whose header has the flag, every frame is
// read resynchronised.
TEST_F(Interop, Version4UnsynchronisationPerFrame) {
  UnSyncSetting = true;
  const QString p = put("u.mp3", audio());
  MP3 m;
  m.ExploreMP3(p);
  m.TagHeader_Present(true);
  m.TagHeader_Version(4);
  auto priv = std::make_shared<V2BinFrame>();
  priv->FrameHeader_FrameID("PRIV");
  priv->Content(std::string("owner\0\x01\xFF", 8));
  m.V2Tag.Add(priv);
  auto t = textFrame("TIT2");
  t->Content("plain");
  m.V2Tag.Add(t);
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string out = slurp(p);
  EXPECT_NE(out.find(frame4("PRIV", std::string("owner\0\x01\xFF\0", 9), 0, 0x02)), std::string::npos);
  EXPECT_NE(out.find(frame4("TIT2", std::string("\0plain\0", 7), 0, 0)), std::string::npos);
  const std::string dump = py(QStringLiteral("import sys\nfrom mutagen.id3 import ID3\nt=ID3(sys.argv[1])\n"
                                             "print(t.getall('PRIV')[0].data.hex(), t['TIT2'].text[0])"),
                              {p});
  EXPECT_EQ(dump, "01ff plain\n");
  MP3 again;
  again.ExploreMP3(p);
  EXPECT_EQ(again.V2Tag.Item(1).Content(), std::string("owner\0\x01\xFF", 8));
  EXPECT_EQ(again.V2Tag.Item(2).Content(), "plain");

  // The header's flag alone: the frames are unsynchronised without their own flag.
  const std::string body = frame4("TIT2", std::string("\0A\xFF\0B", 5)) + std::string(20, '\0');
  const QString q = put("h.mp3", tag(4, 0x80, body) + audio());
  MP3 h;
  ASSERT_EQ(h.ExploreMP3(q), 240);
  EXPECT_EQ(h.V2Tag.Item(1).Content(), std::string("A\xFF" "B"));
}

// A kept extended header gets the padding size and the CRC of the frames
// that are written (zlib's CRC-32, computed here by python).
TEST_F(Interop, ExtendedHeaderCrcAndPaddingFollowTheFrames) {
  const std::string ext = be32(10) + bytes({0x80, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF});
  const std::string frames = frame3("TIT2", std::string("\0Old", 4));
  const QString p = put("x.mp3", tag(3, 0x40, ext + frames + std::string(200, '\0')) + audio());
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  auto t = textFrame("TIT2");
  t->Content("New title");
  m.V2Tag.Add(t);
  ASSERT_TRUE(m.WriteTags(false, false));
  const std::string out = py(QStringLiteral(R"(
import sys, zlib, struct
d = open(sys.argv[1], 'rb').read()
size = (d[6] << 21) | (d[7] << 14) | (d[8] << 7) | d[9]
ext = d[10:24]
frames_end = 24
while frames_end < 10 + size and d[frames_end] != 0:
    frames_end += 10 + struct.unpack('>I', d[frames_end + 4:frames_end + 8])[0]
pad = 10 + size - frames_end
print(struct.unpack('>I', ext[6:10])[0] == pad, struct.unpack('>I', ext[10:14])[0] == zlib.crc32(d[24:frames_end]))
)"), {p});
  EXPECT_EQ(out, "True True\n");
  MP3 again;
  ASSERT_EQ(again.ExploreMP3(p), 240);
  EXPECT_EQ(again.V2Tag.Item(1).Content(), "New title");

  // Version 4: the CRC (35 bits in five 7-bit bytes) covers frames and padding.
  const std::string ext4 = syncsafe(12) + bytes({1, 0x20, 5, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F});
  const QString q = put("x4.mp3", tag(4, 0x40, ext4 + frame4("TIT2", std::string("\0Old", 4)) + std::string(200, '\0')) + audio());
  MP3 v4;
  ASSERT_EQ(v4.ExploreMP3(q), 240);
  auto t4 = textFrame("TIT2");
  t4->Content(std::string(400, 'n'));  // outgrows the room
  v4.V2Tag.Add(t4);
  ASSERT_TRUE(v4.WriteTags(false, false));
  const std::string out4 = py(QStringLiteral(R"(
import sys, zlib
d = open(sys.argv[1], 'rb').read()
size = (d[6] << 21) | (d[7] << 14) | (d[8] << 7) | d[9]
crc = 0
for b in d[17:22]:
    crc = crc * 128 + b
print(d[10:17].hex(), crc == zlib.crc32(d[22:10 + size]))
)"), {q});
  EXPECT_EQ(out4, "0000000c012005 True\n");
  MP3 again4;
  ASSERT_EQ(again4.ExploreMP3(q), 240);
  EXPECT_EQ(again4.V2Tag.Item(1).Content(), std::string(400, 'n'));
}

// ---------------------------------------------------------------------------
// Reading the audio right

// VBR files (Xing header) show their average bit rate, CBR files their
// rate, within 2% of what ffprobe says; in tagdump too, behind tags.
TEST_F(Interop, BitRatesAgreeWithFfprobe) {
  const QStringList modes[] = {{"-V", "9"}, {"-V", "0"}, {"--abr", "56"}, {"-b", "64", "-m", "m"},
                               {"-V", "5", "--resample", "22.05"}};
  for (const QStringList& mode : modes) {
    SCOPED_TRACE(mode.join(' ').toStdString());
    const std::string a = lameAudio(mode);
    const QString p = put("r.mp3", tag(3, 0, frame3("TIT2", std::string("\0T", 2)) + std::string(500, '\0')) + a +
                                       v1block("t", "", "", "", "", 1, 1));
    const int64_t probe = ffprobeBitRate(p);
    ASSERT_GT(probe, 0);
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(p), 240);
    EXPECT_NEAR(m.MP3Header_BitRate(), probe, probe * 0.02);
    const QJsonObject j = tagdumpJson(p);
    EXPECT_NEAR(j["mpeg"].toObject()["bitrate"].toDouble(), probe, probe * 0.02);
  }
}

// A VBRI header (made here from a CBR file without its own header) gives
// the average it states, as ffprobe reads it.
TEST_F(Interop, VbriHeaderGivesItsAverage) {
  const std::string cbr = lameAudio({"-b", "128", "-t"});
  ASSERT_EQ(static_cast<unsigned char>(cbr[0]), 0xFF);
  const size_t frameLen = 417;  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding
  std::string first = cbr.substr(0, 4);
  first[2] = static_cast<char>(static_cast<unsigned char>(first[2]) & ~0x02);
  first.resize(frameLen, '\0');
  const uint32_t frames = 200;
  const uint32_t byteCount = 1500000;  // claims 1.5 MB over 200 frames: about 230 kbit/s
  std::string vbri = "VBRI" + bytes({0, 1, 0, 0, 0, 50}) + be32(byteCount) + be32(frames) + bytes({0, 0, 0, 0, 0, 0, 0, 0});
  first.replace(36, vbri.size(), vbri);
  const QString p = put("vbri.mp3", first + cbr);
  const int64_t probe = ffprobeBitRate(p);
  const double expected = byteCount * 8.0 / (frames * 1152.0 / 44100);
  EXPECT_NEAR(probe, expected, expected * 0.02);
  MP3 m;
  m.ExploreMP3(p);
  EXPECT_NEAR(m.MP3Header_BitRate(), expected, expected * 0.02);
}

// Junk before the audio that holds a sync pattern is not taken as the MPEG
// header: only a header that a second one follows at its length is.
TEST_F(Interop, JunkBeforeTheAudioIsNoHeader) {
  const std::string a = lameAudio({"-b", "64", "-m", "m", "--resample", "22.05"}, 1);
  std::string junk = bytes({0, 0xFF, 0xFB, 0x90, 0x64}) + std::string(300, 'j') + bytes({0xFF, 0xE2, 0x10, 0}) +
                     std::string(900, '\0');
  const QString p = put("j.mp3", junk + a);
  MP3 m;
  m.ExploreMP3(p);
  EXPECT_EQ(m.MP3Header_MPEG(), "MPEG-2.0 ");
  EXPECT_EQ(m.MP3Header_Frequence(), 22050);
  EXPECT_EQ(m.MP3Header_BitRate(), 64000);
  EXPECT_EQ(m.MP3Header_Channel(), "Single Channel");
}

// A tag header whose size bytes have bit 7 set, and whose size read as a
// plain number runs past the file, tells no end of its tag: nothing behind
// it is read as frames, and no save puts a new tag in front of it, writes
// into the file or cuts the tag off.
TEST_F(Interop, SizeBytesWithBit7AreNoTagToWriteBefore) {
  const std::string fake = std::string("ID3\3\0\0\0\0\x80\0", 10) + frame3("TIT2", std::string("\0fake", 5));
  const QString p = put("s.mp3", fake + audio());
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 176);
  EXPECT_TRUE(m.TagHeader_Present());
  EXPECT_TRUE(m.V2Tag.Locked());
  EXPECT_EQ(m.V2Tag.Count(), 0);
  EXPECT_EQ(m.MP3Header_BitRate(), 128000);
  m.ID3V1_Present(true);
  m.ID3V1_Title("real");
  EXPECT_FALSE(m.WriteTags(false, false));
  EXPECT_EQ(m.LastError(), "damaged ID3v2 tag");
  m.RemoveID3V2();
  EXPECT_FALSE(m.WriteTags(false, false));
  EXPECT_EQ(m.LastError(), "damaged ID3v2 tag");
  EXPECT_TRUE(slurp(p) == fake + audio());
}

TEST_F(Interop, NotAnMp3FileIsNamed) {
  MP3 m;
  const QString p = put("n.mp3", std::string(2000, 'n'));
  EXPECT_EQ(m.ExploreMP3(p), 176);
  EXPECT_EQ(m.LastError(), "not an MP3 file");
  EXPECT_EQ(m.ExploreMP3(p + ".missing"), 0);
  EXPECT_EQ(m.LastError(), "file not found");
  EXPECT_EQ(m.ExploreMP3(put("a.mp3", audio())), 176);
  EXPECT_EQ(m.LastError(), "");
}

}  // namespace
