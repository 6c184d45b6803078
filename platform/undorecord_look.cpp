// How a look finds a record and each entry's file, and finishes it; the
// rule, step by step, is finishRecord's.
#include "platform/undorecord_parts.h"

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::files {

using namespace undo;

namespace {

void syncFolder(int dfd) { ::fsync(dfd); }

// The folder the record of mark `m` lies in by its path from the folder of
// the marked file at `filePath` (which a rename of any folder above both
// keeps); empty where there is none.
QByteArray recordFolderFrom(const MarkOf& m, const QByteArray& filePath) {
  if (m.relative.isEmpty()) return {};
  QByteArray cwd, abs;
  if (absolutePath(folderOf(filePath), cwd, &abs) != 0) return {};
  QList<QByteArray> names;
  namesOfPath(abs, &names);
  const QList<QByteArray> steps = folderOf(m.relative) == "." ? QList<QByteArray>() : folderOf(m.relative).split('/');
  for (const QByteArray& step : steps) {
    if (step == "..") {
      if (names.isEmpty()) return {};
      names.removeLast();
    } else if (!step.isEmpty() && step != ".") {
      names.push_back(step);
    }
  }
  return pathOfNames(names);
}

// That folder opened; -1 where it holds no record of the mark's name and
// inode.
int openRecordFolderFrom(const MarkOf& m, const QByteArray& filePath) {
  const QByteArray folder = recordFolderFrom(m, filePath);
  if (folder.isEmpty()) return -1;
  const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  struct stat rs {};
  if (::fstatat(dfd, m.name().constData(), &rs, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(rs.st_mode) ||
      static_cast<uint64_t>(rs.st_ino) != m.ino) {
    ::close(dfd);
    return -1;
  }
  return dfd;
}

// Whether `fs` is the file an entry of a record is of: its inode, on the
// device the record was written with, or, where the record's own file
// system (`recordDev`) has another number now than then (mounted again),
// on that one.
bool isEntryFile(const Record& r, const struct stat& fs, uint64_t recordDev) {
  if (!S_ISREG(fs.st_mode) || static_cast<uint64_t>(fs.st_ino) != r.ino) return false;
  const auto dev = static_cast<uint64_t>(fs.st_dev);
  return dev == r.dev || (dev == recordDev && recordDev != r.dev);
}

// Whether the file whose stat is `fs`, found under the entry's own name in
// its folder, is the file the entry is of. Where inode numbers do not last
// across mounts (`lasting` false), a stick mounted again since the kill has
// given the file another one: there the folder and the name find it, and
// the record's page sums prove it (a page that holds neither its old nor
// its new bytes leaves the file as it is).
bool isEntryFileByName(const Record& r, const struct stat& fs, uint64_t recordDev, bool lasting) {
  if (isEntryFile(r, fs, recordDev)) return true;
  const auto dev = static_cast<uint64_t>(fs.st_dev);
  return S_ISREG(fs.st_mode) && (dev == r.dev || dev == recordDev) && !lasting;
}

// What the file open as `fd`, in the folder open as `dir` (-1 where none is
// known), carries of the record `rs` named `recordName`: no mark of it; its
// own mark (its inode and name); or the mark of a record it is a copy of.
// cp -a of a folder that holds a record and its files (a library copied
// whole) takes the record, the files and their marks along, and each mark
// still names the record it was copied from by its inode; its paths, from
// the file's folder or its own absolute one, lead to the copy. The copy's
// page sums are the record's: where the record the mark names is gone (the
// original deleted, or the copy put back in its place), the copy proves the
// file's pages, as the record would.
enum class Carries { Nothing, Own, Copied };
struct MarkOn {
  Carries is = Carries::Nothing;
  uint64_t ino = 0;  // the record the mark names
};
MarkOn markOn(int fd, int dir, const struct stat& rs, const QByteArray& recordName) {
  MarkOf m;
  if (!readMark(fd, &m) || m.name() != recordName) return {};
  if (m.ino == static_cast<uint64_t>(rs.st_ino)) return {Carries::Own, m.ino};
  const auto leadsHere = [&](int from, const QByteArray& p) {
    struct stat at {};
    return !p.isEmpty() && ::fstatat(from, p.constData(), &at, AT_SYMLINK_NOFOLLOW) == 0 &&
           at.st_dev == rs.st_dev && at.st_ino == rs.st_ino;
  };
  if ((dir >= 0 && leadsHere(dir, m.relative)) || leadsHere(AT_FDCWD, m.record)) return {Carries::Copied, m.ino};
  return {};
}

// --- How a look finishes a record ------------------------------------------

// Where a look came to a record from: the file whose mark names it (opened
// to read), that file's folder and its name there. For the look at a
// folder below the record's, that folder alone; none for the look at the
// record's own folder.
struct Via {
  int file = -1, folder = -1;
  QByteArray name;
};

// A folder's files as one reading of it gives them, by inode (records and
// hidden copies left out): a look asks a folder for each entry it does not
// find there by name, and reads it once for all of them.
using Listing = std::unordered_multimap<uint64_t, std::string>;

// A record a look finishes, held under its lock.
struct Look {
  int dfd = -1;  // the record's folder
  struct stat st {};
  QByteArray name;
  std::vector<Record> entries;
  std::unordered_multimap<uint64_t, const Record*> byIno;  // its entries, by their files' inodes
  bool common = false;     // it lies in the nearest folder of its entries' folders
  bool oneFolder = false;  // its entries all name one folder (or none)
  std::string origin;      // that nearest folder, as it was when written
  Via via;
  // Met by the look at a folder below its own (lookAtRecordsAbove, that
  // folder in `via`): its marked files are left to their own marks.
  bool fromAbove = false;
  mutable bool held = false;  // a live process holds a file of it
  // A marked copy whose pages it proves could not be put right (a write
  // that failed): the record stays for it.
  mutable bool copyLeft = false;
  // What the look asked of the disk, each once, however many entries ask:
  // the folders read, by device and inode; the folders opened (entries'
  // own folders by their paths, held until the look ends) and each open
  // folder's device and inode; what a folder holds under a name.
  mutable std::map<std::pair<dev_t, ino_t>, Listing> listings;
  mutable std::map<std::string, int> folders;
  mutable std::unordered_map<int, std::pair<dev_t, ino_t>> folderIds;
  struct Name {
    int err = 0;  // of its open: 0, or why nothing is there to open
    struct stat st {};
    bool lasting = true;  // the inode numbers of its file system last across mounts
    bool marked = false;  // it carries the record's mark, or a mark copied along with the record
  };
  mutable std::map<std::pair<std::pair<dev_t, ino_t>, std::string>, Name> names;
  Look() = default;
  Look(const Look&) = delete;
  Look& operator=(const Look&) = delete;
  ~Look() {
    for (const auto& f : folders)
      if (f.second >= 0) ::close(f.second);
  }
  uint64_t dev() const { return static_cast<uint64_t>(st.st_dev); }
  // What the file open as `fd` in the folder `dir` carries of this record.
  MarkOn marks(int fd, int dir) const { return markOn(fd, dir, st, name); }
  bool ofAnEntry(const struct stat& fs) const {
    const auto [from, to] = byIno.equal_range(static_cast<uint64_t>(fs.st_ino));
    return std::any_of(from, to, [&](const auto& e) { return isEntryFile(*e.second, fs, dev()); });
  }
  const Listing& listingOf(int dir) const;
  // The device and inode of the open folder `dir` (0, 0 where it cannot tell).
  std::pair<dev_t, ino_t> idOf(int dir) const;
  Name& nameIn(int dir, const std::string& name) const;
};

std::pair<dev_t, ino_t> Look::idOf(int dir) const {
  const auto it = folderIds.find(dir);
  if (it != folderIds.end()) return it->second;
  struct stat ds {};
  const std::pair<dev_t, ino_t> id = ::fstat(dir, &ds) == 0 ? std::make_pair(ds.st_dev, ds.st_ino) : std::make_pair(dev_t(0), ino_t(0));
  // Only folders the look holds open until its end keep their number.
  if (dir == dfd || dir == via.folder ||
      std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return f.second == dir; }))
    folderIds.emplace(dir, id);
  return id;
}

Look::Name& Look::nameIn(int dir, const std::string& name) const {
  const auto [it, added] = names.try_emplace({idOf(dir), name});
  Name& n = it->second;
  if (!added) return n;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    n.err = errno;
    return n;
  }
  if (::fstat(fd, &n.st) != 0) {
    n.err = errno ? errno : EIO;
  } else if (S_ISREG(n.st.st_mode)) {
    n.lasting = inodesLastAcrossMounts(fd);
    n.marked = marks(fd, dir).is != Carries::Nothing;
  }
  ::close(fd);
  return n;
}

const Listing& Look::listingOf(int dir) const {
  static const Listing none;
  struct stat ds {};
  if (::fstat(dir, &ds) != 0) return none;
  const auto [it, added] = listings.try_emplace({ds.st_dev, ds.st_ino});
  if (!added) return it->second;
  const int sfd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = sfd >= 0 ? ::fdopendir(sfd) : nullptr;
  if (!d) {
    if (sfd >= 0) ::close(sfd);
    return it->second;
  }
  while (const struct dirent* e = ::readdir(d)) {
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    if (isUndoRecordName(e->d_name) || isHiddenCopyName(e->d_name)) continue;
    it->second.emplace(static_cast<uint64_t>(e->d_ino), e->d_name);
  }
  ::closedir(d);
  return it->second;
}

// What a look did for an entry. Everything but Done makes the record wait
// (Missing, Taken and Elsewhere only where its entries name their folder:
// kMissingFileWait).
enum class Outcome {
  Done,       // nothing is left to do: its file is whole, put right, carries no mark of it, or is gone for sure
  Again,      // looked at again at the next look: its file held, refused, or a write that failed
  Missing,    // its file is nowhere the look can find it: moved, or deleted
  Taken,      // another file holds its name in its folder: its own may live on under another name, which
              // no walk below can rule out (a second name outside it): it waits as one missing does
  Elsewhere,  // its file, finished, found only under another name while its own is gone: copied
              // elsewhere first, maybe, which nothing here tells
};

// The file open as `fd` opened anew to write: one a mark was read through,
// or a walk found, is open to read only.
int reopenToWrite(int fd) {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  return ::open(self.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Puts the file open as `fd` to write (locked), whose stat is `fs` and which
// holds `holds` of the entry `r`, right: new bytes stay; old ones, or pages
// of each, get the old bytes and length back; then it reaches the disk as it
// is. Bytes of another (Holds::Other) are left as they are. False where it
// is to be looked at again: pages it cannot make again (nothing written) or
// a write that failed.
bool putRight(int fd, const struct stat& fs, const Record& r, Holds holds) {
  if (holds == Holds::Other) return true;
  if (holds != Holds::New) {
    std::vector<std::pair<int64_t, std::string>> pages;
    for (const Region& g : r.regions)
      if (!oldPages(fd, r, g, &pages)) return false;
    for (const auto& [at, old] : pages)
      if (static_cast<ssize_t>(old.size()) != ::pwrite(fd, old.data(), old.size(), static_cast<off_t>(at)))
        return false;
    if (fs.st_size != r.oldLen && ::ftruncate(fd, r.oldLen) != 0) return false;
  }
  return ::fsync(fd) == 0;
}

// A file that carries the record's mark, or one copied along with it, and
// that is no entry's file, open as `fd` in the folder `dir`: a copy of a
// file of the record, the mark copied along (cp -a, a move to another file
// system). A copied mark makes it a copy whatever its inode: a file system
// may give a copy the number its original had. Where its pages prove it
// holds one entry's old bytes, its new ones or some of each (`prefer`'s;
// else the entry of its `name`, else the one entry they prove), it is put
// right as that file would be, and its mark goes; where they prove none,
// it is no copy of a file of the record: left as it is, its mark goes.
// Where it cannot be put right (held, or a write that failed), it keeps
// its mark, and the record stays for it.
void putCopyRight(const Look& k, int fd, int dir, const QByteArray& name, const Record* prefer) {
  struct stat fs {};
  if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode)) return;
  const MarkOn mark = k.marks(fd, dir);
  if (mark.is == Carries::Nothing || (mark.is == Carries::Own && k.ofAnEntry(fs))) return;
  const Record* of = nullptr;
  Holds holds = Holds::Other;
  const auto proves = [&](const Record& r) {
    const Holds h = holdsOf(fd, fs.st_size, r);
    if (h != Holds::Other) of = &r, holds = h;
    return h != Holds::Other;
  };
  if (prefer && proves(*prefer)) {
    // the entry it stands for
  } else if (std::none_of(k.entries.begin(), k.entries.end(),
                          [&](const Record& r) { return !name.isEmpty() && r.name == name.toStdString() && proves(r); })) {
    // Renamed too: only one entry whose pages it holds tells which it is.
    const auto n = std::count_if(k.entries.begin(), k.entries.end(),
                                 [&](const Record& r) { return holdsOf(fd, fs.st_size, r) != Holds::Other; });
    if (n == 1) std::find_if(k.entries.begin(), k.entries.end(), proves);
  }
  const int wfd = reopenToWrite(fd);
  if (wfd < 0) {
    k.copyLeft = k.copyLeft || of;
    return;
  }
  if (::flock(wfd, LOCK_EX | LOCK_NB) != 0) {
    k.held = true;
  } else if (const MarkOn now = k.marks(wfd, dir); now.is != Carries::Nothing) {
    if (!of || putRight(wfd, fs, *of, holds)) clearMark(wfd, now.ino, k.name);
    else k.copyLeft = true;
  }
  ::close(wfd);
}

// Finishes the entry `r` on its own file, open as `fd` to write in the
// folder `dir` (closed here).
Outcome finishFile(const Look& k, const Record& r, int fd, int dir) {
  struct stat fs {};
  Outcome out = Outcome::Again;
  if (::fstat(fd, &fs) != 0) {
    // looked at again
  } else if (k.marks(fd, dir).is == Carries::Copied) {
    // A copy that carries the mark of the record this one was copied from,
    // whose number is the entry's file's by chance (freed by the original,
    // deleted after the copy was made): no file of this record, put right
    // as a copy. The entry's own file is looked for as one not found.
    putCopyRight(k, fd, dir, QByteArray(), &r);
    if (k.marks(fd, dir).is == Carries::Nothing) out = Outcome::Missing;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    k.held = true;  // a save of it under way
  } else if (!r.folder.empty() && k.marks(fd, dir).is != Carries::Own) {
    // Every file of a record whose entries name their folder carries its
    // mark before the record reaches the disk, and loses it only once its
    // entry is finished (or its save wrote under a record of its own): a
    // file without it has nothing left to do, so a record that waits never
    // puts old bytes back over a later save.
    out = Outcome::Done;
  } else if (putRight(fd, fs, r, holdsOf(fd, fs.st_size, r))) {
    clearMark(fd, static_cast<uint64_t>(k.st.st_ino), k.name);
    out = Outcome::Done;
  }
  ::close(fd);
  return out;
}

// The entry's file in the folder `dir`, opened to write: under its name
// (where that name `tells`, any file a remounted stick gave it, whose
// pages then prove it), else under another name by its inode (renamed). An
// inode number freed by a file that went is soon another file's: one found
// so counts only with the record's mark, or where the entry counts only
// while its file carries the mark anyway (finishFile then writes nothing to
// a file without it). -1 where it is not there; where the name tells,
// `*taker` is then what holds it now, if anything. `*refused` where a name
// could not be opened (looked at again); `*free` where nothing has its name
// there; `*itsName` where it was found under its name.
int inFolder(const Look& k, const Record& r, int dir, bool tells, const Look::Name** taker, bool* refused, bool* free,
             bool* itsName) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const auto benign = [](int e) { return e == ENOENT || e == ELOOP || e == EISDIR || e == ENXIO; };
  const Look::Name& n = k.nameIn(dir, r.name);
  *free = n.err == ENOENT;
  if (n.err != 0 && !benign(n.err)) *refused = true;
  if (n.err == 0) {
    if (isEntryFile(r, n.st, k.dev()) || (tells && isEntryFileByName(r, n.st, k.dev(), n.lasting))) {
      struct stat fs {};
      const int fd = ::openat(dir, r.name.c_str(), kFlags);
      if (fd < 0) {
        if (!benign(errno)) *refused = true;
      } else if (::fstat(fd, &fs) != 0 || fs.st_dev != n.st.st_dev || fs.st_ino != n.st.st_ino) {
        ::close(fd);
        *refused = true;  // another file there since: looked at again
      } else {
        *itsName = true;
        return fd;
      }
    } else if (tells && !*taker) {
      *taker = &n;
    }
  } else if (tells && !*free && !*taker) {
    *taker = &n;  // a link, a FIFO: not the file
  }
  const auto [from, to] = k.listingOf(dir).equal_range(r.ino);
  for (auto it = from; it != to; ++it) {
    if (it->second == r.name) continue;
    struct stat fs {};
    const int c = ::openat(dir, it->second.c_str(), kFlags);
    if (c < 0) continue;
    if (::fstat(c, &fs) == 0 && isEntryFile(r, fs, k.dev()) &&
        (!r.folder.empty() || k.marks(c, dir).is != Carries::Nothing)) {
      *itsName = false;
      return c;
    }
    ::close(c);
  }
  return -1;
}

// The folder the entry's file was in, opened: beside the record for an
// entry that names no folder; else its folder by its path, or, for a record
// in the nearest folder of its files, the same path below the record's
// folder (a folder above both renamed). -1 where it is gone; -2 where it
// could not be opened (looked at again). The look holds it: not closed.
int ownFolder(const Look& k, const Record& r) {
  if (r.folder.empty()) return k.dfd;
  const auto known = k.folders.find(r.folder);
  if (known != k.folders.end()) return known->second;
  int efd = ::open(r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (efd < 0 && (errno == ENOENT || errno == ENOTDIR) && k.common && r.folder.size() > k.origin.size() + 1) {
    efd = ::openat(k.dfd, r.folder.c_str() + k.origin.size() + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (efd < 0 && errno != ENOENT && errno != ENOTDIR) errno = EACCES;
  }
  if (efd < 0) efd = errno == ENOENT || errno == ENOTDIR ? -1 : -2;
  k.folders.emplace(r.folder, efd);
  return efd;
}

// Where the entry's file lies seen from the record as it lies now: its
// folder's path below the nearest folder of them all taken below the
// record's folder, or, for a record of one folder, the record's own. Where
// the record lies where it was written, that is the entry's own folder;
// where it is a copy (cp -a of a library, the original kept), it is where
// the copy of the entry's file lies. Opened and held by the look; -1 where
// there is none.
int mirrorFolder(const Look& k, const Record& r) {
  if (r.folder.empty()) return -1;
  if (!k.common) return k.oneFolder ? k.dfd : -1;
  if (r.folder == k.origin) return k.dfd;
  if (r.folder.size() <= k.origin.size() + 1 || r.folder.compare(0, k.origin.size(), k.origin) != 0) return -1;
  const std::string key = std::string(1, '\0') + r.folder;  // no path begins so
  const auto known = k.folders.find(key);
  if (known != k.folders.end()) return known->second;
  const int mfd = ::openat(k.dfd, r.folder.c_str() + k.origin.size() + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  k.folders.emplace(key, mfd);
  return mfd;
}

// Looks for the entry's file and finishes it (step 1 of the look,
// finishRecord): the file whose mark led the look here, where it is the
// entry's; the entry's own folder; the record's folder (the file moved to
// it, or its folder renamed with the record in it); the folder of the file
// whose mark led here (an album moved or copied elsewhere, a second name).
// In each by name, then by inode. Where its own folder holds another file
// under its name, that file took the entry's file's place: the file, where
// it carries the record's mark, is a copy put right where its pages prove
// it (putCopyRight), and the entry's own is looked for below (Taken).
Outcome lookFor(const Look& k, const Record& r) {
  struct stat fs {};
  const bool named = !r.folder.empty();
  if (k.via.file >= 0 && ::fstat(k.via.file, &fs) == 0 && isEntryFile(r, fs, k.dev())) {
    const int fd = reopenToWrite(k.via.file);
    Outcome out = fd >= 0 ? finishFile(k, r, fd, k.via.folder) : Outcome::Again;
    if (out == Outcome::Done && named && k.via.name.toStdString() != r.name) {
      // A second name: where the file's own is gone, a copy of it may have
      // gone elsewhere under that name before.
      const int own = ownFolder(k, r);
      if (own < 0 || k.nameIn(own, r.name).err == ENOENT) out = Outcome::Elsewhere;
    }
    return out;
  }
  const int own = ownFolder(k, r);
  if (own == -2) return Outcome::Again;
  // The folders to look in, each once; whether its name for the file tells
  // (the entry's own folder, or the record's where that is the entry's own
  // renamed).
  std::vector<std::pair<int, bool>> places;
  std::vector<std::pair<dev_t, ino_t>> seen;
  const auto add = [&](int dir, bool tells) {
    if (dir < 0) return;
    const std::pair<dev_t, ino_t> id = k.idOf(dir);
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
    seen.push_back(id);
    places.emplace_back(dir, tells);
  };
  add(own, true);
  add(k.dfd, own < 0 && k.oneFolder);
  add(k.via.folder, false);
  const Look::Name* taker = nullptr;
  int takerDir = -1;
  bool refused = false, ownGone = own < 0;
  Outcome out = Outcome::Missing;
  for (size_t i = 0; i < places.size(); ++i) {
    bool free = false, itsName = false;
    const Look::Name* before = taker;
    const int fd = inFolder(k, r, places[i].first, places[i].second, &taker, &refused, &free, &itsName);
    if (taker != before) takerDir = places[i].first;
    if (i == 0 && own >= 0) ownGone = free;
    if (fd >= 0) {
      out = finishFile(k, r, fd, places[i].first);
      if (out == Outcome::Done && named && !itsName && ownGone) out = Outcome::Elsewhere;
      break;
    }
  }
  if (out == Outcome::Missing && refused) out = Outcome::Again;
  if (out == Outcome::Missing && taker) {
    // Another file in its place (a copy renamed over it, another program's
    // file): a copy that carries the mark is put right where its pages prove
    // it the file's. The entry's own file may live on under another name
    // (a second name anywhere, its folder renamed), carrying the record's
    // mark, which leads the look at its folder here: only a record that
    // cannot wait gives it up here. Another entry's file that took the name
    // tells nothing of this one's.
    const bool anEntry = taker->err == 0 && k.ofAnEntry(taker->st);
    if (!anEntry && taker->err == 0 && taker->marked) {
      const int fd = ::openat(takerDir, r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0 && ::fstat(fd, &fs) == 0 && fs.st_dev == taker->st.st_dev && fs.st_ino == taker->st.st_ino) {
        putCopyRight(k, fd, takerDir, QByteArray::fromStdString(r.name), &r);
        const_cast<Look::Name*>(taker)->marked = k.marks(fd, takerDir).is != Carries::Nothing;
      }
      if (fd >= 0) ::close(fd);
    }
    if (!anEntry) out = named ? Outcome::Taken : Outcome::Done;
  }
  return out;
}

// The walk below a record's folder: every regular file in it and its
// subfolders on its file system (no link followed), by inode, and the
// folders it read. Only an entry whose name another file took asks for it
// (Taken), or a record whose wait is over, once before it goes, and a
// record walks once a day at most (kWalkEvery, its memory): it is bounded
// in names, depth and time, so that a look ends soon in any folder, and a
// walk it cut is not started again by the next look. It finds files; it
// gives none up, as a file it misses may live on outside it. One walk,
// made within the last seconds, serves every record whose folder it read
// (the records in a library's folder and in an artist's within it, met by
// one look). A file it names is opened again and proven by its inode, so
// one moved since is missed, never mistaken.
struct Walk {
  int top = -1;  // the folder walked, held open
  dev_t dev = 0;
  std::chrono::steady_clock::time_point at;
  std::vector<QByteArray> folders;  // their paths from `top`
  std::unordered_set<ino_t> read;   // the folders read, by inode
  std::unordered_multimap<uint64_t, std::pair<uint32_t, std::string>> files;  // by inode: folder, name
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    if (top >= 0) ::close(top);
  }
};

std::mutex walkMutex;
std::shared_ptr<const Walk> lastWalk;  // under walkMutex
constexpr auto kFreshWalk = std::chrono::seconds(2);

std::shared_ptr<const Walk> walkBelow(int dfd) {
  constexpr int kMostDepth = 16;
  constexpr long kMostNames = 200000;
  // The look before a listing runs on the window's thread: a walk of a
  // large library on a cold cache takes seconds, which it must not freeze.
  constexpr auto kMostTime = std::chrono::milliseconds(300);
  struct stat top {};
  if (::fstat(dfd, &top) != 0) return nullptr;
  std::lock_guard<std::mutex> hold(walkMutex);
  const auto now = std::chrono::steady_clock::now();
  if (lastWalk && lastWalk->dev == top.st_dev && lastWalk->read.count(top.st_ino) && now - lastWalk->at < kFreshWalk)
    return lastWalk;
  const auto until = now + kMostTime;
  auto w = std::make_shared<Walk>();
  w->top = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (w->top < 0) return nullptr;
  w->dev = top.st_dev;
  w->at = now;
  long names = 0;
  // The folders still to read, by their index in `folders`: opened one at
  // a time, however many a folder holds.
  w->folders.emplace_back(".");
  std::vector<std::pair<uint32_t, int>> todo{{0, 0}};
  while (!todo.empty() && names <= kMostNames) {
    const auto [index, depth] = todo.back();
    todo.pop_back();
    const int fd = ::openat(w->top, w->folders[index].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat ds {};
    if (fd >= 0 && (::fstat(fd, &ds) != 0 || ds.st_dev != top.st_dev)) {
      ::close(fd);  // another file system mounted there: not the record's
      continue;
    }
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    w->read.insert(ds.st_ino);
    while (const struct dirent* e = ::readdir(d)) {
      if (++names > kMostNames || (names % 512 == 0 && std::chrono::steady_clock::now() > until)) {
        todo.clear();
        break;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      bool folder = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat ss {};
        if (::fstatat(::dirfd(d), e->d_name, &ss, AT_SYMLINK_NOFOLLOW) != 0) continue;
        folder = S_ISDIR(ss.st_mode);
        if (!folder && !S_ISREG(ss.st_mode)) continue;
      } else if (!folder && e->d_type != DT_REG) {
        continue;
      }
      if (!folder) {
        if (!isUndoRecordName(e->d_name) && !isHiddenCopyName(e->d_name))
          w->files.emplace(static_cast<uint64_t>(e->d_ino), std::make_pair(index, std::string(e->d_name)));
      } else if (depth < kMostDepth) {
        todo.emplace_back(static_cast<uint32_t>(w->folders.size()), depth + 1);
        w->folders.push_back(w->folders[index] + '/' + e->d_name);
      }
    }
    ::closedir(d);
  }
  lastWalk = w;
  return w;
}

// Step 2 of the look (finishRecord): the entries `below` (named, their names
// taken, and those missing along with them) looked for by inode below the
// record's folder, their own names first. One found is finished; one found
// only under another name while its own is gone waits as one not found
// (Elsewhere). False where no walk could be made.
bool lookBelow(const Look& k, const std::vector<size_t>& below, std::vector<Outcome>& outs) {
  const std::shared_ptr<const Walk> w = walkBelow(k.dfd);
  if (!w) return false;
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (const size_t i : below) {
    const Record& r = k.entries[i];
    const auto [from, to] = w->files.equal_range(r.ino);
    int fd = -1;
    uint32_t folder = 0;
    bool itsName = false;
    for (const bool own : {true, false}) {
      for (auto it = from; it != to && fd < 0; ++it) {
        if ((it->second.second == r.name) != own) continue;
        const QByteArray path = w->folders[it->second.first] + '/' + it->second.second.c_str();
        const int c = ::openat(w->top, path.constData(), kFlags);
        struct stat fs {};
        if (c >= 0 && ::fstat(c, &fs) == 0 && isEntryFile(r, fs, k.dev())) {
          fd = c;
          folder = it->second.first;
          itsName = own;
        } else if (c >= 0) {
          ::close(c);
        }
      }
    }
    if (fd >= 0) {
      const int dir = ::openat(w->top, w->folders[folder].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const Outcome out = finishFile(k, r, fd, dir);
      if (dir >= 0) ::close(dir);
      // A copy found in its place (finishFile) leaves the entry as it was.
      if (out != Outcome::Missing)
        outs[i] = out == Outcome::Done && outs[i] == Outcome::Missing && !itsName ? Outcome::Elsewhere : out;
    }
  }
  return true;
}

// What a record remembers of earlier looks: the entries they finished for
// good, and when it last walked below its folder (0 never).
struct Memory {
  std::vector<bool> done;
  int64_t walked = 0;
};

// The record's memory (kDoneMark on its own file, open as `rfd`, whose
// bytes are `bytes` and whose stat is `st`). Read and written under the
// record's lock, so two looks never race on it. None where it is not this
// file's own (a copy's, another key's, another record's) or cannot be read:
// the look then finds every entry's file again, and may walk, as one
// without memory does.
Memory remembered(int rfd, std::string_view bytes, const struct stat& st, size_t entries, const userkey::Key& key) {
  char v[kMostDone];
  const ssize_t n = ::fgetxattr(rfd, kDoneMark, v, sizeof v);
  Memory m;
  if (n <= 0 || !parseDone(std::string_view(v, static_cast<size_t>(n)), bytes, static_cast<uint64_t>(st.st_dev),
                           static_cast<uint64_t>(st.st_ino), entries, &m.done, &m.walked, key)) {
    m.done.assign(entries, false);
    m.walked = 0;
  }
  return m;
}

// Notes `m` as the record's memory. One that cannot be written (no room
// for attributes, a file system without them) is no memory: the next look
// finds every entry's file again.
void remember(int rfd, std::string_view bytes, const struct stat& st, const Memory& m, const userkey::Key& key) {
  const std::string v =
      doneBytes(bytes, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), m.done, m.walked, key);
  if (!v.empty()) ::fsetxattr(rfd, kDoneMark, v.data(), v.size(), 0);
}

// Step 4 of the look (finishRecord): a look that came through a file's mark
// puts right every marked copy in that file's folder (cp -a of an album,
// moved to another file system): the copy whose mark led here and each
// other file there that carries the record's mark and is no entry's file.
// A record that is itself a copy puts right the copies at its entries'
// paths below it (mirrorFolder), however the look came to it.
void putCopiesRight(const Look& k) {
  if (k.via.file >= 0) putCopyRight(k, k.via.file, k.via.folder, k.via.name, nullptr);
  // A record copied along with its files while the original stays (cp -a
  // of a library, the original kept): the entries' own folders hold the
  // original's files, and the copies of them lie at the same paths below
  // this record, their marks, copied along, leading here. Each such copy
  // is put right, so that none is left torn once this record goes, from
  // whichever folder it is looked at.
  for (const Record& r : k.entries) {
    const int own = ownFolder(k, r), mirror = mirrorFolder(k, r);
    if (own < 0 || mirror < 0 || k.idOf(own) == k.idOf(mirror)) continue;
    const Look::Name& n = k.nameIn(mirror, r.name);
    if (n.err != 0 || !n.marked) continue;
    const int fd = ::openat(mirror, r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat fs {};
    if (fd >= 0 && ::fstat(fd, &fs) == 0 && fs.st_dev == n.st.st_dev && fs.st_ino == n.st.st_ino)
      putCopyRight(k, fd, mirror, QByteArray::fromStdString(r.name), &r);
    if (fd >= 0) ::close(fd);
  }
  // The records beside one reached through a mark come with its folder too
  // (finishBeside); the look at a folder below leaves its marked files to
  // their own marks.
  if (k.via.folder < 0 || k.fromAbove) return;
  for (const auto& [ino, name] : k.listingOf(k.via.folder)) {
    if (name == k.via.name.toStdString()) continue;
    const int fd = ::openat(k.via.folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    if (k.marks(fd, k.via.folder).is != Carries::Nothing)
      putCopyRight(k, fd, k.via.folder, QByteArray::fromStdString(name), nullptr);
    ::close(fd);
  }
}

// How a look finishes the record `name` in the folder `dfd`, opened as
// `rfd` (of this user, one name, locked by the caller), whose stat is `st`;
// `via`: the file whose mark led here, if any. The one place that says it,
// top to bottom:
// 1. Each entry's file is looked for where the look can find it: the file
//    whose mark led here; the entry's own folder, the record's, that
//    file's folder (or the folder looked at, where that lies below the
//    record's), by name and by inode (lookFor). Found, it is finished:
//    new bytes stay, old ones or a mix are put back, bytes of another
//    program are left alone; without the record's mark (an entry that
//    names its folder) it has nothing left to do. An entry the record's
//    memory holds done (below) is looked for all the same, so that its
//    file, come back with the record's mark (through that mark, or under
//    its name), is still put right; not found, it is done. (A look that
//    came through a mark then finishes the records beside this one with
//    that file's folder too: finishBeside.)
// 2. An entry that names its folder and whose name another file holds in
//    its folder (Taken) may live on under another name below the record's
//    folder (an album renamed, a second name): it is looked for there by
//    inode, and the entries merely missing with it (one bounded walk,
//    shared: lookBelow). A record whose wait is over (3.) walks once more
//    for its missing entries before it goes: a file moved below its folder
//    whose own folder no look reached in that time is still put right. A
//    record walks once a day at most (kWalkEvery): its memory (5.) holds
//    when it last walked, whole or cut by its bounds, so a walk a deep
//    folder chain or a large library cuts is not paid again by the next
//    look. A walk gives nothing up: a file it misses may have a second name
//    outside it; a record whose wait is over and that walked within the day
//    goes without walking again.
// 3. An entry whose file is still not found was moved away or deleted,
//    which nothing here tells apart; so is one whose name another file took
//    (its file, carrying the record's mark, may live on under a second name
//    anywhere, and the look at that folder finds the record through the
//    mark); so is one found only under another
//    name while its own is gone (a copy may have gone elsewhere under it).
//    A record whose entries name their folder (their files carry its mark)
//    waits for it, kMissingFileWait after it was written: a file moved
//    with its mark is finished by the look at its new folder, through the
//    mark. Other records cannot tell an entry done from one to do but by
//    the file in its folder: the file counts as gone.
// 4. The files in the folder of the file whose mark led here that are no
//    entry's file and carry the record's mark (or the mark of the record
//    this one is a copy of, whose paths lead here: markOn) are marked
//    copies: put right where their pages prove them copies
//    (putCopiesRight); so are those at the entries' paths below a record
//    that is a copy of one, its original's files kept (mirrorFolder). A
//    copy held by a live process, or whose write failed, keeps its mark,
//    and the record stays for it.
// 5. The record goes once nothing is left to do or wait for; its folder is
//    flushed after. A record that stays remembers the entries finished for
//    good (their files whole, put right or without its mark), and when it
//    last walked: a later look, from whichever folder, does not
//    wait for a file it finished before and can no longer reach by name (an
//    artist folder renamed since), so a record of a library needs no walk
//    to find its files again. The memory (kDoneMark) is bound by its proof
//    to the record's bytes and to its file's device and inode: a copy of
//    the record (cp -a) has none, and needs its own look at its copies.
RecordLook finishRecord(int dfd, const char* name, int rfd, const struct stat& st, const Via& via = {},
                        bool fromAbove = false) {
  Look k;
  std::string bytes;
  // Only a record this user's Orvelle wrote is acted on; anything else
  // stays as it is, read no further than its head. One cut short was never
  // followed by a write of its files: it has no entries, and goes.
  Head head;
  // The key read once for the record: its proofs and its memory's are
  // checked, and its memory proven, under that one.
  const userkey::Key key = userkey::current();
  if (readRecord(rfd, st.st_size, key, &bytes, &k.entries, &head) == Found::NotOurs) return RecordLook::Left;
  k.dfd = dfd;
  k.st = st;
  k.name = QByteArray(name);
  k.via = via;
  k.fromAbove = fromAbove;
  for (const Record& r : k.entries) k.byIno.emplace(r.ino, &r);
  k.oneFolder = std::all_of(k.entries.begin(), k.entries.end(),
                            [&](const Record& r) { return r.folder == k.entries.front().folder; });
  k.common = head.names == Names::Common && !k.oneFolder;
  if (k.common) {
    QList<QByteArray> names;
    for (size_t i = 0; i < k.entries.size(); ++i) {
      QList<QByteArray> these;
      namesOfPath(QByteArray::fromStdString(k.entries[i].folder), &these);
      names = i == 0 ? these : commonNames(names, these);
    }
    if (!names.isEmpty()) k.origin = pathOfNames(names).toStdString();
  }
  // 1.
  const bool named = head.names != Names::Nothing;
  Memory memory;
  if (named) memory = remembered(rfd, bytes, st, k.entries.size(), key);
  else memory.done.assign(k.entries.size(), false);
  std::vector<bool>& done = memory.done;
  std::vector<Outcome> outs(k.entries.size());
  for (size_t i = 0; i < k.entries.size(); ++i) {
    outs[i] = lookFor(k, k.entries[i]);
    if (done[i] && outs[i] != Outcome::Again) outs[i] = Outcome::Done;
  }
  // 2.
  // Its age by the time written in it: anyone may set a file's times.
  const int64_t clock = std::time(nullptr);
  const bool young = stillYoung(head.written, clock);
  std::vector<size_t> below;
  bool taken = false;
  for (size_t i = 0; i < k.entries.size(); ++i)
    if (!k.entries[i].folder.empty() && (outs[i] == Outcome::Missing || outs[i] == Outcome::Taken)) {
      below.push_back(i);
      taken = taken || outs[i] == Outcome::Taken;
    }
  bool walked = false;
  if ((taken || (!young && !below.empty())) && walkDue(memory.walked, clock) && lookBelow(k, below, outs)) {
    memory.walked = clock;
    walked = true;
  }
  // 3.
  bool stays = false;
  for (size_t i = 0; i < k.entries.size(); ++i)
    if (outs[i] == Outcome::Again || (young && outs[i] != Outcome::Done && !k.entries[i].folder.empty()))
      stays = true;
  // 4.
  putCopiesRight(k);
  if (k.held || k.copyLeft) stays = true;
  // 5.
  const RecordLook left = k.held ? RecordLook::Held : RecordLook::Left;
  if (stays) {
    bool learnt = false;
    for (size_t i = 0; i < k.entries.size(); ++i)
      if (outs[i] == Outcome::Done && !done[i]) done[i] = learnt = true;
    if (named && (learnt || walked)) remember(rfd, bytes, st, memory, key);
    return left;
  }
  struct stat now {};
  if (::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return left;
  if (::unlinkat(dfd, name, 0) != 0) return left;
  syncFolder(dfd);
  return RecordLook::Gone;
}

// Who may finish a record, decided here for every look: only a regular file
// of this user with one name, none of this process's own kept records, and
// held by no live process: `rfd` (whose stat goes to `*rs`) then holds its
// lock. A record of another user may have been put there to make us write
// into a file; one with a second name would stay under it once finished, to
// put its old bytes back over a later save.
enum class MayFinish { Yes, Held, NotOurs };
MayFinish mayFinish(int rfd, struct stat* rs) {
  if (::fstat(rfd, rs) != 0 || !S_ISREG(rs->st_mode) || rs->st_uid != ::geteuid() || rs->st_nlink != 1)
    return MayFinish::NotOurs;
  if (isKeptRecord(static_cast<uint64_t>(rs->st_dev), static_cast<uint64_t>(rs->st_ino)) ||
      ::flock(rfd, LOCK_EX | LOCK_NB) != 0)
    return MayFinish::Held;
  return MayFinish::Yes;
}

// A record's folder gone from the path its mark names: one folder on that
// path renamed, or moved to another place under the same name (an album, an
// artist or the library's own folder given a new name; an album moved to
// another artist), after the kill. Found by the record's unique name and
// inode: for each folder on the path, from the deepest that is still
// there, each folder beside the one the path names is tried in its place.
// The folder opened, or -1 with errno ENOENT. Only asked where the mark's
// folder is gone, which a look meets seldom; bounded for the whole search,
// however deep the path, so that a look ends soon whatever a mark names.
int openMovedRecordFolder(const MarkOf& m, dev_t dev) {
  const QByteArray name = m.name();
  const QList<QByteArray> parts = folderOf(m.record).split('/');  // parts[0] is empty: the path is absolute
  // Folders looked into, and levels whose folder is there, at most.
  constexpr int kMostTried = 4096;
  constexpr int kMostLevels = 64;
  // The deepest folder of the path that is still there: the search starts
  // from it, as no folder below a missing one is there either.
  qsizetype there = 0;
  {
    QByteArray prefix;
    for (qsizetype k = 1; k < parts.size() && k <= kMostLevels; ++k) {
      prefix += '/' + parts[k];
      struct stat ds {};
      if (::stat(prefix.constData(), &ds) != 0 || !S_ISDIR(ds.st_mode)) break;
      there = k;
    }
  }
  int tried = 0;
  // parts[j] is the folder taken for another; parts[1 .. j-1] are there.
  for (qsizetype j = std::min(there + 1, parts.size() - 1); j >= 1 && tried <= kMostTried; --j) {
    if (parts.size() - j > kMostLevels) break;  // a rest deeper than any library
    QByteArray prefix = "/";
    for (qsizetype k = 1; k < j; ++k) prefix += parts[k] + '/';
    QByteArray rest;
    for (qsizetype k = j + 1; k < parts.size(); ++k) rest += '/' + parts[k];
    const int pfd = ::open(prefix.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) continue;
    DIR* d = ::fdopendir(pfd);
    if (!d) {
      ::close(pfd);
      continue;
    }
    int found = -1;
    while (const struct dirent* e = ::readdir(d)) {
      if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 || e->d_name == parts[j]) continue;
      if (++tried > kMostTried) break;
      const QByteArray other = QByteArray(e->d_name) + rest;
      struct stat rs {};
      if (::fstatat(pfd, (other + '/' + name).constData(), &rs, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(rs.st_mode) || rs.st_dev != dev || static_cast<uint64_t>(rs.st_ino) != m.ino) continue;
      found = ::openat(pfd, other.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      break;
    }
    ::closedir(d);  // closes pfd
    if (found >= 0) return found;
  }
  errno = ENOENT;
  return -1;
}

// The record that the mark `m` of the file at `filePath` names is gone by
// its inode. cp -a of a folder that held it and its files (a library copied
// whole, the original then deleted, or copied back over its own path) took
// it along with the files and their marks: a regular file of its name where
// the mark's path from the file, or its absolute path, leads is its copy,
// if anything. Its folder opened, the file opened as `*rfd` and its stat in
// `*rs`; -1 where neither path leads to such a file.
int openRecordCopy(const MarkOf& m, const QByteArray& filePath, int* rfd, struct stat* rs) {
  for (const QByteArray& folder : {recordFolderFrom(m, filePath), folderOf(m.record)}) {
    if (folder.isEmpty()) continue;
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) continue;
    const int f = ::openat(dfd, m.name().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f >= 0 && ::fstat(f, rs) == 0 && S_ISREG(rs->st_mode)) {
      *rfd = f;
      return dfd;
    }
    if (f >= 0) ::close(f);
    ::close(dfd);
  }
  return -1;
}

// The other records in the folder `dfd` of the record `reached`, which a
// look came to through a file's mark: the records of a run's other groups
// lie beside it, and their files may have gone where that file went (an
// album moved or copied elsewhere) with no mark that leads to them (a run
// killed as it marked them, whose files that were not marked yet it never
// wrote). Each is finished with that file's folder `viaFolder` to look in.
void finishBeside(int dfd, const struct stat& reached, int viaFolder) {
  const int sfd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = sfd >= 0 ? ::fdopendir(sfd) : nullptr;
  if (!d) {
    if (sfd >= 0) ::close(sfd);
    return;
  }
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(d))
    if (isUndoRecordName(e->d_name) && e->d_ino != reached.st_ino) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    const int rfd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat rs {};
    if (rfd >= 0 && mayFinish(rfd, &rs) == MayFinish::Yes) finishRecord(dfd, name.c_str(), rfd, rs, Via{-1, viaFolder, {}});
    if (rfd >= 0) ::close(rfd);
  }
}

}  // namespace

int finishMarkedRecord(const QByteArray& path) {
  // Most files have no mark: asked by name, it costs no open.
  {
    char v[kMostMark];
    const ssize_t n = ::getxattr(path.constData(), kUndoMark, v, sizeof v);
    MarkOf m;
    if (n <= 0 || !parseMark(v, n, &m)) return 0;
  }
  int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat fs {};
  MarkOf m;
  if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode) || !readMark(fd, &m)) {
    ::close(fd);
    return 0;
  }
  // The record gone, or its name another file's now: the mark is stale.
  // It goes under the file's lock, so that a save marking it anew meanwhile
  // keeps its own.
  const auto stale = [&] {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      clearMark(fd, m.ino, m.name());
      ::flock(fd, LOCK_UN);
    }
    return 0;
  };
  int result = 0;
  const QByteArray name = m.name();
  // By its path from the file first: the folders above both may have been
  // renamed since. Then by its own path.
  int dfd = openRecordFolderFrom(m, path);
  if (dfd < 0) dfd = ::open(folderOf(m.record).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // The record's folder renamed or moved (an album folder given a new
    // name) after the kill: the file stays torn until the record is found,
    // so a save of it meanwhile must not write over it.
    dfd = openMovedRecordFolder(m, fs.st_dev);
  }
  if (dfd < 0 && errno != ENOENT && errno != ENOTDIR) {
    result = errno;
    ::close(fd);
    return result;
  }
  int rfd = dfd >= 0 ? ::openat(dfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  struct stat rs {};
  if (dfd >= 0 && rfd < 0 && errno != ENOENT && errno != ELOOP && errno != ENXIO) {
    result = errno;
  } else if (rfd >= 0 && ::fstat(rfd, &rs) != 0) {
    result = errno;
  }
  if (result != 0) {
    if (rfd >= 0) ::close(rfd);
    ::close(dfd);
    ::close(fd);
    return result;
  }
  // The record the mark names, by its inode; where it is gone, its copy
  // (openRecordCopy), which proves the file's pages as it would. The mark
  // of a file neither put right nor found whole stays while that copy is
  // there; with neither, the mark is stale.
  const bool copy = rfd < 0 || !S_ISREG(rs.st_mode) || static_cast<uint64_t>(rs.st_ino) != m.ino;
  if (copy) {
    if (rfd >= 0) ::close(rfd);
    if (dfd >= 0) ::close(dfd);
    rfd = -1;
    dfd = openRecordCopy(m, path, &rfd, &rs);
    if (dfd < 0) {
      result = stale();
      ::close(fd);
      return result;
    }
  }
  // The look finishes every file of the record it finds from here: the
  // file's folder holds its album's other files, wherever it went.
  const Via via{fd, ::open(folderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                path.mid(path.lastIndexOf('/') + 1)};
  const MayFinish may = mayFinish(rfd, &rs);
  std::string bytes;
  std::vector<Record> entries;
  if (copy && (may == MayFinish::NotOurs ||
               (may == MayFinish::Yes && readRecord(rfd, rs.st_size, userkey::current(), &bytes, &entries) == Found::NotOurs))) {
    // Only a record this user's Orvelle wrote proves anything: what lies
    // there is no copy of it.
    result = stale();
  } else if (may == MayFinish::NotOurs) {
    // Not what a killed save of this user leaves: not ours to finish.
    result = ENOTRECOVERABLE;
  } else if (may == MayFinish::Held) {
    // This process's own, of a save whose file waits for its sync, or one a
    // live process holds.
    result = isKeptRecord(static_cast<uint64_t>(rs.st_dev), static_cast<uint64_t>(rs.st_ino)) ? 0 : EBUSY;
  } else {
    const RecordLook looked = finishRecord(dfd, name.constData(), rfd, rs, via);
    if (looked == RecordLook::Gone) {
      // A record that was not of this file after all leaves no mark on it.
      clearMark(fd, m.ino, name);
    } else if (markOn(fd, via.folder, rs, name).is == Carries::Nothing) {
      // This file is finished (its mark went with it: put right, or found
      // whole); the record stays for another of its files.
      result = 0;
    } else {
      // Neither put right nor found whole (held, a write that failed, a
      // record not ours to follow): the mark stays, and a save of the file
      // must not write over it.
      result = looked == RecordLook::Held ? EBUSY : ENOTRECOVERABLE;
    }
    if (via.folder >= 0) finishBeside(dfd, rs, via.folder);
  }
  ::close(rfd);
  if (via.folder >= 0) ::close(via.folder);
  ::close(dfd);
  ::close(fd);
  return result;
}

bool carriesMark(int fd) {
  MarkOf m;
  return readMark(fd, &m);
}

bool finishMarksFromElsewhere(const QByteArray& folder, const struct stat& fst, const std::vector<QByteArray>& names,
                              std::vector<bool>* unmarked) {
  bool held = false;
  char v[kMostMark];
  if (unmarked) unmarked->assign(names.size(), false);
  // Where the folder's file system keeps no marks (FAT and exFAT sticks),
  // no file of it carries one. Asking each file would cost a lookup of
  // each name on every look, which on a FUSE stick scans the folder: a run
  // of saves in a folder of thousands, looked at once a second, then spent
  // more of each second on that the bigger the folder.
  if (const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    struct stat st {};
    const bool none = ::fstat(dfd, &st) == 0 && st.st_dev == fst.st_dev && st.st_ino == fst.st_ino && !marksKept(dfd);
    ::close(dfd);
    if (none) {
      if (unmarked) unmarked->assign(names.size(), true);
      return false;
    }
  }
  // One path made again for each name: a folder of thousands of files
  // costs no allocation per name.
  QByteArray path = folder + '/';
  const qsizetype stem = path.size();
  for (size_t i = 0; i < names.size(); ++i) {
    path.truncate(stem);
    path += names[i];
    const ssize_t n = ::lgetxattr(path.constData(), kUndoMark, v, sizeof v);
    MarkOf m;
    if (n <= 0 || !parseMark(v, n, &m)) {
      if (unmarked) (*unmarked)[i] = true;
      continue;
    }
    // A record in this folder is the look's own to finish. A mark that
    // names one no longer here (a run killed as it removed its marks after
    // its record) goes, as any mark whose record is gone does.
    struct stat rf {}, rs {};
    const int rfd = openRecordFolderFrom(m, path);
    const bool here = rfd >= 0 ? ::fstat(rfd, &rf) == 0 : ::stat(folderOf(m.record).constData(), &rf) == 0;
    if (rfd >= 0) ::close(rfd);
    if (here && rf.st_dev == fst.st_dev && rf.st_ino == fst.st_ino &&
        ::stat((folder + '/' + m.name()).constData(), &rs) == 0 && static_cast<uint64_t>(rs.st_ino) == m.ino)
      continue;
    if (finishMarkedRecord(path) == EBUSY) held = true;
  }
  return held;
}

RecordLook lookAtRecord(int dfd, const char* name, int below) {
  const int rfd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (rfd < 0) return RecordLook::Left;
  struct stat rs {};
  RecordLook looked = RecordLook::Left;
  switch (mayFinish(rfd, &rs)) {
    case MayFinish::Yes: looked = finishRecord(dfd, name, rfd, rs, Via{-1, below, {}}, below >= 0); break;
    case MayFinish::Held: looked = RecordLook::Held; break;
    case MayFinish::NotOurs: break;
  }
  ::close(rfd);
  return looked;
}

namespace {

// When each folder above a looked-at one was last looked at for records,
// by device and inode.
std::mutex aboveMutex;
std::map<std::pair<dev_t, ino_t>, std::chrono::steady_clock::time_point> recordsAbove;  // under aboveMutex

}  // namespace

void lookAtRecordsAbove(int dfd) {
  constexpr int kMostLevels = 32;
  const uid_t me = ::geteuid();
  int cur = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat here {};
  if (cur < 0 || ::fstat(cur, &here) != 0) {
    if (cur >= 0) ::close(cur);
    return;
  }
  std::vector<int> levels;
  for (int level = 0; level < kMostLevels; ++level) {
    const int up = ::openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(cur);
    cur = up;
    struct stat st {}, above {};
    if (cur < 0 || ::fstat(cur, &st) != 0 || st.st_dev != here.st_dev || st.st_uid != me) break;
    if (::fstatat(cur, "..", &above, 0) != 0 || above.st_dev != st.st_dev || above.st_ino == st.st_ino) break;
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> hold(aboveMutex);
      auto& last = recordsAbove[{st.st_dev, st.st_ino}];
      if (now - last < std::chrono::seconds(1)) continue;
      last = now;
      if (recordsAbove.size() >= 1024) recordsAbove.clear();
    }
    const int lfd = ::openat(cur, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lfd >= 0) levels.push_back(lfd);
  }
  if (cur >= 0) ::close(cur);
  // From the top down: the walk the highest record asks for serves the
  // records below it.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    const int lfd = *it;
    DIR* d = ::fdopendir(lfd);
    if (!d) {
      ::close(lfd);
      continue;
    }
    while (const struct dirent* e = ::readdir(d))
      if (isUndoRecordName(e->d_name) && (e->d_type == DT_REG || e->d_type == DT_UNKNOWN))
        lookAtRecord(lfd, e->d_name, dfd);
    ::closedir(d);
  }
}

}  // namespace platform::files
