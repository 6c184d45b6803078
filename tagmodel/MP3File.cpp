#include "tagmodel/MP3File.h"

#include "platform/files.h"
#include "services/vberror.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kWindow = 64 * 1024;

QByteArray native(const QString& path) { return path.toUtf8(); }

[[noreturn]] void fail(long code, const char* what) {
  throw VBError(code, QStringLiteral("MP3File"), QString::fromLatin1(what));
}

}  // namespace

MP3File::~MP3File() { CloseFile(); }

bool MP3File::open(bool locked) {
  CloseFile();
  const QString path = PathOnDisk();
  if (path.isEmpty()) return false;
  if (locked && platform::files::isReadOnly(path)) return false;
  const QByteArray p = native(path);
  // O_NONBLOCK keeps a FIFO named like an audio file from blocking the open.
  int fd = ::open(p.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  bool writable = fd >= 0;
  if (fd < 0 && !locked && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
    fd = ::open(p.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (locked && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  writable_ = writable;
  fileLen_ = st.st_size;
  pos_ = 1;
  cache_.clear();
  cacheStart_ = 0;
  return true;
}

bool MP3File::OpenFile() { return open(false); }
bool MP3File::OpenFileLocked() { return open(true); }

void MP3File::CloseFile() {
  if (fd_ >= 0) ::close(fd_);  // also releases the lock
  fd_ = -1;
  writable_ = false;
  cache_.clear();
  cache_.shrink_to_fit();
  cacheStart_ = 0;
}

int64_t MP3File::FilePos() const {
  if (fd_ < 0) fail(52, "Bad file name or number");
  return pos_;
}

void MP3File::FilePos(int64_t vData) {
  if (fd_ < 0) fail(52, "Bad file name or number");
  if (vData < 1) fail(63, "Bad record number");
  pos_ = vData;
}

static bool preadFull(int fd, char* buf, int64_t n, int64_t off, int64_t* got) {
  int64_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, static_cast<size_t>(n - done), off + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;  // end of file
    done += r;
  }
  *got = done;
  return true;
}

std::string MP3File::Read(int64_t n) {
  if (fd_ < 0) fail(52, "Bad file name or number");
  if (n < 0 || n > kMaxRead) fail(7, "Out of memory");
  std::string out(static_cast<size_t>(n), '\0');
  if (n == 0) return out;
  const int64_t off = pos_ - 1;
  pos_ += n;
  if (off >= fileLen_) return out;  // wholly past the end: NUL bytes
  const int64_t avail = std::min<int64_t>(n, fileLen_ - off);
  if (off >= cacheStart_ && off + avail <= cacheStart_ + static_cast<int64_t>(cache_.size())) {
    out.replace(0, static_cast<size_t>(avail), cache_, static_cast<size_t>(off - cacheStart_), static_cast<size_t>(avail));
    return out;
  }
  if (avail <= kWindow) {
    // Load a whole window: the next reads of a tag or a search usually follow.
    const int64_t len = std::min<int64_t>(kWindow, fileLen_ - off);
    cache_.resize(static_cast<size_t>(len));
    int64_t got = 0;
    if (!preadFull(fd_, cache_.data(), len, off, &got)) {
      cache_.clear();
      fail(57, "Device I/O error");
    }
    cache_.resize(static_cast<size_t>(got));
    cacheStart_ = off;
    const int64_t take = std::min(avail, got);
    out.replace(0, static_cast<size_t>(take), cache_, 0, static_cast<size_t>(take));
    return out;
  }
  int64_t got = 0;
  if (!preadFull(fd_, out.data(), avail, off, &got)) fail(57, "Device I/O error");
  return out;
}

void MP3File::Write(const std::string& data) {
  if (fd_ < 0) fail(52, "Bad file name or number");
  if (!writable_) fail(kErrPermissionDenied, "Permission denied");
  const int64_t off = pos_ - 1;
  int64_t done = 0;
  const int64_t n = static_cast<int64_t>(data.size());
  while (done < n) {
    ssize_t w = ::pwrite(fd_, data.data() + done, static_cast<size_t>(n - done), off + done);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(kErrPathFileAccess, "Path/File access error");
    }
    if (w == 0) fail(kErrPathFileAccess, "Path/File access error");
    done += w;
  }
  pos_ += n;
  cache_.clear();
  cacheStart_ = 0;
}

void MP3File::Sync() {
  if (fd_ < 0) fail(52, "Bad file name or number");
  if (::fsync(fd_) != 0) fail(kErrPathFileAccess, "Path/File access error");
}
