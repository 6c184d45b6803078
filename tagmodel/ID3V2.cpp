#include "tagmodel/ID3V2.h"

#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/TagHeader.h"
#include "tagmodel/TextCodec.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Of an identifier already upper-cased.
bool isMultiUpper(const std::string& u) {
  return u == "COMM" || u == "WCOM" || u == "POPM" || u == "USLT" || u == "TXXX" || u == "WXXX";
}

// Two frames of one kind that say the same: the same decoded text (and
// descriptor and language), or the same bytes where nothing is text.
bool sameSaying(const V2Frame& a, const V2Frame& b) {
  const std::string k = a.Kind();
  if (k != b.Kind()) return false;
  if (k == "popm") return a.User() == b.User() && a.Rating() == b.Rating() && a.Counter() == b.Counter();
  if (k == "bin") {
    // A body that cannot be read from its file says nothing known.
    try {
      return a.Content() == b.Content();
    } catch (...) {
      return false;
    }
  }
  if (k == "ldc" && a.Lan() != b.Lan()) return false;
  return id3text::FrameText(a) == id3text::FrameText(b) && id3text::FrameDescriptor(a) == id3text::FrameDescriptor(b);
}

[[noreturn]] void badIndex(const char* member) {
  throw VBError(9, QString::fromLatin1(member), QStringLiteral("Subscript out of range"));
}

}  // namespace

std::shared_ptr<V2Frame> ID3V2::Add(std::shared_ptr<V2Frame> objTagElement, const QString& Key, bool ReadOnly) {
  if (!objTagElement) throw VBError(91, QStringLiteral("ID3V2.Add"), QStringLiteral("Object variable not set"));
  if (!Key.isEmpty() && indexOf(Key) >= 0)
    throw VBError(457, QStringLiteral("ID3V2.Add"),
                  QStringLiteral("This key is already associated with an element of this collection"));
  if (!ReadOnly) {
    if (locked_)
      throw VBError(17, QStringLiteral("ID3V2.Add"),
                    QStringLiteral("The ID3v2 tag of this file has a version whose frames cannot be "
                                   "changed; remove the tag to write a new one"));
    V2Frame& nf = *objTagElement;
    const std::string id = nf.FrameHeader_FrameID();
    const std::string u = upper(id);
    const bool multi = isMultiUpper(u);
    // Identity compares decoded text: a UTF-16 descriptor holding only its
    // byte-order mark is the empty descriptor.
    const QString nDesc = (u == "COMM" || u == "USLT" || u == "TXXX" || u == "WXXX") ? id3text::FrameDescriptor(nf)
                                                                                    : QString();
    if (multi && SingleCOMMSetting && u == "COMM") {
      for (size_t i = 0; i < frames_.size();) {
        V2Frame& sf = *frames_[i].second;
        if (sf.HasFrameID(id) && (sf.Lan() != nf.Lan() || id3text::FrameDescriptor(sf) != nDesc)) {
          frames_.erase(frames_.begin() + static_cast<long>(i));
          changed_ = true;
        } else {
          ++i;
        }
      }
    }
    // Every stored frame of the same identity is replaced, so no tag ends
    // with two frames of one identity.
    bool isNew = true;
    for (size_t i = 0; i < frames_.size();) {
      V2Frame& sf = *frames_[i].second;
      bool same = sf.HasFrameID(id);
      if (same && multi) {
        if (u == "COMM" || u == "USLT") same = sf.Lan() == nf.Lan() && id3text::FrameDescriptor(sf) == nDesc;
        else if (u == "TXXX" || u == "WXXX") same = id3text::FrameDescriptor(sf) == nDesc;
        else if (u == "POPM") same = sf.User() == nf.User();
        else same = sf.Content() == nf.Content();  // WCOM
      }
      if (!same) {
        ++i;
        continue;
      }
      // Whether the two say the same is asked at most once: texts are decoded for it.
      std::optional<bool> says;
      auto saysSame = [&] {
        if (!says) says = sameSaying(sf, nf);
        return *says;
      };
      if (!isNew) {
        changed_ = true;  // a second frame of that identity goes
      } else if (u == "POPM") {
        if (nf.Remove() || nf.Rating() != sf.Rating() || nf.Counter() != sf.Counter()) changed_ = true;
      } else if (u != "WCOM") {
        // The same text in another encoding is no change.
        if (nf.Remove() || !saysSame()) changed_ = true;
      }
      if (isNew && !nf.Remove() && sf.Unedited() && saysSame()) nf.AdoptOriginal(sf);
      frames_.erase(frames_.begin() + static_cast<long>(i));
      isNew = false;
    }
    if (isNew && !nf.Remove()) changed_ = true;
  }
  frames_.emplace_back(Key, objTagElement);
  return objTagElement;
}

void ID3V2::ClearFrames() {
  for (size_t i = 0; i < frames_.size();) {
    if (frames_[i].second->Remove()) frames_.erase(frames_.begin() + static_cast<long>(i));
    else ++i;
  }
}

int ID3V2::indexOf(const QString& key) const {
  for (size_t i = 0; i < frames_.size(); ++i)
    if (!frames_[i].first.isEmpty() && frames_[i].first == key) return static_cast<int>(i);
  return -1;
}

V2Frame& ID3V2::Item(int vntIndexKey) const { return *ItemPtr(vntIndexKey); }

std::shared_ptr<V2Frame> ID3V2::ItemPtr(int vntIndexKey) const {
  if (vntIndexKey < 1 || vntIndexKey > Count()) badIndex("ID3V2.Item");
  return frames_[static_cast<size_t>(vntIndexKey - 1)].second;
}

V2Frame& ID3V2::Item(const QString& vntIndexKey) const {
  const int i = indexOf(vntIndexKey);
  if (i < 0) badIndex("ID3V2.Item");
  return *frames_[static_cast<size_t>(i)].second;
}

void ID3V2::Remove(int vntIndexKey) {
  if (vntIndexKey < 1 || vntIndexKey > Count()) badIndex("ID3V2.Remove");
  frames_.erase(frames_.begin() + (vntIndexKey - 1));
}

void ID3V2::Remove(const QString& vntIndexKey) {
  const int i = indexOf(vntIndexKey);
  if (i < 0) badIndex("ID3V2.Remove");
  frames_.erase(frames_.begin() + i);
}

int64_t ID3V2::Image::Size() const {
  int64_t n = 0;
  for (const Piece& p : pieces) n += p.from >= 0 ? p.len : static_cast<int64_t>(p.bytes.size());
  return n;
}

std::string ID3V2::CreateID3V2(TagHeader& V2TagHeader, const TagHeader& V2Check, Placement* placed) {
  Image image = create(V2TagHeader, V2Check, nullptr, Order::List, placed);
  if (image.pieces.size() == 1) return std::move(image.pieces.front().bytes);
  std::string out;
  out.reserve(static_cast<size_t>(image.Size()));
  for (const Image::Piece& p : image.pieces) out += p.bytes;
  return out;
}

ID3V2::Image ID3V2::CreateTag(TagHeader& V2TagHeader, const TagHeader& V2Check, const MP3File& file, Order order,
                              Placement* placed) {
  return create(V2TagHeader, V2Check, &file, order, placed);
}

ID3V2::Image ID3V2::create(TagHeader& V2TagHeader, const TagHeader& V2Check, const MP3File* file, Order order,
                           Placement* placed) {
  Placement own;
  Placement& moved = placed ? *placed : own;
  moved.clear();
  // A kept extended header must describe the new frames (its CRC, its
  // padding size), or go.
  V2TagHeader.CheckExtended();
  const bool keptExt3 = V2TagHeader.ExtHeaderPresent() && V2TagHeader.Version() == 3;
  const bool unsyncTag = V2TagHeader.Version() == 3 && UnSyncSetting;
  // The CRC of a kept extended header and a tag unsynchronised as a whole
  // are made of every byte: then every body is read.
  const MP3File* src = V2TagHeader.ExtHeaderPresent() || unsyncTag ? nullptr : file;

  // Each frame once: its bytes, or its header followed by a body left in
  // the file. The bytes of all frames are made into one buffer, in the
  // collection's order, and each frame notes its stretch of it.
  struct Made {
    const std::shared_ptr<V2Frame>* frame;
    size_t at = 0;
    size_t len = 0;
    int64_t bodyAt = -1;
    int64_t bodyLen = 0;
    int64_t Size() const { return static_cast<int64_t>(len) + bodyLen; }
  };
  std::vector<Made> made;
  made.reserve(frames_.size());
  std::string all;
  all.reserve(frames_.size() * 64 + 1024);
  bool anyLarge = false;
  bool outsideUnsync = false;
  size_t bodies = 0;
  for (auto& [key, frame] : frames_) {
    Made m;
    m.frame = &frame;
    m.at = all.size();
    m.len = frame->AppendFrame(V2TagHeader, src, &m.bodyAt, &all);
    outsideUnsync = outsideUnsync || (m.len > 0 && frame->WrittenOutsideUnsync());
    if (m.bodyAt >= 0) {
      m.bodyLen = frame->FrameHeader_Size();
      ++bodies;
    }
    if (m.Size() <= 0) continue;
    anyLarge = anyLarge || m.Size() >= V2Frame::kLeftInFile;
    made.push_back(m);
  }
  V2TagHeader.HoldsFrameOutsideUnsync(outsideUnsync);
  if (!V2TagHeader.FlagsEveryFrameUnsync()) {
    // A frame the tag's flag alone unsynchronised says so itself where the
    // tag written does not: its stored bytes then still read as they did.
    for (const Made& m : made)
      if ((*m.frame)->WrittenByTagUnsync()) all[m.at + 9] = static_cast<char>(all[m.at + 9] | 0x02);
  }
  std::vector<const Made*> ordered;
  // Without a large frame, the large ones leading is the collection's order.
  const bool listOrder = order == Order::List || !anyLarge;
  if (!listOrder) {
    ordered.reserve(made.size());
    // Of each identifier, the large frames before its first small one lead.
    // A large frame after a small one of its identifier must stay after it:
    // such identifiers come next, all their other frames in the
    // collection's order, and the rest of the small frames last, where
    // changes usually fall.
    std::vector<std::string> smallSeen, pinned;
    std::vector<bool> leads(made.size(), false);
    auto has = [](const std::vector<std::string>& v, const std::string& id) {
      return std::find(v.begin(), v.end(), id) != v.end();
    };
    for (size_t i = 0; i < made.size(); ++i) {
      const std::string id = (*made[i].frame)->FrameHeader_FrameID();
      const bool large = made[i].Size() >= V2Frame::kLeftInFile;
      if (large && !has(smallSeen, id)) leads[i] = true;
      else if (!large && !has(smallSeen, id)) smallSeen.push_back(id);
      else if (large && !has(pinned, id)) pinned.push_back(id);
    }
    for (size_t i = 0; i < made.size(); ++i)
      if (leads[i]) ordered.push_back(&made[i]);
    for (size_t i = 0; i < made.size(); ++i)
      if (!leads[i] && has(pinned, (*made[i].frame)->FrameHeader_FrameID())) ordered.push_back(&made[i]);
    for (size_t i = 0; i < made.size(); ++i)
      if (!leads[i] && !has(pinned, (*made[i].frame)->FrameHeader_FrameID())) ordered.push_back(&made[i]);
  }
  // Some readers stop at a frame whose identifier is not four capitals or
  // digits: every such frame goes after all well-formed ones, in its own
  // order, so that a changed or new frame (added last) stands where every
  // reader finds it.
  const auto wellFormed = [](const Made* m) { return FrameHeader::WellFormedID((*m->frame)->FrameHeader_FrameID()); };
  const bool asMade = listOrder && std::is_partitioned(made.begin(), made.end(),
                                                       [&](const Made& m) { return wellFormed(&m); });
  if (listOrder && !asMade)
    for (const Made& m : made) ordered.push_back(&m);
  if (!asMade) std::stable_partition(ordered.begin(), ordered.end(), wellFormed);

  // The new tag takes exactly the old tag's bytes when it fits: the old
  // footer's bytes count, a new footer and a kept extended header need room
  // (taken off below, once the frames that follow it are made).
  // Without a tag on disk the room is nothing, less a new footer's bytes: a
  // new tag with a footer always gets padding.
  int64_t room = -(V2TagHeader.WritesFooter() ? int64_t{10} : 0);
  if (V2Check.Present()) room += V2Check.Size() + (V2Check.FooterPresent() ? 10 : 0);

  // The frames as pieces: bytes, and bodies left in the file.
  Image image;
  image.anyLarge = anyLarge;
  image.pieces.reserve(2 + 2 * bodies);
  image.pieces.emplace_back();  // the header goes here
  image.pieces.emplace_back();
  int64_t L = 0;  // bytes of frames so far
  auto place = [&](const Made& m) {
    const V2Frame& frame = **m.frame;
    if (frame.StoredBodyWrittenAt() >= 0 && frame.LeftInFile())
      moved.emplace_back(*m.frame, L + frame.StoredBodyWrittenAt());
    L += static_cast<int64_t>(m.len);
    if (m.bodyAt >= 0) {
      Image::Piece body;
      body.from = m.bodyAt;
      body.len = m.bodyLen;
      image.pieces.push_back(std::move(body));
      image.pieces.emplace_back();
      L += m.bodyLen;
    }
  };
  if (asMade && bodies == 0) {
    // The buffer is the tag's frames as they stand: taken whole, with room
    // made for the padding, the header and a footer, the tag's whole size.
    for (const Made& m : made) place(m);
    all.reserve(static_cast<size_t>(std::max<int64_t>(room, L + 1024) + 32));
    image.pieces.back().bytes = std::move(all);
  } else {
    auto copy = [&](const Made& m) {
      image.pieces.back().bytes.append(all, m.at, m.len);
      place(m);
    };
    image.pieces.back().bytes.reserve(all.size() + 1024);
    if (asMade) {
      for (const Made& m : made) copy(m);
    } else {
      for (const Made* m : ordered) copy(*m);
    }
  }
  made.clear();
  std::string plain;
  // The first byte stored after a kept extended header (-1: none).
  int following = -1;
  if (!src) {
    // Every byte is in the one piece after the header.
    std::string& frames = image.pieces[1].bytes;
    if (keptExt3) plain = frames;
    if (unsyncTag) {
      // The extended header, the frames and the padding are one stream: an
      // FF at the end of the frames is followed by padding or by the audio,
      // and either would make it a sync or an escape, so a 00 goes after it.
      frames = UnsyncBytes(frames);
      if (!frames.empty() && static_cast<unsigned char>(frames.back()) == 0xFF) frames += '\0';
      L = static_cast<int64_t>(frames.size());
      moved.clear();  // no body stands in the tag as it is stored
    }
    if (!frames.empty()) following = static_cast<unsigned char>(frames.front());
  }
  // A body left in the file that the new tag does not hold byte for byte is
  // read now, while the file is still the one read: the save changes it.
  holdUnplaced(moved);

  auto extLength = [&] {
    return static_cast<int64_t>(V2TagHeader.ExtendedBlock(unsyncTag, following).size());
  };
  const int64_t roomWithExt = room;
  bool ext3 = V2TagHeader.ExtHeaderPresent() && V2TagHeader.Version() == 3;
  int64_t padding = 0;
  // The padding size a kept version 3 extended header gives.
  int64_t said = 0;
  for (;;) {
    const int64_t ext = extLength();
    room = roomWithExt - (V2Check.Present() ? ext : 0);
    if (L <= room) {
      padding = room - L;
    } else {
      padding = 1024 - (L % 1024);
      const int64_t t = V2TagHeader.WritesFooter() ? 20 : 10;
      if (padding > t) padding -= t;
      else padding += 1024 - t;
    }
    said = padding;
    if (ext3 && unsyncTag && V2Check.Present() && L <= room) {
      // Unsynchronised, the extended header's length follows the padding size
      // it holds. Its length and the padding fill the room they had where a
      // padding size makes them add up; where none does (rare), the largest
      // that fits is given, and the few zeros more read as padding all the same.
      const int64_t space = room + ext - L;
      int64_t p = padding;
      int64_t best = -1, bestExt = ext;
      for (int round = 0; round < 8 && p >= 0; ++round) {
        V2TagHeader.FixExtended(plain, p);
        const int64_t e = extLength();
        if (p + e == space || (p + e < space && p > best)) {
          best = p;
          bestExt = e;
        }
        if (p + e == space) break;
        p = space - e;
      }
      if (best >= 0) {
        said = best;
        padding = space - bestExt;
      }
    }
    if (!(ext3 && unsyncTag)) break;
    // Other readers take a version 3 extended header as it lies, though
    // unsynchronisation runs through it: an escape within it (its flags or
    // CRC holding FF 00, or FF and a byte of E0 or more) moves every frame
    // for them. It holds nothing but its flags and the CRC and padding size
    // made here, so such a tag is written without it. An escape after its
    // last byte comes only before padding (a frame begins with a letter or
    // digit), which reads the same either way.
    V2TagHeader.FixExtended(plain, said);
    const std::string block = V2TagHeader.ExtendedBlock(false);
    if (UnsyncBytes(block) == block) break;
    V2TagHeader.ExtHeaderPresent(false);
    ext3 = false;
  }
  image.pieces.back().bytes.append(static_cast<size_t>(padding), '\0');
  if (V2TagHeader.ExtHeaderPresent()) {
    // Only made without a body left in the file: one piece of frames.
    const std::string& frames = image.pieces[1].bytes;
    V2TagHeader.FixExtended(ext3 ? plain : frames, ext3 ? said : padding);
  }
  if (following < 0 && padding > 0) following = 0;
  const std::string header = V2TagHeader.CreateHeader(L + padding, following);
  for (auto& m : moved) m.second += static_cast<int64_t>(header.size());
  image.pieces.front().bytes = header;
  if (V2TagHeader.WritesFooter()) image.pieces.back().bytes += "3DI" + header.substr(3, 7);
  // Pieces of bytes next to each other are one.
  std::vector<Image::Piece> joined;
  for (Image::Piece& p : image.pieces) {
    if (p.from < 0 && p.bytes.empty()) continue;
    if (p.from < 0 && !joined.empty() && joined.back().from < 0) {
      // The header goes in front of the frames where they lie.
      std::string& before = joined.back().bytes;
      if (before.size() < p.bytes.size()) {
        p.bytes.insert(0, before);
        before.swap(p.bytes);
      } else {
        before += p.bytes;
      }
    } else {
      joined.push_back(std::move(p));
    }
  }
  image.pieces = std::move(joined);
  return image;
}

void ID3V2::holdUnplaced(const Placement& placed) {
  for (auto& [key, frame] : frames_) {
    if (!frame->LeftInFile()) continue;
    bool isPlaced = false;
    for (const auto& p : placed) isPlaced = isPlaced || p.first == frame;
    // An edited frame never writes its stored body again.
    if (!isPlaced && frame->Unedited()) frame->HoldStoredBody();
  }
}

void ID3V2::HoldStoredBodies() { holdUnplaced(Placement()); }

void ID3V2::FollowOwnChanges(const std::vector<OwnChange>& chain, MP3File& file) {
  if (chain.empty()) return;
  std::vector<std::pair<std::shared_ptr<V2Frame>, int64_t>> found;
  for (const auto& [key, frame] : frames_) {
    int64_t at = 0, len = 0;
    if (!frame->StoredBodyPlace(file, &at, &len)) continue;
    for (const OwnChange& c : chain) {
      at = c.Follow(at, len);
      if (at < 0) break;
    }
    if (at >= 10) found.emplace_back(frame, at);
  }
  // Places noted before are out of date but for those found again.
  file.CountRewrite();
  for (const auto& [frame, at] : found) {
    // The header that other save wrote before the body: what a read of the
    // body checks from now on.
    std::string head;
    if (file.ReadAt(at - 10, 10, &head)) frame->StoredBodyFound(at, file.Rewrites(), std::move(head));
  }
}

void ID3V2::Saved(const Placement& placed, MP3File& file) {
  file.CountRewrite();
  for (const auto& [frame, at] : placed)
    if (frame->LeftIn(file)) frame->StoredBodyMovedTo(at, file.Rewrites());
}
