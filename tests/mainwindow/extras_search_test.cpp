// The search window's pattern matcher and its search over the list.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <algorithm>

#include "mainwindow/ListSearch.h"
#include "tests/support/testsupport.h"

namespace {

struct LikeCase {
  const char* text;
  const char* pattern;
  bool match;
};

TEST(LikeCompareText, PatternTable) {
  const LikeCase cases[] = {
      {"Live", "live", true},            // letters in any case
      {"Alive", "live", false},          // the whole text must match
      {"Alive and kicking", "*LIVE*", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "a*", true},
      {"a", "a*", true},
      {"", "*", true},
      {"", "", true},
      {"x", "", false},
      {"1984", "19##", true},
      {"19a4", "19##", false},
      {"Alues", "[AB]lues", true},
      {"blues", "[AB]lues", true},
      {"Clues", "[AB]lues", false},
      {"Clues", "[!AB]lues", true},
      {"Blues", "[!AB]lues", false},
      {"q", "[a-z]", true},
      {"Q", "[a-z]", true},              // ranges ignore case as well
      {"5", "[a-z]", false},
      {"q", "[z-a]", false},             // descending range: malformed
      {"abc", "[abc", false},            // unclosed group: malformed
      {"ab", "a[]b", true},              // [] matches zero characters
      {"-", "[-a]", true},               // hyphen first stands for itself
      {"-", "[a-]", true},               // hyphen last too
      {"b", "[-a]", false},
      {"a]", "a]", true},                // "]" outside a group is itself
      {"!x", "!x", true},                // "!" outside a group is itself
      {"ÄRGER", "ärger", true},          // beyond ASCII
      {"x\xF0\x9F\x98\x80y", "x?y", true},  // one character, even outside the BMP
      {"a*b", "a[*]b", true},            // a star in a group is literal
      {"aXb", "a[*]b", false},
      {"abcabd", "*abd", true},          // the tail is anchored at the end
      {"abdabc", "*abd", false},
      {"xaybzc", "*a*b*c", true},
      {"xaybz", "*a*b*c", false},
  };
  for (const LikeCase& c : cases)
    EXPECT_EQ(LikeCompareText(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)), c.match)
        << "text '" << c.text << "' pattern '" << c.pattern << "'";
}

TEST(LikeCompareText, ManyStarsDoNotBacktrack) {
  // A pattern that makes a backtracking matcher try every way to place the stars.
  QString pattern;
  for (int i = 0; i < 25; ++i) pattern += QStringLiteral("*a");
  pattern += QStringLiteral("*b");
  const QString text(5000, QLatin1Char('a'));
  EXPECT_FALSE(LikeCompareText(text, pattern));
  EXPECT_TRUE(LikeCompareText(text + QLatin1Char('b'), pattern));
}

TEST(LikeCompareText, AgreesWithPythonFnmatchOnTheCommonSubset) {
  // ?, *, [list], [!list] and ranges mean the same in both; compared with
  // letters folded, as our matcher ignores case.
  const QStringList atoms = {"a", "b", "A", "x", "-", "?", "*", "[ab]", "[!a]", "[a-c]", "[B-X]", "[-b]", "[!x-z]"};
  const QStringList chars = {"a", "b", "A", "B", "c", "x", "-", "y"};
  QRandomGenerator rng(4711);
  QJsonArray jcases;
  std::vector<bool> ours;
  for (int n = 0; n < 3000; ++n) {
    QString pattern, text;
    const int patLen = int(rng.bounded(1, 7));
    for (int i = 0; i < patLen; ++i) pattern += atoms[int(rng.bounded(atoms.size()))];
    const int textLen = int(rng.bounded(0, 8));
    for (int i = 0; i < textLen; ++i) text += chars[int(rng.bounded(chars.size()))];
    jcases.append(QJsonArray{text, pattern});
    ours.push_back(LikeCompareText(text, pattern));
  }
  const auto r = testsupport::python(QStringLiteral(
      "import sys, json, fnmatch\n"
      "cases = json.load(sys.stdin)\n"
      "print(json.dumps([fnmatch.fnmatchcase(t.lower(), p.lower()) for t, p in cases]))\n"),
      {}, QJsonDocument(jcases).toJson());
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  const QJsonArray theirs = QJsonDocument::fromJson(r.out).array();
  ASSERT_EQ(theirs.size(), jcases.size());
  int differ = 0;
  for (qsizetype i = 0; i < theirs.size(); ++i) {
    if (theirs[i].toBool() != ours[size_t(i)] && ++differ <= 10)
      ADD_FAILURE() << "text '" << jcases[i].toArray()[0].toString().toStdString() << "' pattern '"
                    << jcases[i].toArray()[1].toString().toStdString() << "': fnmatch "
                    << theirs[i].toBool();
  }
  EXPECT_EQ(differ, 0);
  // The sample must hold matches, or it proves nothing.
  EXPECT_GT(std::count(ours.begin(), ours.end(), true), 100);
}

TEST(SearchPattern, FragmentsAndLiteralBrackets) {
  EXPECT_EQ(PrepareSearchPattern("live", true, false), "*live*");
  EXPECT_EQ(PrepareSearchPattern("live", false, false), "live");
  EXPECT_EQ(PrepareSearchPattern("[1]", true, false), "*[[]1[]]*");
  EXPECT_EQ(PrepareSearchPattern("[AB]lues", false, true), "[AB]lues");
  // Literal brackets find the characters themselves, not a group.
  const QString p = PrepareSearchPattern("[1]", true, false);
  EXPECT_TRUE(LikeCompareText("Track [1] intro", p));
  EXPECT_FALSE(LikeCompareText("Track 1 intro", p));
}

TEST(ListViewFind, AddsARowOncePerMatchingField) {
  // Row texts and the tag sub-items 2..8; sub-item 1 ("ID3V1") is never searched.
  const std::vector<std::vector<QString>> rows = {
      {"live at home", "live", "Live", "x", "x", "x", "x", "x", "x"},
      {"studio", "live", "x", "x", "x", "x", "x", "x", "x"},
      {"other", "x", "x", "Live", "x", "x", "x", "x", "live"},
  };
  const CellReader cell = [&](int r, int c) { return rows[size_t(r - 1)][size_t(c)]; };
  EXPECT_EQ(ListViewFind(3, cell, "*live*", 1), (QList<int>{1}));
  EXPECT_EQ(ListViewFind(3, cell, "*live*", 2), (QList<int>{1, 3, 3}));
  EXPECT_EQ(ListViewFind(3, cell, "*live*", 3), (QList<int>{1, 1, 3, 3}));
  EXPECT_TRUE(ListViewFind(3, cell, "*live*", 0).isEmpty());
  EXPECT_TRUE(ListViewFind(3, cell, "[live", 3).isEmpty());
}

}  // namespace
