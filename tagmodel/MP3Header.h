#pragma once
// Facts of the first MPEG audio frame header behind the ID3v2 tag.
#include <cstdint>
#include <string>

class MP3File;
class TagHeader;

class MP3Header {
 public:
  // Searches at most 32764 positions for a frame header that a second one
  // follows at the length it gives (so junk before the audio is not taken);
  // True also when nothing was found. False after a read failure (the file
  // is then closed). A VBR file (Xing or VBRI header in its first frame)
  // gets its average bit rate. When no header was found (Found false) the
  // texts are empty and the numbers 0.
  bool GetMP3Header(MP3File& objMP3File, const TagHeader& objTagHeader);
  // Where MPEG audio begins in the last bytes an ID3v2 tag's size claims,
  // looked for from `from` (1-based) up to `end` (1-based, the first byte
  // after the tag): the first place holding a frame header from which
  // frames of one stream follow one another, each at the length the one
  // before gives, to past the tag's end, where one more header of the
  // stream follows the last (or the audio ends, `audioEnd` being the
  // number of bytes before an ID3v1 block, else the file's length), as the
  // header search asks of the audio's first frame. A header cut by the
  // tag's end counts. A free-format header (bit-rate index 0) gives no
  // length: its stream's frames are measured by the next header of the
  // stream within the longest frame free format may have, and keep that
  // length (one more header at least, or the audio's end, checks it). 0
  // where none begins there; kUntold where a free-format header has no such
  // header after it but the audio ends within that reach, or ends before
  // the check, and no frame of another stream begins in those bytes (a
  // lone frame, or bytes that only look like one). Throws VBError on a
  // read failure.
  static int64_t AudioStartIn(MP3File& objMP3File, int64_t from, int64_t end, int64_t audioEnd);
  static constexpr int64_t kUntold = -1;
  // Whether such audio begins at `at` (1-based, before `end`); false where
  // that cannot be told.
  static bool AudioBeginsAt(MP3File& objMP3File, int64_t at, int64_t end, int64_t audioEnd);
  // Where a file's audio ends (1-based, its last byte): before an ID3v1
  // block, else at the file's end. Throws VBError on a read failure.
  static int64_t AudioEnd(MP3File& objMP3File);
  std::string MPEG() const;   // "MPEG-1.0 ", "MPEG-2.0 ", "MPEG-2.5 ", ""
  std::string Layer() const;  // "Layer I", "Layer II", "Layer III", ""
  int32_t BitRate() const { return bitRate_; }
  int32_t Frequence() const { return frequence_; }
  std::string Channel() const;  // "Stereo", "Joint Stereo", "Dual Channel", "Single Channel"
  // A frame header was found; the bit rate is an average over a VBR file.
  bool Found() const { return found_; }
  bool VBR() const { return vbr_; }

 private:
  uint8_t version_ = 0;
  uint8_t layer_ = 0;
  uint8_t channel_ = 0;
  int32_t bitRate_ = 0;
  int32_t frequence_ = 0;
  bool found_ = false;
  bool vbr_ = false;
};
