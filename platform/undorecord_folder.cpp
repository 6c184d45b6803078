// The look at a folder: what killed saves, transfers and renames of this
// user left there, and what it keeps between looks so that a run of saves
// pays for it once a second at most.
#include "platform/files.h"
#include "platform/renamerecord.h"
#include "platform/undorecord.h"
#include "platform/undorecord_parts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::files {

namespace {

// Folders found without a copy anyone could still remove, by their state
// then. A folder read again and again costs a millisecond for every few
// thousand names, and a run of renames changes it with every file: so a
// folder is read at most once a second while it keeps changing, and not at
// all while it stays as it was after it had settled. Timestamps are coarse
// (a clock tick, a second or two on some file systems): a folder counts as
// settled only when it had not changed for a while before it was read, so
// that an entry made in the same tick cannot hide behind an unchanged time.
// A folder where a held copy stays counts as one that keeps changing: read
// again a second later, to remove that copy once its process has gone.
// Within a second of its last look a folder is not even looked at, so that
// a run of saves into one folder pays nothing for it.
struct CleanFolder {
  dev_t dev;
  ino_t ino;
  struct timespec mtime;
  bool settled;
  std::chrono::steady_clock::time_point lookedAt;
};
std::mutex cleanMutex;
std::map<QByteArray, CleanFolder> cleanFolders;
// Folders being looked at now, and by which thread. The workers of a run
// take the files of one album folder at the same moment: without this,
// each of them would list the folder whose look another has just begun.
// A look that began before a call is as good as one within the second
// before it, so the others wait for it and take its result.
std::map<QByteArray, std::thread::id> cleaning;
std::condition_variable cleaned;

// The files whose marks the last looks read and found none, by folder
// (sorted names of regular files), with the time the reading began: a read
// of one of them that has not changed since asks no more
// (markReadUnmarked). Under cleanMutex; only the latest few folders.
struct MarksRead {
  QByteArray dir;
  struct timespec at;
  std::vector<QByteArray> unmarked;
};
std::vector<MarksRead> marksRead;
constexpr size_t kMostMarksRead = 16;

// Marks the look at a folder as this thread's while it lasts, and lets the
// threads waiting for it go when it ends, however it ends.
class CleaningFolder {
 public:
  explicit CleaningFolder(const QByteArray& dir) : dir_(dir) {}
  ~CleaningFolder() {
    {
      std::lock_guard<std::mutex> hold(cleanMutex);
      cleaning.erase(dir_);
    }
    cleaned.notify_all();
  }
  CleaningFolder(const CleaningFolder&) = delete;
  CleaningFolder& operator=(const CleaningFolder&) = delete;

 private:
  const QByteArray dir_;
};
// Whether an unlocked file of ours named like a copy holds what a save or a
// transfer that was killed leaves: nothing yet, or the start of the file it
// was copied from, which is an MP3 file: an ID3v2 header ("ID3", a version
// 2 to 4, a revision) or an MPEG audio frame header. A user's own file that
// only has such a name holds anything else and stays.
bool holdsCopyStart(int fd, const struct stat& st) {
  if (st.st_size == 0) return true;
  unsigned char b[5] = {};
  ssize_t n;
  do n = ::pread(fd, b, sizeof b, 0);
  while (n < 0 && errno == EINTR);
  if (n < 4) return false;
  if (b[0] == 'I' && b[1] == 'D' && b[2] == '3') return n == 5 && b[3] >= 2 && b[3] <= 4 && b[4] != 0xFF;
  // Frame sync, then no reserved version, layer, bit rate or sample rate.
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
         (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;
}

}  // namespace

int openLeftover(int dfd, const char* name, uid_t me, struct stat* st) {
  const int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != me || st->st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Keeps the regular files among `files` whose marks the look at `dir`,
// begun at `at`, read and found none, in place of what an earlier look
// there kept.
void noteMarksRead(const QByteArray& dir, const struct timespec& at, std::vector<QByteArray>& files,
                   const std::vector<bool>& regular, const std::vector<bool>& unmarked) {
  std::vector<QByteArray> names;
  names.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (regular[i] && unmarked[i]) names.push_back(std::move(files[i]));
  std::sort(names.begin(), names.end());
  std::lock_guard<std::mutex> hold(cleanMutex);
  auto it = std::find_if(marksRead.begin(), marksRead.end(), [&](const MarksRead& m) { return m.dir == dir; });
  if (it == marksRead.end()) {
    if (marksRead.size() >= kMostMarksRead)
      marksRead.erase(marksRead.begin());
    it = marksRead.insert(marksRead.end(), MarksRead{dir, at, {}});
  }
  it->at = at;
  it->unmarked = std::move(names);
}

}  // namespace

bool markReadUnmarked(const QByteArray& path, const struct timespec& ctime) {
  const QByteArray dir = folderOf(path);
  const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
  std::lock_guard<std::mutex> hold(cleanMutex);
  const auto it = std::find_if(marksRead.begin(), marksRead.end(), [&](const MarksRead& m) { return m.dir == dir; });
  // Setting a mark changes the file's change time, and so do a rename, a
  // link and a new file under the name: a file whose change time lies
  // before the reading (by more than a clock's tick, as a folder counts as
  // settled) carries what the look found. Timestamps may lag the clock by a
  // tick, never by seconds.
  if (it == marksRead.end() || ctime.tv_sec + 2 >= it->at.tv_sec) return false;
  return std::binary_search(it->unmarked.begin(), it->unmarked.end(), name);
}

int removeStaleCopies(const QByteArray& folder) {
  const QByteArray dir = folder.isEmpty() ? QByteArrayLiteral(".") : folder;
  const auto now = std::chrono::steady_clock::now();
  // A thread's saves follow each other in a folder: it remembers when it
  // last found the folder looked at, and within the second after that
  // takes not even the lock that every thread shares. A later look there
  // only moves that time on.
  thread_local QByteArray lastDir;
  thread_local std::chrono::steady_clock::time_point lastLook;
  if (now - lastLook < std::chrono::seconds(1) && dir == lastDir) return 0;
  std::optional<CleaningFolder> mine;
  {
    std::unique_lock<std::mutex> hold(cleanMutex);
    for (;;) {
      const auto it = cleanFolders.find(dir);
      if (it != cleanFolders.end() && now - it->second.lookedAt < std::chrono::seconds(1)) {
        lastDir = dir;
        lastLook = it->second.lookedAt;
        return 0;
      }
      const auto busy = cleaning.find(dir);
      // A look of this thread's own further up (a record finished in the
      // folder) is never waited for.
      if (busy == cleaning.end() || busy->second == std::this_thread::get_id()) break;
      cleaned.wait(hold);
    }
    if (cleaning.emplace(dir, std::this_thread::get_id()).second) mine.emplace(dir);
  }
  struct stat before {};
  if (::stat(dir.constData(), &before) != 0 || !S_ISDIR(before.st_mode)) return 0;
  {
    std::lock_guard<std::mutex> hold(cleanMutex);
    const auto it = cleanFolders.find(dir);
    if (it != cleanFolders.end() && it->second.dev == before.st_dev && it->second.ino == before.st_ino &&
        it->second.settled && sameTime(it->second.mtime, before.st_mtim)) {
      it->second.lookedAt = now;
      lastDir = dir;
      lastLook = now;
      return 0;
    }
  }
  const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  if (::fstat(dfd, &before) != 0) {
    ::close(dfd);
    return 0;
  }
  struct timespec started {};
  ::clock_gettime(CLOCK_REALTIME, &started);
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return 0;
  }
  const uid_t me = ::geteuid();
  int removed = 0;
  bool held = false;  // a copy of ours stays, held by a live process
  // The folder's other files: a mark on one may name a record elsewhere.
  std::vector<QByteArray> files;
  std::vector<bool> regular;  // of each of them: not reached through a link
  while (const struct dirent* e = ::readdir(d)) {
    if (renamerecord::isRecordName(e->d_name)) {
      if (renamerecord::finishLeft(dir, dfd, e->d_name, me, &held)) ++removed;
      continue;
    }
    if (renamerecord::isCarryingName(e->d_name) && renamerecord::finishCarried(dir, dfd, e->d_name, me, &held)) {
      ++removed;
      continue;
    }
    const bool record = isUndoRecordName(e->d_name);
    if (!record && !isHiddenCopyName(e->d_name)) {
      if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && e->d_name[0] != '.') {
        files.emplace_back(e->d_name);
        regular.push_back(e->d_type == DT_REG);
      }
      continue;
    }
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    if (record) {
      switch (lookAtRecord(dfd, e->d_name)) {
        case RecordLook::Gone: ++removed; break;
        case RecordLook::Held: held = true; break;
        case RecordLook::Left: break;
      }
      continue;
    }
    struct stat st {}, now {};
    const int fd = openLeftover(dfd, e->d_name, me, &st);
    if (fd < 0) continue;
    // The lock is taken before the name is checked again and removed: a
    // process that still makes this copy holds it, and one that is about to
    // lock a name it just created sees the name gone and takes another.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      held = true;
    } else if (holdsCopyStart(fd, st) && ::fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               now.st_dev == st.st_dev && now.st_ino == st.st_ino && ::unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  struct timespec marksReadAt {};
  ::clock_gettime(CLOCK_REALTIME, &marksReadAt);
  std::vector<bool> unmarked;
  if (finishMarksFromElsewhere(dir, before, files, &unmarked)) held = true;
  noteMarksRead(dir, marksReadAt, files, regular, unmarked);
  lookAtRecordsAbove(dfd);
  struct stat after {};
  const bool same = ::fstat(dfd, &after) == 0 && sameTime(after.st_mtim, before.st_mtim);
  ::closedir(d);  // closes dfd
  std::lock_guard<std::mutex> hold(cleanMutex);
  if (cleanFolders.size() >= 1024) cleanFolders.clear();
  lastDir = dir;
  lastLook = std::chrono::steady_clock::now();
  cleanFolders[dir] = CleanFolder{after.st_dev, after.st_ino, after.st_mtim,
                                  !held && same && after.st_mtim.tv_sec + 2 < started.tv_sec, lastLook};
  return removed;
}

}  // namespace platform::files
