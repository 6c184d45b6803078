#pragma once
// The 10-byte header of one ID3v2 frame.
#include <array>
#include <cstdint>
#include <string>

class MP3File;
class TagHeader;

class FrameHeader {
 public:
  // Reads 10 bytes at the current position and decodes them for the tag's
  // version. Throws VBError on a read failure.
  bool GetFrame(MP3File& objMP3File, const TagHeader& objTagHeader);
  void SetSize(int64_t NewSize, const TagHeader& objTagHeader);
  const std::string& SizeAsString() const { return sizeBytes_; }
  // Neither a known frame ID (case ignored) nor one starting with X, Y or Z.
  bool NoFrame() const { return noFrame_; }
  bool Encrypted() const { return encrypted_; }
  const std::string& FrameID() const { return frameId_; }
  // First four characters upper-cased; the header field is blank-filled.
  void FrameID(const std::string& v);
  bool Compressed() const { return compressed_; }
  int64_t Size() const { return size_; }
  bool UnSync() const { return unSync_; }
  uint8_t FlagByte1() const { return flag1_; }
  void FlagByte1(uint8_t v) { flag1_ = v; }
  uint8_t FlagByte2() const { return flag2_; }
  void FlagByte2(uint8_t v) { flag2_ = v; }

  // --- For the frame classes ------------------------------------------------
  // The identifier field as written (four characters).
  const std::string& IdField() const { return idField_; }
  // Takes the size bytes as a plain 32-bit number, as some programs write
  // them in version 4 tags, and stores that size in 7-bit bytes, so the
  // frame is written back as the format wants it. Only below 2^28.
  void TakePlainSize();
  int64_t PlainSize() const;
  // Four characters A-Z or 0-9: a well-formed ID of a frame the reader may not know.
  static bool WellFormedID(const std::string& id);
  // A character that may stand in a well-formed ID. A table: the search for
  // frames a tag lost asks it of nearly every byte of a tag.
  static bool IDCharacter(unsigned char c) { return kIDCharacters[c]; }

 private:
  static constexpr std::array<bool, 256> kIDCharacters = [] {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    return t;
  }();
  std::string idField_ = std::string(4, '\0');
  std::string sizeBytes_ = std::string(4, '\0');
  uint8_t flag1_ = 0;
  uint8_t flag2_ = 0;
  int64_t size_ = 0;
  bool compressed_ = false;
  std::string frameId_ = std::string(4, '\0');
  bool encrypted_ = false;
  bool noFrame_ = false;
  bool unSync_ = false;
};
