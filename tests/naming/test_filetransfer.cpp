// Moving and copying files into other folders, on one file system and
// across two: nothing replaced unasked, nothing lost, copies exact.
#include "naming/FileTransfer.h"
#include "naming/FolderPath.h"
#include "naming/OrganiseRun.h"
#include "tagmodel/MP3.h"
#include "platform/pathbytes.h"
#include "stalecopies.h"
#include "tests/support/fusestick.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <map>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

using filetransfer::Result;

namespace {

QByteArray pattern(int size, char seed) {
  QByteArray b(size, '\0');
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return b;
}

struct stat statOf(const QString& p) {
  struct stat st {};
  ::stat(platform::pathToBytes(p).constData(), &st);
  return st;
}

bool exists(const QString& p) {
  struct stat st {};
  return ::lstat(platform::pathToBytes(p).constData(), &st) == 0;
}

// Names of any bytes: QFile would turn what is not UTF-8 into other names.
bool writeBytes(const QString& p, const QByteArray& data) {
  FILE* f = ::fopen(platform::pathToBytes(p).constData(), "wb");
  if (!f) return false;
  const bool ok = ::fwrite(data.constData(), 1, size_t(data.size()), f) == size_t(data.size());
  return ::fclose(f) == 0 && ok;
}

// A folder on a file system other than the test's own, or "" where there is none.
QString otherFileSystemDir() {
  const QString base = QStringLiteral("/dev/shm");
  if (!QFileInfo(base).isDir()) return QString();
  const QString local = testsupport::makeTempDir(QStringLiteral("probe"));
  if (statOf(base).st_dev == statOf(local).st_dev) return QString();
  static int made = 0;
  const QString d = base + QStringLiteral("/orvelle-test-%1-%2").arg(::getpid()).arg(++made);
  QDir().mkpath(d);
  return d;
}

}  // namespace

TEST(FileTransfer, MoveAndCopyNeverReplaceUnasked) {
  const QString a = testsupport::makeTempDir(QStringLiteral("a")), b = testsupport::makeTempDir(QStringLiteral("b"));
  const QByteArray one = pattern(5000, 1), two = pattern(7000, 2);
  ASSERT_TRUE(testsupport::writeFile(a + "/song.mp3", one));
  ASSERT_TRUE(testsupport::writeFile(b + "/song.mp3", two));

  for (bool move : {true, false}) {
    const auto o = move ? filetransfer::MoveFile(a + "/song.mp3", b + "/song.mp3")
                        : filetransfer::CopyFile(a + "/song.mp3", b + "/song.mp3");
    EXPECT_EQ(o.result, Result::Exists) << move;
    EXPECT_EQ(testsupport::readFile(a + "/song.mp3"), one);
    EXPECT_EQ(testsupport::readFile(b + "/song.mp3"), two);
  }
  EXPECT_EQ(QDir(b).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left behind";
}

TEST(FileTransfer, TheSourceItselfIsNeverReplaced) {
  const QString a = testsupport::makeTempDir(QStringLiteral("self"));
  const QByteArray one = pattern(3000, 5);
  ASSERT_TRUE(testsupport::writeFile(a + "/x.mp3", one));
  // Destination folder = the file's own folder, even through another spelling.
  for (const QString& to : {a + "/x.mp3", a + "/./x.mp3"}) {
    for (bool move : {true, false}) {
      const auto o = move ? filetransfer::MoveFile(a + "/x.mp3", to, true)
                          : filetransfer::CopyFile(a + "/x.mp3", to, true);
      EXPECT_EQ(o.result, Result::SameFile);
      EXPECT_EQ(testsupport::readFile(a + "/x.mp3"), one);
    }
  }
  EXPECT_TRUE(filetransfer::SameFile(a + "/x.mp3", a + "/./x.mp3"));
}

// The file reached through folders or a name spelled in another case.
// Where names have case (the test's own folder) that is another file: a
// clash, both files kept. On exFAT through FUSE (where it mounts here), which
// gives each spelling an inode number of its own, it is the file itself: a
// copy has nothing to do, and a move leaves it in its folder, giving it no
// more than the case of its name; another file of that name in any case is
// still a clash there.
TEST(FileTransfer, TheFileItselfThroughAnotherCase) {
  const QByteArray mine = pattern(6000, 9), other = pattern(4000, 4), theirs = pattern(5000, 6),
                   sameSizeAsMine = pattern(6000, 6);
  struct Case {
    const char* name;
    const char* from;  // below the folder: lc/songs/x.mp3 (mine) or y.mp3 (other)
    const char* to;
    bool move;
    Result caseless;
    QStringList after;  // lc/songs where names have no case
    bool sameSize = false;  // where names have case, another file of mine's size is at `to`
  };
  const QStringList both{QStringLiteral("x.mp3"), QStringLiteral("y.mp3")};
  const Case cases[] = {
      {"a move through folders in another case", "lc/songs/x.mp3", "LC/Songs/x.mp3", true, Result::SameFile, both},
      {"a copy through folders in another case", "lc/songs/x.mp3", "LC/Songs/x.mp3", false, Result::SameFile, both},
      {"a move through folders and a name in another case", "lc/songs/x.mp3", "LC/Songs/X.mp3", true, Result::Ok,
       {QStringLiteral("X.mp3"), QStringLiteral("y.mp3")}},
      {"a copy through folders and a name in another case", "lc/songs/x.mp3", "LC/Songs/X.mp3", false,
       Result::SameFile, both},
      {"another file's name through folders in another case", "lc/songs/y.mp3", "LC/Songs/X.mp3", true,
       Result::Exists, both},
      // Only the folder's listing can tell these from the file itself.
      {"a move to a name in another case that another file of the same size has", "lc/songs/x.mp3",
       "lc/songs/X.mp3", true, Result::Ok, {QStringLiteral("X.mp3"), QStringLiteral("y.mp3")}, true},
      {"a copy through folders in another case where another file of the same size is", "lc/songs/x.mp3",
       "LC/Songs/x.mp3", false, Result::SameFile, both, true},
  };
  const auto transfer = [](const Case& c, const QString& root) {
    const QString from = root + u'/' + QString::fromUtf8(c.from), to = root + u'/' + QString::fromUtf8(c.to);
    return c.move ? filetransfer::MoveFile(from, to) : filetransfer::CopyFile(from, to);
  };
  const auto fill = [&](const QString& root, bool cased, const char* to, bool sameSize) {
    QDir(root + QStringLiteral("/lc")).removeRecursively();
    QDir(root + QStringLiteral("/LC")).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(root + QStringLiteral("/lc/songs")));
    EXPECT_TRUE(writeBytes(root + QStringLiteral("/lc/songs/x.mp3"), mine));
    EXPECT_TRUE(writeBytes(root + QStringLiteral("/lc/songs/y.mp3"), other));
    if (cased) {
      EXPECT_TRUE(QDir().mkpath(root + QStringLiteral("/LC/Songs")));
      EXPECT_TRUE(writeBytes(root + u'/' + QString::fromUtf8(to), sameSize ? sameSizeAsMine : theirs));
    }
  };
  const QString cased = testsupport::makeTempDir(QStringLiteral("cased"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("with case: ") + c.name);
    fill(cased, true, c.to, c.sameSize);
    EXPECT_EQ(transfer(c, cased).result, Result::Exists);
    EXPECT_EQ(testsupport::readFile(cased + QStringLiteral("/lc/songs/x.mp3")), mine);
    EXPECT_EQ(testsupport::readFile(cased + QStringLiteral("/lc/songs/y.mp3")), other);
    EXPECT_EQ(testsupport::readFile(cased + u'/' + QString::fromUtf8(c.to)), c.sameSize ? sameSizeAsMine : theirs);
  }

  testsupport::FuseStick stick;
  if (const QString why = stick.Make(testsupport::FuseStick::Kind::ExFat, testsupport::makeTempDir(QStringLiteral("stick")));
      !why.isEmpty())
    GTEST_SKIP() << "exFAT: " << why.toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("exFAT: ") + c.name);
    fill(stick.Root(), false, c.to, c.sameSize);
    EXPECT_EQ(transfer(c, stick.Root()).result, c.caseless);
    QStringList listed = QDir(stick.Root() + QStringLiteral("/lc/songs")).entryList(QDir::Files | QDir::Hidden);
    listed.sort();
    EXPECT_EQ(listed, c.after);
    const QString x = stick.Root() + QStringLiteral("/lc/songs/") + c.after.first();
    EXPECT_EQ(testsupport::readFile(x), mine);
    EXPECT_EQ(testsupport::readFile(stick.Root() + QStringLiteral("/lc/songs/y.mp3")), other);
  }
}

TEST(FileTransfer, ReplaceTakesACompleteCopy) {
  const QString a = testsupport::makeTempDir(QStringLiteral("ra")), b = testsupport::makeTempDir(QStringLiteral("rb"));
  const QByteArray one = pattern(9000, 3);
  ASSERT_TRUE(testsupport::writeFile(a + "/s.mp3", one));
  ASSERT_TRUE(testsupport::writeFile(b + "/s.mp3", "old"));
  EXPECT_TRUE(filetransfer::CopyFile(a + "/s.mp3", b + "/s.mp3", true).ok());
  EXPECT_EQ(testsupport::readFile(b + "/s.mp3"), one);
  EXPECT_EQ(testsupport::readFile(a + "/s.mp3"), one);
  ASSERT_TRUE(testsupport::writeFile(b + "/s.mp3", "old"));
  EXPECT_TRUE(filetransfer::MoveFile(a + "/s.mp3", b + "/s.mp3", true).ok());
  EXPECT_EQ(testsupport::readFile(b + "/s.mp3"), one);
  EXPECT_FALSE(exists(a + "/s.mp3"));
}

TEST(FileTransfer, CopyKeepsBytesTimesAndModeAndNamesOfAnyBytes) {
  const QString a = testsupport::makeTempDir(QStringLiteral("ca")), b = testsupport::makeTempDir(QStringLiteral("cb"));
  const QString name = platform::pathFromBytes(QByteArray("caf\xE9 \xE2\x80\x93 1.mp3"));
  const QByteArray data = pattern(3 * 1024 * 1024 + 17, 9);
  ASSERT_TRUE(writeBytes(a + "/" + name, data));
  ::chmod(platform::pathToBytes(a + "/" + name).constData(), 0640);
  const struct timespec old[2] = {{1000000000, 5}, {1100000000, 123456789}};
  ::utimensat(AT_FDCWD, platform::pathToBytes(a + "/" + name).constData(), old, 0);

  ASSERT_TRUE(filetransfer::CopyFile(a + "/" + name, b + "/" + name).ok());
  // cmp gets the names as bytes through a shell-free argument list of its own.
  const auto r = testsupport::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cmp -- \"$1\"/* \"$2\"/*"),
                                  QStringLiteral("sh"), a, b});
  EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
  const struct stat s = statOf(a + "/" + name), d = statOf(b + "/" + name);
  EXPECT_EQ(d.st_mtim.tv_sec, s.st_mtim.tv_sec);
  EXPECT_EQ(d.st_mtim.tv_nsec, s.st_mtim.tv_nsec);
  EXPECT_EQ(d.st_mode & 07777, 0640u);
}

// A copy by a member of the file's group keeps the group (not the copier's
// own), the mode and the extended attributes; its owner is the copier, who
// may not give a file away. Root's copy keeps the owner too.
TEST(FileTransfer, ACopyKeepsGroupModeAndAttributesAsFarAsTheUserMaySetThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 4242;  // a group the user is a member of
  const QString a = testsupport::makeTempDir(QStringLiteral("ga")), b = testsupport::makeTempDir(QStringLiteral("gb"));
  for (const QString& top : {a, b})
    for (QString at = top; at != "/" && !at.isEmpty(); at = QFileInfo(at).path())
      ::chmod(platform::pathToBytes(at).constData(), statOf(at).st_mode | 0005);
  ::chmod(platform::pathToBytes(b).constData(), 0777);
  const struct Case {
    const char* name;
    bool asUser;
    uid_t ownerAfter;
  } cases[] = {{"a group member copies root's file", true, kUser}, {"root copies it", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString from = a + QStringLiteral("/%1.mp3").arg(&c - cases), to = b + QStringLiteral("/%1.mp3").arg(&c - cases);
    ASSERT_TRUE(writeBytes(from, pattern(70000, 3)));
    const QByteArray src = platform::pathToBytes(from);
    ASSERT_EQ(::chown(src.constData(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(src.constData(), 0644), 0);
    const bool xattrs = ::setxattr(src.constData(), "user.orvelle.note", "kept", 4, 0) == 0;
    ASSERT_EQ(testsupport::inChildAs(c.asUser, kUser, kGroup, [&] { return filetransfer::CopyFile(from, to).ok() ? 0 : 91; }),
              0);
    const struct stat d = statOf(to);
    EXPECT_EQ(d.st_uid, c.ownerAfter);
    EXPECT_EQ(d.st_gid, kGroup);
    EXPECT_EQ(d.st_mode & 07777, 0644u);
    if (xattrs) {
      char value[16] = {};
      EXPECT_EQ(::getxattr(platform::pathToBytes(to).constData(), "user.orvelle.note", value, sizeof value), 4);
      EXPECT_EQ(std::string(value), "kept");
    }
    EXPECT_EQ(testsupport::readFile(to), pattern(70000, 3));
  }
}

TEST(FileTransfer, MoveAcrossFileSystemsKeepsTheFileAndRemovesTheSource) {
  const QString other = otherFileSystemDir();
  if (other.isEmpty()) GTEST_SKIP() << "no second file system (tmpfs at /dev/shm) here";
  const QString local = testsupport::makeTempDir(QStringLiteral("xfs"));
  const QByteArray data = pattern(2 * 1024 * 1024 + 3, 4);
  ASSERT_TRUE(testsupport::writeFile(other + "/a.mp3", data));
  const QByteArray hash = QCryptographicHash::hash(data, QCryptographicHash::Sha256);

  ASSERT_TRUE(filetransfer::MoveFile(other + "/a.mp3", local + "/a.mp3").ok());
  EXPECT_FALSE(exists(other + "/a.mp3"));
  EXPECT_EQ(QCryptographicHash::hash(testsupport::readFile(local + "/a.mp3"), QCryptographicHash::Sha256), hash);

  // And back, onto a file of that name: refused, both stay.
  ASSERT_TRUE(testsupport::writeFile(other + "/a.mp3", "other"));
  EXPECT_EQ(filetransfer::MoveFile(local + "/a.mp3", other + "/a.mp3").result, Result::Exists);
  EXPECT_EQ(testsupport::readFile(other + "/a.mp3"), QByteArray("other"));
  EXPECT_TRUE(exists(local + "/a.mp3"));

  // A cancelled copy leaves no partial file and keeps the source.
  int asked = 0;
  const auto o = filetransfer::MoveFile(local + "/a.mp3", other + "/b.mp3", false, [&] { return ++asked > 1; });
  EXPECT_EQ(o.result, Result::Cancelled);
  EXPECT_TRUE(exists(local + "/a.mp3"));
  EXPECT_EQ(QDir(other).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.mp3")});
  QDir(other).removeRecursively();
}

// A transfer killed in the middle of its copy (a child process that SIGKILLs
// itself between two blocks) leaves its hidden copy unlocked; the next
// transfer into that folder that makes a copy (a copy, a replacing copy, a
// move from another file system) removes it and every other copy no live
// process holds, and keeps a held copy and whatever only looks like a copy.
TEST(FileTransfer, CopiesOfKilledTransfersGoWithTheNext) {
  const QString src = testsupport::makeTempDir(QStringLiteral("ksrc"));
  // It begins as an MP3 file does (an ID3v2 header), as the copy a killed
  // transfer leaves then does: only such a copy is taken for one.
  const QByteArray data = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + pattern(4 * 1024 * 1024 - 10, 6);
  ASSERT_TRUE(testsupport::writeFile(src + "/big.mp3", data));
  const QString other = otherFileSystemDir();
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    if (kind == 2 && other.isEmpty()) continue;
    const QString dest = testsupport::makeTempDir(QStringLiteral("kdst"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int blocks = 0;
      filetransfer::CopyFile(src + "/big.mp3", dest + "/big.mp3", false, [&] {
        if (++blocks == 2) ::raise(SIGKILL);
        return false;
      });
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const QStringList left = QDir(dest).entryList({".orvelle-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(stalecopies::unlocked(dest + "/" + left[0]));
    EXPECT_FALSE(exists(dest + "/big.mp3"));

    auto holder = stalecopies::make(dest);
    filetransfer::Outcome o;
    if (kind == 0) {
      o = filetransfer::CopyFile(src + "/big.mp3", dest + "/song.mp3");
    } else if (kind == 1) {
      ASSERT_TRUE(testsupport::writeFile(dest + "/song.mp3", "old"));
      o = filetransfer::CopyFile(src + "/big.mp3", dest + "/song.mp3", true);
    } else {
      ASSERT_TRUE(testsupport::writeFile(other + "/song.mp3", data));
      o = filetransfer::MoveFile(other + "/song.mp3", dest + "/song.mp3");
    }
    ASSERT_TRUE(o.ok()) << filetransfer::Describe(o.result, o.err).toStdString();
    EXPECT_EQ(testsupport::readFile(dest + "/song.mp3"), data);
    EXPECT_FALSE(exists(dest + "/" + left[0]));
    stalecopies::expectCleaned(dest);
  }
  if (!other.isEmpty()) QDir(other).removeRecursively();
}

TEST(FileTransfer, ASourceThisUserMayNotRemoveStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QString top = testsupport::makeTempDir(QStringLiteral("perm"));
  ::chmod(platform::pathToBytes(top).constData(), 0755);
  const QString from = top + "/ro", to = top + "/dest";
  QDir().mkpath(from);
  QDir().mkpath(to);
  ASSERT_TRUE(testsupport::writeFile(from + "/s.mp3", pattern(4000, 6)));
  ::chmod(platform::pathToBytes(from).constData(), 0755);  // root's, not writable by others
  ::chmod(platform::pathToBytes(to).constData(), 0777);
  QStringList parents;
  for (QString p = top; p != "/" && !p.isEmpty(); p = QFileInfo(p).path()) parents << p;
  for (const QString& p : parents) ::chmod(platform::pathToBytes(p).constData(), statOf(p).st_mode | 0005);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
    const auto o = filetransfer::MoveFile(from + "/s.mp3", to + "/s.mp3");
    _exit(static_cast<int>(o.result));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Result::AccessDenied));
  EXPECT_TRUE(exists(from + "/s.mp3"));
  EXPECT_FALSE(exists(to + "/s.mp3"));
}

// As an ordinary user, a refused move names the side that refused: a source
// folder the user may not remove from, or a destination folder the user may
// not write to, each with the file system's reason.
TEST(MoveCopyRun, ARefusalNamesTheSideThatRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QString top = testsupport::makeTempDir(QStringLiteral("sides"));
  QStringList parents;
  for (QString p = top; p != "/" && !p.isEmpty(); p = QFileInfo(p).path()) parents << p;
  for (const QString& p : parents) ::chmod(platform::pathToBytes(p).constData(), statOf(p).st_mode | 0005);
  struct Side { const char* name; mode_t from, to; bool destinationRefused; };
  const Side sides[] = {{"source", 0755, 0777, false}, {"destination", 0777, 0755, true}};
  for (const Side& side : sides) {
    SCOPED_TRACE(side.name);
    const QString from = top + "/" + side.name + "-from", to = top + "/" + side.name + "-to";
    QDir().mkpath(from);
    QDir().mkpath(to);
    ASSERT_TRUE(testsupport::writeFile(from + "/s.mp3", pattern(3000, 4)));
    ::chmod(platform::pathToBytes(from).constData(), side.from);
    ::chmod(platform::pathToBytes(to).constData(), side.to);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
      int told = 0;
      naming::MoveCopyRun run(
          true, to, {},
          [&](const QString& source, const QString& destination, const QString& cause, bool destinationRefused) {
            told = source == from + "/s.mp3" && destination == to + "/s.mp3" &&
                           cause == QLatin1String("Permission denied") && destinationRefused == side.destinationRefused
                       ? 1
                       : 2;
          },
          {});
      MP3 m;
      m.MP3File_FileName(from + "/s.mp3");
      run.Work(m);
      _exit(told);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(exists(from + "/s.mp3"));
    EXPECT_FALSE(exists(to + "/s.mp3"));
  }
}

// Two selected names of one file that organising would give the same new
// name: which one moves, which stay. Names are "folder/name → folder" below
// one library; `file` tells names of one file (0: a file with one name).
TEST(OrganiseRun, WhichNameOfAFileMovesWhereTwoWouldTakeOneName) {
  struct Name {
    const char* from;
    const char* to;
    int file;
  };
  // Album A in "old" goes to N/A; album B already lies in its place O/B; Fav
  // holds links to a track of each.
  const Name oldA1{"old/A/01 a1.mp3", "N/A", 1}, oldA2{"old/A/02 a2.mp3", "N/A", 0};
  const Name oldA3{"old/A/03 a3.mp3", "N/A", 0}, favA1{"Fav/01 a1.mp3", "N/A", 1};
  const Name placedB1{"O/B/01 b1.mp3", "O/B", 2}, placedB2{"O/B/02 b2.mp3", "O/B", 0};
  const Name favB1{"Fav/01 b1.mp3", "O/B", 2};
  struct Case {
    const char* what;
    std::vector<Name> names;         // in list order
    std::map<int, int> stay;         // name that stays -> name that moves
  } cases[] = {
      {"the favourite listed first", {favA1, favB1, placedB1, placedB2, oldA1, oldA2}, {{0, 4}, {1, 2}}},
      {"the favourite listed last", {placedB1, placedB2, oldA1, oldA2, favA1, favB1}, {{4, 2}, {5, 0}}},
      {"a link under another name: both move", {{"Fav/F01 a1.mp3", "N/A", 1}, oldA1, oldA2}, {}},
      {"both alone in their folders: the first listed moves", {favA1, {"old/A/01 a1.mp3", "N/A", 1}}, {{1, 0}}},
      {"both alone, the other order", {{"old/A/01 a1.mp3", "N/A", 1}, favA1}, {{1, 0}}},
      {"the name already there stays there, alone or not", {favB1, placedB1}, {{0, 1}}},
      // Both tracks of the album are favourites: as many go from either
      // folder to the album's, but only the favourites' folder sends others elsewhere.
      {"a whole album among the favourites",
       {{"Fav/01 a1.mp3", "N/A", 3}, {"Fav/02 a2.mp3", "N/A", 4}, favB1, {"old/A/01 a1.mp3", "N/A", 3},
        {"old/A/02 a2.mp3", "N/A", 4}},
       {{0, 3}, {1, 4}}},
      {"three names of one file", {favA1, {"Best/01 a1.mp3", "N/A", 1}, oldA1, oldA2, oldA3}, {{0, 2}, {1, 2}}},
      {"one name listed twice is one name", {oldA1, oldA1, oldA2}, {}},
      {"two files with one name each", {oldA2, {"Fav/02 a2.mp3", "N/A", 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QList<naming::PlannedMove> moves;
    for (const Name& n : c.names) {
      naming::PlannedMove p;
      p.source = QStringLiteral("/Lib/") + QString::fromUtf8(n.from);
      p.destination = QStringLiteral("/Lib/") + QString::fromUtf8(n.to) + p.source.mid(p.source.lastIndexOf('/'));
      p.device = n.file ? 7 : 0;
      p.inode = quint64(n.file);
      moves << p;
    }
    const QMap<int, int> stay = naming::SecondNamesThatStay(moves);
    EXPECT_EQ(stay.toStdMap(), c.stay);
  }
}

TEST(FolderPath, CleaningAndLevels) {
  struct Case { const char* in; const char* cleaned; bool replaced; };
  const Case cases[] = {
      {"a\\\\\\b", "a\\b", false},   {"\\\\", "", false},          {"\\", "", false},
      {"a/b", "a_b", true},          {"\\x\\", "\\x\\", false},    {"Live: Part 1", "Live_ Part 1", true},
      {"AC_DC\\Live", "AC_DC\\Live", false}, {" - ", " - ", false},
      {"Tab\tBand\\x\x01\x1f\x7fy", "Tab_Band\\x___y", true},
  };
  for (const Case& c : cases) {
    bool replaced = false;
    EXPECT_EQ(folderpath::FolderCheck(QString::fromUtf8(c.in), &replaced), QString::fromUtf8(c.cleaned)) << c.in;
    EXPECT_EQ(replaced, c.replaced) << c.in;
  }
  bool replaced = false;
  EXPECT_EQ(folderpath::Levels(QStringLiteral("\\..\\.\\a\\\\b\\"), &replaced),
            (QStringList{"_", "_", "a", "b"}));
  EXPECT_TRUE(replaced);
  // A leading "." would hide the folder.
  replaced = false;
  EXPECT_EQ(folderpath::Levels(QStringLiteral(".hidden\\....\\a.b"), &replaced),
            (QStringList{"_hidden", "_...", "a.b"}));
  EXPECT_TRUE(replaced);
}

TEST(FolderPath, FoldersStayBelowTheRoot) {
  const QString root = testsupport::makeTempDir(QStringLiteral("root"));
  const QString outside = testsupport::makeTempDir(QStringLiteral("outside"));
  QString folder;
  ASSERT_EQ(folderpath::MakeBelow(root, {"Anna", "Blue"}, &folder), 0);
  EXPECT_EQ(folder, root + "/Anna/Blue");
  EXPECT_TRUE(QFileInfo(folder).isDir());
  // A level that is a link leading out of the root is refused.
  ASSERT_EQ(::symlink(platform::pathToBytes(outside).constData(), platform::pathToBytes(root + "/Evil").constData()), 0);
  EXPECT_NE(folderpath::MakeBelow(root, {"Evil", "x"}, &folder), 0);
  EXPECT_FALSE(QFileInfo::exists(outside + "/x"));
}
