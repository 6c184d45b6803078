#pragma once
// The one place where ID3v2 text crosses between the bytes a frame holds and
// the text a user sees. Reading decodes by the frame's encoding byte
// (0 ISO-8859-1, 1 UTF-16 with BOM, 2 UTF-16BE, 3 UTF-8). Writing an edited
// text stores ISO-8859-1 when every character fits, else UTF-16 with BOM in
// a v2.3 tag and UTF-8 in a v2.4 tag. A frame nobody edits is never passed
// through here, so it keeps its bytes and its encoding.
//
// ID3v1 fields, data-file values and INI files are ISO-8859-1: Latin1Bytes
// turns a character outside it into "?".
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <string>

class V2Frame;

namespace id3text {

// The text of `bytes` stored with encoding `enc`. Values of a v2.4
// multi-value text stay apart as U+0000 characters (see ShownText).
QString Decode(const std::string& bytes, uint8_t enc);

// The encoding an edited text gets in a tag of `version` (3 or 4).
uint8_t EncodingFor(const QString& text, uint8_t version);
// `text` as bytes in encoding `enc` (without terminator; encoding 1 starts
// with the BOM FF FE, and so does every further value of a multi-value
// text, the values parted by U+0000).
std::string Encode(const QString& text, uint8_t enc);

// A decoded text as one line for lists, searches and names: the values of
// a multi-value text joined by "/" (a trailing empty value dropped).
QString ShownText(const QString& decoded);

// Decoded Content and Descriptor of a frame whatever its kind: URL frames
// (and a WXXX's URL) are ISO-8859-1, POPM's User too; a kind without the
// member gives "".
QString FrameText(const V2Frame& frame);
QString FrameDescriptor(const V2Frame& frame);

// Stores an edited text (and, where the kind has one, descriptor) on a frame
// by the text rule: one encoding byte serves both, chosen so that both fit.
// Kinds without an encoding byte take ISO-8859-1 ("?" for what does not fit).
// Spaces at both ends are trimmed from the text, never from its bytes. A
// frame read from a file keeps its bytes when the text stays the same.
void SetFrameText(V2Frame& frame, const QString& text, uint8_t version);
void SetFrameText(V2Frame& frame, const QString& descriptor, const QString& text, uint8_t version);

// ISO-8859-1 bytes; a character outside it becomes "?".
std::string Latin1Bytes(const QString& text);
inline QString FromLatin1(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A POPM play counter as shown: its bytes are one big-endian number of any
// length, written in decimal ("" when the frame has no counter). A number of
// more than kMaxCounterShownBytes bytes (zero bytes in front not counted) is
// shown as "too large to show (N bytes)".
constexpr size_t kMaxCounterShownBytes = 256;
QString CounterShown(const std::string& counter);

// The genres of a TCON value as shown, one entry per genre: each value of a
// multi-value text, and each reference to the ID3v1 table by the genre's
// name ("(17)" and "17" show "Rock", "(13)(17)" shows "Pop" and "Rock",
// "(80)(RX)" "Folk" and "Remix"; "(RX)" and "(CR)" are "Remix" and "Cover").
// A text after the references is one more genre unless it repeats one of
// their names ("(17)Rock" shows "Rock", "(17)Hard" "Rock" and "Hard"). A
// "((" there stands for "("; a reference to no genre and anything else is
// shown as it is.
QStringList GenresShown(const QString& tcon);
// The same as one line for lists, searches and names: the entries joined by
// "/" ("(13)(17)" shows "Pop/Rock").
QString GenreShown(const QString& tcon);

}  // namespace id3text
