// Names, folders and frames from a tag the reader could not follow to its
// end: the windows that read the ID3v2 tag pass such a file over and list
// it with its reason; its name, folder and bytes stay. Every window is
// opened by its key in the file list, filled and started by keys, and the
// changes are saved with Ctrl+S. The damaged tags are built byte by byte;
// the good files beside them are made by lame and mutagen and are renamed,
// moved and tagged as asked (checked on disk and by mutagen).
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <functional>
#include <string>

#include "keyboard.h"
#include "mainwindow/ListRows.h"
#include "naming/frmMoveCopy.h"
#include "naming_support.h"
#include "tests/tagmodel/tagtest.h"
#include "services/clsRegistry.h"
#include "tagmodel/MP3.h"

using namespace namingtest;
using testsupport::KeyClick;

namespace {

const char* kGood = R"([
 {"path": "01 - Good One.mp3", "v2": 3, "frames": [["TPE1", 0, "Artist A"], ["TIT2", 0, "Good One"],
   ["TRCK", 0, "1"], ["TYER", 0, "2001"], ["TALB", 0, "Album A"]]},
 {"path": "02 - Good Two.mp3", "v2": 4, "frames": [["TPE1", 3, "Artist B"], ["TIT2", 3, "Good Two"],
   ["TRCK", 0, "2"], ["TDRC", 0, "2002"], ["TALB", 3, "Album B"]]},
 {"path": "raw/audio.mp3"}
])";

const QString kDamagedName = QStringLiteral("07 - Echo Lantern.mp3");
// The line of the error list, with the way out where a save can take it.
QString ReasonLine(const QString& path, bool headerDamaged) {
  return path + (headerDamaged
                     ? QStringLiteral("   *** damaged ID3v2 tag ***\r\n")
                     : QStringLiteral("   *** damaged ID3v2 tag: remove the ID3v2 tag, then write it anew ***\r\n"));
}

std::string Tag(int version, uint8_t flags, const std::string& body) {
  return std::string("ID3") + char(version) + '\0' + char(flags) + tagtest::syncsafe(uint32_t(body.size())) + body;
}
std::string V1Field(const std::string& s, size_t n) { return (s + std::string(n, '\0')).substr(0, n); }
std::string V1Block() {
  return "TAG" + V1Field("Echo Lantern", 30) + V1Field("Lantern V1", 30) + V1Field("Lanterns", 30) + "1999" +
         V1Field("", 28) + '\0' + char(7) + char(12);
}

// The frames after the title of the damaged file, which a whole reading
// would have found: the artist, the track, the album and the year.
std::string Rest(int version, uint32_t artistClaims) {
  return tagtest::textFrame(version, "TPE1", "Lantern Folk", artistClaims) + tagtest::textFrame(version, "TRCK", "07") +
         tagtest::textFrame(version, "TALB", "Lanterns") + tagtest::textFrame(version, version == 4 ? "TDRC" : "TYER", "1999") +
         std::string(64, '\0');
}

struct Damage {
  const char* what;
  std::string tag;
  // Its header, not a frame, cannot be followed: no save writes the file,
  // not even to remove the tag.
  bool headerDamaged;
};

// Each way a tag is damaged that a save refuses with "damaged ID3v2 tag".
std::vector<Damage> Damages() {
  const std::string title3 = tagtest::textFrame(3, "TIT2", "Echo Lantern"), title4 = tagtest::textFrame(4, "TIT2", "Echo Lantern");
  // An extended header that claims more bytes than the whole tag.
  const std::string ext = tagtest::syncsafe(0x0FFFFFFF) + std::string(2, '\x01');
  // A size byte of the tag's header with bit 7 set: read as a plain number,
  // the size runs into the audio; with the bit dropped, it is the tag's.
  auto sizeByteBit7 = [](std::string t) {
    t[9] = static_cast<char>(static_cast<unsigned char>(t[9]) | 0x80);
    return t;
  };
  return {
      {"2.3: the artist's size runs past the tag", Tag(3, 0, title3 + Rest(3, 4000)), false},
      {"2.4: the artist's size runs past the tag", Tag(4, 0, title4 + Rest(4, 4000)), false},
      {"2.4: the extended header runs past the tag", Tag(4, 0x40, ext + title4 + Rest(4, 0)), true},
      {"2.3: a size byte of the header has bit 7 set", sizeByteBit7(Tag(3, 0, title3 + Rest(3, 0))), true},
      {"2.4: a size byte of the header has bit 7 set", sizeByteBit7(Tag(4, 0, title4 + Rest(4, 0))), true},
  };
}

class DamagedTagNaming : public NamingFixture {
 protected:
  void SetUp() override {
    NamingFixture::SetUp();
    made_ = MadeOnce(QStringLiteral("damaged-fixture"), kGood);
  }

  // A folder with the two good files and the damaged one (an ID3v1 tag
  // behind its audio), listed in the main window.
  frmMain* StartOn(const Damage& d) {
    dir_ = testsupport::makeTempDir(QStringLiteral("damaged tags ü"));
    for (const char* n : {"01 - Good One.mp3", "02 - Good Two.mp3"})
      EXPECT_TRUE(QFile::copy(made_ + QLatin1Char('/') + QLatin1String(n), dir_ + QLatin1Char('/') + QLatin1String(n)));
    damagedBytes_ = QByteArray::fromStdString(d.tag) + testsupport::readFile(made_ + QStringLiteral("/raw/audio.mp3")) +
                    QByteArray::fromStdString(V1Block());
    EXPECT_TRUE(testsupport::writeFile(Damaged(), damagedBytes_));
    frmMain* f = Start(dir_);
    EXPECT_TRUE(f);
    if (f) {
      EXPECT_EQ(f->FileList->Count(), 3);
    }
    return f;
  }
  QString Damaged() const { return dir_ + QLatin1Char('/') + kDamagedName; }

  void SelectOnly(const QString& text) {
    frmMain* f = frmMain::Instance();
    for (int i = 1; i <= f->FileList->Count(); ++i) f->FileList->ListItems(i).SetSelected(f->FileList->ListItems(i).Text() == text);
    CheckSelection();
  }
  void SaveByKey() {
    testsupport::FocusOn(frmMain::Instance()->FileList);
    KeyClick(Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
  }
  // The damaged file is where it was, under its name, byte for byte, and its
  // row shows it unchanged.
  void ExpectDamagedUntouched() {
    EXPECT_EQ(testsupport::readFile(Damaged()), damagedBytes_);
    frmMain* f = frmMain::Instance();
    const int row = RowOf(f, QStringLiteral("07 - Echo Lantern"));
    ASSERT_GT(row, 0);
    EXPECT_TRUE(f->FileList->ListItems(row).SubItems(col::Changed).isEmpty());
    MP3* m = RowObject(f->FileList->ListItems(row));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->MP3File_FileName(), Damaged());
    EXPECT_TRUE(m->MP3File_OrigFileName().isEmpty());
  }
  QString ErrorsAfterTheRun() const {
    const QString errors = ErrorText();
    if (frmErrors* e = frmErrors::Instance()) e->btnOK_Click();
    return errors;
  }

  QString made_, dir_;
  QByteArray damagedBytes_;
};

// Ctrl+R: the good files take the names their tags give; the damaged one is
// listed and keeps its name, also when it is the only file selected.
TEST_F(DamagedTagNaming, TagsToNamesPassesADamagedTagOver) {
  for (const Damage& d : Damages()) {
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(std::string(d.what) + (alone ? ", selected alone" : ", selected with others"));
      frmMain* f = StartOn(d);
      ASSERT_TRUE(f);
      if (alone) SelectOnly(QStringLiteral("07 - Echo Lantern"));
      else SelectAllByKey();
      InWindow(Qt::Key_R, QStringLiteral("frmTAG2ToFName"), [](NamingDialog* w) {
        TypeFormatAndStart(w, QStringLiteral("%K - %A - %T"), w->btnOK);
      });
      const QString errors = ErrorsAfterTheRun();
      EXPECT_EQ(errors, ReasonLine(Damaged(), d.headerDamaged));
      SaveByKey();
      ExpectDamagedUntouched();
      const QStringList files = QDir(dir_).entryList(QDir::Files);
      const QStringList expected =
          alone ? QStringList{"01 - Good One.mp3", "02 - Good Two.mp3", kDamagedName}
                : QStringList{"01 - Artist A - Good One.mp3", "02 - Artist B - Good Two.mp3", kDamagedName};
      EXPECT_EQ(files, expected);
      Close();
    }
  }
}

// Ctrl+Y: the good files go into folders their tags give below the chosen
// folder; the damaged one stays where it is and no folder is made for it.
TEST_F(DamagedTagNaming, OrganisePassesADamagedTagOver) {
  for (const Damage& d : Damages()) {
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(std::string(d.what) + (alone ? ", selected alone" : ", selected with others"));
      frmMain* f = StartOn(d);
      ASSERT_TRUE(f);
      // The folder the window chose last time: the listed one.
      clsRegistry::Set(kSettingsRoot + QStringLiteral("Parameter\\MoveCopyPath"), dir_, 1);
      if (alone) SelectOnly(QStringLiteral("07 - Echo Lantern"));
      else SelectAllByKey();
      InWindow(Qt::Key_Y, QStringLiteral("frmMoveCopy"), [&](NamingDialog* window) {
        auto* w = static_cast<frmMoveCopy*>(window);
        EXPECT_EQ(w->SelectedFolder(), dir_);
        EXPECT_TRUE(w->optID3V2->isChecked());
        TypeFormatAndStart(w, QStringLiteral("%A\\%Y - %B"), w->btnOrganize);
      });
      const QString errors = ErrorsAfterTheRun();
      EXPECT_EQ(errors, ReasonLine(Damaged(), d.headerDamaged));
      ExpectDamagedUntouched();
      QStringList expected{kDamagedName};
      if (alone) {
        expected << QStringLiteral("01 - Good One.mp3") << QStringLiteral("02 - Good Two.mp3");
      } else {
        expected << QStringLiteral("Artist A/2001 - Album A/01 - Good One.mp3")
                 << QStringLiteral("Artist B/2002 - Album B/02 - Good Two.mp3");
      }
      expected.sort();
      EXPECT_EQ(Snapshot(dir_).keys(), expected);
      // No folder of its own, not even an empty one.
      EXPECT_EQ(QDir(dir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), alone ? 0 : 2);
      Close();
    }
  }
}

// Ctrl+D: frames from the names go into the good files' tags; the damaged
// tag, which no save may rewrite, takes none and the user learns it at once
// (not only when the save refuses). Ctrl+F and Ctrl+T write and read only
// the ID3v1 tag, which was read whole: they tag and name the damaged file
// into and from it, and its ID3v2 tag stays byte for byte; where the save
// cannot follow even the tag's header it refuses the file and says so.
TEST_F(DamagedTagNaming, NamesToTagsAndTheID3v1Windows) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.what);
    frmMain* f = StartOn(d);
    ASSERT_TRUE(f);
    SelectAllByKey();
    InWindow(Qt::Key_D, QStringLiteral("frmFNameToTAG2"), [](NamingDialog* w) {
      TypeFormatAndStart(w, QStringLiteral("%K - %T"), w->btnOK);
    });
    EXPECT_EQ(ErrorsAfterTheRun(), ReasonLine(Damaged(), d.headerDamaged));
    SaveByKey();
    // The save had nothing to refuse: the error list did not come again.
    EXPECT_TRUE(ErrorText().isEmpty()) << ErrorText().toStdString();
    ExpectDamagedUntouched();
    for (const char* n : {"01 - Good One.mp3", "02 - Good Two.mp3"}) {
      const QJsonObject frames = Dump(dir_ + QLatin1Char('/') + QLatin1String(n))[QStringLiteral("frames")].toObject();
      EXPECT_EQ(frames[QStringLiteral("TRCK")].toArray().at(0).toString(), QString::fromLatin1(n).left(2)) << n;
    }

    // Ctrl+F: the ID3v1 track and artist from the name.
    SelectOnly(QStringLiteral("07 - Echo Lantern"));
    InWindow(Qt::Key_F, QStringLiteral("frmFNameToTAG1"), [](NamingDialog* w) {
      TypeFormatAndStart(w, QStringLiteral("%K - %A"), w->btnOK);
    });
    EXPECT_TRUE(ErrorsAfterTheRun().isEmpty());
    SaveByKey();
    const QString refused = QStringLiteral("   *** Could not be saved (damaged ID3v2 tag) ***\r\n");
    if (d.headerDamaged) {
      // A save does not write into a file whose tag header it cannot
      // follow, whatever it changes: it says so.
      EXPECT_EQ(ErrorsAfterTheRun(), Damaged() + refused);
      EXPECT_EQ(testsupport::readFile(Damaged()), damagedBytes_);
    } else {
      EXPECT_TRUE(ErrorText().isEmpty()) << ErrorText().toStdString();
      const QByteArray saved = testsupport::readFile(Damaged());
      ASSERT_EQ(saved.size(), damagedBytes_.size());
      EXPECT_EQ(saved.chopped(128), damagedBytes_.chopped(128));
      const QJsonObject v1 = Dump(Damaged())[QStringLiteral("v1")].toObject();
      EXPECT_EQ(v1[QStringLiteral("artist")].toString(), QStringLiteral("Echo Lantern"));
      EXPECT_EQ(v1[QStringLiteral("title")].toString(), QStringLiteral("Echo Lantern"));
      EXPECT_EQ(v1[QStringLiteral("track")].toInt(), 7);
    }
    const QByteArray beforeRename = testsupport::readFile(Damaged());

    // Ctrl+T: the name from the ID3v1 tag.
    InWindow(Qt::Key_T, QStringLiteral("frmTAG1ToFName"), [](NamingDialog* w) {
      TypeFormatAndStart(w, QStringLiteral("%K %A - %T"), w->btnOK);
    });
    EXPECT_TRUE(ErrorsAfterTheRun().isEmpty());
    SaveByKey();
    const QString renamed = dir_ + QStringLiteral("/07 Echo Lantern - Echo Lantern.mp3");
    if (d.headerDamaged) {
      EXPECT_EQ(ErrorsAfterTheRun(), Damaged() + QStringLiteral(" -> ") + renamed + refused);
      EXPECT_FALSE(QFile::exists(renamed));
      EXPECT_EQ(testsupport::readFile(Damaged()), damagedBytes_);
    } else {
      EXPECT_TRUE(ErrorText().isEmpty()) << ErrorText().toStdString();
      EXPECT_FALSE(QFile::exists(Damaged()));
      EXPECT_EQ(testsupport::readFile(renamed), beforeRename);
    }
    Close();
  }
}

// A tag whose header tells no end of it is not removed either (F12, then
// Ctrl+S): the save says why, and the file stays byte for byte.
TEST_F(DamagedTagNaming, ATagWhoseHeaderTellsNoEndIsNotRemoved) {
  for (const Damage& d : Damages()) {
    if (!d.headerDamaged) continue;
    SCOPED_TRACE(d.what);
    frmMain* f = StartOn(d);
    ASSERT_TRUE(f);
    SelectOnly(QStringLiteral("07 - Echo Lantern"));
    dialogs_.answerMessage(1);  // "Sure you want to remove ...?" OK
    testsupport::FocusOn(f->FileList);
    KeyClick(Qt::Key_F12);
    SaveByKey();
    EXPECT_EQ(ErrorsAfterTheRun(), Damaged() + QStringLiteral("   *** Could not be saved (damaged ID3v2 tag) ***\r\n"));
    EXPECT_EQ(testsupport::readFile(Damaged()), damagedBytes_);
    Close();
  }
}

// The way out the reason names: the tag removed with Remove TAG Ver.2 (F12)
// and saved, frames written anew from the name (Ctrl+D) and saved; then
// Ctrl+R makes the name from the new tag. The audio stays byte for byte.
TEST_F(DamagedTagNaming, RemovedAndWrittenAnewTheTagNamesTheFile) {
  for (const Damage& d : Damages()) {
    if (d.headerDamaged) continue;
    SCOPED_TRACE(d.what);
    frmMain* f = StartOn(d);
    ASSERT_TRUE(f);
    const QString audio = Dump(made_ + QStringLiteral("/raw/audio.mp3"))[QStringLiteral("audio_md5")].toString();
    SelectOnly(QStringLiteral("07 - Echo Lantern"));
    dialogs_.answerMessage(1);  // "Sure you want to remove ...?" OK
    testsupport::FocusOn(f->FileList);
    KeyClick(Qt::Key_F12);
    SaveByKey();
    EXPECT_TRUE(ErrorText().isEmpty()) << ErrorText().toStdString();
    QByteArray bytes = testsupport::readFile(Damaged());
    EXPECT_FALSE(bytes.startsWith("ID3"));

    InWindow(Qt::Key_D, QStringLiteral("frmFNameToTAG2"), [](NamingDialog* w) {
      TypeFormatAndStart(w, QStringLiteral("%K - %T"), w->btnOK);
    });
    EXPECT_TRUE(ErrorsAfterTheRun().isEmpty());
    SaveByKey();
    EXPECT_TRUE(ErrorText().isEmpty()) << ErrorText().toStdString();

    InWindow(Qt::Key_R, QStringLiteral("frmTAG2ToFName"), [](NamingDialog* w) {
      TypeFormatAndStart(w, QStringLiteral("%T (%K)"), w->btnOK);
    });
    EXPECT_TRUE(ErrorsAfterTheRun().isEmpty());
    SaveByKey();
    const QString renamed = dir_ + QStringLiteral("/Echo Lantern (07).mp3");
    ASSERT_TRUE(QFile::exists(renamed));
    const QJsonObject dump = Dump(renamed);
    const QJsonObject frames = dump[QStringLiteral("frames")].toObject();
    EXPECT_EQ(frames[QStringLiteral("TIT2")].toArray(), QJsonArray{QStringLiteral("Echo Lantern")});
    EXPECT_EQ(frames[QStringLiteral("TRCK")].toArray(), QJsonArray{QStringLiteral("07")});
    EXPECT_EQ(dump[QStringLiteral("audio_md5")].toString(), audio);
    Close();
  }
}

}  // namespace
