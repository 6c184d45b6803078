// Reading the mass-update data file: numbers, pair lists and sections, as
// another program writes them (CR LF lines, character 1 separators, Latin-1).
#include <gtest/gtest.h>

#include <cmath>

#include "batch/MassUpdateData.h"
#include "batch/MassUpdateRun.h"
#include "tagmodel/SaveBatch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QFileInfo>
#include "platform/ini.h"
#include "tests/batch/mp3fixture.h"
#include "tests/support/testsupport.h"

using namespace massupdate;

namespace {

// Val reads the leading number of a text. Blanks, tabs and line breaks before or inside it are
// skipped, so " 1 2 " gives 12. &H starts a hexadecimal number and &O an octal one. Reading stops
// at the first character that cannot continue the number ("1,5" gives 1, "0x10" gives 0, "1e"
// gives 1). A text with no number gives 0.
TEST(MassUpdateNumbers, LeadingNumberOfAText) {
  struct {
    const char* text;
    double value;
  } cases[] = {
      {"12abc", 12},  {" 1 2 ", 12},  {"\t7\n", 7},   {"&H1F", 31},  {"&hff", 255}, {"&O17", 15},
      {"3.5E1", 35},  {"2e-1", 0.2},  {"1e", 1},      {".5", 0.5},   {"-4", -4},    {"+3", 3},
      {"abc", 0},     {"", 0},        {"-", 0},       {"0x10", 0},   {"1,5", 1},    {"\xe9" "5", 0},
  };
  // Each text is read as Latin-1, so "\xe9" is one character before the digit and the whole text
  // reads as 0. The literal is split so the escape does not take the 5 into it.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(QString::fromLatin1(c.text)), c.value) << c.text;
}

// ToByte rounds to the nearest whole number, with halves going to the even one (2.5 to 2, 3.5 to
// 4). It refuses a result outside 0 to 255: 255.4 becomes 255 and passes, 255.5 becomes 256 and is
// refused, -0.4 becomes 0 and passes, -0.6 becomes -1 and is refused.
TEST(MassUpdateNumbers, ByteTakesNearestWithHalvesToEvenAndRefusesTheRest) {
  struct {
    double value;
    int byte;  // -1: refused
  } cases[] = {{2.5, 2}, {3.5, 4}, {0.4, 0}, {-0.4, 0}, {254.5, 254}, {255.4, 255},
               {255.5, -1}, {256, -1}, {-0.6, -1}, {-1, -1}, {1e300, -1}, {INFINITY, -1}};
  for (const auto& c : cases) {
    const auto b = ToByte(c.value);
    // An empty result shows as -1, which no accepted byte can be.
    EXPECT_EQ(b ? *b : -1, c.byte) << c.value;
  }
}

// SplitPairs cuts a text at each character 1 and pairs the pieces in turn. A trailing separator
// adds no pair, and a piece left alone gets an empty partner. Even an empty text gives one pair of
// empty strings.
TEST(MassUpdateNumbers, PairListsAreCompletedToWholePairs) {
  using P = std::vector<std::pair<QString, QString>>;
  const QChar s(1);
  EXPECT_EQ(SplitPairs(QString()), (P{{"", ""}}));
  EXPECT_EQ(SplitPairs(QStringLiteral("d1") + s + "t1" + s + "d2" + s + "t2" + s),
            (P{{"d1", "t1"}, {"d2", "t2"}}));
  EXPECT_EQ(SplitPairs(QStringLiteral("d1") + s + "t1" + s + "d2"), (P{{"d1", "t1"}, {"d2", ""}}));
  EXPECT_EQ(SplitPairs(QStringLiteral("only")), (P{{"only", ""}}));
}

// Each test gets its data file in a fresh temporary folder, so no file carries over between tests.
class MassUpdateSections : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = testsupport::makeTempDir(QStringLiteral("data")) + QStringLiteral("/update.ini");
  }
  void Write(const QList<QByteArray>& lines) {
    // A failed ASSERT_TRUE returns only from this void helper, and the test goes on. Clearing the
    // INI module's cache makes later reads see the bytes just written to a path that earlier cases
    // also wrote.
    ASSERT_TRUE(testsupport::writeFile(file_, mp3fixture::DataFile(lines)));
    platform::ini::clearCache();
  }
  QString file_;
};

// ReadCount gives 0 for a missing file, a missing or empty key, or a text without a number. It
// rounds halves to even (2.5 to 2, 3.5 to 4) and keeps a negative count. It gives 0 for
// 99999999999 and 1e400, both beyond the 2147483647 the next test reads back.
TEST_F(MassUpdateSections, CountOfFiles) {
  struct {
    const char* value;  // nullptr: no key; "-": no file
    long count;
  } cases[] = {{"-", 0}, {nullptr, 0}, {"", 0}, {"abc", 0}, {"0", 0}, {"2.5", 2}, {"3.5", 4},
               {" 12 ", 12}, {"-3", -3}, {"99999999999", 0}, {"1e400", 0}};
  for (const auto& c : cases) {
    // "-" names no data file: the count is read from a path that no case writes.
    if (c.value && QByteArray(c.value) == "-") {
      EXPECT_EQ(ReadCount(file_ + QStringLiteral(".missing")), 0);
      continue;
    }
    QList<QByteArray> lines{"[Files]"};
    if (c.value) lines << QByteArray("Count=") + c.value;
    Write(lines);
    EXPECT_EQ(ReadCount(file_), c.count) << (c.value ? c.value : "(no key)");
  }
}

// LastFileSection gives the highest N among the [FileN] headers. " [ file12 ] " counts as 12
// despite its blanks and letter case. "[File0013]" does not count, or the result would be 13.
TEST_F(MassUpdateSections, LastFileSectionBoundsAHugeCount) {
  Write({"[Files]", "Count=2147483647", "[File1]", "Path=a", " [ file12 ] ", "Path=b", "[File0013]",
         "[File9x]", "[File7", "Path=c", "[Files2]"});
  EXPECT_EQ(LastFileSection(file_), 12);
  EXPECT_EQ(ReadCount(file_), 2147483647);
  EXPECT_FALSE(ReadSection(file_, 12).skipped) << "the INI module sees that section too";
  Write({"[Files]", "Count=3", "[File3"});
  // A header without its closing bracket still counts.
  EXPECT_EQ(LastFileSection(file_), 3) << "a section line without its bracket";
  EXPECT_EQ(LastFileSection(file_ + QStringLiteral(".missing")), 0);
}

// The sections are those the INI module finds: a line ends with LF or CR LF
// only, and only blanks around a line or a name do not count.
TEST_F(MassUpdateSections, LastFileSectionCountsTheSectionsTheINIModuleFinds) {
  // A number too large to hold does not count. Neither do [Fil10], [File] or [Files11].
  struct {
    const char* bytes;
    long last;
  } cases[] = {
      {"\t[File4]\t\r[ FILE5 ]x\r\n[File6\n", 6},  // a tab before the bracket: no section; no closing bracket
      {"[File2]\r[File9]\r\n [ File3 ] x\n", 3},    // a lone CR starts no section
      {"[File7]]\n[File 8]\n[File+9]\n", 7},         // a blank or a sign inside the number is no number
      {"[File3]\r\n[File99999999999999999999999]\r\n", 3},
      {"[File2]\n[Fil10]\n[File]\n[Files11]", 2},
      {"", 0},
  };
  for (const auto& c : cases) {
    // The bytes are written as they are, not through DataFile, so each case sets its own line
    // ends.
    ASSERT_TRUE(testsupport::writeFile(file_, QByteArray(c.bytes)));
    EXPECT_EQ(LastFileSection(file_), c.last) << c.bytes;
  }
}

// IsFrameKey accepts only the listed IDs spelled exactly in upper-case ASCII. TXXX, WXXX, TDEN and
// APIC are refused, and so is any lower-case, shorter, padded or non-ASCII look-alike.
TEST(MassUpdateData, FrameKeysAreTheListedIDsExactly) {
  struct {
    const char16_t* id;
    bool key;
  } cases[] = {{u"TIT2", true},  {u"TSOT", true},   {u"WPUB", true},  {u"WCOM", true},  {u"TCON", true},
               {u"COMM", true},  {u"USLT", true},   {u"POPM", true},  {u"tit2", false}, {u"TXXX", false},
               {u"WXXX", false}, {u"TDEN", false},  {u"APIC", false}, {u"TIT", false},  {u"TIT2 ", false},
               {u"TIT\u00b2", false}, {u"\u0154IT2", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsFrameKey(QString::fromUtf16(c.id)), c.key) << QString::fromUtf16(c.id).toStdString();
}

// Keys are found before or after Path and in any letter case. Values are trimmed, and Path loses
// its quotes and then the blanks inside them.
TEST_F(MassUpdateSections, KeysAnywhereInTheSectionTrimmedAndCut) {
  Write({"[file1]",
         "id3v1-artist=  Artist  ",  // before Path, other letter case
         "Path=\" /music/a b.mp3 \"",
         "ID3V1-Title=" + QByteArray(40, 'x'),
         "ID3V1-Year=2001-05-03",
         "ID3V1-Comment=" + QByteArray(35, 'c'),
         "ID3V1-Genre=",
         "ID3V1-TrackNum= 3.4 ",
         "UntagID3V1= 1 ",
         "UntagID3V2=yes",
         "[File3]", "TIT2=no path here"});
  const SectionPlan p = ReadSection(file_, 1);
  ASSERT_FALSE(p.skipped);
  EXPECT_EQ(p.path, "/music/a b.mp3");
  EXPECT_EQ(p.artist, QString("Artist"));
  // Fields are cut to ID3v1 widths. The title gets 30 characters and the year 4 ("2001-05-03"
  // gives "2001"). The comment gets 28, as ID3v1.1 keeps the last two bytes of that field for the
  // track number.
  EXPECT_EQ(p.title, QString(30, u'x'));
  EXPECT_EQ(p.year, QString("2001"));
  EXPECT_EQ(p.comment, QString(28, u'c'));
  EXPECT_FALSE(p.album.has_value());
  EXPECT_TRUE(p.hasGenre);
  EXPECT_FALSE(p.genre.has_value()) << "empty genre: no genre";
  EXPECT_EQ(p.trackNum, 3.4) << "compared before it is made whole";
  // " 1 " sets the flag, while "yes", which reads as 0, leaves it unset.
  EXPECT_TRUE(p.untagV1);
  EXPECT_FALSE(p.untagV2);
  EXPECT_TRUE(p.anyID3V1Key);
  EXPECT_TRUE(p.error.isEmpty());
  // Section 2 has no header, and section 3 has a frame key but no Path; both are skipped.
  EXPECT_TRUE(ReadSection(file_, 2).skipped) << "no section";
  EXPECT_TRUE(ReadSection(file_, 3).skipped) << "no Path";
}

// A key whose first four letters are a frame ID acts as that ID and takes the value of that ID's
// own line. So TIT2X adds a second TIT2 op holding "Title". Comment, TCO, tpe1, TXXX and APIC add
// no op.
TEST_F(MassUpdateSections, FrameKeysInKeyOrder) {
  Write({"[File1]", "Path=x.mp3",
         "TIT2X=ignored value",  // acts as TIT2, read under TIT2
         "TIT2= Title ",
         "tpe1=lower case is no frame key", "TXXX=x", "APIC=x", "Comment=x", "TCO=x",
         "TCON=Rock\x01Pop\x01",
         "WOAR= http://a ",
         "COMM=Hello", "COMD=Notes",
         "USLT=d\x01lyrics",
         "POPM=me\x01" "0.4\x01you\x01" "200",
         "TYER=1999", "ID3V2Version=4"});
  const SectionPlan p = ReadSection(file_, 1);
  ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
  EXPECT_EQ(p.version, 4);
  struct Want {
    FrameOp::Kind kind;
    const char* id;
    QString content, descriptor, user;
    int rating;
    bool remove;
  };
  // Ops come in the order of their lines. COMD only gives COMM its descriptor and makes no op of
  // its own.
  const Want want[] = {
      {FrameOp::Text, "TIT2", "Title", "", "", 0, false},
      {FrameOp::Text, "TIT2", "Title", "", "", 0, false},
      {FrameOp::Text, "TCON", QStringLiteral("Rock") + QChar(0) + "Pop", "", "", 0, false},
      {FrameOp::Web, "WOAR", "http://a", "", "", 0, false},
      {FrameOp::LangDesc, "COMM", "Hello", "Notes", "", 0, false},
      {FrameOp::LangDesc, "USLT", "lyrics", "d", "", 0, false},
      {FrameOp::Popularimeter, "POPM", "", "", "me", 0, true},
      {FrameOp::Popularimeter, "POPM", "", "", "you", 200, false},
      {FrameOp::Text, "TYER", "1999", "", "", 0, false},
  };
  ASSERT_EQ(p.frames.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const FrameOp& f = p.frames[i];
    const Want& w = want[i];
    EXPECT_EQ(f.kind, w.kind) << i;
    EXPECT_EQ(f.id, QLatin1String(w.id)) << i;
    EXPECT_EQ(f.content, w.content) << i;
    EXPECT_EQ(f.descriptor, w.descriptor) << i;
    EXPECT_EQ(f.user, w.user) << i;
    EXPECT_EQ(f.rating, w.rating) << i;
    EXPECT_EQ(f.remove, w.remove) << i;
  }
  // MappedFrameID renames TYER to TDRC and TORY to TDOR only for version 4.
  EXPECT_EQ(MappedFrameID("TYER", 4), "TDRC");
  EXPECT_EQ(MappedFrameID("TORY", 4), "TDOR");
  EXPECT_EQ(MappedFrameID("TYER", 3), "TYER");
  EXPECT_EQ(MappedFrameID("TYER", 2), "TYER");
}

// An empty value, or one of blanks and separators only, still makes an op, marked to remove. Here
// that gives TIT2, TCON, COMM, POPM and WCOM, in line order.
TEST_F(MassUpdateSections, EmptyValuesMarkFramesForRemoval) {
  Write({"[File1]", "Path=x.mp3", "TIT2=", "TCON= \x01 ", "COMM=", "COMD=Notes", "POPM=", "WCOM=  "});
  const SectionPlan p = ReadSection(file_, 1);
  ASSERT_EQ(p.frames.size(), 5u);
  for (const FrameOp& f : p.frames) EXPECT_TRUE(f.remove) << f.id.toStdString();
  EXPECT_EQ(p.frames[2].descriptor, "Notes") << "COMD with an empty COMM removes that comment";
  EXPECT_EQ(p.frames[3].user, "");
}

// A byte field that ToByte refuses fails the section, with that key as its error. A text with no
// number reads as 0 and passes, so "abc" and "Rock" give no error.
TEST_F(MassUpdateSections, NumbersOutsideAByteFailTheSection) {
  struct {
    QByteArray line;
    const char* key;  // "" when the section is fine
  } cases[] = {
      {"ID3V1-TrackNum=256", "ID3V1-TrackNum"}, {"ID3V1-TrackNum=-1", "ID3V1-TrackNum"},
      {"ID3V1-TrackNum=255.4", ""},             {"ID3V1-TrackNum=abc", ""},
      {"ID3V1-Genre=300", "ID3V1-Genre"},       {"ID3V1-Genre=Rock", ""},
      {"ID3V2Version=260", "ID3V2Version"},     {"ID3V2Version=2", ""},
      {"POPM=a\x01" "999", "POPM"},             {"POPM=a\x01-2", "POPM"},
      {"POPM=a\x01" "255", ""},
  };
  for (const auto& c : cases) {
    Write({"[File1]", "Path=x.mp3", c.line});
    EXPECT_EQ(ReadSection(file_, 1).error, QLatin1String(c.key)) << c.line.constData();
  }
}

// Only a version that rounds to 3 or 4 is kept; 2 is a valid byte but is still left unset.
TEST_F(MassUpdateSections, VersionOtherThanThreeOrFourLeavesItToTheSetting) {
  for (const char* v : {"2", "5", "0", "abc", ""}) {
    Write({"[File1]", "Path=x.mp3", QByteArray("ID3V2Version=") + v});
    EXPECT_FALSE(ReadSection(file_, 1).version.has_value()) << v;
  }
  Write({"[File1]", "Path=x.mp3", "ID3V2Version=3.4"});
  EXPECT_EQ(ReadSection(file_, 1).version, 3);
}

}  // namespace

namespace {

// A key is found whatever its letter case, the first of two lines wins, and
// a name that only looks alike (a letter beyond ASCII) is another key: the
// same in a section of a few keys as in one long enough to be indexed.
TEST_F(MassUpdateSections, KeysFoundWithoutCaseFirstLineWinsInShortAndLongSections) {
  struct Case {
    const char* what;
    QList<QByteArray> keys;  // after [File1]
    QString path, title;     // "" title: no ID3V1-Title
    int frames;
  };
  const Case cases[] = {
      {"other case", {"pATH=a.mp3", "id3v1-TITLE=T"}, "a.mp3", "T", 0},
      {"first line wins", {"Path=a.mp3", "PATH=b.mp3", "ID3V1-Title=one", "id3v1-title=two"}, "a.mp3", "one", 0},
      {"a letter beyond ASCII is another key", {"P\xc1th=x.mp3", "Path=a.mp3", "ID3V1-T\xcdtle=no"}, "a.mp3", "", 0},
      {"frame keys read under the ID, first line", {"Path=a.mp3", "tit2=first", "TIT2=second"}, "a.mp3", "", 1},
  };
  for (const Case& c : cases) {
    // The 40 filler keys go before the case's keys, so each case checks both the short look-up and
    // the indexed one.
    for (const int filler : {0, 40}) {  // 40 more keys: the section is indexed
      QList<QByteArray> lines{"[File1]"};
      for (int i = 0; i < filler; ++i) lines.append("Other" + QByteArray::number(i) + "=x");
      lines.append(c.keys);
      Write(lines);
      const SectionPlan p = ReadSection(file_, 1);
      const std::string at = std::string(c.what) + (filler ? " (indexed)" : "");
      ASSERT_FALSE(p.skipped) << at;
      EXPECT_EQ(p.path, c.path) << at;
      EXPECT_EQ(p.title.value_or(QString()), c.title) << at;
      EXPECT_EQ(p.title.has_value(), !c.title.isEmpty()) << at;
      ASSERT_EQ(int(p.frames.size()), c.frames) << at;
      // The lower-case tit2 line is no frame key, so only the TIT2 line makes an op. Its value is
      // then read under TIT2 in any case, and the earlier tit2 line wins.
      if (c.frames) EXPECT_EQ(p.frames[0].content, "first") << at << ": the value under TIT2, whatever its case";
    }
  }
}

}  // namespace

namespace {

// Keeps only the text and bold flag of each SetResult. Every row it adds is row 0, and it never
// asks the run to stop.
class RecordedRows : public massupdate::RunView {
 public:
  void BeginRun(long) override {}
  int AddRow(const QString&) override { return 0; }
  void SetResult(int, const QString& text, bool bold) override { results.emplace_back(text, bold); }
  void Step(long, int) override {}
  bool StopRequested() override { return false; }
  void EndRun() override {}
  std::vector<std::pair<QString, bool>> results;
};

}  // namespace

// A section's save is asked whether it may take the file it opened, before
// it reads it: one it may not take (another thread of the run has it) is
// left as it was, unlocked, and the section asks to be applied again; one
// it may take is saved, its record waiting in the group like any other.
TEST_F(MassUpdateSections, AFileTheSaveMayNotTakeIsHandedBackUntouched) {
  const QString song = QFileInfo(file_).absolutePath() + QStringLiteral("/song.mp3");
  mp3fixture::Make(song, R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]]})");
  const QByteArray before = testsupport::readFile(song);
  Write({"[Files]", "Count=1", "[File1]", "Path=" + song.toUtf8(), "TIT2=A much longer title"});
  const massupdate::SectionPlan plan = massupdate::ReadSection(file_, 1);
  SaveBatch batch(true);
  massupdate::RowGroup group;
  RecordedRows rows;
  long errors = 0;
  FileId seen;
  // Records the FileId it is asked about, so the test can check that the save asked about this
  // very file.
  const std::function<bool(const FileId&)> refuse = [&](const FileId& f) {
    seen = f;
    return false;
  };
  massupdate::SectionResult r = massupdate::ApplySection(plan, 3, group, rows, errors, &refuse);
  EXPECT_TRUE(r.retry);
  EXPECT_FALSE(r.wrote);
  EXPECT_TRUE(seen == FileIdOf(song));
  EXPECT_TRUE(group.Empty());
  EXPECT_EQ(testsupport::readFile(song), before);
  // flock with LOCK_NB fails at once while another open file description holds a lock. Success
  // shows the refused apply released its lock.
  const int fd = ::open(QFile::encodeName(song).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the file is still locked";
  ::close(fd);

  // Takes every file, so the same plan now goes on to a save.
  const std::function<bool(const FileId&)> take = [](const FileId&) { return true; };
  r = massupdate::ApplySection(plan, 3, group, rows, errors, &take);
  EXPECT_FALSE(r.retry);
  ASSERT_TRUE(r.pending) << "a save of several pages waits for its group";
  // The pending result joins the group as row 1. FinishPending then reports its result through
  // rows.
  massupdate::AddPending(group, {1, std::move(r)}, rows);
  EXPECT_EQ(massupdate::FinishPending(group, rows), 0);
  ASSERT_EQ(rows.results.size(), 1u);
  EXPECT_EQ(rows.results[0].first, QStringLiteral("ID3V1 (Not updated) - ID3V2 (OK)"));
  // End closes the batch, and the new title is read back only after it.
  batch.End();
  EXPECT_EQ(mp3fixture::Dump(song)["frames"].toObject()["TIT2"].toArray().at(0).toString(),
            QStringLiteral("A much longer title"));
}
