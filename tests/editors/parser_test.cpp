// The format parser, the path splitter and the fill behind the ID3v2
// editor's Get button.
#include <gtest/gtest.h>

#include <map>

#include "tagfields/FormatParser.h"
#include "services/modBase.h"
#include "platform/pathbytes.h"
#include "testsupport.h"

// gtest uses this overload to print QString values in failure output as quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Pairs = std::vector<FormatPair>;

// Renders pairs as "(letter,value)" strung together, for example "(K,03)(T,Song)". It is used only
// in failure messages, so a mismatch shows both lists whole.
std::string show(const Pairs& pairs) {
  std::string s;
  for (const FormatPair& p : pairs) s += "(" + p.letter.toStdString() + "," + p.value.toStdString() + ")";
  return s;
}

// One row of the table test: the name reported on failure, the format, the path given to the
// parser, and the pairs in the order they must come out.
struct ParseCase {
  const char* name;
  QString format;
  QString path;
  Pairs expected;
};

// The letter goes through fromUtf8, so P("", ...) gives an empty letter, as the trailing-percent
// case expects.
FormatPair P(const char* letter, const QString& value) { return FormatPair{QString::fromUtf8(letter), value}; }

TEST(FormatParser, PairsByTheFormatLanguage) {
  // 300 characters of 'x' before %K check that a leading literal is skipped by its length,
  // whatever that length is.
  const QString longLiteral(300, QLatin1Char('x'));
  // Pairs come file name first: the last path component is matched against the last format level,
  // then each higher level in turn. For example, "%A\\%B\\%K - %T" on "/Mp3/Band/Album/03 - Song"
  // yields K=03 and T=Song, then B=Album and A=Band. "Mp3" lies above the format and yields
  // nothing.
  const std::vector<ParseCase> cases = {
      {"components from the right, file name first", QStringLiteral("%A\\%B\\%K - %T"),
       QStringLiteral("/Mp3/Band/Album/03 - Song"),
       {P("K", "03"), P("T", "Song"), P("B", "Album"), P("A", "Band")}},
      {"%U is read and handed over", QStringLiteral("%A\\%U\\%K %T"),
       QStringLiteral("/Music/Pop/Singer/Best Of/01 Hello"),
       {P("K", "01"), P("T", "Hello"), P("U", "Best Of"), P("A", "Singer")}},
      {"fixed top folder dropped, component without placeholder skipped", QStringLiteral("Music\\%A\\Live\\%T"),
       QStringLiteral("/home/me/Music/Singer/Live/Hello"),
       {P("T", "Hello"), P("U", "Live"), P("A", "Singer")}},
      {"several fixed top folders dropped", QStringLiteral("Music\\Pop\\%A"), QStringLiteral("/x/Music/Pop/Singer"),
       {P("A", "Singer")}},
      {"missing separator: the rest, no further pair", QStringLiteral("%A - %T"), QStringLiteral("/m/Singer-Hello"),
       {P("A", "Singer-Hello")}},
      {"separator compared case-sensitively", QStringLiteral("%A x %T"), QStringLiteral("/m/One X Two"),
       {P("A", "One X Two")}},
      {"same letter twice: the higher level comes last", QStringLiteral("%A\\%A - %T"),
       QStringLiteral("/m/Band/Other - Song"),
       {P("A", "Other"), P("T", "Song"), P("A", "Band")}},
      {"no separator between placeholders", QStringLiteral("%K%T"), QStringLiteral("/m/01Song"),
       {P("K", "01Song"), P("T", "")}},
      {"leading literal skipped by length", QStringLiteral("Track %K"), QStringLiteral("/m/Track 07"),
       {P("K", "07")}},
      {"leading literal not compared", QStringLiteral("Track %K"), QStringLiteral("/m/Title 07"), {P("K", "07")}},
      {"leading literal of any length", longLiteral + QStringLiteral("%K"), QStringLiteral("/m/") + longLiteral + "42",
       {P("K", "42")}},
      {"more components than levels: empty values", QStringLiteral("%A\\%B\\%C\\%T"), QStringLiteral("/a/T1"),
       {P("T", "T1"), P("C", "a"), P("B", ""), P("A", "")}},
      {"trailing separator", QStringLiteral("%K. %T (live)"), QStringLiteral("/m/05. Song (live)"),
       {P("K", "05"), P("T", "Song")}},
      {"a percent sign at the end has no letter", QStringLiteral("%A - %"), QStringLiteral("/m/X - Y"),
       {P("A", "X"), P("", "Y")}},
      {"a backslash in a folder name is no level", QStringLiteral("%A\\%T"), QStringLiteral("/m/AC\\DC/Song"),
       {P("T", "Song"), P("A", "AC\\DC")}},
      {"values are not trimmed", QStringLiteral("%A-%T"), QStringLiteral("/m/ One - Two "),
       {P("A", " One "), P("T", " Two ")}},
      {"lower-case letters kept as written", QStringLiteral("%a\\%k"), QStringLiteral("/m/Band/3"),
       {P("k", "3"), P("a", "Band")}},
      {"no placeholder: no pairs", QStringLiteral("Music\\Live"), QStringLiteral("/m/Music/Live"), {}},
      {"empty format: no pairs", QString(), QStringLiteral("/m/x"), {}},
  };
  // Every case runs, even after an earlier one fails, and each failure names its case.
  for (const ParseCase& c : cases) {
    const Pairs got = ParseFormatValues(c.format, c.path);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << show(got) << ", expected " << show(c.expected);
  }
}

// The callback's return value says whether to go on. After the first pair got.size() is 1, so it
// returns true; after the second it is 2, so it returns false. Parsing then stops before B and A
// are reached.
TEST(FormatParser, StopsWhenTheCallerAsks) {
  Pairs got;
  ParseFormatValues(QStringLiteral("%A\\%B\\%K - %T"), QStringLiteral("/Band/Album/03 - Song"),
                    [&got](const FormatPair& p) {
                      got.push_back(p);
                      return got.size() < 2;
                    });
  EXPECT_EQ(got, (Pairs{P("K", "03"), P("T", "Song")}));
}

// Only '/' splits. A leading '/' gives an empty first component, a backslash stays inside its
// component, and a name without any slash is one component.
TEST(FormatParser, PathsSplitOnSlashOnly) {
  EXPECT_EQ(SplitPathComponents(QStringLiteral("/home/a\\b/c")),
            (QStringList{QString(), QStringLiteral("home"), QStringLiteral("a\\b"), QStringLiteral("c")}));
  EXPECT_EQ(SplitPathComponents(QStringLiteral("name")), QStringList{QStringLiteral("name")});
}

// Everything up to the first colon is cut, together with the blank after it in the first case.
// Without a colon the text is kept as it is, leading blanks included. A colon at the end leaves an
// empty format.
TEST(FormatParser, FormatProperAndNumberCheck) {
  EXPECT_EQ(FormatProper(QStringLiteral("Example: %A\\%B\\%K - %T")), QStringLiteral("%A\\%B\\%K - %T"));
  EXPECT_EQ(FormatProper(QStringLiteral("  %A - %T")), QStringLiteral("  %A - %T"));
  EXPECT_EQ(FormatProper(QStringLiteral("a:b:c ")), QStringLiteral("b:c "));
  EXPECT_EQ(FormatProper(QStringLiteral("x:")), QString());

  // Blanks around plain digits are accepted, and so are leading zeros, up to 2147483647; one more
  // is OutOfRange. A minus sign makes even -2147483648 NotANumber. A tab or a full-width digit is
  // not trimmed or read as a digit.
  const std::vector<std::pair<QString, NumberCheck>> numbers = {
      {QStringLiteral(" 7 "), NumberCheck::Ok},          {QStringLiteral("03"), NumberCheck::Ok},
      {QStringLiteral("-2147483648"), NumberCheck::NotANumber},  {QStringLiteral("2147483647"), NumberCheck::Ok},
      // Plain whole numbers only: no sign, fraction, exponent or other digits.
      {QStringLiteral("1e2"), NumberCheck::NotANumber},  {QStringLiteral("7.5"), NumberCheck::NotANumber},
      {QStringLiteral("-3"), NumberCheck::NotANumber},   {QStringLiteral("+5"), NumberCheck::NotANumber},
      {QStringLiteral("0x10"), NumberCheck::NotANumber}, {QStringLiteral("\uff11"), NumberCheck::NotANumber},
      {QStringLiteral("1 2"), NumberCheck::NotANumber},  {QStringLiteral("\t7"), NumberCheck::NotANumber},
      {QString(), NumberCheck::NotANumber},              {QStringLiteral("  "), NumberCheck::NotANumber},
      {QStringLiteral("1999a"), NumberCheck::NotANumber}, {QStringLiteral("Song"), NumberCheck::NotANumber},
      {QStringLiteral("2147483648"), NumberCheck::OutOfRange}, {QStringLiteral("99999999999"), NumberCheck::OutOfRange},
  };
  // The casts make a mismatch print as a number.
  for (const auto& [text, expected] : numbers)
    EXPECT_EQ(static_cast<int>(CheckFormatNumber(text)), static_cast<int>(expected)) << text.toStdString();
}

// The Get button's fill, with the fields and comment rows it touched.
struct Filled {
  // Every setField call in call order, repeats included.
  std::vector<std::pair<QString, QString>> fields;
  // One {descriptor, language, text} list for each addComment call.
  std::vector<QStringList> comments;
  // A later value for the same field overwrites an earlier one, so the map holds each field's
  // final value.
  std::map<QString, QString> last() const {
    std::map<QString, QString> m;
    for (const auto& [f, v] : fields) m[f] = v;
    return m;
  }
};

// Runs FillFromFileName with callbacks that only record what they receive. lang is the language
// the comment rows get, "eng" by default.
Filled fill(const QString& format, const QString& file, const QString& lang = QStringLiteral("eng")) {
  Filled out;
  FileNameFillTarget target;
  target.setField = [&out](const QString& f, const QString& v) { out.fields.emplace_back(f, v); };
  target.addComment = [&out](const QString& d, const QString& l, const QString& t) {
    out.comments.push_back({d, l, t});
  };
  // The fill itself raises no error here; it reports only through the target and the scripted
  // message boxes.
  FillFromFileName(format, file, lang, target);
  return out;
}

TEST(GetButtonFill, BandAlbumTrackTitleFromThePath) {
  testsupport::ScriptedDialogs dialogs;
  // "Example: " is cut by FormatProper, and ".mp3" does not reach the title. K→TRCK, T→TIT2,
  // B→TALB and A→TPE1 arrive in parse order, while "D" and "Mp3" lie above the format and yield
  // nothing.
  const Filled f = fill(QStringLiteral("Example: %A\\%B\\%K - %T"), QStringLiteral("/D/Mp3/Band/Album/03 - Song.mp3"));
  const std::vector<std::pair<QString, QString>> expected = {{QStringLiteral("TRCK"), QStringLiteral("03")},
                                                             {QStringLiteral("TIT2"), QStringLiteral("Song")},
                                                             {QStringLiteral("TALB"), QStringLiteral("Album")},
                                                             {QStringLiteral("TPE1"), QStringLiteral("Band")}};
  EXPECT_EQ(f.fields, expected);
  // An empty list means the fill raised no message box.
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST(GetButtonFill, LettersFieldsAndComments) {
  testsupport::ScriptedDialogs dialogs;
  // o, n, m, r, s, g, y, k, P and p map to the fields checked below. %C and %c each add a comment
  // row, and %u is read but sets nothing.
  const Filled f = fill(QStringLiteral("%o\\%n\\%m\\%r\\%s - %g - %C - %c - %y - %k - %P - %p - %u"),
                        QStringLiteral("/x/Band/Cond/Mod/Group/Sub - Jazz - first - second - 7 - 12 - 1 - 2 - skip.mp3"));
  const auto m = f.last();
  EXPECT_EQ(m.at(QStringLiteral("TPE2")), QStringLiteral("Band"));
  EXPECT_EQ(m.at(QStringLiteral("TPE3")), QStringLiteral("Cond"));
  EXPECT_EQ(m.at(QStringLiteral("TPE4")), QStringLiteral("Mod"));
  EXPECT_EQ(m.at(QStringLiteral("TIT1")), QStringLiteral("Group"));
  EXPECT_EQ(m.at(QStringLiteral("TIT3")), QStringLiteral("Sub"));
  EXPECT_EQ(m.at(QStringLiteral("TCON")), QStringLiteral("Jazz"));
  // The year is zero-filled to four digits: "7" becomes "0007".
  EXPECT_EQ(m.at(QStringLiteral("TYER")), QStringLiteral("0007"));
  EXPECT_EQ(m.at(QStringLiteral("TRCKTotal")), QStringLiteral("12"));
  EXPECT_EQ(m.at(QStringLiteral("TPOS")), QStringLiteral("1"));
  EXPECT_EQ(m.at(QStringLiteral("TPOSTotal")), QStringLiteral("2"));
  // No %K in this format, so no track is set; %k fills only the total.
  EXPECT_EQ(m.count(QStringLiteral("TRCK")), 0u);
  ASSERT_EQ(f.comments.size(), 2u);
  EXPECT_EQ(f.comments[0], (QStringList{QStringLiteral("Orvelle AutoDescriptor1"), QStringLiteral("eng"),
                                        QStringLiteral("first")}));
  EXPECT_EQ(f.comments[1], (QStringList{QStringLiteral("Orvelle AutoDescriptor2"), QStringLiteral("eng"),
                                        QStringLiteral("second")}));
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST(GetButtonFill, WrongLettersAreReportedAndSkipped) {
  testsupport::ScriptedDialogs dialogs;
  // Unknown letters are reported and skipped without ending the fill, so %T between them still
  // sets TIT2.
  const Filled f = fill(QStringLiteral("%x - %T - %"), QStringLiteral("/m/a - Song - b.mp3"));
  EXPECT_EQ(f.last().at(QStringLiteral("TIT2")), QStringLiteral("Song"));
  ASSERT_EQ(dialogs.messages.size(), 2u);
  // The wrong letter is reported upper-cased: %x is shown as "%X".
  EXPECT_EQ(dialogs.messages[0].prompt, QStringLiteral("Wrong parameter: %X"));
  EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Wrong parameter"));
  EXPECT_EQ(dialogs.messages[0].style, 48);
  // A percent sign with no letter after it is reported as a bare "%".
  EXPECT_EQ(dialogs.messages[1].prompt, QStringLiteral("Wrong parameter: %"));
}

TEST(GetButtonFill, AFailedNumberCheckAsksAndStopsLaterNumbers) {
  // "1999a" fails the number check for %Y.
  const QString file = QStringLiteral("/m/Band/1999a - 05 - Song.mp3");
  const QString format = QStringLiteral("%A\\%Y - %K - %T");
  {
    // Yes: the fill goes on, but no number goes in any more.
    testsupport::ScriptedDialogs dialogs;
    dialogs.answerMessage(platform::kIdYes);
    // After Yes, the letters go on but number fields are skipped, even "05", which would pass.
    const Filled f = fill(format, file);
    const auto m = f.last();
    EXPECT_EQ(m.count(QStringLiteral("TYER")), 0u);
    EXPECT_EQ(m.count(QStringLiteral("TRCK")), 0u);
    EXPECT_EQ(m.at(QStringLiteral("TIT2")), QStringLiteral("Song"));
    EXPECT_EQ(m.at(QStringLiteral("TPE1")), QStringLiteral("Band"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // Carriage returns separate the lines of the prompt.
    const QChar cr(13);
    EXPECT_EQ(dialogs.messages[0].prompt, QStringLiteral("You tried to import a wrong format!") + cr +
                                              QStringLiteral("E. g. the artist as year or track.") + cr +
                                              QStringLiteral("File: ") + file + cr + QStringLiteral("Continue anyway?"));
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Wrong format!"));
    EXPECT_EQ(dialogs.messages[0].style, 52);
    // Answer keeps the user's reply after the fill.
    EXPECT_EQ(Answer, platform::kIdYes);
  }
  {
    // No: the fill ends at once; what was filled stays.
    testsupport::ScriptedDialogs dialogs;
    dialogs.answerMessage(platform::kIdNo);
    // Here the failing year comes after the title, so TIT2 is already set when No ends the fill.
    const Filled f = fill(QStringLiteral("%A\\%T - %Y - %K"), QStringLiteral("/m/Band/Song - 1999a - 05.mp3"));
    const std::vector<std::pair<QString, QString>> expected = {{QStringLiteral("TIT2"), QStringLiteral("Song")}};
    EXPECT_EQ(f.fields, expected);
  }
  {
    // A number too large for 32 bits has its own message; a later failure asks again.
    testsupport::ScriptedDialogs dialogs;
    dialogs.answerMessage(platform::kIdYes);
    dialogs.answerMessage(platform::kIdYes);
    // %K is too large for 32 bits. %P then gets an empty value, which is NotANumber, so it asks a
    // second time, with the general message.
    const Filled f = fill(QStringLiteral("%K - %P"), QStringLiteral("/m/99999999999 - .mp3"));
    EXPECT_TRUE(f.fields.empty());
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Wrong Tracknumber!"));
    EXPECT_TRUE(dialogs.messages[0].prompt.startsWith(QStringLiteral("You tried to import a wrong tracknumber!")));
    EXPECT_EQ(dialogs.messages[1].title, QStringLiteral("Wrong format!"));
  }
}

TEST(GetButtonFill, EmptyFormatOrNoPlaceholderDoesNothing) {
  testsupport::ScriptedDialogs dialogs;
  // "Nothing:" becomes empty once its prefix is cut.
  EXPECT_TRUE(fill(QStringLiteral("Nothing:"), QStringLiteral("/m/a.mp3")).fields.empty());
  EXPECT_TRUE(fill(QString(), QStringLiteral("/m/a.mp3")).fields.empty());
  // A format without any placeholder yields no pairs, so nothing is filled and nothing is asked.
  EXPECT_TRUE(fill(QStringLiteral("Music\\Live"), QStringLiteral("/m/Music/Live.mp3")).fields.empty());
  EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace

// A name that is not valid UTF-8 (caf\xE9) holds its raw byte as a lone
// surrogate in the path; a field filled from it, or a message naming it, must
// show the byte as its character, as the list and the naming windows do,
// never hand the lone surrogate on to be written into a tag.
TEST(GetButtonFill, RawBytesInTheNameBecomeShownCharacters) {
  // The byte 0xE9 is not valid UTF-8 here, so the path keeps it raw; the assertion below checks
  // that.
  const QString file = platform::pathFromBytes(QByteArrayLiteral("/m/Caf\xE9 Band/07 caf\xE9 x.mp3"));
  ASSERT_TRUE(platform::pathHasRawBytes(file));
  testsupport::ScriptedDialogs dialogs;
  // A Yes is queued in case a question comes; the check further down expects none.
  dialogs.answerMessage(platform::kIdYes);
  const Filled f = fill(QStringLiteral("%A\\%K %T"), file);
  const auto m = f.last();
  EXPECT_EQ(m.at(QStringLiteral("TPE1")), QStringLiteral("Caf\u00e9 Band"));
  // "07" passes the number check although other parts of the path hold raw bytes.
  EXPECT_EQ(m.count(QStringLiteral("TRCK")), 1u);
  EXPECT_EQ(m.at(QStringLiteral("TIT2")), QStringLiteral("caf\u00e9 x"));
  EXPECT_TRUE(dialogs.messages.empty());

  // A failed number check names the file as the user sees it.
  testsupport::ScriptedDialogs asked;
  asked.answerMessage(platform::kIdNo);
  // %K takes "caf\xE9" up to the first blank, which is no number, so the question comes and is
  // answered No.
  fill(QStringLiteral("%K %T"), platform::pathFromBytes(QByteArrayLiteral("/m/caf\xE9 x.mp3")));
  ASSERT_EQ(asked.messages.size(), 1u);
  EXPECT_TRUE(asked.messages[0].prompt.contains(QStringLiteral("File: /m/caf\u00e9 x.mp3"))) <<
      asked.messages[0].prompt.toStdString();
  // The prompt must carry no raw byte from the path, only its shown character.
  EXPECT_FALSE(platform::pathHasRawBytes(asked.messages[0].prompt));
}
