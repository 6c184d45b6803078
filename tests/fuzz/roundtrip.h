#pragma once
// The change that the fuzzer and the replay of its findings make before a
// save: a title in the ID3v1 tag and, where the ID3v2 tag may take frames
// (or there is none, which the save then adds, as the mass update does), in
// the ID3v2 tag too. Returns what WriteTags returns.
#include <cstring>
#include <memory>
#include <string>

#include "tagmodel/MP3.h"

inline bool SaveWithATitle(MP3& m) {
  m.ID3V1_Present(true);
  m.ID3V1_Title("fuzz");
  if (!m.V2Tag.Locked() && (!m.TagHeader_Present() || m.TagHeader_Version() == 3 || m.TagHeader_Version() == 4)) {
    auto t = std::make_shared<V2TextFrame>();
    t->FrameHeader_FrameID("TIT2");
    t->Content("fuzz");
    m.V2Tag.Add(t);
    m.TagHeader_Present(true);
  }
  return m.WriteTags(false, false);
}

// Where the tag at the start of `file` ends by its header, the size read
// with its bytes' top bits dropped (as other readers read it) or whole.
inline size_t TagEnd(const std::string& file, bool whole) {
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  const size_t m = whole ? 0xFF : 0x7F, shift = whole ? 8 : 7;
  const size_t size = (b[6] & m) << (3 * shift) | (b[7] & m) << (2 * shift) | (b[8] & m) << shift | (b[9] & m);
  return 10 + size + ((b[3] == 4 && (b[5] & 0x10)) ? 10 : 0);
}

// Whether a save that made `after` of `before` put a new tag in front of
// one it did not take as the tag: right behind the tag `after` begins with
// stand the first ten bytes of `before`, an ID3v2 header, which did not
// stand behind the tag of `before` (a file of two tags, one after the
// other, keeps the second as it was).
inline bool TagBehindNewTag(const std::string& before, const std::string& after) {
  if (before.size() < 10 || before.compare(0, 3, "ID3") != 0 || after.size() < 10 || after.compare(0, 3, "ID3") != 0)
    return false;
  auto headerAt = [&](const std::string& file, size_t at) {
    return at + 10 <= file.size() && std::memcmp(file.data() + at, before.data(), 10) == 0;
  };
  if (headerAt(before, TagEnd(before, false)) || headerAt(before, TagEnd(before, true))) return false;
  return headerAt(after, TagEnd(after, false));
}
