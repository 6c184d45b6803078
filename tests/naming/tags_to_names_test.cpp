// Names from tags: the rename windows over a table of formats, on files made
// by lame and tagged by mutagen; the names compared with the names an
// independent script computes from mutagen's values; the renames saved by
// the main window and checked on disk.
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "naming/frmTAGToFName.h"
#include "naming_support.h"
#include "platform/pathbytes.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

using namespace namingtest;

namespace {

const char* kFiles = R"([
 {"path": "01 first.mp3", "v2": 3, "frames": [["TPE1", 0, "Artist X"], ["TIT2", 0, "Title / One"],
   ["TALB", 0, "Album"], ["TRCK", 0, "1/12"], ["TYER", 0, "99"], ["TCON", 0, "Rock"], ["COMM", 0, "eng", "", "c1"],
   ["TPOS", 0, "2"]],
  "v1": {"title": "V1 Title", "artist": "V1 Artist", "album": "V1 Album", "year": "1998", "comment": "v1c", "track": 1}},
 {"path": "02 second.mp3", "v2": 3, "frames": [["TPE1", 1, "Артист"], ["TIT2", 1, "Пісня 夜"], ["TRCK", 0, "2"],
   ["TPOS", 0, "1/2"], ["TRDA", 0, "May"]],
  "v1": {"title": "Second", "artist": "V1 Artist", "track": 2}},
 {"path": "03 third.mp3", "v2": 4, "frames": [["TPE1", 3, "Künstler"], ["TIT2", 3, "Ελληνικά 🎵"],
   ["TDRC", 3, "2001-05-03"], ["TCON", 3, "Pop", "Rock"], ["TRCK", 0, " 3 / 9 "]]},
 {"path": "04 dup.mp3", "v2": 3, "frames": [["TPE1", 0, "Artist X"], ["TIT2", 0, "Title / One"]],
  "v1": {"title": "V1 Title", "artist": "V1 Artist"}},
 {"path": "05 dots.mp3", "v2": 4, "frames": [["TIT2", 3, ".."], ["TPE1", 3, "a", "b"]], "v1": {"title": ".."}},
 {"path": "06 nov2.mp3", "v1": {"title": "Only V1", "artist": "Solo", "year": "99", "track": 6}},
 {"path": "07 long.mp3", "v2": 3, "frames": [["TIT2", 1, "夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜夜"]]}
])";

// The fixture folder, made once per process.
QString Fixture() { return MadeOnce(QStringLiteral("fixture"), kFiles); }

// Hostile tags: leading dots, control characters, two files whose names
// differ in case only and whose tags give the same name.
const char* kHostile = R"([
 {"path": "01.mp3", "v2": 3, "frames": [["TPE1", 0, ".38 Special"], ["TIT2", 0, "Hold On Loosely"]],
  "v1": {"title": ".", "artist": ".hidden"}},
 {"path": "02.mp3", "v2": 4, "frames": [["TIT2", 3, "."], ["TPE1", 3, "Tab\tBand"]],
  "v1": {"title": "Tab\tV1\u007f", "artist": "x"}},
 {"path": "03.mp3", "v2": 3, "frames": [["TIT2", 1, "Ctl\u0001\u001f\u007fEnd"], ["TPE1", 0, "...."]]},
 {"path": "song.mp3", "v2": 3, "frames": [["TIT2", 0, "Song"], ["TPE1", 0, "Same"]], "v1": {"title": "Song"}},
 {"path": "Song.mp3", "v2": 3, "frames": [["TIT2", 0, "Song"], ["TPE1", 0, "Same"]], "v1": {"title": "Song"}},
 {"path": "06.mp3", "v2": 4, "frames": [["TIT2", 3, "Num"], ["TRCK", 0, "-3/1e2"], ["TPOS", 0, "+5"]],
  "v1": {"title": "Num", "track": 7}}
])";

QString HostileFixture() { return MadeOnce(QStringLiteral("hostile"), kHostile); }

// Audio checksum -> file name, for every file of a folder.
QMap<QString, QString> ByAudio(const QString& dir) {
  QMap<QString, QString> out;
  const QJsonObject o = QJsonDocument::fromJson(RunTool({QStringLiteral("audio"), dir})).object();
  for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key(), it.value().toString());
  EXPECT_EQ(out.size(), QDir(dir).entryList(QDir::Files | QDir::Hidden).size());
  return out;
}

struct RenameCase {
  int set;             // 1 or 2
  const char* format;
  int track, digits, start;
  bool skipSecondRow;  // leave row 2 unselected
};

class TagsToNamesTest : public NamingFixture {
 protected:
  // Runs one case on a fresh copy and compares the names on disk after the
  // save with the script's names.
  // `checkErrors` sees the error list of the run.
  void RunCase(const RenameCase& c, const QString& fixture = Fixture(),
               const std::function<void(const QString& dir, const QString& errors)>& checkErrors = {}) {
    SCOPED_TRACE(c.format);
    const QString dir = CopyTree(fixture, QStringLiteral("case"));
    const qsizetype fileCount = QDir(dir).entryList(QDir::Files | QDir::Hidden).size();
    const QMap<QString, QString> before = ByAudio(dir);
    frmMain* f = Start(dir);
    ASSERT_TRUE(f);
    SelectAll(f);
    if (c.skipSecondRow) {
      f->FileList->ListItems(2).SetSelected(false);
      CheckSelection();
    }
    QJsonArray files, selected;
    for (int i = 1; i <= f->FileList->Count(); ++i) {
      const QString name = f->FileList->ListItems(i).Text() + QStringLiteral(".mp3");
      files.append(name);
      if (f->FileList->ListItems(i).Selected()) selected.append(name);
    }
    QJsonObject spec{{"format", QString::fromUtf8(c.format)}, {"set", c.set}, {"track", c.track},
                     {"digits", c.digits}, {"start", c.start}, {"files", files}, {"selected", selected}};
    const QJsonObject expected = QJsonDocument::fromJson(
        RunTool({QStringLiteral("names"), dir, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))}))
                                     .object();

    auto setup = [&](NamingDialog& w) {
      w.TrackSteats->setText(QString::number(c.track));
      w.Steats->setText(QString::number(c.digits));
      w.StartNumber->setText(QString::number(c.start));
    };
    const bool ran = c.set == 1 ? RunWindow<frmTAG1ToFName>(QString::fromUtf8(c.format), setup)
                                : RunWindow<frmTAG2ToFName>(QString::fromUtf8(c.format), setup);
    EXPECT_TRUE(ran);
    if (checkErrors) checkErrors(dir, ErrorText());
    // Nothing on disk changes before the save.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), fileCount);
    for (const QString& name : before) EXPECT_TRUE(QFile::exists(dir + QLatin1Char('/') + name)) << name.toStdString();
    // The rows show the pending names.
    for (int i = 1; i <= f->FileList->Count(); ++i) {
      const QString old = files[i - 1].toString();
      const ListItem row = f->FileList->ListItems(i);
      if (expected.contains(old)) {
        EXPECT_EQ(row.Text() + QStringLiteral(".mp3"), expected.value(old).toString());
        EXPECT_EQ(row.SubItems(col::Changed), QStringLiteral("Y"));
      } else {
        EXPECT_EQ(row.Text() + QStringLiteral(".mp3"), old);
      }
    }
    f->submnuSave_Click();
    for (int i = 1; i <= f->FileList->Count(); ++i)
      EXPECT_TRUE(f->FileList->ListItems(i).SubItems(col::Changed).isEmpty()) << i;

    // Every file is there under the script's name, its audio unchanged.
    const QMap<QString, QString> after = ByAudio(dir);
    ASSERT_EQ(after.keys(), before.keys()) << QStringList(after.values()).join(QLatin1Char('|')).toStdString() << " / "
                                           << QStringList(before.values()).join(QLatin1Char('|')).toStdString();
    for (auto it = before.begin(); it != before.end(); ++it) {
      const QString want = expected.contains(it.value()) ? expected.value(it.value()).toString() : it.value();
      EXPECT_EQ(after.value(it.key()), want) << it.value().toStdString();
      // Valid UTF-8 on disk.
      EXPECT_FALSE(platform::pathHasRawBytes(after.value(it.key())));
      EXPECT_LE(platform::pathToBytes(after.value(it.key())).size(), 255);
    }
    // Nothing hidden: after a refresh the list shows every file.
    f->submnuRefresh_Click();
    EXPECT_EQ(f->FileList->Count(), fileCount);
    Close();
  }
};

}  // namespace

TEST_F(TagsToNamesTest, ID3v2FormatsAgainstTheScript) {
  const RenameCase cases[] = {
      {2, "%A - %T", 2, 2, 1, false},
      {2, "%K - %T", 3, 2, 1, false},
      {2, "%#. %A (%Y) %G", 2, 2, 1, true},
      {2, "%P of %p %k - %d", 2, 2, 1, false},
      {2, "Mine: %F-%C", 2, 2, 1, false},
      {2, "Fixed Name", 2, 2, 1, false},
      {2, "%T%", 0, 0, 0, false},
  };
  for (const RenameCase& c : cases) RunCase(c);
}

TEST_F(TagsToNamesTest, ID3v1FormatsAgainstTheScript) {
  const RenameCase cases[] = {
      {1, "%A - %T", 2, 2, 1, false},
      {1, "%# %K %t (%y) %C", 3, 3, 5, false},
      {1, "%F %k", 2, 2, 1, true},
  };
  for (const RenameCase& c : cases) RunCase(c);
}

// Names made from hostile tags: no name starts with "." (the row gets its
// "Wrong Character" line), control characters become "_", two files that
// differ only in case never both take one name, and numbers that are no
// plain numbers are taken as the tag holds them.
TEST_F(TagsToNamesTest, HostileTagsAgainstTheScript) {
  for (const RenameCase& c : {RenameCase{2, "%A", 2, 2, 1, false}, RenameCase{1, "%A - %T", 2, 2, 1, false},
                              RenameCase{1, "%T", 2, 2, 1, false},
                              RenameCase{2, "%K-%k %P %T", 3, 2, 1, false}})
    RunCase(c, HostileFixture());

  RunCase({2, "%T", 2, 2, 1, false}, HostileFixture(), [](const QString& dir, const QString& errors) {
    EXPECT_TRUE(errors.contains(dir + QStringLiteral("/_.mp3   *** Wrong Character ***"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(dir + QStringLiteral("/Ctl___End.mp3   *** Wrong Character ***")));
    EXPECT_TRUE(errors.contains(dir + QStringLiteral("/song.mp3   *** Doublicated Tag ***")));
  });
  RunCase({2, "%A - %T", 2, 2, 1, false}, HostileFixture(), [](const QString& dir, const QString& errors) {
    EXPECT_TRUE(errors.contains(dir + QStringLiteral("/_38 Special - Hold On Loosely.mp3   *** Wrong Character ***")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(dir + QStringLiteral("/Tab_Band - ..mp3   *** Wrong Character ***")));
  });
}

// Duplicates inside the list are found before anything is pending; a name
// held by a file outside the list is protected at the save: both files stay
// byte for byte, the row keeps its pending rename and its mark.
TEST_F(TagsToNamesTest, RenamingNeverReplaces) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("clash"));
  frmMain* f = Start(dir);
  ASSERT_TRUE(f);
  SelectAll(f);
  // A file the list does not show, made after the listing.
  const QString outsider = dir + QStringLiteral("/Only V1 - Solo.mp3");
  QFile::copy(dir + QStringLiteral("/02 second.mp3"), outsider);
  const auto before = Snapshot(dir);

  ASSERT_TRUE(RunWindow<frmTAG1ToFName>(QStringLiteral("%T - %A")));
  const QString errors = ErrorText();
  EXPECT_TRUE(errors.contains(dir + QStringLiteral("/04 dup.mp3   *** Doublicated Tag ***\r\n")))
      << errors.toStdString();
  EXPECT_EQ(errors.count(QStringLiteral("Doublicated Tag")), 1);
  EXPECT_TRUE(frmErrors::Instance()->Message->text().startsWith(QStringLiteral("The following files could not be renamed")));
  // The first of the two gets the name, the second keeps its own.
  EXPECT_GT(RowOf(f, QStringLiteral("V1 Title - V1 Artist")), 0);
  EXPECT_GT(RowOf(f, QStringLiteral("04 dup")), 0);
  const int clashRow = RowOf(f, QStringLiteral("Only V1 - Solo"));
  ASSERT_GT(clashRow, 0);

  f->submnuSave_Click();
  const auto after = Snapshot(dir);
  EXPECT_EQ(after.value(QStringLiteral("Only V1 - Solo.mp3")), before.value(QStringLiteral("Only V1 - Solo.mp3")));
  EXPECT_EQ(after.value(QStringLiteral("06 nov2.mp3")), before.value(QStringLiteral("06 nov2.mp3")));
  EXPECT_EQ(f->FileList->ListItems(clashRow).SubItems(col::Changed), QStringLiteral("Y"));
  MP3* m = RowObject(f->FileList->ListItems(clashRow));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->MP3File_OrigFileName(), dir + QStringLiteral("/06 nov2.mp3"));
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/V1 Title - V1 Artist.mp3")));
}

// Characters a name cannot hold become "_" and are listed under the new
// name; "." and ".." never make a whole name; NUL never reaches a name.
TEST_F(TagsToNamesTest, WrongCharactersAreListedAndNamesStayNames) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("chars"));
  frmMain* f = Start(dir);
  SelectAll(f);
  ASSERT_TRUE(RunWindow<frmTAG2ToFName>(QStringLiteral("%T")));
  EXPECT_TRUE(ErrorText().contains(dir + QStringLiteral("/Title _ One.mp3   *** Wrong Character ***")));
  EXPECT_GT(RowOf(f, QStringLiteral("_.")), 0);  // never the hidden "...mp3"
  f->submnuSave_Click();
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/_..mp3")));
  ASSERT_TRUE(RunWindow<frmTAG2ToFName>(QStringLiteral("%A")));
  f->submnuSave_Click();
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/a_b.mp3")));  // two values, NUL between
}

// A width above 255 and a start number a 32-bit counter cannot hold stop
// the click with a message before any file is touched.
TEST_F(TagsToNamesTest, WidthAndStartNumberFailures) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("width"));
  frmMain* f = Start(dir);
  SelectAll(f);
  EXPECT_FALSE(RunWindow<frmTAG2ToFName>(QStringLiteral("%K %T"),
                                         [](NamingDialog& w) { w.TrackSteats->setText(QStringLiteral("258")); }));
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].prompt.contains(QStringLiteral("min. number of digits")));
  EXPECT_TRUE(ErrorText().isEmpty());
  for (int i = 1; i <= f->FileList->Count(); ++i) EXPECT_TRUE(f->FileList->ListItems(i).SubItems(col::Changed).isEmpty());

  dialogs_.messages.clear();
  EXPECT_FALSE(RunWindow<frmTAG2ToFName>(QStringLiteral("%T"),
                                         [](NamingDialog& w) { w.StartNumber->setText(QStringLiteral("99999999999")); }));
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].prompt.contains(QStringLiteral("Overflow")));
  for (int i = 1; i <= f->FileList->Count(); ++i) EXPECT_TRUE(f->FileList->ListItems(i).SubItems(col::Changed).isEmpty());
}

// Runs twice without saving: the second builds on the pending names, the
// name on disk is kept; unchanged names use no number.
TEST_F(TagsToNamesTest, PendingNamesAndCounter) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("pending"));
  frmMain* f = Start(dir);
  SelectAll(f);
  ASSERT_TRUE(RunWindow<frmTAG1ToFName>(QStringLiteral("%F x")));
  ASSERT_TRUE(RunWindow<frmTAG1ToFName>(QStringLiteral("%F y")));
  MP3* m = RowObject(f->FileList->ListItems(RowOf(f, QStringLiteral("01 first x y"))));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->MP3File_OrigFileName(), dir + QStringLiteral("/01 first.mp3"));
  // "%#" with the name it already has: no number used.
  ASSERT_TRUE(RunWindow<frmTAG1ToFName>(QStringLiteral("%#"), [](NamingDialog& w) {
    w.StartNumber->setText(QStringLiteral("1"));
    w.Steats->setText(QStringLiteral("2"));
  }));
  QStringList names;
  for (int i = 1; i <= f->FileList->Count(); ++i) names << f->FileList->ListItems(i).Text();
  EXPECT_TRUE(names.contains(QStringLiteral("01")) && names.contains(QStringLiteral("04")));
  ASSERT_TRUE(RunWindow<frmTAG1ToFName>(QStringLiteral("%#"), [](NamingDialog& w) {
    w.StartNumber->setText(QStringLiteral("1"));
    w.Steats->setText(QStringLiteral("2"));
  }));
  QStringList again;
  for (int i = 1; i <= f->FileList->Count(); ++i) again << f->FileList->ListItems(i).Text();
  EXPECT_EQ(again, names);  // every name already as built: nothing renamed
}

// A name built back to the one the file has on disk leaves nothing pending.
TEST_F(TagsToNamesTest, BackToTheNameOnDisk) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("back"));
  frmMain* f = Start(dir);
  SelectAll(f);
  ASSERT_TRUE(RunWindow<frmTAG1ToFName>(QStringLiteral("%F x")));
  const int row = RowOf(f, QStringLiteral("01 first x"));
  ASSERT_GT(row, 0);
  MP3* m = RowObject(f->FileList->ListItems(row));
  m->ID3V1_Title("01 first");  // a title that gives the name on disk
  for (int i = 1; i <= f->FileList->Count(); ++i) f->FileList->ListItems(i).SetSelected(i == row);
  CheckSelection();
  ASSERT_TRUE(RunWindow<frmTAG1ToFName>(QStringLiteral("%T")));
  EXPECT_EQ(m->MP3File_FileName(), dir + QStringLiteral("/01 first.mp3"));
  EXPECT_TRUE(m->MP3File_OrigFileName().isEmpty());
  f->submnuSave_Click();
  EXPECT_TRUE(f->FileList->ListItems(row).SubItems(col::Changed).isEmpty());
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/01 first.mp3")));
}

// Requests that arrive while the batch yields: the window's close box, the
// main window's close box, a second OK. The run ends normally.
TEST_F(TagsToNamesTest, RequestsDuringTheRun) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("yield"));
  frmMain* f = Start(dir);
  SelectAll(f);
  auto* w = new frmTAG2ToFName(f);
  w->Form_Load();
  w->SetFormatText(QStringLiteral("%T"));
  QTimer::singleShot(0, w, [w] { w->close(); });
  QTimer::singleShot(0, w, [w] { w->btnOK_Click(); });
  QTimer::singleShot(0, f, [f] { f->close(); });
  w->btnOK_Click();
  EXPECT_TRUE(w->IsUnloaded());
  EXPECT_EQ(frmMain::Instance(), f);
  EXPECT_TRUE(f->Enabled());
  EXPECT_GT(RowOf(f, QStringLiteral("Title _ One")), 0);
  delete w;
}

// The window opened from the main window's menu: registered, window-modal,
// and gone after its run.
TEST_F(TagsToNamesTest, OpenedFromTheMenu) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("menu"));
  frmMain* f = Start(dir);
  EXPECT_TRUE(f->submnuTAG1File->isEnabled());
  EXPECT_TRUE(f->submnuTAG2File->isEnabled());
  SelectAll(f);
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<frmTAG2ToFName*>(w)) {
        EXPECT_EQ(d->windowModality(), Qt::WindowModal);
        EXPECT_FALSE(frmMain::Instance()->Enabled());
        d->SetFormatText(QStringLiteral("%A"));
        d->btnOK_Click();
      }
  });
  f->submnuTAG2File_Click();
  EXPECT_TRUE(f->Enabled());
  EXPECT_GT(RowOf(f, QStringLiteral("Künstler")), 0);
}

// A name holding a byte that is not UTF-8 keeps the byte in the new name and
// shows it in the row as the list does, as its ISO-8859-1 character.
TEST_F(TagsToNamesTest, RawByteNamesShowAsTheListShowsThem) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("rawname"));
  const QString raw = dir + QLatin1Char('/') + platform::pathFromBytes(QByteArray("caf\xE9.mp3"));
  ASSERT_EQ(::rename(platform::pathToBytes(dir + QStringLiteral("/06 nov2.mp3")).constData(),
                     platform::pathToBytes(raw).constData()),
            0);
  frmMain* f = Start(dir);
  SelectAll(f);
  ASSERT_TRUE(RunWindow<frmTAG1ToFName>(QStringLiteral("%F x")));
  const int row = RowOf(f, QStringLiteral("caf\u00e9 x"));
  ASSERT_GT(row, 0);
  EXPECT_EQ(platform::pathToBytes(RowObject(f->FileList->ListItems(row))->MP3File_FileName()),
            platform::pathToBytes(dir) + QByteArray("/caf\xE9 x.mp3"));
}

// Renamed from the tags and saved by the main window, files whose tags
// nobody changed keep every byte: a v2.3 tag unsynchronised as a whole,
// extended headers, v2.4 unsynchronisation and footer, and tags as mutagen
// and id3v2 write them (made by tests/tagmodel/unchanged_tags.py).
TEST_F(TagsToNamesTest, PureRenameKeepsEveryByte) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("unchanged"));
  const auto made = testsupport::run(
      mwtest::Python(), {testsupport::sourceDir() + QStringLiteral("/tests/tagmodel/unchanged_tags.py"),
                         QStringLiteral("make"), dir, Fixture() + QStringLiteral("/06 nov2.mp3")});
  ASSERT_EQ(made.exitCode, 0) << made.err.constData();
  const auto before = Snapshot(dir);
  ASSERT_EQ(before.size(), 11);
  frmMain* f = Start(dir);
  ASSERT_TRUE(f);
  SelectAll(f);
  ASSERT_TRUE(RunWindow<frmTAG2ToFName>(QStringLiteral("%F renamed")));
  f->submnuSave_Click();
  const auto after = Snapshot(dir);
  ASSERT_EQ(after.size(), before.size());
  for (auto it = before.begin(); it != before.end(); ++it) {
    const QString renamed = QFileInfo(it.key()).completeBaseName() + QStringLiteral(" renamed.mp3");
    ASSERT_TRUE(after.contains(renamed)) << renamed.toStdString();
    EXPECT_EQ(QCryptographicHash::hash(after.value(renamed), QCryptographicHash::Sha256).toHex(),
              QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex())
        << it.key().toStdString();
  }
}
