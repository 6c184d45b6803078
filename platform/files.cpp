#include "platform/files.h"

#include "platform/pathbytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {
QByteArray enc(const QString& p) { return platform::pathToBytes(p); }

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Copies a regular file to a new name (never replacing), syncs it and keeps its mode.
int copyNoReplace(const QByteArray& from, const QByteArray& to) {
  const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno ? errno : EISDIR;
    ::close(in);
    return e;
  }
  const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         st.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  char buf[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out, buf, size_t(n))) {
      err = errno;
      break;
    }
  }
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) ::unlink(to.constData());
  return err;
}
}  // namespace

int renameNoReplace(const QString& from, const QString& to) {
  const QByteArray f = enc(from), t = enc(to);
  if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // File systems without RENAME_NOREPLACE: link() refuses an existing target.
    struct stat st {};
    if (::lstat(f.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return 0;
      }
      e = errno;
      if (e != EXDEV) return e;
    } else {
      struct stat tst {};
      if (::lstat(t.constData(), &tst) == 0) return EEXIST;
      if (::rename(f.constData(), t.constData()) == 0) return 0;
      return errno;
    }
  }
  if (e == EXDEV) {
    const int c = copyNoReplace(f, t);
    if (c) return c;
    if (::unlink(f.constData()) != 0) return errno;
    return 0;
  }
  return e;
}

int createExclusive(const QString& path, int mode) {
  return ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

QString makeTempFile(const QString& prefix) {
  QByteArray templ = enc(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return QString();
  ::fchmod(fd, 0600);
  ::close(fd);
  return platform::pathFromBytes(templ);
}

bool isReadOnly(const QString& path) {
  struct stat st {};
  if (::stat(enc(path).constData(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

bool setReadOnly(const QString& path, bool readOnly) {
  struct stat st {};
  const QByteArray p = enc(path);
  if (::stat(p.constData(), &st) != 0) return false;
  mode_t m = st.st_mode & 07777;
  m = readOnly ? (m & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
  return ::chmod(p.constData(), m) == 0;
}

bool atomicWrite(const QString& path, const QByteArray& data) {
  const QFileInfo fi(path);
  QByteArray templ = enc(fi.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + fi.fileName() +
                         QStringLiteral(".XXXXXX"));
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return false;
  struct stat st {};
  ::fchmod(fd, ::stat(enc(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  bool ok = writeAll(fd, data.constData(), size_t(data.size())) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(templ.constData(), enc(path).constData()) == 0;
  if (!ok) ::unlink(templ.constData());
  return ok;
}

bool isRegularFile(const QString& path) {
  struct stat st {};
  return ::stat(enc(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const QString& path) {
  struct stat st {};
  return ::stat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSymlink(const QString& path) {
  struct stat st {};
  return ::lstat(enc(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

int removeFile(const QString& path, bool force) {
  const QByteArray p = enc(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!force && !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return EACCES;
  return ::unlink(p.constData()) == 0 ? 0 : errno;
}

int stampOf(const QString& path, Stamp* out) {
  struct stat st {};
  if (::stat(enc(path).constData(), &st) != 0) return errno;
  out->size = int64_t(st.st_size);
  out->mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  out->ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  out->ino = uint64_t(st.st_ino);
  out->regular = S_ISREG(st.st_mode);
  return 0;
}

int64_t fileSize(const QString& path) {
  struct stat st {};
  if (::stat(enc(path).constData(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

}  // namespace platform::files
