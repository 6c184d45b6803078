#include "tagmodel/TagHeader.h"

#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/FrameHeader.h"
#include "tagmodel/FrameWalk.h"
#include "tagmodel/MP3File.h"

#include <algorithm>
#include <zlib.h>
#include <cerrno>
#include <cstring>

namespace {

// A tag that cannot be read, and must not be rewritten from what little
// was. Where its header contradicts itself the tag cannot be removed either
// (its end is not known), so the cause offers no way out there.
[[noreturn]] void damaged(const char* what, bool removable = false) {
  throw VBError(5, QStringLiteral("TagHeader.GetHeader"),
                QStringLiteral("Invalid procedure call or argument: ") + QString::fromLatin1(what),
                removable ? DamagedTagCause() : QStringLiteral("damaged ID3v2 tag"));
}

int64_t base256(const std::string& b) {
  int64_t v = 0;
  for (unsigned char c : b) v = v * 256 + c;
  return v;
}

// Walks the frames of a tag's body (the `n` bytes after its header, which
// `at(pos, len)` gives) from `pos` on, as the frame loop reads them: each
// frame's size, read as a plain number or (`plainSizes` false) as a version
// 4 size is read, ends within the body, and the walk ends at the body's end
// or at zeros that run to it. The number of frames passed; -1 where a size
// runs past the body, bytes that are no zeros stand where no frame header
// fits, or (`wellFormed`) an identifier is not a well-formed one.
template <typename At>
int64_t walkFrames(const At& at, int64_t n, int64_t pos, bool plainSizes, bool wellFormed) {
  const std::string nul(4, '\0');
  int64_t frames = 0;
  const int64_t stop = framewalk::Walk(at, pos, n, [&](int64_t p, const std::string& hd) {
    using framewalk::Met;
    if (n - p < 10 || hd.compare(0, 4, nul) == 0) return framewalk::Step{Met::Padding};
    if (wellFormed && !FrameHeader::WellFormedID(hd.substr(0, 4))) return framewalk::Step{Met::NoFrame};
    const std::string sizeBytes = hd.substr(4, 4);
    const int64_t size = plainSizes ? base256(sizeBytes) : SyncsafeSize(sizeBytes, TopBit::Kept);
    if (size > n - p - 10) return framewalk::Step{Met::NoFrame};
    ++frames;
    return framewalk::Step{Met::Frame, size};
  });
  if (stop < 0) return -1;
  // Padding: zeros to the end, looked at a window at a time.
  constexpr int64_t kWindow = 64 * 1024;
  for (int64_t z = stop; z < n; z += kWindow)
    if (at(z, std::min(kWindow, n - z)).find_first_not_of('\0') != std::string::npos) return -1;
  return frames;
}

auto bytesOf(const std::string& s) {
  return [&s](int64_t pos, int64_t len) { return s.substr(static_cast<size_t>(pos), static_cast<size_t>(len)); };
}

// Whether the version 2.3 frames in `body` (the tag after its header, with
// the extended header of `ext`) follow one another within the tag, as the
// frame loop reads them, up to its end or to padding (NUL bytes to the end).
bool framesChain(const std::string& body, bool ext) {
  size_t pos = 0;
  if (ext) {
    if (body.size() < 4) return false;
    pos = 4 + static_cast<size_t>(base256(body.substr(0, 4)));
  }
  const size_t n = body.size();
  if (pos > n) return false;
  return walkFrames(bytesOf(body), static_cast<int64_t>(n), static_cast<int64_t>(pos), true, false) >= 0;
}

// Whether a tag whose header gives a size that is not syncsafe was written
// with that size as a plain number, as some programs do: taken so, its
// `size` bytes hold at least one frame, and its frames, each of a
// well-formed identifier, follow one another up to its end or to padding
// that runs to it (version 4: with every frame size read as the frame
// loop reads it, or every one plain; a version 2.3 tag flagged as
// unsynchronised: as stored, or resynchronised). Read with its size bytes'
// top bits dropped, as other readers take it, such a tag ends within a
// frame or leaves frames out, and a save could only lose or misplace them;
// read as a plain size that does not line up, it would reach into bytes
// nobody can prove are the tag's.
bool plainSizeLinesUp(MP3File& f, uint8_t version, bool ext, bool unsync, int64_t size) {
  // A tag no syncsafe size could give is never written again.
  if ((version != 3 && version != 4) || 10 + size > f.FileLen() || size >= (int64_t{1} << 28)) return false;
  try {
    auto fileAt = [&f](int64_t pos, int64_t len) {
      f.FilePos(11 + pos);
      return f.Read(len);
    };
    // Where the frames begin, after an extended header.
    auto first = [&](const std::string& lead) -> int64_t {
      if (!ext) return 0;
      if (lead.size() < 4) return -1;
      return version == 3 ? 4 + base256(lead.substr(0, 4)) : SyncsafeSize(lead, TopBit::Kept);
    };
    const int64_t from = first(fileAt(0, std::min<int64_t>(4, size)));
    if (from >= 0 && from <= size &&
        (walkFrames(fileAt, size, from, true, true) > 0 ||
         (version == 4 && walkFrames(fileAt, size, from, false, true) > 0)))
      return true;
    if (version == 3 && unsync) {
      f.FilePos(11);
      const std::string resynced = ResyncBytes(f.Read(size));
      const int64_t at = first(resynced);
      const int64_t n = static_cast<int64_t>(resynced.size());
      if (at >= 0 && at <= n && walkFrames(bytesOf(resynced), n, at, true, true) > 0) return true;
    }
  } catch (...) {
    // What cannot be read proves nothing.
  }
  return false;
}

}  // namespace

bool HoldsFFBeforeE0(const std::string& bytes, size_t from) {
  const size_t n = bytes.size();
  // Only the FF bytes matter: the rest is skipped a block at a time, which
  // for a tag with a picture is most of it.
  const char* const begin = bytes.data();
  for (size_t i = from; i + 1 < n;) {
    const void* ff = std::memchr(begin + i, 0xFF, n - 1 - i);
    if (!ff) break;
    i = static_cast<size_t>(static_cast<const char*>(ff) - begin);
    if (static_cast<unsigned char>(bytes[i + 1]) >= 0xE0) return true;
    ++i;
  }
  return false;
}

namespace {

// Whether a version 2.3 tag flagged as unsynchronised was stored as it is:
// its frames hold an FF followed by a byte of E0 or more, which
// unsynchronisation never leaves, or they follow one another only as
// stored, not resynchronised. Such a tag is read as stored, as other readers
// do; decoded, its frames would be misframed and a save would write the
// misreading back. Where it was not, `resynced` holds the decoded bytes the
// look made, so that the reader need not decode the tag a second time.
bool storedPlain(const std::string& raw, bool ext, std::string* resynced) {
  const size_t n = raw.size();
  // The frames are looked at, not an extended header before them (other
  // readers take that as it lies).
  size_t from = 0;
  if (ext && n >= 4) from = static_cast<size_t>(std::min<int64_t>(4 + base256(raw.substr(0, 4)), n));
  if (HoldsFFBeforeE0(raw, from)) return true;
  *resynced = ResyncBytes(raw);
  return !framesChain(*resynced, ext) && framesChain(raw, ext);
}

}  // namespace

std::string UnsyncBytes(const std::string& in) {
  if (in.size() < 2) return in;
  std::string out;
  out.reserve(in.size() + in.size() / 64 + 4);
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    out += static_cast<char>(b);
    if (b == 0xFF && i + 1 < n) {
      const unsigned char nx = static_cast<unsigned char>(in[i + 1]);
      if (nx == 0x00 || nx >= 0xE0) out += '\0';
    }
  }
  return out;
}

std::string ResyncBytes(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  // Copied a stretch at a time, up to and with each FF; a 00 right after
  // an FF is the one unsynchronisation put there, and is left out. Tags
  // with pictures are long and hold few FF bytes: a byte at a time, this
  // was a good part of reading them.
  const char* p = in.data();
  const char* const end = p + in.size();
  while (p < end) {
    const void* ff = std::memchr(p, 0xFF, static_cast<size_t>(end - p));
    if (!ff) {
      out.append(p, static_cast<size_t>(end - p));
      break;
    }
    const char* next = static_cast<const char*>(ff) + 1;
    out.append(p, static_cast<size_t>(next - p));
    if (next < end && *next == '\0') ++next;
    p = next;
  }
  return out;
}

void TagHeader::clear() { *this = TagHeader(); }

bool TagHeader::GetHeader(MP3File& objMP3File, bool booReOrig) {
  clear();
  objMP3File.FilePos(1);
  const std::string h = objMP3File.Read(10);
  // Only the exact bytes "ID3" start a tag: other programs take no other.
  if (h.compare(0, 3, "ID3") != 0) {
    clear();
    return true;
  }
  present_ = true;
  id_ = h.substr(0, 3);
  versionByte_ = static_cast<uint8_t>(h[3]);
  revision_ = static_cast<uint8_t>(h[4]);
  flags_ = static_cast<uint8_t>(h[5]);
  sizeBytes_ = h.substr(6, 4);
  version_ = versionByte_;
  size_ = SyncsafeSize(sizeBytes_, TopBit::Kept);  // a top bit set is looked at below
  if (version_ == 3 && (flags_ & 0x40)) extHeaderPresent_ = true;
  if (version_ == 4) {
    if (flags_ & 0x40) extHeaderPresent_ = true;
    if (flags_ & 0x10) footerPresent_ = true;
  }
  if (flags_ & 0x80) unSync_ = true;
  const auto* sizeField = reinterpret_cast<const unsigned char*>(sizeBytes_.data());
  if ((sizeField[0] | sizeField[1] | sizeField[2] | sizeField[3]) & 0x80) {
    // A size that is not syncsafe. Taken as a plain number where the frames
    // line up to its end so (the size bytes stay as read, so that a tag
    // nobody changed is not written again; one written anew gets a
    // syncsafe size). Any other such header tells no end of the tag: no
    // tag is read or written from it, nor is one put in front of it, nor
    // is it cut off. Other readers take the tag to end where the size with
    // its top bits dropped says: the audio is looked for after that.
    const int64_t plain = base256(sizeBytes_);
    if (!plainSizeLinesUp(objMP3File, version_, extHeaderPresent_, unSync_, plain)) {
      size_ = SyncsafeSize(sizeField);
      // Nothing of it is read, resynchronised or not: the file is listed
      // with its tag refused, as any damaged tag is.
      unSync_ = false;
      damaged("tag size not syncsafe");
    }
    size_ = plain;
  }

  // The tag's bytes never extend past the end of the file.
  const int64_t tagBytes = std::max<int64_t>(0, std::min<int64_t>(size_, objMP3File.FileLen() - 10));

  // The tag is read whole once and kept, with a footer and the start of
  // the audio, where the search for its first frame looks: the frames, the
  // audio and a save's look at the tag then read no more.
  constexpr int64_t kAudioLead = 8 * 1024;
  objMP3File.HoldStart(10 + tagBytes + (footerPresent_ ? 10 : 0), kAudioLead);

  std::string resynced;  // the resynchronised body of an unsynchronised 2.3 tag
  bool haveResynced = false;
  std::string raw;
  if (version_ == 3 && unSync_) {
    objMP3File.FilePos(11);
    raw = objMP3File.Read(tagBytes);
    if (storedPlain(raw, extHeaderPresent_, &resynced)) unSync_ = false;
  }
  if (version_ == 3 && unSync_) {
    // Decoded already by the look at how the tag was stored.
    std::string().swap(raw);
    haveResynced = true;
    if (!booReOrig) {
      // The frame reader works on the resynchronised tag held in memory: no
      // copy on disk, so nothing can be left behind, not even by a kill.
      objMP3File.UseImage(std::string(10, '\0') + resynced);
      haveResynced = false;  // read from the image from now on
    }
    unSync_ = false;
  }

  objMP3File.FilePos(11);
  if ((version_ == 4 || (version_ == 3 && !unSync_)) && extHeaderPresent_) {
    std::string sizeField;
    if (haveResynced) sizeField = resynced.substr(0, 4);
    else sizeField = objMP3File.Read(4);
    sizeField.resize(4, '\0');
    int64_t blockLen;
    if (version_ == 3) {
      extSize_ = base256(sizeField);
      blockLen = extSize_;
    } else {
      // A size byte with its top bit set is read one way here and another
      // by readers that drop it: where the frames begin is not known.
      if ((sizeField[0] | sizeField[1] | sizeField[2] | sizeField[3]) & 0x80)
        damaged("extended header size not syncsafe");
      extSize_ = SyncsafeSize(sizeField);
      if (extSize_ < 4) damaged("extended header shorter than its size field");
      blockLen = extSize_ - 4;
    }
    // An extended header never reaches beyond the tag.
    if (blockLen > size_ - 4 || blockLen > tagBytes) damaged("extended header longer than the tag");
    extSizeBytes_ = sizeField;
    if (haveResynced) extBlock_ = resynced.substr(4, static_cast<size_t>(blockLen));
    else extBlock_ = objMP3File.Read(blockLen);
  }
  if (haveResynced) {
    // Read in memory for the caller's size questions; the file is the real one.
    unSync_ = true;
    objMP3File.FilePos(11);
  }
  return true;
}

std::string TagHeader::ExtendedBlock(bool unsync, int following) const {
  if (!extHeaderPresent_) return std::string();
  std::string ext;
  if (extSize_ != 0) ext = extSizeBytes_;
  ext += extBlock_;
  if (unsync) {
    ext = UnsyncBytes(ext);
    // Padding, the audio or a high byte after a final FF would read as a
    // sync or as an escape.
    if (!ext.empty() && static_cast<unsigned char>(ext.back()) == 0xFF &&
        (following <= 0 || following >= 0xE0))
      ext += '\0';
  }
  return ext;
}

void TagHeader::CheckExtended() {
  if (!extHeaderPresent_) return;
  bool ok = false;
  if (version_ == 3) {
    ok = (extBlock_.size() == 6 || extBlock_.size() == 10) &&
         ((static_cast<unsigned char>(extBlock_[0]) & 0x80) != 0) == (extBlock_.size() == 10);
  } else if (version_ == 4) {
    ok = extBlock_.size() >= 2 && extBlock_[0] == '\1';
    if (ok) {
      const auto flags = static_cast<unsigned char>(extBlock_[1]);
      size_t at = 2;
      const int lengths[3] = {0, 5, 1};  // update, CRC, restrictions
      const unsigned char bits[3] = {0x40, 0x20, 0x10};
      for (int i = 0; i < 3 && ok; ++i) {
        if (!(flags & bits[i])) continue;
        ok = at < extBlock_.size() && static_cast<unsigned char>(extBlock_[at]) == lengths[i] &&
             at + 1 + lengths[i] <= extBlock_.size();
        at += 1 + lengths[i];
      }
      ok = ok && at == extBlock_.size() && (flags & 0x8F) == 0;
    }
  }
  if (!ok) ExtHeaderPresent(false);
}

void TagHeader::FixExtended(const std::string& frames, int64_t padding) {
  if (!extHeaderPresent_) return;
  const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(frames.data()),
                            static_cast<uInt>(frames.size()));
  if (version_ == 3 && extBlock_.size() >= 6) {
    for (int i = 0; i < 4; ++i) extBlock_[2 + i] = static_cast<char>((padding >> (8 * (3 - i))) & 0xFF);
    if (extBlock_.size() >= 10)
      for (int i = 0; i < 4; ++i) extBlock_[6 + i] = static_cast<char>((crc >> (8 * (3 - i))) & 0xFF);
  } else if (version_ == 4 && extBlock_.size() >= 2) {
    const auto flags = static_cast<unsigned char>(extBlock_[1]);
    if (!(flags & 0x20)) return;
    const size_t at = 2 + ((flags & 0x40) ? 1 : 0) + 1;  // the CRC's five bytes
    if (at + 5 > extBlock_.size()) return;
    const uint64_t v = crc;
    for (int i = 0; i < 5; ++i) extBlock_[at + i] = static_cast<char>((v >> (7 * (4 - i))) & 0x7F);
  }
}

bool TagHeader::FlagsEveryFrameUnsync() const { return UnSyncSetting && !(version_ == 4 && outsideUnsync_); }

std::string TagHeader::CreateHeader(const std::string& TotalTag) {
  return CreateHeader(static_cast<int64_t>(TotalTag.size()),
                      TotalTag.empty() ? -1 : static_cast<unsigned char>(TotalTag.front()));
}

std::string TagHeader::CreateHeader(int64_t totalSize, int following) {
  if (damaged_) damaged("frames could not be followed to the end of the tag", true);
  settleFlags();
  unSync_ = FlagsEveryFrameUnsync();
  if (unSync_) flags_ |= 0x80;
  else flags_ &= static_cast<uint8_t>(~0x80);
  // Only a version 3 tag is unsynchronised as a whole; a version 4 tag's
  // frames carry their own, and its extended header is read as it lies.
  const std::string ext = ExtendedBlock(unSync_ && version_ == 3, following);
  // An extended header that kept no bytes is not written, and not announced.
  if (ext.empty()) flags_ &= static_cast<uint8_t>(~0x40);
  SetSize(totalSize + static_cast<int64_t>(ext.size()));
  std::string out = id_;
  out += static_cast<char>(version_);
  out += static_cast<char>(revision_);
  out += static_cast<char>(flags_);
  out += sizeBytes_;
  out += ext;
  return out;
}

std::string TagHeader::SizeAsString() const { return sizeBytes_; }

void TagHeader::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize >= (int64_t{1} << 28))
    throw VBError(kErrOverflow, QStringLiteral("TagHeader.SetSize"), QStringLiteral("Overflow"),
                  QStringLiteral("ID3v2 tag too large"));
  size_ = NewSize;
  sizeBytes_ = SyncsafeBytes(NewSize);
}

namespace {
// The header flags a version defines: unsynchronisation, extended header,
// experimental, and (version 4) footer present.
uint8_t definedFlags(uint8_t version) { return version == 4 ? 0xF0 : version == 3 ? 0xE0 : 0xFF; }
}  // namespace

void TagHeader::settleFlags() {
  // A header converted to another version than the one read carries only
  // flags that version defines; one read keeps the others as they were.
  if (present_ && version_ != versionByte_) flags_ &= definedFlags(version_);
  // The footer flag says what is written: a footer follows the tag where,
  // and only where, the flag is set.
  if (WritesFooter()) flags_ |= 0x10;
  else if (version_ == 4 || version_ != versionByte_) flags_ &= static_cast<uint8_t>(~0x10);
}

void TagHeader::Version(uint8_t v) {
  version_ = v;
  settleFlags();
}

void TagHeader::Present(bool v) {
  present_ = v;
  if (v) {
    id_ = "ID3";
    if (version_ == 0) version_ = static_cast<uint8_t>(NewTagVersion());
  }
}

void TagHeader::FooterPresent(bool v) {
  footerPresent_ = v;
  settleFlags();
}

void TagHeader::ExtHeaderPresent(bool v) {
  if (v) return;
  extHeaderPresent_ = false;
  extBlock_.clear();
  extSize_ = 0;
  flags_ &= static_cast<uint8_t>(~0x40);
}
