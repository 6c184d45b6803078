#include "tagmodel/modZLib.h"

#include <zlib.h>

int64_t UncompressBufferSize(int64_t n) { return n + 5 * (n / 32768) + 27; }

int UncompressString(std::string& data, int64_t n) {
  if (n < 0) return Z_DATA_ERROR;
  int64_t cap = UncompressBufferSize(n);
  if (cap > kMaxInflate) cap = kMaxInflate;
  std::string out(static_cast<size_t>(cap), '\0');
  uLongf outLen = static_cast<uLongf>(cap);
  const int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
  if (rc != Z_OK) return rc;
  out.resize(outLen);
  data.swap(out);
  return Z_OK;
}
