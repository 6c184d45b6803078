#pragma once
// Facts of the first MPEG audio frame header behind the ID3v2 tag.
#include <cstdint>
#include <string>

class MP3File;
class TagHeader;

class MP3Header {
 public:
  // Searches at most 32764 positions; True also when nothing was found.
  // False after a read failure (the file is then closed).
  bool GetMP3Header(MP3File& objMP3File, const TagHeader& objTagHeader);
  std::string MPEG() const;   // "MPEG-1.0 ", "MPEG-2.0 ", "MPEG-2.5 ", ""
  std::string Layer() const;  // "Layer I", "Layer II", "Layer III", ""
  int32_t BitRate() const { return bitRate_; }
  int32_t Frequence() const { return frequence_; }
  std::string Channel() const;  // "Stereo", "Joint Stereo", "Dual Channel", "Single Channel"

 private:
  uint8_t version_ = 0;
  uint8_t layer_ = 0;
  uint8_t channel_ = 0;
  int32_t bitRate_ = 0;
  int32_t frequence_ = 0;
};
