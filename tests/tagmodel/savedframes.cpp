/*
 * Reads a tag's frames two ways so that a save can be checked against what was read before it.
 * readFrames renders each frame held by Orvelle's model with the tag's header and keeps what
 * follows the 10-byte frame header; walk parses the file's own bytes without that reader.
 * sortedWithout drops one ID and sorts, so two lists compare equal whatever their order.
 */
#include "tests/tagmodel/savedframes.h"

#include "tagmodel/TagHeader.h"

#include <algorithm>

namespace tagtest {

Frames readFrames(MP3& m) {
  Frames out;
  for (int i = 1; i <= m.V2Tag.Count(); ++i) {
    V2Frame& f = m.V2Tag.Item(i);
    const std::string whole = f.CreateFrame(m.hdr());
    // The guard keeps substr(10) from throwing on a rendering shorter than a frame header; such a
    // frame gets an empty body.
    out.emplace_back(f.FrameHeader_FrameID(), whole.size() >= 10 ? whole.substr(10) : std::string());
  }
  return out;
}

Frames walk(const std::string& file) {
  Frames out;
  // No "ID3" magic, or fewer than 10 bytes: an empty list, as for a tag with no frames.
  if (file.size() < 10 || file.compare(0, 3, "ID3") != 0) return out;
  const int version = file[3];
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  const size_t size = (size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9];
  // substr stops at the file's end when the stated size claims more bytes than follow.
  std::string body = file.substr(10, size);
  // Only version 2.3 is resynchronised as a whole body here.
  if (version == 3 && (b[5] & 0x80)) body = ResyncBytes(body);
  size_t pos = 0;
  if ((b[5] & 0x40) && body.size() >= 4) {
    const auto* e = reinterpret_cast<const unsigned char*>(body.data());
    // A 2.3 extended header's size leaves out its own 4 size bytes, hence the 4 added (size 6
    // gives pos 10); a 2.4 one is syncsafe and counts itself.
    pos = version == 3 ? 4 + ((size_t{e[0]} << 24) | (size_t{e[1]} << 16) | (size_t{e[2]} << 8) | e[3])
                       : ((size_t{e[0]} << 21) | (size_t{e[1]} << 14) | (size_t{e[2]} << 7) | e[3]);
  }
  while (pos + 10 <= body.size()) {
    const std::string id = body.substr(pos, 4);
    // Four zero bytes where an ID would be are padding: the walk ends.
    if (id == std::string(4, '\0')) break;
    const auto* h = reinterpret_cast<const unsigned char*>(body.data() + pos + 4);
    const size_t n = version == 3 ? (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3]
                                  : (size_t{h[0]} << 21) | (size_t{h[1]} << 14) | (size_t{h[2]} << 7) | h[3];
    // A frame whose size ends past the body stops the walk; neither it nor anything after it is
    // listed.
    if (pos + 10 + n > body.size()) break;
    out.emplace_back(id, body.substr(pos + 10, n));
    pos += 10 + n;
  }
  return out;
}

Frames sortedWithout(Frames f, const std::string& id) {
  f.erase(std::remove_if(f.begin(), f.end(), [&](const auto& x) { return x.first == id; }), f.end());
  std::sort(f.begin(), f.end());
  return f;
}

std::string text(const std::string& s) { return std::string(1, '\0') + s; }

}  // namespace tagtest
