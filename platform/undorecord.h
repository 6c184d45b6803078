#pragma once
// The undo record of a save in place: its format, its writing, its mark on
// the file, how a look finds it and finishes it.
//
// The design in short:
// - What a record holds: for each file it is of (one file, the files of a
//   folder saved as a group, or the files of a group in any folders of one
//   file system), the file's device, inode and name (and, in a record of
//   several folders, the absolute path of its folder), its length before and
//   after, and for each region the save writes the sums of its old and new
//   bytes page by page and those old bytes that a page written whole cannot
//   give back; a sum of the whole record ends it. Nothing else of the file
//   is in it: it can put back only what the save itself wrote.
// - Where it lies: beside its file; a group's record in the folder of the
//   group's first file. A group's files in other folders are found from it
//   by their folder and name (or inode), and it is found from them by their
//   marks. Only where every file of it carries the mark and the file system
//   commits its changes in order (one journal or log: ext4, XFS; tmpfs,
//   which reaches no disk) does a group share one record across folders;
//   elsewhere (no marks, or Btrfs, whose flush of one file carries no other
//   file's attributes) it writes one for each folder, as each folder's look
//   finds it without marks.
// - The order of flushes: the files' marks (naming the record), the record,
//   the folder that names the record, and only then the first byte of a
//   file; the files' sync comes before the record goes. A group pays one
//   fdatasync of its record and one fsync of the record's folder, whatever
//   the number of folders: the record's flush commits the journal, and with
//   it every change made before, the marks of all the group's files among
//   them (on ext4 in its default mode, data=ordered, and on XFS alike). A
//   syncfs would do too, but writes every dirty page of the file system,
//   the bytes other saves are writing meanwhile among them. (ext2 and
//   ext3 report the same kind as ext4: mounted without a journal, a power
//   cut may lose a mark; a kill never does.) Safe because a
//   kill or a power cut at any point leaves either files not yet written, or
//   a record on the disk, found from its folder and from every name of its
//   files, that tells each page old from new; and a record never goes before
//   the bytes it covers are on the disk.
// - Who may finish a record: a process of the user who owns it, and only a
//   record that is whole, has one name and is held by no live process. A
//   record of another user may have been put there to make us write into a
//   file: it is not ours to act on. One with a second name (a copy of the
//   folder by links) would stay under that name once finished, to put its
//   old bytes back over a later save. A record cut short was never followed by a
//   write of its files (those wait for its flush): it goes, nothing written
//   back. The saving process holds its record locked until its file is on
//   the disk, and a run keeps the records of its finished saves locked until
//   its end-of-run sync (UndoRecord::Kept), dropping a file's entry before it
//   writes that file again: a look of another process can never put a live
//   save's old bytes back over newer ones. Pages that hold neither the old
//   nor the new bytes were written by another program since: the file is
//   left as it is and the record goes.
// - A file a record of several folders does not find where it was may have
//   been moved to a folder not looked at yet, whose look finds the record
//   through the file's mark: the record waits for it (kMissingFileWait, 30
//   days, after which the file counts as gone), its other entries finished
//   meanwhile. The look at a file's folder finishes the file's entry even
//   where the record has to stay for another one. Every file of such a
//   record is marked before it reaches the disk and loses the mark when its
//   entry is finished: an entry whose file carries no mark of the record is
//   done, so a waiting record never puts old bytes back over a later save. A mark names its record
//   by path and inode: once the record's folder is renamed, the mark finds
//   it among the folders beside the old one by its unique name and inode;
//   only a record moved further or gone leaves a mark that leads nowhere,
//   and that mark goes.
// - Records of every earlier layout (one file; one folder's group) are
//   still read and finished: a kill under an earlier build may have left
//   one.
#include <QByteArray>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace platform::files {

// In detail: a save that writes more than one page of a file in place first
// writes what it needs to put the bytes it is about to overwrite back into
// a hidden record beside the file, named ".orvelle-undo-" and six
// letters or digits: the file's device, inode and name, its length before
// and after, for each region written the check sums of its old and its new
// bytes page by page and its old bytes, and a check sum of the whole record.
// Old bytes that the save moves within their page of the file (a picture
// shifted by a few bytes) are not held but named where the new bytes hold
// them: a page written whole gives them back. The record reaches the disk (and its name
// with the folder) before the first byte of the file is written, the file
// reaches it before the record goes. The process that writes holds the
// record under an exclusive flock until then. One record may hold the
// entries of several files of its folder, saved as one group: each entry
// is what a record of its own would hold.
//
// A look at the folder (removeStaleCopies, which calls finishStaleRecord)
// finishes what a killed save left by such a record, by the rules of ownership (exactly
// that pattern, a regular file of this user with that one name, nobody
// holding its lock):
// - a whole record whose file holds the new bytes goes (the file is flushed
//   first);
// - one whose file holds the old bytes, or in each page old or new ones,
//   puts the old bytes and the old length back, flushes the file and goes;
// - one whose file is gone, is another file now (device, inode), or holds
//   bytes that are neither (another program wrote it since) goes, and the
//   file is left as it is; so does one whose file has bytes where the save
//   was to end it or past where its old bytes ended (an ID3v1 block another
//   program appended or wrote where the save was to cut one off): a page
//   counts as old or new only with nothing of another's after those bytes;
// - a record cut short (a save killed while writing it, before it wrote a
//   byte of the file) goes, and nothing is written back;
// - a record of several files goes once each of its entries is finished so;
//   while one cannot be (its file held by a live process, a write that
//   failed, pages it cannot make again) the record stays for the next look,
//   and the entries finished meanwhile are finished again then, harmlessly;
// - anything else (another user's, damaged, not ours) stays as it is.
// An entry's file is found by its name; where that name is gone or names
// another file now, by its inode among the folder's names (a rename within
// the folder). In a record of several folders, by its folder's path, and
// where that folder is gone or does not hold it, in the record's own folder
// (the record's folder renamed with the file in it); a file moved elsewhere
// by its mark, from the look at its new folder. A file system that came back under another device number (a
// disk mounted again) still holds the record's inode: there the number the
// record was written with is not asked for, the inode, the name and the
// page checks are.
//
// The record is found from any name of its file too: before the record
// reaches the disk, the file itself gets a mark, the user extended
// attribute kUndoMark naming the record, which goes when the record goes.
// A save or a look through another name (a hard link in another folder)
// finishes the record the mark names first (finishMarkedRecord).
// The bytes are the caller's, alive while the record is written.
// Bytes of the file that the save moves: the `len` bytes at `from` now lie
// at `to` in its new bytes (offsets in the file, 0-based). A hint only:
// what does not match is held in the record.
struct UndoMove {
  int64_t from = 0, to = 0, len = 0;
};

struct UndoRegion {
  int64_t offset = 0;    // 0-based
  std::string_view old;  // the bytes there now (none where bytes are appended)
  std::string_view now;  // what the save writes there (none where it cuts)
  std::vector<UndoMove> moved;
};

class UndoRecord {
 public:
  UndoRecord() = default;
  ~UndoRecord();
  UndoRecord(const UndoRecord&) = delete;
  UndoRecord& operator=(const UndoRecord&) = delete;
  // Writes and flushes the record for the file open as `fileFd`, named
  // `name` in `folder`, whose length goes from `oldLen` to `newLen`.
  // 0, or the errno of the failure (nothing is left behind then).
  int Write(const QByteArray& folder, const QByteArray& name, int fileFd, int64_t oldLen, int64_t newLen,
            const std::vector<UndoRegion>& regions);
  // What Write would put into a record for that file, made into `out`
  // without writing anything: an entry, of which one record may hold
  // several (WriteEntries). 0, or the errno of the failure.
  static int Prepare(const QByteArray& name, int fileFd, int64_t oldLen, int64_t newLen,
                     const std::vector<UndoRegion>& regions, std::string* out);
  // Writes one record in `folder` holding `entries` (each made by Prepare,
  // of a file in that folder), without a flush: Flush or FlushGroup makes
  // it reach the disk before any of their files is written. 0, or the errno
  // of the failure (nothing is left behind then).
  int WriteEntries(const QByteArray& folder, const std::vector<const std::string*>& entries);
  // An entry of a record of several folders: the folder of its file, and
  // what Prepare made of it.
  struct SharedEntry {
    QByteArray folder;
    const std::string* entry = nullptr;
  };
  // Writes one record in `folder` holding `entries` of files in any
  // folders of its file system, each named with its folder, without a
  // flush. Only where every file of them carries the mark (Mark with
  // `required`, sharesRecords): the look at a folder of theirs finds the
  // record through the mark. 0, or the errno of the failure.
  int WriteShared(const QByteArray& folder, const std::vector<SharedEntry>& entries);
  // Marks the file open as `fileFd`, whose path is `filePath`, as one this
  // record (written, not yet flushed) is of: the mark reaches the disk with
  // the record's flush, whose commit carries the file's attributes along on
  // a journalling file system. It goes with Remove or RemoveKept. 0, or the
  // errno of the failure; a failure is no error for a file of one name,
  // whose record the look at its folder finds (ENOTSUP where the file
  // system keeps no such mark: a caller saves a file of several names
  // through a copy there, marksKept).
  // With `required`, any failure is one (a file in another folder than its
  // record is found only through its mark).
  int Mark(int fileFd, const QByteArray& filePath, bool required = false);
  // Makes a record written without a flush reach the disk, its name too.
  // 0, or the errno of the failure.
  int Flush();
  // Makes records written without a flush reach the disk, their names too:
  // each starts its way to the disk, then each is waited for, then each
  // folder that names them is flushed. The first wait commits what the
  // others need too, so several cost little more than one. False when any
  // of that failed.
  static bool FlushGroup(const std::vector<UndoRecord*>& group);
  // The file holds its new bytes on disk, or its old ones again: the record
  // goes.
  void Remove();
  // The file could not be put back: the record stays, unlocked, for the
  // next look at the folder to finish.
  void Leave();
  // The save is complete but its file may not be on the disk yet: the
  // record stays, locked by its descriptor, until the caller has synced the
  // file and calls RemoveKept. Held so, no look of another process can finish
  // it while this one may write its files again (which would put an earlier
  // save's old bytes back over a later one's), and this process's own looks
  // leave it alone. Each kept record costs a descriptor: the caller lets go
  // of them (RemoveKept, LeaveKept) before they near the process's limit.
  struct Kept {
    QByteArray path;
    uint64_t dev = 0, ino = 0;
    int fd = -1;  // holds the lock
    // Device and inode of each file it holds an entry of.
    std::vector<std::pair<uint64_t, uint64_t>> files;
  };
  Kept Keep();
  // Removes a kept record, as long as its name still is that record.
  static void RemoveKept(const Kept& kept);
  // Its file may not have reached the disk: a kept record stays, unlocked,
  // for the next look at its folder, this process's own included, to finish.
  static void LeaveKept(const Kept& kept);
  // Whether `kept` holds an entry of the file of that device and inode.
  static bool Covers(const Kept& kept, uint64_t dev, uint64_t ino);
  // The process that keeps `kept` is about to write the file open as
  // `fileFd` again: the record must not put the earlier save's old bytes of
  // it back over the later one. The file reaches the disk (the earlier save
  // needs no record then); then the record is renewed without that file's
  // entry (a new record of its other entries reaches the disk first) or, the
  // file's alone, goes; its going reaches the disk before this returns.
  // `kept` becomes the renewed record, or empty. 0, or the errno of the
  // failure (the file must not be written then).
  static int DropFromKept(Kept& kept, int fileFd);
  bool Active() const { return fd_ >= 0; }
  const QByteArray& Path() const { return path_; }

 private:
  int writeRecord(const QByteArray& folder, const std::vector<std::string_view>& parts,
                  const std::vector<const std::string*>& entries);
  int fd_ = -1;
  QByteArray path_;
  std::vector<std::pair<uint64_t, uint64_t>> files_;  // of its entries, by device and inode
};

// The user extended attribute that marks a file with an unfinished record:
// "ORVM", the record's inode (8 bytes, little-endian), its absolute path.
inline constexpr char kUndoMark[] = "user.orvelle.undo";

// Whether the file system of the file open as `fd` keeps the mark.
bool marksKept(int fd);
// Whether a save of the file open as `fd` may put its entry into a record
// of several folders (UndoRecord::WriteShared): its file system keeps the
// mark, and its flushes reach the disk in the order they were made (one
// journal), so that the record's own flush carries every mark set before
// it.
bool sharesRecords(int fd);

// Finishes the record that a mark on the file at `path` (a link is
// followed) names, by the rules of removeStaleCopies, wherever it lies; a
// mark whose record is gone is removed. 0 when the file has no unfinished
// record left (none, or finished now, or one of this process's own saves
// that waits for its sync); EBUSY while a live process holds the record or
// the file; ENOTRECOVERABLE for one that cannot be finished (another
// user's, damaged, with a second name, pages it cannot make again); another
// errno where the record cannot be looked at.
int finishMarkedRecord(const QByteArray& path);

// Whether `name` has exactly the pattern of an undo record.
bool isUndoRecordName(const char* name);

// For the look at a folder (removeStaleCopies): whether the record of that
// device and inode is one of this process's kept records (left alone), and
// finishing one found there: `name` in the folder `dfd`, opened as `rfd`
// (of this user, one name, locked by the caller), whose stat is `st`. True
// when it went; `*held` is set when a file of it is held by a live process.
bool isKeptRecord(uint64_t dev, uint64_t ino);
bool finishStaleRecord(int dfd, const char* name, int rfd, const struct stat& st, bool* held);

}  // namespace platform::files
