#include "tagmodel/V2Frames.h"

#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/TagHeader.h"
#include "tagmodel/modZLib.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

bool wide(uint8_t enc) { return enc == 1 || enc == 2; }

int64_t base256(const std::string& b) {
  int64_t v = 0;
  for (unsigned char c : b) v = v * 256 + c;
  return v;
}

// Position of the terminator of a text starting at `from`: a NUL byte, or for
// UTF-16 a 00 00 pair at an even distance from `from`. npos when there is none.
size_t findTerminator(const std::string& s, size_t from, bool isWide) {
  if (!isWide) return s.find('\0', from);
  for (size_t i = from; i + 1 < s.size(); i += 2)
    if (s[i] == '\0' && s[i + 1] == '\0') return i;
  return std::string::npos;
}

// Drops one final terminator of a text: a NUL byte, or 00 00 from a UTF-16
// text of even length (an odd UTF-16 text loses a single stray NUL).
void dropFinalTerminator(std::string& s, bool isWide) {
  if (s.empty() || s.back() != '\0') return;
  if (isWide && s.size() % 2 == 0) {
    if (s.size() >= 2 && s[s.size() - 2] == '\0') s.resize(s.size() - 2);
    return;
  }
  s.pop_back();
}

bool endsWithTerminator(const std::string& s, bool isWide) {
  if (isWide) return s.size() >= 2 && s.size() % 2 == 0 && s[s.size() - 1] == '\0' && s[s.size() - 2] == '\0';
  return !s.empty() && s.back() == '\0';
}

std::string terminatorFor(bool isWide) { return isWide ? std::string(2, '\0') : std::string(1, '\0'); }

// Whether the bytes of `body` from `from` on hold what unsynchronisation
// never leaves: an FF followed by a byte of E0 or more, or an FF at the end.
bool CannotBeUnsynchronised(const std::string& body, size_t from) {
  const size_t n = body.size();
  if (n > from && static_cast<unsigned char>(body[n - 1]) == 0xFF) return true;
  return HoldsFFBeforeE0(body, from);
}

}  // namespace

// ---------------------------------------------------------------------------
// Members by name

void V2Frame::noMember(const char* name) {
  throw VBError(kErrNoSuchMember, QString::fromLatin1(name),
                QStringLiteral("Object doesn't support this property or method"));
}

std::string V2Frame::Content() const { noMember("Content"); }
void V2Frame::Content(const std::string&) { noMember("Content"); }
std::string V2Frame::Descriptor() const { noMember("Descriptor"); }
void V2Frame::Descriptor(const std::string&) { noMember("Descriptor"); }
std::string V2Frame::Lan() const { noMember("Lan"); }
void V2Frame::Lan(const std::string&) { noMember("Lan"); }
uint8_t V2Frame::TextEnc() const { noMember("TextEnc"); }
void V2Frame::TextEnc(uint8_t) { noMember("TextEnc"); }
std::string V2Frame::User() const { noMember("User"); }
void V2Frame::User(const std::string&) { noMember("User"); }
uint8_t V2Frame::Rating() const { noMember("Rating"); }
void V2Frame::Rating(uint8_t) { noMember("Rating"); }
std::string V2Frame::Counter() const { noMember("Counter"); }
void V2Frame::Counter(const std::string&) { noMember("Counter"); }

namespace {
// Holds a frame's setters to untrimmed texts while it lives.
struct Untrimmed {
  explicit Untrimmed(bool& flag) : flag_(flag) { flag_ = true; }
  ~Untrimmed() { flag_ = false; }
  bool& flag_;
};
}  // namespace

void V2Frame::ContentAsIs(const std::string& v) {
  Untrimmed hold(asIs_);
  Content(v);
}

void V2Frame::DescriptorAsIs(const std::string& v) {
  Untrimmed hold(asIs_);
  Descriptor(v);
}

// Spaces at both ends of a text: for UTF-16 (encodings 1 and 2) whole
// characters U+0020 after any byte-order mark, otherwise 0x20 bytes (which
// in ISO-8859-1 and UTF-8 are always spaces).
std::string V2Frame::trimText(const std::string& s) const {
  if (asIs_) return s;
  const uint8_t enc = trimEncoding();
  if (!wide(enc)) return trimSpaces(s);
  size_t b = 0;
  bool big = enc == 2;
  if (enc == 1 && s.size() >= 2) {
    const auto a = static_cast<unsigned char>(s[0]), c = static_cast<unsigned char>(s[1]);
    if (a == 0xFF && c == 0xFE) { b = 2; big = false; }
    else if (a == 0xFE && c == 0xFF) { b = 2; big = true; }
  }
  const std::string bom = s.substr(0, b);
  auto isSpace = [&](size_t i) {
    return big ? (s[i] == '\0' && s[i + 1] == ' ') : (s[i] == ' ' && s[i + 1] == '\0');
  };
  size_t e = b + ((s.size() - b) & ~size_t{1});
  const std::string odd = s.substr(e);  // a stray last byte stays
  size_t from = b;
  while (from + 1 < e && isSpace(from)) from += 2;
  while (e >= from + 2 && isSpace(e - 2)) e -= 2;
  if (from == e && odd.empty()) return std::string();  // blanks only: no text
  return bom + s.substr(from, e - from) + odd;
}

std::string V2Frame::trimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// ---------------------------------------------------------------------------
// Reading

bool V2Frame::FrameHeader_GetFrame(MP3File& objMP3File, const TagHeader& objTagHeader) {
  int64_t start;
  try {
    start = objMP3File.FilePos();
    hdr_.GetFrame(objMP3File, objTagHeader);
  } catch (...) {
    return false;
  }
  Clear();
  hasOrig_ = parsed_ = edited_ = false;
  orig_.clear();
  left_.reset();
  wroteStored_ = false;
  overran_ = false;
  resynced_ = unclear_ = byTagUnsync_ = false;
  unsyncStored_.reset();
  inflated_ = -1;
  if (objTagHeader.Version() == 4) fixPlainSize(objMP3File, objTagHeader, start);
  const uint8_t version = objTagHeader.Version();
  const int64_t size = hdr_.Size();
  const int64_t bodyStart = start + 10;            // 1-based
  const int64_t bodyEnd = bodyStart + size;        // 1-based, first byte after the body
  // The body must lie within the tag and the file.
  const int64_t limit = std::min<int64_t>(objTagHeader.Size() + 10, objMP3File.FileLen()) + 1;
  if (bodyEnd > limit) {
    overran_ = true;
    return true;
  }
  const uint8_t f2 = hdr_.FlagByte2();
  // In a version 4 tag, the header's unsynchronisation flag applies to every
  // frame, as other readers take it.
  const bool unsync4 = version == 4 && (hdr_.UnSync() || objTagHeader.UnSync());
  const bool stores = version == 3 || version == 4;
  origFlags2_ = f2;
  origVersion_ = version;
  // Encrypted or grouped bodies cannot be taken apart; they are kept whole.
  const bool opaque = version == 3 ? (f2 & 0x60) != 0
                                   : (f2 & 0x44) != 0 || ((f2 & 0x08) && !(f2 & 0x01));
  // Neither compressed nor led by a data-length indicator: the content is
  // the stored body.
  const bool plain = !opaque && !hdr_.Compressed() && !(version == 4 && (f2 & 0x01));
  // A large body whose bytes in the file are the stored body stays there.
  std::shared_ptr<MP3File> self =
      stores && !unsync4 && size >= kLeftInFile && !objMP3File.InImage() ? objMP3File.weak_from_this().lock()
                                                                             : nullptr;
  // The header as it lies in the file, for the check before a body left
  // there is read (still in the window the header was read from).
  auto rawHeader = [&] {
    try {
      objMP3File.FilePos(start);
      return objMP3File.Read(10);
    } catch (...) {
      return std::string();
    }
  };
  if (self && plain && TakeStoredBody()) {
    hasOrig_ = true;
    left_.reset(new Left{self, bodyStart - 1, size, self->Rewrites(), rawHeader(), std::string()});
    parsed_ = true;
    try { objMP3File.FilePos(bodyEnd); } catch (...) {}
    return true;
  }
  std::string rawBody;
  try {
    rawBody = objMP3File.Read(size);
  } catch (...) {
    try { objMP3File.FilePos(bodyEnd); } catch (...) {}
    return true;
  }
  hasOrig_ = stores;
  // Unsynchronisation covers the bytes after a data-length indicator (and
  // the length a compressed frame leads with), as other readers take it.
  // Bytes that unsynchronisation never leaves (an FF followed by a byte of
  // E0 or more, or an FF at the end) were stored as they are: decoded, they
  // would be misread, and a save would write the misreading back.
  std::string stored;
  if (unsync4) {
    const size_t lead = (f2 & 0x09) && rawBody.size() >= 4 ? 4 : 0;
    if (CannotBeUnsynchronised(rawBody, lead)) {
      orig_ = std::move(rawBody);
    } else {
      orig_ = rawBody.substr(0, lead) + ResyncBytes(rawBody.substr(lead));
      if (orig_.size() != rawBody.size()) {
        resynced_ = true;
        stored = std::move(rawBody);
      }
    }
  } else {
    orig_ = std::move(rawBody);
  }
  if (size < MinBody() || !hasOrig_) {
    try { objMP3File.FilePos(bodyEnd); } catch (...) {}
    return true;
  }

  // Takes the content from a body as read (unsynchronisation removed).
  const auto parse = [&](const std::string& from) {
    bool parsed = false;
    try {
      if (plain) {
        parsed = TakeStoredBody() || Parse(from);
      } else if (!opaque) {
        std::string body = from;
        std::string dli;
        if (version == 4 && (f2 & 0x01)) {
          // The data-length indicator is not part of the frame's content.
          if (body.size() < 4) throw 0;
          dli = body.substr(0, 4);
          body.erase(0, 4);
        }
        bool ok = true;
        if (hdr_.Compressed()) {
          int64_t n;
          if (version == 3) {
            if (body.size() < 4 || static_cast<unsigned char>(body[0]) >= 0x80) throw 0;
            n = base256(body.substr(0, 4));
            body.erase(0, 4);
          } else {
            n = base256(dli);
            if (n > kMaxInflate) n = SyncsafeSize(dli);
          }
          if (n > kMaxInflate) throw 0;
          ok = UncompressString(body, n) == 0;
          if (ok) inflated_ = static_cast<int64_t>(body.size());
        }
        if (ok && Parse(body)) parsed = true;
      }
    } catch (...) {
      parsed = false;
    }
    return parsed;
  };
  bool parsed = parse(orig_);
  if (!parsed && resynced_) {
    // Decoded, the frame does not parse; as stored, it may: which it was
    // cannot be told, and a save must not write either guess back.
    Clear();
    if (parse(stored)) {
      unclear_ = true;
      orig_.swap(stored);
      resynced_ = false;
      parsed = true;
    }
  }
  if (!parsed) Clear();
  parsed_ = parsed;
  // Decoded: the bytes as they lay go back as long as nobody changes the
  // frame. Unsynchronised by the tag's flag alone, they mean what was read
  // only where the tag written says so too, or the frame itself.
  if (resynced_) {
    unsyncStored_ = std::make_unique<std::string>(std::move(stored));
    byTagUnsync_ = !hdr_.UnSync();
  }
  if (self) {
    // Taken apart; the stored bytes are needed again only by a save.
    left_.reset(new Left{self, bodyStart - 1, static_cast<int64_t>(orig_.size()), self->Rewrites(), rawHeader(),
                         std::string()});
    std::string().swap(orig_);
  }
  try { objMP3File.FilePos(bodyEnd); } catch (...) {}
  return true;
}

// Some programs write version 4 frame sizes as plain 32-bit numbers. When the
// 7-bit reading of the size leads nowhere (neither to the next frame, nor to
// padding, nor to the end of the tag) but the plain reading does, the plain
// one is taken; everything after such a frame would be lost otherwise.
// Where the 7-bit reading lands on anything the frame loop reads as a frame
// (a header whose body fits the tag, whatever its identifier) or on NUL
// bytes, it stands: that is how every tag a save writes lies, and the
// padding a save writes must not make a plain reading look right.
void V2Frame::fixPlainSize(MP3File& f, const TagHeader& tagHeader, int64_t start) {
  const int64_t plain = hdr_.PlainSize();
  if (plain == hdr_.Size() || plain >= (int64_t{1} << 28)) return;
  const int64_t end = std::min<int64_t>(tagHeader.Size() + 10, f.FileLen()) + 1;  // 1-based, after the frames
  const std::string nul(4, '\0');
  auto at = [&](int64_t next) {
    f.FilePos(next);
    return f.Read(std::min<int64_t>(10, end - next));
  };
  // Where the plain reading leads: as before, the end of the tag, padding
  // or a well-formed frame identifier.
  auto plainLeadsOn = [&](int64_t size) {
    const int64_t next = start + 10 + size;
    if (next > end) return false;
    if (next == end) return true;
    const std::string h = at(next);
    if (h.size() < 4) return h == std::string(h.size(), '\0');
    const std::string id = h.substr(0, 4);
    return id == nul || FrameHeader::WellFormedID(id);
  };
  auto syncsafeLands = [&](int64_t size) {
    const int64_t next = start + 10 + size;
    if (next > end) return false;
    if (next == end) return true;
    const std::string h = at(next);
    // Padding shorter than a frame header, or padding's first bytes.
    if (h.size() < 10) return h.find_first_not_of('\0') == std::string::npos;
    const std::string id = h.substr(0, 4);
    if (id == nul || FrameHeader::WellFormedID(id)) return true;
    const int64_t body = SyncsafeSize(reinterpret_cast<const unsigned char*>(h.data() + 4), TopBit::Kept);
    return next + 10 + body <= end;
  };
  try {
    if (!syncsafeLands(hdr_.Size()) && plainLeadsOn(plain)) hdr_.TakePlainSize();
  } catch (...) {
  }
  try { f.FilePos(start + 10); } catch (...) {}
}

void V2Frame::AdoptOriginal(const V2Frame& from) {
  if (!from.hasOrig_ || hasOrig_) return;
  hasOrig_ = true;
  parsed_ = from.parsed_;
  edited_ = false;
  orig_ = from.orig_;
  if (from.left_) left_.reset(new Left(*from.left_));
  origFlags2_ = from.origFlags2_;
  origVersion_ = from.origVersion_;
  resynced_ = from.resynced_;
  unclear_ = from.unclear_;
  if (from.unsyncStored_) unsyncStored_ = std::make_unique<std::string>(*from.unsyncStored_);
  byTagUnsync_ = from.byTagUnsync_;
  inflated_ = from.inflated_;
  hdr_.FlagByte1(from.hdr_.FlagByte1());
}

std::string V2Frame::storedBody() const { return leftBytes(true); }

std::string V2Frame::leftBytes(bool withBody) const {
  if (!left_) return orig_;
  const std::shared_ptr<MP3File> f = left_->src.lock();
  if (!f)
    throw VBError(kErrPathFileAccess, QStringLiteral("V2Frame"),
                  QStringLiteral("the file the frame was read from is no longer held"));
  // A save rewrote the file and did not put the body anywhere: it is gone.
  if (left_->rewrites != f->Rewrites())
    throw VBError(kErrPathFileAccess, QStringLiteral("V2Frame"), QStringLiteral("changed on disk since it was read"));
  // Read through the file's own open calls, or the descriptor already open
  // (the save's, under its lock).
  const bool wasOpen = f->FileNumber() >= 0;
  if (!wasOpen && !f->OpenFile()) {
    const QString cause = CauseOfErrno(f->LastErrno());
    throw VBError(kErrPathFileAccess, QStringLiteral("V2Frame"),
                  cause.isEmpty() ? QStringLiteral("cannot be opened") : cause);
  }
  // The frame's header must stand before the body as it was read (or as
  // the last save wrote it): else the file is not the one read, whatever
  // its identity says, and its bytes are no body of this frame.
  // Under the lock the header is looked at once: found in place, it stays
  // there while the locked descriptor is the same and nothing was written
  // through it (a save lays out its tag more than once).
  const bool locked = wasOpen && f->Locked();
  const bool seen = locked && left_->checked == f->Epoch();
  std::string head, body;
  // Once the save has found the file as read, a window loaded under its
  // lock serves as well as the file.
  bool ok = left_->at >= 10 && (seen || (f->ReadAtLocked(left_->at - 10, 10, &head) && head == left_->head)) &&
            (!withBody || f->ReadAtLocked(left_->at, left_->len, &body));
  if (ok && locked) left_->checked = f->Epoch();
  // A read that failed set the errno; a header that differs is no failure
  // of the read (ReadAt leaves it 0 for bytes that are not there).
  const int err = !ok && head.size() == 10 && head != left_->head ? 0 : f->LastErrno();
  if (!wasOpen) f->CloseFile();
  if (!ok) {
    // Bytes missing where the body was: the file is not the one read.
    const QString cause = err ? CauseOfErrno(err) : QStringLiteral("changed on disk since it was read");
    throw VBError(kErrPathFileAccess, QStringLiteral("V2Frame"), cause);
  }
  return body;
}

bool V2Frame::LeftIn(const MP3File& f) const {
  if (!left_) return false;
  const std::shared_ptr<MP3File> src = left_->src.lock();
  return src.get() == &f;
}

bool V2Frame::StoredBodyPlace(const MP3File& f, int64_t* at, int64_t* len) const {
  if (!LeftIn(f) || left_->rewrites != f.Rewrites()) return false;
  *at = left_->at;
  *len = left_->len;
  return true;
}

void V2Frame::HoldStoredBody() {
  if (!left_) return;
  std::string body = storedBody();
  orig_.swap(body);
  left_.reset();
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Unsynchronises a version 4 frame body. A body that ends in FF gets a 00
// behind it, so that other readers find no FF at its end.
std::string unsyncFrameBody(const std::string& body) {
  std::string u = UnsyncBytes(body);
  if (!u.empty() && static_cast<unsigned char>(u.back()) == 0xFF) u += '\0';
  return u;
}

}  // namespace

std::string V2Frame::CreateFrame(const TagHeader& objTagHeader) { return CreateFrame(objTagHeader, nullptr, nullptr); }

std::string V2Frame::CreateFrame(const TagHeader& objTagHeader, const MP3File* file, int64_t* bodyAt) {
  std::string out;
  AppendFrame(objTagHeader, file, bodyAt, &out);
  return out;
}

size_t V2Frame::AppendFrame(const TagHeader& objTagHeader, const MP3File* file, int64_t* bodyAt, std::string* out) {
  wroteStored_ = false;
  outsideUnsync_ = false;
  wroteByTagUnsync_ = false;
  if (bodyAt) *bodyAt = -1;
  uint8_t f2 = hdr_.FlagByte2();
  const uint8_t version = objTagHeader.Version();
  if (version != 3 && version != 4) return 0;
  if (hasOrig_ && !edited_ && version == origVersion_) {
    // Nobody changed it: the body as stored and its flag bytes, byte for
    // byte. Only a version 4 body stored plain that unsynchronisation would
    // change follows the setting, and takes the flag saying so.
    // A body left in the file the save writes, and still where it was noted,
    // is never read for it: whether unsynchronisation would change it is the
    // only thing that would need its bytes.
    if (bodyAt && file && left_ && LeftIn(*file) && left_->rewrites == file->Rewrites() &&
        !(version == 4 && UnSyncSetting)) {
      // Its bytes are carried unread: the header before them proves they
      // are still this frame's body (throws when the file changed).
      leftBytes(false);
      hdr_.SetSize(left_->len, objTagHeader);
      wroteStored_ = true;
      *bodyAt = left_->at;
      return appendWithHeader(origFlags2_, std::string(), out);
    }
    if (version == 4 && unsyncStored_) {
      // Unsynchronised as it was stored, with its flag and any data-length
      // indicator: written back decoded, it would change bytes nobody
      // changed (a picture shrinks), and a save of another frame would
      // rewrite it. One the tag's flag alone unsynchronised is told by the
      // tag written (WrittenByTagUnsync).
      wroteByTagUnsync_ = byTagUnsync_;
      hdr_.SetSize(static_cast<int64_t>(unsyncStored_->size()), objTagHeader);
      return appendWithHeader(origFlags2_, *unsyncStored_, out);
    }
    // A body held in memory goes in from where it lies, uncopied; one left
    // in the file is read.
    std::string made;
    if (left_) made = storedBody();
    const std::string* body = left_ ? &made : &orig_;
    bool stored = !resynced_;
    uint8_t flags = static_cast<uint8_t>(origFlags2_);
    if (version == 4) {
      // A data-length indicator (or a compressed frame's length) leads the
      // body as it lies; unsynchronisation covers only what follows it.
      const size_t lead = (flags & 0x09) && body->size() >= 4 ? 4 : 0;
      const int64_t decoded = static_cast<int64_t>(body->size() - lead);
      if (UnSyncSetting) {
        std::string u = unsyncFrameBody(body->substr(lead));
        // A frame whose identifier is no well-formed one has its flags
        // passed over when it is read.
        const bool flagsRead = !hdr_.NoFrame() || FrameHeader::WellFormedID(hdr_.FrameID());
        if (static_cast<int64_t>(u.size()) != decoded && (!parsed_ || !flagsRead)) {
          // A body that does not parse as its kind goes back as it was read.
          // Unsynchronised, its escapes could make it parse as stored, and a
          // reader that tries both (as Orvelle's does) could not tell which
          // it is: the tag would read as damaged after its own save. So does
          // one whose flag saying so would not be read.
          outsideUnsync_ = true;
        } else if (static_cast<int64_t>(u.size()) != decoded) {
          u.insert(0, *body, 0, lead);
          made.swap(u);
          body = &made;
          flags |= 0x02;
          stored = false;
        }
      }
      // Bytes that differ from those stored carry an indicator of the
      // length of the data they hold, whatever the old one said (other
      // readers drop a frame whose indicator is wrong).
      if (!stored && (flags & 0x01) && lead == 4) {
        const int64_t n = (flags & 0x08) ? inflated_ : decoded;
        if (n >= 0 && n < (int64_t{1} << 28)) {
          if (body != &made) {
            made = *body;
            body = &made;
          }
          made.replace(0, 4, SyncsafeBytes(n));
        }
      }
    }
    hdr_.SetSize(static_cast<int64_t>(body->size()), objTagHeader);
    wroteStored_ = stored;
    return appendWithHeader(flags, *body, out);
  }
  if (hasOrig_ && !parsed_) return 0;  // cannot be carried to another version
  std::string body;
  // A frame read from the file is never dropped for being empty.
  if (!Body(version, &body, hasOrig_ && !edited_)) return 0;
  bool stored = BodyIsStored();
  if (version == 3) {
    hdr_.SetSize(static_cast<int64_t>(body.size()), objTagHeader);
    f2 &= static_cast<uint8_t>(~0x80);
    wroteStored_ = stored;
    return appendWithHeader(f2, body, out);
  }
  // Written uncompressed, without a data-length indicator.
  f2 &= static_cast<uint8_t>(~(0x08 | 0x02 | 0x01));
  if (TextLike()) {
    const std::string t = Terminator();
    if (!t.empty()) stored = false;
    body += t;
  }
  if (UnSyncSetting) {
    std::string u = unsyncFrameBody(body);
    if (u != body) {
      body.swap(u);
      f2 |= 0x02;
      stored = false;
    }
  }
  hdr_.SetSize(static_cast<int64_t>(body.size()), objTagHeader);
  wroteStored_ = stored;
  return appendWithHeader(f2, body, out);
}

// The 10-byte frame header and the body, appended where the tag is made;
// the header is noted when the body is the stored one.
size_t V2Frame::appendWithHeader(uint8_t flagByte2, const std::string& body, std::string* out) {
  const size_t at = out->size();
  out->append(hdr_.IdField());
  out->append(hdr_.SizeAsString());
  out->push_back(static_cast<char>(hdr_.FlagByte1()));
  out->push_back(static_cast<char>(flagByte2));
  out->append(body);
  if (wroteStored_ && left_) left_->made.assign(*out, at, 10);
  return out->size() - at;
}

// ---------------------------------------------------------------------------
// V2TextFrame

void V2TextFrame::Content(const std::string& v) { change(content_, trimText(v)); }
void V2TextFrame::Clear() { textEnc_ = 0; content_.clear(); }

bool V2TextFrame::Parse(const std::string& body) {
  if (body.empty()) return false;
  textEnc_ = static_cast<uint8_t>(body[0]);
  content_ = body.substr(1);
  dropFinalTerminator(content_, wide(textEnc_));
  return true;
}

std::string V2TextFrame::Terminator() const {
  return endsWithTerminator(content_, wide(textEnc_)) ? std::string() : terminatorFor(wide(textEnc_));
}

bool V2TextFrame::Body(uint8_t version, std::string* body, bool force) {
  if (content_.empty() && !force) return false;
  if (version == 3) dropFinalTerminator(content_, wide(textEnc_));
  *body = static_cast<char>(textEnc_) + content_;
  return true;
}

// ---------------------------------------------------------------------------
// V2BinFrame

// A body is data (a picture may end in 0x20): it is stored as given.
void V2BinFrame::Content(const std::string& v) {
  std::string t = v;
  if (!contentIsBody_) {
    change(content_, t);
    return;
  }
  bool same = false;
  try {
    same = t == storedBody();
  } catch (...) {
    // What cannot be read is not what is set.
  }
  if (same) return;
  contentIsBody_ = false;
  content_ = std::move(t);
  edited();
}

bool V2BinFrame::Parse(const std::string& body) {
  contentIsBody_ = false;
  content_ = body;
  return true;
}

bool V2BinFrame::TakeStoredBody() {
  content_.clear();
  contentIsBody_ = true;
  return true;
}

bool V2BinFrame::Body(uint8_t, std::string* body, bool force) {
  if (contentIsBody_) {
    if (storedSize() == 0 && !force) return false;
    *body = storedBody();
    return true;
  }
  if (content_.empty() && !force) return false;
  *body = content_;
  return true;
}

// ---------------------------------------------------------------------------
// V2LDCFrame

void V2LDCFrame::Content(const std::string& v) { change(content_, trimText(v)); }
void V2LDCFrame::Descriptor(const std::string& v) { change(descriptor_, trimText(v)); }
void V2LDCFrame::Clear() { textEnc_ = 0; lan_.clear(); descriptor_.clear(); content_.clear(); }

bool V2LDCFrame::Parse(const std::string& body) {
  if (body.size() < 4) return false;
  const uint8_t enc = static_cast<uint8_t>(body[0]);
  const size_t t = findTerminator(body, 4, wide(enc));
  if (t == std::string::npos) return false;
  textEnc_ = enc;
  lan_ = body.substr(1, 3);
  descriptor_ = body.substr(4, t - 4);
  content_ = body.substr(t + (wide(enc) ? 2 : 1));
  dropFinalTerminator(content_, wide(enc));
  return true;
}

std::string V2LDCFrame::Terminator() const {
  return endsWithTerminator(content_, wide(textEnc_)) ? std::string() : terminatorFor(wide(textEnc_));
}

bool V2LDCFrame::Body(uint8_t version, std::string* body, bool force) {
  if ((content_.empty() || lan_.empty()) && !force) return false;
  if (version == 3) dropFinalTerminator(content_, wide(textEnc_));
  *body = static_cast<char>(textEnc_) + lan_ + descriptor_ + terminatorFor(wide(textEnc_)) + content_;
  return true;
}

// ---------------------------------------------------------------------------
// V2WebFrame

void V2WebFrame::Content(const std::string& v) { change(content_, trimSpaces(v)); }

bool V2WebFrame::Parse(const std::string& body) {
  content_ = trimSpaces(body);
  dropFinalTerminator(content_, false);
  return true;
}

std::string V2WebFrame::Terminator() const {
  return endsWithTerminator(content_, false) ? std::string() : terminatorFor(false);
}

bool V2WebFrame::Body(uint8_t version, std::string* body, bool force) {
  if (content_.empty() && !force) return false;
  if (version == 3) dropFinalTerminator(content_, false);
  *body = content_;
  return true;
}

// ---------------------------------------------------------------------------
// V2UserTexWebFrame (TXXX: the value follows the encoding; WXXX: a Latin-1 URL)

namespace {
bool wideValue(const V2Frame& f, uint8_t enc) { return wide(enc) && f.FrameHeader_FrameID() != "WXXX"; }
}  // namespace

// A WXXX's URL is ISO-8859-1 whatever the encoding byte says.
void V2UserTexWebFrame::Content(const std::string& v) {
  change(content_, FrameHeader_FrameID() == "WXXX" ? trimSpaces(v) : trimText(v));
}
void V2UserTexWebFrame::Descriptor(const std::string& v) { change(descriptor_, trimText(v)); }
void V2UserTexWebFrame::Clear() { textEnc_ = 0; descriptor_.clear(); content_.clear(); }

bool V2UserTexWebFrame::Parse(const std::string& body) {
  if (body.empty()) return false;
  const uint8_t enc = static_cast<uint8_t>(body[0]);
  const size_t t = findTerminator(body, 1, wide(enc));
  if (t == std::string::npos) return false;
  textEnc_ = enc;
  descriptor_ = body.substr(1, t - 1);
  content_ = body.substr(t + (wide(enc) ? 2 : 1));
  dropFinalTerminator(content_, wideValue(*this, enc));
  return true;
}

std::string V2UserTexWebFrame::Terminator() const {
  const bool w = wideValue(*this, textEnc_);
  return endsWithTerminator(content_, w) ? std::string() : terminatorFor(w);
}

bool V2UserTexWebFrame::Body(uint8_t version, std::string* body, bool force) {
  if (content_.empty() && !force) return false;
  if (version == 3) dropFinalTerminator(content_, wideValue(*this, textEnc_));
  *body = static_cast<char>(textEnc_) + descriptor_ + terminatorFor(wide(textEnc_)) + content_;
  return true;
}

// ---------------------------------------------------------------------------
// V2POPMFrame

void V2POPMFrame::Clear() { user_.clear(); rating_ = 0; counter_.clear(); }

bool V2POPMFrame::Parse(const std::string& body) {
  const size_t t = body.find('\0');
  if (t == std::string::npos || t + 1 >= body.size()) return false;
  user_ = body.substr(0, t);
  rating_ = static_cast<uint8_t>(body[t + 1]);
  counter_ = body.substr(t + 2);
  return true;
}

bool V2POPMFrame::Body(uint8_t, std::string* body, bool force) {
  if (rating_ == 0 && !force) return false;
  *body = user_ + std::string(1, '\0') + static_cast<char>(rating_) + counter_;
  return true;
}

// ---------------------------------------------------------------------------

std::shared_ptr<V2Frame> NewFrameForID(const std::string& id) {
  static const char* const kText[] = {
      "TPE1", "TPE2", "TPE3", "TPE4", "TIT1", "TIT2", "TIT3", "TALB", "TBPM", "TCON", "TDAT",
      "TDLY", "TENC", "TEXT", "TFLT", "TIME", "TKEY", "TLAN", "TMED", "TOAL", "TOFN", "TOLY",
      "TOPE", "TORY", "TOWN", "TPOS", "TPUB", "TRCK", "TRDA", "TRSN", "TRSO", "TSIZ", "TSRC",
      "TSSE", "TYER", "TCOM", "TCOP", "TLEN", "IPLS", "TDOR", "TDRC", "TDRL", "TDTG", "TIPL",
      "TMCL", "TMOO", "TPRO", "TSOA", "TSOP", "TSOT", "TSST"};
  static const char* const kWeb[] = {"WCOM", "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"};
  // Chosen for every frame of every file read: one look-up by the four bytes.
  enum Kind : uint8_t { kTextKind, kWebKind, kLDCKind, kUserKind, kPOPMKind };
  static const std::unordered_map<uint32_t, Kind> kinds = [&] {
    std::unordered_map<uint32_t, Kind> m;
    auto key = [](const char* t) {
      return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
             uint32_t(uint8_t(t[3]));
    };
    for (const char* t : kText) m.emplace(key(t), kTextKind);
    for (const char* t : kWeb) m.emplace(key(t), kWebKind);
    for (const char* t : {"COMM", "USLT"}) m.emplace(key(t), kLDCKind);
    for (const char* t : {"TXXX", "WXXX"}) m.emplace(key(t), kUserKind);
    m.emplace(key("POPM"), kPOPMKind);
    return m;
  }();
  if (id.size() == 4) {
    const auto it = kinds.find((uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
                               (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3])));
    if (it != kinds.end()) {
      switch (it->second) {
        case kTextKind: return std::make_shared<V2TextFrame>();
        case kWebKind: return std::make_shared<V2WebFrame>();
        case kLDCKind: return std::make_shared<V2LDCFrame>();
        case kUserKind: return std::make_shared<V2UserTexWebFrame>();
        case kPOPMKind: return std::make_shared<V2POPMFrame>();
      }
    }
  }
  return std::make_shared<V2BinFrame>();
}
