// Damaged and odd ID3v2 tags, built byte by byte: each is read within bounded
// work, and every save either refuses, leaving the file byte for byte, or
// keeps every frame that was read beside the change, in a tag that Orvelle
// and mutagen read back as it was written. Removing a refused tag still works.
#include "batch/MassUpdateData.h"
#include "batch/MassUpdateRun.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/modZLib.h"
#include "tests/tagmodel/damaged_fixtures.h"
#include "tests/tagmodel/oldframes.h"
#include "tests/tagmodel/reaching_tags.h"
#include "tests/tagmodel/savedframes.h"
#include "tests/tagmodel/tagtest.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

using namespace tagtest;

// The largest single allocation while a read is watched: a read that sized
// its buffers by what a frame claims, not by what it holds, shows here.
namespace {
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};
}  // namespace

void* operator new(size_t n) {
  if (watching.load(std::memory_order_relaxed)) {
    size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

std::string titleOf(MP3& m) {
  for (int i = 1; i <= m.V2Tag.Count(); ++i)
    if (m.V2Tag.Item(i).FrameHeader_FrameID() == "TIT2") return m.V2Tag.Item(i).Content();
  return "(none)";
}

std::string comm(const std::string& lang, const std::string& desc, const std::string& s) {
  return std::string(1, '\0') + lang + desc + std::string(1, '\0') + s;
}

// A picture whose bytes, stored as they are, hold FF followed by E0 and FF 00
// pairs: a JPEG's start, never unsynchronised.
std::string jpeg() {
  std::string p = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x10}) + "JFIF";
  for (int i = 0; i < 60; ++i) p += bytes({0x12, 0xFF, 0x00, i, 0xFF, 0xDB});
  return std::string("\0image/jpeg\0\3\0", 14) + p + bytes({0xFF, 0xD9});
}

std::string png() {
  std::string p = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 40; ++i) p += std::string("IDAT") + static_cast<char>(i) + "\xff\x00\x7f";
  return std::string("\0image/png\0\3\0", 13) + p;
}

std::string frames3(const Frames& f) {
  std::string s;
  for (const auto& [id, body] : f) s += frame3(id, body);
  return s;
}

std::string frames4(const Frames& f) {
  std::string s;
  for (const auto& [id, body] : f) s += frame4(id, body);
  return s;
}

// A private frame holding `data`, then a title and an album.
Frames privTitleAlbum(const std::string& data) {
  return {{"PRIV", std::string("owner\0", 6) + data}, {"TIT2", text("Title")}, {"TALB", text("Album")}};
}

// A whole tag unsynchronised as the standard asks: a 00 after every FF
// followed by 00 or a byte of E0 or more.
std::string unsynchronised(const std::string& s) { return UnsyncBytes(s); }

struct Fixture {
  const char* name;
  std::string file;
  bool refused;        // every save that rewrites the tag is refused
  Frames read;         // what the read finds (checked when not refused)
  // The same frames as another program would take them, for mutagen's view
  // before the save (empty: the file itself).
  std::string reference;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  const std::string a = audio();
  // A v2.3 tag flagged unsynchronised whose frames are stored plain: other
  // programs take it as the same tag without the flag.
  auto flaggedButPlain = [&](const char* name, const Frames& f, size_t padding) {
    const std::string body = frames3(f) + std::string(padding, '\0');
    out.push_back({name, tag(3, 0x80, body) + a, false, f, tag(3, 0, body) + a});
  };
  {
    // As a tagger writes a v2.3 tag, but its first frame claims 0x7FFFFF bytes.
    const Frames rest = {{"TALB", text("Album")}, {"TIT2", text("Title")}, {"TYER", text("1996")},
                         {"TCON", text("(17)")},  {"TRCK", text("3")},     {"COMM", comm("eng", "", "one")},
                         {"COMM", comm("eng", "two", "second")},          {"TCOM", text("Composer")}};
    std::string body = std::string("TPE1") + be32(0x7FFFFF) + std::string(2, '\0') + text("Artist") + frames3(rest);
    out.push_back({"v2.3 first frame runs past the tag", tag(3, 0, body + std::string(64, '\0')) + a, true, {}, {}});
  }
  {
    std::string title = frame3("TIT2", text("Title"));
    std::string pic = frame3("APIC", png());
    const uint32_t n = static_cast<uint32_t>(png().size()) + 1;
    pic.replace(4, 4, be32(n));
    out.push_back({"v2.3 picture one byte too large", tag(3, 0, title + pic) + a, true, {}, {}});
    std::string pic4 = frame4("APIC", png());
    pic4.replace(4, 4, syncsafe(n));
    out.push_back({"v2.4 picture one byte too large", tag(4, 0, frame4("TIT2", text("Title")) + pic4) + a, true, {}, {}});
  }
  {
    // Bytes after the last frame that are no frame header stay padding.
    const Frames f = {{"TIT2", text("Title")}, {"TALB", text("Album")}};
    const std::string junk = std::string("\x01\x02zz", 4) + be32(0x7FFFFFF0) + std::string(2, '\0') + "leftover";
    out.push_back({"no frame header after the frames", tag(3, 0, frames3(f) + junk + std::string(40, '\0')) + a, false,
                   f, {}});
  }
  {
    // Flagged unsynchronised, stored as it is (a JPEG holds FF E0).
    const Frames f = {{"APIC", jpeg()},
                      {"COMM", comm("eng", "", "first comment")},
                      {"COMM", comm("eng", "more", "second comment")},
                      {"TALB", text("Album")},
                      {"TPE1", text("Artist")},
                      {"TRCK", text("7")},
                      {"TXXX", std::string("\0key\0value", 10)},
                      {"TIT2", text("Title")}};
    flaggedButPlain("v2.3 flagged unsynchronised, picture stored plain", f, 50);
  }
  {
    // Flagged unsynchronised, FF 00 in a frame stored plain, and no FF E0:
    // resynchronised, the frames after it would be misframed.
    flaggedButPlain("v2.3 flagged unsynchronised, FF 00 stored plain",
                    privTitleAlbum(bytes({0xFF, 0x00, 0x12, 0xFF, 0x00, 0x34})), 30);
  }
  {
    // A tag truly unsynchronised reads resynchronised, as before.
    const Frames f = privTitleAlbum(bytes({0xFF, 0xE0, 0x01, 0xFF, 0x00, 0xFF}));
    const std::string body = unsynchronised(frames3(f)) + std::string(30, '\0');
    out.push_back({"v2.3 unsynchronised", tag(3, 0x80, body) + a, false, f, {}});
  }
  {
    // Unsynchronised with an extended header that ends in FF, before a frame
    // whose ID begins FF FC: only the frames say whether the tag was
    // unsynchronised, as other readers take it.
    const Frames f = {{"\xff\xfcT2", "abc"}, {"TALB", text("Album")}, {"TIT2", text("Title")}};
    const std::string ext = be32(6) + bytes({0, 0, 0, 0, 0, 0xFF});
    const std::string body = ext + unsynchronised(frames3(f)) + std::string(30, '\0');
    // mutagen reads as many bytes after an extended header as the tag's size
    // says, into the audio (FF FB), and then takes the tag as stored: its
    // view comes from the same tag stored plain.
    out.push_back({"v2.3 unsynchronised after an extended header ending in FF", tag(3, 0xC0, body) + a, false, f,
                   tag(3, 0x40, ext + frames3(f) + std::string(30, '\0')) + a});
  }
  {
    // A 200-byte TXXX, a frame whose ID is 00 00 00 08, then TIT2; where
    // the TXXX would end if its size were read as a plain number lie the
    // bytes "xxxx" (padding after a save).
    const std::string txxx = std::string("\0desc\0", 6) + std::string(194, 'v');
    const Frames f = {{"TXXX", txxx}, {std::string("\0\0\0\x08", 4), "abcd"}, {"TIT2", text("Title")}};
    std::string body = frames4(f);
    const size_t plainEnd = 10 + 0x148;  // syncsafe 200 is 00 00 01 48
    body.resize(plainEnd, '\0');
    body += "xxxx";
    body.resize(plainEnd + 60, '\0');
    out.push_back({"v2.4 frame after TXXX with a non-letter ID", tag(4, 0, body) + a, false, f, {}});
  }
  {
    // 100 compressed TXXX frames, each five bytes claiming 64 MiB.
    Frames f;
    for (int i = 0; i < 100; ++i) f.emplace_back("TXXX", be32(64u << 20) + "x");
    std::string body;
    for (const auto& [id, b] : f) body += frame4(id, b, 0, 0x09);
    f.emplace_back("TIT2", text("Title"));
    body += frame4("TIT2", text("Title")) + std::string(40, '\0');
    out.push_back({"v2.4 compressed frames claiming 64 MiB", tag(4, 0, body) + a, false, f, {}});
  }
  return out;
}

// mutagen's view of a file without its title, and the title.
std::pair<std::string, std::string> mutagenBesideTitle(const QString& path) {
  const std::string script =
      "import sys,json\n"
      "from mutagen.id3 import ID3\n"
      "t=ID3(sys.argv[1])\n"
      "v={k:repr(f) for k,f in t.items() if k!='TIT2'}\n"
      "print(json.dumps(v,sort_keys=True))\n"
      "print(t['TIT2'].text[0] if 'TIT2' in t else '(none)')\n";
  const std::string out = py(QString::fromStdString(script), {path});
  const size_t nl = out.find('\n');
  std::string title = out.substr(nl + 1);
  while (!title.empty() && title.back() == '\n') title.pop_back();
  return {out.substr(0, nl), title};
}

// The file at `p`, saved with the title "New title", holds every frame read
// before (`read`), byte for byte, beside the new title; and Orvelle reads
// back exactly the frames the save wrote.
void expectKeptBesideNewTitle(const QString& p, const Frames& read) {
  const std::string after = slurp(p);
  EXPECT_EQ(sortedWithout(walk(after), "TIT2"), sortedWithout(read, "TIT2"));
  MP3 again;
  ASSERT_TRUE(MP3::Usable(again.ExploreMP3(p), again));
  EXPECT_EQ(readFrames(again), walk(after));
  EXPECT_EQ(titleOf(again), "New title");
}

struct DamagedTags : ::testing::Test {
  void SetUp() override {
    BuildLookupTables();
    UnSyncSetting = false;
    SingleCOMMSetting = false;
  }
  void TearDown() override { UnSyncSetting = false; }
};

// Each fixture is read, then saved with a new title through the tag model.
TEST_F(DamagedTags, ReadAndSaveWithANewTitle) {
  for (const Fixture& c : fixtures()) {
    SCOPED_TRACE(c.name);
    const QString p = put("f.mp3", c.file);
    MP3 m;
    largest = 0;
    watching = true;
    const uint8_t st = m.ExploreMP3(p);
    watching = false;
    ASSERT_TRUE(MP3::Usable(st, m));
    // No buffer of the size a frame claims, only of what it holds.
    EXPECT_LT(largest.load(), size_t{1} << 20);
    if (!c.refused) {
      EXPECT_EQ(readFrames(m), c.read);
    }

    auto t = std::make_shared<V2TextFrame>();
    t->FrameHeader_FrameID("TIT2");
    t->Content("New title");
    m.V2Tag.Add(t);
    const bool saved = m.WriteTags(false, false);
    if (c.refused) {
      EXPECT_FALSE(saved);
      EXPECT_EQ(m.LastError(), DamagedTagCause());
      EXPECT_EQ(slurp(p), c.file);
      // Removing the tag still works: the audio stays, the tag goes.
      MP3 r;
      ASSERT_TRUE(MP3::Usable(r.ExploreMP3(p), r));
      r.RemoveID3V2();
      EXPECT_TRUE(r.WriteTags(false, false)) << r.LastError().toStdString();
      EXPECT_EQ(slurp(p), audio());
      continue;
    }
    ASSERT_TRUE(saved) << m.LastError().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectKeptBesideNewTitle(p, c.read));
    // mutagen sees the same frames as before, and the new title.
    const QString before = put("before.mp3", c.reference.empty() ? c.file : c.reference);
    const auto [was, wasTitle] = mutagenBesideTitle(before);
    const auto [now, nowTitle] = mutagenBesideTitle(p);
    EXPECT_EQ(now, was);
    EXPECT_EQ(nowTitle, "New title");
  }
}

class Rows : public massupdate::RunView {
 public:
  void BeginRun(long) override {}
  int AddRow(const QString&) override { return 0; }
  void SetResult(int, const QString& text, bool) override { results.push_back(text); }
  void Step(long, int) override {}
  bool StopRequested() override { return false; }
  void EndRun() override {}
  std::vector<QString> results;
};

// The same through a mass update section: a refused tag fails its row with
// the reason and is left as it was; the others keep every frame.
TEST_F(DamagedTags, MassUpdateSection) {
  for (const Fixture& c : fixtures()) {
    SCOPED_TRACE(c.name);
    const QString p = put("f.mp3", c.file);
    const QString data = put("update.ini", "[Files]\r\nCount=1\r\n[File1]\r\nPath=" + p.toStdString() +
                                               "\r\nTIT2=New title\r\n");
    const massupdate::SectionPlan plan = massupdate::ReadSection(data, 1);
    massupdate::RowGroup group;
    Rows rows;
    long errors = 0;
    massupdate::SectionResult r = massupdate::ApplySection(plan, 3, group, rows, errors);
    if (r.pending) {
      massupdate::AddPending(group, {1, std::move(r)}, rows);
      errors += massupdate::FinishPending(group, rows);
      ASSERT_EQ(rows.results.size(), 1u);
      r.text = rows.results[0];
    }
    if (c.refused) {
      EXPECT_EQ(r.text, QStringLiteral("Error occured (") + DamagedTagCause() + u')');
      EXPECT_EQ(slurp(p), c.file);
      // A section that removes the tag is carried out.
      const QString untag = put("untag.ini", "[Files]\r\nCount=1\r\n[File1]\r\nPath=" + p.toStdString() +
                                                 "\r\nUntagID3V2=1\r\n");
      massupdate::SectionResult u =
          massupdate::ApplySection(massupdate::ReadSection(untag, 1), 3, group, rows, errors);
      EXPECT_FALSE(u.failed) << u.text.toStdString();
      EXPECT_FALSE(u.pending);
      EXPECT_EQ(slurp(p), audio());
      continue;
    }
    EXPECT_EQ(r.text, QStringLiteral("ID3V1 (Not updated) - ID3V2 (OK)"));
    ASSERT_NO_FATAL_FAILURE(expectKeptBesideNewTitle(p, c.read));
  }
}

// The file `before` was saved as `p` with the title "New title": every whole
// frame that stood in the old tag's bytes is in the new tag byte for byte
// (by a scan of the old bytes), and so is every frame mutagen read before.
void expectEveryOldFrameKept(const std::string& before, const QString& p) {
  const std::string after = slurp(p);
  EXPECT_EQ(missingFrames(before, after, "TIT2"), "");
  const QString old = put("before.mp3", before);
  const QStringList views = mutagenFrames({old, p});
  ASSERT_EQ(views.size(), 2);
  bool readBefore = false, readAfter = false;
  const QStringList was = mutagenEntries(views[0], QStringLiteral("TIT2"), &readBefore);
  const QStringList now = mutagenEntries(views[1], QStringLiteral("TIT2"), &readAfter);
  EXPECT_TRUE(readAfter);
  EXPECT_EQ(now, was);
  EXPECT_EQ(mutagenBesideTitle(p).second, "New title");
}

// The ID3v2 tag headers in `file`: "ID3" and a version of 2 to 4.
size_t tagHeaders(const std::string& file) {
  size_t n = 0;
  for (size_t at = file.find("ID3"); at != std::string::npos && at + 3 < file.size(); at = file.find("ID3", at + 1))
    if (file[at + 3] >= 2 && file[at + 3] <= 4) ++n;
  return n;
}

// A mass update section of the file at `p` with `keys` (lines "KEY=value"):
// the text of its row.
QString massUpdateRow(const QString& p, const std::string& keys) {
  const QString data =
      put("update.ini", "[Files]\r\nCount=1\r\n[File1]\r\nPath=" + p.toStdString() + "\r\n" + keys);
  massupdate::RowGroup group;
  Rows rows;
  long errors = 0;
  massupdate::SectionResult r = massupdate::ApplySection(massupdate::ReadSection(data, 1), 3, group, rows, errors);
  if (r.pending) {
    massupdate::AddPending(group, {1, std::move(r)}, rows);
    errors += massupdate::FinishPending(group, rows);
    EXPECT_EQ(rows.results.size(), 1u);
    if (rows.results.size() != 1) return QString();
    return rows.results[0];
  }
  return r.text;
}

// Tags the frame loop stops in before their end with whole frames left,
// and tags whose unsynchronisation, data-length indicator or header size was
// misread, saved with a new title through the tag model and through a mass
// update section: refused, the file byte for byte and the way out named
// (none where the header tells no end of the tag, which is not removed
// either), or every old frame kept as mutagen and a scan of the old bytes
// see it, in the one tag of the file. A tag that saves is removed whole.
TEST_F(DamagedTags, StoppedOrMisreadTagsAreRefusedOrKeptWhole) {
  for (const DamagedFixture& c : damagedFixtures(audio())) {
    // What other programs read of the file before the save.
    const std::string& before = c.reference.empty() ? c.file : c.reference;
    for (bool mass : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (mass ? ", mass update" : ", tag model"));
      UnSyncSetting = c.unsync;
      const QString p = put("f.mp3", c.file);
      QString cause;
      bool saved = false;
      if (!mass) {
        MP3 m;
        ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
        auto t = std::make_shared<V2TextFrame>();
        t->FrameHeader_FrameID("TIT2");
        t->Content("New title");
        if (c.headerDamaged) {
          // Its frames are not read: the tag takes none, says why, and even
          // a change of the ID3v1 tag alone is not saved.
          EXPECT_TRUE(m.V2Tag.Locked());
          EXPECT_TRUE(m.V2TagReadInPart());
          EXPECT_EQ(m.DamagedV2TagReason(), QStringLiteral("damaged ID3v2 tag"));
          m.ID3V1_Present(true);
          m.ID3V1_Title("New title");
          m.Changed(true);
        } else {
          m.V2Tag.Add(t);
        }
        saved = m.WriteTags(false, false);
        cause = m.LastError();
      } else {
        cause = massUpdateRow(p, "TIT2=New title\r\n");
        saved = cause == QStringLiteral("ID3V1 (Not updated) - ID3V2 (OK)");
      }
      if (c.headerDamaged) {
        const QString reason = QStringLiteral("damaged ID3v2 tag");
        EXPECT_FALSE(saved);
        EXPECT_EQ(cause, mass ? QStringLiteral("Error occured (") + reason + u')' : reason);
        EXPECT_TRUE(slurp(p) == c.file) << "the refused file was changed";
        // Nor is the tag removed: neither reading of its size is known to
        // be its end, and a cut at either would leave part of it, or of the
        // audio.
        if (!mass) {
          MP3 r;
          ASSERT_TRUE(MP3::Usable(r.ExploreMP3(p), r));
          r.RemoveID3V2();
          EXPECT_FALSE(r.WriteTags(false, false));
          EXPECT_EQ(r.LastError(), reason);
        } else {
          EXPECT_EQ(massUpdateRow(p, "UntagID3V2=1\r\n"), QStringLiteral("Error occured (") + reason + u')');
        }
        EXPECT_TRUE(slurp(p) == c.file) << "the file was changed by the tag's removal";
        continue;
      }
      if (c.refused) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(cause, mass ? QStringLiteral("Error occured (") + DamagedTagCause() + u')' : DamagedTagCause());
        EXPECT_TRUE(cause.contains(QStringLiteral("damaged ID3v2 tag")));
        EXPECT_TRUE(slurp(p) == c.file) << "the refused file was changed";
        // The way out works: the tag removed, then written anew.
        MP3 r;
        ASSERT_TRUE(MP3::Usable(r.ExploreMP3(p), r));
        r.RemoveID3V2();
        ASSERT_TRUE(r.WriteTags(false, false)) << r.LastError().toStdString();
        MP3 n;
        ASSERT_TRUE(MP3::Usable(n.ExploreMP3(p), n));
        n.TagHeader_Present(true);
        auto t = std::make_shared<V2TextFrame>();
        t->FrameHeader_FrameID("TIT2");
        t->Content("New title");
        n.V2Tag.Add(t);
        EXPECT_TRUE(n.WriteTags(false, false)) << n.LastError().toStdString();
        EXPECT_EQ(mutagenBesideTitle(p).second, "New title");
        continue;
      }
      ASSERT_TRUE(saved) << cause.toStdString();
      ASSERT_NO_FATAL_FAILURE(expectEveryOldFrameKept(before, p));
      EXPECT_EQ(tagHeaders(slurp(p)), 1u) << "a second tag in the file";
      // The saved tag reads back as it was written, so the next save takes
      // it and keeps every frame again.
      const std::string once = slurp(p);
      MP3 again;
      ASSERT_TRUE(MP3::Usable(again.ExploreMP3(p), again));
      EXPECT_EQ(sortedWithout(readFrames(again), "TIT2"), sortedWithout(walk(once), "TIT2"));
      auto t = std::make_shared<V2TextFrame>();
      t->FrameHeader_FrameID("TIT2");
      t->Content("New title");
      again.V2Tag.Add(t);
      ASSERT_TRUE(again.WriteTags(false, false)) << again.LastError().toStdString();
      ASSERT_NO_FATAL_FAILURE(expectEveryOldFrameKept(before, p));
      EXPECT_EQ(tagHeaders(slurp(p)), 1u) << "a second tag in the file";
      if (mass) continue;
      // Removed as it was read, the tag goes whole, and nothing else.
      const QString q = put("removed.mp3", c.file);
      MP3 r;
      ASSERT_TRUE(MP3::Usable(r.ExploreMP3(q), r));
      r.RemoveID3V2();
      ASSERT_TRUE(r.WriteTags(false, false)) << r.LastError().toStdString();
      EXPECT_TRUE(slurp(q) == audio()) << "more or less than the tag was cut";
    }
  }
}

// The scan of the old bytes judges by frames that stood in the tag. Bytes a
// mutation made look like a frame across two frames that are both kept
// (the end of a picture's data, "ZZZZ" and a size, running into the frame
// after it) are no lost frame, nor is one running on into the padding; but
// the same bytes are judged lost where a frame they lie across is lost, and
// a comment whose header a POPM swallowed, running from the POPM alone into
// the padding, is a frame that stood in the tag. A version 2.3 tag flagged
// as unsynchronised whose extended header alone holds FF FD is read decoded
// (as mutagen and Orvelle read its frames), so its frames are found decoded.
TEST_F(DamagedTags, TheScanTellsFramesMadeAcrossFramesFromLostOnes) {
  const std::string pic = std::string("\0image/jpeg\0\3\0", 14) + std::string(200, 'Z');
  std::string across = pic;
  across.replace(across.size() - 12, 8, std::string("ZZZZ\0\0\0\x0e", 8));  // 14 bytes: into TALB
  std::string intoPadding = pic;
  intoPadding.replace(intoPadding.size() - 12, 8, std::string("ZZZZ\0\0\0\x30", 8));  // past TALB's end
  for (const std::string& data : {across, intoPadding}) {
    const std::string before = tag(4, 0,
                                   frame4("TIT2", text("Title")) + frame4("APIC", data) + frame4("TALB", text("Album")) +
                                       std::string(40, '\0')) +
                               audio();
    // Saved with the frames in another order: the "frame" across them is
    // no longer in one piece.
    const std::string reordered =
        tag(4, 0, frame4("TALB", text("Album")) + frame4("APIC", data) + frame4("TIT2", text("New")) +
                      std::string(40, '\0')) +
        audio();
    EXPECT_EQ(missingFrames(before, reordered, "TIT2"), "");
    const std::string lost = tag(4, 0, frame4("APIC", data) + frame4("TIT2", text("New")) + std::string(40, '\0')) +
                             audio();
    const std::string missing = missingFrames(before, lost, "TIT2");
    EXPECT_NE(missing.find("TALB"), std::string::npos) << missing;
    EXPECT_NE(missing.find("ZZZZ"), std::string::npos) << missing;
  }
  {
    // The POPM's data holds the comment's header and all but its last three
    // bytes, zeros, which lie in the padding.
    const std::string popm = std::string("rated@x\0\x80", 9) + be32(7);
    const std::string c = std::string("\0eng\0", 5) + std::string(30, 'c') + std::string(3, '\0');
    std::string swallowing = frame4("POPM", popm);
    swallowing.replace(4, 4, syncsafe(static_cast<uint32_t>(popm.size() + 10 + c.size() - 3)));
    const std::string before =
        tag(4, 0, frame4("TIT2", text("Title")) + swallowing + frame4("COMM", c) + std::string(40, '\0')) + audio();
    std::string moved = swallowing;
    const std::string after = tag(4, 0, moved + frame4("TIT2", text("New")) + std::string(40, '\0')) + audio();
    const std::string missing = missingFrames(before, after, "TIT2");
    EXPECT_NE(missing.find("COMM"), std::string::npos) << missing;
  }
  {
    // Flagged unsynchronised; the extended header's padding size is FF FD
    // (bytes unsynchronisation never leaves), the frames' FF 00 is an escape.
    const std::string priv = std::string("own\0", 4) + bytes({0xFF, 0x00, 0x01});
    const std::string frames = frame3("TIT2", text("Title")) + frame3("PRIV", priv) + frame3("TALB", text("Album"));
    const std::string ext = be32(6) + bytes({0, 0, 0, 0, 0xFF, 0xFD});
    const std::string before = tag(3, 0xC0, ext + UnsyncBytes(frames) + std::string(30, '\0')) + audio();
    const std::string kept =
        tag(3, 0, frame3("TALB", text("Album")) + frame3("PRIV", priv) + frame3("TIT2", text("New")) +
                      std::string(30, '\0')) +
        audio();
    EXPECT_EQ(missingFrames(before, kept, "TIT2"), "");
    const std::string lost = tag(3, 0, frame3("TALB", text("Album")) + frame3("TIT2", text("New"))) + audio();
    EXPECT_NE(missingFrames(before, lost, "TIT2").find("PRIV"), std::string::npos);
  }
}

// The search for a frame a tag lost passes the bytes several at a time: a
// whole frame standing in them is found at every alignment and on both
// sides of every edge where what counts changes (a frame read and its body,
// a binary body's last bytes, the end of a window of the file), and a frame
// in a binary body's data, or one the search does not look for, is none.
TEST_F(DamagedTags, AFrameStandingInTheTagIsFoundWhereverItStarts) {
  for (int version : {3, 4}) {
    const auto frame = [version](const std::string& id, const std::string& body) {
      return version == 4 ? frame4(id, body) : frame3(id, body);
    };
    const auto size = [version](uint32_t n) { return version == 4 ? syncsafe(n) : be32(n); };
    const std::string lost = frame("TPE1", text("Artist"));  // 17 bytes
    const std::string title = frame("TIT2", text("Title"));
    const std::string album = frame("TALB", text("Album"));
    const std::string padding(40, '\0');
    // A frame header 10 + `before` bytes before a binary body's end, whose
    // size runs `past` bytes beyond it.
    const auto headerNearEnd = [&](size_t before, uint32_t past) {
      return "TPE1" + size(static_cast<uint32_t>(before) + past) + std::string(2, '\0') + std::string(before, 'x');
    };
    const std::string owner = "own" + std::string(1, '\0') + std::string(200, 'x');
    const std::string cover = std::string("\0image/jpeg\0\3\0", 14) + std::string(100000, 'x');  // more than a window
    const struct {
      std::string name;
      std::string body;
      bool damaged;
    } rows[] = {
        {"in the padding after 4 zeros", title + album + std::string(4, '\0') + lost + padding, true},
        {"in the padding after 5 zeros", title + album + std::string(5, '\0') + lost + padding, true},
        {"in the padding after 6 zeros", title + album + std::string(6, '\0') + lost + padding, true},
        {"in the padding after 7 zeros", title + album + std::string(7, '\0') + lost + padding, true},
        {"in a text body after 1 character", frame("TIT2", text("a" + lost + "b")) + album + padding, true},
        {"in a text body after 2 characters", frame("TIT2", text("aa" + lost + "b")) + album + padding, true},
        {"in a text body after 3 characters", frame("TIT2", text("aaa" + lost + "b")) + album + padding, true},
        {"in a text body after 4 characters", frame("TIT2", text("aaaa" + lost + "b")) + album + padding, true},
        {"within a binary body's data", title + frame("PRIV", owner + lost + "xxxx") + album + padding, false},
        {"within a binary body's data, ending with it", title + frame("PRIV", owner + lost) + album + padding, false},
        {"10 bytes before a binary body's end, running on",
         title + frame("PRIV", owner + headerNearEnd(0, 12)) + album + padding, true},
        {"11 bytes before a binary body's end, running on",
         title + frame("PRIV", owner + headerNearEnd(1, 12)) + album + padding, true},
        {"13 bytes before a binary body's end, running on",
         title + frame("PRIV", owner + headerNearEnd(3, 12)) + album + padding, true},
        {"16 bytes before a binary body's end, running on",
         title + frame("PRIV", owner + headerNearEnd(6, 12)) + album + padding, true},
        {"deep in a binary body before another frame, running on",
         title + frame("PRIV", owner + headerNearEnd(20, 12)) + album + padding, false},
        {"after padding longer than a window", title + std::string(70000, '\0') + lost + padding, true},
        {"in a cover last in the tag, in its last window, running into the padding",
         title + frame("APIC", cover + headerNearEnd(100, 20)) + padding, true},
        {"in a cover last in the tag, ending within it", title + frame("APIC", cover + lost + "xxxx") + padding, false},
        {"in a cover last in the tag, before its last window, running into the padding",
         title + frame("APIC", cover.substr(0, 14) + headerNearEnd(cover.size(), 20)) + padding, false},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.name + ", version " + std::to_string(version));
      MP3 m;
      ASSERT_TRUE(MP3::Usable(m.ExploreMP3(put("f.mp3", tag(version, 0, r.body) + audio())), m));
      EXPECT_EQ(m.V2TagReadInPart(), r.damaged);
    }
  }
}

// Deep in a cover last in the tag, the search looks only where a size's
// first byte is 0, as every size that fits a tag under 2 MiB has it: a
// frame standing there is found whatever the cover's bytes around it (noise,
// zeros, zeros every other byte or two), and in a larger tag, where a size's
// first byte need not be 0, too; so is one after any length of padding.
TEST_F(DamagedTags, AFrameInACoverIsFoundWhateverTheCoverHolds) {
  uint32_t seed = 12345;
  const auto noise = [&seed](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 16);
    }
    return s;
  };
  const auto repeat = [](const std::string& unit, size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s.substr(0, n);
  };
  const std::map<std::string, std::function<std::string(size_t)>> fills = {
      {"noise", noise},
      {"zeros", [](size_t n) { return std::string(n, '\0'); }},
      {"AB and two zeros", [&](size_t n) { return repeat(std::string("AB\0\0", 4), n); }},
      {"Z and a zero", [&](size_t n) { return repeat(std::string("Z\0", 2), n); }},
      {"capitals, digits and zeros", [&](size_t n) { return repeat(std::string("AB1\0C\0\0D23\0", 11), n); }},
  };
  for (int version : {3, 4}) {
    const auto frame = [version](const std::string& id, const std::string& body) {
      return version == 4 ? frame4(id, body) : frame3(id, body);
    };
    const auto size = [version](uint32_t n) { return version == 4 ? syncsafe(n) : be32(n); };
    const std::string title = frame("TIT2", text("Title"));
    const std::string picture("\0image/jpeg\0\3\0", 14);
    // A cover of `lead` bytes of the fill, a frame header, then `rest` bytes
    // of the fill, the header's size running `past` bytes beyond the cover.
    const auto cover = [&](const std::function<std::string(size_t)>& fill, size_t lead, size_t rest,
                           uint32_t past) {
      return frame("APIC", picture + fill(lead) + "TPE1" + size(static_cast<uint32_t>(rest) + past) +
                               std::string(2, '\0') + fill(rest));
    };
    for (const auto& [name, fill] : fills) {
      for (const size_t rest : {size_t{20}, size_t{333}, size_t{20000}}) {
        for (const uint32_t past : {0u, 1u, 40u, 41u}) {
          SCOPED_TRACE(name + ", " + std::to_string(rest) + " bytes after the header, running " +
                       std::to_string(past) + " past the cover, version " + std::to_string(version));
          MP3 m;
          const std::string body = title + cover(fill, 30000 - rest, rest, past) + std::string(40, '\0');
          ASSERT_TRUE(MP3::Usable(m.ExploreMP3(put("f.mp3", tag(version, 0, body) + audio())), m));
          EXPECT_EQ(m.V2TagReadInPart(), past >= 1 && past <= 40);
        }
      }
    }
    // Padding goes many zeros at a time: a frame after any number of them.
    for (size_t zeros = 24; zeros <= 72; ++zeros) {
      SCOPED_TRACE("in the padding after " + std::to_string(zeros) + " zeros, version " + std::to_string(version));
      MP3 m;
      const std::string body = title + std::string(zeros, '\0') + frame("TPE1", text("Artist")) + std::string(40, '\0');
      ASSERT_TRUE(MP3::Usable(m.ExploreMP3(put("f.mp3", tag(version, 0, body) + audio())), m));
      EXPECT_TRUE(m.V2TagReadInPart());
    }
    // A tag of more than 2 MiB: the frame's size (syncsafe in version 4)
    // has a first byte that is not 0.
    const uint32_t big = (1u << 21) + 10;
    for (const size_t padding : {size_t{big} + 100, size_t{big} - 100}) {
      SCOPED_TRACE("a cover before " + std::to_string(padding) + " bytes of padding, version " +
                   std::to_string(version));
      MP3 m;
      const std::string body = title + cover(noise, 3000, 500, big) + std::string(padding, '\0');
      ASSERT_TRUE(MP3::Usable(m.ExploreMP3(put("f.mp3", tag(version, 0, body) + audio())), m));
      EXPECT_EQ(m.V2TagReadInPart(), padding >= big);
    }
  }
}

// A tag whose size reaches 1, 4 or 13 bytes into the first audio frame (a
// header cut by the tag's end, a whole one, a header and the start of the
// frame's data): after zeros read as padding, right after the last frame
// (where the frame loop would take the header for a frame's), or within
// the last frame, whose size took in the audio's first bytes. A mass
// update of the title writes the new tag before the audio, in place (a
// short title) or through a copy (one longer than the room), and a removal
// leaves the audio; a tag refused as damaged (a whole frame stands after
// its padding began) is left byte for byte, and its removal leaves the
// audio too. Judged by the bytes: what follows the saved tag, as its
// header gives its end (as mutagen takes it), is the audio lame made,
// ID3v1 block and all; and by mutagen's reading of the saved tag.
TEST_F(DamagedTags, SizeReachingIntoTheFirstAudioFrameLeavesTheAudio) {
  const std::string v1 = v1block("Old", "Artist", "", "", "", 1, 12);
  const std::string longTitle(300, 'L');
  // Where the file's ID3v2 tag ends by its header.
  auto claimedEnd = [](const std::string& f) {
    const auto* b = reinterpret_cast<const unsigned char*>(f.data());
    return size_t{10} + ((size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9]);
  };
  enum Layout { Zeros, NoPadding, InLastFrame, Damaged };
  const char* names[] = {"after zeros", "right after the frames", "within the last frame", "damaged"};
  for (int v : {3, 4}) {
    for (size_t reach : {1, 4, 13}) {
      for (Layout layout : {Zeros, NoPadding, InLastFrame, Damaged}) {
        auto fr = [v](const std::string& id, const std::string& body, size_t more = 0) {
          return sizedFrame(v, id, body, more);
        };
        const size_t taken = layout == InLastFrame ? std::min<size_t>(reach, 2) : 0;
        std::string body = fr("TIT2", text("Old title")) + fr("TPE1", text("Artist"), taken);
        if (layout == Zeros || layout == Damaged) body += std::string(24, '\0');
        if (layout == Damaged) body += fr("TALB", text("Album")) + std::string(8, '\0');
        // The ID3v1 path too: the audio ends before a block in the 2.4 files.
        const std::string tail = audio() + (v == 4 ? v1 : std::string());
        const std::string file = std::string("ID3") + static_cast<char>(v) + std::string(2, '\0') +
                                 syncsafe(static_cast<uint32_t>(body.size() + reach)) + body + tail;
        ASSERT_EQ(file.compare(10 + body.size(), 4, bytes({0xFF, 0xFB, 0x90, 0x64})), 0);
        for (const std::string& keys :
             {std::string("TIT2=New title\r\n"), "TIT2=" + longTitle + "\r\n", std::string("UntagID3V2=1\r\n")}) {
          const bool removal = keys.rfind("Untag", 0) == 0;
          SCOPED_TRACE("v2." + std::to_string(v) + ", " + std::to_string(reach) + " bytes into the frame, " +
                       names[layout] + ": " + keys.substr(0, 20));
          const QString p = put("f.mp3", file);
          const QString row = massUpdateRow(p, keys);
          const std::string after = slurp(p);
          if (removal) {
            EXPECT_FALSE(row.startsWith(QStringLiteral("Error"))) << row.toStdString();
            EXPECT_TRUE(after == tail) << "the removal did not leave the audio as lame made it";
            continue;
          }
          if (layout == Damaged) {
            EXPECT_EQ(row, QStringLiteral("Error occured (") + DamagedTagCause() + u')');
            EXPECT_TRUE(after == file) << "the refused file was changed";
            continue;
          }
          EXPECT_EQ(row, QStringLiteral("ID3V1 (Not updated) - ID3V2 (OK)"));
          ASSERT_GE(after.size(), claimedEnd(after));
          EXPECT_TRUE(after.substr(claimedEnd(after)) == tail)
              << "what follows the saved tag is not the audio: " << sha(after.substr(claimedEnd(after))).toStdString()
              << " against " << sha(tail).toStdString();
          const auto [rest, title] = mutagenBesideTitle(p);
          EXPECT_EQ(title, keys.substr(5, keys.size() - 7));
          EXPECT_NE(rest.find("TPE1"), std::string::npos) << rest;
          // The frame that took in the audio's start keeps it.
          if (layout == InLastFrame) EXPECT_NE(rest.find("Artist\\u00ff"), std::string::npos) << rest;
          else EXPECT_NE(rest.find("'Artist'"), std::string::npos) << rest;
        }
      }
    }
  }
}

// A tag whose size reaches 1, 4 or 40 bytes into the first frame of a
// stream of constant bit rate, of free format or of MPEG-2.5 (in the
// padding right after the frames, after zeros, or within the last frame):
// a title saved by the mass update in place and through a copy, and the
// tag's removal, each keep the audio from its first sync byte, byte for
// byte, after the tag they write, as its header gives its end (and the
// ID3v1 block after it). Where a free-format stream of one frame cannot be
// told from bytes that only look like a frame, every save refuses, naming
// why, and leaves the file byte for byte. The reader takes no frame of the
// tag from the audio's bytes. mutagen reads the titles saved. (F4 on the
// same tags: the transfer tests.)
TEST_F(DamagedTags, TagReachingIntoFreeFormatOrOtherAudioKeepsItOrRefuses) {
  const std::string longTitle(300, 'L');
  enum Save { Title, LongTitle, Removal };
  const char* saves[] = {"title in place", "title through a copy", "removal"};
  std::vector<std::pair<QString, std::string>> titled;  // for mutagen
  for (const ReachingTag& c : reachingTags()) {
    for (Save save : {Title, LongTitle, Removal}) {
      SCOPED_TRACE(c.name + ": " + saves[save]);
      const QString p = put("f.mp3", c.file);
      {
        MP3 m;
        ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
        const Frames read = readFrames(m);
        ASSERT_EQ(read.size(), c.frames) << "a frame of the tag read from the audio's bytes";
        EXPECT_EQ(read[0].first, "TIT2");
      }
      const std::string title = save == LongTitle ? longTitle : "New title";
      const QString row = massUpdateRow(p, save == Removal ? std::string("UntagID3V2=1\r\n") : "TIT2=" + title + "\r\n");
      const std::string after = slurp(p);
      if (c.untold) {
        EXPECT_EQ(row, QStringLiteral("Error occured (") + FreeFormatUntoldCause() + u')');
        EXPECT_TRUE(after == c.file) << "the refused file was changed";
        continue;
      }
      ASSERT_FALSE(row.startsWith(QStringLiteral("Error"))) << row.toStdString();
      if (save == Removal) {
        EXPECT_TRUE(after == c.tail) << "the removal did not leave the audio from its first sync byte";
        continue;
      }
      ASSERT_GE(after.size(), claimedTagEnd(after));
      EXPECT_TRUE(after.substr(claimedTagEnd(after)) == c.tail)
          << "what follows the saved tag is not the audio from its first sync byte";
      const QString keep = testsupport::makeTempDir(QStringLiteral("titled")) + QStringLiteral("/f.mp3");
      ASSERT_TRUE(QFile::copy(p, keep));
      titled.emplace_back(keep, title);
    }
  }
  // mutagen reads each saved title, once for all files.
  QStringList paths;
  for (const auto& t : titled) paths << t.first;
  const std::string out = py(QStringLiteral("import sys\nfrom mutagen.id3 import ID3\n"
                                            "for p in sys.argv[1:]:\n"
                                            "    t = ID3(p)\n"
                                            "    print(t['TIT2'].text[0] if 'TIT2' in t else '(none)')\n"),
                             paths);
  std::vector<std::string> read;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) read.push_back(out.substr(at, nl - at));
  ASSERT_EQ(read.size(), titled.size());
  for (size_t i = 0; i < titled.size(); ++i) EXPECT_EQ(read[i], titled[i].second) << titled[i].first.toStdString();
}

// A 2.3 tag holding a title, an artist, then a frame whose ID is not four
// capitals or digits (41 50 DD 43: a flipped bit) and 32 bytes of padding:
// eyeD3 stops reading at that ID. A title changed by the mass update, in
// place or through a copy, a new album, and a title set through the tag
// model go before it, and the frame stays as it was, after every
// well-formed one (a second such frame after it, in its own order): eyeD3
// and mutagen read the title, the artist and the album.
TEST_F(DamagedTags, ChangedFrameGoesBeforeAFrameOfAnIllFormedID) {
  const std::string bad = frame3(bytes({0x41, 0x50, 0xDD, 0x43}), "abcd");
  const std::string worse = frame3(bytes({0x54, 0x41, 0x4C, 0x62}), "efgh");
  const std::string longTitle(300, 'L');
  struct Row {
    const char* name;
    std::string keys;  // for the mass update; empty: the tag model
    std::string title, album;
    std::string tail;  // the frames after the artist
  };
  const Row rows[] = {
      {"a title in place", "TIT2=New title\r\n", "New title", "", bad},
      {"a title through a copy", "TIT2=" + longTitle + "\r\n", longTitle, "", bad},
      {"a new album", "TALB=Album\r\n", "Old title", "Album", bad},
      {"a title, two such frames", "TIT2=New title\r\n", "New title", "", bad + worse},
      {"a title through the tag model", "", "New title", "", bad},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string body = frame3("TIT2", text("Old title")) + frame3("TPE1", text("Artist")) + r.tail +
                             std::string(32, '\0');
    const QString p = put("f.mp3", tag(3, 0, body) + audio());
    if (!r.keys.empty()) {
      EXPECT_EQ(massUpdateRow(p, r.keys), QStringLiteral("ID3V1 (Not updated) - ID3V2 (OK)"));
    } else {
      MP3 m;
      ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
      auto t = std::make_shared<V2TextFrame>();
      t->FrameHeader_FrameID("TIT2");
      t->Content(r.title);
      m.V2Tag.Add(t);
      ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    }
    const std::string after = slurp(p);
    // The frames of ill-formed IDs last, byte for byte and in their order.
    const size_t end = claimedTagEnd(after);
    const size_t tailAt = after.find(r.tail);
    ASSERT_NE(tailAt, std::string::npos) << "a frame of an ill-formed ID was not kept as it was";
    EXPECT_EQ(after.find_first_not_of('\0', tailAt + r.tail.size()), end) << "a frame after them";
    EXPECT_TRUE(after.substr(end) == audio());
    const std::string out =
        py(QStringLiteral("import sys, logging\nlogging.disable(logging.CRITICAL)\nimport eyed3\n"
                          "from mutagen.id3 import ID3\n"
                          "a = eyed3.load(sys.argv[1]).tag\n"
                          "print(a.title or '(none)'); print(a.artist or '(none)'); print(a.album or '(none)')\n"
                          "t = ID3(sys.argv[1])\n"
                          "for k in ('TIT2', 'TPE1', 'TALB'):\n"
                          "    print(t[k].text[0] if k in t else '(none)')\n"),
           {p});
    const std::string album = r.album.empty() ? "(none)" : r.album;
    const std::string seen = r.title + "\n" + "Artist\n" + album + "\n";
    EXPECT_EQ(out, seen + seen) << "eyeD3's reading, then mutagen's";
  }
}

// A frame's claimed size bounds the output, never the buffer: a stream that
// yields more than it claims fails, one that yields what it claims inflates.
TEST_F(DamagedTags, InflateBoundsItsOutputByTheStream) {
  const std::string plain(100000, 'a');
  std::string packed;
  {
    // zlib's own compress, through the same library the reader uses.
    QByteArray q = qCompress(QByteArray::fromStdString(plain));
    packed = q.toStdString().substr(4);  // Qt puts the length in front
  }
  std::string ok = packed;
  largest = 0;
  watching = true;
  EXPECT_EQ(UncompressString(ok, 100000), 0);
  std::string claimsTooMuch = std::string(5, '\x78');
  EXPECT_NE(UncompressString(claimsTooMuch, 64 << 20), 0);
  watching = false;
  EXPECT_EQ(ok, plain);
  EXPECT_LT(largest.load(), size_t{1} << 20);
  std::string tooSmall = packed;
  EXPECT_NE(UncompressString(tooSmall, 50000), 0);
  EXPECT_EQ(tooSmall, packed);
}

}  // namespace
