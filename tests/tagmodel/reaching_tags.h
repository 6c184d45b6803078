#pragma once
// Tags whose size reaches into the first frame of the audio after them, on
// streams of constant bit rate, of free format (bit-rate index 0, whose
// frames no table measures) and of MPEG-2.5, as lame encodes them, cut to
// a few frames, and a free-format one made by hand. Shared by the saves
// through the mass update and by F4.
#include "tests/tagmodel/savedframes.h"
#include "tests/tagmodel/tagtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tagtest {

// Where each Layer III frame of a stream lame wrote begins, up to `frames`
// of them (the last entry is where the last one ends): a frame of a
// table's bit rate by its length, a free-format one up to the next header
// of its stream.
inline std::vector<size_t> frameStarts(const std::string& s, size_t frames) {
  static const int mpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int mpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int hz[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::vector<size_t> at{0};
  while (at.size() <= frames && at.back() + 4 <= s.size()) {
    const unsigned char* h = b + at.back();
    if (h[0] != 0xFF || (h[1] & 0xE6) != 0xE2 || ((h[2] >> 2) & 3) == 3) break;
    const int v = (h[1] >> 3) & 3, rate = v == 3 ? mpeg1[h[2] >> 4] : mpeg2[h[2] >> 4], freq = hz[v][(h[2] >> 2) & 3];
    if (!freq) break;
    size_t next = 0;
    if (rate) {
      next = at.back() + static_cast<size_t>((v == 3 ? 144 : 72) * rate * 1000 / freq + ((h[2] >> 1) & 1));
    } else {
      for (size_t k = at.back() + 4; k + 3 <= s.size() && !next; ++k)
        if (b[k] == 0xFF && b[k + 1] == h[1] && (b[k + 2] & 0xFC) == (h[2] & 0xFC)) next = k;
      if (!next) next = s.size();
    }
    at.push_back(std::min(next, s.size()));
  }
  return at;
}

// A frame of version 2.`v` whose size claims `more` bytes past its body:
// where a tag's last frame takes in the start of the audio after it.
inline std::string sizedFrame(int v, const std::string& id, const std::string& body, size_t more = 0) {
  std::string f = v == 3 ? frame3(id, body) : frame4(id, body);
  const auto n = static_cast<uint32_t>(body.size() + more);
  f.replace(4, 4, v == 3 ? be32(n) : syncsafe(n));
  return f;
}

// A second of a tone as lame encodes it with `args` (no VBR header), cut
// to its first `frames` frames.
inline std::string lameFrames(const QStringList& args, size_t frames) {
  const QString d = testsupport::makeTempDir(QStringLiteral("stream"));
  const QString wav = d + QStringLiteral("/a.wav"), mp3 = d + QStringLiteral("/a.mp3");
  tool(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac",
                                  "2", "-ar", "44100", wav});
  tool(QStringLiteral("lame"), QStringList{"--quiet", "-t"} + args + QStringList{wav, mp3});
  const std::string s = slurp(mp3);
  const std::vector<size_t> at = frameStarts(s, frames);
  EXPECT_EQ(at.size(), frames + 1) << args.join(' ').toStdString();
  return s.substr(0, at.back());
}

// Where a file's ID3v2 tag ends by its header.
inline size_t claimedTagEnd(const std::string& f) {
  const auto* b = reinterpret_cast<const unsigned char*>(f.data());
  return size_t{10} + ((size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9]);
}

struct ReachingTag {
  std::string name;
  int version;
  std::string file;
  // The audio from its first sync byte to the file's end (an ID3v1 block
  // after it in the version 4 files): what every save leaves after its tag.
  std::string tail;
  // A free-format stream of one frame, which no second header measures: a
  // frame cannot be told from bytes that only look like one, and every save
  // refuses.
  bool untold;
  // The frames of the tag, the title first.
  size_t frames = 2;
};

// A 2.3 or 2.4 tag holding a title and an artist, whose size reaches 1, 4
// or 40 bytes into the first frame: its header right after the frames,
// where padding would be; after 16 zeros of padding; or within the last
// frame, whose size took in the audio's first bytes. And a 2.3 tag holding
// only a title and 16 zeros of padding whose size of 40 ends 4 bytes into
// the free-format stream's first frame, at 0x2e.
inline const std::vector<ReachingTag>& reachingTags() {
  static const std::vector<ReachingTag> all = [] {
    struct Stream {
      const char* name;
      std::string audio;
      bool untold;
    };
    std::string hand;
    for (int i = 0; i < 4; ++i) hand += bytes({0xFF, 0xFB, 0x00, 0x64}) + std::string(1302, '\0');
    const Stream streams[] = {
        {"constant bit rate", lameFrames({"-b", "128"}, 8), false},
        {"free format", lameFrames({"--freeformat", "-b", "400"}, 4), false},
        {"MPEG-2.5", lameFrames({"--resample", "11.025", "-b", "32"}, 16), false},
        {"free format, one frame", lameFrames({"--freeformat", "-b", "400"}, 1), true},
        // By hand: zeros after each header, which the frame loop would take
        // for the size of a frame of the tag.
        {"free format, headers and zeros", hand, false},
    };
    EXPECT_EQ(streams[1].audio.compare(0, 4, bytes({0xFF, 0xFB, 0x00, 0x64})), 0);
    EXPECT_EQ(streams[2].audio.compare(0, 2, bytes({0xFF, 0xE3})), 0);
    const std::string v1 = v1block("Old", "Artist", "", "", "", 1, 12);
    enum Layout { RightAfterFrames, AfterZeros, InLastFrame };
    const char* layouts[] = {"in the padding right after the frames", "after zeros of padding",
                             "within the last frame"};
    std::vector<ReachingTag> out;
    for (const Stream& st : streams) {
      for (int v : {3, 4}) {
        for (size_t reach : {1, 4, 40}) {
          for (Layout layout : {RightAfterFrames, AfterZeros, InLastFrame}) {
            auto fr = [v](const std::string& id, const std::string& body, size_t more = 0) {
              return sizedFrame(v, id, body, more);
            };
            const size_t taken = layout == InLastFrame ? std::min<size_t>(reach, 2) : 0;
            std::string body = fr("TIT2", text("Old title")) + fr("TPE1", text("Artist"), taken);
            if (layout == AfterZeros) body += std::string(16, '\0');
            const std::string tail = st.audio + (v == 4 ? v1 : std::string());
            out.push_back({std::string(st.name) + ", v2." + std::to_string(v) + ", " + std::to_string(reach) +
                               " bytes into the frame, " + layouts[layout],
                           v,
                           std::string("ID3") + static_cast<char>(v) + std::string(2, '\0') +
                               syncsafe(static_cast<uint32_t>(body.size() + reach)) + body + tail,
                           tail, st.untold});
          }
        }
      }
    }
    const std::string body = frame3("TIT2", text("Old title")) + std::string(16, '\0');
    out.push_back({"free format, v2.3, a title and 16 zeros, size 40", 3, tag(3, 0, body + std::string(4, '\0')),
                   streams[1].audio, false, 1});
    out.back().file.replace(10 + body.size(), std::string::npos, streams[1].audio);
    EXPECT_EQ(out.back().file.size(), 0x2e + streams[1].audio.size());
    EXPECT_EQ(claimedTagEnd(out.back().file), size_t{0x32});
    return out;
  }();
  return all;
}

}  // namespace tagtest
