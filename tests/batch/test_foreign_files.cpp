// Files other programs made, built byte by byte: shown as they are (no audio
// figures where no MPEG header is found, no tag where the identifier is not
// the exact one), converted to v2.3 without loss, and refused with a reason
// a user understands. Checked in the list's cells, in tagdump, and after a
// save in mutagen and id3v2 -l.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>

#include "batch/TransferWork.h"
#include "batch/frmID3V1Multi.h"
#include "batch/frmMassUpdate.h"
#include "batch/frmTransfer.h"
#include "platform/ini.h"
#include "services/frmErrors.h"
#include "services/vberror.h"
#include "services/ui.h"
#include "tagmodel/ID3V2.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/TagHeader.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/V2Frames.h"
#include "tests/batch/batchwin_support.h"
#include "tests/batch/massupdate_support.h"
#include "tests/tagmodel/tagtest.h"

#include <functional>
#include <map>

namespace {

using batchtest::Py;
using tagtest::frame4;
using tagtest::syncsafe;
using tagtest::tag;

std::string Audio() { return testsupport::readFile(mp3fixture::BaseAudio()).toStdString(); }

QByteArray TextLines(int n = 40) {
  QByteArray lines;
  for (int i = 0; i < n; ++i) lines += "A line of plain text, long enough to pass for a file.\n";
  return lines;
}

// The bytes of a v2.4 text frame: encoding byte, then the text.
std::string text4(const std::string& id, int enc, const std::string& encoded) {
  return frame4(id, std::string(1, static_cast<char>(enc)) + encoded);
}

std::string utf16(const QString& s, bool bom, bool bigEndian) {
  std::string out = bom ? (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
  for (QChar c : s) {
    const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

QJsonObject Tagdump(const QString& path) {
  const auto r = testsupport::run(testsupport::binDir() + QStringLiteral("/tagdump"), {path});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return QJsonDocument::fromJson(r.out).object();
}

QString Id3v2List(const QString& path) {
  return QString::fromUtf8(testsupport::run(QStringLiteral("id3v2"), {QStringLiteral("-l"), path}).out);
}

// mutagen's reading of the v2 tag: per frame key, its texts; for COMM its
// text; for TCON its genres too.
QJsonObject MutagenTexts(const QString& path) {
  const QByteArray out = Py(QStringLiteral(R"(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False, load_v1=False)
res = {'version': t.version[1]}
for k, f in t.items():
    if hasattr(f, 'text'):
        res[f.FrameID] = [str(x) for x in (f.text if isinstance(f.text, list) else [f.text])]
    if f.FrameID == 'TCON':
        res['genres'] = f.genres
print(json.dumps(res))
)"),
                            {path});
  return QJsonDocument::fromJson(out).object();
}

// "Convert V2.4 to V2.3" on the selected rows.
void RunTransfer() {
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  w->optConvert43->setChecked(true);
  w->btnOK_Click();
  delete w;
}

class ForeignFiles : public batchtest::BatchWindowFixture {
 protected:
  void SetUp() override {
    BatchWindowFixture::SetUp();
    BuildLookupTables();
    frmMassUpdate::EndProgram = [] {};
  }
  void TearDown() override {
    frmMassUpdate::EndProgram = nullptr;
    if (frmErrors* errors = frmErrors::Instance()) errors->btnOK_Click();
    BatchWindowFixture::TearDown();
  }
  QString Put(const QString& name, const std::string& bytes) {
    const QString p = Path(name);
    EXPECT_TRUE(testsupport::writeFile(p, QByteArray::fromStdString(bytes)));
    return p;
  }
  // The cells of the row whose own text is `name`.
  static QStringList Cells(frmMain* f, const QString& name) {
    const int i = RowOf(f, name);
    EXPECT_NE(i, 0) << name.toStdString();
    QStringList cells;
    if (i == 0) return cells;
    const ListItem row = f->FileList->ListItems(i);
    cells << row.Text();
    for (int c = 1; c < kListColumns; ++c) cells << row.SubItems(c);
    return cells;
  }
  void CloseMain() {
    if (frmMain* f = frmMain::Instance()) {
      if (f->HasUnsavedChanges()) dialogs_.answerMessage(platform::kIdNo);
      f->close();
    }
    QApplication::processEvents();
  }
  // One mass update of one file; the row's result.
  QString MassUpdate(const QString& file, const QList<QByteArray>& keys) {
    const QString data = testsupport::makeTempDir(QStringLiteral("data")) + QStringLiteral("/update.ini");
    QList<QByteArray> lines{"[Files]", "Count=1", "[File1]", "Path=" + file.toUtf8()};
    lines += keys;
    EXPECT_TRUE(testsupport::writeFile(data, mp3fixture::DataFile(lines)));
    frmMassUpdate* w = batchtest::LoadMassUpdate(data);
    w->btnStart_Click();
    const QString result = w->Rows->Count() == 1 ? w->Rows->At(0).result : QStringLiteral("no row");
    w->btnClose_Click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
  }
};

// A file in which no MPEG frame header can be found gets no audio figures:
// its four audio columns say "MP3-Header Error" and tagdump says that no
// header was found; a file with audio keeps its figures.
TEST_F(ForeignFiles, NoMPEGHeaderMeansNoAudioFigures) {
  const std::string title = frame4("TIT2", std::string("\0x", 2));
  struct Case {
    const char* name;
    std::string bytes;
    bool audio;
  };
  const Case cases[] = {
      {"zeros", tag(3, 0, tagtest::frame3("TIT2", std::string("\0x", 2)) + std::string(100, '\0')) +
                    std::string(2000, '\0'), false},
      {"tag only", tag(4, 0, title + std::string(1000, '\0')), false},
      {"tag and text", tag(4, 0, title) + TextLines().toStdString(), false},
      {"zeros without tag", std::string(5000, '\0') + tagtest::v1block("t", "", "", "", "", 1, 255), false},
      {"audio", tag(4, 0, title) + Audio(), true},
  };
  for (const Case& c : cases) Put(QLatin1String(c.name) + QStringLiteral(".mp3"), c.bytes);
  frmMain* f = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList cells = Cells(f, QLatin1String(c.name));
    ASSERT_EQ(cells.size(), kListColumns);
    const QJsonObject dump = Tagdump(Path(QLatin1String(c.name) + QStringLiteral(".mp3")));
    if (c.audio) {
      EXPECT_EQ(cells[col::Mode], QStringLiteral("MPEG-1.0 Layer III"));
      EXPECT_EQ(cells[col::Bitrate], QStringLiteral("128000"));
      EXPECT_EQ(cells[col::Freq], QStringLiteral("44100"));
      EXPECT_EQ(dump[QStringLiteral("mpeg")].toObject()[QStringLiteral("frequence")].toInt(), 44100);
      EXPECT_FALSE(dump.contains(QStringLiteral("mpeg_error")));
    } else {
      for (int col : {col::Mode, col::Bitrate, col::Freq, col::Channel})
        EXPECT_EQ(cells[col], QStringLiteral("MP3-Header Error")) << col;
      EXPECT_TRUE(dump[QStringLiteral("mpeg")].isNull());
      EXPECT_EQ(dump[QStringLiteral("mpeg_error")].toString(), QStringLiteral("no MPEG header found"));
    }
  }
  CloseMain();
}

// "Convert V2.4 to V2.3": a genre that is a number alone becomes the v2.3
// reference "(13)"; a name, a reference and several values keep their
// meaning. Every text comes out exactly as it was read, blanks and all,
// whatever its encoding (UTF-8 and UTF-16BE, which 2.3 lacks, re-encoded).
// The list's cells are the same before and after.
TEST_F(ForeignFiles, Convert24To23KeepsGenresAndTexts) {
  struct Case {
    const char* name;
    std::string tcon;     // the v2.4 TCON text (ISO-8859-1)
    QString mutagenTcon;  // the v2.3 TCON text mutagen reads
    QString genre;        // its genre as mutagen names it
    QString id3v2Line;    // the TCON line of id3v2 -l (id3lib names a genre it knows)
  };
  const Case cases[] = {
      {"number", "13", "(13)", "Pop", "TCON (Content type): Pop (13)"},
      {"reference", "(13)", "(13)", "Pop", "TCON (Content type): Pop (13)"},
      {"name", "Pop", "Pop", "Pop", "TCON (Content type): Pop (13)"},
      {"number and name", std::string("13\0Rock", 7), "Pop/Rock", "Pop/Rock", "TCON (Content type): Pop/Rock (255)"},
  };
  // Texts with blanks at both ends in each encoding.
  struct Text {
    const char* id;
    int enc;
    QString text;
  };
  const Text texts[] = {
      {"TIT2", 3, QStringLiteral("  A song   ")},
      {"TPE1", 3, QString::fromUtf8("  Utf8 ✓   ")},
      {"TALB", 0, QStringLiteral("  Latin1   ")},
      {"TPE2", 1, QString::fromUtf8("  Utf16 ✓   ")},
      {"TCOM", 2, QString::fromUtf8("  Utf16BE ✓   ")},
  };
  auto encoded = [](int enc, const QString& s) {
    switch (enc) {
      case 0: return s.toLatin1().toStdString();
      case 1: return utf16(s, true, false);
      case 2: return utf16(s, false, true);
      default: return s.toUtf8().toStdString();
    }
  };
  const QString comment = QStringLiteral("  comment   ");
  for (const Case& c : cases) {
    std::string body = text4("TCON", 0, c.tcon);
    for (const Text& t : texts) body += text4(t.id, t.enc, encoded(t.enc, t.text));
    body += frame4("COMM", std::string("\x03" "eng", 4) + std::string("  d  ") + '\0' + comment.toStdString());
    Put(QLatin1String(c.name) + QStringLiteral(".mp3"), tag(4, 0, body + std::string(64, '\0')) + Audio());
  }
  frmMain* f = Start();
  std::map<QString, QStringList> before;
  QStringList names;
  for (const Case& c : cases) {
    names << QLatin1String(c.name);
    before[QLatin1String(c.name)] = Cells(f, QLatin1String(c.name));
  }
  Select(f, names);
  RunTransfer();
  ASSERT_TRUE(f->SaveChangedFiles());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Path(QLatin1String(c.name) + QStringLiteral(".mp3"));
    QStringList after = Cells(f, QLatin1String(c.name));
    QStringList expected = before[QLatin1String(c.name)];
    ASSERT_EQ(expected.size(), kListColumns);
    expected[col::ID3V2] = QStringLiteral("Ver. 2.3");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(after[col::Title], QStringLiteral("  A song   "));
    EXPECT_EQ(after[col::Artist], QString::fromUtf8("  Utf8 ✓   "));

    const QJsonObject m = MutagenTexts(path);
    EXPECT_EQ(m[QStringLiteral("version")].toInt(), 3);
    EXPECT_EQ(m[QStringLiteral("TCON")].toArray(), QJsonArray{c.mutagenTcon});
    EXPECT_EQ(m[QStringLiteral("genres")].toArray(), QJsonArray{c.genre});
    for (const Text& t : texts) EXPECT_EQ(m[QLatin1String(t.id)].toArray(), QJsonArray{t.text}) << t.id;
    EXPECT_EQ(m[QStringLiteral("COMM")].toArray(), QJsonArray{comment});

    const QString listing = Id3v2List(path);
    EXPECT_TRUE(listing.contains(c.id3v2Line + u'\n')) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("TALB (Album/Movie/Show title):   Latin1   \n"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("COMM (Comments): (  d  )[eng]:   comment   \n"))) << listing.toStdString();

    // tagdump reads back what the model wrote.
    const QJsonObject dump = Tagdump(path);
    std::map<QString, QString> dumped;
    for (const QJsonValue& fr : dump[QStringLiteral("v2")].toObject()[QStringLiteral("frames")].toArray())
      dumped[fr.toObject()[QStringLiteral("id")].toString()] = fr.toObject()[QStringLiteral("text")].toString();
    EXPECT_EQ(dumped[QStringLiteral("TCON")], c.mutagenTcon);
    for (const Text& t : texts) EXPECT_EQ(dumped[QLatin1String(t.id)], t.text) << t.id;
    EXPECT_EQ(dumped[QStringLiteral("COMM")], comment);
  }
  CloseMain();
}

// The v2.3 form of one TCON text, as the conversion makes it.
TEST(ForeignFilesRules, GenreOfAConvertedTCON) {
  struct Case {
    std::string tcon;
    std::string expected;
  } cases[] = {
      {"13", "(13)"},   {"0", "(0)"},       {"255", "(255)"},  {"256", "256"},         {"(13)", "(13)"},
      {"Pop", "Pop"},   {" 13", " 13"},     {"13 ", "13 "},    {"1x", "1x"},           {"", ""},
      {"0013", "0013"}, {"(13)Pop", "(13)Pop"},
  };
  if (GenreNames.isEmpty()) BuildLookupTables();
  for (const Case& c : cases) {
    for (int enc : {0, 3}) {
      SCOPED_TRACE(c.tcon + " in encoding " + std::to_string(enc));
      V2TextFrame f;
      f.FrameHeader_FrameID("TCON");
      f.TextEnc(static_cast<uint8_t>(enc));
      f.ContentAsIs(c.tcon);
      ReencodeFor23(f);
      EXPECT_EQ(id3text::FrameText(f).toStdString(), c.expected);
    }
  }
}

// Every failure the tag model raises names a reason a user understands
// (the mass update's row and the save's error list show it), never the
// program's own words for it ("Invalid procedure call or argument",
// "Overflow", "Subscript out of range").
TEST(ForeignFilesRules, EveryRaisedErrorNamesAReason) {
  const QString damaged = testsupport::makeTempDir(QStringLiteral("damaged")) + QStringLiteral("/d.mp3");
  testsupport::writeFile(damaged, QByteArray::fromStdString(tag(4, 0x40, frame4("TIT2", std::string("\0t", 2)))) +
                                      QByteArray(1000, '\0'));
  TagHeader v4;
  v4.Version(4);
  struct Case {
    const char* what;
    std::function<void()> raise;
    QString cause;
  };
  const Case cases[] = {
      {"extended header flagged but missing",
       [&] {
         MP3File f;
         f.Filename(damaged);
         ASSERT_TRUE(f.OpenFile());
         TagHeader().GetHeader(f, true);
       },
       QStringLiteral("damaged ID3v2 tag")},
      {"tag of 256 MB", [] { TagHeader().SetSize(int64_t{1} << 28); }, QStringLiteral("ID3v2 tag too large")},
      {"v2.4 frame of 256 MB", [&] { V2TextFrame().FrameHeader_SetSize(int64_t{1} << 28, v4); },
       QStringLiteral("ID3v2 frame too large")},
      {"member the frame lacks", [] { V2BinFrame().Lan(); }, QStringLiteral("internal error (438)")},
      {"frame that is not there", [] { ID3V2().Item(3); }, QStringLiteral("internal error (9)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString cause = QStringLiteral("nothing raised");
    try {
      c.raise();
    } catch (const VBError& e) {
      cause = e.Cause();
    }
    EXPECT_EQ(cause, c.cause);
  }
}

// A tag header that contradicts itself (an extended header flagged but not
// there, or one that cannot be) is refused by every save with the reason
// "damaged ID3v2 tag" (no way out: a tag whose end is not known cannot be
// removed either), and the file is left as it is: in the mass update's row
// and in the main window's error list.
TEST_F(ForeignFiles, DamagedTagHeaderIsRefusedWithAReason) {
  const std::string frames = frame4("TIT2", std::string("\0title", 6)) + std::string(32, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      // The frames start right after the header although it flags an extended header.
      {"flag without header", tag(4, 0x40, frames) + Audio()},
      // A v2.4 extended header shorter than its own size field.
      {"short extended header", tag(4, 0x40, syncsafe(2) + std::string("\x01\x00", 2) + frames) + Audio()},
      // A v2.4 extended header of 6 bytes whose size byte has its top bit
      // set: taken whole, it hides the frames after it.
      {"extended header size not syncsafe",
       tag(4, 0x40, std::string("\0\0\0\x86\x01\x00", 6) + frames + std::string(200, '\0')) + Audio()},
      // A v2.3 extended header longer than the tag.
      {"v2.3 extended header too long", tag(3, 0x40, tagtest::be32(100000) + frames) + Audio()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir_).removeRecursively();
    QDir().mkpath(dir_);
    const QString p = Put(QStringLiteral("damaged.mp3"), c.bytes);
    const QString other = Put(QStringLiteral("sound.mp3"), tag(4, 0, frames) + Audio());

    EXPECT_EQ(MassUpdate(p, {"TIT2=new", "ID3V1-Title=new"}), QStringLiteral("Error occured (damaged ID3v2 tag)"));
    EXPECT_EQ(testsupport::readFile(p).toStdString(), c.bytes);

    frmMain* f = Start();
    const QStringList cells = Cells(f, QStringLiteral("damaged"));
    ASSERT_EQ(cells.size(), kListColumns);
    EXPECT_TRUE(cells[col::ID3V2].startsWith(QStringLiteral("Ver. 2."))) << cells[col::ID3V2].toStdString();
    Select(f, {QStringLiteral("damaged"), QStringLiteral("sound")});
    auto* w = new frmID3V1Multi(MainWindowWidget());
    w->Form_Load();
    w->show();
    w->Artist->setText(QStringLiteral("Everybody"));
    w->btnOK->click();
    delete w;
    dialogs_.messages.clear();
    f->submnuSave->trigger();
    QApplication::processEvents();
    const QString list = frmErrors::Instance() ? frmErrors::Instance()->ContentText() : QString();
    EXPECT_TRUE(list.contains(p + QStringLiteral("   *** Could not be saved (damaged ID3v2 tag) ***"))) << list.toStdString();
    EXPECT_EQ(testsupport::readFile(p).toStdString(), c.bytes);
    EXPECT_EQ(mp3fixture::Dump(other)[QStringLiteral("v1")].toObject()[QStringLiteral("artist")].toString(),
              QStringLiteral("Everybody"));
    CloseMain();
    if (frmErrors* errors = frmErrors::Instance()) errors->btnOK_Click();
  }
}

// Only the exact bytes "TAG" at the start of the last 128 bytes make an
// ID3v1 tag. A block that begins "tag", "Tag" or "tAG" (a text's last
// lines, an encoder's note) is none: the list says so, setting an ID3v1
// title appends a tag after the file's last byte, and removing the ID3v1
// tag changes nothing. A text file with such a block is no MP3 file and is
// never written.
TEST_F(ForeignFiles, OnlyTheExactMarkerMakesAnID3v1Tag) {
  enum class Action { SetTitle, Remove };
  const char* const markers[] = {"tag", "Tag", "tAG", "TAG"};
  for (bool audio : {true, false}) {
    for (const char* marker : markers) {
      for (Action action : {Action::SetTitle, Action::Remove}) {
        const bool exact = std::string(marker) == "TAG";
        SCOPED_TRACE(std::string(audio ? "audio" : "text") + ", " + marker +
                     (action == Action::SetTitle ? ", title set" : ", tag removed"));
        QDir(dir_).removeRecursively();
        QDir().mkpath(dir_);
        std::string block = std::string(marker) + ": encoded 2001 by some tool, then the new album comes";
        block.resize(128, ' ');
        const std::string before = (audio ? Audio() : TextLines().toStdString()) + block;
        const QString p = Put(QStringLiteral("x.mp3"), before);

        frmMain* f = Start();
        EXPECT_EQ(Cells(f, QStringLiteral("x")).value(col::ID3V1), exact ? QStringLiteral("Yes") : QStringLiteral("No"));
        CloseMain();
        EXPECT_EQ(Tagdump(p)[QStringLiteral("v1")].isNull(), !exact);

        const QString result = MassUpdate(p, {action == Action::SetTitle ? QByteArray("ID3V1-Title=new v1 title")
                                                                          : QByteArray("UntagID3V1=1")});
        const std::string after = testsupport::readFile(p).toStdString();
        const QJsonObject v1 = mp3fixture::Dump(p)[QStringLiteral("v1")].toObject();
        if (!exact && !audio) {
          // No tag and no audio: no MP3 file.
          EXPECT_EQ(after, before) << result.toStdString();
          continue;
        }
        if (action == Action::Remove) {
          EXPECT_EQ(after, exact ? before.substr(0, before.size() - 128) : before) << result.toStdString();
          continue;
        }
        ASSERT_EQ(after.size(), exact ? before.size() : before.size() + 128) << result.toStdString();
        EXPECT_EQ(after.substr(0, before.size() - 128), before.substr(0, before.size() - 128));
        if (!exact) {
          EXPECT_EQ(after.substr(0, before.size()), before);
        }
        EXPECT_EQ(v1[QStringLiteral("title")].toString(), QStringLiteral("new v1 title"));
        EXPECT_EQ(Tagdump(p)[QStringLiteral("v1")].toObject()[QStringLiteral("title")].toString(),
                  QStringLiteral("new v1 title"));
      }
    }
  }
}

// Only the exact bytes "ID3" at the start make an ID3v2 tag: bytes that
// begin "id3" are no tag (audio after them is found all the same), and a
// title set on such a file goes into a new tag in front of them, which
// mutagen and id3v2 read; the bytes stay behind it.
TEST_F(ForeignFiles, OnlyTheExactMarkerMakesAnID3v2Tag) {
  for (const char* marker : {"id3", "Id3", "ID3"}) {
    const bool exact = std::string(marker) == "ID3";
    SCOPED_TRACE(marker);
    QDir(dir_).removeRecursively();
    QDir().mkpath(dir_);
    std::string head = tag(3, 0, tagtest::frame3("TIT2", std::string("\0old", 4)) + std::string(20, '\0'));
    head.replace(0, 3, marker);
    const std::string before = head + Audio();
    const QString p = Put(QStringLiteral("x.mp3"), before);
    frmMain* f = Start();
    const QStringList cells = Cells(f, QStringLiteral("x"));
    ASSERT_EQ(cells.size(), kListColumns);
    EXPECT_EQ(cells[col::ID3V2], exact ? QStringLiteral("Ver. 2.3") : QStringLiteral("No"));
    EXPECT_EQ(cells[col::Title], exact ? QStringLiteral("old") : QString());
    EXPECT_EQ(cells[col::Mode], QStringLiteral("MPEG-1.0 Layer III"));
    CloseMain();
    EXPECT_EQ(Tagdump(p)[QStringLiteral("v2")].isNull(), !exact);

    MassUpdate(p, {"TIT2=new"});
    const std::string after = testsupport::readFile(p).toStdString();
    EXPECT_EQ(MutagenTexts(p)[QStringLiteral("TIT2")].toArray(), QJsonArray{QStringLiteral("new")});
    EXPECT_TRUE(Id3v2List(p).contains(QStringLiteral("TIT2 (Title/songname/content description): new\n")));
    if (!exact) {
      ASSERT_GT(after.size(), before.size());
      EXPECT_EQ(after.substr(after.size() - before.size()), before) << "the bytes that were no tag stay";
    }
  }
}

}  // namespace
