#pragma once
// File operations with the guarantees the program needs on Linux: renames
// that never replace, exclusive temporary files, atomic replacement, and the
// read-only attribute as the owner write bit.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::files {

// Rename or move that never replaces an existing file or folder.
// Returns 0 or an errno value (EEXIST when the target exists). Across file
// systems a file is copied, synced, then the source removed.
int renameNoReplace(const QString& from, const QString& to);

// Creates `path` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) for writing.
// Returns the descriptor or -1 (errno set).
int createExclusive(const QString& path, int mode = 0644);

// mkstemp in QDir::tempPath() with the name <prefix>XXXXXX, mode 0600.
// Returns the path ("" on failure); the file exists, empty and closed.
QString makeTempFile(const QString& prefix = QStringLiteral("ID3"));

// The "read-only attribute": the owner write bit of the mode is clear.
// False for a missing file. Never uses access(): tests run as root.
bool isReadOnly(const QString& path);
bool setReadOnly(const QString& path, bool readOnly);

// Writes `data` to a temporary file in the same folder, fsyncs it and renames
// it over `path`. The old file stays as it was on any failure.
bool atomicWrite(const QString& path, const QByteArray& data);

bool isRegularFile(const QString& path);   // follows links
bool isDirectory(const QString& path);     // follows links
bool isSymlink(const QString& path);

// Deletes a file. Without `force` a read-only file is refused (returns EACCES).
// A symbolic link is removed itself, never its target. Returns 0 or errno.
int removeFile(const QString& path, bool force = false);

// What says that a file's content may have changed since it was last read:
// a cached parse stays good while the stamp is equal.
struct Stamp {
  int64_t size = -1;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t ino = 0;
  bool regular = false;
  bool operator==(const Stamp&) const = default;
};
// 0, or the errno of stat (ENOENT for a missing file). Follows links.
int stampOf(const QString& path, Stamp* out);

// Writes all of `data` to `fd`, again after a short write or an interrupt.
// False with errno set (ENOSPC when the file system took nothing more).
bool writeAll(int fd, const char* data, size_t size);

// Hidden copies. A user's file is rewritten, moved across file systems or
// copied through a copy made beside its destination under the name
// ".orvelle-" and six letters or digits, held under an exclusive flock by
// the process that makes it until it takes its final name. A copy whose
// lock nobody holds was left by a process that died (a kill, a crash) and
// is of no use to anyone.

// Removes from `folder` the copies no live process holds, and only what a
// killed save or transfer of this user can have left: names of exactly that
// pattern, regular files with that one name, owned by the effective user
// (root's only, when run as root; links are never followed), not locked,
// and either empty or beginning as an MP3 file does (an ID3v2 header or an
// MPEG frame header): a user's own file that merely has such a name stays.
// Calling it before every save costs at most one stat a second for each
// folder: within a second of its last look a folder is not looked at, a
// folder found clean is not read again while it stays as it was, and one
// that keeps changing (a run of renames) or where a held copy stays is read
// at most once a second, so a copy left there meanwhile goes with a call a
// second later. Returns how many copies went.
int removeStaleCopies(const QByteArray& folder);

// Undo records. A save that writes more than one page of a file in place
// first writes what it needs to put the bytes it is about to overwrite back
// into a hidden record beside the file, named ".orvelle-undo-" and six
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
// removeStaleCopies finishes what a killed save left by such a record, in
// the same look at the folder and by the same rules of ownership (exactly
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
// the folder). A file system that came back under another device number (a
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
  // Marks the file open as `fileFd`, whose path is `filePath`, as one this
  // record (written, not yet flushed) is of: the mark reaches the disk with
  // the record's flush, whose commit carries the file's attributes along on
  // a journalling file system. It goes with Remove or RemoveKept. 0, or the
  // errno of the failure; a failure is no error for a file of one name,
  // whose record the look at its folder finds (ENOTSUP where the file
  // system keeps no such mark: a caller saves a file of several names
  // through a copy there, marksKept).
  int Mark(int fileFd, const QByteArray& filePath);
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
  int fd_ = -1;
  QByteArray path_;
  std::vector<std::pair<uint64_t, uint64_t>> files_;  // of its entries, by device and inode
};

// The user extended attribute that marks a file with an unfinished record:
// "ORVM", the record's inode (8 bytes, little-endian), its absolute path.
inline constexpr char kUndoMark[] = "user.orvelle.undo";

// Whether the file system of the file open as `fd` keeps the mark.
bool marksKept(int fd);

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
// Whether `name` is exactly what mkstemp makes of `prefix` followed by
// "XXXXXX": the prefix and six letters or digits.
bool isMadeName(const char* name, const char* prefix, size_t prefixLen);

// Gives the copy `to` of the file open as `from` (whose stat is `st`) that
// file's owner, group, permission bits and extended attributes, as far as
// this user may set them: an ordinary user keeps the group when a member of
// it and cannot keep another owner. Failures are no error. The mark of an
// unfinished record (kUndoMark) is not copied: the copy has no record.
void keepAttributes(int from, const struct stat& st, int to);

// Makes a new, empty hidden copy in `folder` (created exclusively, mode
// 0600, close-on-exec) and locks it, after removing the stale copies there.
// Its descriptor, which holds the lock until it is closed, or -1 (errno
// set); `*name` gets its path as bytes. Close it only after the copy has
// taken its final name (or has been removed).
int createHiddenCopy(const QByteArray& folder, QByteArray* name);

// The folder part of a path as bytes ("." for a bare name, "/" for the root).
QByteArray folderOf(const QByteArray& path);

// Byte offsets and sizes are 64-bit throughout.
int64_t fileSize(const QString& path);  // -1 when it cannot be stat'ed

}  // namespace platform::files
