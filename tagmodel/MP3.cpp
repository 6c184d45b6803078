#include "tagmodel/MP3.h"

#include "platform/files.h"
#include "platform/undorecord.h"
#include "platform/pathbytes.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/progress.h"
#include "services/vberror.h"
#include "tagmodel/CutFile.h"
#include "tagmodel/FileCopy.h"
#include "tagmodel/FrameWalk.h"
#include "tagmodel/SaveBatch.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
const QString kNotMP3 = QStringLiteral("not an MP3 file");

// Where an in-place save of `path` keeps its undo record: beside the file
// itself, which for a symbolic link (`link`) is its target.
QByteArray realPathOf(const QString& path, bool link) {
  if (!link) return platform::pathToBytes(path);
  const QString target = QFileInfo(path).canonicalFilePath();
  return platform::pathToBytes(target.isEmpty() ? path : target);
}
}  // namespace

namespace {
// The looks at the folder of `path`, and of its target's folder for a
// symbolic link (`link`): what FinishKilledSaves does before the file's mark.
void LookAtFoldersOf(const QString& path, const QByteArray& bytes, bool link) {
  const QByteArray folder = platform::files::folderOf(bytes);
  platform::files::removeStaleCopies(folder);
  if (link) {
    const QByteArray real = platform::files::folderOf(realPathOf(path, true));
    if (real != folder) platform::files::removeStaleCopies(real);
  }
}
}  // namespace

int FinishKilledSaves(const QString& path, bool link) {
  const QByteArray bytes = platform::pathToBytes(path);
  LookAtFoldersOf(path, bytes, link);
  return platform::files::finishMarkedRecord(bytes);
}

namespace {

// Buffers of the size of a tag, kept from save to save: a run of saves of
// files with pictures would otherwise fault in fresh pages for each of its
// tags, which costs more than reading and writing them. What is kept is
// bounded, so that a run of large tags keeps no more than a few.
class TagBuffers {
 public:
  // An empty buffer with room for `size` bytes. A new one gets some room to
  // spare: the next tags are seldom of exactly this size.
  static std::string Take(size_t size) {
    Pool& p = pool();
    for (size_t i = p.kept.size(); i-- > 0;) {
      if (p.kept[i].capacity() < size) continue;
      std::string s = std::move(p.kept[i]);
      p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(i));
      p.bytes -= s.capacity();
      s.clear();
      return s;
    }
    std::string s;
    s.reserve(size + size / 16);
    return s;
  }
  static void Give(std::string& s) {
    constexpr size_t kLeast = 16 * 1024, kMost = size_t(64) << 20;
    Pool& p = pool();
    if (s.capacity() < kLeast || p.bytes + s.capacity() > kMost) return;
    p.bytes += s.capacity();
    p.kept.push_back(std::move(s));
  }

 private:
  struct Pool {
    std::vector<std::string> kept;
    size_t bytes = 0;
  };
  static Pool& pool() {
    thread_local Pool p;
    return p;
  }
};

}  // namespace

// A save in place: what it writes, what it overwrites, and how far it got.
struct MP3::InPlace {
  ~InPlace() {
    TagBuffers::Give(v2bytes);
    TagBuffers::Give(v2old);
    for (Undo& u : undo) TagBuffers::Give(u.old);
    TagBuffers::Give(entry);
  }
  struct Undo {
    int64_t pos;
    std::string old;
  };
  // What was written in place, to be put back should a later step fail.
  std::vector<Undo> undo;
  int64_t truncateTo = -1;  // the length before an append
  // The bytes a save of more than one page overwrites, on disk until the
  // file holds the new ones.
  platform::files::UndoRecord record;
  // In a batch that groups records: this save's entry, kept until its
  // group's record is written (FlushPendingRecords), the folder of that
  // record, the path its file is marked by, and the record once it is on
  // the disk.
  std::string entry;
  QByteArray recordFolder, markPath;
  std::shared_ptr<GroupRecord> group;
  // Bytes were written that could not be put back: the file is then no
  // longer the one that was read, and no later save may take it for that.
  bool dirty = false;
  // A file of several names: what this save does to it, noted for the saves
  // through its other names later in the run (NoteOwnChange).
  bool noteOwn = false;
  OwnChange own;
  bool parked = false;
  bool showError = false;
  ProgressSink* progress = nullptr;
  // The ID3v2 bytes from v2first on (0-based; -1: none), and those they
  // replace; the ID3v1 bytes that change, v1first to v1last.
  int64_t v2first = -1;
  std::string v2bytes, v2old;
  int64_t v1first = -1, v1last = -1;
  std::string v1tag, oldV1;
  bool diskV1 = false;
  int64_t len = 0, newLen = 0;
  bool tagRewritten = false;
  ID3V2::Placement placed;
  // The room of the ID3v2 tag, and whether the record's mark stays on the
  // file after the save: its batch takes it off once it has synced.
  int64_t room = 0;
  bool markStays = false;
  void Rollback(MP3File& f);
};

MP3::MP3() = default;
// A save left pending is never written: its file is closed as it was, and
// its record, unlocked, goes at the next look at the folder.
MP3::~MP3() = default;

MP3File& MP3::file() {
  if (!file_) file_ = std::make_shared<MP3File>();
  return *file_;
}
ID3V1& MP3::v1() {
  if (!v1_) v1_ = std::make_unique<ID3V1>();
  return *v1_;
}
TagHeader& MP3::hdr() {
  if (!hdr_) hdr_ = std::make_unique<TagHeader>();
  return *hdr_;
}
MP3Header& MP3::mpeg() {
  if (!mpeg_) mpeg_ = std::make_unique<MP3Header>();
  return *mpeg_;
}

bool MP3::V2TagReadInPart() {
  if (!TagHeader_Present()) return false;
  if (hdr().Damaged()) return true;
  // A version 2.3 or 2.4 tag is locked only when reading it failed (its
  // header, or a frame part-way); other versions are locked unread.
  const uint8_t v = TagHeader_Version();
  return V2Tag.Locked() && (v == 3 || v == 4);
}

QString MP3::DamagedV2TagReason() {
  if (hdr().Damaged())
    return DamagedTagCause();
  return QStringLiteral("damaged ID3v2 tag");
}

bool MP3::Usable(uint8_t status, const MP3& m) {
  if (!(status & kExploreOpened)) return false;
  const TagHeader* h = m.hdr_.get();
  return !(h && h->Version() == 3 && h->UnSync() && !(status & kExploreResynced));
}

void MP3::RemoveID3V1() { v1_ = std::make_unique<ID3V1>(); }

void MP3::RemoveID3V2() {
  V2Tag = ID3V2();
  hdr_ = std::make_unique<TagHeader>();
  readFrames_.clear();
}

void MP3::CloseFile() {
  if (file_) file_->CloseFile();
}

namespace {
// Room made for the frames of a tag before it is read: the usual tag holds
// ten to twenty.
constexpr int kFramesExpected = 24;

// Three identifier characters and a NUL: a version 2.2 name, which some
// programs write into later tags and other readers take.
bool OldStyleID(const std::string& id) {
  return id.size() == 4 && id[3] == '\0' && FrameHeader::WellFormedID(id.substr(0, 3) + "0");
}

// A frame the frame loop read: its 1-based start, the first byte after its
// body, and whether its body is text (which never holds a frame).
struct ReadSpan {
  int64_t start;
  int64_t end;
  bool text;
};

// The bytes of a binary body looked at for a frame that begins in them and
// runs on past the body's end: where a byte was lost, the next frame's
// header begins in the body's last bytes. Further in, a picture's data
// looks like a frame header too often to tell anything.
constexpr int64_t kBinaryTail = 16;

// How far into the frames read the audio's start is looked for, where a
// frame's size took it in.
constexpr int64_t kAudioIntoFrames = 16 * 1024;

// Whether the frames read miss part of the tag: a whole frame (a
// well-formed identifier whose size, as 8-bit bytes or, version 4,
// syncsafe, is not 0 and ends within the tag) stands in its bytes that is
// none of the frames read nor data within a binary body; or a frame
// header with a well-formed identifier runs across the tag's end where the
// frames stopped (`stop`, 1-based). Frames are looked for from `from`
// (1-based) to the tag's end: in an extended header, in the bytes not read,
// in text bodies, across the end of a body. Such frames were misframed or
// not reached, and a tag made from what was read would lose them; bytes
// that hold no such frame (zeros, leftovers of no frame) are padding, as
// other programs take them.
bool StrayFrameIn(MP3File& f, const TagHeader& h, int64_t from, int64_t stop, bool garbage,
                  const std::vector<ReadSpan>& spans) {
  const int64_t end = std::min<int64_t>(h.Size() + 10, f.FileLen());  // last byte of the tag, 1-based
  if (from < 11 || from > end) return false;
  const auto idChar = [](unsigned char c) { return FrameHeader::IDCharacter(c); };
  const bool v4 = h.Version() == 4;
  const int64_t was = f.FilePos();
  // The bytes are taken a window at a time: a picture's data, skipped, is
  // never copied. Where the file's own window holds them (a tag at the
  // start that fits one is held there whole), they are looked at where
  // they lie; else they are read into a room that serves every file a
  // thread reads: a listing looks at each tag once, and a fresh window per
  // file cost more than the look.
  constexpr int64_t kWindow = 64 * 1024;
  thread_local std::string buf;
  const unsigned char* w = nullptr;  // the bytes from bufAt (1-based) on, bufLen of them
  int64_t bufAt = 0, bufLen = 0;
  auto load = [&](int64_t pos) {  // the bytes from pos on (pos + 9 <= end)
    const int64_t len = std::min<int64_t>(kWindow, end - pos + 1);
    const char* bytes = f.Peek(pos - 1, len);
    if (!bytes) {
      f.FilePos(pos);
      f.Read(len, buf);
      bytes = buf.data();
    }
    w = reinterpret_cast<const unsigned char*>(bytes);
    bufAt = pos;
    bufLen = len;
  };
  // Whether the frame header whose four identifier characters stand at pos
  // (its ten bytes at b) is a whole frame that counts: a size that is not 0
  // and ends within the tag; where pos lies in a binary body (of the frame
  // read that ends at bodyEnd, else 0), not one that ends within it; deep in
  // such a body, one that runs on past where the frames stopped.
  auto whole = [&](int64_t pos, const unsigned char* b, int64_t bodyEnd, bool deep) {
    const uint64_t room = static_cast<uint64_t>(end - pos - 9);
    const unsigned char* z = b + 4;
    uint64_t sizes[2] = {(uint64_t{z[0]} << 24) | (uint64_t{z[1]} << 16) | (uint64_t{z[2]} << 8) | z[3], 0};
    if (v4 && !((z[0] | z[1] | z[2] | z[3]) & 0x80)) sizes[1] = static_cast<uint64_t>(SyncsafeSize(z));
    for (const uint64_t size : sizes) {
      if (size == 0 || size > room) continue;
      const int64_t frameEnd = pos + 10 + static_cast<int64_t>(size);
      if (frameEnd <= bodyEnd) continue;  // the body's data
      if (deep && frameEnd <= stop) continue;
      return true;
    }
    return false;
  };
  auto zeros = [](const unsigned char* p) {  // eight bytes of 0
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v == 0;
  };
  size_t next = 0;  // the first frame read that starts at or after the place looked at
  // Whether a whole frame that counts starts at one of the places lo to
  // hi - 1 (hi <= end - 8), which lie alike (bodyEnd and deep as above),
  // but for the starts of frames read. Only four identifier characters in a
  // row start a frame: where the fourth byte holds no identifier's
  // character, no identifier starts at the place nor at the three after it,
  // so text and a picture's data go four bytes at a time; a byte of 0
  // starts no identifier, so padding goes 35 at a time.
  auto scan = [&](int64_t lo, int64_t hi, int64_t bodyEnd, bool deep) {
    for (int64_t pos = lo; pos < hi;) {
      if (pos < bufAt || pos + 10 > bufAt + bufLen) load(pos);
      const int64_t to = std::min(hi, bufAt + bufLen - 9);  // the places whose ten bytes the window holds
      int64_t i = pos - bufAt;
      const int64_t last = to - 1 - bufAt;  // the window holds the ten bytes of each place up to it
      // Deep in a binary body of a tag under 2 MiB, a size that fits the
      // tag has a first byte of 0 whichever way it is read: the places
      // looked at are those four before a byte of 0 (found as the C library
      // finds bytes, many at a time), but for a 0 after a 0, whose place
      // has no identifier. A body dense with zeros goes the common way.
      if (deep && end - pos - 9 < (int64_t{1} << 21)) {
        const int64_t first = i + 4, after = last + 5;  // where the sizes' first bytes lie
        int64_t q = first, met = 0;
        for (;;) {
          const void* zero = q < after ? std::memchr(w + q, 0, static_cast<size_t>(after - q)) : nullptr;
          if (!zero) {
            q = after;
            break;
          }
          q = static_cast<const unsigned char*>(zero) - w;
          const int64_t p = q - 4;
          if (idChar(w[p]) && idChar(w[p + 1]) && idChar(w[p + 2]) && idChar(w[p + 3]) &&
              whole(bufAt + p, w + p, bodyEnd, true))
            return true;
          for (++q; q + 8 <= after && zeros(w + q);) q += 8;
          if (++met > 16 && met * 32 > q - first) break;
        }
        i = q - 4;
      }
      while (i <= last) {
        const unsigned char c = w[i + 3];
        if (!idChar(c)) {
          // 32 bytes of 0 from i + 3 on: no identifier starts up to i + 34.
          const unsigned char* z = w + i + 3;
          if (c == 0 && i + 25 <= last && zeros(z) && zeros(z + 8) && zeros(z + 16) && zeros(z + 24))
            i += 35;
          else
            i += 4;
          continue;
        }
        if (idChar(w[i]) && idChar(w[i + 1]) && idChar(w[i + 2])) {
          const int64_t at = bufAt + i;
          while (next < spans.size() && spans[next].start < at) ++next;
          if ((next == spans.size() || spans[next].start != at) && whole(at, w + i, bodyEnd, deep)) return true;
        }
        ++i;
      }
      pos = to;
    }
    return false;
  };
  bool found = false;
  try {
    const int64_t left = end - stop + 1;
    if (stop >= from && left >= 4 && left < 10) {
      f.FilePos(stop);
      found = FrameHeader::WellFormedID(f.Read(4));
    }
    // The places from `from` on, a stretch at a time: the bytes between the
    // binary bodies of the frames read (headers, text bodies, what no frame
    // read holds), a binary body's data and its last bytes are each looked
    // at alike.
    const int64_t places = end - 8;  // after the last place a frame header fits
    size_t k = 0;
    for (int64_t pos = from; !found && pos < places;) {
      while (k < spans.size() && spans[k].end <= pos) ++k;
      next = k;
      const ReadSpan* in = k < spans.size() && spans[k].start <= pos ? &spans[k] : nullptr;
      if (!in || in->text || pos < in->start + 10) {
        int64_t to = places;
        for (size_t b = k; b < spans.size(); ++b) {
          if (!spans[b].text && spans[b].end > spans[b].start + 10) {
            to = std::min(to, spans[b].start + 10);
            break;
          }
        }
        found = scan(pos, to, 0, false);
        pos = to;
        continue;
      }
      int64_t to = in->end;
      bool deep = false;
      const int64_t tail = in->end - kBinaryTail;
      if (pos < tail) {
        // Deep in a binary body only a frame that runs on into the bytes
        // the frames stopped in counts: the frame that stopped them came
        // too early, or the last frame read swallowed its start and the
        // zeros after its end looked like padding. Where the frames
        // stopped at padding, only the last frame's body can hold such a
        // start.
        if (!garbage && in->end != stop) {
          pos = tail;  // a binary body's data
          continue;
        }
        // A cover last in a tag is not read whole at every listing: a
        // frame it swallowed starts in its last window unless that frame
        // alone is larger than a window, and such a frame no reader takes
        // from the tag, while the cover's bytes, holding its start, go
        // back as read.
        if (pos < in->end - kWindow) {
          pos = in->end - kWindow;
          continue;
        }
        deep = true;
        to = tail;
      }
      to = std::min(to, places);
      found = scan(pos, to, in->end, deep);
      pos = to;
    }
    f.FilePos(was);
  } catch (...) {
    // What cannot be read cannot be looked at: the frames read stand.
    try { f.FilePos(was); } catch (...) {}
    return false;
  }
  return found;
}
// The frames of a version 4 tag walked from `first` (1-based) with every
// size read as a plain 8-bit number or, `masked`, with each byte's top bit
// dropped, as other readers take a size that is not syncsafe: the start
// and the end of each, or nothing where the walk meets bytes that are
// neither a well-formed identifier (nor a frame of `reads`, the frames the
// frame loop read) nor padding, or a size that runs past the tag.
std::optional<std::vector<std::pair<int64_t, int64_t>>> SizeChain(MP3File& f, int64_t first, int64_t end,
                                                                   bool masked,
                                                                   const std::vector<ReadSpan>* reads = nullptr) {
  std::vector<std::pair<int64_t, int64_t>> out;
  auto at = [&f](int64_t pos, int64_t len) {
    f.FilePos(pos);
    return f.Read(len);
  };
  const int64_t stop = framewalk::Walk(at, first, end, [&](int64_t pos, const std::string& hd) {
    using framewalk::Met;
    // Padding: zeros where a frame's identifier would be; taken with their
    // top bits dropped, sizes that lead into a body's zeros are no reading
    // of the tag unless the zeros run on as far as a frame header.
    const size_t n = masked ? hd.size() : std::min<size_t>(4, hd.size());
    if (hd.compare(0, n, std::string(n, '\0')) == 0) return framewalk::Step{Met::Padding};
    const std::string id = hd.substr(0, 4);
    if (hd.size() < 10) return framewalk::Step{Met::NoFrame};
    // A frame the frame loop read is one, whatever its identifier.
    const bool read = reads && std::any_of(reads->begin(), reads->end(), [&](const ReadSpan& r) { return r.start == pos; });
    if (!read && !FrameHeader::WellFormedID(id) && !OldStyleID(id)) return framewalk::Step{Met::NoFrame};
    const auto* z = reinterpret_cast<const unsigned char*>(hd.data() + 4);
    const int64_t size = masked ? SyncsafeSize(z)
                                : (int64_t{z[0]} << 24) | (int64_t{z[1]} << 16) | (int64_t{z[2]} << 8) | z[3];
    const int64_t next = pos + 10 + size;
    if ((size == 0 && !read) || next > end) return framewalk::Step{Met::NoFrame};
    out.emplace_back(pos, next);
    return framewalk::Step{Met::Frame, size};
  });
  if (stop < 0) return std::nullopt;
  return out;
}

// Whether a version 4 tag holding a frame size that is not syncsafe (a
// size byte with its top bit set) is one whose writer stored every size as
// a plain 8-bit number, as some players did: from its first frame, each
// size read so leads to a well-formed identifier, to padding or to the
// tag's end, the frames read are exactly that chain, and the sizes read
// with their top bits dropped, as other readers take them, do not walk the
// tag as well (as many frames, ending as cleanly). Any other such size was
// damaged, or readers part on where its frames lie: a binary frame read
// with it swallows the frames after it, which a save would then write as
// that frame's data.
bool PlainSizeChainIsTheTag(MP3File& f, const TagHeader& h, const std::vector<ReadSpan>& spans) {
  if (spans.empty()) return true;
  const int64_t end = std::min<int64_t>(h.Size() + 10, f.FileLen()) + 1;  // 1-based, after the tag
  const int64_t was = f.FilePos();
  bool clean = false;
  try {
    const auto plain = SizeChain(f, spans.front().start, end, false, &spans);
    if (plain && plain->size() == spans.size()) {
      clean = true;
      for (size_t k = 0; k < spans.size() && clean; ++k)
        clean = (*plain)[k].first == spans[k].start && (*plain)[k].second == spans[k].end;
      const auto masked = SizeChain(f, spans.front().start, end, true);
      if (masked && masked->size() >= plain->size()) clean = false;
      // Other readers choose over the whole tag, taking any four bytes as a
      // frame's name: sizes with their top bits dropped that find more
      // well-formed frames, or as many and end at padding or within the
      // tag, are the ones they read.
      if (clean) {
        size_t found = 0;
        bool padded = false;
        // Every header is read whole: the walk ends ten bytes before the
        // tag's end, and a size may take it past that.
        auto header = [&f](int64_t pos, int64_t) {
          f.FilePos(pos);
          return f.Read(10);
        };
        int64_t pos = framewalk::Walk(header, spans.front().start, end - 10, [&](int64_t, const std::string& hd) {
          using framewalk::Met;
          if (hd.size() < 10) return framewalk::Step{Met::Padding};
          if (hd == std::string(10, '\0')) {
            padded = true;
            return framewalk::Step{Met::Padding};
          }
          if (FrameHeader::WellFormedID(hd.substr(0, 4))) ++found;
          return framewalk::Step{Met::Frame, SyncsafeSize(reinterpret_cast<const unsigned char*>(hd.data() + 4))};
        });
        size_t wellFormed = 0;
        for (const auto& [at, next] : *plain) {
          f.FilePos(at);
          const std::string id = f.Read(4);
          if (FrameHeader::WellFormedID(id)) ++wellFormed;
        }
        if (found > wellFormed || (found == wellFormed && (padded || pos <= end))) clean = false;
      }
    }
    f.FilePos(was);
  } catch (...) {
    try { f.FilePos(was); } catch (...) {}
    return false;
  }
  return clean;
}
}  // namespace

namespace {
// Where the frames read from `first` on end, one after the other as the
// frame loop read them: the first byte after the last (1-based).
int64_t FramesEnd(int64_t first, ID3V2& tag) {
  int64_t end = first;
  for (V2Frame& frame : tag) end += 10 + frame.FrameHeader_Size();
  return end;
}

// Bytes that begin an MPEG frame are audio: where the tag's size reaches
// into the audio and its first frame header stands where a frame header
// of the tag would (no padding before it, or a byte of it not zero), the
// frame loop took its bytes for a frame of an identifier no writer makes;
// so it did with the audio's bytes after a frame whose size took in the
// audio's first few bytes. That frame and those read after it are dropped from
// the frames read: a save leaves their bytes, and the audio with them,
// after its tag (the frame before, if any, goes back as it was read).
// (Not in a tag read through its resynchronised image, which holds nothing
// of the audio.)
void DropAudioReadAsFrames(MP3File& f, const TagHeader& h, int64_t first, ID3V2& tag) {
  if (f.InImage()) return;
  try {
    const int64_t end = h.Size() + 11;
    int64_t at = first, body = first;  // body: where the body of the frame before begins
    std::string before;
    for (int i = 1; i <= tag.Count(); ++i) {
      V2Frame& frame = tag.Item(i);
      const std::string id = frame.FrameHeader_FrameID();
      if (!FrameHeader::WellFormedID(id) && !OldStyleID(id)) {
        const int64_t audioEnd = MP3Header::AudioEnd(f);
        // The places a header may begin: this frame's first byte, and the
        // last few bytes of the frame before (a size a few bytes too large;
        // a save looks further, and puts back what was read).
        const int64_t from = std::max(body, at - kBinaryTail);
        f.FilePos(from);
        f.Read(at - from + 2, before);
        bool audio = false;
        for (int64_t p = from; p <= at && !audio; ++p) {
          const auto* b = reinterpret_cast<const unsigned char*>(before.data() + (p - from));
          audio = b[0] == 0xFF && b[1] >= 0xE0 && MP3Header::AudioBeginsAt(f, p, end, audioEnd);
        }
        if (audio) {
          while (tag.Count() >= i) tag.Remove(tag.Count());
          return;
        }
      }
      body = at + 10;
      at += 10 + frame.FrameHeader_Size();
    }
  } catch (...) {
    // What cannot be read proves nothing: the frames read stand.
  }
}
}  // namespace

uint8_t MP3::ExploreMP3(const QString& vstrFilename, unsigned options) {
  // A file another program changes while it is read (truncated, repaired)
  // can fail any read: the file is then one that could not be read, never
  // an error that ends the program.
  try {
    return explore(vstrFilename, options);
  } catch (const VBError& e) {
    lastError_ = e.Cause().isEmpty() ? QStringLiteral("cannot be read") : e.Cause();
  } catch (...) {
    lastError_ = QStringLiteral("cannot be read");
  }
  if (file_) file_->CloseFile();
  isMP3_ = false;
  return 0;
}

uint8_t MP3::explore(const QString& vstrFilename, unsigned options) {
  uint8_t status = 0;
  changed_ = false;
  lastError_.clear();
  isMP3_ = false;
  // What killed saves left is finished before the file is read: the looks
  // at its folder first, then the record its mark names. The mark is asked
  // through the open file, and not at all where the look just read it (a
  // listing reads every file of the folder right after): once per file.
  const QByteArray bytes = platform::pathToBytes(vstrFilename);
  LookAtFoldersOf(vstrFilename, bytes, false);
  const auto open = [&] {
    file_ = std::make_shared<MP3File>();
    file_->Filename(vstrFilename);
    return (options & kExploreKeepOpen) ? file_->OpenFileForSave() : file_->OpenFile();
  };
  bool opened = open();
  FileState read;
  if (opened && !(file_->StateRead(&read) && platform::files::markReadUnmarked(bytes, read.ctime)) &&
      platform::files::carriesMark(file_->FileNumber())) {
    // Read as the record leaves it, anew.
    file_->CloseFile();
    platform::files::finishMarkedRecord(bytes);
    opened = open();
  }
  MP3File& f = *file_;
  if (!opened) {
    lastError_ = CauseOfErrno(f.LastErrno());
    if (lastError_.isEmpty()) lastError_ = QStringLiteral("cannot be opened");
    return 0;
  }
  if (f.FileLen() <= 400) {
    lastError_ = QStringLiteral("file too small");
    f.CloseFile();
    return 0;
  }
  status |= kExploreOpened;
  if (ReportWanted()) SendReport(QStringLiteral("Exploring: ") + f.Filename());

  V2Tag = ID3V2();
  readFrames_.clear();
  hdr_ = std::make_unique<TagHeader>();
  TagHeader& h = *hdr_;
  bool headerRead = false;
  int64_t firstFrame = 0;  // where the frames begin, after any extended header
  paddingFrom_ = 0;
  try {
    h.GetHeader(f, false);
    headerRead = true;
    firstFrame = f.FilePos();
  } catch (...) {
    // The frames stay unread; the tag on disk must then survive a save.
    f.DropImage();
    V2Tag.Locked(h.Present());
    lastError_ = QStringLiteral("ID3v2 tag cannot be read");
  }

  try {
    if (headerRead && h.Present()) {
      const bool readFrames = h.Version() == 4 || (h.Version() == 3 && !h.UnSync());
      if (!readFrames) {
        V2Tag.Locked(true);
      } else {
        status |= kExploreFrames;
        // Most tags hold fewer frames than this; more only grow the list.
        V2Tag.Reserve(kFramesExpected);
        int64_t last = -1;
        std::vector<ReadSpan> spans;
        int64_t stop = -1;
        bool garbage = false;  // stopped at bytes that are neither a frame nor padding
        bool plainSize = false;  // a version 4 frame's size is not syncsafe
        for (;;) {
          const int64_t p = f.FilePos();
          stop = p;
          if (p > h.Size() + 1 || p <= last) break;  // past the tag, or no progress
          last = p;
          const std::string head = f.Read(8);
          const std::string id = head.substr(0, 4);
          f.FilePos(p);
          if (id == std::string(4, '\0')) break;  // padding, or the end of the file
          std::shared_ptr<V2Frame> frame = NewFrameForID(id);
          if (!frame->FrameHeader_GetFrame(f, h)) continue;
          if (frame->Overran()) {
            // A frame whose size runs past the tag: what follows it cannot
            // be found, and a tag made from what was read would lose it.
            // Bytes that are no frame header end the frames as padding
            // does, unless a whole frame stands in them (below).
            if (FrameHeader::WellFormedID(frame->FrameHeader_FrameID()) || OldStyleID(id)) h.Damaged(true);
            // A version 4 size that is not syncsafe, read with its top bits
            // dropped as other readers take it, ends within the tag: they
            // read on after it, frames Orvelle did not.
            if (h.Version() == 4 && head.size() == 8) {
              const auto* z = reinterpret_cast<const unsigned char*>(head.data() + 4);
              if (((z[0] | z[1] | z[2] | z[3]) & 0x80) && p + 10 + SyncsafeSize(z) <= h.Size() + 11) h.Damaged(true);
            }
            garbage = true;
            break;
          }
          // A frame whose unsynchronisation cannot be told from its bytes
          // would be written back misread.
          if (frame->StoredFormUnclear()) h.Damaged(true);
          spans.push_back({p, f.FilePos(), frame->HoldsText()});
          if (h.Version() == 4) {
            for (size_t i = 4; i < 8; ++i) plainSize = plainSize || (static_cast<unsigned char>(head[i]) & 0x80);
            // A syncsafe size read as a plain number (its syncsafe reading
            // led nowhere): other readers may keep the syncsafe one. (A size
            // with a top bit set is plain already.)
            plainSize = plainSize ||
                        frame->FrameHeader_Size() != SyncsafeSize(reinterpret_cast<const unsigned char*>(head.data() + 4));
          }
          // Every frame that fits the tag is kept, whatever its identifier:
          // a save must not drop what other programs wrote.
          V2Tag.Add(frame, QString(), true);
        }
        // The frames read are the tag only where no other frame stands in it.
        // Looked for from the tag's first byte: an extended header whose
        // size is too large hides frames too.
        if (!h.Damaged() && StrayFrameIn(f, h, 11, stop, garbage, spans)) h.Damaged(true);
        if (!h.Damaged() && plainSize && !PlainSizeChainIsTheTag(f, h, spans)) h.Damaged(true);
      }
    }
  } catch (...) {
    // A read failed part-way: keep what was read, but never let a save
    // replace frames that were not read.
    V2Tag.Locked(true);
  }

  if (status & kExploreFrames) DropAudioReadAsFrames(f, h, firstFrame, V2Tag);
  if ((status & kExploreFrames) && !V2Tag.Locked()) {
    readFrames_.reserve(static_cast<size_t>(V2Tag.Count()));
    for (int i = 1; i <= V2Tag.Count(); ++i) {
      const std::shared_ptr<V2Frame> p = V2Tag.ItemPtr(i);
      readFrames_.push_back({p, p->FrameHeader_FrameID(), p->FrameHeader_FlagByte1(), p->FrameHeader_FlagByte2()});
    }
  }
  if (status & kExploreFrames) paddingFrom_ = FramesEnd(firstFrame, V2Tag);

  if (f.InImage()) {
    // The frames came from the resynchronised tag in memory.
    f.DropImage();
    h.UnSync(true);
    status |= kExploreResynced;
  }

  mpeg_ = std::make_unique<MP3Header>();
  v1_ = std::make_unique<ID3V1>();
  if (options & kExploreTagsOnly) {
    if (f.FileNumber() >= 0 && v1_->GetTag(f)) status |= kExploreID3V1;
    if (!h.Present() && !v1_->Present() && f.FileNumber() >= 0 && mpeg_->GetMP3Header(f, h))
      status |= kExploreMPEG;
  } else {
    if (f.FileNumber() >= 0 && mpeg_->GetMP3Header(f, h)) status |= kExploreMPEG;
    if (f.FileNumber() >= 0 && v1_->GetTag(f)) status |= kExploreID3V1;
  }
  if (!(options & kExploreKeepOpen) || !f.Writable()) f.CloseFile();
  isMP3_ = HoldsMP3(h, *v1_, *mpeg_);
  if (lastError_.isEmpty() && !isMP3_) lastError_ = kNotMP3;
  return status;
}

bool MP3::HoldsMP3(const TagHeader& v2, const ID3V1& v1, const MP3Header& audio) {
  return v2.Present() || v1.Present() || audio.Found();
}

namespace {

// A failed step of a save: the code the messages go by, a description for
// the trace, and the cause the user is shown.
struct SaveFailure {
  long code;
  QString description;
  QString cause;
};

[[noreturn]] void fail(long code, const QString& what, const QString& cause) {
  throw SaveFailure{code, what, cause};
}

const QString kAccess = QStringLiteral("Path/File access error");

// The cause behind a failed open of the file to save.
QString openCause(const MP3File& f) {
  // Whatever has the name now (read-only or not) is not the file to save.
  if (f.LastErrno() == MP3File::kChangedOnDisk) return CauseOfErrno(f.LastErrno());
  if (platform::files::isReadOnly(f.PathOnDisk())) return QStringLiteral("read-only file");
  const QString c = CauseOfErrno(f.LastErrno());
  return c.isEmpty() ? QStringLiteral("cannot be opened") : c;
}

long codeForErrno(int e, long otherwise) {
  if (e == EACCES || e == EPERM) return kErrPermissionDenied;
  if (e == ENOSPC || e == EDQUOT || e == EFBIG) return kErrWriteTemp;
  return otherwise;
}

// Writes at a 1-based position; on failure the bytes that were there are
// put back (best effort; *dirty is set when that fails too) and the errno
// is returned.
int writeAt(MP3File& f, int64_t pos, const std::string& data, const std::string& old, bool* dirty) {
  try {
    f.FilePos(pos);
    f.Write(data);
    return 0;
  } catch (const VBError&) {
    const int e = f.LastErrno() ? f.LastErrno() : EIO;
    try {
      f.FilePos(pos);
      f.Write(old);
    } catch (const VBError&) {
      *dirty = true;
    }
    return e;
  }
}

// Whether the file open in `f` is an MP3 file by the tags and the audio on
// disk (MP3::HoldsMP3); the audio is searched only where no tag says so.
bool onDiskMP3(MP3File& f) {
  TagHeader h;
  h.GetHeader(f, true);
  ID3V1 v1;
  v1.GetPresence(f);
  MP3Header audio;
  if (!h.Present() && !v1.Present() && !audio.GetMP3Header(f, h) && f.FileNumber() < 0)
    throw VBError(57, QStringLiteral("MP3Header"), QStringLiteral("Device I/O error"));
  return MP3::HoldsMP3(h, v1, audio);
}

// Written in place, the bytes within one aligned page of this size change
// whole or not at all: the kernel copies a write into the file page by page
// and lets a kill end it only between pages.
constexpr int64_t kPage = 4096;

// The bytes a save changes: 0-based, first to last (first -1: none).
struct Span {
  int64_t first = -1, last = -1;
  void add(int64_t a, int64_t b) {
    if (first < 0 || a < first) first = a;
    if (b > last) last = b;
  }
  bool onePage() const { return first < 0 || first / kPage == last / kPage; }
  int64_t pages() const { return first < 0 ? 0 : last / kPage - first / kPage + 1; }
};

// Where `image`, written at the start of the file, differs from what is
// there. A body left in the file that would move counts as changed whole;
// one that stays is not read.
Span differingBytes(MP3File& f, const ID3V2::Image& image) {
  Span span;
  int64_t pos = 0;
  for (const ID3V2::Image::Piece& p : image.pieces) {
    if (p.from >= 0) {
      if (p.from != pos && p.len > 0) span.add(pos, pos + p.len - 1);
      pos += p.len;
    } else {
      const int64_t n = static_cast<int64_t>(p.bytes.size());
      constexpr int64_t kChunk = 64 * 1024;
      for (int64_t done = 0; done < n; done += kChunk) {
        const int64_t k = std::min(kChunk, n - done);
        f.FilePos(pos + done + 1);
        const std::string disk = f.Read(k);
        const char* want = p.bytes.data() + done;
        const char* have = disk.data();
        // Most of a tag is unchanged: equal stretches are passed over by
        // blocks, and only the block where a change lies by bytes.
        constexpr int64_t kBlock = 64;
        int64_t a = 0;
        while (a + kBlock <= k && std::memcmp(have + a, want + a, kBlock) == 0) a += kBlock;
        while (a < k && have[a] == want[a]) ++a;
        if (a == k) continue;
        int64_t b = k;  // one past the last byte that differs
        while (b - kBlock > a && std::memcmp(have + b - kBlock, want + b - kBlock, kBlock) == 0) b -= kBlock;
        --b;
        while (b > a && have[b] == want[b]) --b;
        span.add(pos + done + a, pos + done + b);
      }
      pos += n;
    }
  }
  return span;
}

// The bytes of `image` from span.first to span.last. Bodies left in the file
// move within the tag: they are taken from `old`, the bytes of that span
// as they are now (read whole), or read from the file where they lie
// outside it (before anything is written).
bool bytesOf(MP3File& f, const ID3V2::Image& image, const Span& span, const std::string& old, std::string* out) {
  out->clear();
  if (span.first < 0) return true;
  const int64_t size = span.last - span.first + 1;
  // Appended piece by piece: filled first, a buffer of a picture's size
  // would be written twice.
  out->reserve(static_cast<size_t>(size));
  int64_t pos = 0;
  std::string body;
  for (const ID3V2::Image::Piece& p : image.pieces) {
    const int64_t n = p.from >= 0 ? p.len : static_cast<int64_t>(p.bytes.size());
    const int64_t a = std::max(pos, span.first), b = std::min(pos + n - 1, span.last);
    if (a <= b) {
      const int64_t k = b - a + 1;
      if (p.from >= 0) {
        const int64_t src = p.from + (a - pos);
        if (src >= span.first && src + k - 1 <= span.last) {
          out->append(old.data() + (src - span.first), static_cast<size_t>(k));
        } else {
          if (!f.ReadAtLocked(src, k, &body)) return false;
          out->append(body);
        }
      } else {
        out->append(p.bytes.data() + (a - pos), static_cast<size_t>(k));
      }
    }
    pos += n;
  }
  return static_cast<int64_t>(out->size()) == size;
}


}  // namespace

bool MP3::tagAsRead(MP3File& f, const TagHeader& disk) {
  TagHeader& model = hdr();
  if (!disk.Present() || !model.Present() || V2Tag.Locked()) return false;
  // The same frame objects in the same order, none of them changed since
  // the read (an empty tag was read as no frames at all).
  if (readFrames_.size() != static_cast<size_t>(V2Tag.Count())) return false;
  for (int i = 1; i <= V2Tag.Count(); ++i) {
    const std::shared_ptr<V2Frame> p = V2Tag.ItemPtr(i);
    const ReadFrame& r = readFrames_[static_cast<size_t>(i - 1)];
    if (r.frame.lock() != p || !p->Unedited() || p->Remove() || p->FrameHeader_FrameID() != r.id ||
        p->FrameHeader_FlagByte1() != r.flags1 || p->FrameHeader_FlagByte2() != r.flags2)
      return false;
  }
  // The header on disk is the model's, byte for byte: no version, flag or
  // extended header was changed since.
  f.FilePos(1);
  const std::string raw = f.Read(10);
  return static_cast<uint8_t>(raw[3]) == model.Version() && static_cast<uint8_t>(raw[4]) == model.Revision() &&
         static_cast<uint8_t>(raw[5]) == model.Flags() && raw.substr(6, 4) == model.SizeAsString() &&
         disk.ExtendedBlock(false) == model.ExtendedBlock(false);
}

// What the checks before a save find on disk (readTagsOnDisk), and the way
// the choice takes with what that way writes (chooseWay, fitInRoom).
struct MP3::SavePlan {
  // The tags on disk: the ID3v2 header (a footer counted only where one
  // is), the room of the tag, the ID3v1 block and its 128 bytes.
  TagHeader disk;
  ID3V1 diskV1;
  std::string oldV1;
  int64_t len = 0;       // the file's length
  int64_t space = 0;     // the room of the ID3v2 tag on disk, header and footer included
  int64_t audioEnd = 0;  // where the audio ends: at the ID3v1 block or the file's end
  // The model's ID3v2 tag is of a version whose frames are not written:
  // the bytes on disk stay.
  bool keepOnDisk = false;
  std::string v1tag;  // the ID3v1 block the save writes
  // The choice: through a copy, whose audio is taken from `from` on, or in
  // place, leaving the file `newLen` long.
  bool copy = false;
  int64_t from = 0;
  int64_t newLen = 0;
  // The new ID3v2 tag, and where it holds bodies left in the file.
  ID3V2::Image image;
  ID3V2::Placement placed;
  // Whether the ID3v2 tag is made anew; else its bodies stay where they lie.
  bool tagRewritten = false;
  // In place: the bytes that change in each tag, what goes into the ID3v2
  // span and what is there now.
  Span v2span, v1span;
  std::string v2bytes, v2old;
};

// Check, choose, go one way: through a copy or in place. Every step throws
// its failure; saveFailed reports it and puts back what was written.
bool MP3::WriteTags(bool ShowError, bool ShowProgress) {
  ProgressSink* progress = ShowProgress ? ActiveProgress() : nullptr;
  if (progress) progress->SetWriteValue(0);
  lastError_.clear();
  lastCode_ = 0;
  parked_.reset();
  auto state = std::make_unique<InPlace>();
  InPlace& st = *state;
  st.showError = ShowError;
  st.progress = progress;
  try {
    SavePlan plan;
    openForSave();
    readTagsOnDisk(plan);
    chooseWay(plan);
    if (plan.copy) return saveThroughCopy(plan, progress);
    return saveInPlace(plan, state);
  } catch (...) {
    return saveFailed(st);
  }
}

void MP3::openForSave() {
  MP3File& f = file();
  // What killed saves left in the file's folder, or of the file under
  // another name, is finished before it is looked at; a save of it that
  // cannot be finished yet keeps the file from being written over.
  if (const int e = FinishKilledSaves(f.PathOnDisk(), f.IsLink()))
    fail(kErrPathFileAccess, kAccess,
         e == ENOTRECOVERABLE ? QStringLiteral("an interrupted save of this file cannot be finished")
                              : CauseOfErrno(e));
  // One locked descriptor serves the save; its open refuses a file that
  // is not the one that was read. With a pending rename it is opened
  // under the name on disk first, which proves the file writable and
  // free; after the rename it is opened again under the new name, since
  // a move to another file system leaves the old descriptor on a file that
  // is then deleted.
  if (!f.OpenFileLocked()) fail(kErrPathFileAccess, kAccess, openCause(f));
  // Saved since through another name in this run, the file holds the
  // bodies left in it where that save put them.
  V2Tag.FollowOwnChanges(f.TakeOwnChanges(), f);
  // Tags go only into an MP3 file, whatever a window asks: a text file
  // named like one is never written, nor renamed by a save.
  if (!onDiskMP3(f)) fail(kErrPathFileAccess, QStringLiteral("Not an MP3 file"), kNotMP3);
  if (!f.OrigFilename().isEmpty()) {
    const int e = platform::files::renameNoReplace(f.OrigFilename(), f.Filename(), RunFolderNames());
    if (e == EEXIST) fail(58, QStringLiteral("File already exists"), CauseOfErrno(e));
    if (e == EACCES || e == EPERM) fail(kErrPermissionDenied, QStringLiteral("Permission denied"), CauseOfErrno(e));
    if (e != 0) fail(kErrPathFileAccess, kAccess, CauseOfErrno(e));
    f.CloseFile();
    f.OrigFilename(QString());
    // The file moved by this save is the one read, though a move to
    // another file system made a new one of it.
    f.TakeIdentity();
    if (!f.OpenFileLocked()) fail(kErrPathFileAccess, kAccess, openCause(f));
    V2Tag.FollowOwnChanges(f.TakeOwnChanges(), f);
  }
  if (f.FileLen() <= 400) fail(kErrPathFileAccess, kAccess, QStringLiteral("file too small"));
}

// The tags on disk, checked before anything is written.
void MP3::readTagsOnDisk(SavePlan& p) {
  MP3File& f = file();
  TagHeader& disk = p.disk;
  disk.GetHeader(f, true);
  if (!p.diskV1.GetPresence(f)) fail(kErrPathFileAccess, kAccess, CauseOfErrno(f.LastErrno()));
  const int64_t len = p.len = f.FileLen();
  if (disk.Present()) {
    if (disk.FooterPresent()) {
      // Count a footer only where one is: a false flag must not let a
      // write reach into the audio.
      f.FilePos(disk.Size() + 11);
      if (f.Read(3) != "3DI") disk.FooterPresent(false);
    }
    p.space = disk.Size() + 10 + (disk.FooterPresent() ? 10 : 0);
    if (p.space > len - (p.diskV1.Present() ? 128 : 0))
      fail(kErrPathFileAccess, QStringLiteral("The ID3v2 tag on disk is longer than the file"),
           DamagedTagCause());
    // Bytes that begin an MPEG frame are audio, not padding: where the
    // tag's size reaches into the first audio frame, the room ends where
    // that frame begins, as it ends before a footer that is not there. A
    // tag written in place then ends before the frame, one written through
    // a copy is followed by it, and a removal leaves it. The frame is
    // looked for in the padding, and in the last bytes of the frames
    // read: where a frame's size took in the audio's start, the frame goes
    // back as it was read, and the audio follows the new tag whole.
    if (!disk.FooterPresent() && paddingFrom_ != kNoAudioInTag) {
      const int64_t end = disk.Size() + 11;
      const int64_t from = std::max<int64_t>(11, std::min(paddingFrom_, end - kAudioIntoFrames));
      const int64_t audio = MP3Header::AudioStartIn(f, from, end, len - (p.diskV1.Present() ? 128 : 0));
      // A free-format frame whose stream cannot be measured may be audio:
      // no write may take it for the tag's.
      if (audio == MP3Header::kUntold)
        fail(kErrPathFileAccess, QStringLiteral("The ID3v2 tag's size may reach into free-format audio"),
             FreeFormatUntoldCause());
      if (audio > 0) {
        disk.SetSize(audio - 11);
        p.space = audio - 1;
      }
    }
  }
  TagHeader& model = hdr();
  p.keepOnDisk = model.Present() && (V2Tag.Locked() || (model.Version() != 3 && model.Version() != 4));
  if (p.keepOnDisk && V2Tag.Count() > 0)
    fail(17, QStringLiteral("The ID3v2 tag of this file has a version whose frames cannot be written; "
                            "remove the tag to write a new one"),
         QStringLiteral("ID3v2 version cannot be written"));

  // ID3v1 at the end. A block whose 128 bytes stay the same is not written.
  p.v1tag = v1().CreateTag();
  if (p.diskV1.Present()) {
    f.FilePos(len - 127);
    p.oldV1 = f.Read(128);
  }
  p.audioEnd = len - (p.diskV1.Present() ? 128 : 0);
}

// ID3v2 at the start, ID3v1 at the end, written in place wherever the
// new tag fits the room of the old one. A tag that outgrows its room, a
// new tag and a removed one send the whole file through a copy.
void MP3::chooseWay(SavePlan& p) {
  MP3File& f = file();
  TagHeader& model = hdr();
  const int64_t len = p.len;
  p.newLen = len;  // the length an in-place write leaves
  if (!p.keepOnDisk) {
    if (p.disk.Present() && !model.Present()) {
      p.copy = true;
      p.from = p.space;
      // Frames still held keep their bodies: the tag they lay in goes.
      V2Tag.HoldStoredBodies();
      p.tagRewritten = true;
    } else if (model.Present() && !tagAsRead(f, p.disk)) {
      // A tag nobody changed is not written again: serialised anew, its
      // header would follow today's settings (unsynchronisation, a
      // recomputed extended header), and a pure rename would rewrite it.
      p.tagRewritten = true;
      if (!(p.disk.Present() && fitInRoom(p))) {
        p.copy = true;
        p.from = p.disk.Present() ? p.space : 0;
      }
    }
  }
  // ID3v1: the bytes that change, a block appended, or one cut off.
  if (p.diskV1.Present() && v1().Present()) {
    for (int64_t i = 0; i < 128; ++i)
      if (p.oldV1[static_cast<size_t>(i)] != p.v1tag[static_cast<size_t>(i)])
        p.v1span.add(len - 128 + i, len - 128 + i);
  } else if (!p.diskV1.Present() && v1().Present()) {
    p.v1span.add(len, len + 127);
  } else if (p.diskV1.Present() && !v1().Present()) {
    p.newLen = len - 128;
  }

  // A file of several names is found from all of them by the mark its
  // record leaves on it; where the file system keeps none, a save that
  // needs a record goes through a copy instead.
  if (!p.copy && (!p.v2span.onePage() || !p.v1span.onePage()) && !platform::files::marksKept(f.FileNumber())) {
    struct stat fs {};
    if (::fstat(f.FileNumber(), &fs) != 0 || fs.st_nlink > 1) {
      p.copy = true;
      p.from = 0;  // a tag made anew sets its own start below
    }
  }
}

// Whether the new ID3v2 tag fits the room of the one on disk; if so, it is
// laid out in the plan with the bytes it changes and those it replaces.
bool MP3::fitInRoom(SavePlan& p) {
  MP3File& f = file();
  TagHeader& model = hdr();
  bool fits = false;
  // Of the frames in their order and with the large bodies leading,
  // the one that changes fewer pages; at a tie the large bodies
  // lead, so that later edits of small frames stay within a page.
  for (const ID3V2::Order order : {ID3V2::Order::List, ID3V2::Order::LargeFirst}) {
    ID3V2::Placement where;
    ID3V2::Image made = V2Tag.CreateTag(model, p.disk, f, order, &where);
    if (made.Size() > p.space) break;
    // Without a large frame the other order lays out the same tag.
    const bool only = !made.anyLarge;
    const Span span = differingBytes(f, made);
    if (fits && span.pages() > p.v2span.pages()) continue;
    if (fits && span.pages() == p.v2span.pages() && p.v2span.pages() <= 1) continue;
    p.image = std::move(made);
    p.placed = std::move(where);
    p.v2span = span;
    fits = true;
    if (only) break;
  }
  if (fits && p.v2span.first >= 0) {
    const int64_t n = p.v2span.last - p.v2span.first + 1;
    p.v2old = TagBuffers::Take(static_cast<size_t>(n));
    p.v2bytes = TagBuffers::Take(static_cast<size_t>(n));
    if (!f.ReadAtLocked(p.v2span.first, n, &p.v2old) || !bytesOf(f, p.image, p.v2span, p.v2old, &p.v2bytes))
      fail(kErrPathFileAccess, kAccess, CauseOfErrno(f.LastErrno() ? f.LastErrno() : EIO));
  }
  return fits;
}

bool MP3::saveThroughCopy(SavePlan& p, ProgressSink* progress) {
  MP3File& f = file();
  TagHeader& model = hdr();
  // One save is one change: both tags go into the same copy, and nothing
  // is written in place. A tag made anew leads with its large bodies, so
  // that later changes of small frames can be written in place. The copy
  // is synced before it replaces the file, so a crash leaves the old
  // file or the new one.
  if (p.tagRewritten && model.Present()) {
    p.image = V2Tag.CreateTag(model, p.disk, f, ID3V2::Order::LargeFirst, &p.placed);
    p.from = p.disk.Present() ? p.space : 0;
  }
  std::vector<CopyPiece> pieces = std::move(p.image.pieces);
  CopyPiece rest;
  rest.from = p.from;
  rest.len = p.audioEnd - p.from;
  pieces.push_back(std::move(rest));
  if (v1().Present()) {
    CopyPiece suffix;
    suffix.bytes = p.v1tag;
    pieces.push_back(std::move(suffix));
  }
  int err = 0;
  const long rc = ReplaceThroughCopy(f.Filename(), f.FileNumber(), pieces, progress, &err);
  if (rc != 0) {
    QString cause = CauseOfErrno(err);
    if (cause.isEmpty()) cause = rc == kErrWriteTemp ? QStringLiteral("disk full") : QStringLiteral("cannot copy");
    fail(rc == kErrWriteTemp ? kErrWriteTemp : codeForErrno(err, rc),
         rc == kErrWriteTemp ? QStringLiteral("Write to temporary copy failed") : kAccess, cause);
  }
  // The file replaced keeps its other names, and only a new change time:
  // a save through one of them later in the run finds it as it was.
  if (NotesOwnChanges() && f.Links() != 1) {
    OwnChange kept;
    struct stat now {};
    if (f.StateRead(&kept.before) && ::fstat(f.FileNumber(), &now) == 0 && now.st_nlink > 0) {
      kept.after = StateOf(now);
      kept.headLen = p.space;
      kept.Hash(f.FileNumber());
      NoteOwnChange(std::move(kept));
    }
  }
  // Large bodies left in the file now lie where the new tag put them, and
  // the tag ends before the audio.
  if (p.tagRewritten) {
    ID3V2::Saved(p.placed, f);
    paddingFrom_ = kNoAudioInTag;
  }
  // After a copy the descriptor names the replaced file: measure by the
  // path. Either way the file is now as this save left it, and the next
  // save compares with that.
  f.CloseReplaced();
  // An object dropped after its save measures nothing it will not use.
  if (!f.DroppedAfterSave()) {
    if (!f.Remeasure()) fail(kErrPathFileAccess, kAccess, QStringLiteral("file not found"));
    f.TakeIdentity();
  }
  changed_ = false;
  return true;
}

// Written in place: the record first where the save spans pages, then the
// file at once, or, in a batch that groups records, once the group's record
// is on the disk (the state waits in parked_ for FinishSave).
bool MP3::saveInPlace(SavePlan& p, std::unique_ptr<InPlace>& state) {
  MP3File& f = file();
  InPlace& st = *state;
  // Within one aligned page a write changes whole or not at all, even
  // when the process is killed in the middle of it. A save that changes
  // more (a picture that moves, an ID3v1 block across a page border)
  // first puts the bytes it overwrites, of both tags, into an undo record that reaches the disk
  // before the file is written, and removes it once the file has: the
  // next look at the folder puts a save killed in between back, so that
  // both tags are old or new together.
  if (!p.v2span.onePage() || !p.v1span.onePage()) recordBeforeWriting(p, st);
  // Another name of the file may be saved later in the run, by an
  // object that read it before this save: it is told what changed.
  if (NotesOwnChanges() && f.Links() != 1 && f.StateRead(&st.own.before)) {
    st.noteOwn = true;
    st.own.headLen = p.space;
    st.own.first = p.v2span.first;
    st.own.last = p.v2span.last;
    int64_t pos = 0;
    for (const ID3V2::Image::Piece& piece : p.image.pieces) {
      const int64_t n = piece.from >= 0 ? piece.len : static_cast<int64_t>(piece.bytes.size());
      if (piece.from >= 0 && n > 0) st.own.carried.push_back({piece.from, pos, n});
      pos += n;
    }
  }
  st.v2first = p.v2span.first;
  st.v2bytes = std::move(p.v2bytes);
  st.v2old = std::move(p.v2old);
  st.v1first = p.v1span.first;
  st.v1last = p.v1span.last;
  st.v1tag = p.v1tag;
  st.oldV1 = std::move(p.oldV1);
  st.diskV1 = p.diskV1.Present();
  st.len = p.len;
  st.room = p.space;
  st.newLen = p.newLen;
  st.tagRewritten = p.tagRewritten;
  st.placed = std::move(p.placed);
  if (st.parked) {
    // Locked and read, its record written: the file waits for the group.
    f.LetWindowsGo();
    parked_ = std::move(state);
    return true;
  }
  writeInPlace(st);
  return savedInPlace(st);
}

// The undo record of a save in place: what puts back the bytes of both
// tags, written at once, or prepared in memory for its group's record.
void MP3::recordBeforeWriting(const SavePlan& p, InPlace& st) {
  MP3File& f = file();
  platform::files::UndoRecord& record = st.record;
  const int64_t len = p.len;
  std::vector<platform::files::UndoRegion> regions;
  if (p.v2span.first >= 0) {
    platform::files::UndoRegion r;
    r.offset = p.v2span.first;
    r.old = p.v2old;
    r.now = p.v2bytes;
    // Bodies left in the file that the new tag moves: where one moves
    // by less than a page, the record names its bytes instead of
    // holding them.
    int64_t pos = 0;
    for (const ID3V2::Image::Piece& piece : p.image.pieces) {
      const int64_t n = piece.from >= 0 ? piece.len : static_cast<int64_t>(piece.bytes.size());
      if (piece.from >= 0 && piece.from != pos && n > 0) r.moved.push_back({piece.from, pos, n});
      pos += n;
    }
    regions.push_back(std::move(r));
  }
  if (p.v1span.first >= 0) {
    platform::files::UndoRegion r;
    r.offset = p.v1span.first;
    if (p.diskV1.Present()) {
      const size_t at = static_cast<size_t>(p.v1span.first - (len - 128));
      const size_t n = static_cast<size_t>(p.v1span.last - p.v1span.first + 1);
      r.old = std::string_view(p.oldV1).substr(at, n);
      r.now = std::string_view(p.v1tag).substr(at, n);
    } else {
      r.now = p.v1tag;
    }
    regions.push_back(std::move(r));
  } else if (p.diskV1.Present() && !v1().Present()) {
    // The block cut off comes back with the old tag.
    platform::files::UndoRegion r;
    r.offset = len - 128;
    r.old = p.oldV1;
    regions.push_back(std::move(r));
  }
  const QByteArray real = realPathOf(f.PathOnDisk(), f.IsLink());
  const qsizetype slash = real.lastIndexOf('/');
  // In a batch that groups them, the record reaches the disk with its
  // group's, and the file is written after that (FinishSave).
  const bool park = GroupsRecords(f.FileNumber());
  const QByteArray folder = platform::files::folderOf(real), name = slash < 0 ? real : real.mid(slash + 1);
  const int64_t recordLen = p.v1span.first == len ? len + 128 : p.newLen;
  int e = 0;
  if (park) {
    // Made to its size: it mostly names moved bytes instead of
    // holding them, and a group holds many.
    e = platform::files::UndoRecord::Prepare(name, f.FileNumber(), len, recordLen, regions, &st.entry);
    st.recordFolder = folder;
    st.markPath = real;
  } else {
    e = record.Write(folder, name, f.FileNumber(), len, recordLen, regions);
  }
  if (e) fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
  st.parked = park;
}

void MP3::InPlace::Rollback(MP3File& f) {
  if (f.FileNumber() < 0) return;
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    try {
      f.FilePos(it->pos);
      f.Write(it->old);
    } catch (const VBError&) {
      dirty = true;
    }
  }
  if (truncateTo >= 0 && ::ftruncate(f.FileNumber(), truncateTo) != 0) dirty = true;
}

void MP3::writeInPlace(InPlace& st) {
  MP3File& f = file();
  auto rollback = [&] { st.Rollback(f); };
  const int64_t len = st.len;
  // A record the run keeps of an earlier save of this file would put that
  // save's old bytes back over these: it lets go of the file first.
  FileId id;
  id.known = f.OpenFileId(id.dev, id.ino);
  if (const int e = DropKeptRecordOf(f.FileNumber(), id)) fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
  // The ID3v2 tag first: without a record a kill between the two writes
  // leaves the new ID3v2 tag with the old ID3v1 block (or none yet, or
  // the old one still there where it is to go).
  if (st.v2first >= 0) {
    const int e = writeAt(f, st.v2first + 1, st.v2bytes, st.v2old, &st.dirty);
    if (e) fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
    st.undo.push_back({st.v2first + 1, std::move(st.v2old)});
  }
  if (st.diskV1 && v1().Present()) {
    if (st.v1first >= 0) {
      const size_t at = static_cast<size_t>(st.v1first - (len - 128));
      const size_t n = static_cast<size_t>(st.v1last - st.v1first + 1);
      const std::string old = st.oldV1.substr(at, n);
      const int e = writeAt(f, st.v1first + 1, st.v1tag.substr(at, n), old, &st.dirty);
      if (e) {
        rollback();
        fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
      }
      st.undo.push_back({st.v1first + 1, old});
    }
  } else if (!st.diskV1 && v1().Present()) {
    st.truncateTo = len;
    st.newLen = len + 128;
    try {
      f.FilePos(len + 1);
      f.Write(st.v1tag);
    } catch (const VBError&) {
      // What was appended is cut off again.
      const int e = f.LastErrno() ? f.LastErrno() : EIO;
      rollback();
      fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
    }
  } else if (st.diskV1 && !v1().Present()) {
    if (::ftruncate(f.FileNumber(), len - 128) != 0) {
      const int e = errno;
      rollback();
      fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
    }
    st.undo.push_back({len - 127, st.oldV1});  // put back, the block makes the length again
    if (st.progress) st.progress->SetWriteValue(0);
  }
  platform::files::UndoRecord& record = st.record;
  // In a batch the record stays until the batch has synced what it wrote.
  if (RemoveRecordAtTheEnd(record)) {
    st.markStays = true;
  } else if (record.Active()) {
    // The file reaches the disk before its record goes; a file that did
    // not is put back.
    if (::fsync(f.FileNumber()) != 0) {
      const int e = errno;
      rollback();
      fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
    }
    record.Remove();
  }
  if (st.noteOwn) {
    struct stat now {};
    if (::fstat(f.FileNumber(), &now) == 0) {
      st.own.after = StateOf(now);
      st.own.Hash(f.FileNumber());
      NoteOwnChange(std::move(st.own));
    }
  }
  // A run's writes in place reach the disk when it ends.
  NoteWrittenInPlace(platform::files::folderOf(realPathOf(f.PathOnDisk(), f.IsLink())).toStdString());
}

bool MP3::savedInPlace(InPlace& st) {
  MP3File& f = file();
  // Large bodies left in the file now lie where the new tag put them, and
  // the tag ends before the audio.
  if (st.tagRewritten) {
    ID3V2::Saved(st.placed, f);
    paddingFrom_ = kNoAudioInTag;
  }
  // Written in place under the lock, the length is what was left: the file
  // is now as this save left it, and the next save compares with that.
  f.TakeIdentity();
  // Where the mark goes only later (the record of its group, or its own
  // kept until the batch has synced), its removal sets a new change time:
  // the next save tells it by what this one left.
  if ((st.markStays || st.group) && !f.DroppedAfterSave()) f.NoteLeftMarked(st.room);
  f.CloseFile();
  f.Measured(st.newLen);
  changed_ = false;
  return true;
}

size_t MP3::PendingBytes() const {
  return parked_ ? parked_->v2bytes.capacity() + parked_->v2old.capacity() + parked_->entry.capacity() : 0;
}

bool MP3::FinishSave() {
  std::unique_ptr<InPlace> state = std::move(parked_);
  if (!state) return true;
  InPlace& st = *state;
  try {
    // A save whose group's record did not reach the disk writes and
    // flushes a record of its own first, as a save outside a group does.
    if (!st.group) {
      int e = st.record.WriteEntries(st.recordFolder, {&st.entry});
      if (!e) e = st.record.Mark(file().FileNumber(), st.markPath);
      if (!e) e = st.record.Flush();
      if (e) {
        st.record.Remove();
        fail(codeForErrno(e, kErrPathFileAccess), kAccess, CauseOfErrno(e));
      }
    }
    writeInPlace(st);
    return savedInPlace(st);
  } catch (...) {
    return saveFailed(st);
  }
}

void MP3::FlushPendingRecords(const std::vector<MP3*>& group) {
  using platform::files::UndoRecord;
  std::vector<UndoRecord::GroupEntry> entries;
  std::vector<InPlace*> saves;
  for (MP3* m : group) {
    InPlace* st = m->parked_.get();
    if (!st) continue;
    entries.push_back({st->recordFolder, m->file().FileNumber(), st->markPath, &st->entry});
    saves.push_back(st);
  }
  // Where the records lie is the record unit's rule.
  const std::vector<UndoRecord::Pile> piles = UndoRecord::Place(entries);
  std::vector<size_t> unmarked;  // saves that write a record of their own
  std::vector<std::shared_ptr<GroupRecord>> records(piles.size());
  std::vector<UndoRecord*> written;
  for (size_t p = 0; p < piles.size(); ++p) {
    auto record = std::make_shared<GroupRecord>();
    // One that cannot be written leaves its saves to write their own.
    if (record->record.WritePile(piles[p], entries, &unmarked) != 0 || !record->record.Active()) continue;
    written.push_back(&record->record);
    records[p] = std::move(record);
  }
  if (!UndoRecord::FlushGroup(written)) {
    // Not known to be on the disk: nothing is written on their strength.
    for (const auto& r : records)
      if (r) r->record.Remove();
    return;
  }
  for (size_t p = 0; p < piles.size(); ++p)
    if (records[p])
      for (const size_t i : piles[p].entries)
        if (std::find(unmarked.begin(), unmarked.end(), i) == unmarked.end()) saves[i]->group = records[p];
}

bool MP3::saveFailed(InPlace& st) {
  MP3File& f = file();
  try {
    throw;
  } catch (const SaveFailure& e) {
    report(e.code, e.description, e.cause, st.showError);
  } catch (const VBError& e) {
    st.Rollback(f);
    QString cause = CauseOfErrno(f.LastErrno());
    if (cause.isEmpty()) cause = e.Cause();
    report(e.Code(), e.Description(), cause, st.showError);
  } catch (const std::exception& e) {
    st.Rollback(f);
    report(5, QString::fromLocal8Bit(e.what()), QStringLiteral("internal error"), st.showError);
  } catch (...) {
    // Whatever else a step threw, the save fails as one that the user is told of.
    st.Rollback(f);
    report(5, QStringLiteral("unexpected failure"), QStringLiteral("internal error"), st.showError);
  }
  // Put back, the file reaches the disk before its record goes; one that
  // could not be put back keeps its record, for the next look at the folder.
  if (st.group && st.dirty) st.group->leave = true;
  if (st.record.Active()) {
    if (!st.dirty && f.FileNumber() >= 0 && ::fsync(f.FileNumber()) == 0) st.record.Remove();
    else st.record.Leave();
  }
  // Checked at the open and locked since, the file holds again what it
  // held, unless a write could not be undone.
  if (!st.dirty && f.FileNumber() >= 0) f.TakeIdentity();
  f.CloseFile();
  return false;
}

void MP3::report(long code, const QString& description, const QString& cause, bool ShowError) {
  MP3File& f = file();
  lastError_ = cause.isEmpty() ? description : cause;
  lastCode_ = code;
  // Named as it is on disk: a rename that did not happen is no name to look for.
  QString shown = platform::pathForDisplay(f.PathOnDisk());
  if (!f.OrigFilename().isEmpty()) shown += QStringLiteral(" -> ") + platform::pathForDisplay(f.Filename());
  SendReport(QStringLiteral("clsMP3.WriteTags - Error: ") + description + QStringLiteral(" (") + lastError_ +
             QStringLiteral("): ") + shown + QStringLiteral(" - ") +
             (code < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + QString::number(std::labs(code)));
  if (ShowError) ShowLastError();
}

void MP3::ShowLastError() {
  if (lastError_.isEmpty()) return;
  // The file by the name it has on disk, where the user finds it; a new
  // name the failed save did not give it follows, and the cause ends the text.
  const MP3File& f = file();
  const QString shown = platform::pathForDisplay(f.PathOnDisk());
  const QString notRenamed = f.OrigFilename().isEmpty()
                                 ? QString()
                                 : QStringLiteral("Not renamed to: ") + platform::pathForDisplay(f.Filename()) + QChar(13);
  const QString cause = QStringLiteral("Cause: ") + lastError_;
  if (lastError_ == kNotMP3 || lastError_ == CauseOfErrno(MP3File::kChangedOnDisk) ||
      lastError_ == CauseOfErrno(platform::files::kNoSafeRename)) {
    // Refused, not failed: no hint at protection or disk space, which
    // would send the user looking in the wrong place.
    Answer = ShowMsg(QStringLiteral("The file") + QChar(13) + shown + QChar(13) + QStringLiteral("was not written.") +
                         QChar(13) + notRenamed + QChar(13) + cause,
                     48, QStringLiteral("Access denied!"));
  } else if (lastCode_ == kErrPathFileAccess || lastCode_ == kErrPermissionDenied) {
    Answer = ShowMsg(QStringLiteral("Error while writing to file! Perhaps the file") + QChar(13) + shown +
                         QChar(13) + QStringLiteral("is write protected or used.") + QChar(13) + notRenamed +
                         QChar(13) + cause,
                     48, QStringLiteral("Access denied!"));
  } else if (lastCode_ == kErrWriteTemp) {
    Answer = ShowMsg(QStringLiteral("Error while writing to file! Perhaps there is") + QChar(13) +
                         QStringLiteral("not enough free disc space.") + QChar(13) + QChar(13) + shown + QChar(13) +
                         notRenamed + cause,
                     48, QStringLiteral("Writing failed."));
  }
}
