#include "naming/FileTransfer.h"

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/renamerecord.h"
#include "tagmodel/MP3File.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <vector>

namespace filetransfer {

namespace {

constexpr size_t kBlock = 1 << 20;

Outcome fail(int err) {
  Outcome o;
  o.err = err;
  switch (err) {
    case 0: o.result = Result::Ok; break;
    case EEXIST: o.result = Result::Exists; break;
    case ENOENT: o.result = Result::NotFound; break;
    case EACCES: case EPERM: case EROFS: case ETXTBSY: o.result = Result::AccessDenied; break;
    default: o.result = Result::Failed; break;
  }
  return o;
}

Outcome with(Result r, int err = 0) {
  Outcome o;
  o.result = r;
  o.err = err;
  return o;
}

// Reads up to `size` bytes at `pos`; the count read, or -1.
ssize_t readAt(int fd, char* buf, size_t size, off_t pos) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, buf + got, size - got, pos + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return static_cast<ssize_t>(got);
}

using platform::files::folderOf;

void syncFolder(const QByteArray& folder) {
  const int d = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder a file is removed from must let this user remove it; asked
// before a copy across file systems so that a move that cannot finish
// never starts (the file's own mode bits do not matter for a move).
bool folderAllowsRemoval(const QByteArray& file) {
  return ::access(folderOf(file).constData(), W_OK | X_OK) == 0;
}

// Copies the open source into a hidden copy beside `to` (locked while it is
// made; the copies killed transfers left there go first), syncs and
// compares it, gives it the source's times, owner, group, mode and extended
// attributes, then lets it take the name `to` (over an existing file only
// with `replace`).
Outcome copyOpen(int in, const struct stat& st, const QByteArray& to, bool replace, const CancelCheck& cancel,
                 const std::function<void(const QByteArray& copy)>& made = {}) {
  QByteArray temp;
  const int out = platform::files::createHiddenCopy(folderOf(to), &temp);
  if (out < 0) return fail(errno);
  if (made) made(temp);
  // The name goes before the lock: the copy is never there unlocked.
  auto abandon = [&](Outcome o) {
    ::unlink(temp.constData());
    ::close(out);
    return o;
  };

  std::vector<char> buf(kBlock), check(kBlock);
  off_t pos = 0;
  for (;;) {
    if (cancel && cancel()) return abandon(with(Result::Cancelled));
    const ssize_t n = readAt(in, buf.data(), kBlock, pos);
    if (n < 0) return abandon(fail(errno));
    if (n == 0) break;
    if (!platform::files::writeAll(out, buf.data(), size_t(n))) return abandon(fail(errno));
    pos += n;
  }
  if (pos != st.st_size) return abandon(fail(EIO));
  if (::fsync(out) != 0) return abandon(fail(errno));

  // What reached the disk is read back and compared before anything else happens.
  for (off_t at = 0; at < pos;) {
    if (cancel && cancel()) return abandon(with(Result::Cancelled));
    const ssize_t a = readAt(in, buf.data(), kBlock, at);
    const ssize_t b = readAt(out, check.data(), kBlock, at);
    if (a <= 0 || a != b || std::memcmp(buf.data(), check.data(), size_t(a)) != 0) return abandon(fail(EIO));
    at += a;
  }

  // Owner, group, mode and extended attributes as far as this user may set
  // them (only root gives a file away; a group member keeps the group).
  platform::files::keepAttributes(in, st, out);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out, times);

  // The copy stays open, and so locked, until it has its name; it was
  // synced and read back above, so its close has nothing left to fail.
  int r;
  if (replace) {
    r = ::rename(temp.constData(), to.constData());
  } else {
    r = platform::files::renameWithinNoReplace(temp, to);
    if (r != 0) errno = r;
  }
  if (r != 0) {
    const int e = errno;
    ::unlink(temp.constData());
    ::close(out);
    return fail(e);
  }
  ::close(out);
  syncFolder(folderOf(to));
  return Outcome{};
}

Outcome transfer(const QString& fromPath, const QString& toPath, bool replace, bool move, const CancelCheck& cancel) {
  const QByteArray from = platform::pathToBytes(fromPath);
  QByteArray to = platform::pathToBytes(toPath);
  struct stat src {};
  if (::stat(from.constData(), &src) != 0) return fail(errno);
  if (!S_ISREG(src.st_mode)) return fail(EISDIR);
  // A name an interrupted rename left keeps its folder too: a look there with
  // its writer's key gives it its name (a replacing move below would not
  // ask the rename that refuses it).
  if (move && platform::renamerecord::isLeftByRename(from))
    return fail(platform::files::kLeftByInterruptedRename);
  struct stat dst {};
  const bool exists = ::lstat(to.constData(), &dst) == 0;
  // The file's own name in another case, where names have no case, is the
  // file itself: a move gives it that case, a copy has nothing to do.
  bool ownName = exists && platform::files::isOwnNameInOtherCase(from, to);
  // So is the file reached through a folder spelled in another case (inode
  // numbers cannot tell there): it stays in its folder, and a move gives it
  // no more than the case of its name.
  struct stat target {};
  const bool oneInode = exists && ::stat(to.constData(), &target) == 0 && sameInode(src, target);
  if (exists && !ownName && !oneInode && platform::files::isSameFileInOtherCase(from, to)) {
    const QByteArray folder = folderOf(from);
    const QByteArray here = (folder.endsWith('/') ? folder : folder + '/') + to.mid(to.lastIndexOf('/') + 1);
    if (!move || here == from) return with(Result::SameFile);
    to = here;
    ownName = true;
  }
  if (exists && !(ownName && move)) {
    if (ownName || oneInode) return with(Result::SameFile);
    if (!replace) return with(Result::Exists, EEXIST);
    if (S_ISDIR(dst.st_mode)) return fail(EISDIR);
  }

  if (move) {
    int r;
    if (replace && exists && !ownName) {
      r = ::rename(from.constData(), to.constData());
    } else {
      r = platform::files::renameWithinNoReplace(from, to);
      if (r != 0) errno = r;
    }
    if (r == 0) {
      syncFolder(folderOf(to));
      if (folderOf(to) != folderOf(from)) syncFolder(folderOf(from));
      return Outcome{};
    }
    if (errno != EXDEV) return fail(errno);
    if (!folderAllowsRemoval(from)) return fail(EACCES);
  }

  const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno);
  // A move across file systems is recorded on both sides before its copy
  // is written: a kill after it leaves the file in both folders, and a look
  // at either finishes the move (platform/renamerecord.h). So is one that
  // replaces a file: the look removes the source only where the target holds
  // its bytes, so a kill before the copy took the name leaves the old target.
  platform::renamerecord::Held atSource, atDest;
  const auto recordMove = [&](const QByteArray& copy) {
    if (move) platform::renamerecord::beginMove(from, to, copy, &atSource, &atDest);
  };
  Outcome o = copyOpen(in, src, to, replace, cancel, recordMove);
  ::close(in);
  if (!o.ok() || !move) return o;

  // The copy is complete and checked: only now does the source go.
  if (::unlink(from.constData()) != 0) {
    const int e = errno;
    // The source could not be removed: the copy just made goes again (unless it
    // replaced a file, which is then the only one of the two left to keep).
    if (!(replace && exists)) ::unlink(to.constData());
    return fail(e);
  }
  syncFolder(folderOf(from));
  return Outcome{};
}

}  // namespace

QString Describe(Result r, int err) {
  switch (r) {
    case Result::Ok: return QString();
    case Result::Exists: return QStringLiteral("file already exists");
    case Result::SameFile: return QStringLiteral("source and destination are the same file");
    case Result::NotFound: return QStringLiteral("file not found");
    case Result::AccessDenied: return QStringLiteral("access denied");
    case Result::Cancelled: return QStringLiteral("cancelled");
    case Result::Failed:
      if (err == ENOSPC || err == EDQUOT) return QStringLiteral("disk full");
      if (err == platform::files::kNoSafeRename) return QStringLiteral("this file system cannot rename safely");
      // Where the file now lies, as a save says it.
      if (err == platform::files::kLeftUnderFreeName || err == platform::files::kLeftByInterruptedRename ||
          err == platform::files::kLostToAnotherFile)
        return CauseOfErrno(err);
      return err ? QString::fromLocal8Bit(std::strerror(err)) : QStringLiteral("failed");
  }
  return QString();
}

Outcome MoveFile(const QString& from, const QString& to, bool replace, const CancelCheck& cancel) {
  return transfer(from, to, replace, true, cancel);
}

Outcome CopyFile(const QString& from, const QString& to, bool replace, const CancelCheck& cancel) {
  return transfer(from, to, replace, false, cancel);
}

bool SameFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  return ::stat(platform::pathToBytes(a).constData(), &sa) == 0 &&
         ::stat(platform::pathToBytes(b).constData(), &sb) == 0 && sameInode(sa, sb);
}

}  // namespace filetransfer
