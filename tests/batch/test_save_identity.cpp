// Saves write only into the file that was read, and only into MP3 files:
// another file put in the place of a listed one between the edit and the
// save is left byte for byte as it is through every save path, a text file
// named like an MP3 is never written, a save onto a full disk asks one
// click per cause, and listing a folder opens no file for writing. Tags are
// read back by mutagen.
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QCryptographicHash>
#include <QRadioButton>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <thread>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include "batch/frmID3V1Multi.h"
#include "batch/frmMassUpdate.h"
#include "batch/frmTransfer.h"
#include "editors/frmID3V2.h"
#include "mainwindow/EditorSupport.h"
#include "mainwindow/MainWindowHooks.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "services/frmErrors.h"
#include "services/ui.h"
#include "tagmodel/SaveBatch.h"
#include "tests/batch/batchwin_support.h"
#include "tests/batch/massupdate_support.h"
#include "tests/support/keyboard.h"

// The syncs of the file system that fail next, as when the disk reports a
// failed write (see the stand-in for syncfs at the end of this file).
std::atomic<int> failingSyncs{0};

namespace {

using batchtest::Py;

// What stands at a path, to tell afterwards that nothing there was touched:
// a link by its target and the target's bytes, a folder by its entries, a
// file by its bytes.
QString Snapshot(const QString& path) {
  const QFileInfo info(path);
  const auto sha = [&] {
    return QString::fromLatin1(QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256).toHex());
  };
  if (info.isSymLink()) return QStringLiteral("link ") + info.symLinkTarget() + u' ' + sha();
  if (info.isDir()) return QStringLiteral("folder ") + QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(u',');
  if (!info.exists()) return QStringLiteral("absent");
  return QStringLiteral("file ") + sha();
}

enum class Kind { Text, Link, OtherMp3, Folder, Deleted };
struct KindCase {
  Kind kind;
  const char* name;
};
constexpr KindCase kKinds[] = {{Kind::Text, "a text file"},
                               {Kind::Link, "a link to another MP3"},
                               {Kind::OtherMp3, "another MP3"},
                               {Kind::Folder, "a folder"},
                               {Kind::Deleted, "nothing (deleted)"}};

QString CauseFor(Kind k) {
  return k == Kind::Deleted ? QStringLiteral("file not found") : QStringLiteral("changed on disk since it was read");
}

QByteArray TextLines() {
  QByteArray lines;
  for (int i = 0; i < 40; ++i) lines += "A line of plain text, long enough to pass for a file.\n";
  return lines;
}

class SaveIdentity : public batchtest::BatchWindowFixture {
 protected:
  void SetUp() override {
    BatchWindowFixture::SetUp();
    BuildLookupTables();
    elsewhere_ = testsupport::makeTempDir(QStringLiteral("elsewhere"));
  }
  // Puts something else at `path` (an MP3 made by mutagen, outside the list,
  // serves as the other file and the link's target).
  void Replace(Kind kind, const QString& path) {
    const QString other = elsewhere_ + QStringLiteral("/other.mp3");
    mp3fixture::Make(other, R"({"v2":4,"frames":[["T","TIT2","someone else's"]]})");
    QFile::remove(path);
    switch (kind) {
      case Kind::Text: ASSERT_TRUE(testsupport::writeFile(path, TextLines())); break;
      case Kind::Link: ASSERT_TRUE(QFile::link(other, path)); break;
      case Kind::OtherMp3: ASSERT_TRUE(QFile::rename(other, path)); break;
      case Kind::Folder: ASSERT_TRUE(QDir().mkdir(path)); break;
      case Kind::Deleted: break;
    }
  }
  void CloseMain() {
    if (frmMain* f = frmMain::Instance()) {
      if (f->HasUnsavedChanges()) dialogs_.answerMessage(platform::kIdNo);
      f->close();
    }
    QApplication::processEvents();
  }
  // Fresh files for one case: keep.mp3 stays, victim.mp3 will be replaced.
  void MakeFiles() {
    QDir(dir_).removeRecursively();
    QDir().mkpath(dir_);
    Make(QStringLiteral("keep.mp3"), R"({"v2":3,"frames":[["T","TIT2","keep"]],"v1":{"title":"keep"}})");
    Make(QStringLiteral("victim.mp3"), R"({"v2":3,"frames":[["T","TIT2","victim"]],"v1":{"title":"victim"}})");
  }
  static void SelectOnly(frmMain* f, const QString& text) {
    f->FileList->Model()->ClearSelection();
    SelectAsCurrent(RowOf(f, text));
  }
  // Artist set on the selected rows by the ID3v1 multi-file editor.
  static void SetArtistOnSelection(const QString& artist) {
    auto* w = new frmID3V1Multi(MainWindowWidget());
    w->Form_Load();
    w->show();
    w->Artist->setText(artist);
    w->btnOK->click();
    delete w;
  }
  // Title set in the ID3v2 editor on the file of one row.
  static void SetTitleInEditor(frmMain* f, const QString& row, const QString& title) {
    SelectOnly(f, row);
    auto* ed = new frmID3V2(MainWindowForEditors());
    ed->Form_Load();
    ed->show();
    ed->TIT2->setText(title);
    ed->btnOK_Click();
    delete ed;
  }
  // The message boxes naming this cause.
  int BoxesFor(const QString& cause) const {
    int n = 0;
    for (const auto& m : dialogs_.messages)
      if (m.prompt.endsWith(QStringLiteral("Cause: ") + cause)) ++n;
    return n;
  }
  static QString ErrorList() { return frmErrors::Instance() ? frmErrors::Instance()->ContentText() : QString(); }
  QString elsewhere_;
};

enum class SavePath { V1MultiEditor, V2Editor, PendingRename };

// Between an edit and its save another file takes a listed file's name: the
// save (Ctrl+S) refuses it with its cause, in one message box and in the
// error list, and leaves it as it is; the other file's edit is saved, and
// another edit of it saves again.
TEST_F(SaveIdentity, AReplacedFileIsRefusedByEveryMainWindowSave) {
  for (SavePath path : {SavePath::V1MultiEditor, SavePath::V2Editor, SavePath::PendingRename}) {
    for (const KindCase& k : kKinds) {
      SCOPED_TRACE(std::string(k.name) + ", save path " + std::to_string(int(path)));
      MakeFiles();
      const QJsonObject keepBefore = mp3fixture::Dump(Path(QStringLiteral("keep.mp3")));
      frmMain* f = Start();
      ASSERT_EQ(f->FileList->Count(), 2);
      QString keepAfter = Path(QStringLiteral("keep.mp3")), victimAfter = Path(QStringLiteral("victim.mp3"));
      switch (path) {
        case SavePath::V1MultiEditor:
          Select(f, {QStringLiteral("keep"), QStringLiteral("victim")});
          SetArtistOnSelection(QStringLiteral("New Artist"));
          break;
        case SavePath::V2Editor:
          SetTitleInEditor(f, QStringLiteral("keep"), QStringLiteral("Edited keep"));
          SetTitleInEditor(f, QStringLiteral("victim"), QStringLiteral("Edited victim"));
          break;
        case SavePath::PendingRename:
          for (const char* name : {"keep", "victim"}) {
            SelectOnly(f, QLatin1String(name));
            bool cancel = false;
            QString typed = QLatin1String(name) + QStringLiteral(" renamed");
            f->FileList_AfterLabelEdit(cancel, typed);
          }
          keepAfter = Path(QStringLiteral("keep renamed.mp3"));
          victimAfter = Path(QStringLiteral("victim renamed.mp3"));
          break;
      }
      Replace(k.kind, Path(QStringLiteral("victim.mp3")));
      const QString before = Snapshot(Path(QStringLiteral("victim.mp3")));
      dialogs_.messages.clear();
      f->submnuSave->trigger();
      QApplication::processEvents();

      EXPECT_EQ(Snapshot(Path(QStringLiteral("victim.mp3"))), before);
      if (path == SavePath::PendingRename) EXPECT_FALSE(QFileInfo::exists(victimAfter));
      EXPECT_EQ(BoxesFor(CauseFor(k.kind)), 1);
      EXPECT_EQ(dialogs_.messages.size(), 1u);
      const QString list = ErrorList();
      EXPECT_TRUE(list.contains(Path(QStringLiteral("victim.mp3")))) << list.toStdString();
      EXPECT_TRUE(list.contains(QStringLiteral("(") + CauseFor(k.kind) + QStringLiteral(")"))) << list.toStdString();
      EXPECT_FALSE(list.contains(QStringLiteral("keep"))) << list.toStdString();

      const QJsonObject keep = mp3fixture::Dump(keepAfter);
      switch (path) {
        case SavePath::V1MultiEditor:
          EXPECT_EQ(keep["v1"].toObject()["artist"].toString(), QStringLiteral("New Artist"));
          break;
        case SavePath::V2Editor:
          EXPECT_EQ(keep["frames"].toObject()["TIT2"].toArray().at(0).toString(), QStringLiteral("Edited keep"));
          break;
        case SavePath::PendingRename:
          EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("keep.mp3"))));
          EXPECT_EQ(keep, keepBefore);
          break;
      }
      // The saved file saves again.
      f->FileList->Model()->ClearSelection();
      for (int i = 1; i <= f->FileList->Count(); ++i)
        if (RowObject(f->FileList->ListItems(i))->MP3File_FileName() == keepAfter) SelectAsCurrent(i);
      ASSERT_TRUE(CheckSelection());
      SetArtistOnSelection(QStringLiteral("Second"));
      dialogs_.messages.clear();
      f->submnuSave->trigger();
      EXPECT_EQ(BoxesFor(CauseFor(k.kind)), 1) << "the refused file, still changed, is refused again";
      EXPECT_EQ(mp3fixture::Dump(keepAfter)["v1"].toObject()["artist"].toString(), QStringLiteral("Second"));
      CloseMain();
      if (frmErrors* errors = frmErrors::Instance()) errors->btnOK_Click();
    }
  }
}

// The mass update reads a file and saves it at once; a file replaced in
// that moment (while its read reports itself on the trace channel) is
// refused with its cause and left as it is, and the next file is written.
TEST_F(SaveIdentity, AFileReplacedDuringTheMassUpdateIsRefused) {
  frmMassUpdate::EndProgram = [] {};
  const QString data = elsewhere_ + QStringLiteral("/update.ini");
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    MakeFiles();
    const QString victim = Path(QStringLiteral("victim.mp3")), keep = Path(QStringLiteral("keep.mp3"));
    QString before;
    testsupport::TraceListener trace;
    trace.OnLine([&](const QString& line) {
      if (line != QStringLiteral("Exploring: ") + victim || !before.isEmpty()) return;
      Replace(k.kind, victim);
      before = Snapshot(victim);
    });
    ASSERT_TRUE(testsupport::writeFile(
        data, mp3fixture::DataFile({"[Files]", "Count=2", "[File1]", "Path=" + victim.toUtf8(), "TIT2=mass victim",
                                    "[File2]", "Path=" + keep.toUtf8(), "TIT2=mass keep"})));
    frmMassUpdate* w = batchtest::LoadMassUpdate(data);
    w->btnStart_Click();
    ASSERT_FALSE(before.isEmpty()) << "the read of the file was not seen";
    ASSERT_EQ(w->Rows->Count(), 2);
    EXPECT_EQ(w->Rows->At(0).result, QStringLiteral("Error occured (") + CauseFor(k.kind) + u')');
    EXPECT_TRUE(w->Rows->At(0).bold);
    EXPECT_EQ(w->Rows->At(1).result, QStringLiteral("ID3V1 (Not updated) - ID3V2 (OK)"));
    EXPECT_EQ(Snapshot(victim), before);
    EXPECT_EQ(mp3fixture::Dump(keep)["frames"].toObject()["TIT2"].toArray().at(0).toString(), QStringLiteral("mass keep"));
    w->btnClose_Click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  frmMassUpdate::EndProgram = nullptr;
}

// A text file named like an MP3 is listed, but a multi-file edit over the
// whole list never writes it: one box and one line say why; the MP3 is written.
TEST_F(SaveIdentity, ATextFileNamedMp3IsNeverWritten) {
  Make(QStringLiteral("song.mp3"), R"({"v2":3,"frames":[["T","TIT2","song"]]})");
  ASSERT_TRUE(testsupport::writeFile(Path(QStringLiteral("notes.mp3")), TextLines()));
  frmMain* f = Start();
  ASSERT_EQ(f->FileList->Count(), 2) << "a text file may stay listed";
  f->submnuSelAll->trigger();
  ASSERT_TRUE(CheckSelection());
  SetArtistOnSelection(QStringLiteral("Everybody"));
  f->submnuSave->trigger();
  EXPECT_EQ(testsupport::readFile(Path(QStringLiteral("notes.mp3"))), TextLines());
  EXPECT_EQ(BoxesFor(QStringLiteral("not an MP3 file")), 1);
  const QString list = ErrorList();
  EXPECT_TRUE(list.contains(Path(QStringLiteral("notes.mp3")) + QStringLiteral("   *** Could not be saved (not an MP3 file) ***")))
      << list.toStdString();
  EXPECT_EQ(mp3fixture::Dump(Path(QStringLiteral("song.mp3")))["v1"].toObject()["artist"].toString(), QStringLiteral("Everybody"));
  CloseMain();
}

// A save of many files onto a full disk: one message box per cause (disk
// full, a read-only file), and every file with its cause in the error list;
// every file stays as it was. Skipped where mounting is not allowed.
TEST_F(SaveIdentity, AFullDiskAsksOnceAndListsEveryFile) {
  const QString mnt = dir_ + QStringLiteral("/small");
  QDir().mkpath(mnt);
  if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno) << "); the full disk is not tested";
  struct Unmount {
    QString at;
    ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
  } unmount{mnt};
  // Audio of whole pages without an ID3v1 tag: the appended tag needs a new page.
  QByteArray audio = testsupport::readFile(mp3fixture::BaseAudio());
  audio.resize((audio.size() / 4096 + 1) * 4096, '\0');
  constexpr int kFiles = 12;
  QStringList files;
  for (int i = 0; i < kFiles; ++i) {
    files << mnt + QStringLiteral("/f%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
    ASSERT_TRUE(testsupport::writeFile(files.back(), audio));
  }
  const QString readOnly = mnt + QStringLiteral("/read-only.mp3");
  ASSERT_TRUE(testsupport::writeFile(readOnly, audio));
  ::chmod(QFile::encodeName(readOnly).constData(), 0444);
  {
    QFile filler(mnt + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {}
    const QByteArray byte(1, 'f');
    while (filler.write(byte) == 1 && filler.flush()) {}
  }
  CmdLine().ResolveText(QStringLiteral("/P=") + mnt);
  frmMain* f = frmMain::Load();
  QApplication::processEvents();
  ASSERT_EQ(f->FileList->Count(), kFiles + 1);
  f->submnuSelAll->trigger();
  ASSERT_TRUE(CheckSelection());
  SetArtistOnSelection(QStringLiteral("Nowhere to go"));
  dialogs_.messages.clear();
  f->submnuSave->trigger();
  EXPECT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_EQ(BoxesFor(QStringLiteral("disk full")), 1);
  EXPECT_EQ(BoxesFor(QStringLiteral("read-only file")), 1);
  const QStringList lines = ErrorList().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  EXPECT_EQ(lines.size(), kFiles + 1);
  for (const QString& file : files) {
    EXPECT_TRUE(lines.contains(file + QStringLiteral("   *** Could not be saved (disk full) ***"))) << file.toStdString();
    EXPECT_EQ(testsupport::readFile(file), audio) << file.toStdString();
  }
  EXPECT_TRUE(lines.contains(readOnly + QStringLiteral("   *** Could not be saved (read-only file) ***")));
  CloseMain();
}

// Listing and refreshing a folder reads every file and opens none for
// writing: tools that watch folders see no write to react to.
TEST_F(SaveIdentity, ListingAFolderOpensNoFileForWriting) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    Make(QLatin1String(name), R"({"v2":3,"frames":[["T","TIT2","t"]],"v1":{"title":"t"}})");
  Make(QStringLiteral("bare.mp3"));
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, QFile::encodeName(dir_).constData(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
  frmMain* f = Start();
  ASSERT_EQ(f->FileList->Count(), 4);
  f->submnuRefresh->trigger();
  QApplication::processEvents();
  ASSERT_EQ(f->FileList->Count(), 4);
  int closeWrite = 0, closeRead = 0;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_CLOSE_WRITE) ++closeWrite;
      if (e->mask & IN_CLOSE_NOWRITE) ++closeRead;
      at += ssize_t(sizeof(inotify_event)) + e->len;
    }
  }
  ::close(fd);
  EXPECT_EQ(closeWrite, 0);
  EXPECT_GE(closeRead, 8) << "each file is read at the listing and at the refresh";
  CloseMain();
}

// A listed file with two pictures and an object, which stay in the file
// until needed, is changed by another program while the window has it:
// rewritten in place with a longer title (its padding shrinks, so its size
// stays) or deleted and followed by another MP3 of the same size in the same
// inode; either way the modification time is set back to the nanosecond.
// The conversion to 2.3 (Tools, Transfer/Convert) or an edit in the ID3v2
// editor, then Ctrl+S, write nothing into it: the file stays byte for byte
// as the other program left it, and a message names the cause.
TEST_F(SaveIdentity, AFileChangedBehindTheWindowWithSizeAndTimeKeptIsRefused) {
  const QString kMake = QStringLiteral(R"(
import sys, os, random
from mutagen.id3 import ID3, TIT2, APIC, GEOB
r = random.Random(int(sys.argv[2]))
t = ID3()
t.add(TIT2(encoding=3, text=[sys.argv[3]]))
t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='front', data=r.randbytes(200000)))
t.add(APIC(encoding=0, mime='image/png', type=4, desc='back', data=r.randbytes(150000)))
t.add(GEOB(encoding=0, mime='application/octet-stream', filename='o.bin', desc='obj', data=r.randbytes(30000)))
t.save(sys.argv[1], v2_version=4, padding=lambda info: 65536)
)");
  // Another program's change; prints the inode before and after.
  const QString kChange = QStringLiteral(R"(
import sys, os, shutil
from mutagen.id3 import ID3, TIT2
p, how, other = sys.argv[1], sys.argv[2], sys.argv[3]
st = os.stat(p)
if how == 'rewrite':
    t = ID3(p)
    t.setall('TIT2', [TIT2(encoding=3, text=['Title of the other program, longer than the first'])])
    t.save(p, v2_version=4, padding=lambda info: info.padding)
else:
    data = open(other, 'rb').read()
    assert len(data) == st.st_size
    os.unlink(p)
    with open(p, 'wb') as f:
        f.write(data)
os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))
now = os.stat(p)
assert (now.st_size, now.st_mtime_ns) == (st.st_size, st.st_mtime_ns)
print(st.st_ino, now.st_ino)
)");
  enum class Via { Conversion, Editor };
  for (const Via via : {Via::Conversion, Via::Editor}) {
    for (const char* how : {"rewrite", "replace"}) {
      SCOPED_TRACE(std::string(how) + (via == Via::Conversion ? ", converted to 2.3" : ", edited in the ID3v2 editor"));
      QDir(dir_).removeRecursively();
      QDir().mkpath(dir_);
      const QString victim = Path(QStringLiteral("victim.mp3"));
      const QString other = elsewhere_ + QStringLiteral("/same-size.mp3");
      QFile::remove(other);
      for (const QString& made : {victim, other}) {
        ASSERT_TRUE(QFile::copy(mp3fixture::BaseAudio(), made));
        Py(kMake, {made, made == victim ? QStringLiteral("1") : QStringLiteral("2"),
                   made == victim ? QStringLiteral("Mine") : QStringLiteral("Them")});
      }
      ASSERT_EQ(QFileInfo(victim).size(), QFileInfo(other).size());
      frmMain* f = Start();
      ASSERT_EQ(f->FileList->Count(), 1);
      const QByteArray inodes = Py(kChange, {victim, QLatin1String(how), other}).trimmed();
      std::cout << "inode before and after: " << inodes.constData() << "\n";
      const QByteArray changed = testsupport::readFile(victim);
      dialogs_.messages.clear();
      if (via == Via::Conversion) {
        Select(f, {QStringLiteral("victim")});
        dialogs_.answerMessage(platform::kIdYes);
        auto* w = new frmTransfer(MainWindowWidget());
        w->Form_Load();
        w->optConvert43->setChecked(true);
        w->btnOK_Click();
        delete w;
      } else {
        SetTitleInEditor(f, QStringLiteral("victim"), QStringLiteral("Edited"));
      }
      testsupport::FocusOn(f->FileList);
      testsupport::KeyClick(Qt::Key_S, Qt::ControlModifier);
      QApplication::processEvents();
      EXPECT_EQ(testsupport::readFile(victim), changed);
      int told = 0;
      for (const auto& m : dialogs_.messages) told += m.prompt.contains(QStringLiteral("changed on disk since it was read"));
      EXPECT_GE(told, 1);
      CloseMain();
      if (frmErrors* errors = frmErrors::Instance()) errors->btnOK_Click();
    }
  }
}

// The disk reports a failed write while a run's bytes go to it (here the
// first sync of the file system fails, whichever makes it: the one in the
// background or the one at the end): every file the mass update saved
// there is an error, named with the reason in its row, and a save that
// needed an undo record leaves it for the next look, which finds the new
// tag and lets it go. A file that failed for its own reason keeps it.
TEST_F(SaveIdentity, AFailedWriteReportedByTheDiskMakesEverySavedFileAnError) {
  frmMassUpdate::EndProgram = [] {};
  const QString data = elsewhere_ + QStringLiteral("/update.ini");
  const QString small = Make(QStringLiteral("small.mp3"), R"({"v2":3,"frames":[["T","TIT2","small"]],"v1":{"title":"small"}})");
  // A longer title moves the picture after it: a save of several pages.
  const QString big = Make(QStringLiteral("big.mp3"), R"({"v2":3,"frames":[["T","TIT2","big"],["APIC",20000]]})");
  const QJsonObject bigBefore = mp3fixture::Dump(big);
  const QString notes = Path(QStringLiteral("notes.mp3"));
  ASSERT_TRUE(testsupport::writeFile(notes, TextLines()));
  ASSERT_TRUE(testsupport::writeFile(
      data, mp3fixture::DataFile({"[Files]", "Count=3", "[File1]", "Path=" + small.toUtf8(), "TIT2=new small",
                                  "[File2]", "Path=" + big.toUtf8(), "TIT2=a much longer title for the big one",
                                  "[File3]", "Path=" + notes.toUtf8(), "TIT2=never"})));
  const auto records = [&] {
    return QDir(dir_).entryList({QStringLiteral(".orvelle-undo-*")}, QDir::Files | QDir::Hidden).size();
  };
  testsupport::TraceListener trace;
  QStringList lines;
  trace.OnLine([&](const QString& line) { lines << line; });
  frmMassUpdate* w = batchtest::LoadMassUpdate(data);
  failingSyncs = 1;
  w->btnStart_Click();
  EXPECT_EQ(failingSyncs, 0) << "no sync was made";
  failingSyncs = 0;
  ASSERT_EQ(w->Rows->Count(), 3);
  const QString lost = QStringLiteral("Error occured (may not be on the disk: ") + QString::fromLocal8Bit(std::strerror(EIO)) + u')';
  EXPECT_EQ(w->Rows->At(0).result, lost);
  EXPECT_EQ(w->Rows->At(1).result, lost);
  EXPECT_TRUE(w->Rows->At(0).bold && w->Rows->At(1).bold);
  EXPECT_EQ(w->Rows->At(2).result, QStringLiteral("Error occured (not an MP3 file)"));
  EXPECT_EQ(w->vlngErrorCount, 3);
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_TRUE(dialogs_.messages.back().prompt.endsWith(QStringLiteral("Number of errors: 3")))
      << dialogs_.messages.back().prompt.toStdString();
  EXPECT_GE(lines.count(QStringLiteral("frmMassUpdate: btnStart: Error: 0")), 3);
  EXPECT_EQ(testsupport::readFile(notes), TextLines());
  // What the files hold is the new tag; only its way to the disk failed.
  EXPECT_EQ(mp3fixture::Dump(small)["frames"].toObject()["TIT2"].toArray().at(0).toString(), QStringLiteral("new small"));
  EXPECT_EQ(records(), 1) << "the record of the big file's save stays";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a folder is looked at once a second
  platform::files::removeStaleCopies(QFile::encodeName(dir_));
  EXPECT_EQ(records(), 0);
  const QJsonObject after = mp3fixture::Dump(big);
  EXPECT_EQ(after["frames"].toObject()["TIT2"].toArray().at(0).toString(),
            QStringLiteral("a much longer title for the big one"));
  EXPECT_EQ(after["frames"].toObject()["APIC:"], bigBefore["frames"].toObject()["APIC:"]);
  EXPECT_EQ(after["audio_md5"], bigBefore["audio_md5"]);
  w->btnClose_Click();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  frmMassUpdate::EndProgram = nullptr;
}

// A failed write the disk reports to the sync a batch makes in the
// background is reported once only, there: the batch's end still names it.
TEST_F(SaveIdentity, AFailureFoundByTheBackgroundSyncIsReportedAtTheBatchsEnd) {
  const QString file = Make(QStringLiteral("song.mp3"), R"({"v2":3,"frames":[["T","TIT2","song"]],"v1":{"title":"song"}})");
  SaveBatch batch;
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(file), 240);
  m.ID3V1_Title("in the background");
  ASSERT_TRUE(m.WriteTags(false, false));
  failingSyncs = 1;
  for (int i = 0; i < 1000 && failingSyncs > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(failingSyncs, 0) << "the batch made no sync in the background";
  const SyncFailures lost = batch.End();
  EXPECT_EQ(lost.Of(file), EIO);
  EXPECT_TRUE(batch.End().Empty()) << "a batch ends once";
}

// The same in the main window: a file saved where the disk then reports a
// failed write is named in the error list; one saved without a failed sync
// is not.
TEST_F(SaveIdentity, AFailedWriteReportedByTheDiskIsListedAfterAWindowSave) {
  for (const bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "the sync fails" : "the sync succeeds");
    MakeFiles();
    frmMain* f = Start();
    ASSERT_EQ(f->FileList->Count(), 2);
    SetTitleInEditor(f, QStringLiteral("keep"), QStringLiteral("Edited keep"));
    if (frmErrors* errors = frmErrors::Instance()) errors->SetContentText(QString());
    failingSyncs = failing ? 1 : 0;
    f->submnuSave->trigger();
    QApplication::processEvents();
    failingSyncs = 0;
    const QString line = Path(QStringLiteral("keep.mp3")) + QStringLiteral("   *** May not be on the disk (input/output error) ***");
    EXPECT_EQ(ErrorList().contains(line), failing) << ErrorList().toStdString();
    EXPECT_FALSE(ErrorList().contains(QStringLiteral("victim")));
    EXPECT_EQ(mp3fixture::Dump(Path(QStringLiteral("keep.mp3")))["frames"].toObject()["TIT2"].toArray().at(0).toString(),
              QStringLiteral("Edited keep"));
    CloseMain();
    if (frmErrors* errors = frmErrors::Instance()) errors->btnOK_Click();
  }
}

}  // namespace

// Stands in for the C library's syncfs: a sync through a folder fails
// while failingSyncs says so. The disk's failed write is reported to each
// descriptor opened before it: the batch's own descriptor of the file
// system, a folder opened before the run wrote there, hears of it in the
// background or at the end; a group's record, opened later (synced first
// on a disk without a journal), does not.
extern "C" int syncfs(int fd) {
  using Sync = int (*)(int);
  static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "syncfs"));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return real(fd);
  for (int n = failingSyncs.load(); n > 0;)
    if (failingSyncs.compare_exchange_weak(n, n - 1)) {
      errno = EIO;
      return -1;
    }
  return real(fd);
}
