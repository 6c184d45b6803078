#include "platform/userkey.h"

#include <QMessageAuthenticationCode>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pathbytes.h"
#include "platform/paths.h"

namespace platform::userkey {

namespace {

constexpr int kKeySize = 32;

// What identifies the key's file as it was read: a change of any of these
// (the file replaced, rewritten, or its owner or mode changed) is a file to
// read again. One fstatat tells them all.
struct Seen {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime {}, ctime {};
  mode_t mode = 0;
  uid_t uid = 0;
  bool operator==(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size && mtime.tv_sec == st.st_mtim.tv_sec &&
           mtime.tv_nsec == st.st_mtim.tv_nsec && ctime.tv_sec == st.st_ctim.tv_sec &&
           ctime.tv_nsec == st.st_ctim.tv_nsec && mode == st.st_mode && uid == st.st_uid;
  }
  static Seen of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, st.st_mode, st.st_uid};
  }
};

std::mutex keyMutex;
QByteArray keyFor;     // the path the cached key (or refusal) was read from
Seen keySeen;          // its file as it was then
QByteArray cachedKey;  // under keyMutex
int cachedRefusal = 0;  // kKeyShared, kKeyNotOwn, or 0
QByteArray testKey;    // under keyMutex
std::atomic<void (*)(const char*)> beforeProof{nullptr};
std::atomic<int> lastRefusal{0};
std::atomic<uint64_t> refusalCount{0};

// The key in the file at `path`: a regular file of this user (never reached
// through a link) of exactly the key's size, which nobody else may read.
// Empty where there is none such: errno kKeyNotOwn or kKeyShared where the
// file is there but refused (`*seen` set then, and for a key read).
QByteArray readKey(const QByteArray& path, struct stat* seen) {
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A file there that this user cannot open (another user's, or the
    // user's own that its mode keeps from reading) is no key of theirs, as
    // a link is; no file at all, or none this user can reach, is no key.
    const int e = errno;
    struct stat st {};
    errno = e == ELOOP || (e != ENOENT && ::lstat(path.constData(), &st) == 0) ? kKeyNotOwn : e;
    return {};
  }
  QByteArray key;
  struct stat& st = *seen;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return {};
  }
  int refused = 0;
  // The mode bits, not access(): root reads anything.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != kKeySize || (st.st_mode & S_IRUSR) == 0)
    refused = kKeyNotOwn;
  else if ((st.st_mode & 077) != 0)
    refused = kKeyShared;
  if (!refused) {
    key.resize(kKeySize);
    ssize_t got = 0;
    while (got < kKeySize) {
      const ssize_t n = ::pread(fd, key.data() + got, size_t(kKeySize - got), got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    if (got != kKeySize) {
      key.clear();
      refused = EIO;
    }
  }
  ::close(fd);
  errno = refused;
  return key;
}

bool randomBytes(char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// Makes the key at `path` unless another process made it first, and reads
// whichever key is there then. The candidate is written whole and flushed
// under a name of its own, then linked to the key's name: a process that
// reads the key's name reads a whole key or none.
QByteArray makeKey(const QByteArray& path, struct stat* seen) {
  QByteArray candidate(kKeySize, '\0');
  if (!randomBytes(candidate.data(), size_t(kKeySize))) return {};
  QByteArray temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return {};
  bool written = ::write(fd, candidate.constData(), size_t(kKeySize)) == kKeySize && ::fsync(fd) == 0;
  ::close(fd);
  int rc = -1;
  if (written) {
    rc = ::link(temp.constData(), path.constData());
    if (rc != 0 && errno != EEXIST)  // a file system without hard links
      rc = ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE);
  }
  const int e = errno;
  ::unlink(temp.constData());
  if (rc == 0) {
    const QByteArray folder = path.left(path.lastIndexOf('/') > 0 ? path.lastIndexOf('/') : 1);
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    if (::fstatat(AT_FDCWD, path.constData(), seen, AT_SYMLINK_NOFOLLOW) != 0) *seen = {};
    return candidate;
  }
  if (e != EEXIST) {
    errno = e;
    return {};
  }
  return readKey(path, seen);
}

// The key, as the key's file holds it now: read again wherever the file
// changed since it was last read (replaced by another process, restored
// from a backup, its mode changed), so that a long run proves its later
// records with the key the next process takes. One fstatat a proof.
QByteArray currentKey() {
  const QByteArray path = keyPath();
  std::lock_guard<std::mutex> lock(keyMutex);
  if (!testKey.isEmpty()) return testKey;
  struct stat st {};
  const bool there = ::fstatat(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) return {};
  if (there && keyFor == path && keySeen == st && (!cachedKey.isEmpty() || cachedRefusal)) {
    if (cachedRefusal) {
      lastRefusal = cachedRefusal;
      ++refusalCount;
      errno = cachedRefusal;
      return {};
    }
    return cachedKey;
  }
  keyFor.clear();
  cachedKey.clear();
  cachedRefusal = 0;
  QByteArray key;
  struct stat seen {};
  // A file there that is refused is not replaced: the user's records were
  // proven by it, and it is theirs to mend.
  key = there ? readKey(path, &seen) : makeKey(path, &seen);
  const int e = errno;
  if (there && seen.st_ino == 0) seen = st;  // a link, refused unopened
  if (!key.isEmpty()) {
    keyFor = path;
    keySeen = Seen::of(seen);
    cachedKey = key;
    lastRefusal = 0;
  } else if (e == kKeyShared || e == kKeyNotOwn) {
    if (seen.st_ino != 0) {
      keyFor = path;
      keySeen = Seen::of(seen);
      cachedRefusal = e;
    }
    lastRefusal = e;
    ++refusalCount;
  }
  errno = e;
  return key;
}

}  // namespace

QByteArray keyPath() { return platform::pathToBytes(platform::perUserFolder()) + "/records.key"; }

Key current() {
  Key k;
  k.bytes_ = currentKey();
  return k;
}

QByteArray Key::proofOf(std::string_view bytes, const char* what) const {
  return proofOfParts({bytes}, what);
}

QByteArray Key::proofOfParts(const std::vector<std::string_view>& parts, const char* what) const {
  if (bytes_.isEmpty()) return {};
  if (what)
    if (void (*before)(const char*) = beforeProof.load()) before(what);
  QMessageAuthenticationCode code(QCryptographicHash::Sha256, bytes_);
  for (const std::string_view p : parts) code.addData(p.data(), qsizetype(p.size()));
  return code.result();
}

bool Key::proves(std::string_view bytes, std::string_view proof) const {
  if (proof.size() != size_t(kProofSize)) return false;
  const QByteArray want = proofOf(bytes);
  if (want.size() != kProofSize) return false;
  unsigned diff = 0;  // every byte compared, whatever the first one says
  for (int i = 0; i < kProofSize; ++i) diff |= unsigned(uchar(want[i]) ^ uchar(proof[size_t(i)]));
  return diff == 0;
}

bool Key::inPlace() const {
  const int e = errno;
  const QByteArray now = currentKey();
  errno = e;
  return !bytes_.isEmpty() && now == bytes_;
}

QByteArray proofOf(std::string_view bytes) { return current().proofOf(bytes); }

QByteArray proofOfParts(const std::vector<std::string_view>& parts) { return current().proofOfParts(parts); }

bool proves(std::string_view bytes, std::string_view proof) { return current().proves(bytes, proof); }

int refusal() { return lastRefusal; }

uint64_t refusals() { return refusalCount; }

void setKeyForTests(const QByteArray& key) {
  std::lock_guard<std::mutex> lock(keyMutex);
  testKey = key;
}

void setBeforeProofForTests(void (*before)(const char* what)) { beforeProof = before; }

}  // namespace platform::userkey
