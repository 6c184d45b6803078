// The undo records of the unattended mass update against other programs:
// the real program started with "/I=<data file>" /A=TRUE, killed under
// strace or looked at by a second process while it runs; every result is
// read back with mutagen.
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <cstdlib>
#include <iostream>
#include <vector>
#include <unistd.h>

#include "services/clsRegistry.h"
#include "tests/batch/mp3fixture.h"
#include "tests/batch/unattended_support.h"
#include "tests/support/loopmount.h"
#include "tests/support/testsupport.h"

using namespace mp3fixture;
using namespace unattended;
using testsupport::run;

namespace {

class MassUpdateRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::makeTempDir(QStringLiteral("records of a run"));
    StartFromPlainV23();
  }
  QString dir_;
};

QString V1Title(const QJsonObject& dump) {
  return dump[QStringLiteral("v1")].toObject()[QStringLiteral("title")].toString();
}

QStringList Records(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden);
}

// The records and copies anywhere in `folder` and below it, by their paths
// from it.
QStringList RecordsBelow(const QString& folder) {
  QStringList found;
  for (const QString& f : testsupport::hiddenFilesBelow(folder, QStringLiteral(".orvelle-*")))
    found << QDir(folder).relativeFilePath(f);
  return found;
}

// Makes `library` and its folders `inner` ones that a record of their
// subfolders' files may not lie in: not this user's (as root, who may write
// anywhere) or not writable, until the test ends.
void NotTheUsers(const QString& library, const QStringList& inner) {
  QStringList folders{library};
  for (const QString& f : inner) folders << library + u'/' + f;
  // Inner folders first: a folder no longer writable keeps its own mode.
  for (qsizetype i = folders.size(); i-- > 0;) {
    const QByteArray name = QFile::encodeName(folders[i]);
    if (::geteuid() == 0) ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
    else ASSERT_EQ(::chmod(name.constData(), 0555), 0);
  }
  // Writable again when the test's folder goes.
  static std::vector<QByteArray> restore;
  if (restore.empty()) std::atexit([] {
      for (const QByteArray& f : restore) ::chmod(f.constData(), 0755);
    });
  for (const QString& f : folders) restore.push_back(QFile::encodeName(f));
}

bool Marked(const QString& f) {
  return ::getxattr(QFile::encodeName(f).constData(), "user.orvelle.undo", nullptr, 0) >= 0;
}

// A library of two artists of three albums of two files, each with a 20 KB
// picture after a short title: a longer title moves the picture, written in
// place under an undo record. Each of the run's threads takes the saves of
// two albums at least: its records, one in each, reach the disk through one
// sync, and six albums are more than the end of the run flushes one by one.
// Its files, in library order.
QStringList MakeLibrary(const QString& library, const QString& model) {
  QStringList files;
  for (int a = 1; a <= 2; ++a)
    for (int b = 1; b <= 3; ++b) {
      const QString album = library + QStringLiteral("/Artist %1/Album %1.%2").arg(a).arg(b);
      EXPECT_TRUE(QDir().mkpath(album));
      for (int t = 1; t <= 2; ++t) {
        files << album + QStringLiteral("/%1 track.mp3").arg(t);
        EXPECT_TRUE(QFile::copy(model, files.back()));
      }
    }
  return files;
}

// The folders of `files`, each once.
QStringList FoldersOf(const QStringList& files) {
  QStringList folders;
  for (const QString& f : files)
    if (!folders.contains(QFileInfo(f).path())) folders << QFileInfo(f).path();
  return folders;
}

// A data file giving each of `files` the lines `set`.
QByteArray Update(const QStringList& files, const QList<QByteArray>& set) {
  QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(files.size())};
  for (int i = 0; i < files.size(); ++i) {
    lines << "[File" + QByteArray::number(i + 1) + "]" << "Path=" + files[i].toUtf8();
    lines += set;
  }
  return DataFile(lines);
}

// A run of the program over the data file `data`, killed (SIGKILL, by
// strace) at the call `kill` ("pwrite64:when=1": its first such call).
testsupport::RunResult KilledRun(const QString& data, const QByteArray& kill) {
  const QByteArray inject = "inject=" + QByteArray(kill).replace(":when", ":signal=KILL:when");
  return run(QStringLiteral("strace"),
             QStringList{QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                         QString::fromLatin1(inject)} +
                 Program(data),
             QByteArray(), 60000, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
}

// The bytes a run that is not killed leaves in each file of a library made
// from `model` in `library` (all alike), giving them `change` through the
// data file `data`.
QByteArray WholeRunBytes(const QString& library, const QString& model, const QList<QByteArray>& change,
                         const QString& data) {
  const QStringList whole = MakeLibrary(library, model);
  EXPECT_TRUE(testsupport::writeFile(data, Update(whole, change)));
  const QStringList program = Program(data);
  EXPECT_EQ(run(program.front(), program.mid(1), QByteArray(), 60000, {QStringLiteral("QT_QPA_PLATFORM=offscreen")})
                .exitCode,
            0);
  return testsupport::readFile(whole.front());
}

constexpr const char* kCoveredModel =
    R"({"v2":3,"frames":[["T","TIT2","Old title"],["APIC",20000],["T","TPE1","Band"]],"v1":{"title":"old v1"}})";

}  // namespace

// A file with a 20 KB picture after its title, 1 KB of padding and no ID3v1
// tag gets a longer title and an ID3v1 title; the run is killed at its first
// write into the file, after its undo record reached the disk. id3v2 then
// appends its own ID3v1 block; the next look (tagdump) leaves that block and
// the file as they are and removes the record: mutagen reads the old ID3v2
// tag and id3v2's ID3v1 title under both names of the file.
TEST_F(MassUpdateRecords, ARepairLeavesTheBlockAnotherProgramAppendedAfterTheKill) {
  QDir().mkpath(dir_ + QStringLiteral("/music"));
  QDir().mkpath(dir_ + QStringLiteral("/второе имя"));
  const QString song = Make(dir_ + QStringLiteral("/music/song.mp3"),
                            R"({"v2":3,"frames":[["T","TIT2","Old title"],["APIC",20000]]})");
  const QString twin = dir_ + QStringLiteral("/второе имя/song.mp3");
  ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
  const QJsonObject before = Dump(song);
  ASSERT_TRUE(V1Title(before).isEmpty()) << "the file has no ID3v1 tag before the run";
  const QByteArray md5 = Md5(song);
  const QString data = dir_ + QStringLiteral("/update.ini");
  ASSERT_TRUE(testsupport::writeFile(
      data, DataFile({"[Files]", "Count=1", "[File1]", "Path=" + song.toUtf8(),
                      "TIT2=A title much longer than the old one", "ID3V1-Title=New"})));
  const auto killed = KilledRun(data, "pwrite64:when=1");
  ASSERT_NE(killed.exitCode, 0) << "the run was not killed";
  ASSERT_EQ(Md5(song), md5) << "the kill came after a write into the file";
  ASSERT_EQ(Records(dir_ + QStringLiteral("/music")).size(), 1) << "the kill left no record";

  const auto id3v2 = run(QStringLiteral("id3v2"), {QStringLiteral("-1"), QStringLiteral("-t"),
                                                   QStringLiteral("Written by id3v2"), song});
  ASSERT_EQ(id3v2.exitCode, 0) << id3v2.err.constData();
  const QByteArray appended = testsupport::readFile(song);
  ASSERT_TRUE(appended.right(128).startsWith("TAG"));

  EXPECT_EQ(run(testsupport::binDir() + QStringLiteral("/tagdump"), {song}).exitCode, 0);
  EXPECT_TRUE(Records(dir_ + QStringLiteral("/music")).isEmpty());
  EXPECT_EQ(testsupport::readFile(song), appended) << "the look changed the file";
  EXPECT_TRUE(OneFile(song, twin));
  for (const QString& name : {song, twin}) {
    const QJsonObject dump = Dump(name);
    EXPECT_EQ(V1Title(dump), QStringLiteral("Written by id3v2")) << name.toStdString();
    EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("Old title")});
    EXPECT_EQ(Texts(dump, "APIC:"), Texts(before, "APIC:"));
    EXPECT_EQ(dump[QStringLiteral("audio_md5")], before[QStringLiteral("audio_md5")]);
  }
}

// Section 1 gives F a longer title (its picture moves: a record, kept until
// the run's end), section 2 puts its ID3v1 title back (a save within one
// page); 600 other files follow. A second process looks at the folder again
// and again meanwhile (tagdump, which finishes what killed saves left). The
// run reports success and deletes its data file; F has the new title and its
// old ID3v1 title under both names, and no record is left.
TEST_F(MassUpdateRecords, AnotherProcessLookingDuringARunUndoesNoneOfItsSaves) {
  const QString music = dir_ + QStringLiteral("/music"), other = dir_ + QStringLiteral("/other name");
  QDir().mkpath(music);
  QDir().mkpath(other);
  const QString song = Make(music + QStringLiteral("/F.mp3"),
                            R"({"v2":3,"frames":[["T","TIT2","Old title"],["APIC",20000]],"v1":{"title":"old v1"}})");
  const QString twin = other + QStringLiteral("/F.mp3");
  ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
  const QJsonObject before = Dump(song);
  QList<QByteArray> lines{"[Files]", "Count=602",
                          "[File1]", "Path=" + song.toUtf8(), "TIT2=A title much longer than the old one",
                          "ID3V1-Title=New",
                          "[File2]", "Path=" + song.toUtf8(), "ID3V1-Title=old v1"};
  const QString model = Make(dir_ + QStringLiteral("/model.mp3"),
                             R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]]})");
  for (int i = 1; i <= 600; ++i) {
    const QString f = music + QStringLiteral("/f%1.mp3").arg(i);
    ASSERT_TRUE(QFile::copy(model, f));
    lines << "[File" + QByteArray::number(i + 2) + "]" << "Path=" + f.toUtf8()
          << "TIT2=A much longer title " + QByteArray::number(i);
  }
  const QString data = dir_ + QStringLiteral("/update.ini");
  ASSERT_TRUE(testsupport::writeFile(data, DataFile(lines)));

  QProcess orvelle;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  orvelle.setProcessEnvironment(env);
  const QStringList program = Program(data);
  orvelle.start(program.front(), program.mid(1));
  ASSERT_TRUE(orvelle.waitForStarted());
  int looks = 0;
  while (!orvelle.waitForFinished(1)) {
    // A look may meet a save under way: it then says the file changed while
    // it read, which is all a reader can say; it must never fail otherwise.
    const auto look = run(testsupport::binDir() + QStringLiteral("/tagdump"), {song});
    if (look.exitCode != 0)
      EXPECT_TRUE(look.exitCode == 1 && look.out.contains("changed on disk since it was read"))
          << look.exitCode << " " << look.out.constData() << look.err.constData();
    ++looks;
    ASSERT_LT(looks, 5000) << "the run does not end";
  }
  ASSERT_EQ(orvelle.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(orvelle.exitCode(), 0) << orvelle.readAllStandardError().constData();
  EXPECT_FALSE(QFile::exists(data)) << "a row failed: the data file was kept";
  std::cout << looks << " looks during the run\n";
  EXPECT_GT(looks, 1) << "no look came during the run";
  EXPECT_TRUE(Records(music).isEmpty()) << Records(music).join(' ').toStdString();
  EXPECT_TRUE(OneFile(song, twin));
  for (const QString& name : {song, twin}) {
    const QJsonObject dump = Dump(name);
    EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("A title much longer than the old one")})
        << name.toStdString();
    EXPECT_EQ(V1Title(dump), QStringLiteral("old v1"));
    EXPECT_EQ(Texts(dump, "APIC:"), Texts(before, "APIC:"));
    EXPECT_EQ(dump[QStringLiteral("audio_md5")], before[QStringLiteral("audio_md5")]);
  }
  for (int i = 1; i <= 600; i += 61)
    EXPECT_EQ(Texts(Dump(music + QStringLiteral("/f%1.mp3").arg(i)), "TIT2"),
              QStringList{QStringLiteral("A much longer title %1").arg(i)});
}

// A mass update over an album library killed (SIGKILL, by strace) at each
// step of its records' life: a file's mark, the flushes that put a group's
// record (in the library's folder, which holds every album) on the disk
// before any file is written, a write into a file, the end's sync, a mark's
// removal, a record's removal. After one look at every album each file
// holds, byte for byte, its old bytes or the whole new ones, no record is
// left anywhere in the library and no file is marked.
TEST_F(MassUpdateRecords, KilledAtEachStepOfItsRecordsEveryFileOfALibraryIsWhole) {
  if (run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "no strace";
  const QString model = Make(dir_ + QStringLiteral("/model.mp3"), kCoveredModel);
  const QByteArray old = testsupport::readFile(model);
  const QList<QByteArray> change{"TIT2=A title much longer than the old one", "ID3V1-Title=New"};
  const QString data = dir_ + QStringLiteral("/update.ini");
  const QByteArray fresh = WholeRunBytes(dir_ + QStringLiteral("/whole"), model, change, data);
  ASSERT_NE(fresh, old);
  // Counted by strace thread by thread: each of the run's threads saves two
  // albums or more, and its main thread ends the run (a sync, the marks'
  // removal, two syncs, the records' removal).
  const char* kills[] = {"fsetxattr:when=1",    "fsetxattr:when=3",    "fdatasync:when=1", "fsync:when=1",
                         "syncfs:when=1",       "pwrite64:when=1",     "pwrite64:when=5",
                         "fremovexattr:when=1", "fremovexattr:when=7", "unlink:when=1"};
  int killed = 0, recordsLeft = 0, newFiles = 0;
  for (const char* kill : kills) {
    SCOPED_TRACE(kill);
    const QString base = dir_ + QStringLiteral("/killed at ") + QString::fromLatin1(kill).replace(u':', u' ');
    const QStringList files = MakeLibrary(base, model);
    ASSERT_TRUE(testsupport::writeFile(data, Update(files, change)));
    const auto r = KilledRun(data, kill);
    killed += r.exitCode != 0;
    recordsLeft += RecordsBelow(base).size();
    // The look at every album.
    const auto look = run(testsupport::binDir() + QStringLiteral("/tagdump"), files, QByteArray(), 60000);
    EXPECT_EQ(look.exitCode, 0) << look.out.right(1000).constData() << look.err.constData();
    EXPECT_EQ(RecordsBelow(base), QStringList());
    for (const QString& f : files) {
      const QByteArray now = testsupport::readFile(f);
      EXPECT_TRUE(now == old || now == fresh) << f.toStdString() << " is neither old nor new";
      EXPECT_FALSE(Marked(f)) << f.toStdString();
      newFiles += now == fresh;
    }
  }
  std::cout << killed << " of " << std::size(kills) << " runs killed; " << recordsLeft << " records left for the look; "
            << newFiles << " files new\n";
  EXPECT_GE(killed, static_cast<int>(std::size(kills)) - 1) << "the kills missed the run";
  EXPECT_GT(recordsLeft, 0) << "no kill fell between a record and the end of the run";
}

// Where a run's records lie in many folders (one in each album: the
// library's folder is not the user's to write), the end of a run takes the
// marks off its files and syncs that before it removes their records,
// whose folders it does not flush: a power cut may bring a removed record
// back. Such a record has to be harmless, even after
// a later save of its files. The run is killed at its first record's removal
// (every file new, its mark already gone: what a power cut that lost the
// removals leaves); the records are moved out of sight while a second run
// puts the old ID3v1 title back (each file then holds the new ID3v2 tag and
// the old ID3v1 one, which a record whose files' marks counted would take
// for a torn save and undo), and then put back. The look removes them and
// writes nothing: every file keeps its bytes.
TEST_F(MassUpdateRecords, ARecordThatComesBackAfterItsRunEndedWritesNothingBack) {
  if (run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "no strace";
  const QString model = Make(dir_ + QStringLiteral("/model.mp3"), kCoveredModel);
  const QStringList files = MakeLibrary(dir_ + QStringLiteral("/Library"), model);
  NotTheUsers(dir_ + QStringLiteral("/Library"), {QStringLiteral("Artist 1"), QStringLiteral("Artist 2")});
  const QString data = dir_ + QStringLiteral("/update.ini");
  ASSERT_TRUE(testsupport::writeFile(data, Update(files, {"TIT2=A title much longer than the old one",
                                                          "ID3V1-Title=New"})));
  const auto r = KilledRun(data, "unlink:when=1");
  ASSERT_NE(r.exitCode, 0) << "the run was not killed";
  const QString aside = dir_ + QStringLiteral("/aside");
  ASSERT_TRUE(QDir().mkpath(aside));
  QList<QPair<QString, QString>> moved;
  for (const QString& folder : FoldersOf(files))
    for (const QString& record : Records(folder)) {
      const QString to = aside + QStringLiteral("/%1").arg(moved.size());
      ASSERT_EQ(::rename(QFile::encodeName(folder + u'/' + record).constData(), QFile::encodeName(to).constData()), 0);
      moved.append({folder + u'/' + record, to});
    }
  ASSERT_GE(moved.size(), FoldersOf(files).size()) << "a record in each album";
  for (const QString& f : files) {
    EXPECT_FALSE(Marked(f)) << f.toStdString() << ": marked while its record goes";
    EXPECT_EQ(Texts(Dump(f), "TIT2"), QStringList{QStringLiteral("A title much longer than the old one")});
  }

  ASSERT_TRUE(testsupport::writeFile(data, Update(files, {"ID3V1-Title=old v1"})));
  const QStringList program = Program(data);
  ASSERT_EQ(run(program.front(), program.mid(1), QByteArray(), 60000, {QStringLiteral("QT_QPA_PLATFORM=offscreen")})
                .exitCode,
            0);
  QList<QByteArray> md5s;
  for (const QString& f : files) md5s << Md5(f);
  for (const auto& [record, to] : moved)
    ASSERT_EQ(::rename(QFile::encodeName(to).constData(), QFile::encodeName(record).constData()), 0);

  const auto look = run(testsupport::binDir() + QStringLiteral("/tagdump"), files, QByteArray(), 60000);
  EXPECT_EQ(look.exitCode, 0) << look.err.constData();
  for (const QString& folder : FoldersOf(files)) EXPECT_EQ(Records(folder), QStringList()) << folder.toStdString();
  for (int i = 0; i < files.size(); ++i) {
    EXPECT_EQ(Md5(files[i]), md5s[i]) << files[i].toStdString() << ": the look wrote into it";
    const QJsonObject dump = Dump(files[i]);
    EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("A title much longer than the old one")});
    EXPECT_EQ(V1Title(dump), QStringLiteral("old v1"));
  }
}

// Where a run over an album library lays its records, seen after a kill at
// its first write into a file: in the library's folder, which holds every
// album, one for each group of saves; where that folder is not the user's
// to write, one in each album beside its files. Either way the look at
// every album finishes them all, through marks of this build and of an
// earlier one alike.
TEST_F(MassUpdateRecords, ARunOverAlbumsKeepsItsRecordsInTheLibraryOrElseBesideTheFiles) {
  if (run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "no strace";
  const QString model = Make(dir_ + QStringLiteral("/model.mp3"), kCoveredModel);
  const QByteArray old = testsupport::readFile(model);
  const QString data = dir_ + QStringLiteral("/update.ini");
  const QList<QByteArray> change{"TIT2=A title much longer than the old one"};
  const QByteArray fresh = WholeRunBytes(dir_ + QStringLiteral("/whole"), model, change, data);
  ASSERT_NE(fresh, old);
  for (const bool theUsers : {true, false}) {
    SCOPED_TRACE(theUsers ? "the library the user's" : "the library not the user's");
    const QString library = dir_ + (theUsers ? QStringLiteral("/Mine") : QStringLiteral("/Not mine"));
    const QStringList files = MakeLibrary(library, model);
    if (!theUsers) NotTheUsers(library, {QStringLiteral("Artist 1"), QStringLiteral("Artist 2")});
    ASSERT_TRUE(testsupport::writeFile(data, Update(files, change)));
    const auto r = KilledRun(data, "pwrite64:when=1");
    ASSERT_NE(r.exitCode, 0) << "the run was not killed";
    const QStringList records = RecordsBelow(library);
    ASSERT_FALSE(records.isEmpty()) << "the kill left no record";
    QStringList folders;
    for (const QString& record : records) {
      const QString folder = QFileInfo(record).path();
      if (!folders.contains(folder)) folders << folder;
    }
    // Above the albums (the library's folder, or an artist's where a
    // group's saves are of that artist alone), or in the albums.
    for (const QString& folder : folders)
      EXPECT_EQ(folder.count(u'/') == 1, !theUsers) << folder.toStdString() << ": " << records.join(u' ').toStdString();
    if (theUsers) EXPECT_LT(records.size(), FoldersOf(files).size()) << "a record for each album";
    else EXPECT_GT(folders.size(), 1);
    // Every marked file torn as a killed write leaves one (its first three
    // pages new): the look finds its record and puts it right.
    int torn = 0;
    for (int i = 0; i < files.size(); ++i) {
      const QByteArray name = QFile::encodeName(files[i]);
      if (!Marked(files[i]) || testsupport::readFile(files[i]) != old) continue;
      const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, fresh.constData(), 3 * 4096, 0), 3 * 4096);
      ::close(fd);
      ++torn;
    }
    EXPECT_GT(torn, 0) << "no file was marked";
    EXPECT_EQ(run(testsupport::binDir() + QStringLiteral("/tagdump"), files, QByteArray(), 60000).exitCode, 0);
    EXPECT_EQ(RecordsBelow(library), QStringList());
    for (const QString& f : files) {
      EXPECT_FALSE(Marked(f)) << f.toStdString();
      const QByteArray now = testsupport::readFile(f);
      EXPECT_TRUE(now == old || now == fresh) << f.toStdString() << " is neither old nor new";
    }
  }
}

// A run over an album killed as it removed its files' marks after their
// record had gone (at its first fremovexattr) leaves marks that name no
// record. A mass update of another file of the album, through its look at
// the folder, drops every one of them: on the test's own file system, and on
// Btrfs (a loop image), where each folder gets a record of its own.
TEST_F(MassUpdateRecords, AMassUpdatesLookDropsMarksThatNameNoRecord) {
  if (run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "no strace";
  testsupport::LoopMount btrfs;
  const QString why = btrfs.Make(QStringLiteral("btrfs"), dir_);
  if (!why.isEmpty()) std::cout << "Btrfs not tried: " << why.toStdString() << "\n";
  QStringList places{dir_ + QStringLiteral("/here")};
  if (why.isEmpty()) places << btrfs.Root();
  for (const QString& place : places) {
    SCOPED_TRACE(place.toStdString());
    const QString album = place + QStringLiteral("/Album");
    ASSERT_TRUE(QDir().mkpath(album));
    QStringList files;
    for (int t = 1; t <= 4; ++t) files << Make(album + QStringLiteral("/%1 track.mp3").arg(t), kCoveredModel);
    const QString data = place + QStringLiteral("/update.ini");
    ASSERT_TRUE(testsupport::writeFile(data, Update(files.mid(0, 3), {"TIT2=A title much longer than the old one"})));
    ASSERT_NE(KilledRun(data, "fremovexattr:when=1").exitCode, 0) << "the run was not killed";
    ASSERT_EQ(Records(album), QStringList()) << "the kill came before the record went";
    int marked = 0;
    for (const QString& f : files) marked += Marked(f);
    ASSERT_GE(marked, 2) << "the kill left no marks to drop";
    ASSERT_TRUE(testsupport::writeFile(data, Update({files.back()}, {"TPUB=After the kill"})));
    const QStringList program = Program(data);
    ASSERT_EQ(run(program.front(), program.mid(1), QByteArray(), 60000, {QStringLiteral("QT_QPA_PLATFORM=offscreen")})
                  .exitCode,
              0);
    for (const QString& f : files) EXPECT_FALSE(Marked(f)) << f.toStdString();
    EXPECT_EQ(Records(album), QStringList());
  }
}
