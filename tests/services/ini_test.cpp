// The INI module: the profile-function rules, checked against Python's configparser
// wherever the two agree, and the rules where they differ by design.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>

#include "platform/ini.h"
#include "services/modBase.h"
#include "testsupport.h"

namespace {

// configparser's view of a file as "section|key|value" lines (keys lower-cased by it).
QByteArray configparserView(const QString& file) {
  const auto r = testsupport::python(QStringLiteral(
      "import configparser,sys\n"
      "c=configparser.RawConfigParser(strict=False, interpolation=None, delimiters=('=',), comment_prefixes=(';',))\n"
      "c.read(sys.argv[1], encoding='latin-1')\n"
      "for s in c.sections():\n"
      "  for k,v in c.items(s):\n"
      "    sys.stdout.buffer.write(('%s|%s|%s\\n'%(s,k,v)).encode('latin-1'))\n"), {file});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return r.out;
}

QByteArray ourView(const QString& file, const QByteArray& sections) {
  QByteArray out;
  for (const QByteArray& s : sections.split(',')) {
    const QByteArray keys = platform::ini::readKeys(file, s, "-1");
    if (keys == "-1") continue;
    for (const QByteArray& k : keys.split('\0')) {
      if (k.isEmpty()) continue;
      out += s + '|' + k.toLower() + '|' + platform::ini::readString(file, s, k, "?") + '\n';
    }
  }
  return out;
}

TEST(Ini, AgreesWithConfigparser) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("ini"));
  const QString file = dir + QStringLiteral("/a.ini");
  ASSERT_TRUE(testsupport::writeFile(file,
      "[Files]\r\nCount=2\r\n\r\n[File1]\r\nPath = /music/a b.mp3\r\nTIT2=Caf\xe9\r\n; note\r\n"
      "[File2]\nPath=/x.mp3\nCOMM = eng\x01" "desc\x01text\n"));
  EXPECT_EQ(ourView(file, "Files,File1,File2"), configparserView(file));
}

TEST(Ini, ProfileRules) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("ini"));
  const QString file = dir + QStringLiteral("/b.ini");
  ASSERT_TRUE(testsupport::writeFile(file,
      "[Sec]\nKey=first\nkey=second\nQ=\"quoted value\"\nT=\ttab\t\n  Spaced  =  v  \n[sec]\nOther=1\n"));
  using platform::ini::readString;
  EXPECT_EQ(readString(file, "SEC", "KEY", "d"), "first");        // case-insensitive, first match wins
  EXPECT_EQ(readString(file, "Sec", "Q", "d"), "quoted value");    // one pair of quotes removed
  EXPECT_EQ(readString(file, "Sec", "T", "d"), "\ttab\t");         // only blanks are trimmed
  EXPECT_EQ(readString(file, "Sec", "Spaced", "d"), "v");
  EXPECT_EQ(readString(file, "sec", "Other", "d"), "d");           // the second [sec] is never reached
  EXPECT_EQ(readString(file, "None", "k", "d"), "d");
  EXPECT_EQ(readString(dir + QStringLiteral("/missing.ini"), "Sec", "Key", "d"), "d");
  EXPECT_EQ(platform::ini::readKeys(file, "Sec", "-1"), QByteArray("Key\0key\0Q\0T\0Spaced\0", 19));
  EXPECT_EQ(platform::ini::readKeys(file, "Nope", "-1"), "-1");
  // A whole section at once: every line in file order, for callers that look up many keys.
  QList<QPair<QString, QString>> pairs;
  ASSERT_TRUE(ReadINISection(QStringLiteral("sec"), file, &pairs));
  EXPECT_EQ(pairs, (QList<QPair<QString, QString>>{{"Key", "first"}, {"key", "second"}, {"Q", "quoted value"},
                                                   {"T", "\ttab\t"}, {"Spaced", "v"}}));
  EXPECT_FALSE(ReadINISection(QStringLiteral("Nope"), file, &pairs));
  EXPECT_TRUE(pairs.isEmpty());
}

// A section as one block gives the lines readSection gives, byte for byte,
// whatever surrounds them: comments and blank lines between, a key without
// '=', quotes, CR LF, an empty section, the section named in another case.
TEST(Ini, SectionAsOneBlockHoldsWhatReadSectionGives) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("ini"));
  const QString file = dir + QStringLiteral("/block.ini");
  struct Case {
    const char* what;
    QByteArray text, section;
  };
  const Case cases[] = {
      {"plain", "[A]\nk=v\nK=w\n[B]\nx=1\n", "a"},
      {"between", "[A]\n; note\n\n  k  =  \"q v\"  \nnoequals\n\n[B]\n", "A"},
      {"CR LF, last line unended", "[X]\r\na=1\r\n b = \r\nc=\"\"", " x "},
      {"empty value at the end", "[A]\nk=", "A"},
      {"no keys", "[A]\n; only a comment\n[B]\nk=v\n", "A"},
      {"missing", "[A]\nk=v\n", "None"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testsupport::writeFile(file, c.text));
    platform::ini::clearCache();
    QList<QPair<QByteArray, QByteArray>> pairs;
    platform::ini::SectionBlock block;
    const bool found = platform::ini::readSection(file, c.section, &pairs);
    EXPECT_EQ(platform::ini::readSection(file, c.section, &block), found) << c.what;
    QList<QPair<QByteArray, QByteArray>> fromBlock;
    for (size_t i = 0; i < block.lines.size(); ++i)
      fromBlock.append({block.name(i).toByteArray(), block.value(i).toByteArray()});
    EXPECT_EQ(fromBlock, pairs) << c.what;
  }
}

TEST(Ini, WritingKeepsEveryOtherLine) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("ini"));
  const QString file = dir + QStringLiteral("/c.ini");
  ASSERT_TRUE(testsupport::writeFile(file, "; head\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"));
  ASSERT_TRUE(platform::ini::writeString(file, "a", "NEW", "n"));
  ASSERT_TRUE(platform::ini::writeString(file, "B", "Y", "3"));
  ASSERT_TRUE(platform::ini::writeString(file, "C", "z", "4"));
  EXPECT_EQ(testsupport::readFile(file), "; head\r\n[A]\r\nx=1\r\nNEW=n\r\n\r\n[B]\r\nY=3\r\n\r\n[C]\r\nz=4\r\n");
  ASSERT_TRUE(platform::ini::deleteSection(file, "b"));
  EXPECT_EQ(testsupport::readFile(file), "; head\r\n[A]\r\nx=1\r\nNEW=n\r\n\r\n[C]\r\nz=4\r\n");
  // A new file is created; a value cannot smuggle in a section.
  const QString fresh = dir + QStringLiteral("/sub.ini");
  ASSERT_TRUE(platform::ini::writeString(fresh, "S", "k", "v\n[Evil]\nx=1"));
  EXPECT_EQ(configparserView(fresh), "S|k|v [Evil] x=1\n");
}

// A whole section in one write: what deleting it and writing pair by pair
// would leave for every reader (configparser too), but the section keeps its
// place and every other line stays as it was.
TEST(Ini, WritingASectionAtOnce) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("ini"));
  const QByteArray start = "; head\r\n[A]\r\nx=1\r\n\r\n[ b ]\r\nold=1\r\n; note\r\ngone=2\r\n\r\n[C]\r\nz=4\r\n";
  const QList<QPair<QByteArray, QByteArray>> pairs = {
      {"0", "%A - %T"}, {"Key", "first"}, {"1", "two\nlines [X]"}, {"KEY", "last"}, {"old", "new"}};
  struct Case {
    const char* name;
    QByteArray section;
  } cases[] = {{"section in the middle", "B"}, {"new section", "D"}, {"first section", "a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString atOnce = dir + QStringLiteral("/once.ini"), stepwise = dir + QStringLiteral("/steps.ini");
    ASSERT_TRUE(testsupport::writeFile(atOnce, start));
    ASSERT_TRUE(testsupport::writeFile(stepwise, start));
    platform::ini::clearCache();
    ASSERT_TRUE(platform::ini::writeSection(atOnce, c.section, pairs));
    ASSERT_TRUE(platform::ini::deleteSection(stepwise, c.section));
    for (const auto& [k, v] : pairs) ASSERT_TRUE(platform::ini::writeString(stepwise, c.section, k, v));
    // Sections are found by name, without regard to case or blanks around it,
    // wherever they stand in the file.
    auto byName = [](const QByteArray& view) {
      QList<QByteArray> lines = view.split('\n');
      for (QByteArray& l : lines) {
        const qsizetype bar = l.indexOf('|');
        if (bar > 0) l = l.left(bar).trimmed().toLower() + l.mid(bar);
      }
      std::sort(lines.begin(), lines.end());
      return lines;
    };
    EXPECT_EQ(byName(configparserView(atOnce)), byName(configparserView(stepwise)));
    EXPECT_EQ(ourView(atOnce, "a,b,c,d"), ourView(stepwise, "a,b,c,d"));
  }
  // In place: the header as written, the other sections and blank lines untouched.
  EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/once.ini")),
            "; head\r\n[A]\r\n0=%A - %T\r\nKey=last\r\n1=two lines [X]\r\nold=new\r\n\r\n"
            "[ b ]\r\nold=1\r\n; note\r\ngone=2\r\n\r\n[C]\r\nz=4\r\n");
  // An empty list leaves no section.
  const QString file = dir + QStringLiteral("/once.ini");
  ASSERT_TRUE(platform::ini::writeSection(file, "b", {}));
  EXPECT_EQ(platform::ini::readKeys(file, "B", "-1"), "-1");
  EXPECT_EQ(platform::ini::sectionNames(file), (QList<QByteArray>{"A", "C"}));
}

// A line ends with LF or CR LF, in every INI file. A CR without an LF behind
// it is a byte of its value: it never starts a key or a section.
TEST(Ini, OnlyLFAndCRLFEndALine) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("ini"));
  const QString file = dir + QStringLiteral("/cr.ini");
  const QByteArray text = "[S]\r\nA=1\rB=2\r\nC=x\r[T]\rD=y\n[U]\nE=z\r\r\n";
  ASSERT_TRUE(testsupport::writeFile(file, text));
  using platform::ini::readString;
  EXPECT_EQ(readString(file, "S", "A", "d"), "1\rB=2");
  EXPECT_EQ(readString(file, "S", "B", "d"), "d");
  EXPECT_EQ(readString(file, "S", "C", "d"), "x\r[T]\rD=y");
  EXPECT_EQ(readString(file, "T", "D", "d"), "d");
  EXPECT_EQ(readString(file, "U", "E", "d"), "z\r") << "only the CR of the CR LF ends the line";
  EXPECT_EQ(platform::ini::readKeys(file, "S", "-1"), QByteArray("A\0C\0", 4));
  EXPECT_EQ(platform::ini::sectionNames(file), (QList<QByteArray>{"S", "U"}));
  // A write keeps the other lines, their lone CRs included (line ends become the file's first).
  ASSERT_TRUE(platform::ini::writeString(file, "S", "B", "3"));
  EXPECT_EQ(testsupport::readFile(file), "[S]\r\nA=1\rB=2\r\nC=x\r[T]\rD=y\r\nB=3\r\n[U]\r\nE=z\r\r\n");
  // The same rule for the settings read through the service wrappers.
  EXPECT_EQ(ReadINI(QStringLiteral("S"), QStringLiteral("A"), QString(), file), QStringLiteral("1\rB=2"));
}

TEST(Ini, ServiceWrappers) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("ini"));
  const QString file = dir + QStringLiteral("/d.ini");
  const QString big(40000, QLatin1Char('x'));
  EXPECT_EQ(WriteINI(QStringLiteral("0"), QStringLiteral("0"), big, file), 1);
  WriteINI(QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("Fr\u00e9d"), file);
  WriteINI(QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("x"), file);
  EXPECT_EQ(ReadINI(QStringLiteral("0"), QStringLiteral("0"), QString(), file), big);
  EXPECT_EQ(ReadINI(QStringLiteral("0"), QStringLiteral("1"), QString(), file), QStringLiteral("Fr\u00e9d"));
  EXPECT_EQ(ReadINIKeys(QStringLiteral("0"), QStringLiteral("-1"), file), QString::fromLatin1("0\0" "1\0" "2\0", 6));
  EXPECT_EQ(ReadINIKeys(QStringLiteral("9"), QStringLiteral("-1"), file), QStringLiteral("-1"));
  DeleteINISection(QStringLiteral("0"), file);
  EXPECT_EQ(ReadINIKeys(QStringLiteral("0"), QStringLiteral("none"), file), QStringLiteral("none"));
}

TEST(Ini, RereadsAChangedFile) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("ini"));
  const QString file = dir + QStringLiteral("/e.ini");
  ASSERT_TRUE(testsupport::writeFile(file, "[S]\nk=1\n"));
  EXPECT_EQ(platform::ini::readString(file, "S", "k", ""), "1");
  ASSERT_TRUE(testsupport::writeFile(file, "[S]\nk=22\n"));
  EXPECT_EQ(platform::ini::readString(file, "S", "k", ""), "22");
}

}  // namespace
