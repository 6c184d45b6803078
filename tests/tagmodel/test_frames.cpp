// Frame classes, the frame collection and the serialiser, without files.
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/ID3V1.h"
#include "tagmodel/ID3V2.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/TagHeader.h"
#include "tagmodel/modZLib.h"
#include "tests/tagmodel/tagtest.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tagtest;

namespace {

// Fixture shared by every group below. It builds the lookup tables, then clears the two global
// settings before and after each test, so a test that turns unsynchronisation or single-COMM on
// cannot change the outcome of a later one.
struct Settings : ::testing::Test {
  void SetUp() override {
    BuildLookupTables();
    UnSyncSetting = false;
    SingleCOMMSetting = false;
  }
  void TearDown() override {
    UnSyncSetting = false;
    SingleCOMMSetting = false;
  }
};

// Builds a tag header marked present with the given version, used as the target of CreateFrame and
// CreateID3V2; the version alone decides terminators, size coding and which frames are written.
TagHeader header(int version) {
  TagHeader h;
  h.Present(true);
  h.Version(static_cast<uint8_t>(version));
  return h;
}

// Creates a frame of kind F and sets its identifier through the setter, which upper-cases and cuts
// it to four characters as FrameIDLetUpperCasesAndCuts shows.
template <class F>
std::shared_ptr<F> make(const std::string& id) {
  auto f = std::make_shared<F>();
  f->FrameHeader_FrameID(id);
  return f;
}

// Strips the 10-byte frame header to compare bodies only; a shorter result, such as the empty
// string CreateFrame gives for a frame it does not write, becomes empty too.
std::string bodyOf(const std::string& frame) { return frame.size() >= 10 ? frame.substr(10) : std::string(); }

using FrameTest = Settings;

TEST_F(FrameTest, TextFrameBodiesByVersionAndTerminator) {
  // Version 3 drops one trailing terminator and version 4 adds one: "abc\0" gives 00 'a' 'b' 'c'
  // in 2.3 and 00 'a' 'b' 'c' 00 in 2.4. For UTF-16 the terminator is two bytes, so FF FE 'a' 00
  // gains 00 00 in version 4, and FF FE 'a' 00 00 00 loses its last two bytes in version 3.
  struct Case { uint8_t enc; std::string content; int version; std::string body; } cases[] = {
      {0, "abc", 3, bytes({0, 'a', 'b', 'c'})},
      {0, "abc", 4, bytes({0, 'a', 'b', 'c', 0})},
      {0, std::string("abc\0", 4), 3, bytes({0, 'a', 'b', 'c'})},
      {0, std::string("abc\0", 4), 4, bytes({0, 'a', 'b', 'c', 0})},
      // UTF-16 keeps its even length and ends with 00 00.
      {1, bytes({0xFF, 0xFE, 'a', 0}), 3, bytes({1, 0xFF, 0xFE, 'a', 0})},
      {1, bytes({0xFF, 0xFE, 'a', 0}), 4, bytes({1, 0xFF, 0xFE, 'a', 0, 0, 0})},
      {1, bytes({0xFF, 0xFE, 'a', 0, 0, 0}), 3, bytes({1, 0xFF, 0xFE, 'a', 0})},
      {2, bytes({0, 'a', 0, 0}), 4, bytes({2, 0, 'a', 0, 0})},
  };
  for (const auto& c : cases) {
    auto f = make<V2TextFrame>("TIT2");
    f->TextEnc(c.enc);
    f->Content(c.content);
    const TagHeader h = header(c.version);
    EXPECT_EQ(bodyOf(f->CreateFrame(h)), c.body) << "version " << c.version << " enc " << int(c.enc);
  }
}

// Asking a frame kind for a member it lacks throws VBError number 438; a text frame with no
// content set answers an empty string rather than throwing.
TEST_F(FrameTest, KindsAnswerOnlyTheirMembers) {
  auto popm = make<V2POPMFrame>("POPM");
  try {
    popm->Content();
    FAIL() << "POPM answered Content";
  } catch (const VBError& e) {
    EXPECT_EQ(e.Number(), 438);
  }
  auto text = make<V2TextFrame>("TIT2");
  EXPECT_THROW(text->Lan("eng"), VBError);
  EXPECT_THROW(text->Rating(), VBError);
  EXPECT_EQ(text->Content(), "");
  auto bin = make<V2BinFrame>("PCNT");
  EXPECT_THROW(bin->TextEnc(), VBError);
}

// Only spaces are trimmed from both ends: the trailing space goes, but the tab before it stops the
// trim, so "  a\tb \t " becomes "a\tb \t".
TEST_F(FrameTest, SettersTrimSpacesOnly) {
  auto f = make<V2LDCFrame>("COMM");
  f->Content("  a\tb \t ");
  f->Descriptor(" d ");
  EXPECT_EQ(f->Content(), "a\tb \t");
  EXPECT_EQ(f->Descriptor(), "d");
}

// "tit2x" becomes "TIT2"; a three-letter "abc" is kept as "ABC" and padded with a space when the
// header is written.
TEST_F(FrameTest, FrameIDLetUpperCasesAndCuts) {
  auto f = make<V2TextFrame>("tit2x");
  EXPECT_EQ(f->FrameHeader_FrameID(), "TIT2");
  auto g = make<V2BinFrame>("abc");
  EXPECT_EQ(g->FrameHeader_FrameID(), "ABC");
  g->Content("x");
  EXPECT_EQ(g->CreateFrame(header(3)).substr(0, 4), "ABC ");
}

// With unsynchronisation on in version 4, content FF E0 gains a 00 after FF, plus the encoding
// byte and terminator: 00 FF 00 E0 00, five bytes. The syncsafe size counts those bytes, and bit
// 0x02 of the second flag byte marks the frame. A URL frame has no encoding byte but still ends in
// 00.
TEST_F(FrameTest, Version4UnsyncAndFlags) {
  UnSyncSetting = true;
  auto t = make<V2TextFrame>("TIT2");
  t->Content(bytes({0xFF, 0xE0}));
  const std::string out = t->CreateFrame(header(4));
  EXPECT_EQ(bodyOf(out), bytes({0, 0xFF, 0, 0xE0, 0}));
  EXPECT_EQ(out.substr(4, 4), syncsafe(5));
  EXPECT_EQ(static_cast<uint8_t>(out[9]) & 0x02, 0x02);
  auto w = make<V2WebFrame>("WOAR");
  w->Content("x");
  EXPECT_EQ(bodyOf(w->CreateFrame(header(4))), bytes({'x', 0}));
}

// Flag byte 0x4B comes out as 0x40 in version 4, so only bit 0x40 of the second flag byte survives
// the write. In version 3, 0x80 comes out as 0x00.
TEST_F(FrameTest, CompressionAndLengthIndicatorBitsClearedOnWrite) {
  for (auto f : {std::shared_ptr<V2Frame>(make<V2TextFrame>("TIT2")), std::shared_ptr<V2Frame>(make<V2BinFrame>("PRIV"))}) {
    f->FrameHeader_FlagByte2(0x4B);
    f->Content("x");
    EXPECT_EQ(static_cast<uint8_t>(f->CreateFrame(header(4))[9]), 0x40) << f->Kind();
    f->FrameHeader_FlagByte2(0x80);
    EXPECT_EQ(static_cast<uint8_t>(f->CreateFrame(header(3))[9]), 0x00) << f->Kind();
  }
}

// A POPM frame with rating 0 and a COMM frame with no language give an empty string, and no text
// frame is written for version 2. With rating 0x80 the POPM body is user, 00, rating, counter.
// With "eng" the COMM body is encoding 00, "eng", an empty descriptor ended by 00, then "c" with
// no terminator in 2.3. A binary PCNT body is the same in both versions.
TEST_F(FrameTest, WhatIsNotWritten) {
  auto popm = make<V2POPMFrame>("POPM");
  popm->User("u");
  popm->Counter(bytes({0, 0, 1, 0}));
  EXPECT_EQ(popm->CreateFrame(header(3)), "");  // rating 0
  popm->Rating(0x80);
  EXPECT_EQ(bodyOf(popm->CreateFrame(header(4))), bytes({'u', 0, 0x80, 0, 0, 1, 0}));
  auto comm = make<V2LDCFrame>("COMM");
  comm->Content("c");
  EXPECT_EQ(comm->CreateFrame(header(3)), "");  // no language
  comm->Lan("eng");
  EXPECT_EQ(bodyOf(comm->CreateFrame(header(3))), std::string("\0eng\0c", 6));
  auto t = make<V2TextFrame>("TIT2");
  t->Content("x");
  EXPECT_EQ(t->CreateFrame(header(2)), "");
  auto pcnt = make<V2BinFrame>("PCNT");
  pcnt->Content(bytes({0, 0, 0, 5}));
  EXPECT_EQ(bodyOf(pcnt->CreateFrame(header(4))), bytes({0, 0, 0, 5}));
  EXPECT_EQ(bodyOf(pcnt->CreateFrame(header(3))), bytes({0, 0, 0, 5}));
}

// A 00 is inserted after FF only when the next byte is 00 or has its top three bits set (E0 and
// up). FF 7F and a lone final FF stay as they are, and FF FF E0 becomes FF 00 FF 00 E0.
// Resynchronising the encoded form must give back the input.
TEST_F(FrameTest, UnsyncBytesRules) {
  EXPECT_EQ(UnsyncBytes(bytes({0xFF, 0xE0})), bytes({0xFF, 0, 0xE0}));
  EXPECT_EQ(UnsyncBytes(bytes({0xFF, 0xFF, 0xE0})), bytes({0xFF, 0, 0xFF, 0, 0xE0}));
  EXPECT_EQ(UnsyncBytes(bytes({0xFF, 0})), bytes({0xFF, 0, 0}));
  EXPECT_EQ(UnsyncBytes(bytes({0xFF, 0x7F})), bytes({0xFF, 0x7F}));
  EXPECT_EQ(UnsyncBytes(bytes({0xFF})), bytes({0xFF}));
  for (const std::string& s : {bytes({0xFF, 0xE0, 0xFF, 0, 0xFF}), bytes({1, 0xFF, 0xFF, 0xFB, 0})})
    EXPECT_EQ(ResyncBytes(UnsyncBytes(s)), s);
}

// Decoding drops exactly the 00 right after each FF, wherever the FF lies
// (first, last, in a run, far into a long tag), and nothing else.
TEST_F(FrameTest, ResyncBytesRules) {
  // Each case pairs an input with the exact decode expected; the empty string must decode to the
  // empty string.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {bytes({0xFF}), bytes({0xFF})},
      {bytes({0xFF, 0}), bytes({0xFF})},
      {bytes({0, 0xFF, 0}), bytes({0, 0xFF})},
      {bytes({0xFF, 0, 0}), bytes({0xFF, 0})},
      {bytes({0xFF, 0xFF, 0}), bytes({0xFF, 0xFF})},
      {bytes({0xFF, 0, 0xFF, 0}), bytes({0xFF, 0xFF})},
      {bytes({0xFF, 0, 0xE0, 0xFF}), bytes({0xFF, 0xE0, 0xFF})},
      {bytes({1, 2, 0xFF, 0x7F, 0}), bytes({1, 2, 0xFF, 0x7F, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(ResyncBytes(c.in), c.out);

  // A tag of the length of one with a picture, against a byte-by-byte decode.
  std::string body(40000, '\0');
  // A linear congruential sequence makes the body repeatable. Values under 8 become FF and 8 to 11
  // become 00, so FF followed by 00 occurs often across 40000 bytes.
  uint32_t x = 12345;
  for (char& b : body) {
    x = x * 1103515245u + 12345u;
    const unsigned r = (x >> 16) & 0xFF;
    b = static_cast<char>(r < 8 ? 0xFF : r < 12 ? 0 : r);
  }
  // Forces an FF as the very last byte, where no following 00 can be dropped.
  body.back() = static_cast<char>(0xFF);
  std::string expected;
  // Reference decode: each byte is copied, and a 00 directly after an FF is skipped. The byte
  // after that 00 is examined as usual, so FF 00 FF 00 yields FF FF.
  for (size_t i = 0; i < body.size(); ++i) {
    expected += body[i];
    if (static_cast<unsigned char>(body[i]) == 0xFF && i + 1 < body.size() && body[i + 1] == '\0') ++i;
  }
  EXPECT_EQ(ResyncBytes(body), expected);
  // The round trip checks that encoding then decoding restores a long random body exactly.
  EXPECT_EQ(ResyncBytes(UnsyncBytes(body)), body);
}

// Expected buffer sizes: up to 32767 the result is the input plus 27 (0 gives 27, 5 gives 32); at
// 32768 it is the input plus 32.
TEST_F(FrameTest, UncompressBufferSizes) {
  EXPECT_EQ(UncompressBufferSize(0), 27);
  EXPECT_EQ(UncompressBufferSize(5), 32);
  EXPECT_EQ(UncompressBufferSize(32767), 32794);
  EXPECT_EQ(UncompressBufferSize(32768), 32800);
}

// ---------------------------------------------------------------------------

using CollectionTest = Settings;

// Text frame helper; remove=true marks the frame so that ClearFrames drops it.
std::shared_ptr<V2Frame> text(const std::string& id, const std::string& content, bool remove = false) {
  auto f = make<V2TextFrame>(id);
  f->Content(content);
  f->Remove(remove);
  return f;
}

// COMM frame helper; language, descriptor and content are all set so identity tests can vary one
// at a time.
std::shared_ptr<V2Frame> comm(const std::string& lan, const std::string& desc, const std::string& content) {
  auto f = make<V2LDCFrame>("COMM");
  f->Lan(lan);
  f->Descriptor(desc);
  f->Content(content);
  return f;
}

// Lists identifiers in iteration order, adding ":language" for ldc-kind frames, so tests can check
// both order and which COMM frames remain.
std::string ids(const ID3V2& t) {
  std::string s;
  for (V2Frame& f : t) s += f.FrameHeader_FrameID() + (f.Kind() == std::string("ldc") ? ":" + f.Lan() : "") + " ";
  return s;
}

// Frames added with the third argument true leave Changed false. Adding an equal TIT2 still leaves
// it false, but moves the frame to the end ("TALB TIT2"). Different content sets Changed and
// replaces in place of adding, so the count stays at 2.
TEST_F(CollectionTest, ReplaceMovesToEndAndNotesOnlyRealChanges) {
  ID3V2 t;
  t.Add(text("TIT2", "a"), QString(), true);
  t.Add(text("TALB", "b"), QString(), true);
  EXPECT_FALSE(t.Changed());
  t.Add(text("TIT2", "a"));
  EXPECT_FALSE(t.Changed());
  EXPECT_EQ(ids(t), "TALB TIT2 ");
  t.Add(text("TIT2", "other"));
  EXPECT_TRUE(t.Changed());
  EXPECT_EQ(t.Count(), 2);
}

// A new frame already marked for removal counts as no change; it is still held until ClearFrames
// drops it.
TEST_F(CollectionTest, RemoveMarkedNewFrameIsNoChange) {
  ID3V2 t;
  t.Add(text("TIT2", "a"), QString(), true);
  t.Add(text("TPE1", "", true));
  EXPECT_FALSE(t.Changed());
  EXPECT_EQ(t.Count(), 2);
  t.ClearFrames();
  EXPECT_EQ(ids(t), "TIT2 ");
}

// The language is part of COMM identity, so deu, fra and eng all remain. With SingleCOMMSetting
// on, adding one COMM replaces every other, leaving only "COMM:eng" and setting Changed.
TEST_F(CollectionTest, CommentsByLanguageAndSingleSetting) {
  ID3V2 t;
  t.Add(comm("deu", "", "x"), QString(), true);
  t.Add(comm("fra", "", "y"), QString(), true);
  t.Add(comm("eng", "", "z"));
  EXPECT_EQ(t.Count(), 3);
  ID3V2 s;
  s.Add(comm("deu", "", "x"), QString(), true);
  s.Add(comm("fra", "", "y"), QString(), true);
  SingleCOMMSetting = true;
  s.Add(comm("eng", "", "z"));
  EXPECT_EQ(ids(s), "COMM:eng ");
  EXPECT_TRUE(s.Changed());
}

// Two WCOM frames with the same URL are one identity, so the second replaces the first without
// change and moves to the end. POPM frames for the same user but with different ratings replace
// each other and do set Changed, leaving WCOM, TIT2 and POPM.
TEST_F(CollectionTest, MultiFrameIdentities) {
  ID3V2 t;
  auto wcom = make<V2WebFrame>("WCOM");
  wcom->Content("http://a");
  t.Add(wcom, QString(), true);
  t.Add(text("TIT2", "t"), QString(), true);
  auto wcom2 = make<V2WebFrame>("WCOM");
  wcom2->Content("http://a");
  t.Add(wcom2);
  EXPECT_FALSE(t.Changed());
  EXPECT_EQ(ids(t), "TIT2 WCOM ");
  auto p1 = make<V2POPMFrame>("POPM");
  p1->User("u");
  p1->Rating(1);
  t.Add(p1, QString(), true);
  auto p2 = make<V2POPMFrame>("POPM");
  p2->User("u");
  p2->Rating(2);
  t.Add(p2);
  EXPECT_TRUE(t.Changed());
  EXPECT_EQ(t.Count(), 3);
}

// Two adjacent marked frames are both dropped, not just the first. With one frame left, Item(2) is
// out of range and throws.
TEST_F(CollectionTest, ClearFramesAdjacentMarks) {
  ID3V2 t;
  t.Add(text("TIT1", "a", true), QString(), true);
  t.Add(text("TIT2", "b", true), QString(), true);
  t.Add(text("TIT3", "c"), QString(), true);
  t.ClearFrames();
  EXPECT_EQ(ids(t), "TIT3 ");
  EXPECT_THROW(t.Item(2), VBError);
}

// A locked collection throws on Add and keeps nothing.
TEST_F(CollectionTest, LockedCollectionRefusesFrames) {
  ID3V2 t;
  t.Locked(true);
  EXPECT_THROW(t.Add(text("TIT2", "a")), VBError);
  EXPECT_EQ(t.Count(), 0);
}

// Padding: frames of length L against an old tag of a given size.
TEST_F(CollectionTest, PaddingRules) {
  // Totals traced: no frames gives the 10-byte header alone; 100 bytes in an old 2048-byte tag
  // reuse the old room (2058). Without an old tag, 3010 bytes round up to 3072 and 1030 to 2048.
  // An old footer's 10 bytes count as room (2068), whether or not a new footer is written.
  struct Case { size_t frameBytes; int64_t oldSize; bool oldFooter; bool newFooter; size_t total; } cases[] = {
      {0, 0, false, false, 10},
      {100, 2048, false, false, 2058},
      {3000, 0, false, false, 3072},
      {1020, 0, false, false, 2048},
      {3000, 0, false, true, 3072},
      // No frames, no tag on disk, a new footer: the footer's bytes are not
      // room, so the tag is padded to 1024 bytes.
      {0, 0, false, true, 1024},
      {100, 2048, true, false, 2068},
      {100, 2048, true, true, 2068},
  };
  for (const auto& c : cases) {
    ID3V2 t;
    if (c.frameBytes) {
      auto f = make<V2BinFrame>("PRIV");
      // Subtracts the 10-byte frame header so the whole frame is exactly frameBytes long.
      f->Content(std::string(c.frameBytes - 10, 'x'));
      t.Add(f);
    }
    TagHeader h = header(4);
    h.FooterPresent(c.newFooter);
    TagHeader disk;
    // An old size of zero stands for no tag on disk: the default header is passed.
    if (c.oldSize) {
      disk = header(4);
      disk.SetSize(c.oldSize);
      disk.FooterPresent(c.oldFooter);
    }
    const std::string out = t.CreateID3V2(h, disk);
    EXPECT_EQ(out.size(), c.total) << c.frameBytes << " " << c.oldSize;
    if (c.newFooter) {
      EXPECT_EQ(out.substr(out.size() - 10, 3), "3DI");
    }
  }
}

// The footer repeats the header's seven bytes after the identifier (version, flags, size),
// prefixed by "3DI" in place of "ID3".
TEST_F(CollectionTest, FooterMirrorsHeader) {
  ID3V2 t;
  TagHeader h = header(4);
  h.FooterPresent(true);
  const std::string out = t.CreateID3V2(h, TagHeader());
  EXPECT_EQ(out.substr(out.size() - 10), "3DI" + out.substr(3, 7));
}

// In version 3 the whole tag is unsynchronised: bit 0x80 of the header flags (offset 5) is set,
// and FF E5 FF 00 appears as FF 00 E5 FF 00 00.
TEST_F(CollectionTest, Version3TagUnsynchronisedAsAWhole) {
  UnSyncSetting = true;
  ID3V2 t;
  auto f = make<V2BinFrame>("PRIV");
  f->Content(bytes({0xFF, 0xE5, 0xFF, 0}));
  t.Add(f);
  TagHeader h = header(3);
  const std::string out = t.CreateID3V2(h, TagHeader());
  EXPECT_EQ(static_cast<uint8_t>(out[5]) & 0x80, 0x80);
  EXPECT_NE(out.find(bytes({0xFF, 0, 0xE5, 0xFF, 0, 0})), std::string::npos);
}

// The identifiers of a version 4 tag made in one piece, in their order, and
// the size of the tag its header gives (whole tags of frames in memory).
std::string frameOrder(const ID3V2::Image& image, int64_t* size) {
  // Rejects anything other than one piece of bytes held in memory; a piece with a non-negative
  // from is refused.
  if (image.pieces.size() != 1 || image.pieces[0].from >= 0) return "not one piece of bytes";
  const std::string& b = image.pieces[0].bytes;
  if (b.compare(0, 3, "ID3") != 0) return "no header first";
  // Reads four 7-bit bytes: 00 00 02 01 gives 2*128+1 = 257.
  auto syncsafe = [&](size_t at) {
    int64_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v * 128 + static_cast<unsigned char>(b[at + i]);
    return v;
  };
  *size = syncsafe(6);
  std::string order;
  size_t at = 10;
  // Walks frame headers until padding (a zero byte) or until fewer than 10 bytes remain, stepping
  // over each header and its stated body size.
  while (at + 10 <= b.size() && b[at] != '\0') {
    order += b.substr(at, 4) + " ";
    at += 10 + static_cast<size_t>(syncsafe(at + 4));
  }
  return order;
}

// Large frames lead only where there are any: a tag of small frames is laid
// out alike in both orders, and each order is one piece, header first.
TEST_F(CollectionTest, LargeFramesLeadAndSmallOnesKeepTheirOrder) {
  // The body sizes are chosen so that some cases have no large frame at all and others mix large
  // frames with small ones of the same identifier.
  struct Case {
    std::vector<std::pair<std::string, size_t>> frames;  // ID and body size, in the collection's order
    std::string largeFirst;
  } cases[] = {
      {{{"TIT2", 20}, {"PRIV", 40}, {"TALB", 9}}, "TIT2 PRIV TALB "},
      {{{"TIT2", 20}, {"GEOB", 5000}, {"TALB", 9}}, "GEOB TIT2 TALB "},
      // A large frame behind a small one of its identifier stays behind it.
      {{{"TIT2", 20}, {"GEOB", 5000}, {"PRIV", 30}, {"PRIV", 6000}, {"TALB", 9}}, "GEOB PRIV PRIV TIT2 TALB "},
      {{}, ""},
  };
  for (const Case& c : cases) {
    ID3V2 t;
    std::string list;
    for (const auto& [id, size] : c.frames) {
      auto f = make<V2BinFrame>(id);
      f->Content(std::string(size, 'x'));
      t.Add(f, QString(), true);
      list += id + " ";
    }
    // An old tag of 1024 bytes gives room, so both orders are measured against the same disk
    // layout.
    TagHeader disk = header(4);
    disk.SetSize(1024);
    MP3File none;
    int64_t listSize = 0, largeSize = 0;
    TagHeader h = header(4);
    const ID3V2::Image inList = t.CreateTag(h, disk, none, ID3V2::Order::List, nullptr);
    EXPECT_EQ(frameOrder(inList, &listSize), list);
    h = header(4);
    const ID3V2::Image large = t.CreateTag(h, disk, none, ID3V2::Order::LargeFirst, nullptr);
    EXPECT_EQ(frameOrder(large, &largeSize), c.largeFirst);
    // Reordering changes no size: both images are equally long, and the header's size plus its 10
    // bytes equals the image.
    EXPECT_EQ(large.Size(), inList.Size()) << list;
    EXPECT_EQ(largeSize + 10, inList.Size()) << list;
    // Where the orders agree, the two images must match byte for byte.
    if (c.largeFirst == list) EXPECT_EQ(large.pieces[0].bytes, inList.pieces[0].bytes) << list;
  }
}

// ---------------------------------------------------------------------------

using HeaderTest = Settings;

// Tag sizes are syncsafe: 257 gives 00 00 02 01, 2^21 gives 01 00 00 00, and 2^28 no longer fits
// 28 bits and throws. Frame size 300 (0x12C) is plain big-endian in version 3 (00 00 01 2C) and
// syncsafe in version 4 (00 00 02 2C).
TEST_F(HeaderTest, SizesAndVersionSetting) {
  TagHeader h;
  h.SetSize(257);
  EXPECT_EQ(h.SizeAsString(), bytes({0, 0, 2, 1}));
  h.SetSize(1 << 21);
  EXPECT_EQ(h.SizeAsString(), bytes({1, 0, 0, 0}));
  EXPECT_THROW(h.SetSize(int64_t{1} << 28), VBError);
  FrameHeader fh;
  TagHeader v3 = header(3), v4 = header(4);
  fh.SetSize(300, v3);
  EXPECT_EQ(fh.SizeAsString(), bytes({0, 0, 1, 0x2C}));
  fh.SetSize(300, v4);
  EXPECT_EQ(fh.SizeAsString(), bytes({0, 0, 2, 0x2C}));
}

TEST_F(HeaderTest, NewTagsGetVersion3Or4) {
  TagHeader h;
  h.Present(true);
  EXPECT_TRUE(h.Version() == 3 || h.Version() == 4);
}

// Bit 0x10 appears in Flags only for version 4, yet the footer choice survives switching to
// version 3.
TEST_F(HeaderTest, VersionAndFooterFlags) {
  TagHeader h = header(4);
  h.FooterPresent(true);
  EXPECT_EQ(h.Flags() & 0x10, 0x10);
  h.Version(3);
  EXPECT_EQ(h.Flags() & 0x10, 0);
  EXPECT_TRUE(h.FooterPresent());
}

// ---------------------------------------------------------------------------

using V1Test = Settings;

// An absent tag writes nothing. The 31-character title is cut to 30, the year is trimmed to
// "1999", and a track of 0 leaves the 28 comment bytes zero. Genre 200 is written as is but has no
// name; turning presence off writes nothing while keeping the fields.
TEST_F(V1Test, BuildsTheBlock) {
  ID3V1 t;
  EXPECT_EQ(t.CreateTag(), "");
  t.Present(true);
  t.Title(std::string(31, 'x'));
  t.Year(" 1999 ");
  t.Track(0);
  t.Genre(200);
  const std::string b = t.CreateTag();
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(b.substr(0, 3), "TAG");
  EXPECT_EQ(b.substr(3, 30), std::string(30, 'x'));
  EXPECT_EQ(b.substr(93, 4), "1999");
  EXPECT_EQ(b.substr(97, 28), std::string(28, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(b[127]), 200);
  EXPECT_EQ(t.GenreText(), "< undefined >");
  t.Present(false);
  EXPECT_EQ(t.CreateTag(), "");
  EXPECT_EQ(t.Title(), std::string(31, 'x'));
}

// Name lookup ignores case but not spaces, so "Rock " fails. Unknown names, the undefined text and
// the empty string all give 255.
TEST_F(V1Test, GenreNames) {
  EXPECT_EQ(GenreNumber("rOcK"), 17);
  EXPECT_EQ(GenreNumber("A capella"), 123);
  EXPECT_EQ(GenreNumber("Rock "), 255);
  EXPECT_EQ(GenreNumber("< undefined >"), 255);
  EXPECT_EQ(GenreNumber(""), 255);
  ID3V1 t;
  t.Genre(125);
  EXPECT_EQ(t.GenreText(), "Dance Hall");
  t.Genre(62);
  EXPECT_EQ(t.GenreText(), "Pop & Funk");
}

}  // namespace
