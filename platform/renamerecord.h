#pragma once
// The records of renames that take more than one step: what a kill between
// the steps leaves, and how the next look at the folder finishes it.
//
// - A rename of a file or folder to its own name in another case, where
//   names have no case, goes through a free name of its folder. Where the
//   new name is short enough, that free name carries the record itself
//   (beginCaseRename): nothing is written for it. Else the free name is
//   "orvelle-renaming-", six letters or digits and the extension, and a
//   record file names the free name, the old and the new one: a kill between the two
//   renames leaves the file whole under the free name, and the look gives it
//   its new name, or its old one where the new is taken; where both are
//   taken (on a file system without case, a file of the new name takes the
//   old one too) the file stays under the free name with its record, and a
//   later look tries again.
// - A move to another file system copies the file beside its new name under
//   a hidden name (".orvelle-" and six letters or digits), gives the copy its
//   name and removes the source: a record beside each side names the other
//   and the copy, so that a look at either finishes a move killed after its
//   copy (the source goes where the new name holds its bytes) or before it
//   (the copy goes).
// - A rename made of a link to the new name and an unlink of the old one
//   (a file system without a rename that refuses an existing name, but with
//   hard links: ntfs-3g) names the old name and the new path: a kill between
//   the two leaves one file under both names, and the look drops the old
//   name where both are still that one file. A copy takes its name so too
//   (its old name the copy's hidden one, its new one in the same folder):
//   the look drops the hidden name where it and the new name are one file,
//   and a copy that never took its name (its source is still there). Where
//   the move's record at the destination names that copy, that record
//   decides, and removes the link record with its own.
//
// A record lies beside the (old) name, as ".orvelle-renaming-" and six
// letters or digits, is written whole and flushed before the first step,
// held locked while the rename lasts and removed after it. It carries proof
// (platform::userkey) that this user's Orvelle wrote it, over all its other
// bytes, and a look acts only on a record whose proof holds and whose names
// have the shape the writer gives them: the free name is the record's own
// six letters with the new name's extension, old and new differ only in
// case, no name has a '/', is "." or "..", or is a made name
// (".orvelle-…"; but for a copy's hidden name, as its old name in a link
// rename or the copy a move's record names).
// Anything else named like a record (a user's file, a record from another
// user or machine, one of the earlier format without proof) is left as it
// is, and nothing is renamed or deleted because of it. An empty record (a
// kill before its one write) holds nothing and goes.
#include <QByteArray>
#include <QList>
#include <cerrno>
#include <sys/types.h>

namespace platform::renamerecord {

// What a rename that needs a record returns where the key's file is there
// but refused (userkey::kKeyShared, kKeyNotOwn): the user is told it is a
// rename's record that cannot be kept, not a save's.
inline constexpr int kKeySharedForRename = ENOANO;
inline constexpr int kKeyNotOwnForRename = ENOCSI;

// Whether `name` has the pattern of a rename record.
bool isRecordName(const char* name);

// A record being written or held by this process for the length of a rename.
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Removes the record (the rename is over, or left nothing to finish) and
  // lets its lock go.
  ~Held();
  // Lets the lock go and leaves the record for the next look.
  void leave();

  // The free name of a case rename, as a path in the record's folder.
  const QByteArray& freePath() const { return free_; }
  // A descriptor of the renamed file itself, opened before the first rename,
  // where the free name carries the record; else -1.
  int fileFd() const { return fileFd_; }

 private:
  friend int beginCaseRename(const QByteArray&, const QByteArray&, const QByteArray&, Held*);
  friend int beginLinkRename(const QByteArray&, const QByteArray&, Held*);
  friend int beginMove(const QByteArray&, const QByteArray&, const QByteArray&, Held*, Held*);
  int fd_ = -1;
  int fileFd_ = -1;  // the renamed file or folder itself, locked, where its free name carries the record
  QByteArray path_, free_;
};

// Chooses the free name a rename of `oldName` to `newName` (the same name in
// another case) in `folder` goes through, which no entry of the folder has,
// and records the rename. Where the name is short enough, the free name
// carries the record itself: "orvelle-renaming-", six letters or digits, a
// dash, 32 hex digits of proof over those six and the new name, a dash and
// the new name. Nothing is written then (a rename on fusefat, which takes
// longer to make a file the more files its folder holds, costs no file
// creation); the file itself is held locked for as long as the rename
// lasts, so that no look finishes a live rename. A look gives a file under
// such a proven name its new name, where that is free. Where the name would
// be too long, a record file is written, flushed and held (above). 0 or an
// errno value.
int beginCaseRename(const QByteArray& folder, const QByteArray& oldName, const QByteArray& newName, Held* out);

// Writes, flushes and holds the record of a rename of the path `from` to the
// path `to` made by a link and an unlink, beside `from`. 0 or an errno value.
int beginLinkRename(const QByteArray& from, const QByteArray& to, Held* out);

// Writes, flushes and holds the records of a move of the path `from` to the
// path `to` on another file system, through the hidden copy `copy` beside
// `to`: one beside each of them, so that a look at either folder finds what
// a kill left. That look removes a copy that never took its name (its
// source stays), drops its hidden name where it took the name by a link,
// and where `to` holds the same bytes as `from` (a move that replaces `to`
// too: whatever `to` held before, only those bytes count), `from`. 0 or an
// errno value; the move goes on without them all the same.
int beginMove(const QByteArray& from, const QByteArray& to, const QByteArray& copy, Held* atSource, Held* atDest);

// Finishes the record `name` in the folder `dir`, open as `dfd`, that a
// killed rename left, where this user's Orvelle wrote it (see above). A
// record held by a live process, or whose file can take neither name yet,
// stays and sets `*held`: a look a second later tries again. True when the
// record went.
bool finishLeft(const QByteArray& dir, int dfd, const char* name, uid_t me, bool* held);

// Whether `name` is a free name that carries its rename's record.
bool isCarryingName(const char* name);

// Whether the last name of `path` has the shape of a name a rename leaves
// while it lasts, and an interrupted one leaves behind: a free name that
// carries its record, a free name with a record beside it
// ("orvelle-renaming-", six letters or digits and an extension, with the
// record of those six in its folder: one lstat), or the record itself. A
// free name with no record beside it is an ordinary name. Whoever's key
// proves it:
// only a look with its writer's key gives such a file its name, and a file
// renamed by anything else (a user's window on another computer, or this
// user's windows before the look could finish it) could never be given it
// again. So no window renames or moves a file of such a name.
bool isLeftByRename(const QByteArray& path);

// Gives the file or folder under the free name `name` in the folder `dir`,
// open as `dfd`, the new name the free name carries, where its proof holds,
// the new name is free, and no live process holds it. Where the new name is
// taken, or the file is held, `*held` is set. True when it was renamed.
bool finishCarried(const QByteArray& dir, int dfd, const char* name, uid_t me, bool* held);

// For tests: the free name that carries a rename to `newName`, under the
// six letters or digits `six`.
QByteArray carryingNameForTests(const QByteArray& six, const QByteArray& newName);

// For tests: the bytes of a record as this user's Orvelle writes it, the
// first byte telling its kind ('c' a case rename: free, old and new name;
// 'l' a link and unlink: old name and new path).
QByteArray recordBytesForTests(char kind, const QList<QByteArray>& names);

}  // namespace platform::renamerecord
