#pragma once
// The ID3v2 tag header (10 bytes), the kept extended header, and the flags.
#include <QString>
#include <cstdint>
#include <string>

class MP3File;

// The cause every refused save of a damaged ID3v2 tag gives, with the way
// out: the tag can be removed, and a new one written.
inline QString DamagedTagCause() {
  return QStringLiteral("damaged ID3v2 tag: remove the ID3v2 tag, then write it anew");
}

// The cause a save refused gives where the tag's size may reach into
// free-format audio whose frames cannot be measured.
inline QString FreeFormatUntoldCause() {
  return QStringLiteral("the ID3v2 tag's size may reach into free-format audio, whose start cannot be told");
}

// Whether `bytes` from `from` on hold an FF followed by a byte of E0 or
// more, which unsynchronisation never leaves: bytes stored as they are.
bool HoldsFFBeforeE0(const std::string& bytes, size_t from);

// How a size byte's top bit, which a syncsafe size never sets, is taken:
// dropped, as other readers take a size that is not syncsafe, or kept as
// part of the byte, as the frame loop reads a version 4 frame's size.
enum class TopBit { Dropped, Kept };

// Four size bytes of seven bits each, most significant first: every 7-bit
// size of a tag, an extended header or a frame is read here.
inline int64_t SyncsafeSize(const unsigned char* z, TopBit top = TopBit::Dropped) {
  const unsigned m = top == TopBit::Kept ? 0xFFu : 0x7Fu;
  return (int64_t{z[0] & m} << 21) + (int64_t{z[1] & m} << 14) + (int64_t{z[2] & m} << 7) + (z[3] & m);
}
// The same of the first four bytes of `b` (which has them).
inline int64_t SyncsafeSize(const std::string& b, TopBit top = TopBit::Dropped) {
  return SyncsafeSize(reinterpret_cast<const unsigned char*>(b.data()), top);
}
// A size below 2^28 as four 7-bit bytes.
inline std::string SyncsafeBytes(int64_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((n >> (7 * (3 - i))) & 0x7F);
  return s;
}

class TagHeader {
 public:
  // Reads the header (and the extended header of a version 3 or 4 tag) at the
  // start of the open file. A version 2.3 tag stored unsynchronised is
  // resynchronised in memory: with booReOrig False the file part reads from
  // that image (MP3File::UseImage) until the caller drops it; with booReOrig
  // True only the extended header is read from it. Nothing is ever written
  // to disk. A header whose size is not syncsafe (a size byte with bit 7
  // set) is a tag of that plain size where its frames line up to its end
  // so; any other such header is damaged, and GetHeader throws for it as
  // for any failure (VBError), Present and Version set. Throws VBError on
  // failure.
  bool GetHeader(MP3File& objMP3File, bool booReOrig = true);
  // Header bytes plus the kept extended header, for a tag body TotalTag.
  std::string CreateHeader(const std::string& TotalTag);
  // The same for a tag body of `totalSize` bytes whose first stored byte is
  // `following` (-1: the body is empty).
  std::string CreateHeader(int64_t totalSize, int following = -1);
  std::string SizeAsString() const;
  void SetSize(int64_t NewSize);

  uint8_t Version() const { return version_; }
  // Another version than the one read (a conversion) keeps only the flags
  // that version defines; the footer flag follows WritesFooter.
  void Version(uint8_t v);
  uint8_t Revision() const { return revision_; }
  int64_t Size() const { return size_; }
  bool Present() const { return present_; }
  // True also sets the identifier "ID3" and, while Version is 0, the version
  // for new tags (Settings\ID3V2Ver; 3 unless it holds 4).
  void Present(bool v);
  bool FooterPresent() const { return footerPresent_; }
  // Sets or clears the footer flag with it (version 4; a version 3 tag has
  // no footer).
  void FooterPresent(bool v);
  // A footer follows the tag written: a version 4 tag whose footer is
  // present. The header's flag 0x10 says so exactly then.
  bool WritesFooter() const { return footerPresent_ && version_ == 4; }
  bool UnSync() const { return unSync_; }
  void UnSync(bool v) { unSync_ = v; }
  bool ExtHeaderPresent() const { return extHeaderPresent_; }
  void ExtHeaderPresent(bool v);
  // The frames of the tag read from the file could not be followed to its
  // end (a frame's size runs past it, or a whole frame stands after the
  // place the frames stopped at), or a frame's unsynchronisation could not
  // be told: a tag made from what was read would lose or misread the rest,
  // so CreateHeader refuses (DamagedTagCause). A new header (the tag
  // removed) is not damaged.
  bool Damaged() const { return damaged_; }
  void Damaged(bool v) { damaged_ = v; }
  // A version 4 tag about to be written holds a frame left out of
  // unsynchronisation (V2Frame::WrittenOutsideUnsync): its header does not
  // flag every frame as unsynchronised; each frame that is carries its own flag.
  void HoldsFrameOutsideUnsync(bool v) { outsideUnsync_ = v; }
  // Whether the header CreateHeader makes flags the tag unsynchronised: as
  // the setting asks, unless a version 4 tag holds a frame left out of it.
  bool FlagsEveryFrameUnsync() const;

  // --- For the serialiser and the tools ------------------------------------
  uint8_t Flags() const { return flags_; }
  // The extended header as CreateHeader writes it (size bytes and block,
  // unsynchronised when `unsync`); "" without one. Unsynchronised, it is the
  // start of one stream with the frames: `following` is the first byte
  // stored after it (-1 for none), which decides whether an FF at its end
  // takes a 00.
  std::string ExtendedBlock(bool unsync, int following = -1) const;
  // Drops a kept extended header whose layout this version does not have
  // (its CRC and padding size could not be kept right).
  void CheckExtended();
  // Makes a kept extended header describe the tag about to be written: the
  // padding size (version 3) and the CRC where it has one (version 3: of
  // `frames`, the frames before unsynchronisation; version 4: of `frames`,
  // the frames and padding as written).
  void FixExtended(const std::string& frames, int64_t padding);

 private:
  void clear();
  void settleFlags();
  std::string id_ = std::string(3, '\0');
  uint8_t versionByte_ = 0;
  uint8_t revision_ = 0;
  uint8_t flags_ = 0;
  std::string sizeBytes_ = std::string(4, '\0');
  std::string extSizeBytes_ = std::string(4, '\0');
  bool extHeaderPresent_ = false;
  bool footerPresent_ = false;
  bool present_ = false;
  bool unSync_ = false;
  int64_t size_ = 0;
  uint8_t version_ = 0;
  std::string extBlock_;
  int64_t extSize_ = 0;
  bool damaged_ = false;
  bool outsideUnsync_ = false;
};

// Unsynchronisation as the tag and the frames apply it: FF 00 -> FF 00 00,
// then a 00 after every FF followed by a byte >= E0. And its reverse.
// A final FF gets no 00 here: the caller knows what follows it.
std::string UnsyncBytes(const std::string& in);
std::string ResyncBytes(const std::string& in);
