#pragma once
// New ID3v2 frames from a frame ID and a text, as the editors, the multi-file
// windows and the naming windows make them: one rule for the text's encoding
// and for an empty text meaning "remove this frame". No widget inside.
#include <QString>
#include <cstdint>
#include <memory>

class V2TextFrame;
class V2WebFrame;

// A new text frame `frameID` holding `text` without leading and trailing
// blanks (spaces), stored by the text rule for a tag of `version` (3 or 4;
// any other version, such as 0 for a file without ID3v2 tag, takes the
// version a new tag gets, Settings\ID3V2Ver). MakeTextFrame marks the frame for removal
// when `text` is the empty string; a text of blanks gives an empty,
// unmarked frame. NewTextFrame never marks it.
std::shared_ptr<V2TextFrame> MakeTextFrame(const QString& frameID, const QString& text, uint8_t version);
std::shared_ptr<V2TextFrame> NewTextFrame(const QString& frameID, const QString& text, uint8_t version);
// The same for a URL frame (ISO-8859-1, no encoding byte).
std::shared_ptr<V2WebFrame> MakeWebFrame(const QString& frameID, const QString& text);
