#pragma once
// Moving and copying a user's file into another folder without ever losing
// it: a file that already stands at the destination is never replaced
// unless the caller asks for it, a copy is complete, synced and compared
// before it takes its name, and a source is removed only after that.
// No widgets: the organise window drives these.
#include <QString>
#include <functional>

namespace filetransfer {

// Outcomes, as the window's failure handling tells them apart.
enum class Result {
  Ok,
  Exists,        // a file of that name is at the destination (nothing changed)
  SameFile,      // source and destination are one file (nothing changed)
  NotFound,      // the source is missing
  AccessDenied,  // the file system refused (read-only source folder, target folder…)
  Cancelled,     // the copy was stopped; its partial file is gone, the source stays
  Failed,        // any other failure (disk full, I/O error…); nothing changed
};

// The short cause of a failure for messages and error lines.
QString Describe(Result r, int err);

// Asked between blocks of a long copy; true stops it.
using CancelCheck = std::function<bool()>;

struct Outcome {
  Result result = Result::Ok;
  int err = 0;  // errno behind Failed/AccessDenied
  bool ok() const { return result == Result::Ok; }
};

// Moves `from` to the full path `to`. Within one file system a rename that
// never replaces; across file systems a copy that is synced and compared
// with the source, whose modification time and mode it keeps, and only
// then the source removed. With `replace` an existing destination (never
// the source itself) is replaced, by a rename over it of the complete copy.
// A destination that is the source itself (one inode, or where names have
// no case the file reached through its name or folders in another case) is
// SameFile, but for a move that gives the file's name another case: the
// file takes that case in its own folder.
Outcome MoveFile(const QString& from, const QString& to, bool replace = false,
                 const CancelCheck& cancel = {});

// Copies `from` to `to` the same way (modification time and mode kept);
// the source is never touched.
Outcome CopyFile(const QString& from, const QString& to, bool replace = false,
                 const CancelCheck& cancel = {});

// True when both paths name the same file on disk (one inode).
bool SameFile(const QString& a, const QString& b);

}  // namespace filetransfer
