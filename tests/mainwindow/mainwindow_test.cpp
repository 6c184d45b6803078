// The main window driven offscreen: loading and closing with its settings
// and trace lines, the gathered rows against mutagen, saving and removing
// tags against mutagen, selection commands, and the unsaved-changes question.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QScopeGuard>
#include <QAction>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "mainwindow/FilesListedTwice.h"
#include "mainwindow/ListSort.h"
#include "mainwindow/frmMain.h"
#include "mainwindow_support.h"
#include "platform/registry.h"
#include "platform/userkey.h"
#include "services/clsCommandLine.h"
#include "services/clsRegistry.h"
#include "services/frmErrors.h"
#include "services/modBase.h"
#include "services/ui.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"
#include "testsupport.h"

namespace {

using mwtest::RunPython;

QString setting(const QString& rel) { return clsRegistry::GetOr(SettingPath(rel), QStringLiteral("<missing>")); }
uint32_t settingType(const QString& subkey, const QString& name) {
  platform::reg::Value v;
  platform::reg::queryValue(QStringLiteral("HKEY_CURRENT_USER"), QStringLiteral("SOFTWARE\\Orvelle\\") + subkey, name, &v);
  return v.type;
}

// What mutagen reads from a file: the fields the list shows, in both views.
QJsonObject mutagenView(const QString& file) {
  const QByteArray out = RunPython(QStringLiteral(R"(
import sys, json
from mutagen.mp3 import MP3
from mutagen.id3 import ID3, ParseID3v1
f = sys.argv[1]
r = {}
try:
    t = ID3(f, load_v1=False)
    g = lambda k: str(t[k].text[0]) if k in t else ""
    r["v2"] = {"artist": g("TPE1"), "title": g("TIT2"), "album": g("TALB"), "genre": g("TCON"),
               "track": g("TRCK").strip(" "),
               "year": (str(t["TDRC"].text[0])[:4] if "TDRC" in t else g("TYER")),
               "comment": next((str(c.text[0]) for c in t.getall("COMM") if c.text and str(c.text[0])), ""),
               "version": "Ver. 2.%d" % t.version[1]}
except Exception:
    r["v2"] = None
data = open(f, "rb").read()
v1 = ParseID3v1(data[-128:]) if data[-128:-125] == b"TAG" else None
r["v1"] = None if v1 is None else {"artist": str(v1["TPE1"]) if "TPE1" in v1 else "",
    "title": str(v1["TIT2"]) if "TIT2" in v1 else "", "year": str(v1["TDRC"]) if "TDRC" in v1 else "",
    "track": str(v1["TRCK"]) if "TRCK" in v1 else "0"}
i = MP3(f).info
r["bitrate"] = i.bitrate
r["freq"] = i.sample_rate
print(json.dumps(r))
)"),
                                   {file});
  return QJsonDocument::fromJson(out).object();
}

// The MPEG audio between the tags, hashed by python.
QString audioHash(const QString& file) {
  return QString::fromLatin1(RunPython(QStringLiteral(R"(
import sys, hashlib
d = open(sys.argv[1], "rb").read()
start = 0
if d[:3] == b"ID3":
    s = d[6:10]
    start = 10 + ((s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]) + (10 if d[5] & 0x10 else 0)
end = len(d) - 128 if d[-128:-125] == b"TAG" else len(d)
print(hashlib.sha256(d[start:end]).hexdigest())
)"),
                                         {file}))
      .trimmed();
}

class MainWindowTest : public mwtest::MainWindowFixture {
 protected:
  static QStringList VisibleHeaderOrder(frmMain* f) {
    QStringList order;
    QHeaderView* h = f->FileList->header();
    for (int v = 0; v < h->count(); ++v) order << f->FileList->Model()->HeaderText(h->logicalIndex(v) + 1);
    return order;
  }
};

TEST_F(MainWindowTest, StartListsEveryFileWithTraceLinesAndDefaultLayout) {
  mwtest::TraceListener trace;
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  ASSERT_TRUE(f && f->isVisible());
  const QStringList lines = trace.Lines();
  QStringList expected = {QStringLiteral("frmmain.load: Preparing form"), QStringLiteral("frmmain.load - CMDPath: ") + folder_,
                          QStringLiteral("frmmain.load - ActivPath: ") + folder_,
                          QStringLiteral("frmmain.filelistrefresh - Gathering files"),
                          QStringLiteral("frmmain.filelistrefresh - Gathering files finished"),
                          QStringLiteral("frmmain.load - Load finished")};
  int at = 0;
  for (const QString& l : lines)
    if (at < expected.size() && l == expected[at]) ++at;
  EXPECT_EQ(at, expected.size()) << lines.join(QLatin1Char('\n')).toStdString();
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    EXPECT_TRUE(lines.contains(QStringLiteral("Exploring: ") + folder_ + QLatin1Char('/') + QLatin1String(name))) << name;

  EXPECT_EQ(f->FileList->Count(), 3);  // short.mp3 is unusable, Live/ not scanned
  EXPECT_EQ(f->PanelText(1), QStringLiteral("MP3s counted: 3"));
  EXPECT_EQ(f->PanelText(2), QStringLiteral("Selected MP3s: 0"));
  EXPECT_EQ(f->PanelText(3), QStringLiteral("Current Path: ") + folder_ + QLatin1Char('/'));
  EXPECT_EQ(f->PanelText(5), QStringLiteral("Subdir.: No"));
  EXPECT_EQ(f->windowTitle(), QStringLiteral("Current view: ID3V2 - Orvelle"));
  EXPECT_EQ(ViewMode, 2);
  EXPECT_EQ(VisibleHeaderOrder(f),
            QStringList({"Filename", "Subdirectory", "Changed", "ID3V1", "ID3V2", "Artist", "Title", "Album", "Track",
                         "Genre", "Comment", "Year", "Mode", "Bitrate", "Freq.", "Channel"}));
  EXPECT_EQ(f->FileList->ColumnHeaders(1).Width(), 4000);
  EXPECT_EQ(f->FileList->ColumnHeaders(9).Tag(), QStringLiteral("TRACK"));
  EXPECT_TRUE(f->submnudbl[0]->isChecked());
  EXPECT_TRUE(f->submnuToolbar[0]->isChecked());
  EXPECT_TRUE(f->submnuID3Ver[0]->isChecked());
  EXPECT_FALSE(f->mnuKv->menuAction()->isVisible());  // no partner software registered
  EXPECT_FALSE(f->submnuEditV1->isEnabled());          // its window comes later
  EXPECT_EQ(f->FileList->SelectedItem().Index(), 0);

  // The unusable file is one line of the error list.
  ASSERT_NE(frmErrors::Instance(), nullptr);
  EXPECT_EQ(frmErrors::Instance()->ContentText(),
            folder_ + QStringLiteral("/short.mp3   *** Could not be opened for tagging ***\r\n"));
  EXPECT_EQ(frmErrors::Instance()->Message->text(),
            QStringLiteral("The following errors accurried during reading tag information."));
}

TEST_F(MainWindowTest, RowsShowWhatMutagenReads) {
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  auto check = [&](int view) {
    for (const char* name : {"a", "b", "c"}) {
      const int r = RowOf(f, QLatin1String(name));
      ASSERT_GT(r, 0) << name;
      ListItem row = f->FileList->ListItems(r);
      const QJsonObject m = mutagenView(folder_ + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".mp3"));
      SCOPED_TRACE(std::string(name) + " view " + std::to_string(view));
      // mutagen gives the average over the file; the list shows the first frame's rate.
      EXPECT_EQ(row.SubItems(col::Bitrate), QString::number(qRound(m["bitrate"].toInt() / 1000.0) * 1000));
      EXPECT_EQ(row.SubItems(col::Freq), QString::number(m["freq"].toInt()));
      EXPECT_TRUE(row.SubItems(col::Mode).contains(QStringLiteral("Layer")));
      EXPECT_EQ(row.SubItems(col::ID3V1), m["v1"].isNull() ? QStringLiteral("No") : QStringLiteral("Yes"));
      EXPECT_EQ(row.SubItems(col::ID3V2), m["v2"].isNull() ? QStringLiteral("No") : m["v2"]["version"].toString());
      EXPECT_EQ(row.SubItems(col::Subdirectory), QString());
      EXPECT_EQ(row.SubItems(col::Changed), QString());
      if (view == 2) {
        const QJsonObject v2 = m["v2"].toObject();
        EXPECT_EQ(row.SubItems(col::Artist), v2["artist"].toString());
        EXPECT_EQ(row.SubItems(col::Title), v2["title"].toString());
        EXPECT_EQ(row.SubItems(col::Album), v2["album"].toString());
        EXPECT_EQ(row.SubItems(col::Genre), v2["genre"].toString());
        EXPECT_EQ(row.SubItems(col::Year), v2["year"].toString());
        EXPECT_EQ(row.SubItems(col::Track), v2["track"].toString());
        EXPECT_EQ(row.SubItems(col::Comment), v2["comment"].toString());
      } else {
        const QJsonObject v1 = m["v1"].toObject();
        EXPECT_EQ(row.SubItems(col::Artist), v1["artist"].toString());
        EXPECT_EQ(row.SubItems(col::Title), v1["title"].toString());
        EXPECT_EQ(row.SubItems(col::Year), v1["year"].toString());
        // Without a tag Genre and Track stay empty; a track byte of 0 shows "0".
        EXPECT_EQ(row.SubItems(col::Track), m["v1"].isNull() ? QString() : v1["track"].toString());
      }
    }
  };
  check(2);
  f->Toolbar_ButtonClick(24);  // the view switch reads nothing from disk
  EXPECT_EQ(ViewMode, 1);
  EXPECT_EQ(f->windowTitle(), QStringLiteral("Current view: ID3V1 - Orvelle"));
  check(1);
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("a"))).SubItems(col::Genre), QStringLiteral("Rock"));
}

TEST_F(MainWindowTest, SubfoldersAreGatheredWithoutFollowingFolderLinks) {
  ASSERT_EQ(QFile::link(folder_, folder_ + QStringLiteral("/Live/loop")), true);
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"), 4);
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  EXPECT_EQ(f->PanelText(5), QStringLiteral("Subdir.: Yes"));
  ASSERT_EQ(f->FileList->Count(), 4);
  const int d = RowOf(f, QStringLiteral("d"));
  ASSERT_GT(d, 0);
  EXPECT_EQ(f->FileList->ListItems(d).SubItems(col::Subdirectory), QStringLiteral("/Live"));
  // Depth first: the subfolder's files come before the folder's own in MP3List.
  EXPECT_EQ(MP3List().Item(1).MP3File_FileName(), folder_ + QStringLiteral("/Live/d.mp3"));
  // The switch takes effect at the next gathering only.
  f->submnuSubDir_Click();
  EXPECT_EQ(f->PanelText(5), QStringLiteral("Subdir.: No"));
  EXPECT_EQ(f->FileList->Count(), 4);
  f->submnuRefresh_Click();
  EXPECT_EQ(f->FileList->Count(), 3);
}

// A key that others can read proves nothing: listing a folder where a
// killed save left its record (one cut short, which a look of this user's
// Orvelle removes) leaves the record, and the error list says so in one line
// naming the key's file and the fix, however often the folder is read again.
TEST_F(MainWindowTest, AKeyOthersCanReadIsOneLineOfTheErrorList) {
  const QByteArray key = platform::userkey::keyPath();
  ASSERT_EQ(platform::userkey::proofOf("made").size(), platform::userkey::kProofSize);
  QFile keyFile(QFile::decodeName(key));
  ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
  const QByteArray keyBytes = keyFile.readAll();
  // The head of a record of 1,000 bytes, proven, and nothing after it.
  QByteArray head("ORVUNDO6");
  for (const auto& [v, n] : {std::pair<uint64_t, int>{1000, 8}, {uint64_t(::time(nullptr)), 8}, {0, 4}, {1, 4}})
    for (int i = 0; i < n; ++i) head += char((v >> (8 * i)) & 0xFF);
  head += QMessageAuthenticationCode::hash(head, keyBytes, QCryptographicHash::Sha256);
  const QString record = folder_ + QStringLiteral("/.orvelle-undo-abc123");
  ASSERT_TRUE(testsupport::writeFile(record, head));
  ASSERT_EQ(::chmod(key.constData(), 0644), 0);
  const auto mend = qScopeGuard([&] { ::chmod(key.constData(), 0600); });

  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  ASSERT_NE(frmErrors::Instance(), nullptr);
  const QString path = QFile::decodeName(key);
  const QString line = path + QStringLiteral("   *** No undo record is kept or followed: others can read Orvelle's key ") +
                       path + QStringLiteral("; make it private: chmod 600 ");
  EXPECT_EQ(frmErrors::Instance()->ContentText().count(line), 1) << frmErrors::Instance()->ContentText().toStdString();
  EXPECT_TRUE(QFile::exists(record)) << "no record followed";
  // Read again, after the second within which a folder is not looked at again.
  QThread::msleep(1100);
  f->submnuRefresh_Click();
  EXPECT_EQ(frmErrors::Instance()->ContentText().count(line), 1) << frmErrors::Instance()->ContentText().toStdString();
  EXPECT_TRUE(QFile::exists(record));
  // Made private, the next look follows the record: a save killed while it
  // wrote it had written nothing yet, and it goes.
  ASSERT_EQ(::chmod(key.constData(), 0600), 0);
  QThread::msleep(1100);
  f->submnuRefresh_Click();
  EXPECT_FALSE(QFile::exists(record));
}

struct StartFolderCase {
  const char* name;
  const char* stored;  // below the fixture folder; "<abs>" prefix means as it is
  const char* expected;  // below the fixture folder; "<cwd>" the current directory
};

class StartFolderTest : public MainWindowTest, public ::testing::WithParamInterface<StartFolderCase> {};

TEST_P(StartFolderTest, StoredStartPathIsCutBackToAnExistingFolder) {
  const StartFolderCase c = GetParam();
  QString stored = QString::fromLatin1(c.stored);
  stored = stored.startsWith(QLatin1String("<abs>")) ? stored.mid(5) : folder_ + stored;
  clsRegistry::Set(SettingPath(QStringLiteral("Parameter\\StartPath")), stored, 1);
  Start(QString());
  const QString expected = QString::fromLatin1(c.expected) == QLatin1String("<cwd>")
                               ? QDir::currentPath()
                               : folder_ + QString::fromLatin1(c.expected);
  EXPECT_EQ(CurrentFolder, expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, StartFolderTest,
                         ::testing::Values(StartFolderCase{"existing", "/Live", "/Live"},
                                           StartFolderCase{"trailing slash", "/Live/", "/Live"},
                                           StartFolderCase{"deleted folder", "/Live/Gone", "/Live"},
                                           StartFolderCase{"two levels gone", "/Gone/Deeper", ""},
                                           StartFolderCase{"empty", "<abs>", "<cwd>"},
                                           StartFolderCase{"relative name", "<abs>no-such-folder", "<cwd>"}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(MainWindowTest, StartWithAFileSelectsOnlyThatRow) {
  frmMain* f = Start(QStringLiteral("/P=") + folder_ + QStringLiteral("/B.MP3"));
  EXPECT_EQ(CurrentFolder, folder_);
  EXPECT_EQ(GetSelectedCount(f->FileList), 1);
  EXPECT_EQ(f->FileList->SelectedItem().Text(), QStringLiteral("b"));
  // The status bar counts it at once, as after a click.
  EXPECT_EQ(f->PanelText(2), QStringLiteral("Selected MP3s:  1"));
}

TEST_F(MainWindowTest, StartWithAFileThatHasNoRowSelectsNothing) {
  frmMain* f = Start(QStringLiteral("/P=") + folder_ + QStringLiteral("/short.mp3"));
  EXPECT_EQ(GetSelectedCount(f->FileList), 0);
  EXPECT_EQ(f->PanelText(2), QStringLiteral("Selected MP3s: 0"));
}

// Main window places edited by hand in the settings hive: every one opens
// the window inside the screen's work area, never larger than it.
TEST_F(MainWindowTest, StoredPlaceEditedByHandStaysOnTheScreen) {
  const struct {
    const char* name;
    const char *left, *top, *width, *height;
  } cases[] = {
      {"largest dwords", "7fffffff", "7fffffff", "7fffffff", "7fffffff"},
      {"negative place, all bits", "ffffffff", "80000000", "ffffffff", "ffffffff"},
      {"past the bottom right", "0000ea60", "0000ea60", "00002eef", "00001e5a"},
  };
  const QString hive = platform::reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mwtest::FreshSettings();
    QByteArray text = testsupport::readFile(hive);
    const std::pair<const char*, const char*> values[] = {
        {"WindowLeft", c.left}, {"WindowTop", c.top}, {"WindowWidth", c.width}, {"WindowHeight", c.height}};
    for (const auto& [name, value] : values) {
      const QByteArray key = QByteArray("\"") + name + "\"=dword:";
      const qsizetype at = text.indexOf(key);
      ASSERT_GE(at, 0) << name;
      text.replace(at + key.size(), 8, value);
    }
    ASSERT_TRUE(testsupport::writeFile(hive, text));
    frmMain* f = Start(QStringLiteral("/P=") + folder_);
    ASSERT_NE(f, nullptr);
    const QRect work = f->screen()->availableGeometry();
    // The window settles once the window manager has framed it.
    for (int i = 0; i < 200 && !work.contains(f->frameGeometry()); ++i) {
      QApplication::processEvents();
      QThread::msleep(5);
    }
    EXPECT_TRUE(work.contains(f->frameGeometry()))
        << f->frameGeometry().x() << "," << f->frameGeometry().y() << " " << f->frameGeometry().width() << "x"
        << f->frameGeometry().height() << " in " << work.width() << "x" << work.height();
    dialogs_.answerMessage(platform::kIdNo);
    f->close();
    QApplication::processEvents();
  }
}

struct ViewCase {
  const char* stored;  // nullptr: value deleted
  int view;
};
class VerShowTest : public MainWindowTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(VerShowTest, OnlyOneMeansTheId3v1View) {
  const ViewCase c = GetParam();
  clsRegistry r;
  r.setKey(SettingPath(QStringLiteral("Settings\\VerShow")));
  if (c.stored) r.setValue(QString::fromLatin1(c.stored), 4);
  else r.delKey();
  Start(QStringLiteral("/P=") + folder_);
  EXPECT_EQ(ViewMode, c.view);
}

INSTANTIATE_TEST_SUITE_P(Values, VerShowTest,
                         ::testing::Values(ViewCase{"1", 1}, ViewCase{"01", 1}, ViewCase{"2", 2}, ViewCase{"0", 2},
                                           ViewCase{"5", 2}, ViewCase{nullptr, 2}));

// Stored switches are compared as numbers; what each stored text turns on.
struct SwitchCase {
  const char* name;
  const char* value;
  bool dbl1, dbl2;    // double-click entries 0 and 1 checked
  bool v23;           // "Use ID3 Ver. 2.3 for new Tags" checked (else 2.4)
  bool singleComm;    // entry checked and setting on
  bool subDir;
};
class StoredSwitchTest : public MainWindowTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(StoredSwitchTest, StoredTextIsReadAsANumber) {
  const SwitchCase c = GetParam();
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\") + QString::fromLatin1(c.name)), QString::fromLatin1(c.value), 4);
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  EXPECT_EQ(f->submnudbl[0]->isChecked(), c.dbl1);
  EXPECT_EQ(f->submnudbl[1]->isChecked(), c.dbl2);
  EXPECT_EQ(f->submnuID3Ver[0]->isChecked(), c.v23);
  EXPECT_EQ(f->submnuID3Ver[1]->isChecked(), !c.v23);
  EXPECT_EQ(f->submnuSingleCOMMGenre->isChecked(), c.singleComm);
  EXPECT_EQ(SingleCOMMSetting, c.singleComm);
  EXPECT_EQ(f->submnuSubDir->isChecked(), c.subDir);
  EXPECT_EQ(f->PanelText(5), c.subDir ? QStringLiteral("Subdir.: Yes") : QStringLiteral("Subdir.: No"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredSwitchTest,
    ::testing::Values(SwitchCase{"DoubleClick", "1", true, false, true, false, false},
                      SwitchCase{"DoubleClick", "02", false, true, true, false, false},
                      // Neither entry names 0 or 3: both stay unchecked.
                      SwitchCase{"DoubleClick", "3", false, false, true, false, false},
                      SwitchCase{"DoubleClick", "0", false, false, true, false, false},
                      SwitchCase{"ID3V2Ver", "5", true, false, false, false, false},
                      SwitchCase{"ID3V2Ver", "03", true, false, true, false, false},
                      SwitchCase{"SingleCOMMGenre", "2", true, false, true, true, false},
                      SwitchCase{"SubDir", "01", true, false, true, false, true},
                      SwitchCase{"SubDir", "2", true, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name) + "_" + info.param.value; });

TEST_F(MainWindowTest, ClosingStoresTheSettings) {
  frmMain* f = Start(QStringLiteral("/P=") + folder_ + QStringLiteral("/Live"));
  f->FileList->ColumnHeaders(3).SetPosition(2);
  f->FileList->ColumnHeaders(4).SetWidth(2250);
  f->Toolbar_ButtonClick(24);  // ID3v1 view
  f->Toolbar_ButtonClick(13);  // hide the tree
  f->submnuSubDir_Click();
  f->submnudbl_Click(1);
  f->submnuToolbar_Click(1);
  f->submnuSingleCOMMGenre_Click();
  f->submnuID3Ver_Click(1);
  EXPECT_EQ(setting(QStringLiteral("Settings\\ID3V2Ver")), QStringLiteral("4"));  // stored at once
  EXPECT_EQ(setting(QStringLiteral("Settings\\VerShow")), QStringLiteral("2"));   // the rest at closing
  ASSERT_TRUE(f->close());
  QApplication::processEvents();
  EXPECT_EQ(frmMain::Instance(), nullptr);
  EXPECT_EQ(setting(QStringLiteral("Parameter\\StartPath")), folder_ + QStringLiteral("/Live"));
  EXPECT_EQ(settingType(QStringLiteral("Parameter"), QStringLiteral("StartPath")), platform::reg::kSz);
  EXPECT_EQ(setting(QStringLiteral("Settings\\VerShow")), QStringLiteral("1"));
  EXPECT_EQ(setting(QStringLiteral("Settings\\Foldertree")), QStringLiteral("0"));
  EXPECT_EQ(setting(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"));
  EXPECT_EQ(setting(QStringLiteral("Settings\\DoubleClick")), QStringLiteral("2"));
  EXPECT_EQ(settingType(QStringLiteral("Settings"), QStringLiteral("DoubleClick")), platform::reg::kDword);
  EXPECT_EQ(setting(QStringLiteral("Settings\\ToolPos")), QStringLiteral("2"));
  EXPECT_EQ(setting(QStringLiteral("Settings\\SingleCOMMGenre")), QStringLiteral("1"));
  EXPECT_EQ(setting(QStringLiteral("Settings\\ColPos03")), QStringLiteral("2"));
  EXPECT_EQ(setting(QStringLiteral("Settings\\ColPos15")), QStringLiteral("3"));  // Subdirectory moved right
  EXPECT_EQ(setting(QStringLiteral("Settings\\ColWidth04")), QStringLiteral("2250"));
  EXPECT_EQ(setting(QStringLiteral("Settings\\ColPos01")), QStringLiteral("1"));

  // The next start applies them.
  frmMain* g = Start(QStringLiteral("/P=") + folder_);
  EXPECT_EQ(ViewMode, 1);
  EXPECT_EQ(g->SplitterBarWidth(), 1);
  EXPECT_EQ(g->SplitterPosition(), 0);
  EXPECT_TRUE(g->submnuSubDir->isChecked());
  EXPECT_TRUE(g->submnudbl[1]->isChecked());
  EXPECT_EQ(g->CoolBarAlignment(), 2);
  EXPECT_TRUE(g->submnuID3Ver[1]->isChecked());
  EXPECT_TRUE(SingleCOMMSetting);
  EXPECT_EQ(g->FileList->ColumnHeaders(3).Position(), 2);
  EXPECT_EQ(g->FileList->ColumnHeaders(4).Width(), 2250);
}

TEST_F(MainWindowTest, StartFolderIsNotStoredWithSaveNoOrNotSave) {
  for (int variant = 0; variant < 2; ++variant) {
    clsRegistry::Set(SettingPath(QStringLiteral("Parameter\\StartPath")), QStringLiteral("/kept"), 1);
    frmMain* f = Start(QStringLiteral("/P=") + folder_ + (variant == 0 ? QStringLiteral(" /S=NO") : QString()));
    if (variant == 1) f->submnuNotSave_Click();
    ASSERT_TRUE(f->close());
    QApplication::processEvents();
    EXPECT_EQ(setting(QStringLiteral("Parameter\\StartPath")), QStringLiteral("/kept")) << variant;
    EXPECT_EQ(setting(QStringLiteral("Settings\\NotSave")), variant == 1 ? QStringLiteral("1") : QStringLiteral("0"));
    CmdLine() = clsCommandLine();
  }
}

TEST_F(MainWindowTest, SelectAllInvertAndGroup) {
  for (const char* n : {"e", "f"}) QFile::copy(mwtest::BaseMp3(), folder_ + QLatin1Char('/') + QLatin1String(n) + QStringLiteral(".mp3"));
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  ASSERT_EQ(f->FileList->Count(), 5);  // a b c e f, sorted by name
  QStringList before;
  std::map<QString, QString> tagOf;
  for (int i = 1; i <= 5; ++i) {
    before << f->FileList->ListItems(i).Text();
    tagOf[f->FileList->ListItems(i).Text()] = f->FileList->ListItems(i).Tag();
  }
  EXPECT_EQ(before, QStringList({"a", "b", "c", "e", "f"}));

  f->submnuSelAll_Click();
  EXPECT_EQ(GetSelectedCount(f->FileList), 5);
  EXPECT_EQ(f->PanelText(2), QStringLiteral("Selected MP3s: 0"));  // only CheckSelection writes the count
  f->FileList->ListItems(2).SetSelected(false);
  f->FileList->ListItems(4).SetSelected(false);
  f->submnuInvert_Click();
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(f->FileList->ListItems(i).Selected(), i == 2 || i == 4) << i;

  f->submnuGroup_Click();
  QStringList after;
  for (int i = 1; i <= 5; ++i) after << f->FileList->ListItems(i).Text();
  EXPECT_EQ(after, QStringList({"b", "e", "a", "c", "f"}));
  for (int i = 1; i <= 5; ++i) {
    ListItem row = f->FileList->ListItems(i);
    EXPECT_EQ(row.Selected(), i <= 2) << i;
    EXPECT_EQ(row.Tag(), tagOf[row.Text()]);  // each row still names its file
    EXPECT_EQ(RowObject(row)->MP3File_FileName(), folder_ + QLatin1Char('/') + row.Text() + QStringLiteral(".mp3"));
  }

  // Nothing selected: order stays, nothing selected.
  f->FileList->Model()->ClearSelection();
  f->submnuGroup_Click();
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(f->FileList->ListItems(i).Text(), after[i - 1]);
  EXPECT_EQ(GetSelectedCount(f->FileList), 0);
}

TEST_F(MainWindowTest, RemovingTagsAndSavingLeavesTheAudioUnchanged) {
  const QString a = folder_ + QStringLiteral("/a.mp3"), b = folder_ + QStringLiteral("/b.mp3");
  const QString audioA = audioHash(a), audioB = audioHash(b);
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  f->submnuSelAll_Click();
  dialogs_.answerMessage(platform::kIdOk);
  f->submnuUNTAGV1_Click();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].prompt, QStringLiteral("Sure you want to remove the ID3-Tag Version 1\rform all selected files?"));
  EXPECT_EQ(dialogs_.messages[0].style, 33);
  // Only the row that showed an ID3v1 tag changes.
  const ListItem rowA = f->FileList->ListItems(RowOf(f, QStringLiteral("a")));
  const ListItem rowB = f->FileList->ListItems(RowOf(f, QStringLiteral("b")));
  EXPECT_EQ(rowA.SubItems(col::ID3V1), QStringLiteral("No"));
  EXPECT_EQ(rowA.SubItems(col::Changed), QStringLiteral("Y"));
  EXPECT_EQ(rowA.SubItems(col::Artist), QStringLiteral("Artist A"));  // ID3v2 view keeps its columns
  EXPECT_EQ(rowB.SubItems(col::Changed), QString());

  dialogs_.answerMessage(platform::kIdOk);
  f->submnuUNTAGV2_Click();
  EXPECT_EQ(rowB.SubItems(col::ID3V2), QStringLiteral("No"));
  EXPECT_EQ(rowB.SubItems(col::Artist), QString());
  EXPECT_EQ(rowB.SubItems(col::Changed), QStringLiteral("Y"));

  f->submnuSave_Click();
  for (int i = 1; i <= f->FileList->Count(); ++i) EXPECT_EQ(f->FileList->ListItems(i).SubItems(col::Changed), QString());
  EXPECT_FALSE(f->HasUnsavedChanges());
  const QJsonObject ma = mutagenView(a), mb = mutagenView(b);
  EXPECT_TRUE(ma["v1"].isNull());
  EXPECT_TRUE(ma["v2"].isNull());
  EXPECT_TRUE(mb["v2"].isNull());
  EXPECT_EQ(audioHash(a), audioA);
  EXPECT_EQ(audioHash(b), audioB);
  // Cancel in the question changes nothing.
  f->submnuSelAll_Click();
  dialogs_.answerMessage(platform::kIdCancel);
  f->FileList->ListItems(1).SetSubItems(col::ID3V1, QStringLiteral("Yes"));
  f->submnuUNTAGV1_Click();
  EXPECT_FALSE(f->HasUnsavedChanges());
}

TEST_F(MainWindowTest, SaveGoesOnPastAReadOnlyFileAndKeepsItMarked) {
  const QString b = folder_ + QStringLiteral("/b.mp3");
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  ASSERT_EQ(::chmod(b.toLocal8Bit().constData(), 0444), 0);
  const QByteArray bytesB = testsupport::readFile(b);
  f->submnuSelAll_Click();
  dialogs_.answerMessage(platform::kIdOk);
  f->submnuUNTAGV2_Click();  // a, b and... c has no tag: a and b change
  const size_t before = dialogs_.messages.size();
  f->submnuSave_Click();
  EXPECT_EQ(dialogs_.messages.size(), before + 1);  // WriteTags reports the read-only file
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("b"))).SubItems(col::Changed), QStringLiteral("Y"));
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("a"))).SubItems(col::Changed), QString());
  EXPECT_EQ(testsupport::readFile(b), bytesB);
  EXPECT_TRUE(mutagenView(folder_ + QStringLiteral("/a.mp3"))["v2"].isNull());
  ::chmod(b.toLocal8Bit().constData(), 0644);
}

// Yes to "Save changes?" with a file that still cannot be saved: the command
// that asked stops, so the change is never dropped.
TEST_F(MainWindowTest, UnsavedChangesAreNeverDropped) {
  const QString b = folder_ + QStringLiteral("/b.mp3");
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  ASSERT_EQ(::chmod(b.toLocal8Bit().constData(), 0444), 0);
  f->FileList->ListItems(RowOf(f, QStringLiteral("b"))).SetSelected(true);
  dialogs_.answerMessage(platform::kIdOk);
  f->submnuUNTAGV2_Click();
  ASSERT_TRUE(f->HasUnsavedChanges());

  // Close: Yes, the save fails, the window stays with its change and error list.
  dialogs_.answerMessage(platform::kIdYes);
  EXPECT_FALSE(f->close());
  EXPECT_EQ(frmMain::Instance(), f);
  EXPECT_TRUE(f->HasUnsavedChanges());
  EXPECT_NE(frmErrors::Instance(), nullptr);
  // Refresh and a change of folder stop the same way; Cancel too.
  for (int answer : {platform::kIdYes, platform::kIdCancel}) {
    dialogs_.answerMessage(answer);
    f->submnuRefresh_Click();
    EXPECT_TRUE(f->HasUnsavedChanges()) << answer;
    dialogs_.answerMessage(answer);
    bool cancel = false;
    f->TreeView_BeforeFolderChange(folder_ + QStringLiteral("/Live"), cancel);
    EXPECT_TRUE(cancel) << answer;
  }
  // Once the file can be written, Yes saves and the refresh goes on.
  ::chmod(b.toLocal8Bit().constData(), 0644);
  dialogs_.answerMessage(platform::kIdYes);
  f->submnuRefresh_Click();
  EXPECT_FALSE(f->HasUnsavedChanges());
  EXPECT_TRUE(mutagenView(b)["v2"].isNull());
  // Nothing unsaved: no question at all.
  const size_t asked = dialogs_.messages.size();
  bool cancel = false;
  f->TreeView_BeforeFolderChange(folder_ + QStringLiteral("/Live"), cancel);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(dialogs_.messages.size(), asked);
}

TEST_F(MainWindowTest, NoClosesWithoutSaving) {
  const QString a = folder_ + QStringLiteral("/a.mp3");
  const QByteArray bytes = testsupport::readFile(a);
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  f->FileList->ListItems(RowOf(f, QStringLiteral("a"))).SetSelected(true);
  dialogs_.answerMessage(platform::kIdOk);
  f->submnuUNTAGV1_Click();
  dialogs_.answerMessage(platform::kIdNo);
  EXPECT_TRUE(f->close());
  QApplication::processEvents();
  EXPECT_EQ(frmMain::Instance(), nullptr);
  EXPECT_EQ(testsupport::readFile(a), bytes);
}

TEST_F(MainWindowTest, EditorsOpenOnlyForASelection) {
  QStringList opened;
  for (const char* name : {"frmID3V1", "frmID3V2", "frmID3V1Multi", "frmID3V2Multi"})
    RegisterFormOpener(QString::fromLatin1(name), [&opened, name] { opened << QString::fromLatin1(name); });
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  f->FileList_DblClick();
  f->FileList_KeyUp(13, 2);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(dialogs_.messages.empty());  // the list gestures ask nothing

  f->submnuEditV1_Click();  // the menu entry keeps its message
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].prompt, QStringLiteral("Please select files to tag!"));
  EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Select files"));
  EXPECT_EQ(f->PanelText(2), QStringLiteral("Selected MP3s:  0"));

  f->FileList->ListItems(1).SetSelected(true);
  f->FileList_DblClick();
  f->FileList_KeyUp(13, 2);
  f->FileList_KeyUp(13, 3);  // Ctrl+Shift+Enter does nothing
  f->FileList->ListItems(2).SetSelected(true);
  f->FileList_KeyUp(13, 2);
  f->submnudbl_Click(1);
  f->FileList_KeyUp(13, 2);
  f->submnuEditV2_Click();
  EXPECT_EQ(opened, QStringList({"frmID3V1", "frmID3V1", "frmID3V1Multi", "frmID3V2Multi", "frmID3V2"}));
  EXPECT_EQ(f->PanelText(2), QStringLiteral("Selected MP3s:  2"));
  for (const char* name : {"frmID3V1", "frmID3V2", "frmID3V1Multi", "frmID3V2Multi"})
    RegisterFormOpener(QString::fromLatin1(name), nullptr);
}

TEST_F(MainWindowTest, UnSyncOptionAsksBeforeSwitchingOn) {
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  dialogs_.answerMessage(platform::kIdNo);
  f->submnuUnSync_Click();
  EXPECT_FALSE(f->submnuUnSync->isChecked());
  EXPECT_FALSE(UnSyncSetting);
  dialogs_.answerMessage(platform::kIdYes);
  f->submnuUnSync_Click();
  EXPECT_TRUE(f->submnuUnSync->isChecked());
  EXPECT_TRUE(UnSyncSetting);
  ASSERT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_EQ(dialogs_.messages[1].style, 36);
  f->submnuUnSync_Click();  // switching off asks nothing
  EXPECT_FALSE(UnSyncSetting);
  EXPECT_EQ(dialogs_.messages.size(), 2u);
}

TEST_F(MainWindowTest, DisablingTheWindowLeavesItsDialogsUsable) {
  frmMain* f = Start(QStringLiteral("/P=") + folder_);
  SetMainWindowEnabled(false);
  EXPECT_FALSE(f->Enabled());
  EXPECT_FALSE(f->FileList->isEnabled());
  EXPECT_TRUE(f->isEnabled());
  EXPECT_TRUE(frmErrors::Instance()->isEnabled());
  SetMainWindowEnabled(true);
  EXPECT_TRUE(f->FileList->isEnabled());
}

// The row refresh rule works on rows without any widget.
TEST(UpdateListRowTest, Id3v2RefreshTakesTheFirstCommentEvenWhenEmpty) {
  mwtest::FreshSettings();
  const QString dir = mwtest::MakeFixtureFolder();
  MP3List().Clear();
  auto m = std::make_shared<MP3>();
  ASSERT_TRUE(MP3::Usable(m->ExploreMP3(dir + QStringLiteral("/a.mp3")), *m));
  MP3List().Add(m);
  // Two comments in stored order: an empty one, then one with a text.
  for (V2Frame& fr : m->V2Tag)
    if (fr.FrameHeader_FrameID() == "COMM") fr.Content("");
  auto later = std::make_shared<V2LDCFrame>();
  later->FrameHeader_FrameID("COMM");
  later->Lan("deu");
  later->Content("second comment");
  m->V2Tag.Add(later, QString(), true);
  ListModel model;
  ViewMode = 2;
  const RowTexts cells = RowCells(*m, 2, dir);
  model.AppendRow(cells, QStringLiteral("1"));
  EXPECT_EQ(cells[col::Comment], QStringLiteral("second comment"));
  EXPECT_EQ(cells[col::Year], QStringLiteral("2004"));
  EXPECT_EQ(cells[col::Track], QStringLiteral("3/12"));
  ListItem row(&model, 1);
  ASSERT_EQ(RowObject(row), m.get());
  // No change noted: the row stays.
  UpdateListRow(row, *m, TagChange::ID3V2);
  EXPECT_EQ(row.SubItems(col::Changed), QString());
  m->V2Tag.Changed(true);
  UpdateListRow(row, *m, TagChange::ID3V2);
  EXPECT_EQ(row.SubItems(col::Comment), QString());
  EXPECT_EQ(row.SubItems(col::Artist), QStringLiteral("Artist A"));
  EXPECT_EQ(row.SubItems(col::Changed), QStringLiteral("Y"));
  EXPECT_TRUE(m->Changed());
  // An ID3v1 change shows in the ID3v1 view only, but always marks the row.
  m->Changed(false);
  row.SetSubItems(col::Changed, QString());
  UpdateListRow(row, *m, TagChange::ID3V1);
  EXPECT_EQ(row.SubItems(col::Artist), QStringLiteral("Artist A"));
  EXPECT_EQ(row.SubItems(col::Changed), QStringLiteral("Y"));
  ViewMode = 1;
  UpdateListRow(row, *m, TagChange::ID3V1);
  EXPECT_EQ(row.SubItems(col::Artist), QStringLiteral("ArtV1"));
  EXPECT_EQ(row.SubItems(col::Track), QStringLiteral("0"));
  EXPECT_EQ(row.SubItems(col::Genre), QStringLiteral("Rock"));
  MP3List().Clear();
}

// A refill sorts by the same text order as a click on the header, so names
// that differ only in case stand alike after either.
TEST(ListOrderTest, RefillSortAgreesWithTheHeaderSort) {
  const QStringList texts = {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("A"),
                             QStringLiteral("\u00e4"), QStringLiteral("_")};
  for (int order : {0, 1}) {
    ListModel model;
    std::vector<QString> keys;
    for (const QString& t : texts) {
      RowTexts cells;
      cells[0] = t;
      model.AppendRow(cells, t);
      keys.push_back(t);
    }
    model.SetSortOrder(order);
    model.Sort();
    QStringList filled, clicked;
    for (int i = 1; i <= model.Count(); ++i) filled << model.Cell(i, 0);
    for (int k : SortPermutation(keys, order == 1)) clicked << texts[k];
    EXPECT_EQ(filled, clicked) << order;
  }
}

TEST(RowTextTest, SubdirectoryIsThePartBetweenFolderAndName) {
  EXPECT_EQ(SubdirectoryText(QStringLiteral("/m/a.mp3"), QStringLiteral("/m")), QString());
  EXPECT_EQ(SubdirectoryText(QStringLiteral("/m/Live/1999/a.mp3"), QStringLiteral("/m")), QStringLiteral("/Live/1999"));
  EXPECT_EQ(SubdirectoryText(QStringLiteral("/Live/a.mp3"), QStringLiteral("/")), QStringLiteral("/Live"));
  EXPECT_EQ(SubdirectoryText(QStringLiteral("/a.mp3"), QStringLiteral("/")), QString());
}

}  // namespace

namespace {

// After a save run, the rows to read again are the rows of a file that run
// saved which another object of the list names too (a hard link, a symbolic
// link to a listed file), as the objects recorded the files they read,
// without an edit of their own; a file listed once, a file the run did not
// save and one object on two rows read nothing again.
TEST(RowsToReadAgainTest, OnlyTheRowsOfASavedFileListedUnderAnotherObject) {
  mwtest::FreshSettings();
  const QString dir = mwtest::MakeFixtureFolder();
  const auto name = [&](const char* n) { return dir + QLatin1Char('/') + QString::fromUtf8(n); };
  ASSERT_EQ(::link(QFile::encodeName(name("a.mp3")).constData(), QFile::encodeName(name("a другое имя.mp3")).constData()), 0);
  ASSERT_EQ(::symlink("c.mp3", QFile::encodeName(name("c link.mp3")).constData()), 0);
  const auto read = [&](const char* n) {
    auto m = std::make_shared<MP3>();
    EXPECT_TRUE(MP3::Usable(m->ExploreMP3(name(n)), *m)) << n;
    return m;
  };
  const auto A = read("a.mp3"), A2 = read("a другое имя.mp3"), B = read("b.mp3"), C = read("c.mp3"),
             C2 = read("c link.mp3");
  // Rows 0..6; the first object of a.mp3 is listed twice (rows 0 and 6).
  const std::vector<MP3*> rows{A.get(), B.get(), A2.get(), nullptr, C.get(), C2.get(), A.get()};
  struct Case {
    const char* name;
    std::vector<size_t> saved;
    std::vector<MP3*> edited;  // objects left with an edit (a failed save)
    std::vector<size_t> again;
  };
  const Case cases[] = {
      {"nothing saved", {}, {}, {}},
      {"a file listed once", {1}, {}, {}},
      {"a hard link, saved through the first name", {0}, {}, {0, 2, 6}},
      {"a hard link, saved through the second name", {2}, {}, {0, 2, 6}},
      {"a hard link, both rows saved", {0, 2}, {}, {0, 2, 6}},
      {"the other name's save failed", {0}, {A2.get()}, {0, 6}},
      {"a symbolic link", {4}, {}, {4, 5}},
      {"two files", {1, 5}, {}, {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> saved(rows.size(), false);
    for (size_t i : c.saved) saved[i] = true;
    for (MP3* m : c.edited) m->Changed(true);
    EXPECT_EQ(RowsToReadAgain(rows, saved), c.again);
    for (MP3* m : c.edited) m->Changed(false);
  }
  // One object on two rows is one reader: nothing to read again.
  std::vector<bool> first{true, false};
  EXPECT_EQ(RowsToReadAgain({A.get(), A.get()}, first), std::vector<size_t>{});
}

}  // namespace
