#pragma once
// A folder holding hidden copies as killed saves and transfers leave them,
// one held by a live process, and entries that only look like copies: what
// a save or a transfer into that folder must remove and what it must keep.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stalecopies {

// What a killed save or transfer leaves: the start of the MP3 file it was
// copied from (here an ID3v2 header and what follows it).
inline QByteArray CopyStart() { return QByteArray("ID3\x04\x00\x00", 6) + QByteArray(4090, 'j'); }

// Copies left by processes that died: nobody holds them. One begins with an
// ID3v2 header, one was killed before it got a byte, one begins with an
// MPEG audio frame (a file without an ID3v2 tag).
inline const QString kStale = QStringLiteral(".orvelle-St4le9");
inline const QString kStaleEmpty = QStringLiteral(".orvelle-Empty0");
inline const QString kStaleAudio = QStringLiteral(".orvelle-Mpeg00");
inline const QStringList kStaleCopies = {kStale, kStaleEmpty, kStaleAudio};
// A copy another live process holds under its lock.
inline const QString kHeld = QStringLiteral(".orvelle-He1dXy");
// A user's own notes that only have a copy's name, and their text.
inline const QString kUsersOwn = QStringLiteral(".orvelle-abc123");
inline const QByteArray kUsersText = "my own notes\nnot a copy of anything\n";
// A copy of another user (made only when run as root, who can give files away).
inline const QString kOtherOwners = QStringLiteral(".orvelle-nobdy1");

// Everything else that must stay: names beside the pattern (each holding
// what a copy holds, so that only the name keeps it), a second name of a
// file, a link to a file, a folder, a FIFO, a user's own file.
inline const QStringList kLookalikes = {
    QStringLiteral(".orvelle-abc"),         QStringLiteral(".orvelle-ABCDEFG"), QStringLiteral(".orvelle-AB_DEF"),
    QStringLiteral("x.orvelle-ABCDEF"),     QStringLiteral(".orvelle-ABCDEF.mp3"), QStringLiteral(".Orvelle-ABCDEF"),
    QStringLiteral(".orvelle-Link12"),      QStringLiteral(".orvelle-Dir123"),  QStringLiteral(".orvelle-Fifo12"),
    QStringLiteral(".orvelle-Hard01"),      kUsersOwn,                          QStringLiteral("target.bin")};

// Holds an exclusive flock on a file from another process until destroyed.
class Holder {
 public:
  explicit Holder(const QString& path) {
    proc_.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import fcntl, sys, time\n"
                                "f = open(sys.argv[1], 'rb')\n"
                                "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                "print('held', flush=True)\n"
                                "time.sleep(600)\n"),
                 path});
    EXPECT_TRUE(proc_.waitForStarted());
    while (!proc_.readAllStandardOutput().contains("held") && proc_.state() == QProcess::Running)
      proc_.waitForReadyRead(5000);
  }
  ~Holder() { release(); }
  void release() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished();
    }
  }

 private:
  QProcess proc_;
};

// True when nobody holds a lock on the file.
inline bool unlocked(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Fills `folder` with the stale copies, the held copy (held by the returned
// holder), the lookalikes and, when run as root, another user's copy.
inline std::unique_ptr<Holder> make(const QString& folder) {
  const QByteArray start = CopyStart();
  testsupport::writeFile(folder + QLatin1Char('/') + kStale, start);
  testsupport::writeFile(folder + QLatin1Char('/') + kStaleEmpty, QByteArray());
  testsupport::writeFile(folder + QLatin1Char('/') + kStaleAudio, QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\x55'));
  testsupport::writeFile(folder + QLatin1Char('/') + kHeld, start);
  for (const QString& name : kLookalikes) {
    const QByteArray p = QFile::encodeName(folder + QLatin1Char('/') + name);
    if (name.endsWith(QLatin1String("Link12"))) {
      EXPECT_EQ(::symlink("target.bin", p.constData()), 0);
    } else if (name.endsWith(QLatin1String("Dir123"))) {
      EXPECT_EQ(::mkdir(p.constData(), 0700), 0);
    } else if (name.endsWith(QLatin1String("Fifo12"))) {
      EXPECT_EQ(::mkfifo(p.constData(), 0600), 0);
    } else if (name.endsWith(QLatin1String("Hard01"))) {
      testsupport::writeFile(folder + QStringLiteral("/kept.mp3"), start);
      EXPECT_EQ(::link(QFile::encodeName(folder + QStringLiteral("/kept.mp3")).constData(), p.constData()), 0);
    } else if (name == kUsersOwn) {
      testsupport::writeFile(folder + QLatin1Char('/') + name, kUsersText);
      const struct timespec in2020[2] = {{1577836800, 0}, {1577836800, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, p.constData(), in2020, 0), 0);
    } else {
      testsupport::writeFile(folder + QLatin1Char('/') + name, start);
    }
  }
  if (::geteuid() == 0) {
    const QByteArray p = QFile::encodeName(folder + QLatin1Char('/') + kOtherOwners);
    testsupport::writeFile(folder + QLatin1Char('/') + kOtherOwners, start);
    EXPECT_EQ(::chown(p.constData(), 65534, 65534), 0);
  }
  return std::make_unique<Holder>(folder + QLatin1Char('/') + kHeld);
}

// Every hidden entry of the folder.
inline QStringList hidden(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

// After a save or transfer into the folder: the stale copies gone, all the
// rest there as it was (the link still a link to its target, the user's
// notes with their text and their date).
inline void expectCleaned(const QString& folder) {
  const QStringList names = hidden(folder);
  for (const QString& name : kStaleCopies) EXPECT_FALSE(names.contains(name)) << folder.toStdString() << " " << name.toStdString();
  EXPECT_TRUE(names.contains(kHeld)) << folder.toStdString();
  for (const QString& name : kLookalikes) EXPECT_TRUE(names.contains(name)) << name.toStdString();
  EXPECT_EQ(names.contains(kOtherOwners), ::geteuid() == 0) << "another user's copy";
  EXPECT_EQ(QFileInfo(folder + QStringLiteral("/.orvelle-Link12")).symLinkTarget(),
            QFileInfo(folder + QStringLiteral("/target.bin")).absoluteFilePath());
  EXPECT_EQ(testsupport::readFile(folder + QStringLiteral("/target.bin")), CopyStart());
  EXPECT_EQ(testsupport::readFile(folder + QLatin1Char('/') + kUsersOwn), kUsersText);
  EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + kUsersOwn).lastModified().toSecsSinceEpoch(), 1577836800);
}

}  // namespace stalecopies
