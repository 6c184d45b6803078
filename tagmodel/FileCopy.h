#pragma once
// Internal: replaces a file by a new content made of a prefix, a byte range
// of the file itself and a suffix, through a hidden copy in the file's folder
// (platform::files::createHiddenCopy: a unique short name created
// exclusively and locked while it is made, so a leftover of a crash or a
// user's own file never blocks a save, and copies left by killed saves are
// removed first). The copy is checked,
// flushed and renamed over the file only when complete; on any failure the
// copy is removed and the file is left as it was.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class ProgressSink;

// One part of the new content: bytes, or a byte range of the file itself.
struct CopyPiece {
  std::string bytes;  // when from < 0
  int64_t from = -1;  // else: `len` bytes of the file from this 0-based offset
  int64_t len = 0;
};

// `srcFd` reads the file (already open); the new content is `pieces` in
// order. Ranges of the file are copied by the kernel, never through this
// process. Returns 0, or the failure code: 71 a write to the copy failed,
// 75 the copy could not be made or the file could not be read in full, 70
// refused. `*err` (when given) gets the errno behind a failure.
long ReplaceThroughCopy(const QString& path, int srcFd, const std::vector<CopyPiece>& pieces, ProgressSink* progress,
                        int* err = nullptr);
// The same for `prefix`, the range [from, to) of the file and `suffix`.
long ReplaceThroughCopy(const QString& path, int srcFd, const std::string& prefix, int64_t from, int64_t to,
                        const std::string& suffix, ProgressSink* progress, int* err = nullptr);
inline long ReplaceThroughCopy(const QString& path, int srcFd, const std::string& prefix, int64_t from, int64_t to,
                               ProgressSink* progress) {
  return ReplaceThroughCopy(path, srcFd, prefix, from, to, std::string(), progress);
}
