#include "tagmodel/FileCopy.h"

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "services/progress.h"
#include "services/vberror.h"

#include <QFileInfo>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kBlock = 65535;

bool readFull(int fd, char* buf, int64_t n, int64_t off) {
  int64_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, static_cast<size_t>(n - done), off + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += r;
  }
  return true;
}

}  // namespace

long ReplaceThroughCopy(const QString& path, int srcFd, const std::string& prefix, int64_t from, int64_t to,
                        const std::string& suffix, ProgressSink* progress, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (from < 0 || to < from) return kErrPathFileAccess;
  // A link is replaced at its target, so the link stays a link.
  QString target = path;
  if (platform::files::isSymlink(path)) {
    target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) {
      *err = ENOENT;
      return kErrPathFileAccess;
    }
  }
  struct stat st {};
  if (::fstat(srcFd, &st) != 0 || !S_ISREG(st.st_mode)) return kErrPathFileAccess;
  if (to > st.st_size) return kErrPathFileAccess;

  const QByteArray dst = platform::pathToBytes(target);
  const QByteArray folder = platform::files::folderOf(dst);
  QByteArray tmpPath;
  const int out = platform::files::createHiddenCopy(folder, &tmpPath);
  if (out < 0) {
    *err = errno;
    return errno == EACCES || errno == EPERM ? kErrPermissionDenied : kErrPathFileAccess;
  }
  // The name goes before the lock: the copy is never there unlocked.
  auto failWith = [&](long code) {
    *err = errno;
    ::unlink(tmpPath.constData());
    ::close(out);
    return code;
  };

  if (progress) progress->SetWriteMax(st.st_size);
  if (!platform::files::writeAll(out, prefix.data(), prefix.size())) return failWith(kErrWriteTemp);
  std::vector<char> buf(static_cast<size_t>(kBlock));
  int64_t pos = from;
  int64_t r = to - from;
  int64_t done = 0;
  while (r > 0) {
    const int64_t n = r >= kBlock ? kBlock : r;
    if (!readFull(srcFd, buf.data(), n, pos)) return failWith(kErrPathFileAccess);
    if (!platform::files::writeAll(out, buf.data(), static_cast<size_t>(n))) return failWith(kErrWriteTemp);
    pos += n;
    r -= n;
    done += n;
    if (progress) {
      if (n == kBlock) progress->SetWriteValue(done);
      else progress->SetWriteValue(st.st_size);
    }
  }
  if (!platform::files::writeAll(out, suffix.data(), suffix.size())) return failWith(kErrWriteTemp);
  // The copy keeps the file's owner, group, permissions and extended
  // attributes, as far as this user may set them.
  platform::files::keepAttributes(srcFd, st, out);
  if (::fsync(out) != 0) return failWith(kErrWriteTemp);
  struct stat check {};
  if (::fstat(out, &check) != 0 ||
      check.st_size != static_cast<off_t>(prefix.size() + suffix.size()) + (to - from)) {
    errno = ENOSPC;
    return failWith(kErrWriteTemp);
  }
  // A long copy leaves time for another file to take the name: the copy
  // replaces only the file it was made from, never what stands there now.
  struct stat now {};
  const int gone = ::stat(dst.constData(), &now) != 0 ? errno : 0;
  if (gone != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    errno = gone == ENOENT ? ENOENT : ESTALE;
    return failWith(kErrPathFileAccess);
  }
  // The copy stays open, and so locked, until it has replaced the file:
  // a clean-up by another process never takes it for a dead save's.
  if (::rename(tmpPath.constData(), dst.constData()) != 0) {
    const int e = errno;
    *err = e;
    ::unlink(tmpPath.constData());
    ::close(out);
    return e == EACCES || e == EPERM ? kErrPermissionDenied : kErrPathFileAccess;
  }
  // Synced above: nothing of the copy is left to fail at its close.
  ::close(out);
  // Make the rename itself durable.
  int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}
