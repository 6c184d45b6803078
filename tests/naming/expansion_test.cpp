// The format language from tags to text, on tag models built in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "naming/FormatExpansion.h"
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/V2Frames.h"

using naming::Expansion;
using naming::LetterSet;

namespace {



// A text frame with raw content bytes in encoding `enc`.
void AddRaw(MP3& m, const std::string& id, const std::string& bytes, uint8_t enc = 0) {
  // The bytes are stored as given, already in encoding enc, with no conversion, so a test can feed
  // text that encoding would never produce, such as two values split by a NUL or a broken UTF-16
  // unit.
  auto f = NewFrameForID(id);
  f->FrameHeader_FrameID(id);
  f->TextEnc(enc);
  f->Content(bytes);
  m.V2Tag.Add(f, QString(), true);
}

// The text is encoded in enc first, so the stored bytes match the encoding byte the frame
// declares.
void AddText(MP3& m, const std::string& id, const QString& text, uint8_t enc = 0) {
  AddRaw(m, id, id3text::Encode(text, enc), enc);
}

// Each comment is an English COMM frame with its own descriptor and Latin-1 content; the table
// test adds two, and %C shows only the first.
void AddComment(MP3& m, const std::string& desc, const QString& text) {
  auto f = std::make_shared<V2LDCFrame>();
  f->FrameHeader_FrameID("COMM");
  f->Lan("eng");
  f->Descriptor(desc);
  f->Content(id3text::Latin1Bytes(text));
  m.V2Tag.Add(f, QString(), true);
}

// The file name gives %F its value: the base name without folder or extension, "Old Name" here.
std::unique_ptr<MP3> V2File(uint8_t version) {
  auto m = std::make_unique<MP3>();
  m->TagHeader_Version(version);
  m->TagHeader_Present(true);
  m->MP3File_FileName(QStringLiteral("/music/Band/Old Name.mp3"));
  return m;
}

// track is the width %K and %k are padded to, default 2; counterWidth and counter feed %#.
QString Expand(const QString& format, MP3& m, LetterSet set, int track = 2, int counterWidth = 0,
               int32_t counter = 0) {
  return naming::ExpandFormat(format, m, Expansion{set, track, counterWidth, counter});
}

}  // namespace

// All cases run on one model, so each letter is checked against the same set of frames.
TEST(FormatExpansion, ID3v2LettersOverATable) {
  auto m = V2File(3);
  // Spaces around a value are trimmed: "  Artist X " comes out as "Artist X".
  AddText(*m, "TPE1", QStringLiteral("  Artist X "));
  AddText(*m, "TPE2", QStringLiteral("Band"));
  AddText(*m, "TPE3", QStringLiteral("Cond"));
  AddText(*m, "TPE4", QStringLiteral("Mix"));
  AddText(*m, "TIT1", QStringLiteral("Group"));
  AddText(*m, "TIT2", QStringLiteral("Title Z"));
  AddText(*m, "TIT3", QStringLiteral("Sub"));
  AddText(*m, "TALB", QStringLiteral("Album Y"));
  // Two genre values split by a NUL; %G gives only the first, "Rock".
  AddRaw(*m, "TCON", std::string("Rock\0Pop", 8));
  // A version 3 tag takes the year from TYER and pads it to four digits, "99" to "0099".
  AddText(*m, "TYER", QStringLiteral("99"));
  AddText(*m, "TDRC", QStringLiteral("2001-05-03"));
  // %D trims TRDA as %A trims the artist: " 3rd May " gives "3rd May".
  AddText(*m, "TRDA", QStringLiteral(" 3rd May "));
  // Each side of the slash is trimmed and padded on its own: with width 2, %K is "03" and %k is
  // "09"; width 3 gives "003/009", and width 0 leaves "3".
  AddText(*m, "TRCK", QStringLiteral(" 3 / 9 "));
  AddText(*m, "TPOS", QStringLiteral("1/2"));
  AddComment(*m, "first", QStringLiteral("one"));
  AddComment(*m, "second", QStringLiteral("two"));

  // track here is the pad width passed on to Expansion, not a track number.
  struct Case { const char* format; const char* expected; int track; };
  const std::vector<Case> cases = {
      {"%A - %B - %K - %T", "Artist X - Album Y - 03 - Title Z", 2},
      {"%A%T", "Artist XTitle Z", 2},
      {"%a %t", "Artist X Title Z", 2},
      {"%O|%N|%M|%R|%S|%D", "Band|Cond|Mix|Group|Sub|3rd May", 2},
      {"%G", "Rock", 2},
      {"%Y", "0099", 2},                 // version 3 reads TYER although TDRC is there
      {"%K/%k %P/%p", "03/09 01/02", 2},
      {"%K/%k", "003/009", 3},
      {"%K", "3", 0},
      {"%C %C", "one one", 2},           // the first comment, each use the same
      {"%F", "Old Name", 2},
      {"%X%A", "Artist X", 2},           // a letter outside the set adds nothing
      {"100 %", "100 ", 2},              // a final "%" adds nothing
      {"%T%", "Title Z", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Expand(QString::fromUtf8(c.format), *m, LetterSet::ID3V2, c.track), QString::fromUtf8(c.expected))
        << c.format;

  // Version 4 reads TDRC; the year of a date is its first four characters.
  m->TagHeader_Version(4);
  // With version 4, TDRC "2001-05-03" is cut to its first four characters, "2001".
  EXPECT_EQ(Expand(QStringLiteral("%Y"), *m, LetterSet::ID3V2), QStringLiteral("2001"));
}

TEST(FormatExpansion, MissingAndEmptyFramesAndPadding) {
  auto m = V2File(3);
  // No frames: frame letters add nothing, even the padded and year forms.
  EXPECT_EQ(Expand(QStringLiteral("[%A%K%k%Y%G%C]"), *m, LetterSet::ID3V2), QStringLiteral("[]"));
  // Present but empty: padded and year forms give zeros.
  AddText(*m, "TRCK", QString());
  // Present but empty frames still pad: %K gives "00", %Y gives "0000", and %k is empty because
  // there is no total.
  AddText(*m, "TYER", QString());
  EXPECT_EQ(Expand(QStringLiteral("[%K|%k|%Y]"), *m, LetterSet::ID3V2), QStringLiteral("[00||0000]"));
  // A fresh model each time, so frames added above do not linger.
  m = V2File(3);
  // With no slash there is no total, so %k stays empty while %K pads "7" to "07".
  AddText(*m, "TRCK", QStringLiteral("7"));
  EXPECT_EQ(Expand(QStringLiteral("[%K|%k]"), *m, LetterSet::ID3V2), QStringLiteral("[07|]"));
  m = V2File(3);
  // %K is never cut to the width ("123" stays whole), and %k takes everything after the first
  // slash, here "7/".
  AddText(*m, "TRCK", QStringLiteral("123/7/"));
  EXPECT_EQ(Expand(QStringLiteral("[%K|%k]"), *m, LetterSet::ID3V2), QStringLiteral("[123|7/]"));

  // ZeroPad only lengthens: a longer value is kept, width 0 changes nothing, and an empty value
  // becomes all zeros.
  EXPECT_EQ(naming::ZeroPad(QStringLiteral("123"), 2), QStringLiteral("123"));
  EXPECT_EQ(naming::ZeroPad(QStringLiteral("7"), 3), QStringLiteral("007"));
  EXPECT_EQ(naming::ZeroPad(QString(), 2), QStringLiteral("00"));
  EXPECT_EQ(naming::ZeroPad(QStringLiteral("7"), 0), QStringLiteral("7"));
}

// %G names the first genre, also when the tag refers to the ID3v1 table.
TEST(FormatExpansion, FirstGenreByReference) {
  // %G needs the genre name table built before any reference is looked up.
  BuildLookupTables();  // the genre names, as the start builds them
  const struct {
    std::string tcon;
    const char* shown;
  } cases[] = {{"(17)", "Rock"},          {"(13)(17)", "Pop"},       {"(80)(RX)", "Folk"},
               {"(RX)", "Remix"},         {"17", "Rock"},            {std::string(" (17)\0Jazz", 10), "Rock"},
               {"(17)Hard", "Rock"},      {"((Live)", "(Live)"},     {"Jazz", "Jazz"}};
  // Each TCON gets its own model, so one case cannot leak a frame into the next.
  for (const auto& c : cases) {
    auto m = V2File(3);
    AddRaw(*m, "TCON", c.tcon);
    EXPECT_EQ(Expand(QStringLiteral("%G"), *m, LetterSet::ID3V2), QString::fromLatin1(c.shown)) << c.tcon;
  }
}

TEST(FormatExpansion, CounterAndID3v1Set) {
  MP3 m;
  // The base name is trimmed as well: "/m/ Song .mp3" gives %F "Song".
  m.MP3File_FileName(QStringLiteral("/m/ Song .mp3"));
  m.ID3V1_Present(true);
  m.ID3V1_Artist(" Art ");
  m.ID3V1_Title("Ti\xE9tle");  // ISO-8859-1 e acute
  m.ID3V1_Album("Alb");
  m.ID3V1_Year("99");
  m.ID3V1_Comment("Com");
  // In the ID3v1 set the year is not padded ("99" stays "99"), while a missing track pads to "00"
  // for both %K and %k.
  EXPECT_EQ(Expand(QStringLiteral("%A-%T-%B-%Y-%C-%K-%k-%F"), m, LetterSet::ID3V1),
            QString::fromUtf8("Art-Tiétle-Alb-99-Com-00-00-Song"));
  // Track 5 with width 3 gives "005".
  m.ID3V1_Track(5);
  EXPECT_EQ(Expand(QStringLiteral("%K"), m, LetterSet::ID3V1, 3), QStringLiteral("005"));
  // ID3v2 letters mean nothing in the ID3v1 set.
  EXPECT_EQ(Expand(QStringLiteral("%G%O%P%D"), m, LetterSet::ID3V1), QString());

  // The counter pads to its width but is never cut (1234 with width 3), width 0 leaves it bare,
  // and a negative value is not padded.
  EXPECT_EQ(Expand(QStringLiteral("%#"), m, LetterSet::ID3V1, 2, 3, 7), QStringLiteral("007"));
  EXPECT_EQ(Expand(QStringLiteral("%#"), m, LetterSet::ID3V1, 2, 3, 1234), QStringLiteral("1234"));
  EXPECT_EQ(Expand(QStringLiteral("%#"), m, LetterSet::ID3V1, 2, 0, 7), QStringLiteral("7"));
  EXPECT_EQ(Expand(QStringLiteral("%#"), m, LetterSet::ID3V1, 2, 2, -3), QStringLiteral("-3"));

  // A pending rename counts for %F.
  m.MP3File_OrigFileName(m.MP3File_FileName());
  m.MP3File_FileName(QStringLiteral("/m/New.mp3"));
  EXPECT_EQ(Expand(QStringLiteral("%F"), m, LetterSet::ID3V1), QStringLiteral("New"));
}

TEST(FormatExpansion, DecodedTextNeverRawBytes) {
  // Cyrillic, a CJK character and a four-byte UTF-8 character, which needs a surrogate pair in
  // UTF-16.
  const QString title = QString::fromUtf8("Пісня 夜 \xF0\x9F\x8E\xB5");
  // Encodings 1, 2 and 3 are ID3v2's UTF-16 with BOM, UTF-16BE and UTF-8; UTF-8 is allowed only in
  // version 2.4, hence version 4 for enc 3.
  for (uint8_t enc : {1, 2, 3}) {
    auto m = V2File(enc == 3 ? 4 : 3);
    AddText(*m, "TIT2", title, enc);
    const QString name = Expand(QStringLiteral("%T"), *m, LetterSet::ID3V2);
    EXPECT_EQ(name, title) << int(enc);
    // A round trip through UTF-8 leaves the text unchanged, so no lone surrogate slipped into the
    // result.
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), title);
  }
  // A lone surrogate of a broken UTF-16 text would stand for a raw byte in a
  // path; it becomes the replacement character.
  auto m = V2File(3);
  // Eight bytes: a little-endian BOM, then the units for "A", a low surrogate with no high one
  // before it, and "B".
  AddRaw(*m, "TIT2", std::string("\xFF\xFE" "A\0\x80\xDC" "B\0", 8), 1);
  EXPECT_EQ(Expand(QStringLiteral("%T"), *m, LetterSet::ID3V2), QString::fromUtf8("A\xEF\xBF\xBD" "B"));
}

TEST(FormatExpansion, WidthsAboveByteAreErrorsNotWrapped) {
  auto m = V2File(3);
  AddText(*m, "TRCK", QStringLiteral("7"));
  // WidthFromText reads leading digits only ("3abc" gives 3), and empty gives 0; halves round to
  // the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
  EXPECT_EQ(naming::WidthFromText(QStringLiteral("255")), 255);
  EXPECT_EQ(naming::WidthFromText(QString()), 0);
  EXPECT_EQ(naming::WidthFromText(QStringLiteral("3abc")), 3);
  EXPECT_EQ(naming::WidthFromText(QStringLiteral("2.5")), 2);
  EXPECT_EQ(naming::WidthFromText(QStringLiteral("3.5")), 4);
  // Anything above 255 or below zero throws VBError instead of wrapping into a byte, where 256
  // would turn into 0 and 258 into 2.
  for (const char* bad : {"256", "258", "99999999999999999999", "-1"}) {
    EXPECT_THROW(naming::WidthFromText(QString::fromLatin1(bad)), VBError) << bad;
  }
  // Both widths are checked on each call: a counter width of 300 throws even though the format has
  // no %#.
  EXPECT_THROW(Expand(QStringLiteral("%K"), *m, LetterSet::ID3V2, 256), VBError);
  EXPECT_THROW(Expand(QStringLiteral("%K"), *m, LetterSet::ID3V2, 2, 300), VBError);
  // 255, the highest allowed width, gives exactly 255 characters.
  EXPECT_EQ(Expand(QStringLiteral("%K"), *m, LetterSet::ID3V2, 255).size(), 255);
}

TEST(FormatExpansion, ByListPosition) {
  // MP3List is shared, so it is cleared on entry and on exit to keep positions starting at 1 for
  // this test alone.
  MP3List().Clear();
  auto a = std::make_shared<MP3>();
  a->MP3File_FileName(QStringLiteral("/m/a.mp3"));
  a->ID3V1_Title("First");
  auto b = std::make_shared<MP3>();
  b->ID3V1_Title("Second");
  MP3List().Add(a);
  MP3List().Add(b);
  // Positions count from 1: position 2 is the second file added, and position 3, past the two
  // entries, throws VBError.
  EXPECT_EQ(naming::ExpandFormat(QStringLiteral("%T"), 2, Expansion{LetterSet::ID3V1, 2, 0, 0}),
            QStringLiteral("Second"));
  EXPECT_THROW(naming::ExpandFormat(QStringLiteral("%T"), 3, Expansion{LetterSet::ID3V1, 2, 0, 0}), VBError);
  MP3List().Clear();
}

TEST(FormatExpansion, FolderForm) {
  auto m = V2File(4);
  // A backslash inside a value would start a new folder, so it becomes "_" and
  // InvalidCharsReplaced is set.
  AddText(*m, "TPE1", QStringLiteral("AC\\DC"));
  // ExpandFolderFormat keeps ".." as a folder name; only NoDotComponents below turns it into "__".
  AddText(*m, "TALB", QStringLiteral(".."));
  // "4/10" with width 3 makes %k give "010".
  AddText(*m, "TRCK", QStringLiteral("4/10"));
  std::vector<QChar> unknown;
  auto report = [&](QChar c) { unknown.push_back(c); };
  InvalidCharsReplaced = false;
  // %F and %# are not folder letters and the final "%" has no letter: each is passed to report
  // (the last one as a null QChar) and adds nothing, and the leading backslash is dropped.
  const QString path = naming::ExpandFolderFormat(QStringLiteral("\\%A\\%B\\%k %F%#%"), *m,
                                                  Expansion{LetterSet::ID3V2, 3, 0, 0}, report);
  EXPECT_EQ(path, QStringLiteral("AC_DC\\..\\010 "));
  EXPECT_TRUE(InvalidCharsReplaced);
  ASSERT_EQ(unknown.size(), 3u);
  EXPECT_EQ(unknown[0], QLatin1Char('F'));
  EXPECT_EQ(unknown[1], QLatin1Char('#'));
  EXPECT_TRUE(unknown[2].isNull());
  // Only names made of one or two dots become the same number of underscores; "..." and "b." stay
  // as they are.
  EXPECT_EQ(naming::NoDotComponents(path, QLatin1Char('\\')), QStringLiteral("AC_DC\\__\\010 "));
  EXPECT_EQ(naming::NoDotComponents(QStringLiteral("./a/../.../b."), QLatin1Char('/')),
            QStringLiteral("_/a/__/.../b."));

  // ID3v1: %k is the track as well; %P is unknown.
  MP3 v1;
  // In the ID3v1 set %k gives the track too, so track 4 gives "04-04"; %P is reported once.
  v1.ID3V1_Track(4);
  unknown.clear();
  EXPECT_EQ(naming::ExpandFolderFormat(QStringLiteral("%K-%k%P"), v1, Expansion{LetterSet::ID3V1, 2, 0, 0}, report),
            QStringLiteral("04-04"));
  ASSERT_EQ(unknown.size(), 1u);
  // The flag is global, so it is reset for the tests after this one.
  InvalidCharsReplaced = false;
}
