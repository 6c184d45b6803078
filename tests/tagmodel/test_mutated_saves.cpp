// Saves of mutated tags: tags from the fuzz seeds, tags made here and tags
// mutagen and id3v2 wrote, with bytes flipped, sizes and flags (the tag's and
// the frames') changed, bytes put in and taken out and the tag's end moved
// into a frame, are read and saved with a new title (some of them before
// free-format audio). They are judged by views independent of Orvelle's
// reader: every save that reports success keeps every frame mutagen read
// before and every whole frame that stood in the old tag's bytes (a
// well-formed ID, a size inside the tag), byte for byte, beside the new
// title; and, as Orvelle itself reads it, every frame it read. Every save that refuses leaves the file byte for byte, and refuses
// only a tag whose frames could not be followed to its end.
//
// The run is short by default (a fixed seed); ORVELLE_MUTATIONS sets the
// number of mutated files, ORVELLE_MUTATION_SEED the seed and
// ORVELLE_MUTATION_MAX_FAILURES the failures it stops after (10), for a long
// run by hand. ORVELLE_MUTATION_REPLAY names a folder of kept cases
// (caseN.mp3, as a failing run keeps them): those inputs are saved again,
// as mutation N was, instead of new mutants.
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tests/tagmodel/oldframes.h"
#include "tests/tagmodel/reaching_tags.h"
#include "tests/tagmodel/savedframes.h"
#include "tests/tagmodel/tagtest.h"

#include <QDir>
#include <QJsonDocument>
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

// Tags as mutagen and id3v2 write them: texts in every encoding, the frame
// kinds a save once dropped, pictures and an object.
std::vector<std::string> peerTags() {
  std::vector<std::string> out;
  const QString d = testsupport::makeTempDir(QStringLiteral("peers"));
  const QString script = testsupport::sourceDir() + QStringLiteral("/tests/tagmodel/mutagen_tags.py");
  const QStringList made[] = {
      {QStringLiteral("make-text"), QStringLiteral("3"), QStringLiteral("1")},
      {QStringLiteral("make-text"), QStringLiteral("4"), QStringLiteral("2")},
      {QStringLiteral("make-text"), QStringLiteral("4"), QStringLiteral("3")},
      {QStringLiteral("make-kinds"), QStringLiteral("3")},
      {QStringLiteral("make-kinds"), QStringLiteral("4")},
      {QStringLiteral("make-pictures"), QStringLiteral("4"), QStringLiteral("543"), QStringLiteral("1200")},
      {QStringLiteral("make-pictures"), QStringLiteral("3"), QStringLiteral("700")},
  };
  auto withAudio = [&](const QString& f) {
    QFile out(f);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(audio().data(), static_cast<qint64>(audio().size()));
  };
  int i = 0;
  for (const QStringList& args : made) {
    const QString f = d + QStringLiteral("/m%1.mp3").arg(i++);
    withAudio(f);
    EXPECT_EQ(tool(QStringLiteral("/usr/bin/python3"), QStringList{script, args[0], f} + args.mid(1)), 0);
    out.push_back(slurp(f));
  }
  const QString v = d + QStringLiteral("/id3v2.mp3");
  withAudio(v);
  EXPECT_EQ(tool(QStringLiteral("id3v2"), {QStringLiteral("-2"), QStringLiteral("-t"), QStringLiteral("Title"),
                                           QStringLiteral("-a"), QStringLiteral("Artist"), QStringLiteral("-A"),
                                           QStringLiteral("Album"), QStringLiteral("-c"), QStringLiteral("A comment"),
                                           QStringLiteral("-T"), QStringLiteral("3/9"), v}),
            0);
  out.push_back(slurp(v));
  return out;
}

// Tags made here before free-format audio (bit-rate index 0), whose frames
// no table measures.
std::vector<std::string> freeFormatTags() {
  const std::string freeFormat = lameFrames({"--freeformat", "-b", "400"}, 6);
  std::vector<std::string> out;
  for (int v : {3, 4}) {
    const auto fr = [v](const std::string& id, const std::string& body) {
      return v == 3 ? frame3(id, body) : frame4(id, body);
    };
    out.push_back(tag(v, 0, fr("TIT2", text("Title")) + fr("TPE1", text("Artist")) +
                                fr("COMM", std::string("\0eng\0a comment", 14)) + std::string(40, '\0')) +
                  freeFormat);
  }
  return out;
}

std::vector<std::string> inputs() {
  std::vector<std::string> out = madeTags();
  for (std::string& f : freeFormatTags()) out.push_back(std::move(f));
  const QDir seeds(testsupport::sourceDir() + "/tests/fuzz/seeds");
  for (const QString& name : seeds.entryList(QDir::Files, QDir::Name)) out.push_back(slurp(seeds.filePath(name)));
  for (std::string& f : peerTags()) out.push_back(std::move(f));
  return out;
}

size_t tagEnd(const std::string& f) {
  if (f.size() < 10 || f.compare(0, 3, "ID3") != 0) return std::min<size_t>(f.size(), 64);
  const auto* b = reinterpret_cast<const unsigned char*>(f.data());
  const size_t size = (size_t{b[6] & 0x7Fu} << 21) | (size_t{b[7] & 0x7Fu} << 14) | (size_t{b[8] & 0x7Fu} << 7) |
                      (b[9] & 0x7Fu);
  return std::min(f.size(), 10 + size);
}

// The audio of an input: what follows its tag (and a footer) as its header
// gives the tag's end, before any mutation.
std::string audioOf(const std::string& f) {
  size_t from = tagEnd(f);
  if (f.size() >= 10 && f.compare(0, 3, "ID3") == 0 && f[3] == 4 && (static_cast<unsigned char>(f[5]) & 0x10))
    from = std::min(f.size(), from + 10);
  return f.substr(from);
}

// The audio frames of a mutated file that no mutation reached, as the bytes
// from the first of them to the file's end: the input's audio frames
// (constant bit rate or free format, as lame writes them) that begin in the
// stretch the mutated file still ends with. "" where none.
std::string untouchedAudio(const std::string& mutated, const std::string& audio) {
  size_t same = 0;  // the bytes both end with
  while (same < audio.size() && same < mutated.size() &&
         audio[audio.size() - 1 - same] == mutated[mutated.size() - 1 - same])
    ++same;
  const std::vector<size_t> starts = frameStarts(audio, audio.size());
  for (size_t k = 0; k + 1 < starts.size(); ++k)
    if (starts[k] >= audio.size() - same) return audio.substr(starts[k]);
  return std::string();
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
    switch (pick(0, 12)) {
      case 9:
      case 10: {  // a flag byte of a frame: unsynchronised, data-length indicator, compressed, ...
        const std::vector<StandingFrame> laid = laidFrames(f);
        if (laid.empty()) break;
        const StandingFrame& fr = laid[pick(0, laid.size())];
        const size_t flag = 10 + fr.at + 8 + pick(0, 2);
        if (flag < f.size()) f[flag] = static_cast<char>(f[flag] ^ (1 << pick(0, 8)));
        break;
      }
      case 11: {  // the tag's end moved into a frame's header or body
        const std::vector<StandingFrame> laid = laidFrames(f);
        if (laid.empty() || (static_cast<unsigned char>(f[5]) & 0x80)) break;
        const StandingFrame& fr = laid[pick(0, laid.size())];
        const size_t size = fr.at + 1 + pick(0, fr.raw.size() - 1);
        f.replace(6, 4, syncsafe(static_cast<uint32_t>(size)));
        break;
      }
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
  // A version 2.4 size with a top bit set that, dropped as mutagen drops
  // it, ends within the tag: mutagen reads on from there.
  const auto* z = reinterpret_cast<const unsigned char*>(body.data() + pos + 4);
  const size_t masked = (size_t{z[0] & 0x7Fu} << 21) | (size_t{z[1] & 0x7Fu} << 14) | (size_t{z[2] & 0x7Fu} << 7) |
                        (z[3] & 0x7Fu);
  if (h.Version() == 4 && ((z[0] | z[1] | z[2] | z[3]) & 0x80) && body.compare(pos, 4, std::string(4, '\0')) != 0 &&
      pos + 10 + masked <= body.size())
    return false;
  // A version 2.2 name (three characters and a NUL) is a frame's too.
  const std::string id = body.substr(pos, 4);
  return !FrameHeader::WellFormedID(id) && !(id[3] == '\0' && FrameHeader::WellFormedID(id.substr(0, 3) + "0"));
}

// Whether a version 2.4 tag holds a frame size that is not syncsafe (a
// byte with its top bit set) where mutagen's choice between plain 8-bit
// sizes and syncsafe ones with the top bits dropped, made over the whole
// tag, lays the frames otherwise than Orvelle read them: readers part on
// where its frames lie, and a save may refuse it.
bool sizesDisputed(MP3& m, const std::string& file) {
  TagHeader& h = m.hdr();
  if (h.Version() != 4) return false;
  std::string body = file.substr(10, static_cast<size_t>(h.Size()));
  size_t first = 0;
  if (h.ExtHeaderPresent()) first = std::max<size_t>(4, h.ExtendedBlock(false).size());
  if (first >= body.size()) return false;
  const std::string data = body.substr(first);
  auto sizeAt = [&](size_t o, bool masked) {
    const auto* z = reinterpret_cast<const unsigned char*>(data.data() + o + 4);
    return masked ? (size_t{z[0] & 0x7Fu} << 21) | (size_t{z[1] & 0x7Fu} << 14) | (size_t{z[2] & 0x7Fu} << 7) |
                        (z[3] & 0x7Fu)
                  : (size_t{z[0]} << 24) | (size_t{z[1]} << 16) | (size_t{z[2]} << 8) | z[3];
  };
  std::vector<std::pair<size_t, size_t>> read;
  size_t pos = first;
  bool plainSize = false;
  for (V2Frame& f : m.V2Tag) {
    const size_t end = pos + 10 + static_cast<size_t>(f.FrameHeader_Size());
    if (end <= body.size()) {
      for (size_t k = 4; k < 8; ++k) plainSize = plainSize || (static_cast<unsigned char>(body[pos + k]) & 0x80);
      // A syncsafe size Orvelle took as a plain number.
      plainSize = plainSize || sizeAt(pos - first, true) != static_cast<size_t>(f.FrameHeader_Size());
    }
    read.emplace_back(pos - first, end - first);
    pos = end;
  }
  if (!plainSize) return false;
  // mutagen's determine_bpi: frames counted and how far past the end each
  // reading runs.
  const std::string empty(10, '\0');
  auto count = [&](bool masked, long& off) {
    size_t o = 0;
    long n = 0;
    off = 0;
    bool padded = false;
    while (o + 10 < data.size()) {
      if (data.compare(o, 10, empty) == 0) {
        off = -static_cast<long>((data.size() - o) % 10);
        padded = true;
        break;
      }
      const size_t size = sizeAt(o, masked);
      if (FrameHeader::WellFormedID(data.substr(o, 4))) ++n;
      o += 10 + size;
    }
    if (!padded) off = static_cast<long>(o) - static_cast<long>(data.size());
    return n;
  };
  long bpiOff = 0, intOff = 0;
  const long asBpi = count(true, bpiOff), asInt = count(false, intOff);
  const bool plain = asInt > asBpi || (asInt == asBpi && bpiOff >= 1 && intOff <= 1);
  // mutagen's frame loop with that choice.
  std::vector<std::pair<size_t, size_t>> theirs;
  size_t o = 0;
  while (o + 10 <= data.size()) {
    if (data.substr(o, 4).find_first_not_of('\0') == std::string::npos) break;
    const size_t end = o + 10 + sizeAt(o, !plain);
    theirs.emplace_back(o, end);
    o = end;
  }
  return theirs != read;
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

// Whether a whole frame stands in the tag's bytes (in the reading Orvelle
// took of a v2.3 tag flagged as unsynchronised) that is none of the frames
// Orvelle read nor data inside a binary one, or a well-formed frame header
// runs across the tag's end where its frames stop: frames it missed.
bool strayFrame(MP3& m, const std::string& file) {
  TagHeader& h = m.hdr();
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  std::string body = file.substr(10, static_cast<size_t>(h.Size()));
  const bool decoded = h.Version() == 3 && (b[5] & 0x80) && h.UnSync();
  if (decoded) body = ResyncBytes(body);
  size_t pos = 0;
  if (h.ExtHeaderPresent()) pos = std::max<size_t>(4, h.ExtendedBlock(false).size());
  struct Span {
    size_t start, end;
    bool text;
  };
  std::vector<Span> spans;
  for (V2Frame& f : m.V2Tag) {
    const size_t end = pos + 10 + static_cast<size_t>(f.FrameHeader_Size());
    spans.push_back({pos, end, f.HoldsText()});
    pos = end;
  }
  if (pos + 4 <= body.size() && pos + 10 > body.size() && FrameHeader::WellFormedID(body.substr(pos, 4))) return true;
  const auto views = standingFrames(file);
  if (views.empty()) return false;
  const auto& view = decoded && views.size() > 1 ? views[1] : views[0];
  for (const StandingFrame& f : view) {
    const bool read = std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
      return s.start == f.at || (!s.text && within(f, s.start + 10, s.end));
    });
    if (!read) return true;
  }
  return false;
}

void writeFile(const QString& path, const std::string& bytes) {
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

TEST(MutatedSaves, EverySaveKeepsEveryFrameThatStoodInTheTagOrRefuses) {
  BuildLookupTables();
  SingleCOMMSetting = false;
  std::vector<std::pair<long, std::string>> replay;
  if (const char* folder = std::getenv("ORVELLE_MUTATION_REPLAY"); folder && *folder) {
    const QDir kept(QString::fromLocal8Bit(folder));
    for (const QString& name : kept.entryList({QStringLiteral("case*.mp3")}, QDir::Files, QDir::Name))
      replay.emplace_back(name.mid(4, name.size() - 8).toLong(), slurp(kept.filePath(name)));
  }
  const long iterations = replay.empty() ? setting("ORVELLE_MUTATIONS", 3000) : static_cast<long>(replay.size());
  const long batch = 400;
  std::mt19937 rng(static_cast<uint32_t>(setting("ORVELLE_MUTATION_SEED", 20261215)));
  const std::vector<std::string> base = inputs();
  const QString d = testsupport::makeTempDir(QStringLiteral("mutants"));
  long saved = 0, refused = 0, unread = 0, failures = 0;
  long stopped = 0;  // refused where the frames read stopped before a frame, or one was unclear
  long mutagenChecked = 0, scanned = 0, audioChecked = 0;
  std::map<std::string, long> reasons;
  struct Case {
    long i = 0;
    std::string before, after, what;
    QString path;
    int reading = -1;  // mutagen's lines: the file before, then (v2.3 flagged) the tag as stored and decoded
    int readings = 1;
    bool saved = false;
  };
  // A long run by hand goes on past the first failures, to count them.
  const long maxFailures = setting("ORVELLE_MUTATION_MAX_FAILURES", 10);
  for (long first = 0; first < iterations && failures < maxFailures; first += batch) {
    std::vector<Case> cases;
    QStringList olds;
    for (long i = first; i < std::min(iterations, first + batch); ++i) {
      Case c;
      c.i = replay.empty() ? i : replay[static_cast<size_t>(i)].first;
      c.before = replay.empty() ? mutate(base[static_cast<size_t>(i) % base.size()], rng)
                                : replay[static_cast<size_t>(i)].second;
      c.path = d + QStringLiteral("/m%1.mp3").arg(i - first);
      c.reading = static_cast<int>(olds.size());
      const QString old = d + QStringLiteral("/old%1.mp3").arg(i - first);
      writeFile(old, c.before);
      olds << old;
      // A v2.3 tag flagged as unsynchronised whose bytes other readers take
      // either way: mutagen's reading of it as stored is the flag's absence.
      // So is the same tag decoded as the standard has it, its flag gone
      // (mutagen takes a tag whose writer left out the last escape, and so
      // ends in FF, as stored).
      std::string plain = c.before;
      if (plain.size() > 10 && plain.compare(0, 3, "ID3") == 0 && plain[3] == 3 && (plain[5] & 0x80)) {
        plain[5] = static_cast<char>(plain[5] & 0x7F);
        const QString asStored = d + QStringLiteral("/plain%1.mp3").arg(i - first);
        writeFile(asStored, plain);
        olds << asStored;
        const auto* b = reinterpret_cast<const unsigned char*>(plain.data());
        const size_t size = std::min(plain.size() - 10, (size_t{b[6] & 0x7Fu} << 21) | (size_t{b[7] & 0x7Fu} << 14) |
                                                            (size_t{b[8] & 0x7Fu} << 7) | (b[9] & 0x7Fu));
        std::string body;
        for (size_t k = 10; k < 10 + size; ++k) {
          body += plain[k];
          if (static_cast<unsigned char>(plain[k]) == 0xFF && k + 1 < 10 + size && plain[k + 1] == '\0') ++k;
        }
        const QString asDecoded = d + QStringLiteral("/decoded%1.mp3").arg(i - first);
        writeFile(asDecoded, tag(3, static_cast<unsigned char>(plain[5]), body) + plain.substr(10 + size));
        olds << asDecoded;
      }
      c.readings = static_cast<int>(olds.size()) - c.reading;
      cases.push_back(std::move(c));
    }
    const QStringList before = mutagenFrames(olds);
    ASSERT_EQ(before.size(), olds.size());
    QStringList savedPaths;
    std::vector<Case*> savedCases;
    for (Case& c : cases) {
      UnSyncSetting = (c.i / static_cast<long>(base.size())) % 2 == 1;
      writeFile(c.path, c.before);
      MP3 m;
      if (!MP3::Usable(m.ExploreMP3(c.path), m) || !m.TagHeader_Present() || m.V2Tag.Locked() ||
          (m.TagHeader_Version() != 3 && m.TagHeader_Version() != 4)) {
        ++unread;
        continue;
      }
      // Before the frames are made again, which sets their sizes.
      bool unclear = false;
      for (V2Frame& f : m.V2Tag) unclear = unclear || f.StoredFormUnclear();
      const bool reachedTheEnd = readToTheEnd(m, c.before);
      const bool followed = reachedTheEnd && !unclear && !strayFrame(m, c.before) && !sizesDisputed(m, c.before);
      const Frames read = readFrames(m);
      auto t = std::make_shared<V2TextFrame>();
      t->FrameHeader_FrameID("TIT2");
      t->Content("Mutated title");
      m.V2Tag.Add(t);
      c.what = "mutation " + std::to_string(c.i) + " of input " + std::to_string(static_cast<size_t>(c.i) % base.size()) +
               (UnSyncSetting ? ", unsynchronised" : "");
      if (!m.WriteTags(false, false)) {
        ++refused;
        ++reasons[m.LastError().toStdString()];
        // Only a tag the read could not follow, or one longer than the file,
        // is refused.
        const bool inFile = static_cast<size_t>(m.TagHeader_Size()) + 20 + 128 <= c.before.size();
        if (!followed) ++stopped;
        if (followed && inFile) {
          ++failures;
          ADD_FAILURE() << c.what << ": a tag read to its end was refused (" << m.LastError().toStdString() << ")";
          keepCase(c.i, c.before, slurp(c.path));
        }
        if (slurp(c.path) != c.before) {
          ++failures;
          ADD_FAILURE() << c.what << ": a refused save changed the file (" << m.LastError().toStdString() << ")";
        }
        continue;
      }
      ++saved;
      c.after = slurp(c.path);
      if (!reachedTheEnd) {
        ++failures;
        ADD_FAILURE() << c.what << ": saved, though the read stopped at a frame it could not follow";
        keepCase(c.i, c.before, c.after);
        continue;
      }
      MP3 again;
      if (!MP3::Usable(again.ExploreMP3(c.path), again)) {
        ++failures;
        ADD_FAILURE() << c.what << ": the saved file cannot be read";
        continue;
      }
      const Frames back = readFrames(again);
      bool ok = true;
      if (sortedWithout(back, "TIT2") != sortedWithout(read, "TIT2")) {
        ok = false;
        ADD_FAILURE() << c.what << ": the frames read before are not all in the saved tag, byte for byte";
      }
      Frames titles;
      for (const auto& f : back)
        if (f.first == "TIT2") titles.push_back(f);
      if (titles.size() != 1 || again.V2Tag.Count() == 0) {
        ok = false;
        ADD_FAILURE() << c.what << ": the saved tag holds " << titles.size() << " titles";
      }
      // What the save wrote is what is read: the frames in the file's layout
      // are the frames Orvelle finds. (With unsynchronisation the bodies as
      // stored differ from the bodies written back, so only the frames count.)
      const Frames laid = walk(c.after);
      const bool plainTag = !(static_cast<unsigned char>(c.after[5]) & 0x80);
      if (plainTag ? laid != back : laid.size() != back.size()) {
        ok = false;
        ADD_FAILURE() << c.what << ": the saved tag lays out " << laid.size() << " frames, Orvelle reads "
                      << back.size();
      }
      // Every whole frame that stood in the old tag's bytes is in the new one.
      const std::string missing = missingFrames(c.before, c.after, "TIT2");
      ++scanned;
      if (!missing.empty()) {
        ok = false;
        ADD_FAILURE() << c.what << ": frames that stood in the old tag are not in the saved one: " << missing;
      }
      // The audio frames no mutation reached are the file's end still,
      // whatever the tag's size claimed of them: bytes that begin an MPEG
      // frame are no padding.
      const std::string untouched = untouchedAudio(c.before, audioOf(base[static_cast<size_t>(c.i) % base.size()]));
      if (!untouched.empty()) {
        ++audioChecked;
        if (c.after.size() < untouched.size() ||
            c.after.compare(c.after.size() - untouched.size(), untouched.size(), untouched) != 0) {
          ok = false;
          ADD_FAILURE() << c.what << ": the audio after the tag changed";
        }
      }
      if (!ok) {
        ++failures;
        keepCase(c.i, c.before, c.after);
        continue;
      }
      c.saved = true;
      savedPaths << c.path;
      savedCases.push_back(&c);
    }
    // Every frame mutagen read before (in one of its readings) is there after.
    const QStringList after = mutagenFrames(savedPaths);
    ASSERT_EQ(after.size(), savedPaths.size());
    for (size_t k = 0; k < savedCases.size(); ++k) {
      const Case& c = *savedCases[k];
      bool readAfter = false;
      const QStringList now = mutagenEntries(after[static_cast<qsizetype>(k)], QStringLiteral("TIT2"), &readAfter);
      // Several readings before: a v2.3 tag flagged as unsynchronised read
      // as flagged, as stored and as decoded, a v2.4 tag with plain sizes read so and
      // with syncsafe ones. One of them must be kept whole.
      const int files = c.readings;
      bool kept = false, readBefore = false;
      QStringList lost;
      for (int r = 0; r < files && !kept; ++r) {
        readBefore = readBefore || QJsonDocument::fromJson(before[c.reading + r].toUtf8()).isArray();
        for (const QStringList& was : mutagenReadings(before[c.reading + r], QStringLiteral("TIT2"))) {
          if (std::includes(now.begin(), now.end(), was.begin(), was.end())) {
            kept = true;
            break;
          }
          if (lost.isEmpty())
            for (const QString& e : was)
              if (!now.contains(e)) lost << e;
        }
      }
      if (!readBefore) kept = true;
      if (readBefore) ++mutagenChecked;
      if (!kept) {
        ++failures;
        ADD_FAILURE() << c.what << ": frames mutagen read before are not in the saved file: "
                      << lost.join(QStringLiteral(", ")).toStdString();
        keepCase(c.i, c.before, c.after);
      }
    }
  }
  UnSyncSetting = false;
  std::printf("mutated files: %ld; saved %ld, refused %ld, not read as frames %ld; failures %ld\n", iterations,
              saved, refused, unread, failures);
  std::printf("  saves judged by the scan of the old bytes %ld, by mutagen's reading before %ld, by their audio %ld\n",
              scanned, mutagenChecked, audioChecked);
  for (const auto& [reason, n] : reasons) std::printf("  refused (%s): %ld\n", reason.c_str(), n);
  std::printf("  of the refused, the frames could not be followed to the tag's end in %ld\n", stopped);
  EXPECT_GT(saved, 0);
}

}  // namespace
