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

class ProgressSink;

// `srcFd` reads the file (already open); copies [from, to) between `prefix`
// and `suffix`. Returns 0, or the failure code: 71 a write to the copy
// failed, 75 the copy could not be made or the file could not be read in
// full, 70 refused. `*err` (when given) gets the errno behind a failure.
long ReplaceThroughCopy(const QString& path, int srcFd, const std::string& prefix, int64_t from, int64_t to,
                        const std::string& suffix, ProgressSink* progress, int* err = nullptr);
inline long ReplaceThroughCopy(const QString& path, int srcFd, const std::string& prefix, int64_t from, int64_t to,
                               ProgressSink* progress) {
  return ReplaceThroughCopy(path, srcFd, prefix, from, to, std::string(), progress);
}

