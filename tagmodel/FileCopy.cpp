#include "tagmodel/FileCopy.h"

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "services/progress.h"
#include "services/vberror.h"
#include "tagmodel/SaveBatch.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kBlock = 65535;
// What one in-kernel copy call moves at most: progress is shown between them.
constexpr int64_t kKernelChunk = 1 << 20;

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

// Copies n bytes of `in` from `off` to the end of `out`, in the kernel where
// the file system can, else through a buffer. 0, or the code of the failure
// (errno set).
long copyRange(int in, int64_t off, int64_t n, int out, std::vector<char>& buf, bool& kernel, int64_t& done,
               int64_t total, ProgressSink* progress) {
  while (n > 0) {
    int64_t step = 0;
    if (kernel) {
      loff_t from = off;
      const ssize_t r = ::copy_file_range(in, &from, out, nullptr, static_cast<size_t>(std::min(n, kKernelChunk)), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        kernel = false;  // not between these files: through the buffer from here on
        continue;
      }
      if (r < 0) return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? kErrWriteTemp : kErrPathFileAccess;
      if (r == 0) {  // the file is shorter than it was
        errno = EIO;
        return kErrPathFileAccess;
      }
      step = r;
    } else {
      if (buf.empty()) buf.resize(static_cast<size_t>(kBlock));
      step = std::min(n, kBlock);
      if (!readFull(in, buf.data(), step, off)) {
        if (errno == 0) errno = EIO;
        return kErrPathFileAccess;
      }
      if (!platform::files::writeAll(out, buf.data(), static_cast<size_t>(step))) return kErrWriteTemp;
    }
    off += step;
    n -= step;
    done += step;
    if (progress) progress->SetWriteValue(std::min(done, total));
  }
  return 0;
}

using platform::files::sameTime;

}  // namespace

long ReplaceThroughCopy(const QString& path, int srcFd, const std::string& prefix, int64_t from, int64_t to,
                        const std::string& suffix, ProgressSink* progress, int* err) {
  if (from < 0 || to < from) {
    if (err) *err = 0;
    return kErrPathFileAccess;
  }
  std::vector<CopyPiece> pieces(3);
  pieces[0].bytes = prefix;
  pieces[1].from = from;
  pieces[1].len = to - from;
  pieces[2].bytes = suffix;
  return ReplaceThroughCopy(path, srcFd, pieces, progress, err);
}

long ReplaceThroughCopy(const QString& path, int srcFd, const std::vector<CopyPiece>& pieces, ProgressSink* progress,
                        int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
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
  int64_t total = 0;
  for (const CopyPiece& p : pieces) {
    if (p.from >= 0 && (p.len < 0 || p.from + p.len > st.st_size)) return kErrPathFileAccess;
    total += p.from >= 0 ? p.len : static_cast<int64_t>(p.bytes.size());
  }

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

  if (progress) progress->SetWriteMax(total);
  std::vector<char> buf;
  bool kernel = true;
  int64_t done = 0;
  for (const CopyPiece& p : pieces) {
    if (p.from < 0) {
      if (!platform::files::writeAll(out, p.bytes.data(), p.bytes.size())) return failWith(kErrWriteTemp);
      done += static_cast<int64_t>(p.bytes.size());
    } else if (const long rc = copyRange(srcFd, p.from, p.len, out, buf, kernel, done, total, progress)) {
      return failWith(rc);
    }
  }
  if (progress) progress->SetWriteValue(total);
  // The copy keeps the file's owner, group, permissions and extended
  // attributes, as far as this user may set them.
  platform::files::keepAttributes(srcFd, st, out);
  if (CopyNeedsFlush(out) && ::fsync(out) != 0) return failWith(kErrWriteTemp);
  struct stat check {};
  if (::fstat(out, &check) != 0 || check.st_size != static_cast<off_t>(total)) {
    errno = ENOSPC;
    return failWith(kErrWriteTemp);
  }
  // A long copy leaves time for another file to take the name, or another
  // program to write into the file: the copy replaces only the file it was
  // made from, as it was made from it, never what stands there now.
  struct stat now {}, source {};
  const int gone = ::stat(dst.constData(), &now) != 0 ? errno : 0;
  if (gone != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino || ::fstat(srcFd, &source) != 0 ||
      source.st_size != st.st_size || !sameTime(source.st_mtim, st.st_mtim) || !sameTime(source.st_ctim, st.st_ctim)) {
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
  // Synced above, or on a file system that failed any write at the write:
  // nothing of the copy is left to fail at its close.
  ::close(out);
  // Make the rename itself durable.
  FlushFolder(folder.toStdString());
  return 0;
}
