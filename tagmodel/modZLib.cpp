#include "tagmodel/modZLib.h"

#include <zlib.h>

#include <algorithm>

int64_t UncompressBufferSize(int64_t n) { return n + 5 * (n / 32768) + 27; }

int UncompressString(std::string& data, int64_t n) {
  if (n < 0) return Z_DATA_ERROR;
  int64_t cap = UncompressBufferSize(n);
  if (cap > kMaxInflate) cap = kMaxInflate;
  // The size a frame claims is only a claim: the buffer grows with what the
  // stream really yields (deflate makes at most about 1032 bytes of one),
  // so that a few bytes claiming megabytes cost no more than they hold.
  const int64_t input = static_cast<int64_t>(data.size());
  int64_t room = std::min<int64_t>(cap, std::max<int64_t>(4096, input * 4));
  std::string out(static_cast<size_t>(room), '\0');
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return Z_MEM_ERROR;
  s.next_in = reinterpret_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  int64_t made = 0;
  int rc = Z_OK;
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(out.data() + made);
    s.avail_out = static_cast<uInt>(room - made);
    rc = inflate(&s, Z_NO_FLUSH);
    made = room - static_cast<int64_t>(s.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && s.avail_out != 0) {
      rc = Z_DATA_ERROR;  // the stream ends before its end
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (s.avail_out != 0) {
      if (s.avail_in == 0) {
        rc = Z_DATA_ERROR;
        break;
      }
      continue;
    }
    if (room >= cap) {
      // Full: only the end of the stream may still come, or it holds more
      // than the frame said.
      rc = inflate(&s, Z_NO_FLUSH);
      if (rc != Z_STREAM_END) rc = Z_BUF_ERROR;
      break;
    }
    room = std::min<int64_t>(cap, room * 2);
    out.resize(static_cast<size_t>(room));
  }
  inflateEnd(&s);
  if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
  if (rc != Z_STREAM_END) return rc;
  out.resize(static_cast<size_t>(made));
  data.swap(out);
  return Z_OK;
}
