/*
 * Builds new ID3v2 text and URL frames from a frame ID and a text. The ID is set from its Latin-1
 * bytes and the text is trimmed of blanks before it is stored. The Make functions test the
 * untrimmed text, so only an empty string marks a frame for removal.
 */
#include "tagfields/FrameMakers.h"

#include "services/modBase.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/V2Frames.h"

namespace {
uint8_t tagVersionForText(uint8_t version) {
  if (version == 3 || version == 4) return version;
  // Versions 0, 2 or 5 all fall back to the version a new tag gets.
  return static_cast<uint8_t>(NewTagVersion());
}
}  // namespace

std::shared_ptr<V2TextFrame> NewTextFrame(const QString& frameID, const QString& text, uint8_t version) {
  auto f = std::make_shared<V2TextFrame>();
  f->FrameHeader_FrameID(id3text::Latin1Bytes(frameID));
  id3text::SetFrameText(*f, TrimBlanks(text), tagVersionForText(version));
  return f;
}

std::shared_ptr<V2TextFrame> MakeTextFrame(const QString& frameID, const QString& text, uint8_t version) {
  auto f = NewTextFrame(frameID, text, version);
  if (text.isEmpty()) f->Remove(true);
  return f;
}

std::shared_ptr<V2WebFrame> MakeWebFrame(const QString& frameID, const QString& text) {
  auto f = std::make_shared<V2WebFrame>();
  f->FrameHeader_FrameID(id3text::Latin1Bytes(frameID));
  id3text::SetFrameText(*f, TrimBlanks(text), 3);
  if (text.isEmpty()) f->Remove(true);
  return f;
}
