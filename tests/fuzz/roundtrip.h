#pragma once
// The change that the fuzzer and the replay of its findings make before a
// save: a title in the ID3v1 tag and, where the ID3v2 tag may take frames, in
// the ID3v2 tag too. Returns what WriteTags returns.
#include <memory>

#include "tagmodel/MP3.h"

inline bool SaveWithATitle(MP3& m) {
  m.ID3V1_Present(true);
  m.ID3V1_Title("fuzz");
  if (m.TagHeader_Present() && !m.V2Tag.Locked()) {
    auto t = std::make_shared<V2TextFrame>();
    t->FrameHeader_FrameID("TIT2");
    t->Content("fuzz");
    m.V2Tag.Add(t);
  }
  return m.WriteTags(false, false);
}
