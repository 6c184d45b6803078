/*
 * Reads and rewrites the ten-byte ID3v2 frame header: four ID bytes, four size bytes and two flag
 * bytes. GetFrame fills every field from the file for tag version 3 or 4. SetSize and FrameID
 * change the fields for writing, and TakePlainSize reads the size bytes again as a plain number.
 * IDs are looked up in KnownFrameIDs through a sorted key table kept for each thread and rebuilt
 * whenever that list changes.
 */
#include "tagmodel/FrameHeader.h"

#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/TagHeader.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

uint32_t key(const std::string& id) {
  uint32_t k = 0;
  // Big-endian packing, NUL-filled: "TIT2" becomes 0x54495432, and a three-character ID gets 0 in
  // its low byte.
  for (size_t i = 0; i < 4; ++i) k = (k << 8) | static_cast<unsigned char>(i < id.size() ? id[i] : '\0');
  return k;
}

// The key of four characters upper-cased, as key(upper(id)) makes it.
uint32_t upperKey(const std::string& id) {
  uint32_t k = 0;
  // Needs at least four characters; knownID calls it only for IDs of exactly four.
  for (size_t i = 0; i < 4; ++i) k = (k << 8) | static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(id[i])));
  return k;
}

bool knownID(const std::string& id) {
  // KnownFrameIDs: four-character IDs, each followed by NUL. Looked up for
  // every frame of every file, so its keys are kept sorted (and taken again
  // should the list ever change), one copy for each thread that reads tags.
  thread_local std::string from;
  thread_local std::vector<uint32_t> keys;
  const std::string& k = KnownFrameIDs;
  if (k != from) {
    from = k;
    keys.clear();
    // Entries lie five bytes apart (four characters and a NUL); a trailing piece shorter than four
    // is skipped.
    for (size_t i = 0; i + 4 <= k.size(); i += 5) keys.push_back(key(k.substr(i, 4)));
    std::sort(keys.begin(), keys.end());
  }
  if (id.size() != 4) {
    const std::string u = upper(id);
    for (size_t i = 0; i + 4 <= k.size(); i += 5)
      if (k.compare(i, 4, u) == 0) return true;
    return false;
  }
  // The ID is upper-cased before the search; the list's own keys are taken as they stand.
  return std::binary_search(keys.begin(), keys.end(), upperKey(id));
}

}  // namespace

bool FrameHeader::WellFormedID(const std::string& id) {
  if (id.size() != 4) return false;
  for (char c : id)
    if (!IDCharacter(static_cast<unsigned char>(c))) return false;
  return true;
}

bool FrameHeader::GetFrame(MP3File& objMP3File, const TagHeader& objTagHeader) {
  // Every field starts anew, in place: a header is read for every frame.
  idField_.assign(4, '\0');
  sizeBytes_.assign(4, '\0');
  frameId_.assign(4, '\0');
  flag1_ = flag2_ = 0;
  size_ = 0;
  compressed_ = encrypted_ = noFrame_ = unSync_ = false;
  const std::string h = objMP3File.Read(10);
  idField_.assign(h, 0, 4);
  sizeBytes_.assign(h, 4, 4);
  flag1_ = static_cast<uint8_t>(h[8]);
  flag2_ = static_cast<uint8_t>(h[9]);
  frameId_ = idField_;
  const char first = frameId_[0];
  // IDs starting with X, Y or Z are never marked noFrame_, whether listed or not.
  noFrame_ = !knownID(frameId_) && first != 'X' && first != 'Y' && first != 'Z';
  const unsigned char* b = reinterpret_cast<const unsigned char*>(sizeBytes_.data());
  switch (objTagHeader.Version()) {
    case 3:
      // v2.3 size: a plain big-endian 32-bit number, so 00 00 01 00 gives 256.
      size_ = (int64_t{b[0]} << 24) | (int64_t{b[1]} << 16) | (int64_t{b[2]} << 8) | b[3];
      // Flags are read for listed IDs, X/Y/Z IDs, and unlisted IDs made of valid ID characters;
      // otherwise they stay false.
      if (!noFrame_ || WellFormedID(frameId_)) {
        compressed_ = (flag2_ & 0x80) != 0;
        encrypted_ = (flag2_ & 0x60) != 0;
      }
      break;
    case 4:
      size_ = SyncsafeSize(b, TopBit::Kept);
      if (!noFrame_ || WellFormedID(frameId_)) {
        // Compression needs both bits 0x08 and 0x01; 0x08 alone leaves compressed_ false.
        compressed_ = (flag2_ & 0x09) == 0x09;
        encrypted_ = (flag2_ & 0x40) != 0;
        unSync_ = (flag2_ & 0x02) != 0;
      }
      break;
    // Other versions leave size_ at 0 and every flag false; the call still returns true.
    default:
      break;
  }
  return true;
}

int64_t FrameHeader::PlainSize() const {
  int64_t v = 0;
  // Ignores the syncsafe rule: bytes 00 00 02 00 give 512, where the syncsafe reading gives 256.
  for (unsigned char c : sizeBytes_) v = v * 256 + c;
  return v;
}

void FrameHeader::TakePlainSize() {
  const int64_t plain = PlainSize();
  // 2^28 and above do not fit four syncsafe bytes, so such a size is left as it was.
  if (plain >= (int64_t{1} << 28)) return;
  size_ = plain;
  sizeBytes_ = SyncsafeBytes(plain);
}

void FrameHeader::SetSize(int64_t NewSize, const TagHeader& objTagHeader) {
  switch (objTagHeader.Version()) {
    case 3:
      // v2.3 stores four plain bytes; a size above 0x7FFFFFFF throws a VBError with kErrOverflow.
      if (NewSize < 0 || NewSize > 0x7FFFFFFF)
        throw VBError(kErrOverflow, QStringLiteral("FrameHeader.SetSize"), QStringLiteral("Overflow"),
                      QStringLiteral("ID3v2 frame too large"));
      size_ = NewSize;
      sizeBytes_.resize(4);
      for (int i = 0; i < 4; ++i) sizeBytes_[i] = static_cast<char>((NewSize >> (8 * (3 - i))) & 0xFF);
      break;
    case 4:
      if (NewSize < 0 || NewSize >= (int64_t{1} << 28))
        throw VBError(kErrOverflow, QStringLiteral("FrameHeader.SetSize"), QStringLiteral("Overflow"),
                      QStringLiteral("ID3v2 frame too large"));
      size_ = NewSize;
      sizeBytes_ = SyncsafeBytes(NewSize);
      break;
    default:
      // The stored size bytes stay as they were for other versions.
      size_ = NewSize;
      break;
  }
}

void FrameHeader::FrameID(const std::string& v) {
  // frameId_ may be shorter than four characters, while idField_ is padded with spaces: "tit"
  // gives "TIT" and "TIT ".
  frameId_ = upper(v.substr(0, 4));
  idField_ = frameId_;
  idField_.resize(4, ' ');
}
