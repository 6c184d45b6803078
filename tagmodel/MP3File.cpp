#include "tagmodel/MP3File.h"

#include <QFile>

#include "tagmodel/SaveBatch.h"

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/renamerecord.h"
#include "platform/userkey.h"
#include "services/vberror.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>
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

using platform::files::sameTime;

[[noreturn]] void fail(long code, const char* what) {
  throw VBError(code, QStringLiteral("MP3File"), QString::fromLatin1(what));
}

}  // namespace

static bool preadFull(int fd, char* buf, int64_t n, int64_t off, int64_t* got);

namespace {
// Window buffers are handed on from one file to the next, so reading
// thousands of files does not allocate (and fault in) them anew each time.
thread_local std::unique_ptr<char[]> spareBuffers[2];
}  // namespace

std::unique_ptr<char[]> MP3File::takeBuffer() {
  for (auto& spare : spareBuffers)
    if (spare) return std::move(spare);
  return std::unique_ptr<char[]>(new char[kWindow]);
}

void MP3File::giveBuffer(std::unique_ptr<char[]> buf) {
  if (!buf) return;
  for (auto& spare : spareBuffers)
    if (!spare) {
      spare = std::move(buf);
      return;
    }
}

void MP3File::dropCache() {
  for (Slot& slot : slots_) {
    slot.len = 0;
    slot.start = 0;
    slot.used = 0;
    slot.held = false;
  }
}

MP3File::~MP3File() { CloseFile(); }

namespace {

// What a symbolic link points to; empty when `path` is none.
QByteArray linkTarget(const QByteArray& path) {
  QByteArray buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.constData(), buf.data(), static_cast<size_t>(buf.size()));
    if (n < 0) return QByteArray();
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

bool MP3File::open(bool locked, bool lockForSave) {
  CloseFile();
  lastErrno_ = 0;
  const QString path = PathOnDisk();
  if (path.isEmpty()) {
    lastErrno_ = ENOENT;
    return false;
  }
  const QByteArray p = native(path);
  // Whatever now has the name instead of the file read (a folder, a FIFO,
  // another file) is refused before it is opened.
  if (const int e = differs(p)) {
    lastErrno_ = e;
    return false;
  }
  // Only a save opens for writing: a descriptor opened to write tells tools
  // that watch the folder (file sync, media indexers) that the file changed
  // when it is closed, even when nothing was written.
  const bool forWriting = locked || lockForSave;
  // O_NONBLOCK keeps a FIFO named like an audio file from blocking the open.
  // It stays set: on a regular file, the only kind kept open, it changes no
  // read or write. A name that was no link is opened as no link: the open
  // itself then tells whether the name is one, without a look at it first.
  const bool followLink = identity_.known && identity_.link;
  const int base = O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
  bool link = followLink;
  QByteArray target = followLink ? identity_.target : QByteArray();
  auto openAs = [&](int flags) {
    int fd = ::open(p.constData(), flags);
    if (fd < 0 && errno == ELOOP && (flags & O_NOFOLLOW) && !identity_.known) {
      // A symbolic link, first read: followed, and what it points to noted.
      link = true;
      target = linkTarget(p);
      fd = ::open(p.constData(), flags & ~O_NOFOLLOW);
    } else if (fd < 0 && errno == ELOOP && (flags & O_NOFOLLOW)) {
      // A link now where the file read was none.
      errno = kChangedOnDisk;
    }
    return fd;
  };
  int fd = openAs((forWriting ? O_RDWR : O_RDONLY) | base);
  const bool writable = forWriting && fd >= 0;
  if (fd < 0 && locked) {
    // The read-only attribute is told apart by the caller.
    const int e = errno;
    lastErrno_ = e != kChangedOnDisk && platform::files::isReadOnly(path) ? EROFS : e;
    return false;
  }
  if (fd < 0 && forWriting && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
    fd = openAs(O_RDONLY | base);
  if (fd < 0) {
    lastErrno_ = errno;
    return false;
  }
  // Locked before it is measured and read, so that what is read stays what
  // the save finds. A file in use is read all the same, unlocked.
  const bool heldLock = lockForSave && writable && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    lastErrno_ = errno;
    ::close(fd);
    return false;
  }
  // The descriptor itself is compared: the name may have changed hands
  // between the look at the path and the open.
  if (identity_.known && !sameFile(st) && !onlyAttributesChanged(st, fd) && !changedByOwnSaves(st, fd)) {
    lastErrno_ = causeOfChange(p);
    ::close(fd);
    return false;
  }
  links_ = st.st_nlink;
  if (!S_ISREG(st.st_mode)) {
    lastErrno_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return false;
  }
  if (!identity_.known) {
    record(st, link, target);
    // What this first read sees is noted, so that a later change of the
    // file's attributes alone (a chmod) can be told from a change of what
    // was read. A read that a save follows at once notes nothing.
    noting_ = !forWriting;
  }
  fd_ = fd;
  writable_ = writable;
  openedPath_ = path;
  heldLock_ = heldLock;
  locked_ = heldLock;
  ++epoch_;
  openMode_ = st.st_mode;
  if (locked && !lock(st)) return false;
  saveChecked_ = locked;
  fileLen_ = st.st_size;
  pos_ = 1;
  dropCache();
  window_ = kFirstWindow;
  return true;
}

bool MP3File::record(const struct stat& st, bool link, const QByteArray& target) {
  Identity id;
  id.known = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  id.link = link;
  id.target = link ? target : QByteArray();
  identity_ = std::move(id);
  seen_.clear();
  left_ = OwnChange{};
  return true;
}

bool MP3File::sameFile(const struct stat& st) const {
  // The change time moves with every change of the file's content or of
  // its names, and no program can set it back: a file rewritten with its
  // size and modification time put back, or a new file that got the old
  // one's inode, differ in it. A file whose last name went is no longer the
  // file of the path.
  return st.st_dev == identity_.dev && st.st_ino == identity_.ino && st.st_size == identity_.size &&
         st.st_nlink > 0 && sameTime(st.st_mtim, identity_.mtime) && sameTime(st.st_ctim, identity_.ctime);
}

bool MP3File::sameButChangeTime(const struct stat& st) const {
  return st.st_dev == identity_.dev && st.st_ino == identity_.ino && st.st_size == identity_.size &&
         st.st_nlink > 0 && sameTime(st.st_mtim, identity_.mtime);
}

bool MP3File::onlyAttributesChanged(const struct stat& st, int fd) {
  // A chmod or chown (the user taking the read-only attribute off again)
  // sets the change time too, and leaves the content alone; so does a
  // rewrite whose modification time was put back. What the read saw tells
  // them apart: the file is the one read while it still holds those bytes.
  // So does the removal of the mark a save of this object left on the file
  // for its batch to take off: the file still holds what that save left.
  if (!sameButChangeTime(st) || !(stillHoldsWhatWasSeen(fd) || (left_.hashed && left_.Holds(fd)))) return false;
  identity_.ctime = st.st_ctim;
  return true;
}

int MP3File::causeOfChange(const QByteArray& path) const {
  // A vanished file says so ("file not found").
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return errno;
  return kChangedOnDisk;
}

int MP3File::differs(const QByteArray& path) const {
  if (!identity_.known) return 0;
  // A vanished file says so ("file not found").
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return errno;
  const bool link = S_ISLNK(st.st_mode);
  if (link != identity_.link) return kChangedOnDisk;
  if (link) {
    if (linkTarget(path) != identity_.target) return kChangedOnDisk;
    if (::stat(path.constData(), &st) != 0) return errno;
  }
  // A new change time alone is judged at the open, by what the file holds.
  return sameFile(st) || sameButChangeTime(st) || ownSavesLeadTo(st, nullptr, -1) ? 0 : kChangedOnDisk;
}

bool MP3File::StateRead(FileState* state) const {
  if (!identity_.known) return false;
  state->dev = identity_.dev;
  state->ino = identity_.ino;
  state->size = identity_.size;
  state->mtime = identity_.mtime;
  state->ctime = identity_.ctime;
  return true;
}

bool MP3File::ownSavesLeadTo(const struct stat& st, std::vector<OwnChange>* chain, int fd) const {
  // Only a file of several names is saved so by another object of the same
  // run; a file another program changed meanwhile leads nowhere.
  if (!identity_.known || st.st_dev != identity_.dev || st.st_ino != identity_.ino || st.st_nlink == 0 ||
      !NotesOwnChanges())
    return false;
  FileState read;
  StateRead(&read);
  std::vector<OwnChange> found;
  bool attributes = false;
  if (!OwnChangesBetween(read, StateOf(st), &found, &attributes)) return false;
  // A new change time since the last of those saves: the file still holds
  // what it left, or it was changed behind the run's back. Without a
  // descriptor the open that follows tells.
  if (attributes && fd >= 0 && !found.back().Holds(fd)) return false;
  if (chain) *chain = std::move(found);
  return true;
}

bool MP3File::changedByOwnSaves(const struct stat& st, int fd) {
  std::vector<OwnChange> chain;
  if (!ownSavesLeadTo(st, &chain, fd)) return false;
  identity_.size = st.st_size;
  identity_.mtime = st.st_mtim;
  identity_.ctime = st.st_ctim;
  // What the first read saw, or a save of this object left, is no longer
  // what the file holds.
  seen_.clear();
  left_ = OwnChange{};
  for (OwnChange& c : chain) ownChanges_.push_back(std::move(c));
  return true;
}

int MP3File::stillAsRead() {
  if (!identity_.known || fd_ < 0) return 0;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  if (!sameFile(st) && !onlyAttributesChanged(st, fd_) && !changedByOwnSaves(st, fd_))
    return causeOfChange(native(openedPath_));
  links_ = st.st_nlink;
  // Through a link the name may lead elsewhere while the file stays.
  if (identity_.link) return differs(native(openedPath_));
  return 0;
}

bool MP3File::AdoptMoved() {
  if (!identity_.known) return false;
  const QByteArray p = native(PathOnDisk());
  struct stat st {};
  if (p.isEmpty() || ::lstat(p.constData(), &st) != 0) return false;
  const bool link = S_ISLNK(st.st_mode);
  const QByteArray target = link ? linkTarget(p) : QByteArray();
  if (link && ::stat(p.constData(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  // The move itself set the change time (a rename does, and a copy to
  // another file system makes a new file): only size and modification time
  // can tell. A body read later checks its frame header first.
  if (st.st_size != identity_.size || !sameTime(st.st_mtim, identity_.mtime)) return false;
  // What the read saw still serves to tell a later change apart.
  std::vector<Seen> seen = std::move(seen_);
  OwnChange left = std::move(left_);
  record(st, link, target);
  seen_ = std::move(seen);
  left_ = std::move(left);
  return true;
}

void MP3File::NoteLeftMarked(int64_t headLen) {
  left_ = OwnChange{};
  if (fd_ < 0 || !identity_.known) return;
  left_.headLen = headLen;
  if (!left_.Hash(fd_)) left_ = OwnChange{};
}

bool MP3File::TakeIdentity() {
  // After its save the object is dropped: what the save left through the
  // descriptor is compared with nothing any more. (A rename in the middle of
  // a save, without a descriptor, still takes the identity: the save goes on.)
  if (dropAfterSave_ && fd_ >= 0) return true;
  const QString path = PathOnDisk();
  if (path.isEmpty()) return false;
  const QByteArray p = native(path);
  struct stat st {};
  bool link = identity_.link;
  QByteArray target = identity_.target;
  if (fd_ >= 0) {
    // The descriptor the save wrote through, checked against the name
    // before the write: what it has now is what this program left.
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return false;
    if (link) {
      struct stat named {};
      if (::stat(p.constData(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) return false;
    }
  } else {
    if (::lstat(p.constData(), &st) != 0) return false;
    link = S_ISLNK(st.st_mode);
    target = link ? linkTarget(p) : QByteArray();
    if (link && ::stat(p.constData(), &st) != 0) return false;
  }
  if (!S_ISREG(st.st_mode)) return false;
  return record(st, link, target);
}

// Takes the save's conditions on the open descriptor: the owner write bit
// set (checked by its mode: root may write anyway) and the exclusive lock.
bool MP3File::lock(const struct stat& st) {
  if (!(st.st_mode & S_IWUSR)) {
    lastErrno_ = EROFS;
    CloseFile();
    return false;
  }
  if (!heldLock_ && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    lastErrno_ = errno == EWOULDBLOCK ? EBUSY : errno;
    CloseFile();
    return false;
  }
  // What was looked at before the save's checks is looked at again.
  locked_ = true;
  ++epoch_;
  return true;
}

bool MP3File::relock() {
  lastErrno_ = 0;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    lastErrno_ = errno;
    CloseFile();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    lastErrno_ = EINVAL;
    CloseFile();
    return false;
  }
  if (!lock(st)) return false;
  // Unlocked since the read, the file may have been written meanwhile.
  if (const int e = stillAsRead()) {
    lastErrno_ = e;
    CloseFile();
    return false;
  }
  // What was read before the lock may have changed since: read anew.
  fileLen_ = st.st_size;
  pos_ = 1;
  dropCache();
  window_ = kFirstWindow;
  saveChecked_ = true;
  return true;
}

bool MP3File::OpenFile() { return open(false); }
bool MP3File::OpenFileLocked() {
  // A read-write descriptor still open on the same name since the file was
  // read serves the save: no second open.
  if (fd_ >= 0 && writable_ && !inImage_ && openedPath_ == PathOnDisk()) {
    if (!heldLock_) return relock();
    // Locked since before it was read: the length and the windows read
    // still hold, unless another program (which need not heed the lock)
    // changed the file or its name meanwhile.
    lastErrno_ = 0;
    if (const int e = stillAsRead()) {
      lastErrno_ = e;
      CloseFile();
      return false;
    }
    struct stat st {};
    st.st_mode = openMode_;
    if (!lock(st)) return false;
    pos_ = 1;
    saveChecked_ = true;
    return true;
  }
  return open(true);
}

bool MP3File::OpenFileForSave() { return open(false, true); }

void MP3File::note(int64_t start, const char* data, int64_t len) {
  if (!noting_ || len <= 0) return;
  seen_.push_back(Seen{start, len, std::hash<std::string_view>()(std::string_view(data, static_cast<size_t>(len)))});
}

bool MP3File::stillHoldsWhatWasSeen(int fd) const {
  if (seen_.empty()) return false;
  std::string buf;
  for (const Seen& s : seen_) {
    buf.resize(static_cast<size_t>(s.len));
    int64_t got = 0;
    if (!preadFull(fd, buf.data(), s.len, s.start, &got) || got != s.len) return false;
    if (std::hash<std::string_view>()(std::string_view(buf)) != s.hash) return false;
  }
  return true;
}

void MP3File::CloseReplaced() {
  const int fd = fd_;
  fd_ = -1;
  ReleaseReplacedFile(fd);
  CloseFile();
}

void MP3File::CloseFile() {
  noting_ = false;
  if (inImage_) DropImage();
  if (fd_ >= 0) ::close(fd_);  // also releases the lock
  fd_ = -1;
  writable_ = false;
  heldLock_ = false;
  locked_ = false;
  saveChecked_ = false;
  ++epoch_;
  openedPath_.clear();
  LetWindowsGo();
}

void MP3File::LetWindowsGo() {
  for (Slot& slot : slots_) {
    giveBuffer(std::move(slot.buf));
    slot = Slot();
  }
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
  std::string out;
  Read(n, out);
  return out;
}

void MP3File::Read(int64_t n, std::string& out) {
  if (fd_ < 0) fail(52, "Bad file name or number");
  if (n < 0 || n > kMaxRead) fail(7, "Out of memory");
  out.clear();
  const int64_t off = pos_ - 1;
  if (n == 0) return;
  pos_ += n;
  if (inImage_) {
    if (off < static_cast<int64_t>(image_.size()))
      out.assign(image_, static_cast<size_t>(off), static_cast<size_t>(n));
    out.resize(static_cast<size_t>(n), '\0');
    return;
  }
  if (off >= fileLen_) {  // wholly past the end: NUL bytes
    out.assign(static_cast<size_t>(n), '\0');
    return;
  }
  const int64_t avail = std::min<int64_t>(n, fileLen_ - off);
  auto holds = [&](const Slot& slot) { return off >= slot.start && off + avail <= slot.start + slot.len; };
  Slot* hit = holds(slots_[0]) ? &slots_[0] : holds(slots_[1]) ? &slots_[1] : nullptr;
  Slot* loaded = nullptr;
  if (!hit && avail <= window_) {
    // Load a whole window: the next reads of a tag or a search usually follow.
    // It replaces the window used least recently, so the start of a file and
    // its end (the tag at each end) stay loaded together.
    loaded = replaceable();
    if (!loaded->buf) loaded->buf = takeBuffer();
    const int64_t len = std::min<int64_t>(window_, fileLen_ - off);
    window_ = std::min(kWindow, window_ * 2);
    int64_t got = 0;
    loaded->len = 0;
    if (!preadFull(fd_, loaded->buf.get(), len, off, &got)) {
      lastErrno_ = errno;
      fail(57, "Device I/O error");
    }
    loaded->len = got;
    loaded->start = off;
    loaded->used = ++tick_;
    note(off, loaded->buf.get(), got);
    if (holds(*loaded)) hit = loaded;
  }
  if (hit) {
    hit->used = ++tick_;
    out.assign(hit->buf.get() + (off - hit->start), static_cast<size_t>(avail));
  } else if (avail > window_ && !loaded) {
    out.resize(static_cast<size_t>(avail));
    int64_t got = 0;
    if (!preadFull(fd_, out.data(), avail, off, &got)) {
      lastErrno_ = errno;
      fail(57, "Device I/O error");
    }
    out.resize(static_cast<size_t>(got));
    note(off, out.data(), got);
  } else if (loaded) {
    // The file became shorter than at the open: only what the window holds.
    const int64_t have = std::max<int64_t>(0, std::min(avail, loaded->start + loaded->len - off));
    if (have > 0) out.assign(loaded->buf.get() + (off - loaded->start), static_cast<size_t>(have));
  }
  out.resize(static_cast<size_t>(n), '\0');
}

const char* MP3File::Peek(int64_t offset, int64_t n) {
  if (fd_ < 0 || offset < 0 || n < 0) return nullptr;
  if (inImage_)
    return offset + n <= static_cast<int64_t>(image_.size()) ? image_.data() + offset : nullptr;
  if (offset + n > fileLen_) return nullptr;
  for (Slot& slot : slots_) {
    if (!slot.buf || offset < slot.start || offset + n > slot.start + slot.len) continue;
    slot.used = ++tick_;  // as a read from it would
    return slot.buf.get() + (offset - slot.start);
  }
  return nullptr;
}

MP3File::Slot* MP3File::replaceable() {
  if (slots_[0].held) return &slots_[1];
  if (slots_[1].held) return &slots_[0];
  return slots_[0].used <= slots_[1].used ? &slots_[0] : &slots_[1];
}

void MP3File::HoldStart(int64_t n, int64_t more) {
  if (fd_ < 0 || inImage_ || n > kWindow) return;
  Slot* slot = nullptr;
  for (Slot& s : slots_)
    if (s.buf && s.len > 0 && s.start == 0) slot = &s;
  n = slot && slot->len >= std::min(n, fileLen_) ? slot->len : std::min({n + more, kWindow, fileLen_});
  if (n <= 0) return;
  if (!slot) {
    slot = replaceable();
    if (!slot->buf) slot->buf = takeBuffer();
    slot->start = 0;
    slot->len = 0;
  }
  if (slot->len < n) {
    // Only the bytes after those already loaded; the window's buffer has
    // room for a whole window.
    int64_t got = 0;
    if (!preadFull(fd_, slot->buf.get() + slot->len, n - slot->len, slot->len, &got)) return;
    note(slot->len, slot->buf.get() + slot->len, got);
    slot->len += got;
  }
  slot->held = true;
  slot->used = ++tick_;
}

bool MP3File::ReadAt(int64_t offset, int64_t n, std::string* out) {
  out->clear();
  if (fd_ < 0 || offset < 0 || n < 0 || n > kMaxRead) return false;
  out->resize(static_cast<size_t>(n));
  int64_t got = 0;
  if (!preadFull(fd_, out->data(), n, offset, &got)) {
    lastErrno_ = errno;
    out->clear();
    return false;
  }
  if (got != n) {
    lastErrno_ = 0;  // no I/O error: the bytes are not there
    out->clear();
    return false;
  }
  return true;
}

bool MP3File::ReadAtLocked(int64_t offset, int64_t n, std::string* out) {
  // Windows are dropped at every open, lock taken anew and write: one there
  // now was read under the lock held now. Before the save's open checked the
  // file, a window may hold what another program (which need not heed the
  // lock) has changed since.
  if (fd_ >= 0 && locked_ && saveChecked_ && !inImage_ && offset >= 0 && n >= 0) {
    for (const Slot& slot : slots_) {
      if (slot.buf && offset >= slot.start && offset + n <= slot.start + slot.len) {
        out->assign(slot.buf.get() + (offset - slot.start), static_cast<size_t>(n));
        return true;
      }
    }
  }
  return ReadAt(offset, n, out);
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
  ++epoch_;
  dropCache();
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
  dropCache();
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

namespace {

// A path as a shell takes it in the command the user is told to run.
QString forShell(const QString& path) {
  static const QString plain = QStringLiteral("/._-+,:@%=");
  bool quote = path.isEmpty();
  for (const QChar c : path)
    if (!(c.isLetterOrNumber() || plain.contains(c))) quote = true;
  if (!quote) return path;
  QString q = path;
  return QLatin1Char('\'') + q.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

}  // namespace

QString RecordKeyProblem(int refusal) {
  const QString path = QFile::decodeName(platform::userkey::keyPath());
  switch (refusal) {
    case platform::userkey::kKeyShared:
      return QStringLiteral("others can read Orvelle's key %1; make it private: chmod 600 %2").arg(path, forShell(path));
    case platform::userkey::kKeyNotOwn:
      return QStringLiteral(
                 "Orvelle's key %1 is no private file of this user's (a link, another user's file, one this user "
                 "cannot read, or not 32 bytes long); put this user's own key back there, or remove it: rm %2")
          .arg(path, forShell(path));
    default: return QString();
  }
}

QString RecordKeyRefusedSince(uint64_t before) {
  if (platform::userkey::refusals() == before) return QString();
  return RecordKeyProblem(platform::userkey::refusal());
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
    case platform::files::kNoSafeRename: return QStringLiteral("this file system cannot rename safely");
    case platform::files::kLeftUnderFreeName:
      return QStringLiteral(
          "other files took its new and its old name meanwhile: it is kept in its folder under a name beginning "
          "with orvelle-renaming-");
    case platform::files::kLeftByInterruptedRename:
      return QStringLiteral(
          "its name was left by an interrupted rename; open its folder with Orvelle where the rename was made (the "
          "same user on the same computer) to give it its name");
    case platform::files::kLostToAnotherFile:
      return QStringLiteral(
          "lost: another program made a file of its new name in the instant before the rename, and this file "
          "system put that file in its place; the other program's file lies under the new name");
    case platform::files::kNoRecordKey:
      return QStringLiteral("no undo record can be kept: Orvelle's own folder of settings cannot be written");
    case platform::userkey::kKeyShared:
    case platform::userkey::kKeyNotOwn: return QStringLiteral("no undo record can be kept: ") + RecordKeyProblem(err);
    case platform::renamerecord::kKeySharedForRename:
      return QStringLiteral("no record of the rename can be kept: ") + RecordKeyProblem(platform::userkey::kKeyShared);
    case platform::renamerecord::kKeyNotOwnForRename:
      return QStringLiteral("no record of the rename can be kept: ") + RecordKeyProblem(platform::userkey::kKeyNotOwn);
    case platform::files::kRecordKeyReplaced:
      return QStringLiteral("no undo record can be kept: Orvelle's key %1 was replaced while the file was saved; save it "
                            "again")
          .arg(QFile::decodeName(platform::userkey::keyPath()));
    case MP3File::kChangedOnDisk: return QStringLiteral("changed on disk since it was read");
    default: return QString::fromLocal8Bit(std::strerror(err)).toLower();
  }
}
