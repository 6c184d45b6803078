#pragma once
// A run of saves as one batch: what its copies and writes in place leave to
// the end-of-run sync, the undo records of its finished saves, kept locked
// until that sync, and the groups of saves whose records reach the disk
// together. The record itself (its format, its checks, its repair) is
// platform/undorecord.h; replacing a file through a copy is FileCopy.h.
#include "platform/files.h"
#include "platform/undorecord.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

class MP3;
struct FileId;
struct FileState;
struct OwnChange;

// What the sync at a batch's end found: the file systems whose disk
// reported a failed write since the batch began, each with its errno.
struct SyncFailures {
  std::vector<std::pair<dev_t, int>> failed;
  bool Empty() const { return failed.empty(); }
  // The errno reported for the file system that holds `path` now (0: its
  // bytes are on the disk, or it is on none of those file systems).
  int Of(const QString& path) const;
  int Of(dev_t dev) const;
};

// While one lives on this thread, saves run as one batch: a copy replaces
// its file without waiting for its bytes to reach the disk, the file it
// replaced is let go on a thread of its own, and when the batch ends each
// file system written to is synced once (syncfs), then each folder flushed.
// The rename is what makes a copy the file, and a copy is complete before
// it, so a kill still leaves every file old or new; what is given up is
// only the wait, file by file, for the disk.
// The wait is kept on file systems that may report a failed write only when
// the bytes reach the disk (network and user-space file systems): there a
// copy is still flushed before it replaces its file.
class SaveBatch {
 public:
  // With `groupRecords`, a save that needs an undo record only prepares it
  // and waits (MP3::SavePending) until its caller has written the group's
  // records (one in the nearest folder that holds its files, or one in each
  // of their folders: platform::files::UndoRecord::Place), and made them
  // reach the disk at once
  // (FlushPendingRecords), then finishes (MP3::FinishSave): one record file
  // and one wait for many saves, where a record of its own for each, made,
  // flushed and removed, costs more than the rest of the save.
  explicit SaveBatch(bool groupRecords = false);
  ~SaveBatch();
  SaveBatch(const SaveBatch&) = delete;
  SaveBatch& operator=(const SaveBatch&) = delete;

  // Ends the batch, as its end would: what it wrote reaches the disk, then
  // the records of its saves go. Saves on this thread no longer join it.
  // A file system whose disk reported a failed write meanwhile is returned,
  // for the caller to name the files it saved there: they may not hold
  // their new bytes after a power cut, so the records of their saves stay
  // for the next look at their folders. Later calls return nothing.
  SyncFailures End();

  // While one lives, saves on this thread run as if there were no batch:
  // for the time a batch's owner lets other work run (handles events), so
  // that a save started there neither waits in a group nobody finishes nor
  // leaves its flushes to a batch that does not know of it. The batch
  // sends nothing to the disk meanwhile (its end still syncs all it wrote).
  class Pause {
   public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    SaveBatch* paused_;
  };

  // While one lives, saves on this thread join `batch`, which another
  // thread owns: a run that saves on several threads is still one batch,
  // synced once at its end. The owner ends the batch only after every
  // thread that joined it has let go.
  class Join {
   public:
    explicit Join(SaveBatch& batch);
    ~Join();
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;

   private:
    SaveBatch* outer_;
  };

 private:
  struct Releaser;
  struct Syncer;
  SaveBatch* outer_;
  const uint64_t serial_;
  // What the saves of every thread in the batch note in it.
  std::mutex mutex_;
  std::vector<std::string> folders_;
  // Folders written in place, each with whether the sync of its file system
  // at the batch's end is all it needs (no flush of the folder).
  std::vector<std::pair<std::string, bool>> inPlace_;
  std::vector<dev_t> devices_;
  std::unique_ptr<Releaser> releaser_;
  std::unique_ptr<Syncer> syncer_;
  // The Pauses that live: the background syncs wait for them.
  std::atomic<int> held_{0};
  // What the batch's own saves did to files of several names (OwnChange),
  // in the order they did it; under mutex_.
  std::vector<struct OwnChange> ownChanges_;
  friend void NoteOwnChange(OwnChange change);
  friend bool OwnChangesBetween(const FileState& before, const FileState& now, std::vector<OwnChange>* chain,
                                bool* attributes);
  friend bool NotesOwnChanges();
  friend void FlushFolder(const std::string& folder);
  friend void ReleaseReplacedFile(int fd);
  friend bool CopyNeedsFlush(int fd);
  friend void NoteWrittenInPlace(const std::string& folder);
  friend bool RemoveRecordAtTheEnd(platform::files::UndoRecord& record);
  friend int DropKeptRecordOf(int fd, FileId file);
  friend bool GroupsRecords(int fd);
  friend platform::files::FolderNames* RunFolderNames();
  // Has the file system `dev` of the folder open as `dfd` synced at the
  // batch's end, through that folder, which it then holds; false where no
  // thread could be had for it (`dfd` stays the caller's). The caller holds
  // mutex_.
  bool syncAtTheEnd(int dfd, dev_t dev);
  // Has the file system of `folder` synced at the batch's end; the caller
  // holds mutex_.
  void syncDeviceOf(const std::string& folder);
  // Removes kept records, all of whose files are on the disk (a sync of
  // their file systems ended without a failure), and notes in `flush` the
  // folders whose flush makes their removal durable.
  static void removeKept(const std::vector<platform::files::UndoRecord::Kept>& kept,
                         std::vector<std::string>* flush);
  // Lets go of the kept records whose file system a sync has brought to the
  // disk, when they hold too many descriptors; the caller holds mutex_.
  void releaseKept();
  // Records of finished saves, each locked by a descriptor of its own, and
  // the files they hold entries of (device, inode), for a quick look: each
  // save of the batch looks there, under the lock every thread shares.
  std::vector<platform::files::UndoRecord::Kept> records_;
  std::set<std::pair<uint64_t, uint64_t>> keptFiles_;
  bool groupRecords_ = false;
  bool ended_ = false;
  // The names of the folders its saves rename files in, read once for the
  // batch (platform::files::FolderNames).
  platform::files::FolderNames names_;
};

// The listings of the folders that the saves of the batch on this thread
// rename files in, read once for the batch and kept current by its renames;
// nullptr outside a batch (and while it is paused).
platform::files::FolderNames* RunFolderNames();

// Makes a replacement in `folder` durable: now, or within a batch at its end.
void FlushFolder(const std::string& folder);
// Whether a finished copy is flushed before it replaces its file: always
// outside a batch, and within one where a failed write may show only when
// the bytes reach the disk.
bool CopyNeedsFlush(int fd);

// A save wrote a file in `folder` in place. Within a batch, each file system
// written to is synced once when the batch ends: a run that ends has all it
// wrote on the disk. The folder, which a write in place does not change, is
// not flushed where that sync writes all (the file systems where a copy
// need not be flushed either); elsewhere it is, after the sync. Outside a
// batch nothing is done.
void NoteWrittenInPlace(const std::string& folder);
// Within a batch, the undo record of a save whose file is written whole
// goes once the batch has synced what it wrote: a save need not wait for
// its file to reach the disk. Until then it is kept (UndoRecord::Keep), so
// that the batch's own looks at its folder do not finish it one by one.
// False outside a batch (the caller flushes the file and removes the record
// itself).
bool RemoveRecordAtTheEnd(platform::files::UndoRecord& record);

// The record of a group of saves (MP3::FlushPendingRecords), shared by
// them. It goes when the batch has synced what they wrote, once
// the last of them is done with it; unless one of them left its file with
// bytes it could not put back: then it stays, for the next look at the folder.
struct GroupRecord {
  platform::files::UndoRecord record;
  bool leave = false;
  GroupRecord() = default;
  GroupRecord(const GroupRecord&) = delete;
  GroupRecord& operator=(const GroupRecord&) = delete;
  ~GroupRecord() {
    if (!leave) RemoveRecordAtTheEnd(record);
  }
};

// Whether a save of the file open as `fd` leaves its undo record to its
// batch's group, which writes the group's records where the record unit
// places them and flushes them at once (MP3::FlushPendingRecords): only in a batch that
// groups them, and only on a file system that reports a failed write at the
// write.
bool GroupsRecords(int fd);

// Closes the descriptor of a file a copy has replaced. Its last close frees
// the old file's blocks, which some disks make wait for a discard: within a
// batch that happens on the batch's own thread.
void ReleaseReplacedFile(int fd);

// The file a path names now (a link followed), by device and inode: the same
// file by any of its names. Empty when there is none.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool operator==(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};
FileId FileIdOf(const QString& path);

// Within a batch, before a save writes the file open as `fd` (`file`, when
// known) in place: a record the batch keeps of an earlier save of that file
// would put that save's old bytes back over this one's, at a look after a
// kill or a failed sync; the file is flushed and its entry goes first
// (UndoRecord::DropFromKept). 0, or the errno of a failure: the file is not
// to be written then.
int DropKeptRecordOf(int fd, FileId file);

// What SaveGroup asks of a pending save, kept out of line: MP3.h stands
// above this header.
namespace savegroup {
// The undo records of the pending saves reach the disk together
// (MP3::FlushPendingRecords).
void FlushRecords(const std::vector<MP3*>& saves);
// Writes a pending save's file (MP3::FinishSave): what WriteTags would have returned.
bool Finish(MP3& save);
// The file a pending save holds open and locked.
FileId HeldFile(MP3& save);
// The memory a pending save holds until it is finished (its tag's bytes).
size_t HeldBytes(const MP3& save);
}  // namespace savegroup

// The saves of a batch that groups undo records which wait for their records
// to reach the disk (MP3::SavePending): the one group every caller uses, the
// main window's saves and the mass update alike: up to kSize of them have their records
// flushed together, then their files written in the order they came. Each
// comes with what its caller notes of it (`Note`, e.g. its row), handed back
// when it is finished. A waiting save holds its file locked: the caller
// finishes the group before it saves a file a waiting save holds (Holds),
// and lets events run meanwhile only under a SaveBatch::Pause.
template <class Note>
class SaveGroup {
 public:
  static constexpr size_t kSize = 128;
  static_assert(kSize <= platform::files::kMostRecordEntries, "a group's record holds each of its saves");
  // Each waiting save holds its tag, old and new: large tags make a group
  // of fewer saves, whose memory is used again by the next group instead of
  // being faulted in anew.
  static constexpr size_t kMostBytes = size_t(8) << 20;
  bool Empty() const { return waiting_.empty() && !flight_; }
  // Groups filled on several threads at once share the bound between them.
  explicit SaveGroup(size_t mostBytes = kMostBytes) : mostBytes_(mostBytes) {}
  ~SaveGroup() { ground(); }
  SaveGroup(const SaveGroup&) = delete;
  SaveGroup& operator=(const SaveGroup&) = delete;
  bool Full() const { return waiting_.size() >= kSize || bytes_ >= mostBytes_; }
  // Whether to Launch. While one group flies the next fills, each within
  // the memory bound of a full one; together they hold no more files open
  // than a full group does, which the process's limit of open files counts.
  bool Ready() const { return waiting_.size() >= kSize / 2 || bytes_ >= mostBytes_; }
  // Takes a save WriteTags left pending; `save` lives until it is finished.
  void Add(MP3& save, Note note) {
    bytes_ += savegroup::HeldBytes(save);
    waiting_.push_back({&save, savegroup::HeldFile(save), std::move(note)});
  }
  // Whether a waiting save, or one in flight, holds this file.
  bool Holds(const FileId& file) const {
    for (const Waiting& w : waiting_)
      if (w.file == file) return true;
    if (flight_)
      for (const Waiting& w : flight_->saves)
        if (w.file == file) return true;
    return false;
  }
  // Finishes every waiting save, those in flight first; `done(note, save,
  // saved)` is told of each in turn, `saved` being what WriteTags would have
  // returned. Should a save or `done` throw, that save and those after it
  // stay in the group, for Drop to tell.
  template <class Done>
  void Finish(Done&& done) {
    // The waiting saves' records are flushed while those in flight may
    // still be: each save's own record reaches the disk before its file is
    // written, and the files are written in the order their saves came.
    if (!waiting_.empty()) savegroup::FlushRecords(savesOf(waiting_));
    land(done);
    if (waiting_.empty()) return;
    std::vector<Waiting> now;
    now.swap(waiting_);
    bytes_ = 0;
    writeAll(now, done);
  }
  // Sends the waiting saves' records on their way to the disk on a thread
  // of their own while the caller goes on to fill the group anew: their
  // files are written (and `done` told) once the records are there, when
  // the next are launched or the group is finished. The flush waits for
  // the disk, the caller meanwhile reads and prepares the next saves. A
  // save in flight keeps its file locked, as a waiting one does.
  template <class Done>
  void Launch(Done&& done) {
    land(done);
    if (waiting_.empty()) return;
    auto flight = std::make_unique<Flight>();
    flight->saves.swap(waiting_);
    flight->bytes = bytes_;
    bytes_ = 0;
    Flight* f = flight.get();
    try {
      f->thread = std::thread([f, saves = savesOf(f->saves)] {
        try {
          savegroup::FlushRecords(saves);
        } catch (...) {
          f->error = std::current_exception();
        }
      });
    } catch (...) {
      // No thread to be had: they are finished here, as by Finish.
      waiting_.swap(flight->saves);
      bytes_ = flight->bytes;
      Finish(done);
      return;
    }
    flight_ = std::move(flight);
  }
  // Drops every waiting save unwritten (a waiting save writes its file only
  // when it is finished), those in flight too once their flush has ended;
  // `failed(note)` is told of each.
  template <class Failed>
  void Drop(Failed&& failed) {
    ground();
    std::vector<Waiting> now;
    if (flight_) now.swap(flight_->saves);
    flight_.reset();
    for (Waiting& w : waiting_) now.push_back(std::move(w));
    waiting_.clear();
    bytes_ = 0;
    for (Waiting& w : now) failed(w.note);
  }

 private:
  struct Waiting {
    MP3* save;
    FileId file;
    Note note;
  };
  struct Flight {
    std::vector<Waiting> saves;
    size_t bytes = 0;
    std::thread thread;
    std::exception_ptr error;
  };
  static std::vector<MP3*> savesOf(const std::vector<Waiting>& waiting) {
    std::vector<MP3*> saves;
    saves.reserve(waiting.size());
    for (const Waiting& w : waiting) saves.push_back(w.save);
    return saves;
  }
  // Waits for the flush of the saves in flight to end.
  void ground() {
    if (flight_ && flight_->thread.joinable()) flight_->thread.join();
  }
  // Writes the saves in flight once their records are on the disk; should
  // the flush or a save throw, those not written wait again before the
  // others, for Drop to tell.
  template <class Done>
  void land(Done& done) {
    if (!flight_) return;
    ground();
    std::unique_ptr<Flight> f = std::move(flight_);
    if (f->error) {
      putBack(f->saves, 0, f->bytes);
      std::rethrow_exception(f->error);
    }
    writeAll(f->saves, done);
  }
  template <class Done>
  void writeAll(std::vector<Waiting>& now, Done& done) {
    size_t told = 0;
    try {
      for (; told < now.size(); ++told) {
        Waiting& w = now[told];
        const bool saved = savegroup::Finish(*w.save);
        done(w.note, *w.save, saved);
      }
    } catch (...) {
      putBack(now, told, 0);
      throw;
    }
  }
  void putBack(std::vector<Waiting>& saves, size_t from, size_t bytes) {
    std::vector<Waiting> back;
    for (size_t i = from; i < saves.size(); ++i) back.push_back(std::move(saves[i]));
    for (Waiting& w : waiting_) back.push_back(std::move(w));
    waiting_ = std::move(back);
    bytes_ += bytes;
  }
  std::vector<Waiting> waiting_;
  size_t bytes_ = 0;
  size_t mostBytes_;
  std::unique_ptr<Flight> flight_;
};

// A file as one look at it finds it: its identity and what changes with
// every change of its bytes or names.
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  bool operator==(const FileState& o) const;
};
FileState StateOf(const struct stat& st);

// What one save of a batch did to a file that has other names, which other
// rows of the same run may have read before it: the file as the save found
// it and as it left it, the bytes of the ID3v2 tag it wrote anew (0-based,
// first to last; first -1: none, as for a copy that gave one name a new
// file and left this one as it was), and the stored bodies it carried
// within the file, `len` bytes from `from` to `to`. A later save through
// another name finds its file changed by its own run, not by another
// program, and where the bodies it left in the file lie now.
struct OwnChange {
  FileState before, after;
  int64_t first = -1, last = -1;
  struct Carried {
    int64_t from = 0, to = 0, len = 0;
  };
  std::vector<Carried> carried;
  // Digests of the bytes the save left from the start of the file up to
  // `headLen` (its ID3v2 tag's room; the first 64 KiB of it at most) and of
  // its last 128: a later change of the file's change time alone is told
  // from a change of these.
  int64_t headLen = 0;
  size_t headHash = 0, tailHash = 0;
  bool hashed = false;
  // Takes the digests from the file open as `fd`; false where it cannot be read.
  bool Hash(int fd);
  // Whether the file open as `fd` still holds what the save left.
  bool Holds(int fd) const;
  // Where the `len` bytes at `at` lie after the change; -1 where the save
  // wrote over them.
  int64_t Follow(int64_t at, int64_t len) const;
};
// Whether saves on this thread run in a batch that notes them.
bool NotesOwnChanges();
void NoteOwnChange(OwnChange change);
// The batch's own saves that lead from `before` to `now`, in the order they
// were made (into `chain` when given); false where none does: another
// program changed the file. `*attributes` is set where `now` differs from
// what the last of them left in its change time alone: the caller checks
// that the file holds the bytes it left (OwnChange::Holds).
bool OwnChangesBetween(const FileState& before, const FileState& now, std::vector<OwnChange>* chain,
                       bool* attributes);
