#pragma once
// Internal: replaces a file by a new content made of a prefix and a byte range
// of the file itself, through "<file>.tmp" created exclusively. The copy is
// checked, flushed and renamed over the file only when complete; on any
// failure the copy is removed and the file is left as it was.
#include <QString>
#include <cstdint>
#include <string>

class ProgressSink;

// `srcFd` reads the file (already open); copies [from, to) behind `prefix`.
// Returns 0, or the failure code: 71 a write to the copy failed, 75 the copy
// could not be made or the file could not be read in full, 70 refused.
long ReplaceThroughCopy(const QString& path, int srcFd, const std::string& prefix, int64_t from, int64_t to,
                        ProgressSink* progress);
