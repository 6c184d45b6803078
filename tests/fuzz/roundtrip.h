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

// Whether a save that made `after` of `before` put a new tag in front of
// one it did not take as the tag: right behind the tag `after` begins with
// (its size read as other readers read it) stand the first ten bytes of
// `before`, an ID3v2 header.
inline bool TagBehindNewTag(const std::string& before, const std::string& after) {
  if (before.size() < 10 || before.compare(0, 3, "ID3") != 0 || after.size() < 10 || after.compare(0, 3, "ID3") != 0)
    return false;
  const auto* b = reinterpret_cast<const unsigned char*>(after.data());
  const size_t end = 10 + ((size_t{b[6]} & 0x7F) << 21 | (size_t{b[7]} & 0x7F) << 14 | (size_t{b[8]} & 0x7F) << 7 |
                           (b[9] & 0x7F)) +
                     ((b[3] == 4 && (b[5] & 0x10)) ? 10 : 0);
  return end + 10 <= after.size() && std::memcmp(after.data() + end, before.data(), 10) == 0;
}
