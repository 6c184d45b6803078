// Saves of mutated tags: tags from the fuzz seeds and tags made here, with
// bytes flipped, sizes and flags changed, bytes put in and taken out, are
// read and saved with a new title. Every save that reports success leaves a
// tag in which Orvelle's own reader finds every frame it read before, byte
// for byte, beside the new title, and which reads back as the bytes the save
// wrote; every save that refuses leaves the file byte for byte.
//
// The run is short by default (a fixed seed, a few seconds);
// ORVELLE_MUTATIONS sets the number of mutated files, ORVELLE_MUTATION_SEED
// the seed, for a long run by hand.
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tests/tagmodel/savedframes.h"
#include "tests/tagmodel/tagtest.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

using namespace tagtest;

namespace {

// Tags made here, of both versions, with the frame kinds a save handles.
std::vector<std::string> madeTags() {
  const std::string pic = std::string("\0image/jpeg\0\3\0", 14) + bytes({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0x00}) +
                          std::string(300, '\x5A') + bytes({0xFF, 0xD9});
  const std::string comm = std::string("\0eng\0a comment", 14);
  const std::string txxx = std::string("\0key\0value", 10);
  const std::string priv = std::string("owner\0", 6) + bytes({0xFF, 0x00, 0x01, 0xFF, 0xFE, 0x00});
  std::vector<std::string> out;
  for (int v : {3, 4}) {
    auto fr = [&](const std::string& id, const std::string& body, int f2 = 0) {
      return v == 3 ? frame3(id, body, 0, f2) : frame4(id, body, 0, f2);
    };
    std::string frames = fr("TIT2", text("Title")) + fr("TPE1", text("Artist")) + fr("COMM", comm) +
                         fr("TXXX", txxx) + fr("APIC", pic) + fr("PRIV", priv) + fr("TALB", text("Album")) +
                         fr("XABC", "experimental");
    out.push_back(tag(v, 0, frames + std::string(120, '\0')) + audio());
    out.push_back(tag(v, 0, fr("APIC", pic) + fr("TIT2", text("T")) + fr("TRCK", text("4"))) + audio());
  }
  // Unsynchronised version 3 tags whose frames end in FF: without padding,
  // and after an extended header whose padding size ends in FF.
  const std::string tail = frame3("TIT2", text("T")) + frame3("APIC", pic + '\xFF') + frame3("PRIV", priv + '\xFF');
  out.push_back(tag(3, 0x80, UnsyncBytes(tail) + '\0') + audio());
  out.push_back(tag(3, 0xC0, UnsyncBytes(be32(6) + bytes({0, 0}) + be32(0xFF) + tail) + '\0' + std::string(0xFF, '\0')) +
                audio());
  return out;
}

std::vector<std::string> inputs() {
  std::vector<std::string> out = madeTags();
  const QDir seeds(testsupport::sourceDir() + "/tests/fuzz/seeds");
  for (const QString& name : seeds.entryList(QDir::Files, QDir::Name)) out.push_back(slurp(seeds.filePath(name)));
  return out;
}

size_t tagEnd(const std::string& f) {
  if (f.size() < 10 || f.compare(0, 3, "ID3") != 0) return std::min<size_t>(f.size(), 64);
  const auto* b = reinterpret_cast<const unsigned char*>(f.data());
  const size_t size = (size_t{b[6] & 0x7Fu} << 21) | (size_t{b[7] & 0x7Fu} << 14) | (size_t{b[8] & 0x7Fu} << 7) |
                      (b[9] & 0x7Fu);
  return std::min(f.size(), 10 + size);
}

// One to four changes within the tag.
std::string mutate(std::string f, std::mt19937& rng) {
  auto pick = [&](size_t lo, size_t hi) {  // [lo, hi)
    return hi <= lo ? lo : lo + std::uniform_int_distribution<size_t>(0, hi - lo - 1)(rng);
  };
  const int changes = 1 + static_cast<int>(pick(0, 4));
  for (int c = 0; c < changes; ++c) {
    const size_t end = tagEnd(f);
    if (end <= 10) break;
    const size_t at = pick(10, end);
    switch (pick(0, 9)) {
      case 0:  // a random byte
        f[at] = static_cast<char>(pick(0, 256));
        break;
      case 1:  // a bit
        f[at] = static_cast<char>(f[at] ^ (1 << pick(0, 8)));
        break;
      case 2:  // FF followed by a high byte, or FF 00
        f[at] = '\xFF';
        if (at + 1 < end) f[at + 1] = pick(0, 2) ? static_cast<char>(0xE0 + pick(0, 32)) : '\0';
        break;
      case 3:  // a byte put in, the tag's size unchanged
        f.insert(at, 1, static_cast<char>(pick(0, 256)));
        break;
      case 4:  // a byte taken out
        f.erase(at, 1);
        break;
      case 5:  // the header's flags
        f[5] = static_cast<char>(f[5] ^ (0x80 >> pick(0, 4)));
        break;
      case 6:  // the tag's size
        f[6 + pick(0, 4)] = static_cast<char>(pick(0, 128));
        break;
      case 7: {  // a run of NUL bytes
        const size_t n = pick(1, 40);
        for (size_t i = at; i < std::min(end, at + n); ++i) f[i] = '\0';
        break;
      }
      default:  // one size byte of the first frame, or of one further on
        f[std::min(end - 1, size_t{14} + pick(0, 4) + (pick(0, 2) ? 0 : pick(0, end - 14)))] =
            static_cast<char>(pick(0, 256));
        break;
    }
  }
  return f;
}

// Whether the frame loop followed the tag to its end: where the frames it
// read end (in the tag as it read it, resynchronised or not), there is the
// end of the tag, padding, or bytes that are no frame header; not a
// well-formed frame header that it could not follow.
bool readToTheEnd(MP3& m, const std::string& file) {
  TagHeader& h = m.hdr();
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  std::string body = file.substr(10, static_cast<size_t>(h.Size()));
  if (h.Version() == 3 && (b[5] & 0x80) && h.UnSync()) body = ResyncBytes(body);
  size_t pos = 0;
  if (h.ExtHeaderPresent()) pos = std::max<size_t>(4, h.ExtendedBlock(false).size());
  for (V2Frame& f : m.V2Tag) pos += 10 + static_cast<size_t>(f.FrameHeader_Size());
  if (pos + 10 > body.size()) return true;
  return !FrameHeader::WellFormedID(body.substr(pos, 4));
}

long setting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// A failing input and what its save wrote, kept in the folder that
// ORVELLE_MUTATION_KEEP names (else a temporary one).
void keepCase(long i, const std::string& before, const std::string& after) {
  const char* folder = std::getenv("ORVELLE_MUTATION_KEEP");
  const QString keep = (folder && *folder ? QString::fromLocal8Bit(folder) : testsupport::makeTempDir("mutated")) +
                       QStringLiteral("/case%1.mp3").arg(i);
  QFile k(keep);
  if (k.open(QIODevice::WriteOnly)) k.write(before.data(), static_cast<qint64>(before.size()));
  QFile s(keep + QStringLiteral(".saved"));
  if (s.open(QIODevice::WriteOnly)) s.write(after.data(), static_cast<qint64>(after.size()));
  ADD_FAILURE() << "kept as " << keep.toStdString();
}

TEST(MutatedSaves, EverySaveKeepsWhatWasReadOrRefuses) {
  BuildLookupTables();
  SingleCOMMSetting = false;
  const long iterations = setting("ORVELLE_MUTATIONS", 1500);
  std::mt19937 rng(static_cast<uint32_t>(setting("ORVELLE_MUTATION_SEED", 20261215)));
  const std::vector<std::string> base = inputs();
  const QString p = put("m.mp3", "");
  long saved = 0, refused = 0, unread = 0, failures = 0;
  std::map<std::string, long> reasons;
  long stopped = 0;  // refused where the read stopped at a frame it could not follow
  for (long i = 0; i < iterations && failures < 10; ++i) {
    const std::string before = mutate(base[static_cast<size_t>(i) % base.size()], rng);
    UnSyncSetting = (i / static_cast<long>(base.size())) % 2 == 1;
    {
      QFile out(p);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(before.data(), static_cast<qint64>(before.size()));
    }
    MP3 m;
    if (!MP3::Usable(m.ExploreMP3(p), m) || !m.TagHeader_Present() || m.V2Tag.Locked() ||
        (m.TagHeader_Version() != 3 && m.TagHeader_Version() != 4)) {
      ++unread;
      continue;
    }
    // Before the frames are made again, which sets their sizes.
    const bool followed = readToTheEnd(m, before);
    const Frames read = readFrames(m);
    auto t = std::make_shared<V2TextFrame>();
    t->FrameHeader_FrameID("TIT2");
    t->Content("Mutated title");
    m.V2Tag.Add(t);
    const std::string what = "mutation " + std::to_string(i) + " of input " +
                             std::to_string(static_cast<size_t>(i) % base.size()) +
                             (UnSyncSetting ? ", unsynchronised" : "");
    if (!m.WriteTags(false, false)) {
      ++refused;
      ++reasons[m.LastError().toStdString()];
      // Only a tag the read could not follow, or one longer than the file,
      // is refused.
      const bool inFile = static_cast<size_t>(m.TagHeader_Size()) + 20 + 128 <= before.size();
      if (!followed) ++stopped;
      if (followed && inFile) {
        ++failures;
        ADD_FAILURE() << what << ": a tag read to its end was refused (" << m.LastError().toStdString() << ")";
        keepCase(i, before, slurp(p));
      }
      if (slurp(p) != before) {
        ++failures;
        ADD_FAILURE() << what << ": a refused save changed the file (" << m.LastError().toStdString() << ")";
      }
      continue;
    }
    ++saved;
    const std::string after = slurp(p);
    if (!followed) {
      ++failures;
      ADD_FAILURE() << what << ": saved, though the read stopped at a frame it could not follow";
      keepCase(i, before, after);
      continue;
    }
    MP3 again;
    if (!MP3::Usable(again.ExploreMP3(p), again)) {
      ++failures;
      ADD_FAILURE() << what << ": the saved file cannot be read";
      continue;
    }
    const Frames back = readFrames(again);
    bool ok = true;
    if (sortedWithout(back, "TIT2") != sortedWithout(read, "TIT2")) {
      ok = false;
      ADD_FAILURE() << what << ": the frames read before are not all in the saved tag, byte for byte";
    }
    Frames titles;
    for (const auto& f : back)
      if (f.first == "TIT2") titles.push_back(f);
    if (titles.size() != 1 || again.V2Tag.Count() == 0) {
      ok = false;
      ADD_FAILURE() << what << ": the saved tag holds " << titles.size() << " titles";
    }
    // What the save wrote is what is read: the frames in the file's layout
    // are the frames Orvelle finds. (With unsynchronisation the bodies as
    // stored differ from the bodies written back, so only the frames count.)
    const Frames laid = walk(after);
    const bool plainTag = !(static_cast<unsigned char>(after[5]) & 0x80);
    if (plainTag ? laid != back : laid.size() != back.size()) {
      ok = false;
      ADD_FAILURE() << what << ": the saved tag lays out " << laid.size() << " frames, Orvelle reads "
                    << back.size();
    }
    if (!ok) {
      ++failures;
      keepCase(i, before, after);
    }
  }
  UnSyncSetting = false;
  std::printf("mutated files: %ld; saved %ld, refused %ld, not read as frames %ld; failures %ld\n", iterations,
              saved, refused, unread, failures);
  for (const auto& [reason, n] : reasons) std::printf("  refused (%s): %ld\n", reason.c_str(), n);
  std::printf("  of the refused, the read stopped at a frame it could not follow in %ld\n", stopped);
  EXPECT_GT(saved, 0);
}

}  // namespace
