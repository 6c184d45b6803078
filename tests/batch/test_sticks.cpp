// Music on USB sticks and memory cards: exFAT and FAT images mounted through
// FUSE, which have no hard links, no no-replace rename, names without case,
// and inode numbers handed out anew at each mount. Renames and moves are
// done as the user does them (F2, Ctrl+R, Ctrl+F2, Ctrl+Y in the main
// window's list, then Ctrl+S); the same jobs run on an ordinary folder
// behind the seam that answers a no-replace rename with EINVAL and a link
// with EPERM, so that machines that cannot mount show the rename path too.
// A killed mass update is looked at after the stick was mounted again.
// Every file is found once, under the name asked for, with its bytes.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

#include "batch/frmCaseConv.h"
#include "mainwindow/TreeViewControl.h"
#include "naming/FileTransfer.h"
#include "naming/NamingDialog.h"
#include "naming/frmMoveCopy.h"
#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/renamerecord.h"
#include "platform/userkey.h"
#include "services/frmErrors.h"
#include "tagmodel/MP3.h"
#include "tests/batch/batchwin_support.h"
#include "tests/batch/unattended_support.h"
#include "tests/support/fusestick.h"
#include "tests/support/keyboard.h"

namespace {

using testsupport::FuseStick;
using testsupport::KeyClick;
using testsupport::TypeKeys;

// Where a job runs: a stick through FUSE, or an ordinary folder whose
// renames meet what such a stick answers.
enum class Medium { Seam, ExFat, Fat };
const char* NameOf(Medium m) {
  return m == Medium::Seam ? "a folder behind the rename seam" : m == Medium::ExFat ? "exFAT" : "FAT";
}

void SetByKey(QAbstractButton* box, bool on) {
  testsupport::FocusOn(box);
  if (box->isChecked() != on) KeyClick(Qt::Key_Space);
  EXPECT_EQ(box->isChecked(), on) << box->objectName().toStdString();
}

// Every file below `root` by its path relative to it, hidden ones too.
QStringList FilesBelow(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
  out.sort();
  return out;
}

// A file of the user's that no list shows.
const QByteArray kTheirs = "the user's own file";

class Sticks : public batchtest::BatchWindowFixture, public ::testing::WithParamInterface<Medium> {
 public:
  using batchtest::BatchWindowFixture::RenameByF2;
  void TearDown() override {
    BatchWindowFixture::TearDown();
    platform::files::setPlainRenamesOnlyForTests(false);
    platform::files::setNamesWithoutCaseForTests(false);
    platform::files::setKilledCaseRenameForTests(0);
    platform::files::setBetweenCaseRenamesForTests(nullptr);
    platform::files::setStaleLookupsForTests(false);
    platform::files::setReplacingRenamesForTests(nullptr, false);
    platform::userkey::setKeyForTests(QByteArray());
    platform::files::setLinkRenamesOnlyForTests(false);
    platform::files::setKilledLinkRenameForTests(false);
  }

  // A folder on the medium to work in ("" and `*skip` set where the medium
  // cannot be had here).
  // With `caseless`, the seam plays names without case too, as a stick has.
  QString Prepare(Medium m, FuseStick& stick, QString* skip, bool caseless = false) {
    platform::files::setPlainRenamesOnlyForTests(m == Medium::Seam);
    if (caseless && m == Medium::Seam) platform::files::setNamesWithoutCaseForTests(true);
    const QString base = testsupport::makeTempDir(QStringLiteral("стик и папка"));
    if (m != Medium::Seam) {
      *skip = stick.Make(m == Medium::ExFat ? FuseStick::Kind::ExFat : FuseStick::Kind::Fat, base);
      if (!skip->isEmpty()) return QString();
    }
    const QString folder = (m == Medium::Seam ? base : stick.Root()) + QStringLiteral("/My music");
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
  }

  // Opens a window by its key in the file list and runs `body` in it.
  void InWindow(Qt::Key key, const QString& name, const std::function<void(QWidget*)>& body,
                Qt::KeyboardModifiers mods = Qt::ControlModifier) {
    batchtest::OpenByKeyAndRun(main_, key, name, body, true, mods);
  }
  void SelectAllByKey() {
    testsupport::FocusOn(main_->FileList);
    KeyClick(Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(CheckSelection());
  }
  void SaveByKey() {
    testsupport::FocusOn(main_->FileList);
    KeyClick(Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
  }
  // A naming window's format typed, then OK.
  void FormatAndOK(QWidget* window, const QString& format, const char* ok) {
    auto* w = static_cast<NamingDialog*>(window);
    testsupport::FocusOn(w->Format);
    w->Format->lineEdit()->selectAll();
    TypeKeys(format);
    testsupport::PressByKey(window->findChild<QWidget*>(QString::fromLatin1(ok)));
  }
  using BatchWindowFixture::dialogs_;
  // Every file selected by Ctrl+A, then Ctrl+F2 on the file names alone with
  // `option`, and Ctrl+S.
  void CaseOfNamesByCtrlF2(QRadioButton* frmCaseConv::*option) {
    SelectAllByKey();
    InWindow(Qt::Key_F2, QStringLiteral("frmCaseConv"), [&](QWidget* window) {
      auto* w = static_cast<frmCaseConv*>(window);
      testsupport::PressByKey(w->*option);
      SetByKey(w->chkFilename, true);
      for (QCheckBox* box : {w->chkArtist1, w->chkTitle1, w->chkAlbum1, w->chkArtist2, w->chkTitle2, w->chkAlbum2})
        SetByKey(box, false);
      testsupport::PressByKey(w->btnOK);
    });
    SaveByKey();
  }
  // Every file selected by Ctrl+A, then Ctrl+Y's organise ("%A\\%B") into
  // `target`, or its Move there, as the user does it.
  void OrganiseAllInto(const QString& target) {
    SelectAllByKey();
    InWindow(Qt::Key_Y, QStringLiteral("frmMoveCopy"), [&](QWidget* window) {
      auto* w = static_cast<frmMoveCopy*>(window);
      EXPECT_TRUE(w->TreeView->SelectPath(target));
      FormatAndOK(w, QStringLiteral("%A\\%B"), "btnOrganize");
    });
  }
  void MoveAllInto(const QString& target) {
    SelectAllByKey();
    InWindow(Qt::Key_Y, QStringLiteral("frmMoveCopy"), [&](QWidget* window) {
      auto* w = static_cast<frmMoveCopy*>(window);
      EXPECT_TRUE(w->TreeView->SelectPath(target));
      testsupport::PressByKey(w->btnMove);
    });
  }
  // A folder "album" beside the listed files, holding a file of the user's,
  // renamed in the folder tree as the main window takes the edited name;
  // refused only with the reason.
  void RenameFolder(const QString& folder, const QString& to) {
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/album")));
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/album/keep.mp3"), kTheirs));
    bool cancel = false;
    main_->TreeView_FolderRenamed(folder + QStringLiteral("/album"), to, cancel);
    if (cancel) {
      ASSERT_FALSE(dialogs_.messages.empty());
      EXPECT_TRUE(dialogs_.messages.back().prompt.contains(QStringLiteral("cannot rename folders safely")));
    }
  }
  static QString ErrorText() { return frmErrors::Instance() ? frmErrors::Instance()->ContentText() : QString(); }

  frmMain* main_ = nullptr;
};

// The files a job starts from and where each is to be after it: the same on
// every medium, but where a name without case makes a difference.
struct Job {
  const char* name;
  std::vector<std::pair<const char*, QByteArray>> files;  // name, mutagen spec
  std::function<void(Sticks&, const QString& folder)> act;
  std::vector<std::pair<const char*, const char*>> after;        // from, to (relative to the folder)
  std::vector<std::pair<const char*, const char*>> afterCased;   // where names have case, if other
  const char* told;        // in the error list afterwards, or nullptr
  const char* toldCased;   // the same where names have case
  std::vector<std::pair<const char*, const char*>> afterFusefat;  // on FAT through fusefat, if other
  const char* listed = nullptr;  // the folder the main window lists, if not the job's folder
  bool quiet = false;            // no error list, and no question whether to replace a file
};

QByteArray Tags(const char* title, const char* artist = "Band", const char* album = "First") {
  return QByteArray(R"({"v2":3,"frames":[["T","TIT2",")") + title + R"("],["T","TPE1",")" + artist +
         R"("],["T","TALB",")" + album + R"("]]})";
}

// The bytes of one tagged song titled "Song", as a test puts it on a stick.
QByteArray SongBytes() {
  const QString made = testsupport::makeTempDir(QStringLiteral("made"));
  mp3fixture::Make(made + QStringLiteral("/song.mp3"), Tags("Song"));
  return testsupport::readFile(made + QStringLiteral("/song.mp3"));
}

// Songs as a user copies an album onto a stick: in the folders of its artist
// and album, these in small letters where the album's tag has capitals.
constexpr const char* kAlbumFolder = "Lowercase Collective/2012 - songs in lower case";
constexpr const char* kAlbumTags =
    R"({"v2":3,"frames":[["T","TIT2","A song"],["T","TPE1","Lowercase Collective"],)"
    R"(["T","TALB","Songs In Lower Case"],["T","TYER","2012"]]})";
// Names for the tables, kept as long as the test runs.
const char* Kept(const QByteArray& name) {
  static std::deque<QByteArray> names;
  return names.emplace_back(name).constData();
}
// The album's first `n` songs, "01.mp3" …
std::vector<std::pair<const char*, QByteArray>> AlbumFiles(int n) {
  std::vector<std::pair<const char*, QByteArray>> files;
  for (int i = 1; i <= n; ++i)
    files.emplace_back(Kept(QByteArray(kAlbumFolder) + '/' + QByteArray::number(i).rightJustified(2, '0') + ".mp3"),
                       kAlbumTags);
  return files;
}
// Where each of them is after a job: in the folder `to`, or where it lay (nullptr).
std::vector<std::pair<const char*, const char*>> AlbumFilesIn(int n, const char* to) {
  std::vector<std::pair<const char*, const char*>> out;
  for (const auto& [from, spec] : AlbumFiles(n)) {
    const QByteArray name = QByteArray(from).mid(QByteArray(from).lastIndexOf('/'));
    out.emplace_back(from, to ? Kept(QByteArray(to) + name) : from);
  }
  return out;
}

}  // namespace

// Renames and moves on every medium: each file once, under the name asked
// for, its bytes as they were; a real clash refused and both files kept.
TEST_P(Sticks, RenamesAndMovesOfEveryKind) {
  const Medium medium = GetParam();
  std::vector<Job> jobs = {
      {"F2: a new name",
       {{"other.mp3", "{}"}},
       [](Sticks& t, const QString&) {
         t.RenameByF2(QStringLiteral("other"), QStringLiteral("Other name"));
         t.SaveByKey();
       },
       {{"other.mp3", "Other name.mp3"}}, {}, nullptr, nullptr},
      {"F2: only the case of the name",
       {{"song.mp3", "{}"}},
       [](Sticks& t, const QString&) {
         t.RenameByF2(QStringLiteral("song"), QStringLiteral("Song"));
         t.SaveByKey();
       },
       {{"song.mp3", "Song.mp3"}}, {}, nullptr, nullptr},
      {"F2: the name of a file another program put there meanwhile",
       {{"mine.mp3", "{}"}},
       [](Sticks& t, const QString& folder) {
         t.RenameByF2(QStringLiteral("mine"), QStringLiteral("theirs"));
         ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/theirs.mp3"), kTheirs));
         t.SaveByKey();
       },
       {{"mine.mp3", "mine.mp3"}, {"theirs.mp3", "theirs.mp3"}}, {}, "(a file of that name exists)",
       "(a file of that name exists)"},
      {"F2: the name of a file another program put there meanwhile, in another case",
       {{"new.mp3", "{}"}},
       [](Sticks& t, const QString& folder) {
         t.RenameByF2(QStringLiteral("new"), QStringLiteral("EXISTING"));
         ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/existing.mp3"), kTheirs));
         t.SaveByKey();
       },
       {{"existing.mp3", "existing.mp3"}, {"new.mp3", "new.mp3"}},
       {{"existing.mp3", "existing.mp3"}, {"new.mp3", "EXISTING.mp3"}},
       "(a file of that name exists)", nullptr},
      {"F2: a name another program put there meanwhile, in another case that a lookup does not find",
       {{"new.mp3", "{}"}},
       [](Sticks& t, const QString& folder) {
         // exFAT's lookup compares names by its own table of capitals, which
         // has none for the sharp s; the folder's listing, in any case,
         // holds the name all the same. fusefat takes no such name, and its
         // lookups compare as its listings do: there the plain name. Behind
         // the seam names are taken to have no case, while a lookup keeps it.
         const bool fat = t.GetParam() == Medium::Fat;
         if (t.GetParam() == Medium::Seam) platform::files::setNamesWithoutCaseForTests(true);
         t.RenameByF2(QStringLiteral("new"), fat ? QStringLiteral("EXISTING") : QStringLiteral("STRAẞE"));
         ASSERT_TRUE(testsupport::writeFile(
             folder + (fat ? QStringLiteral("/existing.mp3") : QStringLiteral("/straße.mp3")), kTheirs));
         t.SaveByKey();
       },
       {{"straße.mp3", "straße.mp3"}, {"new.mp3", "new.mp3"}}, {}, "(a file of that name exists)",
       "(a file of that name exists)", {{"existing.mp3", "existing.mp3"}, {"new.mp3", "new.mp3"}}},
      {"Ctrl+R: names from titles, one only in case, two that clash",
       {{"t1.mp3", Tags("First song")}, {"t2.mp3", Tags("second")}, {"a1.mp3", Tags("A1")},
        {"h1.mp3", Tags("Hello")}, {"h2.mp3", Tags("HELLO")}},
       [](Sticks& t, const QString&) {
         t.SelectAllByKey();
         t.InWindow(Qt::Key_R, QStringLiteral("frmTAG2ToFName"),
                    [&](QWidget* w) { t.FormatAndOK(w, QStringLiteral("%T"), "btnOK"); });
         t.SaveByKey();
       },
       {{"t1.mp3", "First song.mp3"}, {"t2.mp3", "second.mp3"}, {"a1.mp3", "A1.mp3"}, {"h1.mp3", "Hello.mp3"},
        {"h2.mp3", "h2.mp3"}},
       {}, "Doublicated Tag", "Doublicated Tag"},
      {"Ctrl+F2: first letter uppercase in the names",
       {{"a1.mp3", "{}"}, {"b2.mp3", "{}"}, {"already up.mp3", "{}"}, {"Z9.mp3", "{}"}},
       [](Sticks& t, const QString&) {
         t.CaseOfNamesByCtrlF2(&frmCaseConv::optFirstup);
       },
       {{"a1.mp3", "A1.mp3"}, {"b2.mp3", "B2.mp3"}, {"already up.mp3", "Already up.mp3"}, {"Z9.mp3", "Z9.mp3"}},
       {}, nullptr, nullptr},
      {"Ctrl+F2: all uppercase in the names, each file read once before its renames and once after",
       {{"a1.mp3", "{}"}, {"b2.mp3", "{}"}, {"c3.mp3", "{}"}},
       [](Sticks& t, const QString&) {
         // Each rename goes through a free name, as on a stick; the bytes
         // before come through the descriptor the rename holds on the file,
         // and only the check after its second rename opens it by name.
         if (t.GetParam() == Medium::Seam) platform::files::setNamesWithoutCaseForTests(true);
         const platform::files::CheckReads before = platform::files::checkReadsForTests();
         t.CaseOfNamesByCtrlF2(&frmCaseConv::optAllup);
         const platform::files::CheckReads after = platform::files::checkReadsForTests();
         EXPECT_EQ(after.reads - before.reads, 2 * 3) << "reads of the files' first bytes by the renames";
         EXPECT_EQ(after.opens - before.opens, 3) << "opens by name for those reads";
       },
       {{"a1.mp3", "A1.mp3"}, {"b2.mp3", "B2.mp3"}, {"c3.mp3", "C3.mp3"}},
       {}, nullptr, nullptr, {}, nullptr, true},
      {"the folder tree: a folder renamed",
       {{"listed.mp3", "{}"}},
       [](Sticks& t, const QString& folder) { t.RenameFolder(folder, QStringLiteral("Songs")); },
       {{"listed.mp3", "listed.mp3"}, {"album/keep.mp3", "Songs/keep.mp3"}}, {}, nullptr, nullptr,
       // fusefat renames a folder without its files: refused there.
       {{"listed.mp3", "listed.mp3"}, {"album/keep.mp3", "album/keep.mp3"}}},
      {"the folder tree: a folder renamed only in case",
       {{"listed.mp3", "{}"}},
       [](Sticks& t, const QString& folder) { t.RenameFolder(folder, QStringLiteral("Album")); },
       {{"listed.mp3", "listed.mp3"}, {"album/keep.mp3", "Album/keep.mp3"}}, {}, nullptr, nullptr,
       {{"listed.mp3", "listed.mp3"}, {"album/keep.mp3", "album/keep.mp3"}}},
      {"Ctrl+Y: organised into folders, one named in another case",
       {{"o1.mp3", Tags("One", "Band", "First")}, {"o2.mp3", Tags("Two", "Band", "First")},
        {"o3.mp3", Tags("Three", "band", "Second")}},
       [](Sticks& t, const QString& folder) {
         ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sorted")));
         t.OrganiseAllInto(folder + QStringLiteral("/sorted"));
       },
       {{"o1.mp3", "sorted/Band/First/o1.mp3"}, {"o2.mp3", "sorted/Band/First/o2.mp3"},
        {"o3.mp3", "sorted/Band/Second/o3.mp3"}},
       {{"o1.mp3", "sorted/Band/First/o1.mp3"}, {"o2.mp3", "sorted/Band/First/o2.mp3"},
        {"o3.mp3", "sorted/band/Second/o3.mp3"}},
       nullptr, nullptr},
  };
  jobs.push_back(
      {"Ctrl+Y: into a folder that holds a file of that name",
       {{"o1.mp3", Tags("One", "Band", "First")}, {"o2.mp3", Tags("Two", "Band", "First")}},
       [](Sticks& t, const QString& folder) {
         ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sorted/Band/First")));
         ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/sorted/Band/First/o1.mp3"), kTheirs));
         t.OrganiseAllInto(folder + QStringLiteral("/sorted"));
       },
       {{"o1.mp3", "o1.mp3"}, {"sorted/Band/First/o1.mp3", "sorted/Band/First/o1.mp3"},
        {"o2.mp3", "sorted/Band/First/o2.mp3"}},
       {}, "Not moved: file already exists", "Not moved: file already exists"});
  // The album's folders differ from its tags only in case. Where names have
  // none they are the folders the tags name: organising (the user's steps
  // of the report, on the sixteen songs) and moving find every file where it
  // is to go already, though each spelling has an inode number of its own
  // there, and copying has nothing to copy. Where names have case, the
  // other spelling is another folder.
  const char* const otherCase = "LOWERCASE COLLECTIVE/2012 - Songs In Lower Case";
  const auto intoOtherCase = [otherCase](const char* button) {
    return [otherCase, button](Sticks& t, const QString& folder) {
      const QString to = folder + QLatin1Char('/') + QString::fromUtf8(otherCase);
      ASSERT_TRUE(QDir().mkpath(to));
      t.SelectAllByKey();
      t.InWindow(Qt::Key_Y, QStringLiteral("frmMoveCopy"), [&](QWidget* window) {
        auto* w = static_cast<frmMoveCopy*>(window);
        EXPECT_TRUE(w->TreeView->SelectPath(to));
        testsupport::PressByKey(w->findChild<QWidget*>(QString::fromLatin1(button)));
      });
    };
  };
  jobs.push_back({"Ctrl+Y: organised into the folders they lie in, named in another case than the tags",
                  AlbumFiles(16),
                  [](Sticks& t, const QString& folder) {
                    t.SelectAllByKey();
                    t.InWindow(Qt::Key_Y, QStringLiteral("frmMoveCopy"), [&](QWidget* window) {
                      auto* w = static_cast<frmMoveCopy*>(window);
                      EXPECT_TRUE(w->TreeView->SelectPath(folder));
                      t.FormatAndOK(w, QStringLiteral("%A\\%Y - %B"), "btnOrganize");
                    });
                  },
                  AlbumFilesIn(16, nullptr), AlbumFilesIn(16, "Lowercase Collective/2012 - Songs In Lower Case"),
                  nullptr, nullptr, {}, kAlbumFolder, true});
  jobs.push_back({"Ctrl+Y, Move: into their folder spelled in another case", AlbumFiles(3), intoOtherCase("btnMove"),
                  AlbumFilesIn(3, nullptr), AlbumFilesIn(3, otherCase), nullptr, nullptr, {}, kAlbumFolder, true});
  {
    auto copied = AlbumFilesIn(3, nullptr);
    for (const auto& p : AlbumFilesIn(3, otherCase)) copied.push_back(p);
    jobs.push_back({"Ctrl+Y, Copy: into their folder spelled in another case", AlbumFiles(3), intoOtherCase("btnCopy"),
                    AlbumFilesIn(3, nullptr), copied, nullptr, nullptr, {}, kAlbumFolder, true});
  }
  BuildLookupTables();
  {
    for (const Job& job : jobs) {
      SCOPED_TRACE(std::string(NameOf(medium)) + ": " + job.name);
      FuseStick stick;
      QString skip;
      dir_ = Prepare(medium, stick, &skip);
      if (!skip.isEmpty()) GTEST_SKIP() << NameOf(medium) << ": " << skip.toStdString();
      ASSERT_FALSE(dir_.isEmpty());
      QMap<QString, QByteArray> bytes;
      // Made on an ordinary disk and copied over, as a user fills a stick.
      const QString made = testsupport::makeTempDir(QStringLiteral("made"));
      QMap<QByteArray, QString> madeOf;  // spec -> a file made after it
      for (const auto& [name, spec] : job.files) {
        if (!madeOf.contains(spec))
          madeOf.insert(spec, mp3fixture::Make(made + QStringLiteral("/%1.mp3").arg(madeOf.size()), spec));
        const QString to = Path(QString::fromUtf8(name));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to).absolutePath()));
        ASSERT_TRUE(QFile::copy(madeOf.value(spec), to));
        bytes.insert(QString::fromUtf8(name), testsupport::readFile(to));
      }
      // What the job's own steps put there is another program's file.
      for (const auto* list : {&job.after, &job.afterCased, &job.afterFusefat})
        for (const auto& [from, to] : *list)
          if (!bytes.contains(QString::fromUtf8(from))) bytes.insert(QString::fromUtf8(from), kTheirs);
      if (frmErrors* e = frmErrors::Instance()) e->close();
      if (job.listed) CmdLine().ResolveText(QStringLiteral("/P=") + Path(QString::fromUtf8(job.listed)));
      main_ = job.listed ? frmMain::Load() : Start();
      QApplication::processEvents();
      ASSERT_EQ(main_->FileList->Count(), static_cast<int>(job.files.size()));
      job.act(*this, dir_);
      platform::files::setNamesWithoutCaseForTests(false);
      ExpectUsable(main_);

      const bool cased = medium == Medium::Seam;
      const auto& after = cased && !job.afterCased.empty()                          ? job.afterCased
                          : medium == Medium::Fat && !job.afterFusefat.empty() ? job.afterFusefat
                                                                               : job.after;
      QStringList expected;
      for (const auto& [from, to] : after) expected << QString::fromUtf8(to);
      expected.sort();
      EXPECT_EQ(FilesBelow(dir_), expected) << "each file once, under the name asked for";
      for (const auto& [from, to] : after)
        EXPECT_EQ(testsupport::readFile(Path(QString::fromUtf8(to))), bytes.value(QString::fromUtf8(from)))
            << from << " -> " << to;
      const QString errors = ErrorText();
      const char* told = cased ? job.toldCased : job.told;
      if (told) {
        EXPECT_TRUE(errors.contains(QString::fromUtf8(told))) << errors.toStdString();
      }
      for (const char* wrong : {"write protected", "access denied", "Access denied"})
        EXPECT_FALSE(errors.contains(QString::fromLatin1(wrong))) << errors.toStdString();
      for (const auto& m : dialogs_.messages) {
        EXPECT_NE(m.title, QStringLiteral("Access denied!")) << m.prompt.toStdString();
        if (job.quiet) {
          EXPECT_FALSE(m.prompt.contains(QStringLiteral("Replace the existing file?"))) << m.prompt.toStdString();
        }
      }
      if (job.quiet) {
        EXPECT_EQ(errors, QString()) << "no file is in the way of itself";
      }
      dialogs_.messages.clear();
      dialogs_.answerMessage(platform::kIdNo);
      main_->close();
      QApplication::processEvents();
      main_ = nullptr;
    }
  }
}

namespace {

// What a killed rename to a name in another case can leave in `folder`: the
// free name it goes through and the record beside it.
QStringList CaseRenameLeftovers(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("orvelle-renaming-*"), QStringLiteral(".orvelle-renaming-*")},
                                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Every entry below `root`, folders too, by its path relative to it.
QStringList EntriesBelow(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
  out.sort();
  return out;
}

}  // namespace

// Not run by itself: the process the test below kills by a signal at one of
// its renames (strace), which renames as its environment tells it.
TEST(CaseRenameUnderStrace, DISABLED_RenamesAsTold) {
  const QByteArray from = qgetenv("ORVELLE_TEST_RENAME_FROM"), to = qgetenv("ORVELLE_TEST_RENAME_TO");
  ASSERT_FALSE(from.isEmpty() || to.isEmpty());
  // The same user as the test's own look: its per-user folder, and so its key.
  qputenv("ORVELLE_HOME", qgetenv("ORVELLE_TEST_RENAME_HOME"));
  EXPECT_EQ(platform::files::renameWithinNoReplace(from, to), 0);
}

// A rename of a file (F2, Ctrl+S) or a folder (the folder tree) to its own
// name in another case, killed between its steps: after its record was
// written, between its two renames (a seam in this process, or a signal at
// the rename under strace); the stick then mounted again and the folder
// listed once. The file is under its old name where the kill came before its
// first rename, else under its new one, with its bytes; the list shows it
// by that name, and no free name nor record is left.
TEST_P(Sticks, AKilledRenameInAnotherCaseIsFinishedByTheNextLook) {
  const Medium medium = GetParam();
  struct Kill {
    const char* name;
    int seamStep;  // the step after which the seam stops the rename
    int signalAt;  // the rename at which strace kills the process
  };
  const Kill kills[] = {{"stopped after its record was written", 1, 0},
                        {"stopped between its renames", 2, 0},
                        {"killed at its first rename", 0, 1},
                        {"killed at its second rename", 0, 2}};
  BuildLookupTables();
  for (const bool folder : {false, true}) {
    for (const Kill& kill : kills) {
      SCOPED_TRACE(std::string(NameOf(medium)) + (folder ? ", a folder " : ", a file ") + kill.name);
      // fusefat renames no folder; a process under strace has no seam.
      if (folder && medium == Medium::Fat) continue;
      if (kill.signalAt && medium == Medium::Seam) continue;
      FuseStick stick;
      QString skip;
      dir_ = Prepare(medium, stick, &skip, true);
      if (!skip.isEmpty()) GTEST_SKIP() << NameOf(medium) << ": " << skip.toStdString();
      const QByteArray song = SongBytes();
      ASSERT_TRUE(testsupport::writeFile(Path(QStringLiteral("song.mp3")), song));
      if (folder) {
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("album"))));
        ASSERT_TRUE(testsupport::writeFile(Path(QStringLiteral("album/keep.mp3")), kTheirs));
      }
      const QString from = folder ? QStringLiteral("album") : QStringLiteral("song.mp3");
      const QString to = folder ? QStringLiteral("Album") : QStringLiteral("Song.mp3");

      if (kill.seamStep) {
        main_ = Start();
        platform::files::setKilledCaseRenameForTests(kill.seamStep);
        if (folder) {
          bool cancel = false;
          main_->TreeView_FolderRenamed(Path(from), to, cancel);
          EXPECT_TRUE(cancel) << "the stopped rename was not refused";
        } else {
          RenameByF2(QStringLiteral("song"), QStringLiteral("Song"));
          SaveByKey();
          EXPECT_TRUE(ErrorText().contains(QStringLiteral("song"))) << ErrorText().toStdString();
        }
        platform::files::setKilledCaseRenameForTests(0);
        dialogs_.messages.clear();
        dialogs_.answerMessage(platform::kIdNo);
        main_->close();
        QApplication::processEvents();
        main_ = nullptr;
        // A killed program's next look is another program's; in this one a
        // look within a second of the last passes the folder by.
        QThread::msleep(1100);
      } else {
        const auto killed = testsupport::run(
            QStringLiteral("strace"),
            {"-f", "-o", "/dev/null", "-e", "trace=rename", "-e",
             QStringLiteral("inject=rename:signal=KILL:when=%1").arg(kill.signalAt),
             QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
             "--gtest_filter=CaseRenameUnderStrace.DISABLED_RenamesAsTold"},
            QByteArray(), 60000,
            {QStringLiteral("ORVELLE_TEST_RENAME_FROM=") + Path(from),
             QStringLiteral("ORVELLE_TEST_RENAME_TO=") + Path(to),
             QStringLiteral("ORVELLE_TEST_RENAME_HOME=") + QString::fromLocal8Bit(qgetenv("ORVELLE_HOME"))});
        EXPECT_NE(killed.exitCode, 0) << "the rename was not killed";
        // Before its first rename the file's free name, which carries the
        // record, is not there yet: nothing is left then.
        if (kill.signalAt == 2) {
          EXPECT_FALSE(CaseRenameLeftovers(dir_).isEmpty()) << "the kill left nothing to finish";
        }
      }
      if (medium != Medium::Seam) {
        ASSERT_EQ(stick.Remount(), QString());
      }
      const bool renamed = kill.seamStep == 2 || kill.signalAt == 2;
      const QString now = renamed ? to : from;
      main_ = Start();
      EXPECT_TRUE(CaseRenameLeftovers(dir_).isEmpty()) << CaseRenameLeftovers(dir_).join(' ').toStdString();
      QStringList expected{folder ? now : QString(), folder ? now + QStringLiteral("/keep.mp3") : now};
      if (folder) expected << QStringLiteral("song.mp3");
      expected.removeAll(QString());
      expected.sort();
      EXPECT_EQ(EntriesBelow(dir_), expected);
      if (folder) {
        EXPECT_EQ(testsupport::readFile(Path(now + QStringLiteral("/keep.mp3"))), kTheirs);
      } else {
        EXPECT_EQ(testsupport::readFile(Path(now)), song);
        EXPECT_EQ(main_->FileList->Count(), 1);
        EXPECT_GT(RowOf(main_, QFileInfo(now).completeBaseName()), 0) << "the list shows it by its name";
      }
      dialogs_.answerMessage(platform::kIdNo);
      main_->close();
      QApplication::processEvents();
      main_ = nullptr;
      platform::files::setNamesWithoutCaseForTests(false);
    }
  }
}

namespace {

// Where the program of the test below writes its file between the two
// renames of a case rename.
QString takenMeanwhile;
void TakeTheName() {
  QFile f(takenMeanwhile);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(kTheirs) == kTheirs.size())
      << f.errorString().toStdString();
}

}  // namespace

// F2 "song" -> "Song", Ctrl+S, while another program makes a file of that
// name (in that spelling, or another) between the two renames the case
// rename makes: a FUSE mount of a stick does not move the folder's time for
// it, so only the folder itself shows it. Where names have no case that
// file takes the old name as well: the other program's file stays as it
// wrote it, the song stays whole under the free name it went through with
// its record, and the user is told. A later look leaves it so while both
// names are taken, and gives the song its name once the other file is gone.
TEST_P(Sticks, ANameTakenBetweenTheTwoRenamesIsNeverReplaced) {
  const Medium medium = GetParam();
  // A name too long for the free name to carry the rename: a record beside it.
  const QString longStem = QStringLiteral("song ") + QString(200, QLatin1Char('x'));
  struct Row {
    QString stem, newStem, theirs;
  };
  const Row rows[] = {{QStringLiteral("song"), QStringLiteral("Song"), QStringLiteral("Song.mp3")},
                      {QStringLiteral("song"), QStringLiteral("Song"), QStringLiteral("SONG.mp3")},
                      {longStem, QStringLiteral("S") + longStem.mid(1), QStringLiteral("S") + longStem.mid(1) + ".mp3"}};
  BuildLookupTables();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(NameOf(medium)) + ", another program's " + row.theirs.left(20).toStdString());
    FuseStick stick;
    QString skip;
    dir_ = Prepare(medium, stick, &skip, true);
    if (!skip.isEmpty()) GTEST_SKIP() << NameOf(medium) << ": " << skip.toStdString();
    const QByteArray song = SongBytes();
    ASSERT_TRUE(testsupport::writeFile(Path(row.stem + QStringLiteral(".mp3")), song));
    takenMeanwhile = Path(row.theirs);

    main_ = Start();
    RenameByF2(row.stem, row.newStem);
    platform::files::setBetweenCaseRenamesForTests(&TakeTheName);
    SaveByKey();
    platform::files::setBetweenCaseRenamesForTests(nullptr);
    const QString errors = ErrorText();
    EXPECT_TRUE(errors.contains(row.stem.left(20)) && errors.contains(QStringLiteral("orvelle-renaming-")))
        << errors.toStdString();
    const auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      // The free name, and its record where the name cannot carry it.
      const QStringList left = CaseRenameLeftovers(dir_);
      const QString free = left.filter(QRegularExpression(QStringLiteral("^orvelle-"))).value(0);
      ASSERT_FALSE(free.isEmpty()) << left.join(' ').toStdString();
      EXPECT_EQ(testsupport::readFile(Path(free)), song) << "the song, whole under its free name";
      EXPECT_EQ(left.size(), row.stem == longStem ? 2 : 1) << left.join(' ').toStdString();
      QStringList expected = QStringList{row.theirs} + left;
      expected.sort();
      EXPECT_EQ(EntriesBelow(dir_), expected);
      EXPECT_EQ(testsupport::readFile(Path(row.theirs)), kTheirs) << "the other program's file";
    };
    check("after the save");
    dialogs_.messages.clear();
    dialogs_.answerMessage(platform::kIdNo);
    main_->close();
    QApplication::processEvents();
    main_ = nullptr;
    if (medium != Medium::Seam) {
      ASSERT_EQ(stick.Remount(), QString());
    }
    QThread::msleep(1100);
    main_ = Start();
    check("after a look while both names are taken");
    main_->close();
    QApplication::processEvents();
    main_ = nullptr;

    ASSERT_TRUE(QFile::remove(Path(row.theirs)));
    QThread::msleep(1100);
    main_ = Start();
    EXPECT_EQ(EntriesBelow(dir_), QStringList{row.newStem + QStringLiteral(".mp3")});
    EXPECT_EQ(testsupport::readFile(Path(row.newStem + QStringLiteral(".mp3"))), song);
    dialogs_.answerMessage(platform::kIdNo);
    main_->close();
    QApplication::processEvents();
    main_ = nullptr;
    platform::files::setNamesWithoutCaseForTests(false);
  }
}

// A stick a kill interrupted in the middle of user A's renames, handed to
// user B (another settings folder, so another key): a free name that carries
// its record, a free name with its record beside it, and a file of the
// user's own. B lists the folder (nothing of A's can be proven there) and
// runs Ctrl+F2 (first letter of every word upper case, names only), renames
// each file by F2 or all by Ctrl+R and saves, moves them into a folder or
// organises the folder: both names of A's stay
// as they are, each listed with the reason, while the user's own file is
// renamed or moved; so is a file of the user's own named in the free name's
// shape with no record beside it (one copied without its hidden record), an
// ordinary file. A look with A's
// key then gives each its name.
TEST_P(Sticks, NamesAnInterruptedRenameLeftStayUntilALookWithTheirWritersKey) {
  const Medium medium = GetParam();
  const QByteArray keyOfA(32, '\x41');
  struct Row {
    const char* name;
    std::function<void(Sticks&, const QString& folder)> act;
    const char* own;  // where the user's own file is afterwards
    const char* ownName = "own song.mp3";  // its name before
  };
  const Row rows[] = {
      {"Ctrl+F2",
       [](Sticks& t, const QString&) {
         t.CaseOfNamesByCtrlF2(&frmCaseConv::optAllfirstup);
       },
       "Own Song.mp3"},
      {"F2 on each of them",
       [](Sticks& t, const QString&) {
         for (const QString& stem : {QStringLiteral("orvelle-renaming-1N2s7Q"), QStringLiteral("orvelle-renaming-Xy3k9Z"),
                                     QStringLiteral("own song")}) {
           int row = 0;
           for (int i = 1; i <= t.main_->FileList->Count() && !row; ++i)
             if (t.main_->FileList->ListItems(i).Text().startsWith(stem)) row = i;
           ASSERT_GT(row, 0) << stem.toStdString();
           t.RenameByF2(t.main_->FileList->ListItems(row).Text(), QStringLiteral("renamed ") + QString::number(row));
         }
         t.SaveByKey();
       },
       nullptr},
      {"Ctrl+R, names from titles",
       [](Sticks& t, const QString&) {
         t.SelectAllByKey();
         t.InWindow(Qt::Key_R, QStringLiteral("frmTAG2ToFName"),
                    [&](QWidget* w) { t.FormatAndOK(w, QStringLiteral("%T"), "btnOK"); });
         t.SaveByKey();
       },
       "Song.mp3"},
      {"Ctrl+Y, Move into a folder",
       [](Sticks& t, const QString& folder) {
         ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sorted")));
         t.MoveAllInto(folder + QStringLiteral("/sorted"));
       },
       "sorted/own song.mp3"},
      {"Ctrl+Y, organise",
       [](Sticks& t, const QString& folder) {
         t.OrganiseAllInto(folder);
       },
       "Band/First/own song.mp3"},
      {"Ctrl+Y, Move into a folder, the user's own file of the free name's shape",
       [](Sticks& t, const QString& folder) {
         ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sorted")));
         t.MoveAllInto(folder + QStringLiteral("/sorted"));
       },
       "sorted/orvelle-renaming-Qw3rt9.mp3", "orvelle-renaming-Qw3rt9.mp3"},
  };
  BuildLookupTables();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(NameOf(medium)) + ": " + row.name);
    FuseStick stick;
    QString skip;
    dir_ = Prepare(medium, stick, &skip, true);
    if (!skip.isEmpty()) GTEST_SKIP() << NameOf(medium) << ": " << skip.toStdString();
    const QByteArray song = SongBytes();
    // What A's interrupted Ctrl+F2 left, made under A's key.
    platform::userkey::setKeyForTests(keyOfA);
    const QByteArray carried = platform::renamerecord::carryingNameForTests("1N2s7Q", "Track 043 Some Song Name.mp3");
    const QByteArray free = "orvelle-renaming-Xy3k9Z.mp3", record = ".orvelle-renaming-Xy3k9Z";
    const QByteArray recordBytes =
        platform::renamerecord::recordBytesForTests('c', {free, "track 044 another.mp3", "Track 044 Another.mp3"});
    platform::userkey::setKeyForTests(QByteArray());
    ASSERT_FALSE(carried.isEmpty());
    for (const QByteArray& name : {carried, free, QByteArray(row.ownName)})
      ASSERT_TRUE(testsupport::writeFile(Path(QString::fromUtf8(name)), song));
    ASSERT_TRUE(testsupport::writeFile(Path(QString::fromUtf8(record)), recordBytes));

    main_ = Start();
    ASSERT_EQ(main_->FileList->Count(), 3);
    row.act(*this, dir_);
    platform::files::setNamesWithoutCaseForTests(false);
    ExpectUsable(main_);
    QStringList expected{QString::fromUtf8(carried), QString::fromUtf8(free), QString::fromUtf8(record)};
    // F2 names the user's own file after its row.
    const QStringList own = row.own ? QStringList{QString::fromLatin1(row.own)}
                                    : QDir(dir_).entryList({QStringLiteral("renamed *.mp3")}, QDir::Files);
    ASSERT_EQ(own.size(), 1) << "the user's own file renamed";
    expected << own;
    expected.sort();
    EXPECT_EQ(FilesBelow(dir_), expected) << "A's names as they were, the user's own file renamed";
    for (const QString& name : expected)
      if (name != QString::fromUtf8(record)) EXPECT_EQ(testsupport::readFile(Path(name)), song) << name.toStdString();
    // The error list, or the report a window gives of the files it skipped.
    QString errors = ErrorText();
    for (const auto& m : dialogs_.messages) errors += QLatin1Char('\n') + m.prompt;
    for (const QByteArray& name : {carried, free}) {
      const QRegularExpression line(QRegularExpression::escape(QString::fromUtf8(name)) +
                                    QStringLiteral(".*left by an interrupted rename; open its folder"));
      EXPECT_TRUE(line.match(errors).hasMatch()) << name.constData() << "\n" << errors.toStdString();
    }
    dialogs_.messages.clear();
    dialogs_.answerMessage(platform::kIdNo);
    main_->close();
    QApplication::processEvents();
    main_ = nullptr;

    // Back at A: one look gives both their names.
    platform::userkey::setKeyForTests(keyOfA);
    QThread::msleep(1100);
    main_ = Start();
    platform::userkey::setKeyForTests(QByteArray());
    expected = QStringList{QStringLiteral("Track 043 Some Song Name.mp3"), QStringLiteral("Track 044 Another.mp3")} + own;
    expected.sort();
    EXPECT_EQ(FilesBelow(dir_), expected);
    for (const QString& name : expected) EXPECT_EQ(testsupport::readFile(Path(name)), song) << name.toStdString();
    dialogs_.answerMessage(platform::kIdNo);
    main_->close();
    QApplication::processEvents();
    main_ = nullptr;
  }
}

// F2 "track 010" -> "TRACK 010", Ctrl+S, where the lookup right before the
// second rename of the case rename, of a spelling nobody asked for in this
// rename ("tRaCk 010.mP3"), is answered from the kernel's cache of a lookup
// made before, with the file itself: on a stick that lookup is made first,
// under the file's old name; behind the seam the lookup answers with the
// file under its free name. The folder holds no other file: the file takes
// its new name, and nothing is told.
TEST_P(Sticks, AStaleLookupOfTheNewNameFindingTheFileItselfIsNoClash) {
  const Medium medium = GetParam();
  FuseStick stick;
  QString skip;
  dir_ = Prepare(medium, stick, &skip, true);
  if (!skip.isEmpty()) GTEST_SKIP() << NameOf(medium) << ": " << skip.toStdString();
  BuildLookupTables();
  const QByteArray song = SongBytes();
  ASSERT_TRUE(testsupport::writeFile(Path(QStringLiteral("track 010.mp3")), song));
  main_ = Start();
  RenameByF2(QStringLiteral("track 010"), QStringLiteral("TRACK 010"));
  if (medium == Medium::Seam) {
    platform::files::setStaleLookupsForTests(true);
  } else {
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(Path(QStringLiteral("tRaCk 010.mP3"))).constData(), &st), 0);
  }
  SaveByKey();
  platform::files::setStaleLookupsForTests(false);
  platform::files::setNamesWithoutCaseForTests(false);
  EXPECT_EQ(EntriesBelow(dir_), QStringList{QStringLiteral("TRACK 010.mp3")});
  EXPECT_EQ(testsupport::readFile(Path(QStringLiteral("TRACK 010.mp3"))), song);
  EXPECT_EQ(ErrorText(), QString());
  dialogs_.answerMessage(platform::kIdNo);
  main_->close();
  QApplication::processEvents();
  main_ = nullptr;
}

namespace {

// Where the program of the test below writes its file, once, right before
// a rename that cannot refuse an existing name.
QString madeBeforeTheRename;
void MakeBeforeTheRename(const char*) {
  if (madeBeforeTheRename.isEmpty()) return;
  QFile f(madeBeforeTheRename);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(kTheirs) == kTheirs.size())
      << f.errorString().toStdString();
  madeBeforeTheRename.clear();
}

}  // namespace

// F2 and Ctrl+S, where another program makes a file of the new name after
// the look found it free and right before the rename, on a file system whose
// rename replaces an existing name, played by a driver that keeps the file
// it finds there and drops the renamed one: a rename in another case (its
// second rename) and one to another name. The other program's file stays as
// it wrote it, nothing is saved into it, and the error list says plainly
// that the song was lost and where the other file lies.
TEST_P(Sticks, ARenameOntoANameTakenAfterItsLookIsCheckedBeforeTheSave) {
  const Medium medium = GetParam();
  struct Row {
    const char* stem;
    const char* newStem;
    const char* theirs;
  };
  const Row rows[] = {{"track 165", "TRACK 165", "trACK 165.mP3"}, {"mine", "theirs", "theirs.mp3"}};
  BuildLookupTables();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(NameOf(medium)) + ": " + row.stem + " -> " + row.newStem);
    FuseStick stick;
    QString skip;
    dir_ = Prepare(medium, stick, &skip, true);
    if (!skip.isEmpty()) GTEST_SKIP() << NameOf(medium) << ": " << skip.toStdString();
    ASSERT_TRUE(testsupport::writeFile(Path(QString::fromLatin1(row.stem) + QStringLiteral(".mp3")), SongBytes()));
    main_ = Start();
    RenameByF2(QString::fromLatin1(row.stem), QString::fromLatin1(row.newStem));
    // Behind the seam, whose lookups keep case, in the spelling of the new name.
    madeBeforeTheRename = Path(medium == Medium::Seam ? QString::fromLatin1(row.newStem) + QStringLiteral(".mp3")
                                                      : QString::fromLatin1(row.theirs));
    platform::files::setReplacingRenamesForTests(&MakeBeforeTheRename, true);
    SaveByKey();
    platform::files::setReplacingRenamesForTests(nullptr, false);
    platform::files::setNamesWithoutCaseForTests(false);
    EXPECT_TRUE(madeBeforeTheRename.isEmpty()) << "the other program made no file";
    const QStringList entries = EntriesBelow(dir_);
    ASSERT_EQ(entries.size(), 1) << entries.join(' ').toStdString();
    EXPECT_EQ(testsupport::readFile(Path(entries[0])), kTheirs) << "the other program's file as it wrote it";
    const QString errors = ErrorText();
    EXPECT_TRUE(errors.contains(QString::fromLatin1(row.stem)) &&
                errors.contains(QStringLiteral("lost: another program made a file of its new name")) &&
                errors.contains(QStringLiteral("the other program's file lies under the new name")))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("too small"))) << errors.toStdString();
    dialogs_.messages.clear();
    dialogs_.answerMessage(platform::kIdNo);
    main_->close();
    QApplication::processEvents();
    main_ = nullptr;
  }
}

// Where a file system has hard links but no rename that refuses an existing
// name (ntfs-3g; behind a seam that answers so elsewhere), every rename is a
// link and an unlink: F2 and an organise into a folder below, each killed
// between the two. The file is then under both names; the next look at its
// folder drops the old one, by the record the rename wrote before its link,
// and leaves each other file as it was.
TEST_P(Sticks, ARenameByLinkKilledBeforeItsUnlinkIsFinishedByTheNextLook) {
  if (GetParam() != Medium::Seam) GTEST_SKIP() << NameOf(GetParam()) << " has no hard links";
  struct Row {
    const char* name;
    std::function<void(Sticks&, const QString& folder)> act;
    const char* to;
  };
  const Row rows[] = {
      {"F2",
       [](Sticks& t, const QString&) {
         t.RenameByF2(QStringLiteral("mine"), QStringLiteral("Other name"));
         t.SaveByKey();
       },
       "Other name.mp3"},
      {"Ctrl+Y into a folder below",
       [](Sticks& t, const QString& folder) {
         t.OrganiseAllInto(folder);
       },
       "Band/First/mine.mp3"},
  };
  BuildLookupTables();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FuseStick stick;
    QString skip;
    dir_ = Prepare(Medium::Seam, stick, &skip);
    platform::files::setPlainRenamesOnlyForTests(false);
    platform::files::setLinkRenamesOnlyForTests(true);
    const QString made = testsupport::makeTempDir(QStringLiteral("made"));
    mp3fixture::Make(made + QStringLiteral("/mine.mp3"), Tags("Mine"));
    const QByteArray mine = testsupport::readFile(made + QStringLiteral("/mine.mp3"));
    ASSERT_TRUE(testsupport::writeFile(Path(QStringLiteral("mine.mp3")), mine));
    ASSERT_TRUE(testsupport::writeFile(Path(QStringLiteral(".orvelle-renaming-theirs")), kTheirs));

    main_ = Start();
    platform::files::setKilledLinkRenameForTests(true);
    row.act(*this, dir_);
    platform::files::setKilledLinkRenameForTests(false);
    QStringList both{QStringLiteral("mine.mp3"), QString::fromLatin1(row.to)};
    for (const QString& p : both) EXPECT_EQ(testsupport::readFile(Path(p)), mine) << "the kill left " << p.toStdString();
    dialogs_.messages.clear();
    dialogs_.answerMessage(platform::kIdNo);
    main_->close();
    QApplication::processEvents();
    main_ = nullptr;
    QThread::msleep(1100);
    QStringList expected = FilesBelow(dir_);
    expected.removeAll(QStringLiteral("mine.mp3"));
    expected = expected.filter(QRegularExpression(QStringLiteral("^(?!\\.orvelle-renaming-)|theirs$")));

    main_ = Start();
    EXPECT_EQ(FilesBelow(dir_), expected) << "the old name and the record went, nothing else";
    EXPECT_TRUE(expected.contains(QString::fromLatin1(row.to)));
    EXPECT_EQ(testsupport::readFile(Path(QString::fromLatin1(row.to))), mine);
    EXPECT_EQ(testsupport::readFile(Path(QStringLiteral(".orvelle-renaming-theirs"))), kTheirs);
    dialogs_.answerMessage(platform::kIdNo);
    main_->close();
    QApplication::processEvents();
    main_ = nullptr;
    platform::files::setLinkRenamesOnlyForTests(false);
  }
  // On a real NTFS stick (ntfs-3g), the rename killed by a signal at its
  // unlink, the stick mounted again, the folder listed.
  FuseStick stick;
  const QString base = testsupport::makeTempDir(QStringLiteral("ntfs стик"));
  if (const QString why = stick.Make(FuseStick::Kind::Ntfs, base); !why.isEmpty())
    GTEST_SKIP() << "NTFS: " << why.toStdString();
  dir_ = stick.Root() + QStringLiteral("/My music");
  ASSERT_TRUE(QDir().mkpath(dir_));
  const QString made = testsupport::makeTempDir(QStringLiteral("made"));
  mp3fixture::Make(made + QStringLiteral("/mine.mp3"), Tags("Mine"));
  const QByteArray mine = testsupport::readFile(made + QStringLiteral("/mine.mp3"));
  ASSERT_TRUE(testsupport::writeFile(Path(QStringLiteral("mine.mp3")), mine));
  const auto killed = testsupport::run(
      QStringLiteral("strace"),
      {"-f", "-o", "/dev/null", "-e", "trace=unlink", "-e", "inject=unlink:signal=KILL:when=1",
       QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=CaseRenameUnderStrace.DISABLED_RenamesAsTold"},
      QByteArray(), 60000,
      {QStringLiteral("ORVELLE_TEST_RENAME_FROM=") + Path(QStringLiteral("mine.mp3")),
       QStringLiteral("ORVELLE_TEST_RENAME_TO=") + Path(QStringLiteral("Other name.mp3")),
       QStringLiteral("ORVELLE_TEST_RENAME_HOME=") + QString::fromLocal8Bit(qgetenv("ORVELLE_HOME"))});
  EXPECT_NE(killed.exitCode, 0) << "the rename was not killed";
  EXPECT_EQ(testsupport::readFile(Path(QStringLiteral("mine.mp3"))), mine) << "killed before its unlink";
  ASSERT_EQ(stick.Remount(), QString());
  main_ = Start();
  EXPECT_EQ(EntriesBelow(dir_), QStringList{QStringLiteral("Other name.mp3")});
  EXPECT_EQ(testsupport::readFile(Path(QStringLiteral("Other name.mp3"))), mine);
  EXPECT_EQ(main_->FileList->Count(), 1);
  dialogs_.answerMessage(platform::kIdNo);
  main_->close();
  QApplication::processEvents();
  main_ = nullptr;
}

// Not run by itself: the process the test below kills by a signal in the
// middle of a move, which moves as its environment tells it.
TEST(MoveUnderStrace, DISABLED_MovesAsTold) {
  const QByteArray from = qgetenv("ORVELLE_TEST_RENAME_FROM"), to = qgetenv("ORVELLE_TEST_RENAME_TO");
  ASSERT_FALSE(from.isEmpty() || to.isEmpty());
  qputenv("ORVELLE_HOME", qgetenv("ORVELLE_TEST_RENAME_HOME"));
  // Where the destination's driver is missing, the seam plays it: "exfat"
  // (neither a no-replace rename nor links), "ntfs" (links, no no-replace rename).
  const QByteArray seam = qgetenv("ORVELLE_TEST_MOVE_SEAM");
  platform::files::setPlainRenamesOnlyForTests(seam == "exfat");
  platform::files::setLinkRenamesOnlyForTests(seam == "ntfs");
  const bool replace = qgetenv("ORVELLE_TEST_MOVE_REPLACE") == "1";
  const QString f = QString::fromLocal8Bit(from), t = QString::fromLocal8Bit(to);
  EXPECT_TRUE((qgetenv("ORVELLE_TEST_MOVE_COPY") == "1" ? filetransfer::CopyFile(f, t, replace)
                                                         : filetransfer::MoveFile(f, t, replace))
                  .ok());
}

// A move from an ordinary folder onto a stick (another file system: a copy,
// then the source removed), killed after its copy was written but before
// it took its name, or after it took its name but before the source went;
// the stick mounted again, then a look at one side and later at the other.
// The file is in one folder only, with its bytes: where the kill came after
// the copy took its name, the source goes; else the copy goes. No copy and
// no record is left on either side.
TEST_P(Sticks, AMoveToAnotherFileSystemKilledAfterItsCopyIsFinishedByALookAtEitherSide) {
  const Medium medium = GetParam();
  if (medium == Medium::Seam) GTEST_SKIP() << "needs a second file system";
  struct Kill {
    const char* name;
    const char* call;
    int when;
    bool moved;
  };
  // A stick's first rename writes and removes a link rename's record once
  // (the stick has no links): the source's unlink is the second.
  const Kill kills[] = {{"before the copy took its name", "rename", 1, false},
                        {"after the copy took its name", "unlink", 2, true}};
  for (const Kill& kill : kills) {
    for (const bool sourceFirst : {true, false}) {
      SCOPED_TRACE(std::string(NameOf(medium)) + ", killed " + kill.name +
                   (sourceFirst ? ", the source looked at first" : ", the stick looked at first"));
      FuseStick stick;
      QString skip;
      dir_ = Prepare(medium, stick, &skip);
      if (!skip.isEmpty()) GTEST_SKIP() << NameOf(medium) << ": " << skip.toStdString();
      const QString source = testsupport::makeTempDir(QStringLiteral("источник"));
      mp3fixture::Make(source + QStringLiteral("/song.mp3"), Tags("Song"));
      const QByteArray song = testsupport::readFile(source + QStringLiteral("/song.mp3"));
      const auto killed = testsupport::run(
          QStringLiteral("strace"),
          {"-f", "-o", "/dev/null", "-e", QStringLiteral("trace=%1").arg(QString::fromLatin1(kill.call)), "-e",
           QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QString::fromLatin1(kill.call)).arg(kill.when),
           QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
           "--gtest_filter=MoveUnderStrace.DISABLED_MovesAsTold"},
          QByteArray(), 60000,
          {QStringLiteral("ORVELLE_TEST_RENAME_FROM=") + source + QStringLiteral("/song.mp3"),
           QStringLiteral("ORVELLE_TEST_RENAME_TO=") + Path(QStringLiteral("song.mp3")),
           QStringLiteral("ORVELLE_TEST_RENAME_HOME=") + QString::fromLocal8Bit(qgetenv("ORVELLE_HOME"))});
      EXPECT_NE(killed.exitCode, 0) << "the move was not killed";
      EXPECT_EQ(testsupport::readFile(source + QStringLiteral("/song.mp3")), song) << "the source is still there";
      ASSERT_EQ(stick.Remount(), QString());
      QThread::msleep(1100);
      const QByteArray sides[] = {platform::pathToBytes(source), platform::pathToBytes(dir_)};
      platform::files::removeStaleCopies(sides[sourceFirst ? 0 : 1]);
      const QStringList inSource = EntriesBelow(source), onStick = EntriesBelow(dir_);
      const auto mine = [](const QStringList& l) {
        return l.filter(QRegularExpression(QStringLiteral("^(?!\\.orvelle-)")));
      };
      // After the look at one side the file is in one place, with its bytes.
      EXPECT_EQ(mine(inSource), kill.moved ? QStringList() : QStringList{QStringLiteral("song.mp3")});
      EXPECT_EQ(mine(onStick), kill.moved ? QStringList{QStringLiteral("song.mp3")} : QStringList());
      EXPECT_EQ(testsupport::readFile(kill.moved ? Path(QStringLiteral("song.mp3")) : source + QStringLiteral("/song.mp3")),
                song);
      // And after a look at the other side, nothing else is left anywhere.
      platform::files::removeStaleCopies(sides[sourceFirst ? 1 : 0]);
      EXPECT_EQ(EntriesBelow(source), kill.moved ? QStringList() : QStringList{QStringLiteral("song.mp3")});
      EXPECT_EQ(EntriesBelow(dir_), kill.moved ? QStringList{QStringLiteral("song.mp3")} : QStringList());
    }
  }
}

// A move from another file system (tmpfs) onto an exFAT stick (no no-replace
// rename, no links) and an NTFS one (ntfs-3g: links, no no-replace rename),
// mounted through FUSE, or where their driver is missing onto a folder behind
// the seam that answers as that driver does, killed at each of its fsyncs
// (the records' syncs among them), links (the copy's to its name) and
// unlinks (the copy's hidden name, the source) in turn; a move that replaces
// a file there is killed the same way (the source's unlink among them).
// Then (the stick mounted again) a look at each side, one or the other
// first. The file lies in one place, whole; where the copy had not taken its
// name the replaced file is as it was; no hidden file or record of ours is
// left on either side, and no hidden name shares the file; a user's file
// named like a record stays. A plain copy (Copy files) killed the same way
// is finished by a look at the destination alone: the source as it was, the
// copy whole under its name with no other, or not there.
TEST(MovesOntoSticks, AMoveKilledAtAnyStepIsFinishedByALookAtEachSide) {
  const QString shm = QStringLiteral("/dev/shm");
  struct stat a {}, b {};
  if (::stat(shm.toLocal8Bit().constData(), &a) != 0 ||
      ::stat(platform::pathToBytes(testsupport::makeTempDir(QStringLiteral("probe"))).constData(), &b) != 0 ||
      a.st_dev == b.st_dev || !QFileInfo(shm).isWritable())
    GTEST_SKIP() << "needs a second file system (tmpfs at /dev/shm)";
  // The key the killed processes prove their records with, made before any of them.
  ASSERT_FALSE(platform::userkey::proofOf("").isEmpty());
  struct RemovedAfter {
    QString path;
    ~RemovedAfter() { QDir(path).removeRecursively(); }
  };
  // Each destination: a stick where it can be mounted, else the seam ("" where mounted).
  FuseStick exfat, ntfs;
  const auto mounted = [](FuseStick& stick, FuseStick::Kind kind) {
    return stick.Make(kind, testsupport::makeTempDir(QStringLiteral("стик"))).isEmpty();
  };
  const bool realExfat = mounted(exfat, FuseStick::Kind::ExFat), realNtfs = mounted(ntfs, FuseStick::Kind::Ntfs);
  const QByteArray song = SongBytes();
  const QByteArray old = "the file the move replaces";
  const QString theirs = QStringLiteral(".orvelle-renaming-theirs");
  struct Row {
    FuseStick::Kind kind;
    bool replace;
    const char* call;
    bool copy = false;
  };
  using K = FuseStick::Kind;
  const Row rows[] = {{K::ExFat, false, "fsync"},       {K::ExFat, false, "link"},       {K::ExFat, false, "unlink"},
                      {K::Ntfs, false, "fsync"},        {K::Ntfs, false, "link"},        {K::Ntfs, false, "unlink"},
                      {K::ExFat, true, "unlink"},       {K::Ntfs, true, "unlink"},       {K::Ntfs, true, "fsync"},
                      {K::ExFat, false, "fsync", true}, {K::ExFat, false, "link", true}, {K::ExFat, false, "unlink", true},
                      {K::Ntfs, false, "fsync", true},  {K::Ntfs, false, "link", true},  {K::Ntfs, false, "unlink", true}};
  int run = 0;
  for (const Row& row : rows) {
    FuseStick* stick = row.kind == K::ExFat ? (realExfat ? &exfat : nullptr) : (realNtfs ? &ntfs : nullptr);
    const char* seam = stick ? "" : row.kind == K::ExFat ? "exfat" : "ntfs";
    for (int when = 1;; ++when) {
      ASSERT_LT(when, 40) << "the move never ended";
      SCOPED_TRACE(std::string(FuseStick::NameOf(row.kind)) + (stick ? "" : " (the seam)") +
                   (row.copy ? ", a copy" : "") + (row.replace ? ", replacing" : "") + ", killed at " + row.call +
                   " " + std::to_string(when));
      const QString source = shm + QStringLiteral("/orvelle-test-%1-%2").arg(::getpid()).arg(++run);
      ASSERT_TRUE(QDir().mkpath(source));
      const RemovedAfter gone{source};
      const QString dest = stick ? stick->Root() + QStringLiteral("/My music %1").arg(run)
                                 : testsupport::makeTempDir(QStringLiteral("стик"));
      ASSERT_TRUE(QDir().mkpath(dest));
      const QString from = source + QStringLiteral("/track 00001.mp3"), to = dest + QStringLiteral("/track 00001.mp3");
      ASSERT_TRUE(testsupport::writeFile(from, song));
      ASSERT_TRUE(testsupport::writeFile(dest + QLatin1Char('/') + theirs, kTheirs));
      if (row.replace) {
        ASSERT_TRUE(testsupport::writeFile(to, old));
      }
      const auto killed = testsupport::run(
          QStringLiteral("strace"),
          {"-f", "-o", "/dev/null", "-e", QStringLiteral("trace=%1").arg(QString::fromLatin1(row.call)), "-e",
           QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QString::fromLatin1(row.call)).arg(when),
           QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
           "--gtest_filter=MoveUnderStrace.DISABLED_MovesAsTold"},
          QByteArray(), 60000,
          {QStringLiteral("ORVELLE_TEST_RENAME_FROM=") + from, QStringLiteral("ORVELLE_TEST_RENAME_TO=") + to,
           QStringLiteral("ORVELLE_TEST_RENAME_HOME=") + QString::fromLocal8Bit(qgetenv("ORVELLE_HOME")),
           QStringLiteral("ORVELLE_TEST_MOVE_SEAM=") + QString::fromLatin1(seam),
           QStringLiteral("ORVELLE_TEST_MOVE_REPLACE=") + (row.replace ? QStringLiteral("1") : QStringLiteral("0")),
           QStringLiteral("ORVELLE_TEST_MOVE_COPY=") + (row.copy ? QStringLiteral("1") : QStringLiteral("0"))});
      const bool ended = killed.exitCode == 0;
      if (stick) {
        ASSERT_EQ(stick->Remount(), QString());
      }
      const QByteArray sides[] = {platform::pathToBytes(source), platform::pathToBytes(dest)};
      if (row.copy) {
        platform::files::removeStaleCopies(sides[1]);
      } else {
        platform::files::removeStaleCopies(sides[when % 2]);
        platform::files::removeStaleCopies(sides[1 - when % 2]);
      }
      const QStringList inSource = EntriesBelow(source), onStick = EntriesBelow(dest);
      const bool moved = onStick.contains(QStringLiteral("track 00001.mp3")) && testsupport::readFile(to) == song;
      // In one place, whole (a copy's source as it was); the replaced file as it was where the copy had not
      // taken its name.
      EXPECT_EQ(inSource, moved && !row.copy ? QStringList() : QStringList{QStringLiteral("track 00001.mp3")});
      EXPECT_EQ(testsupport::readFile(moved ? to : from), song);
      if (row.copy) {
        EXPECT_EQ(testsupport::readFile(from), song);
      }
      QStringList left{theirs};
      if (moved || row.replace) left << QStringLiteral("track 00001.mp3");
      EXPECT_EQ(onStick, left) << "no hidden file or record of ours is left";
      if (!moved && row.replace) {
        EXPECT_EQ(testsupport::readFile(to), old);
      }
      EXPECT_EQ(testsupport::readFile(dest + QLatin1Char('/') + theirs), kTheirs);
      struct stat st {};
      if (moved) {
        ASSERT_EQ(::stat(platform::pathToBytes(to).constData(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "a hidden name shares the file";
      }
      if (ended) {
        EXPECT_TRUE(moved) << killed.err.toStdString();
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Media, Sticks, ::testing::Values(Medium::Seam, Medium::ExFat, Medium::Fat),
                         [](const ::testing::TestParamInfo<Medium>& i) {
                           return std::string(i.param == Medium::Seam ? "Seam" : i.param == Medium::ExFat ? "ExFat" : "Fat");
                         });

namespace {

// Six files in one folder, each v2.3 with a 300 KB picture and 1 KiB of
// padding: a longer title moves the picture, a save in place with a record.
const int kFiles = 6;
QString SongName(int i) { return QStringLiteral("song %1.mp3").arg(i); }

QByteArray UpdateData(const QString& folder) {
  QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(kFiles)};
  for (int i = 1; i <= kFiles; ++i)
    lines << "[File" + QByteArray::number(i) + "]" << "Path=" + (folder + "/" + SongName(i)).toUtf8()
          << "TIT2=" + QByteArray(70, char('a' + i));
  return mp3fixture::DataFile(lines);
}

QStringList Leftovers(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden);
}

testsupport::RunResult RunProgram(const QStringList& prefix, const QString& data) {
  const QStringList program = prefix + unattended::Program(data);
  return testsupport::run(program[0], program.mid(1), QByteArray(), 120000,
                          {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
}

// A mass update killed at its third pwrite64 leaves records beside files
// still old; one of them is then torn as a killed write leaves it (the first
// 8 KiB of its new tag over the old one).
class KilledSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    unattended::StartFromPlainV23();
    work_ = testsupport::makeTempDir(QStringLiteral("ein Stick"));
    // The files, and what an unkilled run makes of them, on an ordinary disk.
    const QString made = work_ + QStringLiteral("/made"), done = work_ + QStringLiteral("/done");
    ASSERT_TRUE(QDir().mkpath(made) && QDir().mkpath(done));
    for (int i = 1; i <= kFiles; ++i) {
      mp3fixture::Make(made + "/" + SongName(i),
                       QByteArray(R"({"v2":3,"frames":[["T","TIT2","Old title )") + QByteArray::number(i) +
                           R"("],["T","TPE1","Artist"],["APIC",300000]],"padding":1024})");
      ASSERT_TRUE(QFile::copy(made + "/" + SongName(i), done + "/" + SongName(i)));
    }
    ASSERT_TRUE(testsupport::writeFile(work_ + "/done.ini", UpdateData(done)));
    ASSERT_EQ(RunProgram({}, work_ + "/done.ini").exitCode, 0);
    for (int i = 1; i <= kFiles; ++i) {
      original_.insert(SongName(i), testsupport::readFile(made + "/" + SongName(i)));
      updated_.insert(SongName(i), testsupport::readFile(done + "/" + SongName(i)));
      ASSERT_NE(original_[SongName(i)], updated_[SongName(i)]);
    }
  }

  // The files copied into `folder`, the run killed there, one file torn: its name.
  QString KillAndTear(const QString& folder) {
    for (int i = 1; i <= kFiles; ++i)
      if (!testsupport::writeFile(folder + "/" + SongName(i), original_[SongName(i)])) ADD_FAILURE();
    EXPECT_TRUE(testsupport::writeFile(work_ + "/update.ini", UpdateData(folder)));
    const auto killed = RunProgram(
        {"strace", "-f", "-o", "/dev/null", "-e", "trace=pwrite64", "-e", "inject=pwrite64:signal=KILL:when=3"},
        work_ + "/update.ini");
    EXPECT_NE(killed.exitCode, 0) << "the run was not killed";
    EXPECT_FALSE(Leftovers(folder).isEmpty()) << "the kill left no record";
    // A file still old (covered by a record) is torn as a killed write tears it.
    QString torn;
    for (int i = 1; i <= kFiles && torn.isEmpty(); ++i)
      if (testsupport::readFile(folder + "/" + SongName(i)) == original_[SongName(i)]) torn = SongName(i);
    EXPECT_FALSE(torn.isEmpty()) << "every file was written before the kill";
    if (torn.isEmpty()) return torn;
    const int fd = ::open(QFile::encodeName(folder + "/" + torn).constData(), O_WRONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, updated_[torn].constData(), 8192, 0), 8192);
    ::close(fd);
    return torn;
  }

  // After the look: no record left (or, with `waits`, one undo record that
  // waits for a file it cannot tell moved from deleted), every file once
  // under its name, each old or (written whole by the run) new; the torn
  // one with its old bytes back, read back by mutagen.
  void ExpectAfterTheLook(const QString& folder, const QString& torn, bool waits = false) {
    const QStringList left = Leftovers(folder);
    if (waits) {
      EXPECT_EQ(left.size(), 1) << left.join(' ').toStdString();
      for (const QString& r : left) EXPECT_TRUE(r.startsWith(QStringLiteral(".orvelle-undo-"))) << r.toStdString();
    } else {
      EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList(original_.keys())) << "every file once, under its name";
    for (int i = 1; i <= kFiles; ++i) {
      const QString name = SongName(i);
      const QByteArray now = testsupport::readFile(folder + "/" + name);
      if (name != torn) {
        EXPECT_TRUE(now == original_[name] || now == updated_[name]) << name.toStdString();
        continue;
      }
      EXPECT_EQ(now, original_[torn]) << "the torn file";
      const QJsonObject dump = mp3fixture::Dump(folder + "/" + torn);
      EXPECT_EQ(unattended::Texts(dump, "TIT2"), QStringList{QStringLiteral("Old title ") + torn.mid(5, 1)});
      EXPECT_EQ(unattended::Texts(dump, "TPE1"), QStringList{QStringLiteral("Artist")});
    }
  }

  QString work_;
  QMap<QString, QByteArray> original_, updated_;
};

class StickKills : public KilledSaves, public ::testing::WithParamInterface<Medium> {};

}  // namespace

// On a stick through FUSE, unmounted and mounted again after the kill (every
// inode numbered anew), or not: one look (tagdump) puts every page of the
// torn file back, and no record is left.
TEST_P(StickKills, ATornFileIsRepairedAfterTheStickIsMountedAgain) {
  const Medium medium = GetParam();
  const FuseStick::Kind kind = medium == Medium::ExFat ? FuseStick::Kind::ExFat : FuseStick::Kind::Fat;
  if (const QString why = FuseStick::Unavailable(kind); !why.isEmpty())
    GTEST_SKIP() << NameOf(medium) << ": " << why.toStdString();
  for (const bool remount : {true, false}) {
    SCOPED_TRACE(std::string(NameOf(medium)) + (remount ? ", mounted again" : ", not mounted again"));
    FuseStick stick;
    const QString skip = stick.Make(kind, testsupport::makeTempDir(QStringLiteral("mount point")));
    if (!skip.isEmpty()) GTEST_SKIP() << NameOf(medium) << ": " << skip.toStdString();
    const QString folder = stick.Root() + QStringLiteral("/Album");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString torn = KillAndTear(folder);
    ASSERT_FALSE(torn.isEmpty());
    if (remount) {
      ASSERT_EQ(stick.Remount(), QString());
    }
    QStringList paths;
    for (int i = 1; i <= kFiles; ++i) paths << folder + "/" + SongName(i);
    const auto look = testsupport::run(testsupport::binDir() + QStringLiteral("/tagdump"), paths);
    EXPECT_EQ(look.exitCode, 0) << look.err.constData();
    ExpectAfterTheLook(folder, torn);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, StickKills, ::testing::Values(Medium::ExFat, Medium::Fat),
                         [](const ::testing::TestParamInfo<Medium>& i) {
                           return std::string(i.param == Medium::ExFat ? "ExFat" : "Fat");
                         });

// Where mounting is not allowed: an ordinary folder whose file system is
// taken for one whose inode numbers do not last across mounts, and the torn
// file given a new inode as a mount again gives it (copied and renamed over
// itself). Its record finds it by its folder, its name and its page sums.
// Where inode numbers last, the file with another inode under the name is
// a copy put in the file's place, its mark copied along: its page sums
// prove it a copy of the torn file, and it is put right all the same; the
// record waits for the file the copy replaced, which it cannot tell from
// one that lives on under a second name elsewhere (kMissingFileWait).
TEST_F(KilledSaves, ATornFileIsFoundByItsNameWhereInodeNumbersDoNotLast) {
  for (const bool lasting : {false, true}) {
    SCOPED_TRACE(lasting ? "inode numbers last" : "inode numbers do not last");
    const QString folder = testsupport::makeTempDir(QStringLiteral("Album"));
    const QString torn = KillAndTear(folder);
    ASSERT_FALSE(torn.isEmpty());
    const QString path = folder + "/" + torn, again = folder + QStringLiteral("/again");
    ASSERT_TRUE(QFile::copy(path, again));
    // A stick mounted again gives the file a new number, not new attributes:
    // the copy keeps the file's mark, as the file itself would.
    const QByteArray from = QFile::encodeName(path), to = QFile::encodeName(again);
    char value[4096];
    const ssize_t n = ::getxattr(from.constData(), "user.orvelle.undo", value, sizeof value);
    if (n >= 0) ASSERT_EQ(::setxattr(to.constData(), "user.orvelle.undo", value, size_t(n), 0), 0);
    ASSERT_EQ(::rename(QFile::encodeName(again).constData(), QFile::encodeName(path).constData()), 0);
    platform::files::setNoLastingInodesForTests(!lasting);
    const int e = FinishKilledSaves(path);
    platform::files::setNoLastingInodesForTests(false);
    EXPECT_EQ(e, 0);
    ExpectAfterTheLook(folder, torn, lasting);
  }
}
