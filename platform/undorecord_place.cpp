// Where a record lies, its writing, its flush and its going (UndoRecord),
// and the paths and this process's own records that the look asks about.
#include "platform/undorecord_parts.h"

#include "platform/files.h"

#include <QByteArrayList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace platform::files {

namespace undo {

// `path` made absolute against the working folder (read into `cwd` the
// first time it is needed), without a trailing slash. 0, or the errno.
int absolutePath(const QByteArray& path, QByteArray& cwd, QByteArray* out) {
  QByteArray p = path.isEmpty() ? QByteArrayLiteral(".") : path;
  if (!p.startsWith('/')) {
    if (cwd.isEmpty()) {
      char here[4096];
      if (!::getcwd(here, sizeof here)) return errno;
      cwd = here;
    }
    p = p == "." ? cwd : cwd + '/' + p;
  }
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  if (p.size() > 4096) return ENAMETOOLONG;
  *out = p;
  return 0;
}

// The names of the absolute path `abs`, first to last ("/" has none).
// False where one is empty, "." or "..": the folders of such a path are not
// known by its names alone.
bool namesOfPath(const QByteArray& abs, QList<QByteArray>* names) {
  *names = abs.split('/');
  names->removeFirst();  // before the leading slash
  if (names->size() == 1 && names->front().isEmpty()) names->clear();
  return std::none_of(names->begin(), names->end(),
                      [](const QByteArray& n) { return n.isEmpty() || n == "." || n == ".."; });
}

// The absolute path of `names` ("/" for none).
QByteArray pathOfNames(const QList<QByteArray>& names) {
  QByteArray path;
  for (const QByteArray& n : names) path += '/' + n;
  return path.isEmpty() ? QByteArrayLiteral("/") : path;
}

// The names two paths' names begin with alike: their nearest common folder.
QList<QByteArray> commonNames(const QList<QByteArray>& a, const QList<QByteArray>& b) {
  qsizetype n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return a.mid(0, n);
}

}  // namespace undo

using namespace undo;

namespace {

// The records of this process's complete saves whose files wait for a sync
// (UndoRecord::Keep), by device and inode.
std::set<std::pair<uint64_t, uint64_t>> keptRecords;

// The files this process marked (UndoRecord::Mark), by the path of their
// record: their marks go when the record goes.
struct MarkedFile {
  QByteArray path;
  uint64_t dev = 0, ino = 0;
};

struct MarkedFiles {
  uint64_t recordIno = 0;
  // The key the marks were proven under: a record refused because the key
  // was replaced since takes its marks along all the same.
  userkey::Key key;
  std::vector<MarkedFile> files;
};

std::map<QByteArray, MarkedFiles> markedFiles;

// Guards keptRecords and markedFiles: saves on several threads share them.
std::mutex recordMutex;

// The path of the record `record` (absolute) from the folder `folder`
// (absolute), by names alone: "../../.orvelle-undo-…" from an album to its
// library. Empty where either path has "." or ".." among its names.
QByteArray relativePath(const QByteArray& folder, const QByteArray& record) {
  QList<QByteArray> from, to;
  if (!namesOfPath(folder, &from) || !namesOfPath(record, &to) || to.isEmpty()) return {};
  const qsizetype n = commonNames(from, to.mid(0, to.size() - 1)).size();
  QByteArray rel;
  for (qsizetype k = n; k < from.size(); ++k) rel += "../";
  for (qsizetype k = n; k < to.size(); ++k) rel += to[k] + (k + 1 < to.size() ? "/" : "");
  return rel;
}

// The files this process marked for the record at `path` are its no
// longer; with `clear`, their marks go (the record went). True when each
// of them was found and carries no mark of the record now.
bool forgetMarksOf(const QByteArray& path, bool clear) {
  MarkedFiles marked;
  {
    std::lock_guard<std::mutex> hold(recordMutex);
    const auto it = markedFiles.find(path);
    if (it == markedFiles.end()) return true;
    marked = std::move(it->second);
    markedFiles.erase(it);
  }
  if (!clear) return marked.files.empty();
  const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
  bool all = true;
  for (const MarkedFile& f : marked.files) {
    const int fd = ::open(f.path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      all = false;
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == f.dev && static_cast<uint64_t>(st.st_ino) == f.ino)
      all = clearMark(fd, marked.recordIno, name, marked.key.isEmpty() ? nullptr : &marked.key) && all;
    else
      all = false;  // another file under that name: its own may be elsewhere
    ::close(fd);
  }
  return all;
}

}  // namespace

bool isUndoRecordName(const char* name) { return isMadeName(name, kUndoPrefix, kUndoPrefixLen); }

UndoRecord::~UndoRecord() { Leave(); }

int UndoRecord::Prepare(const QByteArray& name, int fileFd, int64_t oldLen, int64_t newLen,
                        const std::vector<UndoRegion>& regions, std::string* out) {
  struct stat fs {};
  if (::fstat(fileFd, &fs) != 0) return errno;
  Record r;
  r.dev = static_cast<uint64_t>(fs.st_dev);
  r.ino = static_cast<uint64_t>(fs.st_ino);
  r.oldLen = oldLen;
  r.newLen = newLen;
  r.name = name.toStdString();
  for (const UndoRegion& u : regions) {
    Region g;
    g.offset = u.offset;
    g.oldSize = static_cast<int64_t>(u.old.size());
    g.newSize = static_cast<int64_t>(u.now.size());
    for (int64_t a = g.offset; a < g.offset + std::max(g.oldSize, g.newSize);) {
      const PageSpan p = spanOf(g, a);
      g.pages.push_back(PageSums{sumOf(u.old.data() + p.begin, static_cast<size_t>(p.oldEnd - p.begin)),
                                 sumOf(u.now.data() + p.begin, static_cast<size_t>(p.newEnd - p.begin))});
      a = g.offset + p.end;
    }
    piecesOf(g, u.old, u.now, u.moved);
    r.regions.push_back(std::move(g));
  }
  // Their held bytes in place, they are viewed.
  for (Region& g : r.regions) g.held = g.heldBytes;
  encode(r, *out);
  return 0;
}

int UndoRecord::Write(const QByteArray& folder, const QByteArray& name, int fileFd, int64_t oldLen, int64_t newLen,
                      const std::vector<UndoRegion>& regions) {
  Remove();
  thread_local std::string bytes;
  int err = Prepare(name, fileFd, oldLen, newLen, regions, &bytes);
  if (!err) err = WriteEntries(folder, {&bytes});
  if (!err) err = Mark(fileFd, (folder.isEmpty() ? QByteArrayLiteral(".") : folder) + '/' + name);
  // Its name too, and the mark, reach the disk before the file is written.
  if (!err) err = Flush();
  if (err) Remove();
  return err;
}

int UndoRecord::WriteEntries(const QByteArray& folder, const std::vector<const std::string*>& entries) {
  Remove();
  std::vector<std::string_view> views;
  for (const std::string* e : entries) views.emplace_back(*e);
  return writeFramed(folder, Names::Nothing, views, {}, entries);
}

int UndoRecord::WriteShared(const QByteArray& folder, const std::vector<SharedEntry>& entries, bool common) {
  Remove();
  if (entries.empty()) return EINVAL;
  // Absolute, so that the look at any folder finds the file's.
  QByteArray cwd;
  std::vector<QByteArray> paths(entries.size());
  QByteArray own;
  if (const int e = absolutePath(folder, cwd, &own)) return e;
  for (size_t i = 0; i < entries.size(); ++i)
    if (const int e = absolutePath(entries[i].folder, cwd, &paths[i])) return e;
  std::vector<std::string_view> views;
  std::vector<const std::string*> of;
  for (const SharedEntry& e : entries) {
    views.emplace_back(*e.entry);
    of.push_back(e.entry);
  }
  const int e = writeFramed(folder, common ? Names::Common : Names::Folders, views, paths, of);
  named_ = !e;
  return e;
}

// Written from the entries where they are, not copied into one buffer: a
// group of large tags in many folders would hold its record twice.
int UndoRecord::writeFramed(const QByteArray& folder, undo::Names names, const std::vector<std::string_view>& views,
                            const std::vector<QByteArray>& paths, const std::vector<const std::string*>& entries) {
  std::vector<std::string> prefixes;
  std::string head, tail;
  if (const int e = frame(names, views, paths, &prefixes, &head, &tail, &key_)) return e;
  std::vector<std::string_view> parts{head};
  for (size_t i = 0; i < views.size(); ++i) {
    if (!prefixes[i].empty()) parts.emplace_back(prefixes[i]);
    parts.push_back(views[i]);
  }
  parts.emplace_back(tail);
  return writeRecord(folder, parts, entries);
}

namespace {

// Whether a group's record may lie in `folder`, the nearest that holds all
// of its files: a folder of this user, which the user may write, on the
// files' file system and not its root (a stick's or a disk's top folder,
// or "/"): there each folder gets its own.
bool mayHoldGroup(const QByteArray& folder, dev_t dev) {
  struct stat st {}, up {};
  if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_uid != ::geteuid())
    return false;
  if (::stat((folder + "/..").constData(), &up) != 0 || up.st_dev != st.st_dev || up.st_ino == st.st_ino) return false;
  return ::access(folder.constData(), W_OK | X_OK) == 0;
}

}  // namespace

std::vector<UndoRecord::Pile> UndoRecord::Place(const std::vector<GroupEntry>& group) {
  std::vector<Pile> piles;
  std::vector<std::pair<dev_t, bool>> named;  // per file system, asked once
  for (size_t i = 0; i < group.size(); ++i) {
    struct stat fs {};
    bool marks = false;
    if (::fstat(group[i].fd, &fs) == 0) {
      const auto known = std::find_if(named.begin(), named.end(), [&](const auto& d) { return d.first == fs.st_dev; });
      marks = known != named.end() ? known->second : sharesRecords(group[i].fd);
      if (known == named.end()) named.emplace_back(fs.st_dev, marks);
    }
    // Where the files carry marks, a group's files of one file system share
    // one record (see below); elsewhere the record lies beside its files.
    auto it = std::find_if(piles.begin(), piles.end(), [&](const Pile& p) {
      return p.named == marks && (marks ? p.dev == fs.st_dev : p.folder == group[i].folder);
    });
    if (it == piles.end()) it = piles.insert(piles.end(), Pile{group[i].folder, marks, {}, fs.st_dev});
    it->entries.push_back(i);
  }
  // A shared record lies in the nearest folder that holds all of its files
  // (the library's folder for a run over its albums): renaming or moving
  // an album or an artist keeps it above them, and the marks name it by
  // its path from each file as well as by its own. Where that folder is not
  // the user's to write, or is the file system's root, each folder gets a
  // record of its own again.
  std::vector<Pile> placed;
  QByteArray cwd;
  for (Pile& p : piles) {
    if (!p.named) {
      placed.push_back(std::move(p));
      continue;
    }
    // By names alone: a path with "." or ".." among them gets no record
    // above its folder.
    QList<QByteArray> common;
    bool ok = true;
    for (size_t k = 0; k < p.entries.size() && ok; ++k) {
      QByteArray abs;
      QList<QByteArray> names;
      ok = absolutePath(group[p.entries[k]].folder, cwd, &abs) == 0 && namesOfPath(abs, &names);
      common = k == 0 ? names : commonNames(common, names);
    }
    const QByteArray folder = pathOfNames(common);
    if (ok && !common.isEmpty() && mayHoldGroup(folder, p.dev)) {
      p.folder = folder;
      p.common = true;
      placed.push_back(std::move(p));
      continue;
    }
    // One per folder.
    for (const size_t i : p.entries) {
      auto it = std::find_if(placed.begin(), placed.end(),
                             [&](const Pile& q) { return q.named && q.dev == p.dev && q.folder == group[i].folder; });
      if (it == placed.end()) it = placed.insert(placed.end(), Pile{group[i].folder, true, {}, p.dev});
      it->entries.push_back(i);
    }
  }
  return placed;
}

int UndoRecord::WritePile(const Pile& pile, const std::vector<GroupEntry>& group, std::vector<size_t>* unmarked) {
  int e = 0;
  if (pile.named) {
    std::vector<SharedEntry> entries;
    entries.reserve(pile.entries.size());
    for (const size_t i : pile.entries) entries.push_back({group[i].folder, group[i].entry});
    e = WriteShared(pile.folder, entries, pile.common);
  } else {
    std::vector<const std::string*> entries;
    entries.reserve(pile.entries.size());
    for (const size_t i : pile.entries) entries.push_back(group[i].entry);
    e = WriteEntries(pile.folder, entries);
  }
  if (e) {
    Remove();
    return e;
  }
  // An entry of a record that names its folder is finished only while its
  // file carries the mark: one that could not be marked writes a record of
  // its own (so does a file of several names that cannot be, in any record).
  size_t marked = 0;
  for (const size_t i : pile.entries) {
    if (Mark(group[i].fd, group[i].markPath, pile.named) != 0) unmarked->push_back(i);
    else ++marked;
  }
  if (!marked) Remove();
  return 0;
}

int UndoRecord::writeRecord(const QByteArray& folder, const std::vector<std::string_view>& parts,
                            const std::vector<const std::string*>& entries) {
  QByteArray base = folder.isEmpty() ? QByteArrayLiteral(".") : folder;
  if (!base.endsWith('/')) base += '/';
  int fd = -1;
  QByteArray path;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    path = base + kUndoPrefix + QByteArrayLiteral("XXXXXX");
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    ::fchmod(fd, 0600);
    struct stat st {};
    // Another process's look at the folder holds the new name and removes it
    // (empty, it counts as a record cut short): another name then.
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return EEXIST;
  fd_ = fd;
  path_ = path;
  // Each entry begins as a record of one file does: magic, length, device, inode.
  files_.clear();
  for (const std::string* e : entries)
    if (e->size() >= 32) files_.emplace_back(u64At(*e, 16), u64At(*e, 24));
  int err = 0;
  for (size_t i = 0; i < parts.size() && !err;) {
    // As many parts as one call takes.
    struct iovec iov[64];
    int n = 0;
    size_t bytes = 0;
    for (; i < parts.size() && n < 64; ++i, ++n) {
      iov[n].iov_base = const_cast<char*>(parts[i].data());
      iov[n].iov_len = parts[i].size();
      bytes += parts[i].size();
    }
    const ssize_t w = ::writev(fd, iov, n);
    if (w < 0 && errno == EINTR) {
      i -= static_cast<size_t>(n);
      continue;
    }
    if (w < 0) {
      err = errno ? errno : EIO;
    } else if (static_cast<size_t>(w) != bytes) {
      // Cut short (a full disk stops a write part of the way): the rest
      // one part at a time, from where it stopped.
      size_t done = static_cast<size_t>(w);
      for (size_t k = i - static_cast<size_t>(n); k < i && !err; ++k) {
        const size_t len = parts[k].size();
        if (done >= len) {
          done -= len;
          continue;
        }
        if (!writeAll(fd, parts[k].data() + done, len - done)) err = errno ? errno : EIO;
        done = 0;
      }
    }
  }
  if (err) Remove();
  return err;
}

void UndoRecord::Remove() {
  files_.clear();
  named_ = false;
  if (fd_ < 0) return;
  ::unlink(path_.constData());
  forgetMarksOf(path_, true);
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int UndoRecord::Mark(int fileFd, const QByteArray& filePath, bool required) {
  if (fd_ < 0) return EBADF;
  struct stat rs {}, fs {};
  if (::fstat(fd_, &rs) != 0 || ::fstat(fileFd, &fs) != 0) return errno;
  // One name, beside its record: the look at its folder finds the record
  // without the mark.
  const auto failed = [&fs, required](int e) { return required || fs.st_nlink > 1 ? e : 0; };
  QByteArray cwd, record, folder;
  if (const int e = absolutePath(path_, cwd, &record)) return failed(e);
  // Its path from the file's folder too: renaming a folder above both (the
  // artist's, the library's) leaves it leading to the record.
  const QByteArray rel =
      absolutePath(folderOf(filePath), cwd, &folder) == 0 ? relativePath(folder, record) : QByteArray();
  if (rel.size() > 4096) return failed(ENAMETOOLONG);
  // Under the record's own key: a mark proven under another leads a look
  // to a record it does not follow.
  const std::string value = markBytes(static_cast<uint64_t>(rs.st_ino), rel, record, key_);
  if (value.empty()) return failed(noKeyError());
  if (value.size() > kMostMark) return failed(ENAMETOOLONG);
  if (::fsetxattr(fileFd, kUndoMark, value.data(), value.size(), 0) != 0) return failed(errno);
  std::lock_guard<std::mutex> hold(recordMutex);
  MarkedFiles& marked = markedFiles[path_];
  marked.recordIno = static_cast<uint64_t>(rs.st_ino);
  marked.key = key_;
  marked.files.push_back({filePath, static_cast<uint64_t>(fs.st_dev), static_cast<uint64_t>(fs.st_ino)});
  return 0;
}

int UndoRecord::Flush() {
  if (fd_ < 0) return EBADF;
  if (::fsync(fd_) != 0) return errno ? errno : EIO;
  const int dfd = ::open(folderOf(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = dfd < 0 || ::fsync(dfd) != 0 ? (errno ? errno : EIO) : 0;
  if (dfd >= 0) ::close(dfd);
  if (!err && !key_.inPlace()) return kRecordKeyReplaced;
  return err;
}

bool syncFileSystem(int fd) {
  // The first sync writes and waits for each write; the second's flush of
  // the disk's cache covers them all (without a journal, ext4 flushes the
  // cache within a sync before it writes the folders and inodes it
  // changed; with one, the second finds nothing left but that flush).
  return ::syncfs(fd) == 0 && ::syncfs(fd) == 0;
}

namespace {

// Whether the file system of the file open as `fd` is ext2/3/4 mounted
// without a journal (no jbd2 journal of its device; where that cannot be
// told, taken for one without). Asked once per device.
bool withoutJournal(int fd) {
  struct statfs fs {};
  struct stat st {};
  if (::fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != 0xEF53UL || ::fstat(fd, &st) != 0)
    return false;
  static std::mutex mutex;
  static std::map<dev_t, bool> known;
  std::lock_guard<std::mutex> hold(mutex);
  const auto it = known.find(st.st_dev);
  if (it != known.end()) return it->second;
  bool without = true;
  char link[4096];
  const QByteArray sys = "/sys/dev/block/" + QByteArray::number(major(st.st_dev)) + ':' +
                         QByteArray::number(minor(st.st_dev));
  const ssize_t n = ::readlink(sys.constData(), link, sizeof link - 1);
  if (n > 0) {
    const QByteArray device = QByteArray(link, n).mid(QByteArray(link, n).lastIndexOf('/') + 1);
    // jbd2 lists each journal it runs as "<device>-<journal inode>".
    if (DIR* d = ::opendir("/proc/fs/jbd2")) {
      while (const struct dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name.startsWith(device + '-') && name.size() > device.size() + 1 &&
            std::all_of(name.begin() + device.size() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
          without = false;
      }
      ::closedir(d);
    }
  }
  known[st.st_dev] = without;
  return without;
}

}  // namespace

bool UndoRecord::FlushGroup(const std::vector<UndoRecord*>& group) {
  // Each file system's records by folder, the first made there first.
  struct System {
    dev_t dev;
    std::vector<const UndoRecord*> records;
    std::vector<QByteArray> folders;
  };
  std::vector<System> systems;
  for (const UndoRecord* r : group) {
    struct stat st {};
    if (r->fd_ < 0) continue;
    if (::fstat(r->fd_, &st) != 0) return false;
    auto it = std::find_if(systems.begin(), systems.end(), [&](const System& s) { return s.dev == st.st_dev; });
    if (it == systems.end()) it = systems.insert(systems.end(), System{st.st_dev, {}, {}});
    it->records.push_back(r);
    const QByteArray folder = folderOf(r->path_);
    if (std::find(it->folders.begin(), it->folders.end(), folder) == it->folders.end()) it->folders.push_back(folder);
  }
  bool ok = true;
  for (const System& s : systems) {
    if (s.folders.size() > 1) {
      // Records in several folders: one sync of the file system instead of
      // a flush of each record and of each folder, two waits for the disk
      // per folder. Through the first record made there, whose descriptor
      // was opened before any of them was written: its sync reports a
      // failed write of any of them: the records, their names and their
      // files' marks.
      if (!syncFileSystem(s.records.front()->fd_)) ok = false;
      continue;
    }
    // One folder: its records and the folder, which costs no more than
    // the sync, and waits for no other program's writes. The marks of
    // their files (other inodes, in other folders too) reach the disk with
    // that flush through the journal's commit; without a journal a sync of
    // the file system writes them first, and the flushes that follow carry
    // them to the disk.
    const bool marked = std::any_of(s.records.begin(), s.records.end(), [](const UndoRecord* r) { return r->named_; });
    if (marked && withoutJournal(s.records.front()->fd_) && ::syncfs(s.records.front()->fd_) != 0) ok = false;
    for (const UndoRecord* r : s.records) ::sync_file_range(r->fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (const UndoRecord* r : s.records)
      if (::fdatasync(r->fd_) != 0) ok = false;
    const int dfd = ::open(s.folders.front().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0) ok = false;
    if (dfd >= 0) ::close(dfd);
  }
  // Proven under a key replaced since: its saves write records of their own.
  for (const UndoRecord* r : group)
    if (r->fd_ >= 0 && !r->key_.inPlace()) ok = false;
  return ok;
}

UndoRecord::Kept UndoRecord::Keep() {
  Kept kept;
  if (fd_ < 0) return kept;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Leave();
    return kept;
  }
  kept.path = path_;
  kept.dev = static_cast<uint64_t>(st.st_dev);
  kept.ino = static_cast<uint64_t>(st.st_ino);
  kept.fd = fd_;
  kept.files = std::move(files_);
  kept.named = named_;
  named_ = false;
  {
    std::lock_guard<std::mutex> hold(recordMutex);
    keptRecords.insert({kept.dev, kept.ino});
  }
  // The descriptor, and with it the lock, goes with the kept record.
  fd_ = -1;
  path_.clear();
  files_.clear();
  return kept;
}

namespace {

// Removes the record `kept` names while its name still is that record
// (one gone or replaced meanwhile leaves nothing of it there). 0, or the
// errno of a failed removal.
int unlinkKept(const UndoRecord::Kept& kept) {
  struct stat st {};
  if (::lstat(kept.path.constData(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != kept.dev ||
      static_cast<uint64_t>(st.st_ino) != kept.ino)
    return 0;
  return ::unlink(kept.path.constData()) == 0 ? 0 : errno;
}

void forgetKept(const UndoRecord::Kept& kept) {
  if (kept.fd >= 0) ::close(kept.fd);
  std::lock_guard<std::mutex> hold(recordMutex);
  keptRecords.erase({kept.dev, kept.ino});
}

}  // namespace

void UndoRecord::RemoveKept(const Kept& kept) {
  if (kept.path.isEmpty()) return;
  // Removed while still locked: no look takes it for a stale one meanwhile.
  unlinkKept(kept);
  forgetMarksOf(kept.path, true);
  forgetKept(kept);
}

bool UndoRecord::UnmarkKept(const Kept& kept) {
  if (kept.path.isEmpty() || !kept.named) return false;
  return forgetMarksOf(kept.path, true);
}

void UndoRecord::LeaveKept(const Kept& kept) {
  if (kept.path.isEmpty()) return;
  forgetMarksOf(kept.path, false);
  forgetKept(kept);
}

bool UndoRecord::Covers(const Kept& kept, uint64_t dev, uint64_t ino) {
  return !kept.path.isEmpty() &&
         std::find(kept.files.begin(), kept.files.end(), std::pair<uint64_t, uint64_t>{dev, ino}) != kept.files.end();
}

int UndoRecord::DropFromKept(Kept& kept, int fileFd) {
  struct stat fs {};
  if (::fstat(fileFd, &fs) != 0) return errno;
  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(fs.st_dev), static_cast<uint64_t>(fs.st_ino)};
  if (!Covers(kept, id.first, id.second)) return 0;
  // The earlier save of the file on the disk: it needs its entry no more.
  if (::fdatasync(fileFd) != 0) return errno ? errno : EIO;
  UndoRecord renewed;
  const bool others = std::any_of(kept.files.begin(), kept.files.end(), [&](const auto& f) { return f != id; });
  if (others) {
    // The other files' entries, in a record of their own on the disk before
    // this one goes: they stay covered throughout.
    struct stat st {};
    std::string bytes;
    std::vector<std::string_view> entries;
    std::vector<QByteArray> folders;
    Head head;
    if (kept.fd < 0 || ::fstat(kept.fd, &st) != 0) return errno ? errno : EBADF;
    if (!mayBeRecord(st.st_size) || !readAt(kept.fd, 0, st.st_size, &bytes) ||
        !entriesOf(bytes, userkey::current(), &entries, &folders, &head))
      return EIO;
    const bool shared = head.names != Names::Nothing;
    std::vector<std::string> rest;
    std::vector<QByteArray> restFolders;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string_view e = entries[i];
      if (e.size() >= 32 && std::pair<uint64_t, uint64_t>{u64At(e, 16), u64At(e, 24)} == id) continue;
      rest.emplace_back(e);
      restFolders.push_back(folders[i]);
    }
    std::vector<const std::string*> ptrs;
    std::vector<SharedEntry> sharedPtrs;
    for (size_t i = 0; i < rest.size(); ++i) {
      ptrs.push_back(&rest[i]);
      sharedPtrs.push_back({restFolders[i], &rest[i]});
    }
    // Entries all of the record's own folder are written as a record of
    // that folder is when it is not a group's: only a record that still
    // names files elsewhere names their folders.
    bool across = false;
    if (shared) {
      QByteArray cwd, own;
      across = absolutePath(folderOf(kept.path), cwd, &own) != 0 ||
               std::any_of(restFolders.begin(), restFolders.end(), [&](const QByteArray& f) { return f != own; });
    }
    int e = ptrs.empty() ? 0
            : across     ? renewed.WriteShared(folderOf(kept.path), sharedPtrs, head.names == Names::Common)
                         : renewed.WriteEntries(folderOf(kept.path), ptrs);
    if (!e && renewed.Active()) {
      // The files this record marked, but this one, name the new record
      // before the old one goes: a file with several names stays marked.
      std::vector<MarkedFile> marked;
      {
        std::lock_guard<std::mutex> hold(recordMutex);
        const auto it = markedFiles.find(kept.path);
        if (it != markedFiles.end()) marked = it->second.files;
      }
      for (const MarkedFile& m : marked) {
        if (m.dev == id.first && m.ino == id.second) continue;
        const int mfd = ::open(m.path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (mfd < 0) continue;
        struct stat ms {};
        if (::fstat(mfd, &ms) == 0 && static_cast<uint64_t>(ms.st_dev) == m.dev &&
            static_cast<uint64_t>(ms.st_ino) == m.ino)
          renewed.Mark(mfd, m.path, across);
        ::close(mfd);
      }
      e = renewed.Flush();
    }
    if (e) {
      renewed.Remove();
      return e;
    }
  }
  const int failed = unlinkKept(kept);
  const QByteArray folder = folderOf(kept.path);
  // Marks that still name it (the file's, when its later save has no record
  // of its own) go with it.
  forgetMarksOf(kept.path, true);
  forgetKept(kept);
  kept = renewed.Active() ? renewed.Keep() : Kept{};
  if (failed) return failed;
  // Its going on the disk before the file is written again.
  const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = dfd < 0 || ::fsync(dfd) != 0 ? (errno ? errno : EIO) : 0;
  if (dfd >= 0) ::close(dfd);
  return err;
}

void UndoRecord::Leave() {
  files_.clear();
  named_ = false;
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool marksKept(int fd) { return ::fgetxattr(fd, kUndoMark, nullptr, 0) >= 0 || errno != ENOTSUP; }

bool sharesRecords(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4: one journal, committed in order
    case 0x58465342UL:  // xfs: one log, forced in order
    case 0x01021994UL:  // tmpfs: nothing to reach
      return marksKept(fd);
    default:
      return false;
  }
}

bool isKeptRecord(uint64_t dev, uint64_t ino) {
  std::lock_guard<std::mutex> hold(recordMutex);
  return keptRecords.count({dev, ino}) > 0;
}

}  // namespace platform::files
