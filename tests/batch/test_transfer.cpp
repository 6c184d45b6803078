// Transfer between ID3v1 and ID3v2 and conversion between ID3v2.3 and 2.4:
// the rules without windows, and the window on real files read back with
// mutagen and id3v2.
#include <QCheckBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QCryptographicHash>
#include <QFile>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <functional>
#include <tuple>

#include "batch/TransferWork.h"
#include "batch/frmTransfer.h"
#include "platform/paths.h"
#include "services/clsRegistry.h"
#include "services/frmErrors.h"
#include "services/ui.h"
#include "tagmodel/TextCodec.h"
#include "tests/batch/batchwin_support.h"
#include "tests/tagmodel/tagtest.h"
#include "tests/batch/mp3fixture.h"
#include "tests/support/keyboard.h"
#include "tests/tagmodel/pictures.h"
#include "tests/tagmodel/reaching_tags.h"

namespace {

using TransferWindow = batchtest::BatchWindowFixture;
using batchtest::Py;

QString WriteIni(const QByteArray& text) {
  const QString path = platform::programIniPath();
  testsupport::writeFile(path, text);
  return path;
}

const QByteArray kOwnMaps =
    "[OneToTwo]\r\n17=Rock Own\r\n\r\n[TwoToOne]\r\nHARDROCK=79\r\nToo Big=300\r\nNeg=-1\r\nFunky=62\r\nBlues=0\r\n";

// A copy of the lame audio named `name` in `dir`, with a tag of `version`
// that mutagen makes from `adds` (lines "t.add(FRAME(...))", every frame
// class of mutagen.id3 at hand).
void MakeWithMutagen(const QString& dir, const QString& name, int version, const QString& adds) {
  batchtest::Py(QStringLiteral("import sys, shutil\nfrom mutagen.id3 import ID3, Frames\nglobals().update(Frames)\n"
                               "path = sys.argv[1] + '/' + sys.argv[2]\nshutil.copy(sys.argv[3], path)\nt = ID3()\n") +
                    adds + QStringLiteral("\nt.save(path, v2_version=%1, v1=0)\n").arg(version),
                {dir, name, mp3fixture::BaseAudio()});
}

// The transfer window on the selected rows: `direction` chosen, OK pressed.
void RunTransfer(QRadioButton* frmTransfer::*direction) {
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  (w->*direction)->setChecked(true);
  w->btnOK_Click();
  delete w;
}

TEST(TransferRules, GenreOfATCON) {
  if (GenreNames.isEmpty()) BuildLookupTables();
  const GenreMaps maps = GenreMaps::Load(WriteIni(kOwnMaps));
  struct Case {
    QString tcon;
    int genre;
  };
  const Case cases[] = {
      {QStringLiteral(" Hard Rock "), 79},          // no key equals it; without blanks it does
      {QStringLiteral("hardrock"), 79},             // letter case ignored
      {QStringLiteral("Too Big"), 255},             // a value outside 0-255 is no mapping
      {QStringLiteral("Neg"), 255},
      {QStringLiteral("Pop/Funk"), 62},             // the name the genre boxes show
      {QStringLiteral("funky"), 62},
      {QStringLiteral("Blues"), 0},
      {QStringLiteral("(17)"), 17},                 // a reference to the ID3v1 table
      {QStringLiteral("(13)(17)"), 13},             // the first of several references
      {QStringLiteral("(80)(RX)"), 80},
      {QStringLiteral("17"), 17},
      {QStringLiteral("Rock") + QChar(0) + QStringLiteral("Pop"), 17},  // the first of several
      {QStringLiteral("Nothing Like It"), 255},
      {QString(), 255},
  };
  for (const Case& c : cases) EXPECT_EQ(V1GenreForTCON(c.tcon, maps), c.genre) << c.tcon.toStdString();
  EXPECT_EQ(maps.oneToTwo.value(QStringLiteral("17")), QStringLiteral("Rock Own"));
  // No INI file: nothing mapped, the ID3v1 names still found.
  const GenreMaps none = GenreMaps::Load(testsupport::makeTempDir() + QStringLiteral("/missing.ini"));
  EXPECT_EQ(V1GenreForTCON(QStringLiteral("Hard Rock"), none), 79);
  EXPECT_EQ(V1GenreForTCON(QStringLiteral("HARDROCK"), none), 255);
}

TEST(TransferRules, NumbersAndFlags) {
  EXPECT_EQ(TwoToOneNumber(QStringLiteral("0")), 0);
  EXPECT_EQ(TwoToOneNumber(QStringLiteral(" 255 ")), 255);
  EXPECT_EQ(TwoToOneNumber(QStringLiteral("256")), -1);
  EXPECT_EQ(TwoToOneNumber(QStringLiteral("-1")), -1);
  EXPECT_EQ(TwoToOneNumber(QStringLiteral("1a")), -1);
  EXPECT_EQ(TwoToOneNumber(QString()), -1);
  EXPECT_DOUBLE_EQ(LeadingNumber(QStringLiteral("5/12")), 5);
  EXPECT_DOUBLE_EQ(LeadingNumber(QStringLiteral(" 07")), 7);
  EXPECT_DOUBLE_EQ(LeadingNumber(QStringLiteral("x7")), 0);
  EXPECT_DOUBLE_EQ(LeadingNumber(QStringLiteral("-3")), -3);
  EXPECT_DOUBLE_EQ(LeadingNumber(QStringLiteral("2.5b")), 2.5);
  EXPECT_EQ(FormatFlags23To24(0xE0), 0x4D);
  EXPECT_EQ(FormatFlags24To23(0x4F), 0xE0);
}

// Status bits by meaning, each direction: 2.3 keeps tag alter, file alter
// and read only in 0xE0, 2.4 one place lower in 0x70. A bit its source
// leaves undefined never turns into one the target defines (2.3's 0x10 is
// 2.4's read only, 2.4's 0x80 is 2.3's discard on tag alter); the low
// nibble, which neither defines, stays as it was.
TEST(TransferRules, StatusFlagsMoveByMeaningOnly) {
  struct Row {
    uint8_t in, to24, to23;
  };
  const Row rows[] = {
      {0x00, 0x00, 0x00}, {0x80, 0x40, 0x00}, {0x40, 0x20, 0x80}, {0x20, 0x10, 0x40}, {0x10, 0x00, 0x20},
      {0xE0, 0x70, 0xC0}, {0x70, 0x30, 0xE0}, {0x90, 0x40, 0x20}, {0x8F, 0x4F, 0x0F}, {0x0F, 0x0F, 0x0F},
      {0xFF, 0x7F, 0xEF}, {0x1F, 0x0F, 0x2F},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(StatusFlags23To24(r.in), r.to24);
    EXPECT_EQ(StatusFlags24To23(r.in), r.to23);
  }
}

// A file read from disk, its row in a model of its own.
struct Loaded {
  MP3 m;
  ListModel model;
  ListItem row() { return ListItem(&model, 1); }
  explicit Loaded(const QString& path) {
    EXPECT_TRUE(MP3::Usable(m.ExploreMP3(path), m)) << path.toStdString();
    model.AppendRow({}, QStringLiteral("1"));
  }
  QStringList ids() {
    QStringList out;
    for (const V2Frame& f : m.V2Tag) out << QString::fromLatin1(f.FrameHeader_FrameID().c_str());
    return out;
  }
  QString text(const char* id) {
    for (const V2Frame& f : m.V2Tag)
      if (f.FrameHeader_FrameID() == id) return id3text::FrameText(f);
    return QStringLiteral("<none>");
  }
};

// Direction 2 in memory: the first COMM with a text decides, a long title
// equal in its first 30 characters changes nothing, TRCK 300 is left alone.
TEST(TransferRules, V2ToV1InMemory) {
  const QString dir = testsupport::makeTempDir();
  mp3fixture::Make(dir + QStringLiteral("/a.mp3"),
                   R"({"v2": 4, "frames": [["COMM", "eng", "a", ""], ["COMM", "eng", "b", "second"],
                      ["T", "TIT2", "A title that is longer than thirty characters"], ["T", "TRCK", "300"]],
                      "v1": {"title": "A title that is longer than th", "track": 4}})");
  Loaded l(dir + QStringLiteral("/a.mp3"));
  TransferOptions o;
  const GenreMaps none;
  EXPECT_TRUE(TransferV2ToV1(l.m, l.row(), o, none, 1));
  EXPECT_EQ(l.m.ID3V1_Comment(), "second");
  EXPECT_EQ(l.m.ID3V1_Title(), "A title that is longer than th");
  EXPECT_EQ(l.m.ID3V1_Track(), 4);
  EXPECT_EQ(l.model.Cell(1, col::Comment), QStringLiteral("second"));
  EXPECT_EQ(l.model.Cell(1, col::ID3V1), QStringLiteral("Yes"));
  // Again: nothing differs now, nothing is marked, the columns are still written.
  l.m.Changed(false);
  l.model.SetCell(1, col::Changed, QString());
  l.model.SetCell(1, col::Title, QStringLiteral("stale"));
  EXPECT_FALSE(TransferV2ToV1(l.m, l.row(), o, none, 1));
  EXPECT_FALSE(l.m.Changed());
  EXPECT_EQ(l.model.Cell(1, col::Title), QStringLiteral("A title that is longer than th"));
}

// 2.4 to 2.3 walks the frames as they were: the frames it adds are neither
// walked nor doubled, whatever the TDRC's place.
TEST(TransferRules, ConversionWalksASnapshot) {
  const QString dir = testsupport::makeTempDir();
  mp3fixture::Make(dir + QStringLiteral("/b.mp3"),
                   R"({"v2": 4, "frames": [["T", "TDRC", "2003-05-17T14:30"], ["T", "TIT2", "t"], ["T", "TDOR", "1999-03-01"]]})");
  Loaded l(dir + QStringLiteral("/b.mp3"));
  ConversionRun run;
  ASSERT_TRUE(ConvertV2To23(l.m, l.row(), run));
  QStringList ids = l.ids();
  EXPECT_EQ(ids.count(QStringLiteral("TYER")), 1);
  EXPECT_EQ(ids.count(QStringLiteral("TDAT")), 1);
  EXPECT_EQ(ids.count(QStringLiteral("TIME")), 1);
  EXPECT_EQ(ids.count(QStringLiteral("TDRC")), 0);
  EXPECT_EQ(l.text("TYER"), QStringLiteral("2003"));
  EXPECT_EQ(l.text("TDAT"), QStringLiteral("1705"));
  EXPECT_EQ(l.text("TIME"), QStringLiteral("1430"));
  EXPECT_EQ(l.text("TORY"), QStringLiteral("1999"));
  EXPECT_EQ(l.model.Cell(1, col::ID3V2), QStringLiteral("Ver. 2.3"));
  EXPECT_EQ(l.model.Cell(1, col::Changed), QStringLiteral("Y"));
  EXPECT_EQ(run.answer, 0);  // nothing to ask about

  // 2.3 to 2.4: the date frames become one TDRC; TDAT and TIME without TYER give none.
  struct Case {
    QByteArray frames;
    QString tdrc;
  };
  const Case cases[] = {
      {R"(["T", "TYER", "2003"], ["T", "TDAT", "1705"], ["T", "TIME", "1430"])", QStringLiteral("2003-05-17T14:30")},
      {R"(["T", "TYER", "2003"])", QStringLiteral("2003")},
      {R"(["T", "TYER", "2003"], ["T", "TDAT", "1705"])", QStringLiteral("2003-05-17")},
      {R"(["T", "TYER", "2003"], ["T", "TIME", "1430"])", QStringLiteral("2003")},
      {R"(["T", "TDAT", "1705"], ["T", "TIME", "1430"])", QStringLiteral("<none>")},
      {R"(["T", "TIT2", "x"])", QStringLiteral("<none>")},
  };
  for (const Case& c : cases) {
    mp3fixture::Make(dir + QStringLiteral("/c.mp3"), R"({"v2": 3, "frames": [)" + c.frames + "]}");
    Loaded k(dir + QStringLiteral("/c.mp3"));
    ConversionRun r;
    ASSERT_TRUE(ConvertV2To24(k.m, k.row(), r));
    EXPECT_EQ(k.text("TDRC"), c.tdrc) << c.frames.constData();
    EXPECT_FALSE(k.ids().contains(QStringLiteral("TYER")));
    EXPECT_FALSE(k.ids().contains(QStringLiteral("TDAT")));
    EXPECT_FALSE(k.ids().contains(QStringLiteral("TIME")));
    EXPECT_EQ(k.m.TagHeader_Version(), 4);
    EXPECT_EQ(k.model.Cell(1, col::ID3V2), QStringLiteral("Ver. 2.4"));
  }
}

// 2.3 to 2.4 where the 2.3 tag also holds a TDRC (other programs write one):
// day and time without a year take the TDRC's year; a TDRC that says as
// much or more stays; none of them ends without a date. The 2.3 tags are
// made byte by byte, since mutagen turns a TDRC into TYER when it saves 2.3.
TEST(TransferRules, Conversion23To24KeepsTheRecordingTimeOfTheTag) {
  const QString dir = testsupport::makeTempDir();
  struct Case {
    QStringList frames;  // "ID=text", stored as ISO-8859-1
    QString tdrc;
  };
  const Case cases[] = {
      {{"TDAT=1705", "TIME=1430", "TDRC=2003"}, QStringLiteral("2003-05-17T14:30")},
      {{"TDRC=2003-05-17T14:30:59", "TDAT=1705", "TIME=1430"}, QStringLiteral("2003-05-17T14:30:59")},
      {{"TIME=1430", "TDRC=2003-05"}, QStringLiteral("2003-05")},
      {{"TDRC=2001"}, QStringLiteral("2001")},
      {{"TYER=2004", "TDAT=0102", "TDRC=2001-09-09"}, QStringLiteral("2004-02-01")},
  };
  for (const Case& c : cases) {
    const QString path = dir + QStringLiteral("/t.mp3");
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(mp3fixture::BaseAudio(), path));
    batchtest::Py(QStringLiteral(R"(
import sys, struct
path, frames = sys.argv[1], sys.argv[2:]
body = b''
for fr in frames:
    fid, text = fr.split('=', 1)
    payload = b'\0' + text.encode('latin-1')
    body += fid.encode() + struct.pack('>I', len(payload)) + b'\0\0' + payload
body += b'\0' * 32
n = len(body)
size = bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
audio = open(path, 'rb').read()
open(path, 'wb').write(b'ID3\x03\x00\x00' + size + body + audio)
)"),
                  QStringList{path} + c.frames);
    Loaded k(path);
    ConversionRun r;
    ASSERT_TRUE(ConvertV2To24(k.m, k.row(), r));
    EXPECT_EQ(k.text("TDRC"), c.tdrc) << c.frames.join(' ').toStdString();
    EXPECT_EQ(k.ids().count(QStringLiteral("TDRC")), 1);
    for (const char* gone : {"TYER", "TDAT", "TIME"}) EXPECT_FALSE(k.ids().contains(QLatin1String(gone))) << gone;
  }
}

// A conversion each way carries the pictures byte for byte; the object that
// saved the first conversion saves the second, finding the pictures where
// the first save put them.
TEST(TransferRules, ConversionCarriesPicturesByteForByte) {
  const QString dir = testsupport::makeTempDir();
  for (int from : {3, 4}) {
    SCOPED_TRACE(from);
    const QString p = mp3fixture::Make(dir + QStringLiteral("/p%1.mp3").arg(from), R"({"v2": 3, "frames": []})");
    pictures::Tag(p, from, {QStringLiteral("300000"), QStringLiteral("5000000")});
    const QJsonObject want = pictures::Read(p).value(QStringLiteral("data")).toObject();
    Loaded l(p);
    ConversionRun run;
    for (int to : {7 - from, from}) {
      ASSERT_TRUE(to == 4 ? ConvertV2To24(l.m, l.row(), run) : ConvertV2To23(l.m, l.row(), run));
      ASSERT_TRUE(l.m.WriteTags(false, false)) << l.m.LastError().toStdString();
      const QJsonObject got = pictures::Read(p);
      EXPECT_EQ(got.value(QStringLiteral("version")).toInt(), to);
      EXPECT_EQ(got.value(QStringLiteral("data")).toObject(), want);
    }
  }
}

// A converted header carries only the flags its version defines, and the
// footer flag only with a footer written: a 2.3 header's 0x10 (no meaning
// in 2.3) made no 2.4 footer flag without a footer, which readers that
// honour it take 10 bytes of the audio for. 0x20 (experimental) is kept
// both ways; 0x0F, defined in neither, goes; a 2.4 footer goes with 2.3.
// Checked by a scan of the bytes (the audio follows the tag at once) and
// by ffprobe, whose audio starts and lasts as in the file without a tag.
TEST(TransferRules, ConvertedHeaderCarriesOnlyTheFlagsOfItsVersion) {
  using namespace tagtest;
  auto probe = [](const QString& path) {
    std::string out;
    EXPECT_EQ(tool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=start_time,duration", "-of",
                                               "csv=p=0", path},
                   &out),
              0);
    return out;
  };
  const std::string bare = probe(put("bare.mp3", audio()));
  ASSERT_FALSE(bare.empty());
  struct Case {
    int from;
    int flags;
  };
  const Case cases[] = {{3, 0x10}, {3, 0x20}, {3, 0x0F}, {4, 0x10}, {4, 0x20}, {4, 0x0F}};
  for (const Case& c : cases) {
    const int to = 7 - c.from;
    SCOPED_TRACE("2." + std::to_string(c.from) + " flags " + std::to_string(c.flags));
    const std::string frame = c.from == 3 ? frame3("TIT2", std::string("\0Title", 6)) : frame4("TIT2", std::string("\0Title", 6));
    std::string file = tag(c.from, c.flags, frame + std::string(100, '\0'));
    // A 2.4 tag flagged so has its footer.
    if (c.from == 4 && (c.flags & 0x10)) file += "3DI" + file.substr(3, 7);
    const QString p = put("c.mp3", file + audio());
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
    ListModel model;
    model.AppendRow({}, QStringLiteral("1"));
    ConversionRun run;
    ASSERT_TRUE(to == 4 ? ConvertV2To24(m, ListItem(&model, 1), run) : ConvertV2To23(m, ListItem(&model, 1), run));
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    const std::string out = slurp(p);
    ASSERT_GT(out.size(), 10u);
    EXPECT_EQ(out[3], to);
    EXPECT_EQ(static_cast<unsigned char>(out[5]), c.flags & 0x20) << "flags not defined in 2." << to << " or no footer";
    const auto* b = reinterpret_cast<const unsigned char*>(out.data());
    const size_t end = 10 + ((size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9]);
    ASSERT_LE(end, out.size());
    EXPECT_TRUE(out.substr(end) == audio()) << "something stands between the tag and the audio";
    EXPECT_EQ(probe(p), bare);
    MP3 again;
    ASSERT_TRUE(MP3::Usable(again.ExploreMP3(p), again));
    EXPECT_EQ(again.TagHeader_Version(), to);
    EXPECT_FALSE(again.TagHeader_FooterPresent());
  }
}

// Both F4 conversions (2.3 to 2.4 and back) of a tag whose size reaches
// into the first frame of a stream of constant bit rate, of free format or
// of MPEG-2.5: the tag written keeps the audio from its first sync byte,
// byte for byte, after it as its header gives its end (and the ID3v1 block
// after it). Where a free-format stream of one frame cannot be told from
// bytes that only look like a frame, the save refuses, naming why, and
// leaves the file byte for byte.
TEST(TransferRules, ConversionOfATagReachingIntoTheAudioKeepsItOrRefuses) {
  using namespace tagtest;
  BuildLookupTables();
  for (const ReachingTag& c : reachingTags()) {
    SCOPED_TRACE(c.name);
    const QString p = put("f.mp3", c.file);
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
    ListModel model;
    model.AppendRow({}, QStringLiteral("1"));
    ConversionRun run;
    ASSERT_TRUE(c.version == 3 ? ConvertV2To24(m, ListItem(&model, 1), run) : ConvertV2To23(m, ListItem(&model, 1), run));
    const bool saved = m.WriteTags(false, false);
    const std::string after = slurp(p);
    if (c.untold) {
      EXPECT_FALSE(saved);
      EXPECT_EQ(m.LastError(), FreeFormatUntoldCause());
      EXPECT_TRUE(after == c.file) << "the refused file was changed";
      continue;
    }
    ASSERT_TRUE(saved) << m.LastError().toStdString();
    ASSERT_GE(after.size(), claimedTagEnd(after));
    EXPECT_EQ(after[3], 7 - c.version);
    EXPECT_TRUE(after.substr(claimedTagEnd(after)) == c.tail)
        << "what follows the converted tag is not the audio from its first sync byte";
  }
}

// Direction 1 with the own maps on files without an ID3v2 tag and ID3V2Ver
// 4: a 2.4 tag with TDRC, the mapped genre name or the genre's own name.
TEST_F(TransferWindow, V1ToV2WithOwnMaps) {
  WriteIni(kOwnMaps);
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\ID3V2Ver")), QStringLiteral("4"), 4);
  Make(QStringLiteral("one.mp3"),
       R"({"v1": {"artist": "Art", "title": "Tit", "album": "Alb", "year": "99", "comment": "Cmt", "track": 7, "genre": 17}})");
  Make(QStringLiteral("two.mp3"), R"({"v1": {"artist": "Two", "genre": 62}})");
  Make(QStringLiteral("three.mp3"), R"({"v1": {"artist": "Three"}})");
  Make(QStringLiteral("none.mp3"));
  frmMain* f = Start();
  ViewMode = 2;
  Select(f, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("none")});
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  EXPECT_TRUE(w->opt12->isChecked());
  EXPECT_EQ(w->CommentD->text(), QStringLiteral("ID3V1-Comment"));
  EXPECT_TRUE(w->CommentD->isEnabled());
  w->btnOK->click();
  EXPECT_TRUE(w->IsUnloaded());
  delete w;
  ExpectUsable(f);
  const int one = RowOf(f, QStringLiteral("one"));
  EXPECT_EQ(f->FileList->ListItems(one).SubItems(col::ID3V2), QStringLiteral("Ver. 2.4"));
  EXPECT_EQ(f->FileList->ListItems(one).SubItems(col::Year), QStringLiteral("0099"));
  EXPECT_EQ(f->FileList->ListItems(one).SubItems(col::Genre), QStringLiteral("Rock Own"));
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("none"))).SubItems(col::Changed), QString());
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("three"))).SubItems(col::Changed), QString());
  ASSERT_TRUE(f->SaveChangedFiles());

  const QJsonObject a = mp3fixture::Dump(Path(QStringLiteral("one.mp3")));
  EXPECT_EQ(a[QStringLiteral("v2version")].toInt(), 4);
  const QJsonObject fr = a[QStringLiteral("frames")].toObject();
  auto first = [&](const QJsonObject& o, const char* key) { return o[QLatin1String(key)].toArray().at(0).toString(); };
  EXPECT_EQ(first(fr, "TPE1"), QStringLiteral("Art"));
  EXPECT_EQ(first(fr, "TIT2"), QStringLiteral("Tit"));
  EXPECT_EQ(first(fr, "TALB"), QStringLiteral("Alb"));
  EXPECT_EQ(first(fr, "TDRC"), QStringLiteral("0099"));
  EXPECT_EQ(first(fr, "TRCK"), QStringLiteral("7"));
  EXPECT_EQ(first(fr, "TCON"), QStringLiteral("Rock Own"));
  EXPECT_EQ(first(fr, "COMM:ID3V1-Comment:eng"), QStringLiteral("Cmt"));
  const QJsonObject b = mp3fixture::Dump(Path(QStringLiteral("two.mp3")))[QStringLiteral("frames")].toObject();
  EXPECT_EQ(first(b, "TCON"), GenreNames.at(62));
  EXPECT_FALSE(b.contains(QStringLiteral("TRCK")));
  EXPECT_FALSE(b.contains(QStringLiteral("TDRC")));
  EXPECT_EQ(mp3fixture::Dump(Path(QStringLiteral("none.mp3")))[QStringLiteral("v2version")], QJsonValue());
  // The settings of the run are stored.
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\TransferDirection"))), QStringLiteral("1"));
}

// Direction 2 with the own maps: genre numbers by TwoToOne, the ID3v1
// names, "Pop/Funk" 62; the first of several genres; track 5 of "5/12".
TEST_F(TransferWindow, V2ToV1WithOwnMaps) {
  WriteIni(kOwnMaps);
  Make(QStringLiteral("h.mp3"), R"({"v2": 4, "frames": [["T", "TCON", " Hard Rock "], ["T", "TRCK", "5/12"], ["T", "TPE1", "Hardy"]]})");
  Make(QStringLiteral("p.mp3"), R"({"v2": 3, "frames": [["T", "TCON", "Pop/Funk"], ["T", "TYER", "2001"]]})");
  Make(QStringLiteral("m.mp3"), R"({"v2": 4, "frames": [["T", "TCON", "Blues", "Rock"]], "v1": {"genre": 17}})");
  Make(QStringLiteral("x.mp3"), R"({"v2": 4, "frames": [["T", "TCON", "Too Big"]], "v1": {"genre": 17}})");
  frmMain* f = Start();
  ViewMode = 1;
  Select(f, {QStringLiteral("h"), QStringLiteral("p"), QStringLiteral("m"), QStringLiteral("x")});
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  w->opt21->setChecked(true);
  EXPECT_FALSE(w->CommentD->isEnabled());
  w->btnOK_Click();
  delete w;
  ASSERT_TRUE(f->SaveChangedFiles());
  auto v1 = [&](const char* n) { return mp3fixture::Dump(Path(QLatin1String(n)))[QStringLiteral("v1")].toObject(); };
  EXPECT_EQ(v1("h.mp3")[QStringLiteral("genre")].toInt(), 79);
  EXPECT_EQ(v1("h.mp3")[QStringLiteral("track")].toInt(), 5);
  EXPECT_EQ(v1("h.mp3")[QStringLiteral("artist")].toString(), QStringLiteral("Hardy"));
  EXPECT_EQ(v1("p.mp3")[QStringLiteral("genre")].toInt(), 62);
  EXPECT_EQ(v1("p.mp3")[QStringLiteral("year")].toString(), QStringLiteral("2001"));
  EXPECT_EQ(v1("m.mp3")[QStringLiteral("genre")].toInt(), 0);
  EXPECT_EQ(v1("x.mp3")[QStringLiteral("genre")].toInt(), 255);
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\TransferDirection"))), QStringLiteral("2"));
}

// Direction 2 composes before it narrows to ISO-8859-1: a letter followed
// by a combining accent (U+0301) reaches ID3v1 as one accented letter, in
// every field, read back by mutagen's own ID3v1 parser.
TEST_F(TransferWindow, V2ToV1ComposesAccentsFirst) {
  MakeWithMutagen(dir_, QStringLiteral("nfd.mp3"), 4, QStringLiteral(R"(
t.add(TPE1(encoding=3, text=['Beyonce\u0301']))
t.add(TIT2(encoding=1, text=['Ame\u0301lie a\u0300 Paris']))
t.add(TALB(encoding=3, text=['Cafe\u0301 \u2603']))
t.add(COMM(encoding=3, lang='eng', desc='', text=['Re\u0301sume\u0301']))
)"));
  frmMain* f = Start();
  Select(f, {QStringLiteral("nfd")});
  RunTransfer(&frmTransfer::opt21);
  ASSERT_TRUE(f->SaveChangedFiles());
  const QJsonObject v1 = mp3fixture::Dump(Path(QStringLiteral("nfd.mp3")))[QStringLiteral("v1")].toObject();
  EXPECT_EQ(v1[QStringLiteral("artist")].toString(), QString::fromUtf8("Beyonc\xC3\xA9"));
  EXPECT_EQ(v1[QStringLiteral("title")].toString(), QString::fromUtf8("Am\xC3\xA9lie \xC3\xA0 Paris"));
  // What ISO-8859-1 has no letter for still becomes "?".
  EXPECT_EQ(v1[QStringLiteral("album")].toString(), QString::fromUtf8("Caf\xC3\xA9 ?"));
  EXPECT_EQ(v1[QStringLiteral("comment")].toString(), QString::fromUtf8("R\xC3\xA9sum\xC3\xA9"));
}

// 2.3 to 2.4 through the window: mutagen reads version 2.4 and the TDRC that
// its own update_to_v24() makes from the same 2.3 tag; the frame 2.4 lacks
// is dropped after Yes; rows of other versions are passed over.
TEST_F(TransferWindow, Convert23To24ReadBackByMutagen) {
  Py(QStringLiteral(R"(
import sys, shutil
from mutagen.id3 import ID3, TYER, TDAT, TIME, TPE1, TORY, TSIZ, TIT2
d, base = sys.argv[1], sys.argv[2]
def make(name, frames):
    shutil.copy(base, d + '/' + name)
    t = ID3()
    for fr in frames: t.add(fr)
    t.save(d + '/' + name, v2_version=3, v1=0)
make('full.mp3', [TYER(encoding=0, text=['2003']), TDAT(encoding=0, text=['1705']), TIME(encoding=0, text=['1430']),
                  TPE1(encoding=1, text=['Ärger ω']), TORY(encoding=0, text=['1999']), TSIZ(encoding=0, text=['1234'])])
make('date.mp3', [TYER(encoding=0, text=['2003']), TDAT(encoding=0, text=['1705']), TIT2(encoding=0, text=['d'])])
shutil.copy(d + '/full.mp3', d + '/full.orig')
shutil.copy(d + '/date.mp3', d + '/date.orig')
)"),
     {dir_, mp3fixture::BaseAudio()});
  Make(QStringLiteral("four.mp3"), R"({"v2": 4, "frames": [["T", "TIT2", "already"]]})");
  const QByteArray fourBefore = testsupport::readFile(Path(QStringLiteral("four.mp3")));
  frmMain* f = Start();
  Select(f, {QStringLiteral("full"), QStringLiteral("date"), QStringLiteral("four")});
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  w->optConvert34->setChecked(true);
  EXPECT_TRUE(w->Frame[1]->isHidden());
  dialogs_.answerMessage(platform::kIdYes);
  w->btnOK_Click();
  delete w;
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Not supported frames"));
  EXPECT_EQ(dialogs_.messages[0].style, 52);
  EXPECT_TRUE(dialogs_.messages[0].prompt.contains(QStringLiteral("File: ") + Path(QStringLiteral("full.mp3"))));
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("four"))).SubItems(col::Changed), QString());
  ASSERT_TRUE(f->SaveChangedFiles());
  EXPECT_EQ(testsupport::readFile(Path(QStringLiteral("four.mp3"))), fourBefore);

  const QByteArray out = Py(QStringLiteral(R"(
import sys, json
from mutagen.id3 import ID3
d = sys.argv[1]
res = {}
for n in ('full', 'date'):
    ours = ID3(d + '/' + n + '.mp3', translate=False)
    ref = ID3(d + '/' + n + '.orig', translate=False)
    ref.update_to_v24()
    res[n] = {'version': ours.version[1], 'tdrc': str(ours['TDRC'].text[0]), 'ref': str(ref['TDRC'].text[0]),
              'keys': sorted(ours.keys()), 'tpe1': [str(t) for t in ours['TPE1'].text] if 'TPE1' in ours else [],
              'tdor': str(ours['TDOR'].text[0]) if 'TDOR' in ours else ''}
print(json.dumps(res))
)"),
                            {dir_});
  const QJsonObject r = QJsonDocument::fromJson(out).object();
  const QJsonObject full = r[QStringLiteral("full")].toObject(), date = r[QStringLiteral("date")].toObject();
  EXPECT_EQ(full[QStringLiteral("version")].toInt(), 4);
  EXPECT_EQ(full[QStringLiteral("tdrc")].toString(), QStringLiteral("2003-05-17 14:30"));
  // mutagen fills the seconds the 2.3 tag never had.
  EXPECT_EQ(full[QStringLiteral("ref")].toString(), full[QStringLiteral("tdrc")].toString() + QStringLiteral(":00"));
  EXPECT_EQ(date[QStringLiteral("tdrc")].toString(), date[QStringLiteral("ref")].toString());
  EXPECT_EQ(date[QStringLiteral("tdrc")].toString(), QStringLiteral("2003-05-17"));
  EXPECT_EQ(full[QStringLiteral("tpe1")].toArray().at(0).toString(), QStringLiteral("Ärger ω"));
  EXPECT_EQ(full[QStringLiteral("tdor")].toString(), QStringLiteral("1999"));
  const QJsonArray keys = full[QStringLiteral("keys")].toArray();
  for (const char* gone : {"TYER", "TDAT", "TIME", "TSIZ", "TORY"}) EXPECT_FALSE(keys.contains(QLatin1String(gone))) << gone;
}

// 2.4 to 2.3: id3v2 -l and mutagen read the tag, TYER/TDAT/TIME/TORY are
// right, and texts stored as UTF-8 or UTF-16BE come back intact, now in
// encodings 2.3 has.
TEST_F(TransferWindow, Convert24To23ReadBackById3v2AndMutagen) {
  MakeWithMutagen(dir_, QStringLiteral("v24.mp3"), 4, QStringLiteral(R"(
t.add(TDRC(encoding=0, text=['2003-05-17T14:30']))
t.add(TDOR(encoding=0, text=['1999-03-01']))
t.add(TPE1(encoding=3, text=['Ærø 東京']))
t.add(TIT2(encoding=2, text=['Тест']))
t.add(TALB(encoding=3, text=['A', 'Б']))
t.add(TSOP(encoding=0, text=['Sort']))
t.add(COMM(encoding=3, lang='eng', desc='δ', text=['ü comment']))
t.add(TXXX(encoding=2, desc='ключ', text=['значение']))
)"));
  const QString audioBefore = mp3fixture::Dump(Path(QStringLiteral("v24.mp3")))[QStringLiteral("audio_md5")].toString();
  frmMain* f = Start();
  Select(f, {QStringLiteral("v24")});
  dialogs_.answerMessage(platform::kIdYes);
  RunTransfer(&frmTransfer::optConvert43);
  ASSERT_TRUE(f->SaveChangedFiles());

  const testsupport::RunResult l = testsupport::run(QStringLiteral("id3v2"), {QStringLiteral("-l"), Path(QStringLiteral("v24.mp3"))});
  EXPECT_EQ(l.exitCode, 0);
  const QString listing = QString::fromUtf8(l.out);
  EXPECT_TRUE(listing.contains(QStringLiteral("id3v2 tag info"))) << listing.toStdString();
  for (const char* line : {"TYER (Year): 2003", "TDAT (Date): 1705", "TIME (Time): 1430", "TORY (Original release year): 1999"})
    EXPECT_TRUE(listing.contains(QLatin1String(line))) << line << "\n" << listing.toStdString();
  EXPECT_FALSE(listing.contains(QStringLiteral("TSOP")));
  EXPECT_FALSE(listing.contains(QStringLiteral("TDRC")));

  const QByteArray out = Py(QStringLiteral(R"(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
res = {'version': t.version[1], 'enc': sorted(set(f.encoding for f in t.values() if hasattr(f, 'encoding'))),
       'TPE1': [str(x) for x in t['TPE1'].text], 'TIT2': [str(x) for x in t['TIT2'].text],
       'TALB': [str(x) for x in t['TALB'].text], 'COMM': [t.getall('COMM')[0].desc, t.getall('COMM')[0].text[0]],
       'TXXX': [t.getall('TXXX')[0].desc, t.getall('TXXX')[0].text[0]]}
print(json.dumps(res))
)"),
                            {Path(QStringLiteral("v24.mp3"))});
  const QJsonObject r = QJsonDocument::fromJson(out).object();
  EXPECT_EQ(r[QStringLiteral("version")].toInt(), 3);
  for (const QJsonValue& e : r[QStringLiteral("enc")].toArray()) EXPECT_LE(e.toInt(), 1);
  EXPECT_EQ(r[QStringLiteral("TPE1")].toArray(), QJsonArray({QStringLiteral("Ærø 東京")}));
  EXPECT_EQ(r[QStringLiteral("TIT2")].toArray(), QJsonArray({QStringLiteral("Тест")}));
  // v2.3 has no multi-value texts: the values are joined by "/".
  EXPECT_EQ(r[QStringLiteral("TALB")].toArray(), QJsonArray({QStringLiteral("A/Б")}));
  EXPECT_EQ(r[QStringLiteral("COMM")].toArray(), QJsonArray({QStringLiteral("δ"), QStringLiteral("ü comment")}));
  EXPECT_EQ(r[QStringLiteral("TXXX")].toArray(), QJsonArray({QStringLiteral("ключ"), QStringLiteral("значение")}));
  EXPECT_EQ(mp3fixture::Dump(Path(QStringLiteral("v24.mp3")))[QStringLiteral("audio_md5")].toString(), audioBefore);
}

// Every frame with a text-encoding byte is made fit for 2.3 (no UTF-8, no
// UTF-16BE: the object and the synchronised lyrics hold UTF-16BE), its other
// bytes kept; several values become one, joined by "/";
// the genre reads whole in mutagen and TagLib. Read back by mutagen, id3v2
// and TagLib; the audio is untouched.
TEST_F(TransferWindow, Convert24To23EncodedBodiesAndMultiValues) {
  MakeWithMutagen(dir_, QStringLiteral("enc.mp3"), 4, QStringLiteral(R"(
t.add(TIT2(encoding=3, text=['Titel \u2713']))
t.add(TALB(encoding=3, text=['A', '\u0411']))
t.add(TPE1(encoding=0, text=['X', 'Y']))
t.add(TCON(encoding=3, text=['17', 'P\u00f6p \u2603']))
t.add(TXXX(encoding=3, desc='\u043a\u043b\u044e\u0447', text=['v1', 'v2']))
t.add(TDRC(encoding=3, text=['2003-05-17T14:30']))
t.add(COMM(encoding=3, lang='eng', desc='\u03b4', text=['\u00fc comment']))
t.add(APIC(encoding=3, mime='image/png', type=3, desc='Cover art', data=bytes(range(256)) * 4 + b'  '))
t.add(APIC(encoding=3, mime='image/jpeg', type=4, desc='R\u00fcckseite \u2713', data=b'\xff\xd8back\xff\xd9'))
t.add(GEOB(encoding=2, mime='application/x-test', filename='f\u00e4il.bin', desc='Object', data=b'\x00\x01 data '))
t.add(USLT(encoding=3, lang='deu', desc='Text', text='Zeile 1\nZeile \u2713'))
t.add(SYLT(encoding=2, lang='eng', format=2, type=1, desc='sync \u2713', text=[('eins \u2713', 1000), ('zwei', 2000)]))
t.add(USER(encoding=3, lang='eng', text='Nutzung \u2713'))
t.add(OWNE(encoding=3, price='EUR1.00', date='20240101', seller='Verk\u00e4ufer \u2713'))
t.add(COMR(encoding=3, price='EUR2.00', valid_until='20251231', contact='http://shop.example', format=1,
           seller='H\u00e4ndler \u2713', desc='Beschreibung', mime='image/png', logo=b'logo '))
)"));
  const QString path = Path(QStringLiteral("enc.mp3"));
  const QString audioBefore = mp3fixture::Dump(path)[QStringLiteral("audio_md5")].toString();
  frmMain* f = Start();
  Select(f, {QStringLiteral("enc")});
  RunTransfer(&frmTransfer::optConvert43);
  ASSERT_TRUE(f->SaveChangedFiles());
  EXPECT_EQ(mp3fixture::Dump(path)[QStringLiteral("audio_md5")].toString(), audioBefore);

  const QByteArray out = Py(QStringLiteral(R"(
import sys, json, hashlib
from mutagen.id3 import ID3
path = sys.argv[1]
raw = open(path, 'rb').read()
t = ID3(path, translate=False)
frames = {}
for key, fr in t.items():
    frames[key] = {'enc': getattr(fr, 'encoding', -1)}
pics = {str(p.type.real): [p.mime, p.desc, hashlib.md5(p.data).hexdigest()] for p in t.getall('APIC')}
g, s, u, o, c = t.getall('GEOB')[0], t.getall('SYLT')[0], t.getall('USER')[0], t.getall('OWNE')[0], t.getall('COMR')[0]
res = {'version': t.version[1], 'encs': sorted(set(v['enc'] for v in frames.values())),
       'TIT2': list(map(str, t['TIT2'].text)), 'TALB': list(map(str, t['TALB'].text)),
       'TPE1': list(map(str, t['TPE1'].text)), 'TCON': list(map(str, t['TCON'].text)), 'genres': t['TCON'].genres,
       'TXXX': [t.getall('TXXX')[0].desc] + list(t.getall('TXXX')[0].text),
       'dates': [str(t[k].text[0]) for k in ('TYER', 'TDAT', 'TIME') if k in t],
       'COMM': [t.getall('COMM')[0].desc, t.getall('COMM')[0].text[0]],
       'pics': pics,
       'GEOB': [g.mime, g.filename, g.desc, g.data.hex()],
       'USLT': [t.getall('USLT')[0].lang, t.getall('USLT')[0].desc, t.getall('USLT')[0].text],
       'SYLT': [s.lang, s.format, s.type, s.desc, [[x, y] for x, y in s.text]],
       'USER': [u.lang, u.text], 'OWNE': [o.price, o.date, o.seller],
       'COMR': [c.price, c.valid_until, c.contact, c.format, c.seller, c.desc, c.mime, c.logo.hex()],
       'raw_utf8_marker': raw.count(b'\x03' + b'Cover art')}
print(json.dumps(res))
)"),
                            {path});
  const QJsonObject r = QJsonDocument::fromJson(out).object();
  ASSERT_FALSE(r.isEmpty()) << out.constData();
  auto strings = [](const QJsonValue& v) {
    QStringList l;
    for (const QJsonValue& x : v.toArray()) l << (x.isArray() ? QString::fromUtf8(QJsonDocument(x.toArray()).toJson(QJsonDocument::Compact)) : x.toVariant().toString());
    return l;
  };
  EXPECT_EQ(r[QStringLiteral("version")].toInt(), 3);
  for (const QJsonValue& e : r[QStringLiteral("encs")].toArray()) EXPECT_LE(e.toInt(), 1);
  EXPECT_EQ(r[QStringLiteral("raw_utf8_marker")].toInt(), 0);
  EXPECT_EQ(strings(r[QStringLiteral("TIT2")]), QStringList{QString::fromUtf8("Titel ✓")});
  EXPECT_EQ(strings(r[QStringLiteral("TALB")]), QStringList{QString::fromUtf8("A/Б")});
  EXPECT_EQ(strings(r[QStringLiteral("TPE1")]), QStringList{QStringLiteral("X/Y")});
  EXPECT_EQ(strings(r[QStringLiteral("TCON")]), QStringList{QString::fromUtf8("Rock/Pöp ☃")});
  EXPECT_EQ(strings(r[QStringLiteral("genres")]), QStringList{QString::fromUtf8("Rock/Pöp ☃")});
  EXPECT_EQ(strings(r[QStringLiteral("TXXX")]), (QStringList{QString::fromUtf8("ключ"), QStringLiteral("v1/v2")}));
  EXPECT_EQ(strings(r[QStringLiteral("dates")]), (QStringList{"2003", "1705", "1430"}));
  EXPECT_EQ(strings(r[QStringLiteral("COMM")]), (QStringList{QString::fromUtf8("δ"), QString::fromUtf8("ü comment")}));
  const QJsonObject pics = r[QStringLiteral("pics")].toObject();
  QByteArray front;
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 256; ++b) front += static_cast<char>(b);
  front += "  ";
  EXPECT_EQ(strings(pics[QStringLiteral("3")]),
            (QStringList{"image/png", "Cover art", QString::fromLatin1(QCryptographicHash::hash(front, QCryptographicHash::Md5).toHex())}));
  EXPECT_EQ(strings(pics[QStringLiteral("4")]),
            (QStringList{"image/jpeg", QString::fromUtf8("Rückseite ✓"),
                         QString::fromLatin1(QCryptographicHash::hash(QByteArray("\xff\xd8" "back\xff\xd9"), QCryptographicHash::Md5).toHex())}));
  EXPECT_EQ(strings(r[QStringLiteral("GEOB")]),
            (QStringList{"application/x-test", QString::fromUtf8("fäil.bin"), "Object", QByteArray("\x00\x01 data ", 8).toHex()}));
  EXPECT_EQ(strings(r[QStringLiteral("USLT")]), (QStringList{"deu", "Text", QString::fromUtf8("Zeile 1\nZeile ✓")}));
  EXPECT_EQ(strings(r[QStringLiteral("SYLT")]),
            (QStringList{"eng", "2", "1", QString::fromUtf8("sync ✓"), QString::fromUtf8(R"([["eins ✓",1000],["zwei",2000]])")}));
  EXPECT_EQ(strings(r[QStringLiteral("USER")]), (QStringList{"eng", QString::fromUtf8("Nutzung ✓")}));
  EXPECT_EQ(strings(r[QStringLiteral("OWNE")]), (QStringList{"EUR1.00", "20240101", QString::fromUtf8("Verkäufer ✓")}));
  EXPECT_EQ(strings(r[QStringLiteral("COMR")]),
            (QStringList{"EUR2.00", "20251231", "http://shop.example", "1", QString::fromUtf8("Händler ✓"), "Beschreibung",
                         "image/png", QByteArray("logo ").toHex()}));

  // id3v2 (id3lib) shows the picture's and the object's descriptions.
  const testsupport::RunResult l = testsupport::run(QStringLiteral("id3v2"), {QStringLiteral("-l"), path});
  const QString listing = QString::fromUtf8(l.out);
  EXPECT_TRUE(listing.contains(QStringLiteral("(Cover art)"))) << listing.toStdString();
  EXPECT_TRUE(listing.contains(QStringLiteral("TYER (Year): 2003"))) << listing.toStdString();
  EXPECT_TRUE(listing.contains(QStringLiteral("TALB (Album/Movie/Show title): A/"))) << listing.toStdString();
  EXPECT_TRUE(listing.contains(QStringLiteral("TPE1 (Lead performer(s)/Soloist(s)): X/Y"))) << listing.toStdString();

  // TagLib reads the whole genre too.
  TagLib::MPEG::File tl(QFile::encodeName(path).constData());
  ASSERT_TRUE(tl.ID3v2Tag());
  EXPECT_EQ(QString::fromStdWString(tl.ID3v2Tag()->genre().toWString()), QString::fromUtf8("Rock/Pöp ☃"));
  EXPECT_EQ(QString::fromStdWString(tl.ID3v2Tag()->album().toWString()), QString::fromUtf8("A/Б"));
}

// Three 2.3 files, only the second with a frame 2.4 lacks: No converts the
// first and leaves the second and third as they were, rows included.
TEST_F(TransferWindow, AnswerNoDeclinesTheRestOfTheRun) {
  Make(QStringLiteral("c1.mp3"), R"({"v2": 3, "frames": [["T", "TIT2", "one"]]})");
  Make(QStringLiteral("c2.mp3"), R"({"v2": 3, "frames": [["T", "TSIZ", "12"]]})");
  Make(QStringLiteral("c3.mp3"), R"({"v2": 3, "frames": [["T", "TIT2", "three"]]})");
  frmMain* f = Start();
  Select(f, {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")});
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  w->optConvert34->setChecked(true);
  dialogs_.answerMessage(platform::kIdNo);
  w->btnOK_Click();
  delete w;
  EXPECT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("c1"))).SubItems(col::ID3V2), QStringLiteral("Ver. 2.4"));
  for (const char* n : {"c2", "c3"}) {
    const ListItem row = f->FileList->ListItems(RowOf(f, QLatin1String(n)));
    EXPECT_EQ(row.SubItems(col::ID3V2), QStringLiteral("Ver. 2.3")) << n;
    EXPECT_EQ(row.SubItems(col::Changed), QString()) << n;
    EXPECT_EQ(RowObject(row)->TagHeader_Version(), 3) << n;
  }
  // A stored direction of 3 opens with the fields frame hidden.
  w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  EXPECT_TRUE(w->optConvert34->isChecked());
  EXPECT_TRUE(w->Frame[1]->isHidden());
  w->btnCancel_Click();
  delete w;
  ExpectUsable(f);
}

}  // namespace

namespace {

// A file whose ID3v2 tag is version 2.2 (its frames are never read): adding
// frames to it fails, the failure is told to the user with the file's name,
// the other files are done, and the run ends as always.
TEST_F(TransferWindow, FailureOfOneFileIsReported) {
  Make(QStringLiteral("old.mp3"), R"({"v22": true, "v1": {"artist": "Old"}})");
  Make(QStringLiteral("new.mp3"), R"({"v1": {"artist": "New"}})");
  const QByteArray oldBefore = testsupport::readFile(Path(QStringLiteral("old.mp3")));
  frmMain* f = Start();
  Select(f, {QStringLiteral("old"), QStringLiteral("new")});
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("old"))).SubItems(col::ID3V2), QStringLiteral("Ver. 2.2"));
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  w->opt12->setChecked(true);
  dialogs_.answerMessage(platform::kIdOk);
  w->btnOK_Click();
  EXPECT_TRUE(w->IsUnloaded());
  delete w;
  ExpectUsable(f);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].prompt.contains(Path(QStringLiteral("old.mp3")))) << dialogs_.messages[0].prompt.toStdString();
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("old"))).SubItems(col::Changed), QString());
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("new"))).SubItems(col::Changed), QStringLiteral("Y"));
  ASSERT_TRUE(f->SaveChangedFiles());
  EXPECT_EQ(testsupport::readFile(Path(QStringLiteral("old.mp3"))), oldBefore);
  EXPECT_EQ(mp3fixture::Dump(Path(QStringLiteral("new.mp3")))[QStringLiteral("frames")].toObject()[QStringLiteral("TPE1")].toArray().at(0).toString(),
            QStringLiteral("New"));
}

}  // namespace

namespace {

// An encrypted frame is kept only as the bytes read, which fit only the
// version they were read in: the file is not converted (and says why),
// rather than losing the frame.
TEST(TransferRules, UnreadFrameKeepsTheFileUnconverted) {
  const QString dir = testsupport::makeTempDir();
  const QString path = dir + QStringLiteral("/enc.mp3");
  Py(QStringLiteral(R"(
import sys, shutil, struct
shutil.copy(sys.argv[1], sys.argv[2])
def frame(fid, body, flags=b'\0\0'):
    return fid + struct.pack('>I', len(body)) + flags + body
body = frame(b'TIT2', b'\0plain') + frame(b'TPE1', b'\x80' + b'secretbytes', b'\0\x40') + b'\0' * 32
def ss(n): return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
data = open(sys.argv[2], 'rb').read()
open(sys.argv[2], 'wb').write(b'ID3\3\0\0' + ss(len(body)) + body + data)
)"),
     {mp3fixture::BaseAudio(), path});
  Loaded l(path);
  bool raw = false;
  for (const V2Frame& f : l.m.V2Tag) raw = raw || f.KeptRaw();
  ASSERT_TRUE(raw) << "the reader keeps an encrypted frame as its bytes";
  ConversionRun run;
  EXPECT_FALSE(ConvertV2To24(l.m, l.row(), run));
  EXPECT_EQ(l.m.TagHeader_Version(), 3);
  EXPECT_FALSE(l.m.Changed());
  EXPECT_EQ(l.model.Cell(1, col::Changed), QString());
}

}  // namespace

namespace {

using testsupport::KeyClick;

// A tag the reader could not follow to its end, built byte by byte: the
// title, then an artist whose size runs past the tag (so the track, the
// album and the year after it are never reached), or an extended header
// that claims more than the whole tag.
std::string DamagedTag(int version, uint8_t flags, const std::string& ext, uint32_t artistClaims) {
  const std::string body = ext + tagtest::textFrame(version, "TIT2", "Echo Lantern") +
                           tagtest::textFrame(version, "TPE1", "Lantern Folk", artistClaims) + tagtest::textFrame(version, "TRCK", "07") +
                           tagtest::textFrame(version, "TALB", "Lanterns") + std::string(64, '\0');
  return std::string("ID3") + char(version) + '\0' + char(flags) + tagtest::syncsafe(uint32_t(body.size())) + body;
}
std::string V1Field(const std::string& s, size_t n) { return (s + std::string(n, '\0')).substr(0, n); }

struct DamagedCase {
  const char* what;
  std::string tag;
  bool headerDamaged;  // no save writes the file, not even its ID3v1 tag
};

class TransferDamaged : public batchtest::BatchWindowFixture {
 protected:
  // F4 in the file list, as the user opens the window; `body` runs while it
  // is open and active.
  void InTransferWindow(const std::function<void(frmTransfer*)>& body) {
    batchtest::OpenByKeyAndRun(
        frmMain::Instance(), Qt::Key_F4, QStringLiteral("frmTransfer"),
        [&](QWidget* w) { body(static_cast<frmTransfer*>(w)); }, true, Qt::NoModifier);
  }
  void Transfer(QRadioButton* frmTransfer::*direction) {
    InTransferWindow([direction](frmTransfer* w) {
      testsupport::PressByKey(w->*direction);
      ASSERT_TRUE((w->*direction)->isChecked());
      testsupport::PressByKey(w->btnOK);
    });
  }
  void SaveByKey() {
    testsupport::FocusOn(frmMain::Instance()->FileList);
    KeyClick(Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
  }
  static QString ErrorsShown() {
    frmErrors* e = frmErrors::Instance();
    const QString text = e ? e->ContentText() : QString();
    if (e) e->btnOK_Click();
    return text;
  }
};

// ID3v2 to ID3v1 with a damaged file among good ones, by F4 and keys: the
// good files' ID3v1 tags take their frames (read back by mutagen); the
// damaged one is listed with the reason the naming windows give, takes
// nothing, and its bytes stay after Ctrl+S. ID3v1 to ID3v2 passes it over
// the same way.
TEST_F(TransferDamaged, BothDirectionsPassADamagedTagOver) {
  const std::string ext = tagtest::syncsafe(0x0FFFFFFF) + std::string(2, '\x01');
  const DamagedCase cases[] = {
      {"2.3: the artist's size runs past the tag", DamagedTag(3, 0, "", 4000), false},
      {"2.4: the artist's size runs past the tag", DamagedTag(4, 0, "", 4000), false},
      {"2.4: the extended header runs past the tag", DamagedTag(4, 0x40, ext, 0), true},
  };
  const QByteArray audio = testsupport::readFile(mp3fixture::BaseAudio());
  const std::string v1 = "TAG" + V1Field("Old V1 Title", 30) + V1Field("Old V1 Artist", 30) + V1Field("", 30) +
                         "1999" + V1Field("", 28) + '\0' + char(3) + char(12);
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(dir_).removeRecursively();
    QDir().mkpath(dir_);
    Make(QStringLiteral("good three.mp3"), R"({"v2": 3, "frames": [["T", "TPE1", "Artist A"], ["T", "TIT2", "Good One"], ["T", "TRCK", "1"]]})");
    Make(QStringLiteral("good four.mp3"), R"({"v2": 4, "frames": [["T", "TPE1", "Artist B"], ["T", "TIT2", "Good Two"], ["T", "TRCK", "2"]]})");
    const QString damaged = Path(QStringLiteral("echo lantern.mp3"));
    const QByteArray before = QByteArray::fromStdString(c.tag) + audio + QByteArray::fromStdString(v1);
    ASSERT_TRUE(testsupport::writeFile(damaged, before));
    frmMain* f = Start();
    ASSERT_EQ(f->FileList->Count(), 3);
    testsupport::FocusOn(f->FileList);
    KeyClick(Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(GetSelectedCount(f->FileList), 3);

    auto expectListed = [&] {
      const QString reason =
          c.headerDamaged ? QStringLiteral("damaged ID3v2 tag")
                          : QStringLiteral("damaged ID3v2 tag: remove the ID3v2 tag, then write it anew");
      EXPECT_EQ(dialogs_.messages.size(), 1u);
      if (!dialogs_.messages.empty()) {
        EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Some files were not processed"));
        EXPECT_EQ(dialogs_.messages[0].prompt, QStringLiteral("These files could not be processed and were left unchanged:\r\n") +
                                                   damaged + QStringLiteral("   *** ") + reason + QStringLiteral(" ***"));
      }
      EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("echo lantern"))).SubItems(col::Changed), QString());
      dialogs_.messages.clear();
      SaveByKey();
      EXPECT_EQ(ErrorsShown(), QString());
      EXPECT_TRUE(dialogs_.messages.empty());
      EXPECT_EQ(testsupport::readFile(damaged), before);
    };
    dialogs_.messages.clear();
    Transfer(&frmTransfer::opt21);
    ExpectUsable(f);
    expectListed();
    for (const auto& [name, artist, title, track] :
         {std::tuple{"good three.mp3", "Artist A", "Good One", 1}, std::tuple{"good four.mp3", "Artist B", "Good Two", 2}}) {
      const QJsonObject got = mp3fixture::Dump(Path(QLatin1String(name)))[QStringLiteral("v1")].toObject();
      EXPECT_EQ(got[QStringLiteral("artist")].toString(), QLatin1String(artist)) << name;
      EXPECT_EQ(got[QStringLiteral("title")].toString(), QLatin1String(title)) << name;
      EXPECT_EQ(got[QStringLiteral("track")].toInt(), track) << name;
    }

    // ID3v1 to ID3v2 on the damaged file: the tag no save may rewrite takes
    // nothing, and the user learns it at once, with the same reason.
    Select(f, {QStringLiteral("echo lantern")});
    Transfer(&frmTransfer::opt12);
    expectListed();
    ASSERT_FALSE(f->HasUnsavedChanges());
    f->close();
    QApplication::processEvents();
  }
}

class TransferByKeys : public TransferDamaged {};

// F4 "Convert V2.3 to V2.4" and back, then Ctrl+S, on the smallest files
// that show it: an artist frame whose status holds only a bit its version
// leaves undefined is written with no flag the other version defines (2.4
// would read 0x10 as read only, 2.3 0x80 as "discard when the tag is
// altered"). Judged by mutagen, which reads the frame, and by the bytes.
TEST_F(TransferByKeys, ConvertedFramesTakeNoFlagTheirSourceLeftUndefined) {
  struct Case {
    int from;
    uint8_t status;
  };
  const QByteArray audio = testsupport::readFile(mp3fixture::BaseAudio());
  for (const Case& c : {Case{3, 0x10}, Case{4, 0x80}}) {
    SCOPED_TRACE(c.from);
    QDir(dir_).removeRecursively();
    QDir().mkpath(dir_);
    const std::string body = std::string("\0Artist", 7);
    const std::string frame =
        c.from == 3 ? tagtest::frame3("TPE1", body, c.status) : tagtest::frame4("TPE1", body, c.status);
    std::string tag = tagtest::tag(c.from, 0, frame + std::string(33 - frame.size(), '\0'));
    ASSERT_EQ(tag.substr(0, 10), std::string("ID3") + char(c.from) + std::string("\0\0\0\0\0\x21", 6));
    const QString p = Path(QStringLiteral("lantern.mp3"));
    ASSERT_TRUE(testsupport::writeFile(p, QByteArray::fromStdString(tag) + audio));
    frmMain* f = Start();
    ASSERT_EQ(f->FileList->Count(), 1);
    testsupport::FocusOn(f->FileList);
    KeyClick(Qt::Key_A, Qt::ControlModifier);
    Transfer(c.from == 3 ? &frmTransfer::optConvert34 : &frmTransfer::optConvert43);
    SaveByKey();
    EXPECT_EQ(ErrorsShown(), QString());
    const QByteArray out = testsupport::readFile(p);
    ASSERT_GE(out.size(), 20);
    EXPECT_EQ(out[3], char(7 - c.from));
    ASSERT_EQ(out.mid(10, 4), QByteArray("TPE1")) << "the artist frame stays first";
    EXPECT_EQ(static_cast<uint8_t>(out[18]), 0) << "status written";
    EXPECT_TRUE(out.endsWith(audio));
    const QJsonObject got = mp3fixture::Dump(p);
    EXPECT_TRUE(QJsonDocument(got).toJson().contains("Artist")) << QJsonDocument(got).toJson().toStdString();
    f->close();
    QApplication::processEvents();
  }
}

}  // namespace
