#include "tagmodel/SaveBatch.h"

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "tagmodel/MP3.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>
#include <string_view>
#include <functional>

namespace {

thread_local SaveBatch* batch = nullptr;

// Notes the failure of a sync of the file system `dev`: the first one counts.
void noteFailure(std::vector<std::pair<dev_t, int>>& failed, dev_t dev, int err) {
  for (const auto& f : failed)
    if (f.first == dev) return;
  failed.emplace_back(dev, err);
}

void flushNow(const std::string& folder) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// File systems that take the space of a write when it is made (a full disk
// fails the write itself) and lose nothing a process wrote when it is
// killed: only there may a batch's copy replace its file unflushed.
bool reportsFailuresAtTheWrite(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
      return true;
    default:
      return false;
  }
}

// Calls each(i) for every i below n, on this thread and up to three more
// where n is large enough to pay for them. The batch's end does this with
// what no order binds among itself: each call keeps its own order, and all
// of them are done when it returns. Every call is made once; the first
// exception one of them threw reaches the caller once all have ended, as
// it would have from a loop (the calls after it are made all the same).
template <typename Each>
void shareOut(size_t n, const Each& each) {
  constexpr size_t kMostThreads = 4, kEachAtLeast = 4;
  const size_t threads = std::min(kMostThreads, n / kEachAtLeast);
  if (threads < 2) {
    for (size_t i = 0; i < n; ++i) each(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> thrown(n);
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        each(i);
      } catch (...) {
        thrown[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (...) {
    // No more threads to be had: those that started and this one do it.
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);
}

}  // namespace

// The replaced files' descriptors, closed on threads of the batch. The last
// close of a replaced file frees its blocks, which on a disk mounted to
// discard freed blocks waits for the device: several such waits overlap,
// so a few threads share the closes.
struct SaveBatch::Releaser {
  // Waking a thread costs more than the close of a small file: one is woken
  // for several at a time (and all for the rest when the batch ends).
  static constexpr size_t kWakeAt = 8;
  static constexpr size_t kMostWaiting = 64;
  static constexpr int kThreads = 4;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<int> fds;
  bool ending = false;
  std::vector<std::thread> threads;

  Releaser() {
    try {
      for (int i = 0; i < kThreads; ++i) threads.emplace_back([this] { run(); });
    } catch (...) {
      end();
      throw;
    }
  }
  ~Releaser() { end(); }
  void end() {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      ending = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
  void run() {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      wake.wait(hold, [this] { return ending || fds.size() >= kWakeAt; });
      if (fds.empty()) return;
      const size_t n = std::min(fds.size(), kWakeAt);
      int now[kWakeAt];
      std::copy_n(fds.begin(), n, now);
      fds.erase(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(n));
      hold.unlock();
      for (size_t i = 0; i < n; ++i) ::close(now[i]);
      hold.lock();
    }
  }
  // False when enough wait already: the caller closes it itself, so that a
  // slow disk holds the batch back instead of piling up open files.
  bool take(int fd) {
    bool wakeOne = false;
    {
      const std::lock_guard<std::mutex> hold(mutex);
      if (fds.size() >= kMostWaiting) return false;
      fds.push_back(fd);
      wakeOne = fds.size() % kWakeAt == 0;
    }
    if (wakeOne) wake.notify_one();
    return true;
  }
};

// While a batch lives, what it wrote is sent on its way to the disk on a
// thread of its own, a file system at a time, so that the sync at its end
// finds little left to wait for: the writing overlaps the saves instead of
// following them. Nothing waits for it; the sync at the end still is what
// makes the batch durable. A failed write the disk reports to one of these
// syncs is reported once only, so each is noted for the batch's end.
struct SaveBatch::Syncer {
  static constexpr auto kEvery = std::chrono::milliseconds(25);
  std::mutex mutex;
  std::condition_variable wake;
  // A folder on each file system written to, opened before the batch wrote
  // there: a sync through it reports every failed write since.
  std::vector<std::pair<dev_t, int>> fds;
  std::vector<std::pair<dev_t, int>> failed;
  bool ending = false;
  // While the batch's owner waits for the user (SaveBatch::Pause), nothing
  // is flushed: a box left open must not flush the whole file system, other
  // programs' writes with it, again and again.
  const std::atomic<int>& held;
  std::thread thread;
  explicit Syncer(const std::atomic<int>& heldBy) : held(heldBy), thread([this] { run(); }) {}
  ~Syncer() {
    stop();
    for (const auto& [dev, fd] : fds) ::close(fd);
  }
  void stop() {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      ending = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
  void add(dev_t dev, int fd) {
    const std::lock_guard<std::mutex> hold(mutex);
    fds.emplace_back(dev, fd);
  }
  // Syncs the file system of `fd`; the caller holds the mutex or has
  // stopped the thread.
  void sync(dev_t dev, int fd) {
    if (::syncfs(fd) != 0) noteFailure(failed, dev, errno);
  }
  void run() {
    std::unique_lock<std::mutex> hold(mutex);
    while (!wake.wait_for(hold, kEvery, [this] { return ending; })) {
      if (held.load() > 0) continue;
      const std::vector<std::pair<dev_t, int>> now = fds;
      hold.unlock();
      std::vector<std::pair<dev_t, int>> bad;
      for (const auto& [dev, fd] : now)
        if (::syncfs(fd) != 0) bad.emplace_back(dev, errno);
      hold.lock();
      for (const auto& [dev, e] : bad) noteFailure(failed, dev, e);
    }
  }
};

// Makes a replacement in `folder` durable, now or at the end of the batch.
void FlushFolder(const std::string& folder) {
  if (!batch) {
    flushNow(folder);
    return;
  }
  const std::lock_guard<std::mutex> hold(batch->mutex_);
  auto& folders = batch->folders_;
  if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
  folders.push_back(folder);
  batch->syncDeviceOf(folder);
}

void SaveBatch::syncDeviceOf(const std::string& folder) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  struct stat st {};
  if (::fstat(dfd, &st) != 0 || std::find(devices_.begin(), devices_.end(), st.st_dev) != devices_.end()) {
    ::close(dfd);
    return;
  }
  devices_.push_back(st.st_dev);
  if (!syncAtTheEnd(dfd, st.st_dev)) ::close(dfd);
}

bool SaveBatch::syncAtTheEnd(int dfd, dev_t dev) {
  try {
    if (!syncer_) syncer_ = std::make_unique<Syncer>(held_);
    syncer_->add(dev, dfd);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Whether a finished copy is flushed before it replaces its file.
bool CopyNeedsFlush(int fd) { return !batch || !reportsFailuresAtTheWrite(fd); }

void ReleaseReplacedFile(int fd) {
  if (fd < 0) return;
  // The replaced file may still have another name, whose own save in this
  // run comes next: the lock goes now, only the close (which may wait for
  // the disk to free the blocks) is left to the batch.
  ::flock(fd, LOCK_UN);
  if (batch) {
    try {
      SaveBatch::Releaser* releaser = nullptr;
      {
        const std::lock_guard<std::mutex> hold(batch->mutex_);
        if (!batch->releaser_) batch->releaser_ = std::make_unique<SaveBatch::Releaser>();
        releaser = batch->releaser_.get();
      }
      if (releaser->take(fd)) return;
    } catch (const std::exception&) {
      // No thread to be had: closed here, as without a batch.
    }
  }
  ::close(fd);
}

namespace {
// Tells batches apart where one lives at the address another had.
std::atomic<uint64_t> batchesMade{0};
}  // namespace

SaveBatch::SaveBatch(bool groupRecords)
    : outer_(batch), serial_(++batchesMade), groupRecords_(groupRecords) {
  batch = this;
}

SaveBatch::Pause::Pause() : paused_(batch) {
  if (paused_) ++paused_->held_;
  batch = nullptr;
}

SaveBatch::Pause::~Pause() {
  batch = paused_;
  if (paused_) --paused_->held_;
}

SaveBatch::Join::Join(SaveBatch& joined) : outer_(batch) { batch = &joined; }

SaveBatch::Join::~Join() { batch = outer_; }

platform::files::FolderNames* RunFolderNames() { return batch ? &batch->names_ : nullptr; }

bool GroupsRecords(int fd) { return batch && batch->groupRecords_ && reportsFailuresAtTheWrite(fd); }

void NoteWrittenInPlace(const std::string& folder) {
  if (!batch) return;
  // A write in place changes no folder: on the file systems whose sync
  // writes all a batch did (as for the batch's copies), the sync of its file
  // system at the batch's end is all it needs, no flush of the folder.
  // Elsewhere, and in a batch within another, the folder is noted as for a
  // copy.
  if (!batch->outer_) {
    // The files of a folder follow each other: each thread remembers the
    // last folder it found needing nothing more, so that the saves after
    // the first there neither take the batch's lock nor search its list.
    thread_local uint64_t lastBatch = 0;
    thread_local std::string lastFolder;
    if (lastBatch == batch->serial_ && lastFolder == folder) return;
    const std::lock_guard<std::mutex> hold(batch->mutex_);
    auto& known = batch->inPlace_;
    const auto it = std::find_if(known.begin(), known.end(), [&](const auto& f) { return f.first == folder; });
    const auto remember = [&] {
      lastBatch = batch->serial_;
      lastFolder = folder;
    };
    if (it != known.end() && it->second) return remember();
    if (it == known.end()) {
      const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      bool synced = dfd >= 0 && reportsFailuresAtTheWrite(dfd) && ::fstat(dfd, &st) == 0;
      auto& devices = batch->devices_;
      if (synced && std::find(devices.begin(), devices.end(), st.st_dev) == devices.end()) {
        // The first folder of its file system: the batch syncs it through
        // this one (as FlushFolder does), or, without a thread for that,
        // notes the folder as for a copy.
        if (batch->syncAtTheEnd(dfd, st.st_dev)) {
          devices.push_back(st.st_dev);
          known.emplace_back(folder, true);
          return remember();
        }
        synced = false;
      }
      if (dfd >= 0) ::close(dfd);
      known.emplace_back(folder, synced);
      if (synced) return remember();
    }
  }
  FlushFolder(folder);
}

namespace {

// How many kept records (a descriptor each) a batch holds at most: well
// inside the process's limit of open files, which its pending saves and
// the program share.
size_t keptRecordsAtMost() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 256;
  return std::clamp<size_t>(static_cast<size_t>(lim.rlim_cur) / 16, 4, 256);
}

}  // namespace

bool RemoveRecordAtTheEnd(platform::files::UndoRecord& record) {
  if (!batch || !record.Active()) return false;
  // Its file lies beside it: that file system is synced before it goes.
  // Its folder is flushed after its removal, but for a record whose files'
  // marks go first (UndoRecord::UnmarkKept): its removal needs no flush.
  const std::string folder = platform::files::folderOf(record.Path()).toStdString();
  const bool named = record.Named();
  if (!named || batch->outer_) FlushFolder(folder);
  const std::lock_guard<std::mutex> hold(batch->mutex_);
  if (named && !batch->outer_) batch->syncDeviceOf(folder);
  batch->records_.push_back(record.Keep());
  const auto& files = batch->records_.back().files;
  batch->keptFiles_.insert(files.begin(), files.end());
  if (batch->records_.size() >= keptRecordsAtMost()) batch->releaseKept();
  return true;
}

void SaveBatch::releaseKept() {
  // What the kept records' files hold reaches the disk, a sync of each file
  // system, as at the batch's end; then their records go, but for those on
  // a file system whose disk reported a failed write (kept for the end).
  std::vector<std::pair<dev_t, bool>> synced;
  for (const platform::files::UndoRecord::Kept& kept : records_) {
    const dev_t dev = static_cast<dev_t>(kept.dev);
    if (kept.fd < 0 || std::any_of(synced.begin(), synced.end(), [&](const auto& d) { return d.first == dev; }))
      continue;
    bool ok = true;
    if (syncer_) {
      // Through the batch's own descriptor of that file system, which
      // reports every failed write since the batch began there.
      const std::lock_guard<std::mutex> hold(syncer_->mutex);
      for (const auto& [d, fd] : syncer_->fds)
        if (d == dev) syncer_->sync(d, fd);
      for (const auto& [d, e] : syncer_->failed)
        if (d == dev) ok = false;
    }
    // The record was made before its files were written: a sync through it
    // reports a failed write of theirs too.
    if (ok && ::syncfs(kept.fd) != 0) ok = false;
    synced.emplace_back(dev, ok);
  }
  std::vector<platform::files::UndoRecord::Kept> left, going;
  for (platform::files::UndoRecord::Kept& kept : records_) {
    const dev_t dev = static_cast<dev_t>(kept.dev);
    const bool ok = std::any_of(synced.begin(), synced.end(), [&](const auto& d) { return d.first == dev && d.second; });
    (ok ? going : left).push_back(std::move(kept));
  }
  std::vector<std::string> flush;
  removeKept(going, &flush);
  // Flushed at the batch's end, with the folders of its copies.
  for (std::string& folder : flush)
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(std::move(folder));
  records_ = std::move(left);
  keptFiles_.clear();
  for (const platform::files::UndoRecord::Kept& kept : records_)
    keptFiles_.insert(kept.files.begin(), kept.files.end());
}

void SaveBatch::removeKept(const std::vector<platform::files::UndoRecord::Kept>& kept,
                           std::vector<std::string>* flush) {
  using platform::files::UndoRecord;
  // A record whose entries count only while their files carry its mark
  // is finished once those marks are gone on the disk: their files lose
  // them first, one more sync of their file system makes that durable, and
  // the record goes without a flush of its folder (UndoRecord::UnmarkKept).
  // A power cut that undoes its removal leaves a record the next look
  // removes without writing a byte. The others go, their folders flushed.
  // That costs a sync of the file system, taken twice (as a group's
  // records reach the disk): where the records lie in a few folders only,
  // the flushes of those folders cost no more, and wait for no other
  // program's writes.
  constexpr size_t kFewFolders = 4;
  std::vector<QByteArray> folders;
  for (const UndoRecord::Kept& k : kept) {
    const QByteArray folder = platform::files::folderOf(k.path);
    if (k.named && std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  std::vector<char> unmarked(kept.size(), 0);
  if (folders.size() > kFewFolders)
    shareOut(kept.size(), [&](size_t i) { unmarked[i] = UndoRecord::UnmarkKept(kept[i]) ? 1 : 0; });
  std::vector<std::pair<uint64_t, bool>> synced;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!unmarked[i]) continue;
    auto it = std::find_if(synced.begin(), synced.end(), [&](const auto& d) { return d.first == kept[i].dev; });
    // Through the record, opened before its files were written: its sync
    // reports a failed write since.
    if (it == synced.end())
      it = synced.insert(synced.end(), {kept[i].dev, platform::files::syncFileSystem(kept[i].fd)});
    if (!it->second) unmarked[i] = 0;
  }
  shareOut(kept.size(), [&](size_t i) { UndoRecord::RemoveKept(kept[i]); });
  for (size_t i = 0; i < kept.size(); ++i) {
    if (unmarked[i] || kept[i].path.isEmpty()) continue;
    std::string folder = platform::files::folderOf(kept[i].path).toStdString();
    if (std::find(flush->begin(), flush->end(), folder) == flush->end()) flush->push_back(std::move(folder));
  }
}

int DropKeptRecordOf(int fd, FileId file) {
  if (!batch) return 0;
  const std::lock_guard<std::mutex> hold(batch->mutex_);
  auto& files = batch->keptFiles_;
  if (files.empty()) return 0;
  struct stat st {};
  if (!file.known) {
    if (::fstat(fd, &st) != 0) return errno;
    file.dev = st.st_dev;
    file.ino = st.st_ino;
  }
  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(file.dev), static_cast<uint64_t>(file.ino)};
  if (files.count(id) == 0) return 0;
  for (platform::files::UndoRecord::Kept& kept : batch->records_)
    if (const int e = platform::files::UndoRecord::DropFromKept(kept, fd)) return e;
  batch->records_.erase(std::remove_if(batch->records_.begin(), batch->records_.end(),
                                       [](const auto& kept) { return kept.path.isEmpty(); }),
                        batch->records_.end());
  files.erase(id);
  return 0;
}

SaveBatch::~SaveBatch() { End(); }

SyncFailures SaveBatch::End() {
  SyncFailures result;
  if (ended_) return result;
  ended_ = true;
  if (batch == this) batch = outer_;
  const auto fail = [&](dev_t dev, int e) { noteFailure(result.failed, dev, e); };
  if (syncer_) syncer_->stop();
  // Every replaced file is let go before the folders are flushed.
  releaser_.reset();
  // All that the batch wrote (copies not flushed one by one, bytes written
  // in place) reaches the disk, one sync of each file system, before the
  // folders that name the copies; then the undo records of its saves go,
  // but for those on a file system whose disk reported a failed write.
  std::vector<dev_t> synced;
  if (syncer_) {
    for (const auto& [dev, fd] : syncer_->fds) {
      syncer_->sync(dev, fd);
      synced.push_back(dev);
    }
    for (const auto& [dev, e] : syncer_->failed) fail(dev, e);
    syncer_.reset();
  }
  std::vector<std::pair<dev_t, int>> dirs;
  const auto openFolder = [&](const std::string& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    struct stat st {};
    if (::fstat(dfd, &st) != 0) {
      ::close(dfd);
      return;
    }
    dirs.emplace_back(st.st_dev, dfd);
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) return;
    synced.push_back(st.st_dev);
    if (::syncfs(dfd) != 0) fail(st.st_dev, errno);
  };
  for (const std::string& folder : folders_) openFolder(folder);
  // A record's file system not synced yet (no thread was to be had for it)
  // is synced through the record, which was opened before its files were
  // written.
  for (const platform::files::UndoRecord::Kept& kept : records_) {
    const dev_t dev = static_cast<dev_t>(kept.dev);
    if (kept.fd < 0 || std::find(synced.begin(), synced.end(), dev) != synced.end()) continue;
    synced.push_back(dev);
    if (::syncfs(kept.fd) != 0) fail(dev, errno);
  }
  // The records are of separate saves: each goes (and then the marks of its
  // files, an open and a look at each file) independently of the others.
  // All of them still go after the sync and before the folders' flush;
  // those whose removal needs a flush of their folder add it to the batch's.
  std::vector<platform::files::UndoRecord::Kept> going;
  for (platform::files::UndoRecord::Kept& kept : records_) {
    if (result.Of(static_cast<dev_t>(kept.dev))) platform::files::UndoRecord::LeaveKept(kept);
    else going.push_back(std::move(kept));
  }
  records_.clear();
  std::vector<std::string> flush;
  removeKept(going, &flush);
  for (std::string& folder : flush) {
    if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) continue;
    openFolder(folder);
    folders_.push_back(std::move(folder));
  }
  // The flushes of separate folders wait for the disk side by side; what
  // each reports is noted in its own place, and told here in order.
  std::vector<int> flushErrors(dirs.size(), 0);
  shareOut(dirs.size(), [&](size_t i) {
    flushErrors[i] = ::fsync(dirs[i].second) != 0 ? errno : 0;
    ::close(dirs[i].second);
  });
  for (size_t i = 0; i < dirs.size(); ++i)
    if (flushErrors[i] > 0) fail(dirs[i].first, flushErrors[i]);
  if (outer_)
    for (const std::string& folder : folders_) FlushFolder(folder);
  return result;
}

int SyncFailures::Of(dev_t dev) const {
  for (const auto& [d, e] : failed)
    if (d == dev) return e;
  return 0;
}

int SyncFailures::Of(const QString& path) const {
  if (failed.empty()) return 0;
  const FileId id = FileIdOf(path);
  return id.known ? Of(id.dev) : 0;
}

namespace {

FileId idOf(const struct stat& st) {
  FileId id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.known = true;
  return id;
}

}  // namespace

FileId FileIdOf(const QString& path) {
  const QByteArray name = platform::pathToBytes(path);
  struct stat st {};
  if (name.isEmpty() || ::stat(name.constData(), &st) != 0) return {};
  return idOf(st);
}

namespace savegroup {

void FlushRecords(const std::vector<MP3*>& saves) { MP3::FlushPendingRecords(saves); }

bool Finish(MP3& save) { return save.FinishSave(); }

FileId HeldFile(MP3& save) {
  FileId id;
  id.known = save.file().OpenFileId(id.dev, id.ino);
  return id;
}

size_t HeldBytes(const MP3& save) { return save.PendingBytes(); }

}  // namespace savegroup

bool FileState::operator==(const FileState& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && platform::files::sameTime(mtime, o.mtime) &&
         platform::files::sameTime(ctime, o.ctime);
}

FileState StateOf(const struct stat& st) {
  FileState s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

int64_t OwnChange::Follow(int64_t at, int64_t len) const {
  for (const Carried& c : carried)
    if (at >= c.from && at + len <= c.from + c.len) return c.to + (at - c.from);
  if (first < 0 || at + len - 1 < first || at > last) return at;
  return -1;
}

namespace {
bool digests(int fd, int64_t headLen, size_t* head, size_t* tail) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const int64_t size = st.st_size;
  const auto hashOf = [&](int64_t from, int64_t n, size_t* out) {
    std::string bytes(static_cast<size_t>(std::max<int64_t>(0, n)), '\0');
    int64_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, bytes.data() + got, static_cast<size_t>(n - got), from + got);
      if (r <= 0) return false;
      got += r;
    }
    *out = std::hash<std::string_view>()(std::string_view(bytes));
    return true;
  };
  // As a read notes what it saw: the start of the tag, not every byte of a
  // picture, which would cost each save of a file of several names a read
  // of it.
  constexpr int64_t kMostHead = 64 * 1024;
  const int64_t tailFrom = std::max<int64_t>(0, size - 128);
  return hashOf(0, std::min({headLen, size, kMostHead}), head) && hashOf(tailFrom, size - tailFrom, tail);
}
}  // namespace

bool OwnChange::Hash(int fd) { return hashed = digests(fd, headLen, &headHash, &tailHash); }

bool OwnChange::Holds(int fd) const {
  size_t head = 0, tail = 0;
  return hashed && digests(fd, headLen, &head, &tail) && head == headHash && tail == tailHash;
}

bool NotesOwnChanges() { return batch != nullptr; }

void NoteOwnChange(OwnChange change) {
  if (!batch) return;
  const std::lock_guard<std::mutex> hold(batch->mutex_);
  batch->ownChanges_.push_back(std::move(change));
}

bool OwnChangesBetween(const FileState& before, const FileState& now, std::vector<OwnChange>* chain, bool* attributes) {
  *attributes = false;
  if (!batch || before.dev != now.dev || before.ino != now.ino) return false;
  const std::lock_guard<std::mutex> hold(batch->mutex_);
  const auto& all = batch->ownChanges_;
  // The run's own undo records mark and unmark the files they cover, which
  // changes nothing but a file's change time: each save took the file as it
  // found it so (its open checked the bytes), and the last one's bytes are
  // checked by the caller.
  const auto sameBytes = [](const FileState& a, const FileState& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && platform::files::sameTime(a.mtime, b.mtime);
  };
  // Each save found the file as the one before it left it: the chain is
  // followed from the state the caller read, in the order they came.
  FileState at = before;
  std::vector<OwnChange> found;
  size_t from = 0;
  while (!(at == now) && !(!found.empty() && sameBytes(at, now))) {
    size_t i = from;
    while (i < all.size() && !(all[i].before == at) && !sameBytes(all[i].before, at)) ++i;
    if (i == all.size()) return false;
    found.push_back(all[i]);
    at = all[i].after;
    from = i + 1;
  }
  if (found.empty()) return false;
  *attributes = !(at == now);
  if (chain) *chain = std::move(found);
  return true;
}
