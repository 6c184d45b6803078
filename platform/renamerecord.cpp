#include "platform/renamerecord.h"

#include "platform/files.h"
#include "platform/userkey.h"

#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::renamerecord {

namespace {

constexpr char kPrefix[] = ".orvelle-renaming-";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;
constexpr char kFreePrefix[] = "orvelle-renaming-";
// What a record begins with; its kind, a line end, its names (each ended by
// a NUL) and the proof over all of that follow.
constexpr char kMagic[] = "orvelle renaming\n";
constexpr size_t kMagicLen = sizeof kMagic - 1;
constexpr qsizetype kMostBytes = 8192;

QByteArray nameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The extension the free name keeps, so that what lists files by their
// extension still shows it there: the new name's, where it has a short one.
QByteArray extensionOf(const QByteArray& name) {
  const qsizetype dot = name.lastIndexOf('.');
  return dot > 0 && name.size() - dot <= 8 ? name.mid(dot) : QByteArray();
}

QByteArray bytesOf(char kind, const QList<QByteArray>& names) {
  QByteArray body = QByteArray(kMagic, kMagicLen) + kind + '\n';
  for (const QByteArray& n : names) body += n + '\0';
  const QByteArray proof = platform::userkey::proofOf(std::string_view(body.constData(), size_t(body.size())));
  if (proof.size() != platform::userkey::kProofSize) return QByteArray();
  return body + proof;
}

// A name the record may hold for an entry of its own folder.
bool plainName(const QByteArray& n) {
  return !n.isEmpty() && !n.contains('/') && n != "." && n != ".." && !n.startsWith(".orvelle-");
}

// An absolute path without empty, "." or ".." steps, ending in a plain name.
bool plainPath(const QByteArray& p) {
  if (!p.startsWith('/')) return false;
  const QList<QByteArray> steps = p.mid(1).split('/');
  for (const QByteArray& s : steps)
    if (s.isEmpty() || s == "." || s == "..") return false;
  return plainName(steps.last());
}

struct Record {
  char kind = 0;
  QList<QByteArray> names;
};

enum class Read { Proven, Empty, Other };

// Reads the record `recordName`, open as `fd`: proven and of the shape its
// writer gives it, empty, or anything else (left as it is).
Read readRecord(int fd, const struct stat& st, const QByteArray& recordName, Record* out) {
  if (st.st_size == 0) return Read::Empty;
  if (st.st_size > kMostBytes) return Read::Other;
  QByteArray bytes(qsizetype(st.st_size) + 1, '\0');
  ssize_t n;
  do n = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
  while (n < 0 && errno == EINTR);
  if (n != st.st_size) return Read::Other;
  bytes.truncate(n);
  const qsizetype proofAt = bytes.size() - platform::userkey::kProofSize;
  if (proofAt < qsizetype(kMagicLen) + 2 || !bytes.startsWith(QByteArray(kMagic, kMagicLen)) ||
      bytes[proofAt - 1] != '\0')
    return Read::Other;
  if (!platform::userkey::proves(std::string_view(bytes.constData(), size_t(proofAt)),
                                 std::string_view(bytes.constData() + proofAt, size_t(platform::userkey::kProofSize))))
    return Read::Other;
  out->kind = bytes[kMagicLen];
  if (bytes[kMagicLen + 1] != '\n') return Read::Other;
  out->names = bytes.mid(kMagicLen + 2, proofAt - qsizetype(kMagicLen) - 3).split('\0');
  const QList<QByteArray>& v = out->names;
  if (out->kind == 'c') {
    // The free name is the record's own, the old and new one name one file.
    if (v.size() != 3 || !plainName(v[1]) || !plainName(v[2]) || !platform::files::sameNameButForCase(v[1], v[2]) ||
        v[0] != kFreePrefix + recordName.right(6) + extensionOf(v[2]))
      return Read::Other;
    return Read::Proven;
  }
  if (out->kind == 's' || out->kind == 'd') {
    if (v.size() != 3 || !plainName(v[0]) || !plainPath(v[1]) || !platform::files::isHiddenCopyName(v[2].constData()))
      return Read::Other;
    return Read::Proven;
  }
  if (out->kind == 'l') {
    // A copy takes its name by such a rename too: its old name is then the
    // copy's hidden name (finishCopysLink).
    if (v.size() != 2 || !(plainName(v[0]) || platform::files::isHiddenCopyName(v[0].constData())) ||
        !plainPath(v[1]))
      return Read::Other;
    return Read::Proven;
  }
  return Read::Other;
}

// Whether the regular files `a` and `b` hold the same bytes.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
  const int fa = ::open(a.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int fb = fa < 0 ? -1 : ::open(b.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  struct stat sa {}, sb {};
  same = same && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
         sa.st_size == sb.st_size && !(sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
  static constexpr size_t kBlock = 1 << 16;
  std::vector<char> x(kBlock), y(kBlock);
  for (off_t at = 0; same && at < sa.st_size;) {
    const ssize_t n = ::pread(fa, x.data(), kBlock, at), m = ::pread(fb, y.data(), kBlock, at);
    same = n > 0 && n == m && std::memcmp(x.data(), y.data(), size_t(n)) == 0;
    at += n;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// Finishes a move from `source` to `dest` through the hidden copy `copy`
// that a kill cut short: a copy that no live process holds goes (the
// source stays where it is), and where `dest` holds the bytes of `source`
// the source goes. False where the copy is still held, or its hidden name
// still shares the file with `dest`.
bool finishMove(const QByteArray& source, const QByteArray& dest, const QByteArray& copy, uid_t me) {
  // A kill between the link that gave the copy its name and the unlink of
  // its hidden one leaves one file under both: the hidden name goes, else a
  // later save through a copy or a delete would leave the bytes under it.
  // The file stays under `dest`, whoever owns it (a copy made by root has
  // its source's owner). Where it cannot go yet, the records stay for a
  // later look.
  struct stat ls {}, ds {};
  if (::lstat(copy.constData(), &ls) == 0 && ::lstat(dest.constData(), &ds) == 0 && S_ISREG(ls.st_mode) &&
      ls.st_nlink > 1 && ls.st_dev == ds.st_dev && ls.st_ino == ds.st_ino &&
      ::unlink(copy.constData()) != 0)
    return false;
  const int cfd = ::open(copy.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (cfd >= 0) {
    struct stat cs {}, now {};
    const bool ours = ::fstat(cfd, &cs) == 0 && S_ISREG(cs.st_mode) && cs.st_uid == me && cs.st_nlink == 1;
    if (ours && ::flock(cfd, LOCK_EX | LOCK_NB) != 0) {
      ::close(cfd);
      return false;
    }
    if (ours && ::lstat(copy.constData(), &now) == 0 && now.st_dev == cs.st_dev && now.st_ino == cs.st_ino)
      ::unlink(copy.constData());
    ::close(cfd);
  }
  if (sameBytes(source, dest)) ::unlink(source.constData());
  return true;
}

// The names of the rename records in the folder `dfd` but `self`.
std::vector<QByteArray> recordsBeside(int dfd, const char* self) {
  std::vector<QByteArray> names;
  const int sfd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = sfd < 0 ? nullptr : ::fdopendir(sfd);
  if (!d) {
    if (sfd >= 0) ::close(sfd);
    return names;
  }
  while (const struct dirent* e = ::readdir(d))
    if (isRecordName(e->d_name) && std::strcmp(e->d_name, self) != 0) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// Removes the records of the folder `dfd` (but `self`) that a move's copy
// wrote as it took its name through a link and an unlink: proven, its old
// name the hidden copy `copy`, its new one `destName`. What they name the
// move's own record has finished (finishMove); no other record of a made
// name is ever acted on.
void dropCopysLinkRecords(int dfd, const char* self, const QByteArray& copy, const QByteArray& destName, uid_t me) {
  for (const QByteArray& name : recordsBeside(dfd, self)) {
    struct stat st {}, now {};
    const int fd = platform::files::openLeftover(dfd, name.constData(), me, &st);
    if (fd < 0) continue;
    Record r;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && readRecord(fd, st, name, &r) == Read::Proven && r.kind == 'l' &&
        r.names[0] == copy && nameOf(r.names[1]) == destName &&
        ::fstatat(dfd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlinkat(dfd, name.constData(), 0);
    ::close(fd);
  }
}

// Whether a proven record of a move beside `self` in the folder `dfd` names
// the hidden copy `copy` and the new name `destName`: that record decides
// the move and removes the copy's link record with its own.
bool namedByMove(int dfd, const char* self, const QByteArray& copy, const QByteArray& destName, uid_t me) {
  for (const QByteArray& name : recordsBeside(dfd, self)) {
    struct stat st {};
    const int fd = platform::files::openLeftover(dfd, name.constData(), me, &st);
    if (fd < 0) continue;
    Record r;
    const bool named = readRecord(fd, st, name, &r) == Read::Proven && r.kind == 'd' && r.names[2] == copy &&
                       r.names[0] == destName;
    ::close(fd);
    if (named) return true;
  }
  return false;
}

enum class Step { Done, Waits, Held };

// Finishes the record `self` of a copy (Copy files, the copy of a move) that
// took its name from its hidden one `r.names[0]` by a link and an unlink,
// in the folder `dfd` of its new name. Where both names are still one file
// the hidden one goes; where the copy never took its name it goes unless a
// live process holds it: the copy never removes its source, and a move
// removes its source only after this record went, so its bytes lie there
// still. A move's own record beside it decides for it. Whatever cannot be
// told (the new name in another folder, the hidden name sharing a file with
// another name, a copy that is not this user's, the hidden name gone while
// the new name shares its file with another, which a rename of the hidden
// one by the user leaves) waits.
Step finishCopysLink(int dfd, const char* self, const Record& r, uid_t me) {
  const QByteArray& copy = r.names[0];
  const QByteArray destName = nameOf(r.names[1]);
  struct stat here {}, there {};
  if (::fstat(dfd, &here) != 0 || ::stat(platform::files::folderOf(r.names[1]).constData(), &there) != 0 ||
      here.st_dev != there.st_dev || here.st_ino != there.st_ino || namedByMove(dfd, self, copy, destName, me))
    return Step::Waits;
  struct stat cs {}, ds {};
  const bool dest = ::fstatat(dfd, destName.constData(), &ds, AT_SYMLINK_NOFOLLOW) == 0;
  if (::fstatat(dfd, copy.constData(), &cs, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT && !(dest && S_ISREG(ds.st_mode) && ds.st_nlink > 1) ? Step::Done : Step::Waits;
  if (!S_ISREG(cs.st_mode)) return Step::Waits;
  if (dest && cs.st_dev == ds.st_dev && cs.st_ino == ds.st_ino && cs.st_nlink > 1)
    return ::unlinkat(dfd, copy.constData(), 0) == 0 ? Step::Done : Step::Held;
  struct stat st {}, now {};
  const int fd = platform::files::openLeftover(dfd, copy.constData(), me, &st);
  if (fd < 0) return Step::Waits;
  Step step = Step::Waits;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    step = Step::Held;
  else if (::fstatat(dfd, copy.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino && ::unlinkat(dfd, copy.constData(), 0) == 0)
    step = Step::Done;
  ::close(fd);
  return step;
}

// Flushes the folder `folder`: the record's name reaches the disk with it.
void flushFolder(const QByteArray& folder) {
  const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

// Writes `bytes` into the held record and flushes it with its folder.
int writeRecord(int fd, const QByteArray& folder, const QByteArray& bytes) {
  if (bytes.isEmpty()) {
    const int e = errno;
    return e == platform::userkey::kKeyShared  ? kKeySharedForRename
           : e == platform::userkey::kKeyNotOwn ? kKeyNotOwnForRename
           : e                                  ? e
                                                : EACCES;
  }
  if (!platform::files::writeAll(fd, bytes.constData(), size_t(bytes.size())) || ::fsync(fd) != 0) return errno;
  flushFolder(folder);
  return 0;
}

// A free name that carries its record: the prefix, six letters or digits,
// a dash, the proof's first 16 bytes in hex, a dash, the new name.
constexpr int kCarriedProofBytes = 16;
constexpr qsizetype kCarriedHead = qsizetype(sizeof kFreePrefix - 1) + 6 + 1 + 2 * kCarriedProofBytes + 1;
// What a name may hold: 255 bytes to the kernel, 255 UTF-16 units to FAT and exFAT.
constexpr qsizetype kMostNameLength = 255;

QByteArray carriedProof(const QByteArray& six, const QByteArray& newName) {
  const QByteArray bytes = QByteArray("orvelle case rename\n") + six + '\0' + newName;
  return platform::userkey::proofOf(std::string_view(bytes.constData(), size_t(bytes.size())))
      .left(kCarriedProofBytes)
      .toHex();
}

QByteArray carryingName(const QByteArray& six, const QByteArray& newName) {
  const QByteArray proof = carriedProof(six, newName);
  if (proof.size() != 2 * kCarriedProofBytes) return QByteArray();
  const QByteArray name = kFreePrefix + six + '-' + proof + '-' + newName;
  if (name.size() > kMostNameLength || QString::fromUtf8(name).size() > kMostNameLength) return QByteArray();
  return name;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The six letters and the new name a carrying name holds, where its shape
// is the one carryingName gives (the proof not yet checked).
bool splitCarrying(const QByteArray& name, QByteArray* six, QByteArray* proof, QByteArray* newName) {
  const qsizetype p = qsizetype(sizeof kFreePrefix - 1);
  if (name.size() <= kCarriedHead || !name.startsWith(kFreePrefix) || name[p + 6] != '-' ||
      name[kCarriedHead - 1] != '-')
    return false;
  for (qsizetype i = p; i < p + 6; ++i)
    if (!alnum(name[i])) return false;
  for (qsizetype i = p + 7; i < kCarriedHead - 1; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  *six = name.mid(p, 6);
  *proof = name.mid(p + 7, 2 * kCarriedProofBytes);
  *newName = name.mid(kCarriedHead);
  return plainName(*newName);
}

}  // namespace

bool isRecordName(const char* name) { return platform::files::isMadeName(name, kPrefix, kPrefixLen); }

Held::~Held() {
  if (fileFd_ >= 0) ::close(fileFd_);
  if (fd_ < 0) return;
  ::unlink(path_.constData());
  ::close(fd_);
}

void Held::leave() {
  if (fd_ >= 0) ::close(fd_);
  if (fileFd_ >= 0) ::close(fileFd_);
  fd_ = fileFd_ = -1;
}

int beginCaseRename(const QByteArray& folder, const QByteArray& oldName, const QByteArray& newName, Held* out) {
  // The file is held through a descriptor of its own: one it does not let
  // this user read gets a record file instead.
  const QByteArray file = folder + '/' + oldName;
  const int fileFd = carryingName("aaaaaa", newName).isEmpty()
                         ? -1
                         : ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fileFd >= 0) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    out->fileFd_ = fileFd;
    for (int tries = 0; tries < 20; ++tries) {
      QByteArray six;
      for (int i = 0; i < 6; ++i) six += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
      const QByteArray free = folder + '/' + carryingName(six, newName);
      struct stat ts {};
      if (::lstat(free.constData(), &ts) == 0 || errno != ENOENT) continue;
      // Held while the rename lasts: a look leaves a file that is held. A
      // save holds the file locked itself; that lock serves as well.
      ::flock(out->fileFd_, LOCK_EX | LOCK_NB);
      out->free_ = free;
      return 0;
    }
    return EEXIST;
  }
  // The record is made exclusively under a name of its own, locked, and
  // gives its six letters to the free name.
  for (int tries = 0; out->fd_ < 0; ++tries) {
    if (tries > 20) return EEXIST;
    QByteArray record;
    const int fd = platform::files::createMadeFile(folder, kPrefix, &record);
    if (fd < 0) return errno;
    const QByteArray free = folder + '/' + kFreePrefix + record.right(6) + extensionOf(newName);
    struct stat ts {};
    if (::lstat(free.constData(), &ts) == 0 || errno != ENOENT) {
      ::unlink(record.constData());
      ::close(fd);
      continue;
    }
    out->fd_ = fd;
    out->path_ = record;
    out->free_ = free;
  }
  return writeRecord(out->fd_, folder, bytesOf('c', {nameOf(out->free_), oldName, newName}));
}

int beginLinkRename(const QByteArray& from, const QByteArray& to, Held* out) {
  const QByteArray folder = platform::files::folderOf(from);
  QByteArray record;
  const int fd = platform::files::createMadeFile(folder, kPrefix, &record);
  if (fd < 0) return errno;
  out->fd_ = fd;
  out->path_ = record;
  return writeRecord(fd, folder, bytesOf('l', {nameOf(from), to}));
}

int beginMove(const QByteArray& from, const QByteArray& to, const QByteArray& copy, Held* atSource, Held* atDest) {
  const auto absolute = [](const QByteArray& p) {
    if (p.startsWith('/')) return p;
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? QByteArray(cwd) + '/' + p : p;
  };
  const QByteArray source = absolute(from), dest = absolute(to);
  const auto one = [](const QByteArray& folder, char kind, const QList<QByteArray>& names, Held* out) {
    QByteArray record;
    const int fd = platform::files::createMadeFile(folder, kPrefix, &record);
    if (fd < 0) return errno;
    out->fd_ = fd;
    out->path_ = record;
    return writeRecord(fd, folder, bytesOf(kind, names));
  };
  if (const int e = one(platform::files::folderOf(source), 's', {nameOf(source), dest, nameOf(copy)}, atSource))
    return e;
  return one(platform::files::folderOf(dest), 'd', {nameOf(dest), source, nameOf(copy)}, atDest);
}

bool finishLeft(const QByteArray& dir, int dfd, const char* name, uid_t me, bool* held) {
  struct stat st {};
  const int fd = platform::files::openLeftover(dfd, name, me, &st);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *held = true;
    ::close(fd);
    return false;
  }
  Record r;
  const Read read = readRecord(fd, st, QByteArray(name), &r);
  if (read == Read::Other) {
    ::close(fd);
    return false;
  }
  bool done = true;
  if (read == Read::Proven && r.kind == 'l' && platform::files::isHiddenCopyName(r.names[0].constData())) {
    const Step step = finishCopysLink(dfd, name, r, me);
    if (step == Step::Waits) {
      ::close(fd);
      return false;
    }
    done = step == Step::Done;
  } else if (read == Read::Proven && r.kind == 'c') {
    struct stat through {};
    if (::fstatat(dfd, r.names[0].constData(), &through, AT_SYMLINK_NOFOLLOW) == 0) {
      // Never a rename over a name: each step finds its target free in the
      // folder itself (platform::files::renameWithinNoReplace).
      const QByteArray base = dir + '/';
      int e = platform::files::finishInterruptedRename(base + r.names[0], base + r.names[2]);
      if (e == EEXIST) e = platform::files::finishInterruptedRename(base + r.names[0], base + r.names[1]);
      done = e == 0;
    }
  } else if (read == Read::Proven && (r.kind == 's' || r.kind == 'd')) {
    const QByteArray here = dir + '/' + r.names[0];
    const QByteArray source = r.kind == 's' ? here : r.names[1], dest = r.kind == 'd' ? here : r.names[1];
    done = finishMove(source, dest, platform::files::folderOf(dest) + '/' + r.names[2], me);
    if (done && r.kind == 'd') dropCopysLinkRecords(dfd, name, r.names[2], r.names[0], me);
  } else if (read == Read::Proven && r.kind == 'l') {
    // Where the old name and the new one are still one file, the unlink
    // was not made; a new path that is another file, or either name gone,
    // leaves nothing to do.
    struct stat a {}, b {};
    if (::fstatat(dfd, r.names[0].constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::lstat(r.names[1].constData(), &b) == 0 && S_ISREG(a.st_mode) && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino && a.st_nlink > 1)
      done = ::unlinkat(dfd, r.names[0].constData(), 0) == 0;
  }
  if (!done) *held = true;
  // Gone only under the name it was read by: another file may have taken
  // that name meanwhile.
  struct stat now {};
  const bool gone = done && ::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
                    now.st_ino == st.st_ino && ::unlinkat(dfd, name, 0) == 0;
  ::close(fd);
  return gone;
}

bool isCarryingName(const char* name) {
  QByteArray six, proof, newName;
  return splitCarrying(QByteArray::fromRawData(name, qsizetype(std::strlen(name))), &six, &proof, &newName);
}

bool isLeftByRename(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray name = path.mid(slash + 1);
  if (isRecordName(name.constData()) || isCarryingName(name.constData())) return true;
  // A free name with a record beside it: the prefix, six letters or digits,
  // and the extension extensionOf gives (none, or a dot and up to seven
  // bytes); the record is the six letters' (".orvelle-renaming-" and them).
  // Without one it is a name like any other: a user's own file, or one
  // copied without the hidden record.
  const qsizetype p = qsizetype(sizeof kFreePrefix - 1);
  if (name.size() < p + 6 || !name.startsWith(kFreePrefix)) return false;
  for (qsizetype i = p; i < p + 6; ++i)
    if (!alnum(name[i])) return false;
  const QByteArray ext = name.mid(p + 6);
  if (!ext.isEmpty() && !(ext.startsWith('.') && ext.size() <= 8 && ext.count('.') == 1)) return false;
  const QByteArray record = path.left(slash + 1) + kPrefix + name.mid(p, 6);
  struct stat st {};
  return ::lstat(record.constData(), &st) == 0 || errno != ENOENT;
}

bool finishCarried(const QByteArray& dir, int dfd, const char* name, uid_t me, bool* held) {
  QByteArray six, proof, newName;
  if (!splitCarrying(QByteArray(name), &six, &proof, &newName)) return false;
  const QByteArray want = carriedProof(six, newName);
  if (want.size() != proof.size()) return false;
  unsigned diff = 0;  // every byte compared, whatever the first one says
  for (qsizetype i = 0; i < want.size(); ++i) diff |= unsigned(uchar(want[i]) ^ uchar(proof[i]));
  if (diff != 0) return false;
  const int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || st.st_uid != me) {
    ::close(fd);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *held = true;
    ::close(fd);
    return false;
  }
  const QByteArray base = dir + '/';
  const int e = platform::files::finishInterruptedRename(base + name, base + newName);
  if (e != 0) *held = true;
  ::close(fd);
  return e == 0;
}

QByteArray carryingNameForTests(const QByteArray& six, const QByteArray& newName) {
  return carryingName(six, newName);
}

QByteArray recordBytesForTests(char kind, const QList<QByteArray>& names) { return bytesOf(kind, names); }

}  // namespace platform::renamerecord
