// Track sort keys and the quick rename check.
#include <gtest/gtest.h>

#include "mainwindow/ListSort.h"
#include "mainwindow/QuickRename.h"
#include "services/modBase.h"
#include "tests/support/testsupport.h"

namespace {

// Turns each cell into its sort key (NumericSortKey when numeric) and maps the indices returned by
// SortPermutation back to the cells. The test can then compare the visible texts in sorted order.
std::vector<QString> sortedTexts(const std::vector<QString>& cells, bool numeric, bool descending) {
  std::vector<QString> keys;
  for (const QString& c : cells) keys.push_back(numeric ? NumericSortKey(c) : c);
  std::vector<QString> out;
  for (int i : SortPermutation(keys, descending)) out.push_back(cells[size_t(i)]);
  return out;
}

TEST(TrackSort, NumericOrderWithTotalsNegativesAndEmpty) {
  const std::vector<QString> cells = {"10", "2", "1/12", "-3", "", "-10", "2.5"};
  // Ascending order puts the empty cell first, then negatives, then positives. "1/12" ranks as 1,
  // and 2.5 falls between 2 and 10.
  EXPECT_EQ(sortedTexts(cells, true, false),
            (std::vector<QString>{"", "-10", "-3", "1/12", "2", "2.5", "10"}));
  EXPECT_EQ(sortedTexts(cells, true, true),
            (std::vector<QString>{"10", "2.5", "2", "1/12", "-3", "-10", ""}));
  // Plain text order for comparison: "10" before "2".
  EXPECT_EQ(sortedTexts({"10", "2", "1"}, false, false), (std::vector<QString>{"1", "10", "2"}));
}

TEST(TrackSort, KeysOfTextsThatAreNoNumbers) {
  EXPECT_EQ(NumericSortKey("A/5"), "A/5");  // a "/" keeps the text as its key
  EXPECT_EQ(NumericSortKey("abc"), "");
  EXPECT_EQ(NumericSortKey(" 7 "), NumericSortKey("7"));
  EXPECT_EQ(NumericSortKey("3/12"), NumericSortKey("3"));
  // Each digit d becomes 9-d and the minus sign a blank, so -0123.45 gives " 9876.54". Larger
  // negative magnitudes then produce smaller text keys.
  EXPECT_EQ(ComplementDigits("-0123.45"), " 9876.54");
  ListSortState s;
  // A click on a new column selects it with order 0; a second click on the same column switches to
  // order 1.
  s.Click(8);
  EXPECT_EQ(s.column, 8);
  EXPECT_EQ(s.order, 0);
  s.Click(8);
  EXPECT_EQ(s.order, 1);
  s.Click(3);
  EXPECT_EQ(s.column, 3);
  EXPECT_EQ(s.order, 0);
}

// The target is built in the folder of names[self] with ".mp3" appended. A name already used in
// that folder, in any letter case, is a Duplicate. Its own name, and a name found only in another
// folder, are both fine. The "?" is replaced by "_" and flagged.
TEST(QuickRename, Cases) {
  const QStringList names = {"/m/a/One.mp3", "/m/a/Two.mp3", "/m/b/three.mp3"};
  struct Case {
    QString typed;
    int self;
    QuickRenameResult::Outcome outcome;
    QString target;
    bool replaced;
  } cases[] = {
      {"New", 0, QuickRenameResult::Rename, "/m/a/New.mp3", false},
      {"two", 0, QuickRenameResult::Duplicate, "/m/a/two.mp3", false},     // another file, any case
      {"One", 0, QuickRenameResult::Rename, "/m/a/One.mp3", false},       // its own name is fine
      {"three", 0, QuickRenameResult::Rename, "/m/a/three.mp3", false},   // same name in another folder
      {"a?b", 1, QuickRenameResult::Rename, "/m/a/a_b.mp3", true},
      {"song.mp3", 1, QuickRenameResult::Rename, "/m/a/song.mp3.mp3", false},
      {"", 1, QuickRenameResult::Empty, "", false},
  };
  for (const Case& c : cases) {
    const QuickRenameResult r = CheckQuickRename(c.typed, c.self, names);
    EXPECT_EQ(r.outcome, c.outcome) << c.typed.toStdString();
    if (c.outcome != QuickRenameResult::Empty) EXPECT_EQ(r.target, c.target) << c.typed.toStdString();
    EXPECT_EQ(r.invalidReplaced, c.replaced) << c.typed.toStdString();
  }
  const QuickRenameResult r = CheckQuickRename("a?b", 1, names);
  EXPECT_EQ(r.rowText, "a_b");
  // Counts the characters of rowText: "a_b" has 3.
  EXPECT_EQ(QuickRenameLengthText(r), "Length of filename: 3 char.");

  testsupport::ScriptedDialogs dialogs;
  ShowQuickRenameDuplicate(names[0]);
  ShowInvalidCharsWarning();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0].title, "Could not rename");
  EXPECT_EQ(dialogs.messages[0].prompt, "File: /m/a/One.mp3\rcould not be renamed. Filename is already used.");
  EXPECT_EQ(dialogs.messages[1].title, "Wrong character");
  // ShowInvalidCharsWarning only shows the message; the global flag stays false.
  EXPECT_FALSE(InvalidCharsReplaced);
}

}  // namespace
