#include "platform/files.h"

#include "platform/pathbytes.h"
#include "platform/renamerecord.h"
#include "platform/settingsfile.h"
#include "platform/undorecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform::files {

namespace {
QByteArray enc(const QString& p) { return platform::pathToBytes(p); }


// Copies a regular file to a new name (never replacing), syncs it and keeps
// its mode. The copy is made as a hidden copy beside the new name and takes
// that name only when complete, so a kill never leaves a partial file under it.
int copyNoReplace(const QByteArray& from, const QByteArray& to) {
  const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno ? errno : EISDIR;
    ::close(in);
    return e;
  }
  struct stat existing {};
  if (::lstat(to.constData(), &existing) == 0) {
    ::close(in);
    return EEXIST;
  }
  QByteArray temp;
  const int out = createHiddenCopy(folderOf(to), &temp);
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
  if (!err) keepAttributes(in, st, out);
  if (!err && ::fsync(out) != 0) err = errno;
  if (!err) {
    // The copy keeps its lock until it has its name.
    err = renameWithinNoReplace(temp, to);
  }
  if (err) ::unlink(temp.constData());
  ::close(out);
  ::close(in);
  return err;
}

constexpr char kCopyPrefix[] = ".orvelle-";
constexpr size_t kCopyPrefixLen = sizeof kCopyPrefix - 1;

}  // namespace

bool isHiddenCopyName(const char* name) { return isMadeName(name, kCopyPrefix, kCopyPrefixLen); }

bool isMadeName(const char* name, const char* prefix, size_t prefixLen) {
  if (std::strncmp(name, prefix, prefixLen) != 0) return false;
  const char* x = name + prefixLen;
  for (int i = 0; i < 6; ++i) {
    const char c = x[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return x[6] == '\0';
}


QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return QByteArrayLiteral(".");
  if (slash == 0) return QByteArrayLiteral("/");
  return path.left(slash);
}

void keepAttributes(int from, const struct stat& st, int to) {
  // Owner and group first: a change of owner clears the set-ID bits, which
  // the mode then sets again where they were. Only root may give a file
  // away; anyone may give it a group of their own, so the group stays when
  // the owner cannot.
  if (::fchown(to, st.st_uid, st.st_gid) != 0 && ::fchown(to, uid_t(-1), st.st_gid) != 0) {
    // Not this user's group: the copy keeps the user's own.
  }
  ::fchmod(to, st.st_mode & 07777);
  // Extended attributes (user.*, access lists, labels) as far as this user
  // may set them and the file system holds them; none missing is an error.
  ssize_t len = ::flistxattr(from, nullptr, 0);
  if (len <= 0) return;
  std::vector<char> names(size_t(len) + 1, '\0');
  len = ::flistxattr(from, names.data(), names.size() - 1);
  if (len <= 0) return;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + len; name += std::strlen(name) + 1) {
    if (!*name || std::strcmp(name, kUndoMark) == 0) continue;
    ssize_t n = ::fgetxattr(from, name, nullptr, 0);
    if (n < 0) continue;
    value.resize(size_t(n) + 1);
    n = ::fgetxattr(from, name, value.data(), value.size());
    if (n < 0) continue;
    ::fsetxattr(to, name, value.data(), size_t(n), 0);
  }
}

int createMadeFile(const QByteArray& folder, const char* prefix, QByteArray* name) {
  QByteArray base = folder.isEmpty() ? QByteArrayLiteral(".") : folder;
  if (!base.endsWith('/')) base += '/';
  for (int attempt = 0; attempt < 16; ++attempt) {
    QByteArray templ = base + prefix + QByteArrayLiteral("XXXXXX");
    // mkostemp opens with O_CREAT|O_EXCL: an existing name is never opened.
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        // Another process's clean-up holds the new name and removes it.
        ::close(fd);
        continue;
      }
      // No locks on this file system: nobody can take this file for stale
      // either, so it is made unlocked.
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
      // Removed by a clean-up in the moment before the lock was taken.
      ::close(fd);
      continue;
    }
    *name = templ;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

int createHiddenCopy(const QByteArray& folder, QByteArray* name) {
  removeStaleCopies(folder);
  return createMadeFile(folder, kCopyPrefix, name);
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

namespace {

std::atomic<bool> plainRenamesOnly{false};

// The calls a rename is made of, through the seam that lets a test play a
// file system that offers neither a no-replace rename nor hard links.
std::atomic<bool> linkRenamesOnly{false};

// The file systems (by device) whose links were seen to work or to fail in
// this process: a rename through a link writes its record only where links
// may work, so a stick, which has none, pays for it once.
std::mutex linksMutex;
std::map<dev_t, bool> linksWork;
std::atomic<bool> killedLinkRename{false};

bool linksMayWork(dev_t dev) {
  std::lock_guard<std::mutex> hold(linksMutex);
  const auto it = linksWork.find(dev);
  return it == linksWork.end() || it->second;
}

void noteLinks(dev_t dev, bool work) {
  std::lock_guard<std::mutex> hold(linksMutex);
  if (linksWork.size() >= 64) linksWork.clear();
  linksWork[dev] = work;
}

void forgetLinks() {
  std::lock_guard<std::mutex> hold(linksMutex);
  linksWork.clear();
}


int renameNoReplaceCall(const char* from, const char* to) {
  if (plainRenamesOnly.load(std::memory_order_relaxed) || linkRenamesOnly.load(std::memory_order_relaxed)) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int linkCall(const char* from, const char* to) {
  if (plainRenamesOnly.load(std::memory_order_relaxed)) {
    errno = EPERM;
    return -1;
  }
  return ::link(from, to);
}

// What link() says where a file system has no hard links (FAT, exFAT,
// most FUSE file systems answer EPERM), or where the file may not have
// another (too many links already).
bool noLinksHere(int e) { return e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK; }

QByteArray nameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The name that the file system may have shown for `name` in a listing:
// FAT and exFAT keep the name's case as given and compare names without it.
bool sameButForCase(const QByteArray& a, const QByteArray& b) {
  return a != b &&
         QString::compare(platform::pathFromBytes(a), platform::pathFromBytes(b), Qt::CaseInsensitive) == 0;
}

// A name as FAT and exFAT compare it, without its case: each character
// folded as a case-insensitive comparison of two names folds it.
QString foldedName(const QByteArray& name) {
  QString out;
  for (const char32_t c : platform::pathFromBytes(name).toUcs4()) {
    const char32_t f = QChar::toCaseFolded(c);
    out += QString::fromUcs4(&f, 1);
  }
  return out;
}

}  // namespace

bool sameNameButForCase(const QByteArray& a, const QByteArray& b) { return sameButForCase(a, b); }

// A folder's names, by their folded form; only names that fold alike can
// clash.
struct FolderNames::Impl {
  struct Listing {
    std::map<QString, std::vector<QByteArray>> byFolded;
    // The folder's time of change after the run's last change there: another
    // time tells that something else changed it since (where the time moves
    // at least as often as another program changes it: within its tick, a
    // change is found only by the lookup before each rename).
    struct timespec changed {};
  };
  // Held from a rename's look at its folder to the end of the rename, so
  // that what the run's threads rename keeps the listing current.
  std::mutex mutex;
  std::map<QByteArray, Listing> folders;
  // The count of renames made outside any run when the listings were read.
  uint64_t outside = 0;
};

FolderNames::FolderNames() : d_(std::make_unique<Impl>()) {}
FolderNames::~FolderNames() = default;

struct FolderNamesAccess {
  static FolderNames::Impl* of(FolderNames* n) { return n ? n->d_.get() : nullptr; }
};

namespace {

using Listing = FolderNames::Impl::Listing;

// Renames this program made outside any run (a command while a run lets
// events through, a look that finishes a killed rename): a run's listings
// are read anew after one.
std::atomic<uint64_t> renamesOutsideRuns{0};

// The time the folder was last changed; false where it cannot be had.
bool changedAt(const QByteArray& folder, struct timespec* at) {
  struct stat st {};
  if (::stat(folder.constData(), &st) != 0) return false;
  *at = st.st_mtim;
  return true;
}

// Reads the folder's names; false where it could not be read whole.
bool readListing(const QByteArray& folder, Listing* out) {
  if (!changedAt(folder, &out->changed)) return false;
  DIR* d = ::opendir(folder.constData());
  if (!d) return false;
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    const QByteArray n(e->d_name);
    out->byFolded[foldedName(n)].push_back(n);
  }
  const bool whole = errno == 0;
  ::closedir(d);
  return whole;
}

// What a folder's listing says of a name in any case: no entry has it, only
// the source (`fromName`, "" for none) has it in another case, another entry
// has it, or the folder could not be read whole. The listing comes from the
// file system itself; a lookup by name may be answered from the kernel's
// cache, which on a FUSE mount keeps "A.mp3" for a while after "a.mp3" was
// renamed (and "no such file" for "a.mp3" after "A.mp3" was made). Within a
// run (`names`), the listing read at the run's first rename in the folder,
// kept current by the run's renames and read again where the folder's time
// of change is not the one the run's last change left; a name it shows taken
// is looked at in the folder itself again before a rename is refused for it,
// since another program may have freed it meanwhile.
enum class Named { Free, Source, Taken, Unknown };
Named namedIn(const Listing& listing, const QByteArray& toName, const QByteArray& fromName) {
  const auto it = listing.byFolded.find(foldedName(toName));
  if (it == listing.byFolded.end()) return Named::Free;
  Named found = Named::Free;
  for (const QByteArray& n : it->second) {
    if (n == toName || (n != fromName && sameButForCase(n, toName))) return Named::Taken;
    if (n == fromName && sameButForCase(n, toName)) found = Named::Source;
  }
  return found;
}

Named nameInListing(const QByteArray& folder, const QByteArray& toName, const QByteArray& fromName,
                    FolderNames::Impl* names = nullptr) {
  if (names) {
    const uint64_t outside = renamesOutsideRuns.load();
    if (outside != names->outside) {
      names->folders.clear();
      names->outside = outside;
    }
    auto it = names->folders.find(folder);
    struct timespec now {};
    if (it != names->folders.end()) {
      const Named kept = namedIn(it->second, toName, fromName);
      if (kept != Named::Taken && changedAt(folder, &now) && sameTime(now, it->second.changed)) return kept;
      names->folders.erase(it);
    }
  }
  Listing listing;
  if (!readListing(folder, &listing)) return Named::Unknown;
  const Named found = namedIn(listing, toName, fromName);
  if (names) names->folders[folder] = std::move(listing);
  return found;
}

// What the folder itself says of a name right now, past any run's listing:
// a FUSE mount of a stick leaves a folder's time as it was when another
// program makes a file there, so a kept listing cannot tell. One pass over
// the folder, comparing each entry with the one name.
Named nameInFolderNow(const QByteArray& folder, const QByteArray& toName, const QByteArray& fromName) {
  DIR* d = ::opendir(folder.constData());
  if (!d) return Named::Unknown;
  Named found = Named::Free;
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    const QByteArray n = QByteArray::fromRawData(e->d_name, qsizetype(std::strlen(e->d_name)));
    if (n == toName) {
      found = Named::Taken;
      break;
    }
    if (!sameButForCase(n, toName)) continue;
    if (n != fromName) {
      found = Named::Taken;
      break;
    }
    found = Named::Source;
  }
  const bool whole = found == Named::Taken || errno == 0;
  ::closedir(d);
  return whole ? found : Named::Unknown;
}

// A spelling of `name` with the case of every other ASCII letter turned,
// the first, the third… (`from` 1) or the second, the fourth… (`from` 2):
// one no program asks for, so that no lookup of it is left in the kernel's
// cache. Empty where the name has no such letter.
QByteArray otherSpelling(const QByteArray& name, int from) {
  QByteArray out = name;
  int letters = 0;
  bool turned = false;
  for (char& c : out) {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (!upper && !lower) continue;
    if (++letters % 2 == from % 2) {
      c = static_cast<char>(upper ? c + ('a' - 'A') : c - ('a' - 'A'));
      turned = true;
    }
  }
  return turned ? out : QByteArray();
}

std::atomic<bool> staleLookups{false};

bool lookedUp(const QByteArray& folder, const QByteArray& name, int* err) {
  struct stat st {};
  if (::lstat((folder + '/' + name).constData(), &st) == 0) return true;
  *err = errno;
  return false;
}

// Whether `toName` is free in `folder` right now, in every case, where our
// own file is held under the free name `freeName` of that folder. A FUSE
// mount of a stick serves names without case but keeps the kernel's cache
// of lookups by spelling: a lookup of `toName` itself may be answered from
// there (our own file, by a lookup made before the first rename), and a
// folder's time does not move when another program makes a file there. A
// lookup of a spelling nobody asked for goes to the file system itself,
// which compares names without case: where a spelling of the free name in
// other letters finds our file, the file system has no case, and a lookup
// of `toName` in other letters finds any file another program made under
// it in any case. One lookup, where a pass over the folder reads every
// name, for every file of a run through a folder of thousands. Elsewhere,
// or where the names have no ASCII letter to turn, the folder is read.
// A lookup that finds a file proves nothing by itself: the kernel may
// answer that spelling from its cache of a lookup made before (of this
// file under its old name: an exFAT mount answers so with a node of that
// spelling's own, of another number than the file's), and the file the
// rename holds is never in its own way. So the folder itself has the last
// word there, which costs a pass over it only where a lookup finds a name
// taken.
Named nameFreeNow(const QByteArray& folder, const QByteArray& toName, const QByteArray& fromName,
                  const QByteArray& freeName) {
  const QByteArray probe = otherSpelling(freeName, 1);
  QByteArray asked = otherSpelling(toName, 1);
  if (asked == fromName) asked = otherSpelling(toName, 2);
  // A test plays the kernel's cache of a FUSE mount of a stick: every
  // lookup answered with the file under its free name.
  const bool stale = staleLookups.load(std::memory_order_relaxed);
  int err = 0;
  if (probe.isEmpty() || asked.isEmpty() || asked == fromName || !lookedUp(folder, stale ? freeName : probe, &err))
    return nameInFolderNow(folder, toName, QByteArray());
  if (lookedUp(folder, stale ? freeName : asked, &err)) return nameInFolderNow(folder, toName, QByteArray());
  return err == ENOENT ? Named::Free : nameInFolderNow(folder, toName, QByteArray());
}

// Notes the time of a change the run made in `folder`.
void noteChanged(FolderNames::Impl* names, const QByteArray& folder) {
  if (!names) return;
  if (auto it = names->folders.find(folder); it != names->folders.end() && !changedAt(folder, &it->second.changed))
    names->folders.erase(it);
}

// Keeps a run's listings current after `from` was renamed to `to`.
void noteRenamed(FolderNames::Impl* names, const QByteArray& from, const QByteArray& to) {
  if (!names) return;
  if (auto it = names->folders.find(folderOf(from)); it != names->folders.end()) {
    const QString key = foldedName(nameOf(from));
    if (auto b = it->second.byFolded.find(key); b != it->second.byFolded.end()) {
      std::erase(b->second, nameOf(from));
      if (b->second.empty()) it->second.byFolded.erase(b);
    }
  }
  if (auto it = names->folders.find(folderOf(to)); it != names->folders.end())
    it->second.byFolded[foldedName(nameOf(to))].push_back(nameOf(to));
  noteChanged(names, folderOf(from));
  if (folderOf(to) != folderOf(from)) noteChanged(names, folderOf(to));
}

// After a rename that failed, or did what a run's listing did not foresee,
// its folders are read again.
void forgetFolders(FolderNames::Impl* names, const QByteArray& a, const QByteArray& b) {
  if (!names) return;
  names->folders.erase(folderOf(a));
  names->folders.erase(folderOf(b));
}

// The file systems of sticks and memory cards: FAT and exFAT, in the
// kernel's drivers, and FUSE mounts, which do not tell what they serve.
bool stickLike(const struct statfs& sf) {
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x4d44UL:      // FAT (msdos, vfat)
    case 0x2011BAB0UL:  // exFAT
    case 0x65735546UL:  // FUSE
      return true;
    default:
      return false;
  }
}

std::atomic<bool> caselessNames{false};

// Whether names on the file system of `folder` may have no case.
bool mayLackCase(const QByteArray& folder) {
  if (caselessNames.load(std::memory_order_relaxed)) return true;
  struct statfs sf {};
  return ::statfs(folder.constData(), &sf) != 0 || stickLike(sf);
}

std::atomic<bool> noLastingInodes{false};

// The type /proc/self/mountinfo gives the mount of the device `dev`
// ("fuse.fusefat", "vfat", "fuseblk"…), "" where it is not found.
QByteArray mountTypeOf(dev_t dev) {
  QFile info(QStringLiteral("/proc/self/mountinfo"));
  if (!info.open(QIODevice::ReadOnly)) return QByteArray();
  const QByteArray id = QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
  for (const QByteArray& line : info.readAll().split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    if (f.size() < 3 || f[2] != id) continue;
    const qsizetype dash = f.indexOf("-");
    if (dash > 0 && dash + 1 < f.size()) return f[dash + 1];
  }
  return QByteArray();
}

// fusefat renames a folder without what it holds (its files' clusters are
// lost, on the disk too): a folder there is never renamed.
bool renamesFoldersSafely(const struct stat& folder) {
  return mountTypeOf(folder.st_dev) != "fuse.fusefat";
}

enum class OwnName { No, Yes, Unknown };

// Whether `to` names the file `from` itself through names in another case
// (its own, or folders above it), on a file system whose names have no
// case. Inode numbers prove nothing there: a FUSE mount gives each spelling
// a number of its own. The folders' listings do: on a file system with case
// another spelling is another entry or none, and its folder's listing holds
// it under that spelling; on one without, the listing holds one entry in
// any case of the name, the source's. Both paths have the same levels but
// for case, and each level that differs is so proven; `to`, where a lookup
// finds it (a FUSE mount may not, from its cache), is of the same type and
// size. Where `lastOnly`, only the name itself may differ: both are in one
// folder.
OwnName sameFileInOtherCase(const QByteArray& from, const QByteArray& to, FolderNames::Impl* names,
                            bool lastOnly) {
  // The levels that differ: each the folder it lies in (in `from`'s
  // spelling, named as folderOf names it, as a run keeps its listings), its
  // name there in `from` and in `to`.
  struct Level {
    QByteArray folder, fromName, toName;
  };
  std::vector<Level> differing;
  if (lastOnly) {
    if (folderOf(to) != folderOf(from)) return OwnName::No;
    differing.push_back({folderOf(from), nameOf(from), nameOf(to)});
  } else {
    // Empty and "." steps say nothing; a ".." climbs where no comparison of
    // names can follow.
    const auto levelsOf = [](const QByteArray& path, QList<QByteArray>* out) {
      for (const QByteArray& level : path.split('/')) {
        if (level.isEmpty() || level == ".") continue;
        if (level == "..") return false;
        out->append(level);
      }
      return true;
    };
    QList<QByteArray> a, b;
    if (from.startsWith('/') != to.startsWith('/') || !levelsOf(from, &a) || !levelsOf(to, &b) ||
        a.size() != b.size())
      return OwnName::No;
    QByteArray folder = from.startsWith('/') ? QByteArrayLiteral("/") : QByteArrayLiteral(".");
    for (qsizetype i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) differing.push_back({folder, a[i], b[i]});
      folder = folder == "/" ? folder + a[i] : folder == "." ? a[i] : folder + '/' + a[i];
    }
  }
  if (differing.empty()) return OwnName::No;
  for (const Level& l : differing)
    if (!sameButForCase(l.fromName, l.toName)) return OwnName::No;
  struct stat fs {}, ts {};
  if (::lstat(from.constData(), &fs) != 0) return OwnName::No;
  if (::lstat(to.constData(), &ts) == 0 &&
      ((fs.st_mode & S_IFMT) != (ts.st_mode & S_IFMT) || fs.st_size != ts.st_size))
    return OwnName::No;
  for (const Level& l : differing) {
    switch (nameInListing(l.folder, l.toName, l.fromName, names)) {
      case Named::Source: break;
      case Named::Unknown: return OwnName::Unknown;
      default: return OwnName::No;
    }
  }
  return OwnName::Yes;
}

OwnName ownNameInOtherCase(const QByteArray& from, const QByteArray& to, FolderNames::Impl* names = nullptr) {
  return sameFileInOtherCase(from, to, names, true);
}

// What a rename on a file system whose rename replaces an existing name
// checks the file under its new name by, right after the rename: its first
// bytes, as many as it has up to a page. A FUSE mount of a stick moves the
// kernel's node of the renamed file to the new name whatever the daemon
// did, so the node number and the cached size of the new name, and of the
// descriptor held on the file, stay the renamed file's even where the
// daemon left another file there; a new open reads what the disk holds
// under the name. On such a mount each open by name costs a trip to the
// daemon, which seeks the name among all of its folder's: the bytes before
// the rename come through a descriptor already open on the file where the
// rename holds one, and only the read after it opens the file anew.
struct Head {
  bool known = false;  // a regular file this process could read
  QByteArray bytes;
};

std::atomic<int> checkReads{0}, checkOpens{0};

// Up to a page from the start of the open file `fd`, to its end where it is
// shorter; false where it cannot be read.
bool readHead(int fd, QByteArray* out) {
  checkReads.fetch_add(1, std::memory_order_relaxed);
  out->resize(4096);
  qsizetype got = 0;
  while (got < out->size()) {
    const ssize_t n = ::pread(fd, out->data() + got, size_t(out->size() - got), off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += n;
  }
  out->resize(got);
  return true;
}

// The head of the file open as `fd`, before a rename.
Head headOfOpen(int fd) {
  Head h;
  struct stat st {};
  h.known = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readHead(fd, &h.bytes);
  return h;
}

int openToCheck(const QByteArray& path) {
  checkOpens.fetch_add(1, std::memory_order_relaxed);
  return ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

Head headOf(const QByteArray& path) {
  const int fd = openToCheck(path);
  if (fd < 0) return Head();
  const Head h = headOfOpen(fd);
  ::close(fd);
  return h;
}

// Whether the file under `path` begins with `head` (a file nobody could
// read before the rename is taken to be the renamed one). Nothing but the
// bytes is asked of the daemon: a folder or a pipe there reads nothing.
bool stillHeld(const QByteArray& path, const Head& head) {
  if (!head.known) return true;
  const int fd = openToCheck(path);
  if (fd < 0) return false;
  QByteArray now;
  const bool read = readHead(fd, &now);
  ::close(fd);
  return read && now == head.bytes;
}

std::atomic<void (*)(const char*)> beforeReplacingRename{nullptr};
std::atomic<bool> replacingKeepsTarget{false};

// The rename of a file system whose rename replaces an existing name. A
// test plays another program that makes a file of the new name right
// before it, and a driver that keeps the file it finds there and drops
// the renamed one (as fusefat once did).
int replacingRename(const QByteArray& from, const QByteArray& to) {
  if (const auto act = beforeReplacingRename.load()) act(to.constData());
  struct stat ts {};
  if (replacingKeepsTarget.load() && ::lstat(to.constData(), &ts) == 0) return ::unlink(from.constData());
  return ::rename(from.constData(), to.constData());
}

std::atomic<int> killedCaseRenameAt{0};
std::atomic<void (*)()> betweenCaseRenames{nullptr};

// Whether a test has the case rename stop here, as a kill after `step`.
bool killedAfter(int step) {
  int at = step;
  return killedCaseRenameAt.compare_exchange_strong(at, 0);
}

// Gives the file `from` its own name `to` in another case, through a free
// name of its folder ("orvelle-renaming-", six letters or digits and its
// extension): a rename straight onto the other spelling is a rename onto an
// existing entry, which the kernel's FAT drivers take for nothing to do and
// fusefat carries out by freeing that entry's clusters, the file's own. Each
// of the two renames has a free target, which the folder itself shows free
// right before it. The rename's record (platform/renamerecord.h: carried by
// the free name, or for a long name a file beside it, on the disk before
// the first rename) is held until the second is made: a kill between the
// renames leaves the file whole under the free name, and the next look at
// the folder gives it its name.
int renameToOwnCase(const QByteArray& from, const QByteArray& to, FolderNames::Impl* names) {
  struct stat fs {};
  if (::lstat(from.constData(), &fs) != 0) return errno;
  if (S_ISDIR(fs.st_mode) && !renamesFoldersSafely(fs)) return kNoSafeRename;
  const QByteArray folder = folderOf(from);
  const QByteArray name = nameOf(to);
  renamerecord::Held record;
  const int made = renamerecord::beginCaseRename(folder, nameOf(from), name, &record);
  const auto end = [&](int e) {
    noteChanged(names, folder);
    return e;
  };
  if (made != 0) return end(made);
  const QByteArray& through = record.freePath();
  // The file's bytes before its renames, which the file under the new name
  // must begin with after the second: through the descriptor the record
  // holds on the file where it has one (no open by name), else by name. A
  // folder has none to compare.
  const Head head = S_ISDIR(fs.st_mode)   ? Head()
                    : record.fileFd() >= 0 ? headOfOpen(record.fileFd())
                                           : headOf(from);
  if (killedAfter(1)) {
    record.leave();
    return end(EINTR);
  }
  if (::rename(from.constData(), through.constData()) != 0) {
    const int e = errno;
    forgetFolders(names, from, through);
    return end(e);
  }
  noteRenamed(names, from, through);
  if (killedAfter(2)) {
    record.leave();
    return end(EINTR);
  }
  if (const auto between = betweenCaseRenames.load()) between();
  // A file another program makes under the new name after the look below
  // is replaced by the rename (nothing on such a file system refuses it),
  // or, where the driver drops the renamed file instead, is found under the
  // new name right after it, before anything else is done with the file.
  // Another program may have made a file of the new name meanwhile, which
  // a run's listing cannot show: the file system itself is asked.
  const Named now = nameFreeNow(folder, name, nameOf(from), nameOf(through));
  if (now == Named::Free && replacingRename(through, to) == 0) {
    if (!stillHeld(to, head)) {
      forgetFolders(names, from, to);
      return end(kLostToAnotherFile);
    }
    noteRenamed(names, through, to);
    return end(0);
  }
  const int e = now == Named::Taken ? EEXIST : now == Named::Unknown ? kNoSafeRename : errno;
  forgetFolders(names, from, to);
  // Back under its old name, where that is still free; else the file stays
  // under the free name with its record, for a later look to finish.
  if (nameInFolderNow(folder, nameOf(from), QByteArray()) == Named::Free &&
      ::rename(through.constData(), from.constData()) == 0)
    return end(stillHeld(from, head) ? e : kLostToAnotherFile);
  record.leave();
  return end(kLeftUnderFreeName);
}

}  // namespace

void setPlainRenamesOnlyForTests(bool on) {
  plainRenamesOnly.store(on);
  forgetLinks();
}

void setLinkRenamesOnlyForTests(bool on) {
  linkRenamesOnly.store(on);
  forgetLinks();
}

void setKilledLinkRenameForTests(bool on) { killedLinkRename.store(on); }

void setKilledCaseRenameForTests(int step) { killedCaseRenameAt.store(step); }

void setBetweenCaseRenamesForTests(void (*act)()) { betweenCaseRenames.store(act); }

void setNamesWithoutCaseForTests(bool on) { caselessNames.store(on); }

void setStaleLookupsForTests(bool on) { staleLookups.store(on); }

void setReplacingRenamesForTests(void (*before)(const char* to), bool keepTarget) {
  beforeReplacingRename.store(before);
  replacingKeepsTarget.store(keepTarget);
}

CheckReads checkReadsForTests() {
  return {checkReads.load(std::memory_order_relaxed), checkOpens.load(std::memory_order_relaxed)};
}

// FAT and exFAT number inodes as they meet files, in the kernel's drivers
// and through FUSE alike; FUSE hands out the daemon's node numbers, which
// most daemons (those two among them) count anew at each mount, and a FUSE
// mount does not tell which file system it serves: every FUSE mount counts
// as one whose numbers do not last.
bool inodesLastAcrossMounts(int fd) {
  if (noLastingInodes.load(std::memory_order_relaxed)) return false;
  struct statfs sf {};
  return ::fstatfs(fd, &sf) != 0 || !stickLike(sf);
}

void setNoLastingInodesForTests(bool on) { noLastingInodes.store(on); }

bool isOwnNameInOtherCase(const QByteArray& from, const QByteArray& to, FolderNames* run) {
  FolderNames::Impl* names = FolderNamesAccess::of(run);
  std::unique_lock<std::mutex> hold;
  if (names) hold = std::unique_lock<std::mutex>(names->mutex);
  return ownNameInOtherCase(from, to, names) == OwnName::Yes;
}

namespace {

// Where a file system offers neither a no-replace rename nor hard links
// (FAT and exFAT through FUSE: EINVAL, then EPERM), the rename is made after
// an lstat finds the target name free. A file given that name by another
// program in the instant between the two is replaced: that instant is the
// limit of such a file system, which offers no call that could close it.
// Where even the look cannot be made (the folder cannot be listed to tell
// a case-only rename from a clash), the rename is refused as one this file
// system cannot make safely. The caller holds the run's listings, if any.
// `*settled` is set where the result is final; else it is what the calls
// said (EEXIST where the target exists by its name).
int renameWithoutNoReplace(const QByteArray& from, const QByteArray& to, int e, FolderNames::Impl* names,
                           bool* settled) {
  *settled = true;
  struct stat st {};
  if (::lstat(from.constData(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    // link() refuses an existing target as the no-replace rename would. A
    // kill between the link and the unlink would leave the file under both
    // names: a record beside the old name, on the disk before the link,
    // lets the next look drop the old one. Where links are known not to
    // work here (a stick), there is nothing to record.
    const bool mayLink = linksMayWork(st.st_dev);
    renamerecord::Held record;
    if (mayLink) {
      if (const int r = renamerecord::beginLinkRename(from, to, &record)) return r;
    }
    if (linkCall(from.constData(), to.constData()) == 0) {
      noteLinks(st.st_dev, true);
      if (killedLinkRename.exchange(false)) {
        record.leave();
        return EINTR;
      }
      if (::unlink(from.constData()) == 0) {
        noteRenamed(names, from, to);
        return 0;
      }
      // Not moved after all: the file keeps its one name.
      const int u = errno;
      ::unlink(to.constData());
      return u;
    }
    e = errno;
    if (noLinksHere(e) && e != EMLINK) noteLinks(st.st_dev, false);
  }
  if (S_ISDIR(st.st_mode) && !renamesFoldersSafely(st)) return kNoSafeRename;
  if (S_ISDIR(st.st_mode) || noLinksHere(e)) {
    // A file another program makes under the new name after the looks below
    // is replaced by the rename, or, where the driver drops the renamed file
    // instead, found under the name right after it. Its bytes are read
    // before the looks, so that nothing lies between the last look and the
    // rename; not where the new name is the file's own in another case and
    // names may have none, a rename through a free name that reads the file
    // itself (a folder has no bytes to compare).
    const bool lacksCase = mayLackCase(folderOf(to));
    const bool ownCase = lacksCase && folderOf(from) == folderOf(to) && sameButForCase(nameOf(from), nameOf(to));
    Head head = S_ISDIR(st.st_mode) || ownCase ? Head() : headOf(from);
    struct stat tst {};
    if (::lstat(to.constData(), &tst) == 0) {
      *settled = false;
      return EEXIST;
    }
    if (errno != ENOENT) return errno;
    if (lacksCase) {
      // The listing, not a lookup that the kernel may answer from its
      // cache, tells whether the name is free in every case.
      const QByteArray fromName = folderOf(from) == folderOf(to) ? nameOf(from) : QByteArray();
      switch (nameInListing(folderOf(to), nameOf(to), fromName, names)) {
        case Named::Free: break;
        case Named::Source: return renameToOwnCase(from, to, names);
        case Named::Taken: return EEXIST;
        case Named::Unknown: return kNoSafeRename;
      }
    }
    // The listing did not show the file's own name after all.
    if (ownCase && !S_ISDIR(st.st_mode)) head = headOf(from);
    if (replacingRename(from, to) != 0) {
      const int r = errno;
      forgetFolders(names, from, to);
      return r;
    }
    if (!stillHeld(to, head)) {
      forgetFolders(names, from, to);
      return kLostToAnotherFile;
    }
    noteRenamed(names, from, to);
    return 0;
  }
  *settled = false;
  return e;
}

}  // namespace

namespace {

int renameWithin(const QByteArray& from, const QByteArray& to, FolderNames* run) {
  FolderNames::Impl* names = FolderNamesAccess::of(run);
  std::unique_lock<std::mutex> hold;
  if (names)
    hold = std::unique_lock<std::mutex>(names->mutex);
  else
    ++renamesOutsideRuns;
  if (renameNoReplaceCall(from.constData(), to.constData()) == 0) {
    noteRenamed(names, from, to);
    return 0;
  }
  int e = errno;
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
    bool settled = false;
    e = renameWithoutNoReplace(from, to, e, names, &settled);
    if (settled) return e;
  }
  // A name that differs only in case finds the file itself where names
  // have no case.
  if (e == EEXIST) {
    switch (ownNameInOtherCase(from, to, names)) {
      case OwnName::Yes: return renameToOwnCase(from, to, names);
      case OwnName::Unknown: return kNoSafeRename;
      case OwnName::No: break;
    }
  }
  return e;
}

}  // namespace

int renameWithinNoReplace(const QByteArray& from, const QByteArray& to, FolderNames* run) {
  if (renamerecord::isLeftByRename(from)) return kLeftByInterruptedRename;
  return renameWithin(from, to, run);
}

int finishInterruptedRename(const QByteArray& from, const QByteArray& to) { return renameWithin(from, to, nullptr); }

int renameNoReplace(const QString& from, const QString& to, FolderNames* names) {
  const QByteArray f = enc(from), t = enc(to);
  const int e = renameWithinNoReplace(f, t, names);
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
  // One way of replacing a file whole serves every caller: the settings
  // files' own, whose temporary file has a name no user picks and which
  // flushes the folder after the rename.
  return platform::settingsfile::replace(path, data);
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

bool isSameFileInOtherCase(const QByteArray& from, const QByteArray& to) {
  return sameFileInOtherCase(from, to, nullptr, false) == OwnName::Yes;
}

}  // namespace platform::files
