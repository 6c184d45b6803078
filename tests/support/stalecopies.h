#pragma once
// A folder holding hidden copies as killed saves and transfers leave them,
// one held by a live process, and entries that only look like copies: what
// a save or a transfer into that folder must remove and what it must keep.
#include "testsupport.h"

#include <QDir>
#include <QFile>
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

// A copy left by a process that died: nobody holds it.
inline const QString kStale = QStringLiteral(".orvelle-St4le9");
// A copy another live process holds under its lock.
inline const QString kHeld = QStringLiteral(".orvelle-He1dXy");

// Everything else that must stay: names beside the pattern, a link to a
// file, a folder, a FIFO, a file of another user (when run as root the
// owner test is skipped, so it stands in only as a name here).
inline const QStringList kLookalikes = {
    QStringLiteral(".orvelle-abc"),         QStringLiteral(".orvelle-ABCDEFG"), QStringLiteral(".orvelle-AB_DEF"),
    QStringLiteral("x.orvelle-ABCDEF"),     QStringLiteral(".orvelle-ABCDEF.mp3"), QStringLiteral(".Orvelle-ABCDEF"),
    QStringLiteral(".orvelle-Link12"),      QStringLiteral(".orvelle-Dir123"),  QStringLiteral(".orvelle-Fifo12"),
    QStringLiteral("target.bin")};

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

// Fills `folder` with the stale copy, the held copy (held by the returned
// holder) and the lookalikes.
inline std::unique_ptr<Holder> make(const QString& folder) {
  const QByteArray junk(4096, 'j');
  testsupport::writeFile(folder + QLatin1Char('/') + kStale, junk);
  testsupport::writeFile(folder + QLatin1Char('/') + kHeld, junk);
  for (const QString& name : kLookalikes) {
    const QByteArray p = QFile::encodeName(folder + QLatin1Char('/') + name);
    if (name.endsWith(QLatin1String("Link12"))) {
      EXPECT_EQ(::symlink("target.bin", p.constData()), 0);
    } else if (name.endsWith(QLatin1String("Dir123"))) {
      EXPECT_EQ(::mkdir(p.constData(), 0700), 0);
    } else if (name.endsWith(QLatin1String("Fifo12"))) {
      EXPECT_EQ(::mkfifo(p.constData(), 0600), 0);
    } else {
      testsupport::writeFile(folder + QLatin1Char('/') + name, junk);
    }
  }
  return std::make_unique<Holder>(folder + QLatin1Char('/') + kHeld);
}

// Every hidden entry of the folder.
inline QStringList hidden(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

// After a save or transfer into the folder: the stale copy gone, all the rest
// there as it was (the link still a link to its target).
inline void expectCleaned(const QString& folder) {
  const QStringList names = hidden(folder);
  EXPECT_FALSE(names.contains(kStale)) << folder.toStdString();
  EXPECT_TRUE(names.contains(kHeld)) << folder.toStdString();
  for (const QString& name : kLookalikes) EXPECT_TRUE(names.contains(name)) << name.toStdString();
  EXPECT_EQ(QFileInfo(folder + QStringLiteral("/.orvelle-Link12")).symLinkTarget(),
            QFileInfo(folder + QStringLiteral("/target.bin")).absoluteFilePath());
  EXPECT_EQ(testsupport::readFile(folder + QStringLiteral("/target.bin")), QByteArray(4096, 'j'));
}

}  // namespace stalecopies
