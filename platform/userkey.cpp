#include "platform/userkey.h"

#include <QMessageAuthenticationCode>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pathbytes.h"
#include "platform/paths.h"

namespace platform::userkey {

namespace {

constexpr int kKeySize = 32;

std::mutex keyMutex;
QByteArray keyFor;     // the path the cached key was read from
QByteArray cachedKey;  // under keyMutex
QByteArray testKey;    // under keyMutex

// The key in the file at `path`: a regular file of this user (never reached
// through a link) of exactly the key's size. Empty where there is none such.
QByteArray readKey(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  QByteArray key;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == kKeySize) {
    key.resize(kKeySize);
    ssize_t got = 0;
    while (got < kKeySize) {
      const ssize_t n = ::pread(fd, key.data() + got, size_t(kKeySize - got), got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    if (got != kKeySize) key.clear();
  } else {
    errno = EACCES;
  }
  ::close(fd);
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
QByteArray makeKey(const QByteArray& path) {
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
    return candidate;
  }
  if (e != EEXIST) {
    errno = e;
    return {};
  }
  return readKey(path);
}

QByteArray currentKey() {
  const QByteArray path = keyPath();
  std::lock_guard<std::mutex> lock(keyMutex);
  if (!testKey.isEmpty()) return testKey;
  if (keyFor == path && !cachedKey.isEmpty()) return cachedKey;
  QByteArray key = readKey(path);
  if (key.isEmpty() && errno == ENOENT) key = makeKey(path);
  if (!key.isEmpty()) {
    keyFor = path;
    cachedKey = key;
  }
  return key;
}

}  // namespace

QByteArray keyPath() { return platform::pathToBytes(platform::perUserFolder()) + "/records.key"; }

QByteArray proofOf(std::string_view bytes) {
  const QByteArray key = currentKey();
  if (key.isEmpty()) return {};
  return QMessageAuthenticationCode::hash(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), key,
                                          QCryptographicHash::Sha256);
}

QByteArray proofOfParts(const std::vector<std::string_view>& parts) {
  const QByteArray key = currentKey();
  if (key.isEmpty()) return {};
  QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
  for (const std::string_view p : parts) code.addData(p.data(), qsizetype(p.size()));
  return code.result();
}

bool proves(std::string_view bytes, std::string_view proof) {
  if (proof.size() != size_t(kProofSize)) return false;
  const QByteArray want = proofOf(bytes);
  if (want.size() != kProofSize) return false;
  unsigned diff = 0;  // every byte compared, whatever the first one says
  for (int i = 0; i < kProofSize; ++i) diff |= unsigned(uchar(want[i]) ^ uchar(proof[size_t(i)]));
  return diff == 0;
}

void setKeyForTests(const QByteArray& key) {
  std::lock_guard<std::mutex> lock(keyMutex);
  testKey = key;
}

}  // namespace platform::userkey
