#pragma once
// Inflating compressed ID3v2 frames.
#include <cstdint>
#include <string>

// Output buffer size for an expected output of n bytes: n + 5*(n/32768) + 27.
int64_t UncompressBufferSize(int64_t n);
// Inflates `data` (a zlib stream) expecting about n bytes; returns zlib's
// code; on 0 `data` becomes the output. Outputs above kMaxInflate fail.
int UncompressString(std::string& data, int64_t n);

inline constexpr int64_t kMaxInflate = 64LL * 1024 * 1024;
