#pragma once
// The records of renames that take more than one step: what a kill between
// the steps leaves, and how the next look at the folder finishes it.
//
// - A rename of a file or folder to its own name in another case, where
//   names have no case, goes through a free name of its folder
//   ("orvelle-renaming-", six letters or digits, the extension). Its record
//   names the free name, the old and the new one: a kill between the two
//   renames leaves the file whole under the free name, and the look gives it
//   its new name, or its old one where the new is taken; where both are
//   taken (on a file system without case, a file of the new name takes the
//   old one too) the file stays under the free name with its record, and a
//   later look tries again.
// - A rename made of a link to the new name and an unlink of the old one
//   (a file system without a rename that refuses an existing name, but with
//   hard links: ntfs-3g) names the old name and the new path: a kill between
//   the two leaves one file under both names, and the look drops the old
//   name where both are still that one file.
//
// A record lies beside the (old) name, as ".orvelle-renaming-" and six
// letters or digits, is written whole and flushed before the first step,
// held locked while the rename lasts and removed after it. It carries proof
// (platform::userkey) that this user's Orvelle wrote it, over all its other
// bytes, and a look acts only on a record whose proof holds and whose names
// have the shape the writer gives them: the free name is the record's own
// six letters with the new name's extension, old and new differ only in
// case, no name has a '/', is "." or "..", or is a made name
// (".orvelle-…"). Anything else named like a record (a user's file, a record
// from another user or machine, one of the earlier format without proof) is
// left as it is, and nothing is renamed or deleted because of it. An empty
// record (a kill before its one write) holds nothing and goes.
#include <QByteArray>
#include <QList>
#include <sys/types.h>

namespace platform::renamerecord {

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

 private:
  friend int beginCaseRename(const QByteArray&, const QByteArray&, const QByteArray&, Held*);
  friend int beginLinkRename(const QByteArray&, const QByteArray&, Held*);
  int fd_ = -1;
  QByteArray path_, free_;
};

// Writes, flushes and holds the record of a rename of `oldName` to `newName`
// (the same name in another case) in `folder`, and chooses the free name the
// file goes through, which no entry of the folder has. 0 or an errno value.
int beginCaseRename(const QByteArray& folder, const QByteArray& oldName, const QByteArray& newName, Held* out);

// Writes, flushes and holds the record of a rename of the path `from` to the
// path `to` made by a link and an unlink, beside `from`. 0 or an errno value.
int beginLinkRename(const QByteArray& from, const QByteArray& to, Held* out);

// Finishes the record `name` in the folder `dir`, open as `dfd`, that a
// killed rename left, where this user's Orvelle wrote it (see above). A
// record held by a live process, or whose file can take neither name yet,
// stays and sets `*held`: a look a second later tries again. True when the
// record went.
bool finishLeft(const QByteArray& dir, int dfd, const char* name, uid_t me, bool* held);

// For tests: the bytes of a record as this user's Orvelle writes it, the
// first byte telling its kind ('c' a case rename: free, old and new name;
// 'l' a link and unlink: old name and new path).
QByteArray recordBytesForTests(char kind, const QList<QByteArray>& names);

}  // namespace platform::renamerecord
