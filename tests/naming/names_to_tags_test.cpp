// Tags from names: the two windows over a table of formats and paths, the
// results saved by the main window and read back by mutagen and struct.
#include <QFile>
#include <QLabel>

#include "naming/frmFNameToTAG.h"
#include "naming_support.h"
#include "services/clsRegistry.h"
#include "tagmodel/MP3.h"

using namespace namingtest;

namespace {

// Four files two folders deep: one with a track "3/12", an old artist and an English comment to
// keep; a version 2.4 file with Cyrillic folders and name; one with no tag at all; and one whose
// name does not fit the formats, with a TPOS frame and an ID3v1 tag.
const char* kTree = R"([
 {"path": "The Band/Greatest (1999)/07 of 12 - Song Title.mp3", "v2": 3,
  "frames": [["TRCK", 0, "3/12"], ["TPE1", 0, "Old"], ["COMM", 0, "eng", "", "keep"]]},
 {"path": "Группа/Альбом/01 of 10 - Пісня.mp3", "v2": 4, "frames": [["TIT2", 3, "x"]]},
 {"path": "Artist/Album/99 - Year Song.mp3"},
 {"path": "Artist/Album/A title that is longer than thirty characters.mp3", "v2": 3,
  "frames": [["TPOS", 0, "1/2"]], "v1": {"title": "old", "track": 9}}
])";

// Paths relative to the tree root, used both to dump the saved files and to tell the cases apart.
const QString kBand = QStringLiteral("The Band/Greatest (1999)/07 of 12 - Song Title.mp3");
const QString kCyr = QString::fromUtf8("Группа/Альбом/01 of 10 - Пісня.mp3");
const QString kYear = QStringLiteral("Artist/Album/99 - Year Song.mp3");
const QString kLong = QStringLiteral("Artist/Album/A title that is longer than thirty characters.mp3");

// Each test changes only a copy of this tree (see StartOnTree), never the tree itself.
QString Tree() { return MadeOnce(QStringLiteral("tree"), kTree); }

// Gives every value of one frame ID from a dump's "frames" object; a missing frame gives an empty
// list.
QStringList Texts(const QJsonObject& dump, const char* key) {
  QStringList out;
  for (const QJsonValue& v : dump.value(QStringLiteral("frames")).toObject().value(QLatin1String(key)).toArray())
    out << v.toString();
  return out;
}

// Values are joined with "|", so a multi-valued frame shows all of them and a missing one gives an
// empty string.
QString Text(const QJsonObject& dump, const char* key) { return Texts(dump, key).join(QLatin1Char('|')); }

class NamesToTagsTest : public NamingFixture {
 protected:
  // A fresh copy of the tree, listed with its subfolders, every row selected.
  frmMain* StartOnTree() {
    // A fresh copy for each test, so saves in one test are never read by another.
    dir_ = CopyTree(Tree(), QStringLiteral("names"));
    // The files sit in subfolders, so the listing has to go into them for all four rows to appear.
    clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\SubDir"), QStringLiteral("1"), 4);
    frmMain* f = Start(dir_);
    EXPECT_EQ(f->FileList->Count(), 4);
    SelectAll(f);
    // The audio hashes are taken before any change, so Saved can show that writing tags never
    // touched the audio.
    for (const QString& rel : {kBand, kCyr, kYear, kLong})
      audio_.insert(rel, Dump(dir_ + QLatin1Char('/') + rel).value(QStringLiteral("audio_md5")).toString());
    return f;
  }
  // Dumps one file after the save and checks its audio against the hash taken at start.
  QJsonObject Saved(const QString& rel) {
    const QJsonObject d = Dump(dir_ + QLatin1Char('/') + rel);
    EXPECT_EQ(d.value(QStringLiteral("audio_md5")).toString(), audio_.value(rel)) << rel.toStdString();
    return d;
  }
  QString dir_;
  QMap<QString, QString> audio_;
};

}  // namespace

TEST_F(NamesToTagsTest, ID3v2FromFoldersAndNames) {
  frmMain* f = StartOnTree();
  // Each backslash in the format matches one folder level: the grandparent folder gives %A and the
  // parent gives %B.
  ASSERT_TRUE(RunWindow<frmFNameToTAG2>(QStringLiteral("%A\\%B\\%K of %k - %T")));
  // Numbers that are none: one line each, the other placeholders applied.
  const QString errors = ErrorText();
  EXPECT_EQ(errors.count(QStringLiteral("   *** Wrong format ***\r\n")), 2) << errors.toStdString();
  EXPECT_TRUE(errors.contains(dir_ + QLatin1Char('/') + kYear + QStringLiteral("   *** Wrong format ***")));
  EXPECT_EQ(frmErrors::Instance()->Message->text(),
            QStringLiteral("You tried to import a wrong format from filename to tag. E. g. the artist as year or track."));
  // Every row is marked changed, including the two listed as wrong: their folders still gave
  // artist and album.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(f->FileList->ListItems(i).SubItems(col::Changed), QStringLiteral("Y"));
  const int yearRow = RowOf(f, QStringLiteral("99 - Year Song"));
  // A tag made for a file that had none is version 2.3, as the dump after saving also shows.
  EXPECT_EQ(f->FileList->ListItems(yearRow).SubItems(col::ID3V2), QStringLiteral("Ver. 2.3"));
  f->submnuSave_Click();

  QJsonObject d = Saved(kBand);
  EXPECT_EQ(d.value(QStringLiteral("v2version")).toInt(), 3);
  EXPECT_EQ(Text(d, "TPE1"), QStringLiteral("The Band"));
  EXPECT_EQ(Text(d, "TALB"), QStringLiteral("Greatest (1999)"));
  // "07 of 12" gives track and total together, replacing the old "3/12".
  EXPECT_EQ(Text(d, "TRCK"), QStringLiteral("07/12"));
  EXPECT_EQ(Text(d, "TIT2"), QStringLiteral("Song Title"));
  EXPECT_TRUE(d.value(QStringLiteral("frames")).toObject().contains(QStringLiteral("COMM::eng")));  // untouched

  d = Saved(kCyr);
  // The file's own version 2.4 is kept, and the Cyrillic text survives the save.
  EXPECT_EQ(d.value(QStringLiteral("v2version")).toInt(), 4);
  EXPECT_EQ(Text(d, "TPE1"), QString::fromUtf8("Группа"));
  EXPECT_EQ(Text(d, "TALB"), QString::fromUtf8("Альбом"));
  EXPECT_EQ(Text(d, "TIT2"), QString::fromUtf8("Пісня"));
  EXPECT_EQ(Text(d, "TRCK"), QStringLiteral("01/10"));

  d = Saved(kYear);  // had no tag: one is made with what converts
  EXPECT_EQ(d.value(QStringLiteral("v2version")).toInt(), 3);
  EXPECT_EQ(Text(d, "TPE1"), QStringLiteral("Artist"));
  EXPECT_EQ(Text(d, "TALB"), QStringLiteral("Album"));
  EXPECT_FALSE(d.value(QStringLiteral("frames")).toObject().contains(QStringLiteral("TRCK")));
  EXPECT_FALSE(d.value(QStringLiteral("frames")).toObject().contains(QStringLiteral("TIT2")));
}

TEST_F(NamesToTagsTest, ID3v2CommentsYearAndTotals) {
  frmMain* f = StartOnTree();
  // A description is cut off; comments are numbered from the base name up.
  ASSERT_TRUE(RunWindow<frmFNameToTAG2>(QStringLiteral("Example: %C\\%C\\%Y - %T")));
  // The format typed last is kept in the settings under FilenameToTAG2.
  EXPECT_EQ(clsRegistry::Get(kSettingsRoot + QStringLiteral("Parameter\\FilenameToTAG2")),
            QStringLiteral("Example: %C\\%C\\%Y - %T"));
  // Then a total merged into the existing "3/12", and into no frame at all.
  for (int i = 1; i <= f->FileList->Count(); ++i)
    f->FileList->ListItems(i).SetSelected(f->FileList->ListItems(i).Text().startsWith(QLatin1Char('0')));
  CheckSelection();
  // %k writes only the total and keeps the track already there; %U matches a part and stores
  // nothing.
  ASSERT_TRUE(RunWindow<frmFNameToTAG2>(QStringLiteral("%k of %U - %U")));
  f->submnuSave_Click();

  QJsonObject d = Saved(kYear);
  // In the 2.3 tag the year "99" is stored padded, as "0099".
  EXPECT_EQ(Text(d, "TYER"), QStringLiteral("0099"));
  EXPECT_EQ(Text(d, "TIT2"), QStringLiteral("Year Song"));
  const QJsonObject frames = d.value(QStringLiteral("frames")).toObject();
  // Comments get descriptors ending in 1 and 2 in order from the base name up: 1 is the parent
  // folder "Album", 2 the grandparent "Artist".
  const QJsonObject c1 = frames.value(QStringLiteral("COMM:Orvelle AutoDescriptor1:eng")).toObject();
  const QJsonObject c2 = frames.value(QStringLiteral("COMM:Orvelle AutoDescriptor2:eng")).toObject();
  EXPECT_EQ(c1.value(QStringLiteral("text")).toArray().first().toString(), QStringLiteral("Album"));
  EXPECT_EQ(c2.value(QStringLiteral("text")).toArray().first().toString(), QStringLiteral("Artist"));

  d = Saved(kLong);
  // This file was not selected for the second run, and its TPOS stays as it was.
  EXPECT_EQ(Text(d, "TPOS"), QStringLiteral("1/2"));
  // The old track 3 stays in front of the new total "07".
  EXPECT_EQ(Text(Saved(kBand), "TRCK"), QStringLiteral("3/07"));
  d = Saved(kCyr);
  // The Cyrillic file had no track frame, so its total stands behind an empty track.
  EXPECT_EQ(Text(d, "TRCK"), QStringLiteral("/01"));
  EXPECT_FALSE(d.value(QStringLiteral("frames")).toObject().contains(QStringLiteral("TYER")));
  EXPECT_FALSE(d.value(QStringLiteral("frames")).toObject().contains(QStringLiteral("TDRC")));
  EXPECT_EQ(Text(d, "TIT2"), QString::fromUtf8("Пісня"));
}

TEST_F(NamesToTagsTest, ID3v1FromFoldersAndNames) {
  frmMain* f = StartOnTree();
  // Three runs on the ID3v1 tags; the second uses lowercase %c and %t, which fill the comment and
  // the title.
  ASSERT_TRUE(RunWindow<frmFNameToTAG1>(QStringLiteral("%A\\%B\\%K of %k - %T")));
  ASSERT_TRUE(RunWindow<frmFNameToTAG1>(QStringLiteral("%c\\%Y - %t")));
  for (int i = 1; i <= f->FileList->Count(); ++i)
    f->FileList->ListItems(i).SetSelected(f->FileList->ListItems(i).Text().startsWith(QLatin1Char('A')));
  CheckSelection();
  ASSERT_TRUE(RunWindow<frmFNameToTAG1>(QStringLiteral("%T")));
  // Each row now shows an ID3v1 tag, also those that had none before.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(f->FileList->ListItems(i).SubItems(col::ID3V1), QStringLiteral("Yes"));
  f->submnuSave_Click();

  auto v1 = [&](const QString& rel) { return Saved(rel).value(QStringLiteral("v1")).toObject(); };
  QJsonObject t = v1(kBand);
  EXPECT_EQ(t.value(QStringLiteral("artist")).toString(), QStringLiteral("The Band"));
  EXPECT_EQ(t.value(QStringLiteral("album")).toString(), QStringLiteral("Greatest (1999)"));
  EXPECT_EQ(t.value(QStringLiteral("track")).toInt(), 12);  // %k is %K in the ID3v1 set: the last wins
  EXPECT_EQ(t.value(QStringLiteral("title")).toString(), QStringLiteral("Song Title"));
  EXPECT_EQ(t.value(QStringLiteral("genre")).toInt(), 255);
  t = v1(kCyr);
  // Each Cyrillic letter becomes "?" in the ID3v1 tag: six for the artist, five for the title.
  EXPECT_EQ(t.value(QStringLiteral("artist")).toString(), QStringLiteral("??????"));
  EXPECT_EQ(t.value(QStringLiteral("title")).toString(), QStringLiteral("?????"));
  // "01 of 10": %k also writes the track here, so 10 overwrites 01.
  EXPECT_EQ(t.value(QStringLiteral("track")).toInt(), 10);
  t = v1(kYear);
  // The ID3v1 year keeps "99" unpadded, unlike the "0099" of an ID3v2.3 tag.
  EXPECT_EQ(t.value(QStringLiteral("year")).toString(), QStringLiteral("99"));
  EXPECT_EQ(t.value(QStringLiteral("comment")).toString(), QStringLiteral("Album"));
  EXPECT_EQ(t.value(QStringLiteral("title")).toString(), QStringLiteral("Year Song"));
  t = v1(kLong);
  // The ID3v1 title field holds 30 bytes, so the long name is cut to its first 30 characters.
  EXPECT_EQ(t.value(QStringLiteral("title")).toString(), QStringLiteral("A title that is longer than th"));
  // None of the three runs wrote a track for this name, so the old track 9 stays.
  EXPECT_EQ(t.value(QStringLiteral("track")).toInt(), 9);
  EXPECT_EQ(t.value(QStringLiteral("artist")).toString(), QStringLiteral("Artist"));
}

// Numbers from names are plain whole numbers: anything else is listed as
// "Wrong format" and stores nothing, in either tag.
TEST_F(NamesToTagsTest, OnlyPlainNumbersAreNumbers) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("numbers"));
  // Five names whose numbers are not plain digits, and one, " 08 - E", whose number is plain
  // behind a leading space.
  Make(dir, R"([{"path": "1e2 - A.mp3"}, {"path": "7.5 - B.mp3"}, {"path": "-3 - C.mp3"},
                {"path": "+5 - D.mp3"}, {"path": " 08 - E.mp3"}, {"path": "0x10 - F.mp3"}])");
  frmMain* f = Start(dir);
  ASSERT_EQ(f->FileList->Count(), 6);
  SelectAll(f);
  // The error text is taken after each run, before the next one, so every window is checked on its
  // own.
  ASSERT_TRUE(RunWindow<frmFNameToTAG2>(QStringLiteral("%K - %T")));
  const QString v2errors = ErrorText();
  ASSERT_TRUE(RunWindow<frmFNameToTAG2>(QStringLiteral("%Y - %U")));
  const QString yearErrors = ErrorText();
  ASSERT_TRUE(RunWindow<frmFNameToTAG1>(QStringLiteral("%K - %T")));
  const QString v1errors = ErrorText();
  f->submnuSave_Click();

  for (const char* bad : {"1e2 - A", "7.5 - B", "-3 - C", "+5 - D", "0x10 - F"}) {
    SCOPED_TRACE(bad);
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(bad) + QStringLiteral(".mp3");
    // Each bad name is listed by all three runs: the ID3v2 track, the ID3v2 year and the ID3v1
    // track.
    for (const QString& errors : {v2errors, yearErrors, v1errors})
      EXPECT_TRUE(errors.contains(path + QStringLiteral("   *** Wrong format ***"))) << errors.toStdString();
    const QJsonObject d = Dump(path);
    const QJsonObject frames = d.value(QStringLiteral("frames")).toObject();
    EXPECT_FALSE(frames.contains(QStringLiteral("TRCK")));
    EXPECT_FALSE(frames.contains(QStringLiteral("TYER")) || frames.contains(QStringLiteral("TDRC")));
    EXPECT_FALSE(Text(d, "TIT2").isEmpty());  // the other placeholders still apply
    // The ID3v1 track stays 0 for every bad number.
    EXPECT_EQ(d.value(QStringLiteral("v1")).toObject().value(QStringLiteral("track")).toInt(), 0);
  }
  // The leading space is dropped: ID3v2 keeps "08" as text and ID3v1 stores 8.
  const QJsonObject good = Dump(dir + QStringLiteral("/ 08 - E.mp3"));
  EXPECT_EQ(Text(good, "TRCK"), QStringLiteral("08"));
  EXPECT_EQ(good.value(QStringLiteral("v1")).toObject().value(QStringLiteral("track")).toInt(), 8);
  // Exactly five lines: the good file adds none.
  EXPECT_EQ(v2errors.count(QStringLiteral("Wrong format")), 5);
}

// Values already as parsed change nothing: no mark, no row change, no tag made.
TEST_F(NamesToTagsTest, UnchangedFilesStayUnmarked) {
  frmMain* f = StartOnTree();
  // %U matches the whole name and stores nothing, and "Plain text" has no placeholder, so none of
  // the three runs has anything to write.
  ASSERT_TRUE(RunWindow<frmFNameToTAG1>(QStringLiteral("%U")));
  ASSERT_TRUE(RunWindow<frmFNameToTAG2>(QStringLiteral("%U")));
  ASSERT_TRUE(RunWindow<frmFNameToTAG2>(QStringLiteral("Plain text")));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(f->FileList->ListItems(i).SubItems(col::Changed).isEmpty());
    // The model itself is unmarked too, not only its row, so the save has nothing to write.
    EXPECT_FALSE(RowObject(f->FileList->ListItems(i))->Changed());
  }
  // The file without a tag still has none: no ID3v2 tag was made just to hold nothing.
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("99 - Year Song"))).SubItems(col::ID3V2), QStringLiteral("No"));
  EXPECT_TRUE(ErrorText().isEmpty());
}
