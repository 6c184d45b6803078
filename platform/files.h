#pragma once
// File operations with the guarantees the program needs on Linux: renames
// that never replace, exclusive temporary files, atomic replacement, and the
// read-only attribute as the owner write bit.
#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::files {

// The names in the folders that a run of renames works in, for a file system
// that offers no rename that refuses an existing name (FAT and exFAT through
// FUSE), where each rename must find its new name free in its folder's
// listing, in every case. Read once a folder for the run and kept current by
// the run's own renames, a folder's listing costs a run of renames there one
// read instead of one for each file. Another program may change the folder
// meanwhile: a name is still looked up before it is taken, a folder whose
// time of change moved since the run's last change there is read anew, so
// is one whose listing shows a name taken before a rename is refused, and a
// rename that fails, or one this program makes outside the run, has the
// folders read again. The threads of one run may share it; its owner is the
// run: a save batch (SaveBatch), the case conversion's run over the list,
// which looks for names in another case before the save renames.
class FolderNames {
 public:
  FolderNames();
  ~FolderNames();
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;

  struct Impl;

 private:
  friend struct FolderNamesAccess;
  std::unique_ptr<Impl> d_;
};

// Rename or move that never replaces an existing file or folder.
// Returns 0 or an errno value (EEXIST when the target exists;
// kLeftByInterruptedRename for a name an interrupted rename left). Across file
// systems a file is copied, synced, then the source removed. On a file
// system whose names have no case, a name that differs from the file's own
// only in case is no clash: the file takes it. `names`, where given, is the
// run's listing of the folders it renames in.
int renameNoReplace(const QString& from, const QString& to, FolderNames* names = nullptr);

// The same within one file system, as bytes: EXDEV is returned as it is.
int renameWithinNoReplace(const QByteArray& from, const QByteArray& to, FolderNames* names = nullptr);

// What a rename returns that this file system cannot make safely: the
// target name could not be looked at (its folder could not be listed), or
// the file system loses what it renames (a folder on fusefat).
constexpr int kNoSafeRename = ENOTUNIQ;

// What a rename to the file's own name in another case returns where
// another program took the new name, and with it the old one, between its
// two renames: the file stays whole under the free name it went through
// ("orvelle-renaming-…" in its folder), with the record that lets a later
// look give it a name once one is free.
constexpr int kLeftUnderFreeName = EADDRINUSE;

// What a rename or move of a file returns whose name is one an interrupted
// rename left (platform::renamerecord::isLeftByRename), whoever's: the file
// keeps it, for a look with its writer's key to give it its name.
constexpr int kLeftByInterruptedRename = EBADSLT;

// What a rename returns where, on a file system whose rename replaces an
// existing name, another program made a file of the new name in the instant
// between the look that found it free and the rename, and the rename left
// that file under the new name: the renamed file is lost (the file system
// dropped it), the other program's file lies under the new name.
constexpr int kLostToAnotherFile = EBADRQC;

// The rename a look at a folder makes to finish a rename a kill interrupted
// (platform/renamerecord.h): renameWithinNoReplace, from a name that
// rename left.
int finishInterruptedRename(const QByteArray& from, const QByteArray& to);

// Whether `to` is the name of the file `from` itself in another case, in the
// same folder of a file system whose names have no case (the folder lists
// one entry of that name in any case, the source's).
// `names`, where given, is the run's listing of the folders it looks at.
bool isOwnNameInOtherCase(const QByteArray& from, const QByteArray& to, FolderNames* names = nullptr);

// For tests: every rename then meets what FAT and exFAT through FUSE answer,
// a no-replace rename refused with EINVAL and a hard link with EPERM.
void setPlainRenamesOnlyForTests(bool on);

// For tests: every rename then meets what ntfs-3g answers, a no-replace
// rename refused with EINVAL while hard links work.
void setLinkRenamesOnlyForTests(bool on);
// For tests: the next rename made of a link and an unlink stops as a kill
// stops it between the two; it returns EINTR.
void setKilledLinkRenameForTests(bool on);

// For tests: the next rename of a file or folder to its own name in another
// case (which goes through a free name of its folder) stops as a kill stops
// it after `step` of its steps: 1 its record written, 2 its first rename
// made. Nothing after that step is done; the rename returns EINTR.
void setKilledCaseRenameForTests(int step);

// For tests: `act` (nullptr for none) runs between the two renames of a
// rename to the file's own name in another case, as another program that
// makes a file meanwhile.
void setBetweenCaseRenamesForTests(void (*act)());

// For tests: every file system's names are then taken to have no case where
// a rename looks for a clash: its folder's listing must not hold the new
// name in any case, as on FAT and exFAT, while a lookup by name still
// finds only that spelling (as the kernel's cache of a FUSE mount may).
void setNamesWithoutCaseForTests(bool on);

// For tests: the lookups a rename in another case makes right before its
// second rename are then answered with the file itself under its free name,
// as the kernel's cache of a FUSE mount of a stick may answer a spelling
// looked up before.
void setStaleLookupsForTests(bool on);

// For tests: `before` (nullptr for none) runs right before each rename made
// where the file system has no rename that refuses an existing name, after
// the look that found the new name free, with the new name's path, as
// another program that makes a file there meanwhile; with `keepTarget`, such
// a rename onto an existing name keeps the file there and drops the renamed
// one, as fusefat once did.
void setReplacingRenamesForTests(void (*before)(const char* to), bool keepTarget);

// For tests: how often, since the program started, the renames of file
// systems whose rename replaces an existing name read a file's first bytes
// to check it, and how many of those reads opened the file by its name.
struct CheckReads {
  int reads = 0;
  int opens = 0;
};
CheckReads checkReadsForTests();

// Whether the file system of the open file `fd` keeps a file's inode number
// from one mount to the next (not FAT, exFAT, nor any FUSE mount).
bool inodesLastAcrossMounts(int fd);
// For tests: no file system then keeps its inode numbers across mounts.
void setNoLastingInodesForTests(bool on);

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

// Writes `data` to a temporary file in the same folder, fsyncs it, renames
// it over `path` and flushes the folder (platform::settingsfile::replace).
// The old file stays as it was on any failure.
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

// Whether two of a file's times are the same, to the nanosecond.
inline bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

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

// Whether the last look at the folder of `path` (removeStaleCopies) read the
// mark of that file, a regular file then, and found none, and the file, of
// the change time `ctime` now, cannot have got one since: a listing, which
// reads each file right after the look at its folder, asks once per file.
// A save asks all the same (finishMarkedRecord).
bool markReadUnmarked(const QByteArray& path, const struct timespec& ctime);

// Undo records (what a look at a folder finishes beside the copies) have a
// unit of their own: platform/undorecord.h. The look at a folder
// (removeStaleCopies, markReadUnmarked, openLeftover) is theirs:
// platform/undorecord_folder.cpp.

// A rename of a file or folder to its own name in another case, on a file
// system whose names have no case, goes through a free name of its folder
// with a record beside it: platform/renamerecord.h, whose killed renames a
// look at the folder (removeStaleCopies) finishes.

// Opens what a killed process of this user can have left under `name` in
// the folder `dfd`, for reading: a regular file of this user (root's only
// when run as root) with this one name, never reached through a link nor
// blocking on a FIFO or a device. The descriptor, or -1 for anything else.
int openLeftover(int dfd, const char* name, uid_t me, struct stat* st);

// Makes a new, empty file in `folder` named `prefix` and six letters or
// digits (created exclusively, mode 0600, close-on-exec) and locks it, as a
// live process holds what a look must leave alone. Its descriptor or -1
// (errno set); `*name` gets its path as bytes.
int createMadeFile(const QByteArray& folder, const char* prefix, QByteArray* name);

// Whether two names differ, but only in case, as FAT and exFAT compare them.
bool sameNameButForCase(const QByteArray& a, const QByteArray& b);

// Whether `name` has exactly the pattern of a hidden copy.
bool isHiddenCopyName(const char* name);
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

// Whether the existing `to` is the file `from` itself, reached through
// folders or a name spelled in another case on a file system whose names
// have no case. Both paths hold the same levels but for case; each level
// that differs is, in the folder above it, the one entry of that name in any
// case, `from`'s (the folder's listing says so, as inode numbers cannot: a
// FUSE mount gives each spelling a number of its own). On a file system with
// case another spelling is another entry, and this is false.
bool isSameFileInOtherCase(const QByteArray& from, const QByteArray& to);

}  // namespace platform::files
