#pragma once
// A file system of its own for a test: an image in a test folder, made by
// mkfs.<type> and mounted on a loop device, unmounted (and the loop device
// freed) when it goes. What a machine does not allow (not root, a tool
// missing, a mount refused) comes back as the reason, for GTEST_SKIP.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <unistd.h>

#include "tests/support/testsupport.h"

namespace testsupport {

class LoopMount {
 public:
  LoopMount() = default;
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  ~LoopMount() {
    if (mounted_) run(QStringLiteral("umount"), {root_});
  }

  // Makes an image of `type` ("btrfs") in `folder` and mounts it; "" on
  // success, else why not.
  QString Make(const QString& type, const QString& folder) {
    if (::geteuid() != 0) return QStringLiteral("mounting an image needs root");
    const QString mkfs = QStringLiteral("mkfs.") + type;
    if (QStandardPaths::findExecutable(mkfs, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty() &&
        QStandardPaths::findExecutable(mkfs).isEmpty())
      return mkfs + QStringLiteral(" is not installed");
    const QString image = folder + QStringLiteral("/") + type + QStringLiteral(".img");
    root_ = folder + QStringLiteral("/") + type;
    if (!QDir().mkpath(root_)) return QStringLiteral("cannot make the mount point");
    {
      QFile f(image);
      if (!f.open(QIODevice::WriteOnly) || !f.resize(256 << 20)) return QStringLiteral("cannot make the image");
    }
    const auto made = run(mkfs, {QStringLiteral("-q"), image});
    if (made.exitCode != 0) return mkfs + QStringLiteral(" failed: ") + QString::fromLocal8Bit(made.err);
    const auto mounted = run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, root_});
    if (mounted.exitCode != 0) return QStringLiteral("the mount was refused: ") + QString::fromLocal8Bit(mounted.err);
    mounted_ = true;
    return QString();
  }

  QString Root() const { return root_; }

 private:
  QString root_;
  bool mounted_ = false;
};

}  // namespace testsupport
