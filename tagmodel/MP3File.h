#pragma once
// The file part of one MP3 object: one path (two while a rename is pending or
// a resynchronised copy is open), at most one open descriptor, a 1-based
// position and the length measured at the last open.
//
// Reads go through a cache of two windows (commonly the start and the end of
// the file, where the tags are): a read that misses both loads a window of
// 4 KiB, then 8, 16 ... up to 64 KiB in one system call, so reading a whole
// tag region costs a few reads and a save that needs only its ends copies
// little. A tag at the start that fits one window is loaded whole once and
// kept there (HoldStart), for the frame reader and the save alike. A read
// past the end of the file delivers NUL bytes and is no failure.
//
// The first open of an object (the read of ExploreMP3, which starts with a
// new object) records which file it found: device, inode, size,
// modification time and change time (to the nanosecond), and for a symbolic
// link what it points to. Every later open, the save's included, compares
// the file on disk with that and fails when it differs (LastErrno() ==
// kChangedOnDisk), so that no later read or write reaches another file than
// the one that was read, nor a file another program changed since. The
// change time is set by the system at every change of a file's content or
// names and cannot be set back: this program's own saves, renames and moves
// change it too, and take the new identity after them (the mark a save
// leaves for its batch to take off is told by what the save left). A file that differs
// in its change time alone (its attributes were changed, or its content
// with the modification time put back) is the file read only while it still
// holds every byte the first read loaded.
#include "tagmodel/SaveBatch.h"

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <sys/stat.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Held by a shared pointer (as MP3 holds it), a file lets the frames it read
// leave their large bodies in it and read them when they are needed.
class MP3File : public std::enable_shared_from_this<MP3File> {
 public:
  MP3File() = default;
  ~MP3File();
  MP3File(const MP3File&) = delete;
  MP3File& operator=(const MP3File&) = delete;

  // Opens OrigFilename when it is set, else Filename, to read (never for
  // writing, which tools watching the folder take for a change); never
  // locks. Only regular files open. FileLen is measured, FilePos becomes 1.
  // False on any failure.
  bool OpenFile();
  // As OpenFile, but refuses a read-only file (owner write bit clear), needs
  // write access and holds an exclusive advisory lock (flock, non-blocking).
  // A read-write descriptor left open by the read of the same path is locked
  // and measured anew instead of opening the file again.
  bool OpenFileLocked();
  // As OpenFile, for a read that a save follows at once: opened read-write
  // where allowed, else read-only; a read-write descriptor also takes the
  // exclusive lock (non-blocking) before the file is measured and read, and
  // OpenFileLocked then keeps what was read instead of reading anew. A file
  // in use opens unlocked.
  bool OpenFileForSave();
  // Closing a closed file does nothing.
  void CloseFile();
  // Closes a file a copy has just replaced: its descriptor names the old
  // file, whose release may be left to the batch of saves this one is in.
  void CloseReplaced();

  // 1-based position of the next read or write. Throws VBError when closed.
  int64_t FilePos() const;
  void FilePos(int64_t vData);
  // The open descriptor, or -1.
  int FileNumber() const { return fd_; }
  // How many names the file had at its last open or check (0: unknown).
  nlink_t Links() const { return links_; }
  // The file that was read as recorded, or as this program's own saves in
  // the same batch left it since (false when none is recorded).
  bool StateRead(FileState* state) const;
  // The saves of the batch this object's opens found the file changed by
  // since it was read, through other names, in their order: taken once,
  // for the frames that left their bodies in the file to follow them.
  std::vector<OwnChange> TakeOwnChanges() {
    std::vector<OwnChange> out;
    out.swap(ownChanges_);
    return out;
  }
  // After a save in place whose undo record, and with it the mark on the
  // file, goes only when its batch has synced (or later in the run): notes
  // what the save left, by digests of the first `headLen` bytes (the room
  // of its ID3v2 tag) and of the last 128, so that the change time the
  // mark's removal sets is told from a change of the file at the next open.
  // Called after TakeIdentity, the save's descriptor still open.
  void NoteLeftMarked(int64_t headLen);
  // The device and inode of the file open now, as its open measured them;
  // false when none is open.
  bool OpenFileId(dev_t& dev, ino_t& ino) const {
    if (fd_ < 0 || !identity_.known) return false;
    dev = identity_.dev;
    ino = identity_.ino;
    return true;
  }

  QString Filename() const { return filename_; }
  void Filename(const QString& vData) { filename_ = vData; }
  QString OrigFilename() const { return origFilename_; }
  void OrigFilename(const QString& vData) { origFilename_ = vData; }

  // Length at the last successful open; writes do not change it.
  int64_t FileLen() const { return fileLen_; }

  // --- Access for the parts of the tag model -------------------------------
  // Reads n bytes at FilePos and advances it; bytes past the end are NUL.
  // Throws VBError on an I/O failure, when closed, or for n beyond kMaxRead.
  std::string Read(int64_t n);
  // The same into `out`, whose room is used again: a caller that reads
  // window after window of many files allocates none of them anew.
  void Read(int64_t n, std::string& out);
  // The n bytes at the 0-based offset where a window, or the tag image in
  // memory, holds them all: as Read would deliver them, but neither copied
  // nor loaded, and FilePos stays. Null where no window holds them all (Read
  // then loads them, or gives NUL bytes past the end). Valid until the next
  // read, write, open or close through this object.
  const char* Peek(int64_t offset, int64_t n);
  // Reads n bytes at the 0-based offset straight from the open file (never
  // from a tag image in memory), past the windows and without moving
  // FilePos: the body of a large frame, read when it is needed. False when
  // the file is closed, on an I/O failure (LastErrno set) or when fewer than
  // n bytes are there (LastErrno 0).
  bool ReadAt(int64_t offset, int64_t n, std::string* out);
  // As ReadAt, but from a window where one holds all n bytes and the
  // descriptor held the exclusive lock when the window was loaded and since
  // (nothing written through it meanwhile), and the save's open
  // (OpenFileLocked) found the file as read after the window was loaded or
  // before: a save reads the bytes it compared with once, not twice.
  bool ReadAtLocked(int64_t offset, int64_t n, std::string* out);
  // Loads the first n bytes of the file, and up to `more` after them as far
  // as a window holds, into one window and keeps it loaded until the windows
  // are dropped, so that reads elsewhere (the ID3v1 block at the end) do not
  // evict it: the tag at the start is read by the frame reader and again by
  // the save. Nothing when n bytes exceed a window. Reads only what the
  // window lacks, and nothing when it holds the n bytes already (a small tag
  // read with the first window needs no second read for what follows it);
  // a failure is left to the reads that follow.
  void HoldStart(int64_t n, int64_t more);
  // Gives the windows' buffers on to the next file read, keeping the file
  // open: a save that waits for its group reads no more, and a group of
  // them would otherwise hold a pair each.
  void LetWindowsGo();
  // Writes at FilePos and advances it. Throws VBError (code 75) on failure.
  void Write(const std::string& data);
  // Measures FileLen again, as a reopen would, without one: from the open
  // descriptor, or from the path on disk when closed. False when that is not
  // a regular file (any more). FilePos is kept.
  bool Remeasure();
  // Sets FileLen to the length the writes through the descriptor left, known
  // to the writer (which held the lock), without measuring.
  void Measured(int64_t len) { fileLen_ = len; ++epoch_; dropCache(); }
  // Whether the open descriptor may write.
  bool Writable() const { return writable_; }
  // The file read was reached through a symbolic link.
  bool IsLink() const { return identity_.known && identity_.link; }
  // The path that the open calls choose.
  QString PathOnDisk() const { return origFilename_.isEmpty() ? filename_ : origFilename_; }

  // Counts the saves through this object that rewrote the file: a place in
  // the file noted before one is out of date unless that save moved it.
  uint32_t Rewrites() const { return rewrites_; }
  void CountRewrite() { ++rewrites_; }

  // Changes at every open, close, lock and write through this object: a
  // look at the file's bytes taken under the lock (Locked) holds for as long
  // as the locked descriptor is the same and nothing was written through it
  // (a save then checks a header once, not at every attempt to lay out its
  // tag). Never 0.
  uint64_t Epoch() const { return epoch_; }
  // The open descriptor holds the exclusive lock.
  bool Locked() const { return fd_ >= 0 && locked_; }

  // The errno of the last failed open, read or write (0 when none failed).
  int LastErrno() const { return lastErrno_; }

  // --- The file that was read ----------------------------------------------
  // The LastErrno of an open that found another file than the one read (or
  // none): "changed on disk since it was read".
  static constexpr int kChangedOnDisk = ESTALE;
  // Takes the identity of the file on disk anew, after this program changed
  // it itself (a save, a rename): from the open descriptor (which the save
  // checked against the name before it wrote), else from the path. False
  // when neither serves; the identity is then kept.
  bool TakeIdentity();
  // After this program moved the file to PathOnDisk() (outside a save):
  // what is there now becomes the file that was read when it has the size
  // and modification time recorded (a move to another file system copies
  // the file and keeps its time); else the identity stays and the next
  // open refuses the file. False in that case.
  bool AdoptMoved();
  // The object is dropped after its next save (an unattended run reads,
  // saves and forgets each file): that save does not take the identity of
  // what it wrote through its descriptor, which costs a look at the file
  // nobody needs. Should the object open the file again all the same, it
  // finds it changed on disk.
  void DropAfterSave() { dropAfterSave_ = true; }
  bool DroppedAfterSave() const { return dropAfterSave_; }

  // --- A tag region held in memory -----------------------------------------
  // Reads then come from `image` (position 1 is its first byte; past its end
  // NUL bytes), while the file on disk stays open and untouched: the
  // resynchronised copy of an unsynchronised 2.3 tag lives here, never on disk.
  void UseImage(std::string image);
  bool InImage() const { return inImage_; }
  void DropImage();

  static constexpr int64_t kMaxRead = 256LL * 1024 * 1024;

 private:
  bool open(bool locked, bool lockForSave = false);
  bool lock(const struct stat& st);
  bool relock();
  // 0 when the path still leads to the file that was read, else the errno
  // to report. One look at the path (more for a symbolic link).
  int differs(const QByteArray& path) const;
  // 0 when the open descriptor still has the file that was read, under the
  // name it was opened by, else the errno to report. One look at the
  // descriptor: a file that lost or changed its name has a new change time.
  int stillAsRead();
  // Whether `st` (the file of the recorded device and inode) is what saves
  // of this same batch through other names of the file made of the one
  // read (those saves into `chain`, when given).
  // `fd`, where open, shows what the file holds (else that is left to the
  // open that follows).
  bool ownSavesLeadTo(const struct stat& st, std::vector<OwnChange>* chain, int fd) const;
  // As ownSavesLeadTo on the open `fd`; what `st` holds then becomes the
  // file read, and those saves are noted for TakeOwnChanges.
  bool changedByOwnSaves(const struct stat& st, int fd);
  std::vector<OwnChange> ownChanges_;
  nlink_t links_ = 0;
  // The file has the identity recorded but for its change time.
  bool sameButChangeTime(const struct stat& st) const;
  // Whether `st` (of the open `fd`) differs from the file read in its change
  // time alone while the file still holds the bytes the read saw, or those
  // this object's last save left (NoteLeftMarked); the new change time is
  // then taken.
  bool onlyAttributesChanged(const struct stat& st, int fd);
  // What the first read (by OpenFile) loaded: places and digests.
  struct Seen {
    int64_t start;
    int64_t len;
    size_t hash;
  };
  std::vector<Seen> seen_;
  // What this object's last save left in the file, where its mark went later.
  OwnChange left_;
  bool noting_ = false;
  void note(int64_t start, const char* data, int64_t len);
  bool stillHoldsWhatWasSeen(int fd) const;
  // Whether `st` is the file that was read, as recorded.
  bool sameFile(const struct stat& st) const;
  // The errno for a file found changed: ENOENT and the like when nothing
  // has the name any more, else kChangedOnDisk.
  int causeOfChange(const QByteArray& path) const;
  bool record(const struct stat& st, bool link, const QByteArray& target);
  struct Identity {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    bool link = false;
    QByteArray target;  // what a symbolic link points to
  };
  Identity identity_;
  QString filename_;
  QString openedPath_;  // the path the open descriptor was opened under
  bool heldLock_ = false;  // the exclusive lock held since the open
  bool locked_ = false;    // the exclusive lock held now
  bool saveChecked_ = false;  // OpenFileLocked succeeded since the open
  uint64_t epoch_ = 1;
  mode_t openMode_ = 0;    // the mode measured at the open
  QString origFilename_;
  int fd_ = -1;
  bool writable_ = false;
  int64_t fileLen_ = 0;
  int64_t pos_ = 1;
  // Two windows of bytes of the file, each from `start` (0-based); a buffer
  // lives while the file is open, is never zero-filled and only ever holds
  // what was read. `used` orders them by their last use; a `held` one
  // (HoldStart) is never the one replaced.
  struct Slot {
    std::unique_ptr<char[]> buf;
    int64_t start = 0;
    int64_t len = 0;
    uint64_t used = 0;
    bool held = false;
  };
  Slot slots_[2];
  uint64_t tick_ = 0;
  void dropCache();
  // The window a load replaces: the one used least recently, never a held one.
  Slot* replaceable();
  static std::unique_ptr<char[]> takeBuffer();
  static void giveBuffer(std::unique_ptr<char[]> buf);
  int64_t window_ = 0;  // size of the next window load
  int lastErrno_ = 0;
  uint32_t rewrites_ = 0;
  bool dropAfterSave_ = false;
  bool inImage_ = false;
  std::string image_;
  int64_t savedLen_ = 0;
  int64_t savedPos_ = 1;
};

// The short cause a user is shown for an errno: "disk full", "access denied",
// "file not found", ...
QString CauseOfErrno(int err);

// What the user is told of the key that proves undo records where its file
// is refused (platform::userkey::refusal(): others can read it, or it is no
// private file of this user's): the file, and what to do. Empty for 0.
QString RecordKeyProblem(int refusal);
// An operation that may have looked at undo records: whether the key's file
// was refused since `before` (platform::userkey::refusals() when it began),
// and what the user is told then, once for the operation.
QString RecordKeyRefusedSince(uint64_t before);
