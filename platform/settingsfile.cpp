#include "platform/settingsfile.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/pathbytes.h"

namespace platform::settingsfile {

namespace {

struct Place {
  QByteArray folder;  // as given ("." when the path has no slash)
  QByteArray name;
};

bool split(const QString& path, Place* out) {
  const QByteArray p = platform::pathToBytes(path);
  if (p.isEmpty() || p.endsWith('/')) return false;
  const qsizetype slash = p.lastIndexOf('/');
  out->folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : p.left(slash);
  out->name = slash < 0 ? p : p.mid(slash + 1);
  return true;
}

int flockRetry(int fd, int how) {
  int rc;
  while ((rc = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  return rc;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Makes the temporary file in the folder and takes its lock. A clean-up of
// another process may have taken the lock first and removed the name: then
// the file is made anew. Returns the descriptor, its name in `temp`.
int makeTemp(const Place& at, QByteArray* temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    // mkstemp opens exclusively: it never takes a name that exists.
    QByteArray templ = at.folder + '/' + tempPrefix(at.name) + "XXXXXX";
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat mine {}, named {};
    // Without locks (a file system that has none) a clean-up removes nothing.
    if (flockRetry(fd, LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
      const int e = errno;
      ::unlink(templ.constData());
      ::close(fd);
      errno = e;
      return -1;
    }
    if (::fstat(fd, &mine) == 0 && ::lstat(templ.constData(), &named) == 0 && sameFile(mine, named)) {
      *temp = templ;
      return fd;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

QByteArray tempPrefix(const QByteArray& fileName) { return '.' + fileName + ".orvelle-tmp-"; }

bool isTempOf(const char* entry, const QByteArray& fileName) {
  const QByteArray prefix = tempPrefix(fileName);
  return platform::files::isMadeName(entry, prefix.constData(), size_t(prefix.size()));
}

bool replace(const QString& path, const QByteArray& data) {
  Place at;
  if (!split(path, &at)) return false;
  const int dfd = ::open(at.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  const QByteArray target = at.folder + '/' + at.name;
  QByteArray temp;
  const int fd = makeTemp(at, &temp);
  if (fd < 0) {
    ::close(dfd);
    return false;
  }
  struct stat old {};
  ::fchmod(fd, ::stat(target.constData(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  bool ok = platform::files::writeAll(fd, data.constData(), size_t(data.size())) && ::fsync(fd) == 0;
  if (ok) ok = ::rename(temp.constData(), target.constData()) == 0;
  if (!ok) ::unlink(temp.constData());
  // The lock goes with the last descriptor, once the name is the target's.
  ok = (::close(fd) == 0) && ok;
  // The new name reaches the disk with its folder; a file system that
  // cannot flush a folder (it says EINVAL) keeps no more than that.
  if (ok && ::fsync(dfd) != 0 && errno != EINVAL) ok = false;
  ::close(dfd);
  return ok;
}

void removeLeftovers(const QString& path, const std::function<bool(int, const struct stat&)>& accept) {
  Place at;
  if (!split(path, &at)) return;
  const int dfd = ::open(at.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  const uid_t me = ::geteuid();
  while (const struct dirent* e = ::readdir(d)) {
    if (!isTempOf(e->d_name, at.name)) continue;
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {}, now {};
    // A live writer holds its file's lock until it has renamed it: only a
    // file whose lock is free was left by a writer that is gone. The name
    // is looked at again under the lock, so that what goes is that file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && st.st_nlink == 1 &&
        flockRetry(fd, LOCK_EX | LOCK_NB) == 0 && (!accept || accept(fd, st)) &&
        ::fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, st))
      ::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);  // closes dfd
}

}  // namespace platform::settingsfile
