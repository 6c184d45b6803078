#pragma once
// A USB stick for tests: an exFAT, FAT or NTFS image in a test folder, mounted
// through FUSE (mount.exfat-fuse on a loop device, fusefat, ntfs-3g) by a daemon this
// test runs in the foreground, so that an unmount ends only once the daemon
// has written everything into the image. What a machine does not allow (not
// root, no /dev/fuse, a tool missing, a mount refused) comes back as the
// reason, for GTEST_SKIP.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <memory>
#include <unistd.h>

#include "tests/support/testsupport.h"

namespace testsupport {

class FuseStick {
 public:
  enum class Kind { ExFat, Fat, Ntfs };
  static const char* NameOf(Kind k) { return k == Kind::ExFat ? "exFAT" : k == Kind::Fat ? "FAT" : "NTFS"; }

  FuseStick() = default;
  FuseStick(const FuseStick&) = delete;
  FuseStick& operator=(const FuseStick&) = delete;
  ~FuseStick() {
    Unmount();
    if (!loop_.isEmpty()) run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop_});
  }

  // Why this machine cannot mount such a stick, "" where it may.
  static QString Unavailable(Kind kind) {
    if (::geteuid() != 0) return QStringLiteral("mounting a stick needs root");
    if (!QFile::exists(QStringLiteral("/dev/fuse"))) return QStringLiteral("no /dev/fuse here");
    const QStringList tools = kind == Kind::ExFat ? QStringList{"mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount"}
                              : kind == Kind::Fat ? QStringList{"mkfs.vfat", "fusefat", "fusermount"}
                                                  : QStringList{"mkntfs", "ntfs-3g", "fusermount"};
    for (const QString& t : tools)
      if (QStandardPaths::findExecutable(t, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty() &&
          QStandardPaths::findExecutable(t).isEmpty())
        return t + QStringLiteral(" is not installed");
    return QString();
  }

  // Makes the image in `folder` and mounts it; "" on success, else why not.
  QString Make(Kind kind, const QString& folder) {
    kind_ = kind;
    if (const QString why = Unavailable(kind); !why.isEmpty()) return why;
    image_ = folder + QStringLiteral("/stick.img");
    root_ = folder + QStringLiteral("/stick");
    if (!QDir().mkpath(root_)) return QStringLiteral("cannot make the mount point");
    {
      QFile f(image_);
      if (!f.open(QIODevice::WriteOnly) || !f.resize(64 << 20)) return QStringLiteral("cannot make the image");
    }
    const auto made = kind == Kind::ExFat ? run(QStringLiteral("mkfs.exfat"), {image_})
                      : kind == Kind::Fat
                          ? run(QStringLiteral("mkfs.vfat"), {image_})
                          : run(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q"), image_});
    if (made.exitCode != 0) return QStringLiteral("mkfs failed: ") + QString::fromLocal8Bit(made.err);
    if (kind == Kind::ExFat) {
      const auto l = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image_});
      if (l.exitCode != 0) return QStringLiteral("no loop device: ") + QString::fromLocal8Bit(l.err);
      loop_ = QString::fromLocal8Bit(l.out).trimmed();
    }
    return Mount();
  }

  QString Root() const { return root_; }
  Kind kind() const { return kind_; }

  // Unmounts (the daemon gone, the image written) and mounts again: every
  // inode number is handed out anew.
  QString Remount() {
    if (!Unmount()) return QStringLiteral("the stick could not be unmounted");
    return Mount();
  }

  bool Unmount() {
    if (!daemon_) return true;
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
      gone = run(QStringLiteral("fusermount"), {QStringLiteral("-u"), root_}).exitCode == 0;
      if (!gone) QThread::msleep(100);
    }
    if (!gone) return false;
    daemon_->waitForFinished(30000);
    daemon_.reset();
    return true;
  }

 private:
  QString Mount() {
    daemon_ = std::make_unique<QProcess>();
    daemon_->setStandardOutputFile(QProcess::nullDevice());
    daemon_->setStandardErrorFile(QProcess::nullDevice());
    if (kind_ == Kind::ExFat)
      daemon_->start(QStringLiteral("mount.exfat-fuse"), {QStringLiteral("-d"), loop_, root_});
    else if (kind_ == Kind::Ntfs)
      daemon_->start(QStringLiteral("ntfs-3g"), {QStringLiteral("-o"), QStringLiteral("no_detach"), image_, root_});
    else
      daemon_->start(QStringLiteral("fusefat"), {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("rw+"),
                                                 image_, root_});
    if (!daemon_->waitForStarted(10000)) {
      daemon_.reset();
      return QStringLiteral("the FUSE daemon did not start");
    }
    for (int i = 0; i < 200; ++i) {
      if (Mounted()) return QString();
      if (daemon_->state() == QProcess::NotRunning) break;
      QThread::msleep(25);
    }
    daemon_->kill();
    daemon_->waitForFinished(5000);
    daemon_.reset();
    return QStringLiteral("the FUSE mount was refused");
  }

  bool Mounted() const {
    const QByteArray info = readFile(QStringLiteral("/proc/self/mountinfo"));
    // Mount points are listed with spaces and the like as octal escapes.
    QByteArray escaped;
    for (const char c : QFile::encodeName(root_)) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
        escaped += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
      else
        escaped += c;
    }
    for (const QByteArray& line : info.split('\n')) {
      const QList<QByteArray> f = line.split(' ');
      if (f.size() > 4 && f[4] == escaped) return true;
    }
    return false;
  }

  Kind kind_ = Kind::ExFat;
  QString image_, root_, loop_;
  std::unique_ptr<QProcess> daemon_;
};

}  // namespace testsupport
