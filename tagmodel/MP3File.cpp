#include "tagmodel/MP3File.h"

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "services/vberror.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The window starts small, since a save needs only a few bytes at each end
// and most tags are a few KiB, and doubles with every load up to its largest
// size, so reading a long tag or a search still takes few system calls.
constexpr int64_t kWindow = 64 * 1024;
constexpr int64_t kFirstWindow = 4 * 1024;

QByteArray native(const QString& path) { return platform::pathToBytes(path); }

[[noreturn]] void fail(long code, const char* what) {
  throw VBError(code, QStringLiteral("MP3File"), QString::fromLatin1(what));
}

}  // namespace

MP3File::~MP3File() { CloseFile(); }

bool MP3File::open(bool locked) {
  CloseFile();
  lastErrno_ = 0;
  const QString path = PathOnDisk();
  if (path.isEmpty()) {
    lastErrno_ = ENOENT;
    return false;
  }
  if (locked && platform::files::isReadOnly(path)) {
    lastErrno_ = EROFS;  // the read-only attribute; told apart by the caller
    return false;
  }
  const QByteArray p = native(path);
  // O_NONBLOCK keeps a FIFO named like an audio file from blocking the open.
  int fd = ::open(p.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  bool writable = fd >= 0;
  if (fd < 0 && !locked && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
    fd = ::open(p.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    lastErrno_ = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    lastErrno_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return false;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (locked && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    lastErrno_ = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  writable_ = writable;
  fileLen_ = st.st_size;
  pos_ = 1;
  cacheLen_ = 0;
  cacheStart_ = 0;
  window_ = kFirstWindow;
  return true;
}

bool MP3File::OpenFile() { return open(false); }
bool MP3File::OpenFileLocked() { return open(true); }

void MP3File::CloseFile() {
  if (inImage_) DropImage();
  if (fd_ >= 0) ::close(fd_);  // also releases the lock
  fd_ = -1;
  writable_ = false;
  cache_.reset();
  cacheLen_ = 0;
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
  const int64_t off = pos_ - 1;
  if (n == 0) return std::string();
  pos_ += n;
  if (inImage_) {
    std::string out;
    if (off < static_cast<int64_t>(image_.size()))
      out = image_.substr(static_cast<size_t>(off), static_cast<size_t>(n));
    out.resize(static_cast<size_t>(n), '\0');
    return out;
  }
  if (off >= fileLen_) {  // wholly past the end: NUL bytes
    return std::string(static_cast<size_t>(n), '\0');
  }
  const int64_t avail = std::min<int64_t>(n, fileLen_ - off);
  const bool cached = off >= cacheStart_ && off + avail <= cacheStart_ + cacheLen_;
  if (!cached && avail <= window_) {
    // Load a whole window: the next reads of a tag or a search usually follow.
    if (!cache_) cache_.reset(new char[kWindow]);
    const int64_t len = std::min<int64_t>(window_, fileLen_ - off);
    window_ = std::min(kWindow, window_ * 2);
    int64_t got = 0;
    cacheLen_ = 0;
    if (!preadFull(fd_, cache_.get(), len, off, &got)) {
      lastErrno_ = errno;
      fail(57, "Device I/O error");
    }
    cacheLen_ = got;
    cacheStart_ = off;
  }
  std::string out;
  if (off >= cacheStart_ && off + avail <= cacheStart_ + cacheLen_) {
    out.assign(cache_.get() + (off - cacheStart_), static_cast<size_t>(avail));
  } else if (avail > window_) {
    out.resize(static_cast<size_t>(avail));
    int64_t got = 0;
    if (!preadFull(fd_, out.data(), avail, off, &got)) {
      lastErrno_ = errno;
      fail(57, "Device I/O error");
    }
    out.resize(static_cast<size_t>(got));
  } else {
    // The file became shorter than at the open: only what the window holds.
    const int64_t have = std::max<int64_t>(0, std::min(avail, cacheStart_ + cacheLen_ - off));
    if (have > 0 && off >= cacheStart_) out.assign(cache_.get() + (off - cacheStart_), static_cast<size_t>(have));
  }
  out.resize(static_cast<size_t>(n), '\0');
  return out;
}

void MP3File::Write(const std::string& data) {
  if (fd_ < 0) fail(52, "Bad file name or number");
  if (inImage_) fail(kErrPathFileAccess, "Path/File access error");
  if (!writable_) {
    lastErrno_ = EACCES;
    fail(kErrPermissionDenied, "Permission denied");
  }
  const int64_t off = pos_ - 1;
  int64_t done = 0;
  const int64_t n = static_cast<int64_t>(data.size());
  while (done < n) {
    ssize_t w = ::pwrite(fd_, data.data() + done, static_cast<size_t>(n - done), off + done);
    if (w < 0) {
      if (errno == EINTR) continue;
      lastErrno_ = errno;
      fail(kErrPathFileAccess, "Path/File access error");
    }
    if (w == 0) {
      lastErrno_ = ENOSPC;
      fail(kErrPathFileAccess, "Path/File access error");
    }
    done += w;
  }
  pos_ += n;
  cacheLen_ = 0;
  cacheStart_ = 0;
}

bool MP3File::Remeasure() {
  struct stat st {};
  if (fd_ >= 0) {
    if (::fstat(fd_, &st) != 0) return false;
  } else {
    const QString path = PathOnDisk();
    if (path.isEmpty() || ::stat(native(path).constData(), &st) != 0) return false;
  }
  if (!S_ISREG(st.st_mode)) return false;
  fileLen_ = st.st_size;
  cacheLen_ = 0;
  cacheStart_ = 0;
  return true;
}

void MP3File::UseImage(std::string image) {
  if (!inImage_) {
    savedLen_ = fileLen_;
    savedPos_ = pos_;
  }
  image_ = std::move(image);
  inImage_ = true;
  fileLen_ = static_cast<int64_t>(image_.size());
  pos_ = 1;
}

void MP3File::DropImage() {
  if (!inImage_) return;
  inImage_ = false;
  std::string().swap(image_);
  fileLen_ = savedLen_;
  pos_ = savedPos_;
}

QString CauseOfErrno(int err) {
  switch (err) {
    case 0: return QString();
    case ENOSPC:
    case EDQUOT: return QStringLiteral("disk full");
    case EFBIG: return QStringLiteral("file too large");
    case EACCES:
    case EPERM: return QStringLiteral("access denied");
    case ENOENT:
    case ENOTDIR: return QStringLiteral("file not found");
    case EROFS: return QStringLiteral("read-only file system");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("file in use");
    case EISDIR: return QStringLiteral("not a file");
    case EEXIST: return QStringLiteral("a file of that name exists");
    case EIO: return QStringLiteral("input/output error");
    case ENAMETOOLONG: return QStringLiteral("name too long");
    case EMFILE:
    case ENFILE: return QStringLiteral("too many open files");
    case EXDEV: return QStringLiteral("cannot move to another file system");
    default: return QString::fromLocal8Bit(std::strerror(err)).toLower();
  }
}
