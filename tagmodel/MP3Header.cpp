#include "tagmodel/MP3Header.h"

#include "services/modBase.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/TagHeader.h"

#include <algorithm>
#include <cstring>

namespace {

enum class AudioAt { No, Yes, Untold };

struct Frame {
  int version = 0, layer = 0, srIdx = 0;
  int64_t bitRate = 0, sampleRate = 0, length = 0, samples = 0;
};

// The frame a 4-byte header describes; false for a header no encoder writes
// (reserved version or layer, free or bad bit rate, reserved sample rate).
bool decodeFrame(const unsigned char* b, Frame* f) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  f->version = (b[1] & 0x18) >> 3;
  f->layer = (b[1] & 0x06) >> 1;
  const int bitIdx = (b[2] & 0xF0) >> 4;
  f->srIdx = (b[2] & 0x0C) >> 2;
  if (f->version == 1 || f->layer == 0 || bitIdx == 0 || bitIdx == 15 || f->srIdx == 3) return false;
  f->bitRate = int64_t{BitRateTable[4 * (f->version & 1) + f->layer][bitIdx]} * 1000;
  f->sampleRate = SampleRateTable[f->version][f->srIdx];
  if (f->bitRate <= 0 || f->sampleRate <= 0 || f->sampleRate == 99999) return false;
  const int pad = (b[2] >> 1) & 1;
  const bool mpeg1 = f->version == 3;
  switch (f->layer) {
    case 3: f->length = (12 * f->bitRate / f->sampleRate + pad) * 4; f->samples = 384; break;
    case 2: f->length = 144 * f->bitRate / f->sampleRate + pad; f->samples = 1152; break;
    default:
      f->length = (mpeg1 ? 144 : 72) * f->bitRate / f->sampleRate + pad;
      f->samples = mpeg1 ? 1152 : 576;
  }
  return f->length >= 4;
}

uint32_t be32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) return 0;
  const auto* d = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
}

// Whether a header of the stream of `first` (same version, layer and sample
// rate) stands at `pos` (1-based), into `g`.
bool streamHeaderAt(MP3File& f, int64_t pos, const Frame& first, Frame* g) {
  if (pos + 3 > f.FileLen()) return false;
  f.FilePos(pos);
  const std::string b = f.Read(4);
  return decodeFrame(reinterpret_cast<const unsigned char*>(b.data()), g) && g->version == first.version &&
         g->layer == first.layer && g->srIdx == first.srIdx;
}

// Whether the stream of `first` goes on at `pos`, where the frame before it
// ends: another of its headers stands there, or the audio ends right
// before it (`audioEnd`: MP3Header::AudioEnd).
bool streamGoesOnAt(MP3File& f, int64_t pos, const Frame& first, int64_t audioEnd) {
  Frame g;
  return pos - 1 == audioEnd || streamHeaderAt(f, pos, first, &g);
}

}  // namespace

int64_t MP3Header::AudioEnd(MP3File& objMP3File) {
  const int64_t len = objMP3File.FileLen();
  if (len >= 128) {
    objMP3File.FilePos(len - 127);
    if (objMP3File.Read(3) == "TAG") return len - 128;
  }
  return len;
}

bool MP3Header::GetMP3Header(MP3File& objMP3File, const TagHeader& objTagHeader) {
  version_ = layer_ = channel_ = 0;
  bitRate_ = frequence_ = 0;
  found_ = vbr_ = false;
  try {
    const int64_t len = objMP3File.FileLen();
    int64_t start = objTagHeader.Present() ? objTagHeader.Size() + 11 : 1;
    if (start > len) start = 1;
    // A footer's bytes are no audio.
    if (objTagHeader.Present() && objTagHeader.FooterPresent() && start + 10 <= len) {
      objMP3File.FilePos(start);
      if (objMP3File.Read(3) == "3DI") start += 10;
    }
    const int64_t stop = start + (len < 32768 ? len - 4 : 32763);
    const int64_t audioEnd = AudioEnd(objMP3File);
    unsigned char b[4] = {0, 0, 0, 0};
    int64_t at = 0;  // 1-based position of the header taken
    Frame first;
    // The candidates are read in slices, each with the three bytes a header
    // found at its last position needs: the sync usually sits at the start.
    // The slice's room serves every file a thread reads.
    constexpr int64_t kSlice = 4096;
    thread_local std::string w;
    for (int64_t from = start; !found_ && from <= stop; from += kSlice) {
      const int64_t last = std::min(stop, from + kSlice - 1);
      objMP3File.FilePos(from);
      objMP3File.Read(last - from + 4, w);
      const unsigned char* d = reinterpret_cast<const unsigned char*>(w.data());
      for (int64_t i = 0; i <= last - from; ++i) {
        if (d[i] != 0xFF || d[i + 1] < 0xE0) continue;
        Frame f;
        if (!decodeFrame(d + i, &f)) continue;
        // A second header of the same stream must follow where this frame
        // ends (or the audio ends there).
        const int64_t p = from + i;
        if (!streamGoesOnAt(objMP3File, p + f.length, f, audioEnd)) continue;
        for (int k = 0; k < 4; ++k) b[k] = d[i + k];
        at = p;
        first = f;
        found_ = true;
        break;
      }
    }
    // Without a header there are no figures: zero bytes would decode to
    // MPEG-2.5 at 11025 Hz, which the file does not hold.
    if (!found_) return true;
    version_ = (b[1] & 0x18) >> 3;
    layer_ = (b[1] & 0x06) >> 1;
    const int bitIdx = (b[2] & 0xF0) >> 4;
    bitRate_ = static_cast<int32_t>(BitRateTable[4 * (version_ & 1) + layer_][bitIdx]) * 1000;
    const int srIdx = (b[2] & 0x0C) >> 2;
    frequence_ = SampleRateTable[version_][srIdx];
    channel_ = (b[3] & 0xC0) >> 6;

    if (found_ && first.layer == 1) {
      // A VBR file says in its first frame how many frames and bytes follow:
      // a Xing header behind the side information, or a VBRI header at 36.
      objMP3File.FilePos(at);
      const std::string fr = objMP3File.Read(std::min<int64_t>(first.length, 200));
      const bool mpeg1 = first.version == 3, mono = channel_ == 3;
      const size_t xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
      int64_t frames = 0, bytes = 0;
      if (fr.compare(xing, 4, "Xing") == 0) {
        const uint32_t flags = be32(fr, xing + 4);
        size_t q = xing + 8;
        if (flags & 1) { frames = be32(fr, q); q += 4; }
        if (flags & 2) bytes = be32(fr, q);
        if (bytes <= 0) bytes = audioEnd - (at - 1);
      } else if (fr.compare(36, 4, "VBRI") == 0) {
        bytes = be32(fr, 36 + 10);
        frames = be32(fr, 36 + 14);
      }
      if (frames > 0 && bytes > 0) {
        const double seconds = static_cast<double>(frames) * first.samples / first.sampleRate;
        const double avg = bytes * 8.0 / seconds;
        if (avg > 0 && avg < 1e7) {
          bitRate_ = static_cast<int32_t>(avg + 0.5);
          vbr_ = true;
        }
      }
    }
    return true;
  } catch (...) {
    objMP3File.CloseFile();
    return false;
  }
}

namespace {

// Whether frames of one stream follow one another from the header `first`
// at `at` (1-based) to past `end`, where one more header of the stream
// follows the last or the audio ends (`audioEnd`).
bool framesRunPast(MP3File& f, int64_t at, const Frame& first, int64_t end, int64_t audioEnd) {
  int64_t next = at + first.length;
  Frame g;
  while (next < end) {
    if (!streamHeaderAt(f, next, first, &g)) return false;
    next += g.length;
  }
  return streamGoesOnAt(f, next, first, audioEnd);
}

// A free-format header (bit-rate index 0): its frame's length is in no
// table but is the same for the whole stream, apart from the padding slot.
struct FreeHead {
  int version = 0, layer = 0, srIdx = 0, pad = 0;
  int64_t sampleRate = 0;
};

bool decodeFree(const unsigned char* b, FreeHead* h) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0 || (b[2] & 0xF0) != 0) return false;
  h->version = (b[1] & 0x18) >> 3;
  h->layer = (b[1] & 0x06) >> 1;
  h->srIdx = (b[2] & 0x0C) >> 2;
  h->pad = (b[2] >> 1) & 1;
  if (h->version == 1 || h->layer == 0 || h->srIdx == 3) return false;
  h->sampleRate = SampleRateTable[h->version][h->srIdx];
  return h->sampleRate > 0 && h->sampleRate != 99999;
}

bool sameFreeStream(const unsigned char* b, const FreeHead& first, FreeHead* g) {
  return decodeFree(b, g) && g->version == first.version && g->layer == first.layer && g->srIdx == first.srIdx;
}

// Layer I counts its frames in slots of four bytes, the others in bytes.
int64_t freeSlot(const FreeHead& h) { return h.layer == 3 ? 4 : 1; }

// The length of a frame of a free-format stream of this kind at `rate`
// bit/s, with its padding slot.
int64_t freeFrameAt(const FreeHead& h, int64_t rate) {
  switch (h.layer) {
    case 3: return (12 * rate / h.sampleRate + 1) * 4;
    case 2: return 144 * rate / h.sampleRate + 1;
    default: return (h.version == 3 ? 144 : 72) * rate / h.sampleRate + 1;
  }
}

// Encoders write free format from 8 to 640 kbit/s.
int64_t longestFreeFrame(const FreeHead& h) { return freeFrameAt(h, 640000); }
int64_t shortestFreeFrame(const FreeHead& h) { return std::max<int64_t>(4, freeFrameAt(h, 8000) - freeSlot(h)); }

// Whether frames of the free-format stream of `first` at `at` (1-based)
// run to past `end` as framesRunPast asks. The stream's frame length is
// measured by the next header of the stream within the longest frame it
// may have (and no nearer than the shortest), and the frames after that keep it: at least one more header
// follows where the measured frame ends (or the audio ends right there),
// and as many as reach past the tag's end. Untold where no stream is so
// measured but the audio ends within that reach (a single frame), or the
// audio's end cuts a measured stream short of its check, unless a frame of
// another stream begins within those bytes: a single frame there cannot
// be told from bytes that only look like one.
AudioAt freeFramesRunPast(MP3File& f, int64_t at, const FreeHead& first, int64_t end, int64_t audioEnd) {
  const int64_t slot = freeSlot(first), reach = longestFreeFrame(first);
  // Copied, not peeked: a header looked for further on reads the file
  // again, which may move the window these bytes lie in.
  thread_local std::string w;
  f.FilePos(at);
  f.Read(reach + 4, w);
  const auto* d = reinterpret_cast<const unsigned char*>(w.data());
  // Another header of the stream (none past the audio's end), into `g`.
  const auto headerAt = [&](int64_t pos, FreeHead* g) {
    if (pos + 3 > audioEnd) return false;
    if (pos - at <= reach) return sameFreeStream(d + (pos - at), first, g);
    f.FilePos(pos);
    const std::string b = f.Read(4);
    return sameFreeStream(reinterpret_cast<const unsigned char*>(b.data()), first, g);
  };
  // The next header of a stream follows its frame's data; a few bytes of
  // that data may look like one too, but not many: the first few are
  // tried, so that bytes made of such look-alikes cost little.
  constexpr int kTries = 4;
  int tries = 0;
  bool cut = false;
  for (int64_t len = shortestFreeFrame(first); len <= reach && at + len + 3 <= audioEnd && tries < kTries; ++len) {
    if (d[len] != 0xFF || len % slot != 0) continue;
    FreeHead g;
    if (!sameFreeStream(d + len, first, &g)) continue;
    ++tries;
    const int64_t slots = len / slot - first.pad;  // of every frame, without its padding slot
    if (slots < 1) continue;
    AudioAt runs = AudioAt::Yes;
    int64_t next = at + len;
    for (bool checked = false; runs == AudioAt::Yes && (next < end || !checked); checked = true) {
      const int64_t after = next + (slots + g.pad) * slot;
      if (after - 1 == audioEnd) break;
      if (after + 3 > audioEnd) runs = AudioAt::Untold;
      else if (!headerAt(after, &g)) runs = AudioAt::No;
      next = after;
    }
    if (runs == AudioAt::Yes) return AudioAt::Yes;
    cut = cut || runs == AudioAt::Untold;
  }
  const int64_t rest = audioEnd + 1 - at;
  if (!cut && !(rest >= 4 && rest <= reach)) return AudioAt::No;
  for (int64_t i = 1; i <= reach && at + i + 3 <= audioEnd; ++i) {
    Frame other;
    if (d[i] == 0xFF && d[i + 1] >= 0xE0 && decodeFrame(d + i, &other) &&
        streamGoesOnAt(f, at + i + other.length, other, audioEnd))
      return AudioAt::No;
  }
  return AudioAt::Untold;
}

// Whether the header at `d` (1-based `at`) begins audio that runs to past
// `end`: constant bit rate or free format.
AudioAt audioFrom(MP3File& f, const unsigned char* d, int64_t at, int64_t end, int64_t audioEnd) {
  Frame first;
  if (decodeFrame(d, &first)) return framesRunPast(f, at, first, end, audioEnd) ? AudioAt::Yes : AudioAt::No;
  FreeHead free;
  if (decodeFree(d, &free)) return freeFramesRunPast(f, at, free, end, audioEnd);
  return AudioAt::No;
}

}  // namespace

int64_t MP3Header::AudioStartIn(MP3File& objMP3File, int64_t from, int64_t end, int64_t audioEnd) {
  MP3File& f = objMP3File;
  if (from < 1 || from >= end) return 0;
  // Slices as the header search reads them, each with the three bytes a
  // header at its last place needs (bytes past the file's end read as NUL).
  constexpr int64_t kSlice = 4096;
  std::string w;
  for (int64_t at = from; at < end; at += kSlice) {
    const int64_t n = std::min(kSlice, end - at);
    f.FilePos(at);
    f.Read(n + 3, w);
    const auto* d = reinterpret_cast<const unsigned char*>(w.data());
    for (int64_t i = 0; i < n; ++i) {
      const void* ff = std::memchr(d + i, 0xFF, static_cast<size_t>(n - i));
      if (!ff) break;
      i = static_cast<const unsigned char*>(ff) - d;
      if (d[i + 1] < 0xE0) continue;
      switch (audioFrom(f, d + i, at + i, end, audioEnd)) {
        case AudioAt::Yes: return at + i;
        case AudioAt::Untold: return kUntold;
        case AudioAt::No: break;
      }
    }
  }
  return 0;
}

bool MP3Header::AudioBeginsAt(MP3File& objMP3File, int64_t at, int64_t end, int64_t audioEnd) {
  if (at < 1 || at >= end) return false;
  objMP3File.FilePos(at);
  const std::string b = objMP3File.Read(4);
  return audioFrom(objMP3File, reinterpret_cast<const unsigned char*>(b.data()), at, end, audioEnd) == AudioAt::Yes;
}

std::string MP3Header::MPEG() const {
  if (!found_) return "";
  switch (version_) {
    case 3: return "MPEG-1.0 ";
    case 2: return "MPEG-2.0 ";
    case 0: return "MPEG-2.5 ";
    default: return "";
  }
}

std::string MP3Header::Layer() const {
  if (!found_) return "";
  switch (layer_) {
    case 3: return "Layer I";
    case 2: return "Layer II";
    case 1: return "Layer III";
    default: return "";
  }
}

std::string MP3Header::Channel() const {
  if (!found_) return "";
  switch (channel_) {
    case 0: return "Stereo";
    case 1: return "Joint Stereo";
    case 2: return "Dual Channel";
    default: return "Single Channel";
  }
}
