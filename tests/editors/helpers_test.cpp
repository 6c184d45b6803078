// The helpers every editor shares: genre lists, type-ahead, key filters,
// field limits, own genres, frame makers and format histories.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "tagfields/FrameMakers.h"
#include "tagfields/Genres.h"
#include "tagfields/OwnGenres.h"
#include "widgets/ComboBoxes.h"
#include "widgets/FormatHistories.h"
#include "widgets/KeyFilters.h"
#include "widgets/OneLineRows.h"
#include "widgets/TextFields.h"
#include "platform/ini.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "tagmodel/ID3V1.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/V2Frames.h"
#include "keyboard.h"
#include "testsupport.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Each test starts with the lookup tables built, no program INI file and an empty INI cache, so
// values written by an earlier test cannot leak in.
class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildLookupTables();
    QFile::remove(ProgramIniFile());
    platform::ini::clearCache();
  }
};

// Types one character into a widget as the keyboard would: the widget gets
// the focus in its active window and the key goes to the focus widget.
void type(QWidget* w, QChar c) {
  // The focus is moved only when needed, so typing several characters keeps the caret and
  // selection the previous key left.
  if (QApplication::focusWidget() != w) testsupport::FocusOn(w);
  testsupport::TypeKeys(QString(c));
}
// Same as type() but for a named key such as Return or Backspace.
void key(QWidget* w, Qt::Key qtKey) {
  if (QApplication::focusWidget() != w) testsupport::FocusOn(w);
  testsupport::KeyClick(qtKey);
}

TEST_F(Helpers, V1GenreListIsSortedWithValues) {
  QComboBox box;
  FillV1GenreList(&box);
  // 127 entries: the "< undefined >" entry, carrying 255, and the 126 genres numbered 0 to 125.
  ASSERT_EQ(box.count(), 127);
  EXPECT_EQ(box.itemText(0), QStringLiteral("< undefined >"));
  EXPECT_EQ(box.itemData(0).toInt(), 255);
  EXPECT_EQ(box.currentIndex(), 0);
  std::vector<int> seen(126, 0);
  for (int i = 1; i < box.count(); ++i) {
    const int n = box.itemData(i).toInt();
    ASSERT_TRUE(n >= 0 && n <= 125);
    ++seen[n];
    EXPECT_EQ(box.itemText(i), V1GenreEntryName(n));
    if (i > 1) EXPECT_TRUE(ComboSortLess(box.itemText(i - 1), box.itemText(i))) << box.itemText(i).toStdString();
  }
  // Every number from 0 to 125 must appear exactly once among the 126 genre entries.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 126);
  EXPECT_LT(box.findText(QStringLiteral("Eurodance")), box.findText(QStringLiteral("Euro-House")));
  EXPECT_LT(box.findText(QStringLiteral("Euro-House")), box.findText(QStringLiteral("Euro-Techno")));
  EXPECT_LT(box.findText(QStringLiteral("acid")), 0);  // exact spelling
  EXPECT_LT(box.findText(QStringLiteral("Acid")), box.findText(QStringLiteral("Acid Jazz")));
  EXPECT_EQ(box.itemData(box.findText(QStringLiteral("Pop/Funk"))).toInt(), 62);
  SelectV1Genre(&box, 62);
  EXPECT_EQ(box.currentText(), QStringLiteral("Pop/Funk"));
  EXPECT_EQ(SelectedV1Genre(&box), 62);
  // 200 has no entry, so the box falls back to index 0 and reads back as 255.
  SelectV1Genre(&box, 200);
  EXPECT_EQ(box.currentIndex(), 0);
  EXPECT_EQ(SelectedV1Genre(&box), 255);

  QComboBox v2;
  FillV2GenreList(&v2);
  // The v2 list has the same count, but its first entry is an empty text instead of the undefined
  // marker.
  ASSERT_EQ(v2.count(), 127);
  EXPECT_EQ(v2.itemText(0), QString());
  EXPECT_EQ(v2.findText(QStringLiteral("< undefined >")), -1);
}

TEST_F(Helpers, SortIgnoresCaseHyphenAndApostrophe) {
  EXPECT_TRUE(ComboSortLess(QStringLiteral("Eurodance"), QStringLiteral("Euro-House")));
  EXPECT_TRUE(ComboSortLess(QStringLiteral("rock"), QStringLiteral("Rock'n'Roll")));
  EXPECT_TRUE(ComboSortLess(QStringLiteral("Rockabilly"), QStringLiteral("Rock'n'Roll")));
  EXPECT_TRUE(ComboSortLess(QString(), QStringLiteral("A")));
  QComboBox box;
  FillV2GenreList(&box);
  // AddSortedItem returns the index it inserted at; "euro-disco" compares as "eurodisco", between
  // "eurodance" and "eurohouse".
  const int at = AddSortedItem(&box, QStringLiteral("euro-disco"));
  EXPECT_EQ(box.itemText(at - 1), QStringLiteral("Eurodance"));
  EXPECT_EQ(box.itemText(at + 1), QStringLiteral("Euro-House"));
}

TEST_F(Helpers, GenreNumberTakesTheSpellingTheBoxesShow) {
  EXPECT_EQ(GenreNumber("Pop/Funk"), 62);
  // Case is ignored, and "Pop & Funk" is accepted as another spelling of 62.
  EXPECT_EQ(GenreNumber("pop/funk"), 62);
  EXPECT_EQ(GenreNumber("Pop & Funk"), 62);
  // A trailing space is not trimmed, so no genre matches and 255 comes back.
  EXPECT_EQ(GenreNumber("Pop/Funk "), 255);
  // Every name the v1 list shows maps back to its own number.
  for (int n = 0; n <= 125; ++n) EXPECT_EQ(GenreNumber(V1GenreEntryName(n).toStdString()), n);
}

TEST_F(Helpers, ComboTypeAheadCompletesFromTheList) {
  QComboBox box;
  SetupEditableCombo(&box);
  box.addItems({QStringLiteral("Rap"), QStringLiteral("Rave"), QStringLiteral("Reggae"), QStringLiteral("Rock"),
                QStringLiteral("Rock & Roll")});
  box.setEditText(QString());
  // The handler sees each key before the box does and may change the edit text and selection
  // itself.
  InstallKeyPress(&box, [&box](int& k) { ComboTypeAhead(&box, k); });
  QLineEdit* edit = box.lineEdit();
  // The box has the focus, not its edit field: the keys reach the box.
  EXPECT_EQ(testsupport::FocusOn(edit), &box);

  type(&box, QLatin1Char('r'));
  // 'r' completes to the first item starting with it and selects the completed tail, so the next
  // key replaces it.
  EXPECT_EQ(edit->text(), QStringLiteral("Rap"));
  EXPECT_EQ(edit->selectedText(), QStringLiteral("ap"));
  type(&box, QLatin1Char('a'));
  EXPECT_EQ(edit->text(), QStringLiteral("Rap"));
  EXPECT_EQ(edit->selectedText(), QStringLiteral("p"));
  type(&box, QLatin1Char('v'));
  // 'v' replaces the selected "p", giving "Rav", which completes to "Rave".
  EXPECT_EQ(edit->text(), QStringLiteral("Rave"));
  EXPECT_EQ(edit->selectedText(), QStringLiteral("e"));
  type(&box, QLatin1Char('x'));
  // No item starts with "Ravx", so the key is simply inserted and nothing is selected.
  EXPECT_EQ(edit->text(), QStringLiteral("Ravx"));

  box.setEditText(QString());
  for (QChar c : QStringLiteral("rock")) type(&box, c);
  // The completion takes the list's spelling, so lower-case "rock" becomes "Rock" with nothing
  // left to select.
  EXPECT_EQ(edit->text(), QStringLiteral("Rock"));
  EXPECT_FALSE(edit->hasSelectedText());

  // Caret in the middle, nothing selected: the whole text plus the key.
  box.setEditText(QStringLiteral("Ro"));
  edit->setCursorPosition(1);
  type(&box, QLatin1Char('c'));
  EXPECT_EQ(edit->text(), QStringLiteral("Rock"));
  EXPECT_EQ(edit->selectedText(), QStringLiteral("k"));

  // Backspace and Enter reach the box untouched; nothing typed is inserted.
  const int count = box.count();
  box.setEditText(QStringLiteral("Zydeco"));
  key(&box, Qt::Key_Return);
  // Return must not add the edit text to the list.
  EXPECT_EQ(box.count(), count);
  key(&box, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), QStringLiteral("Zydec"));
}

TEST_F(Helpers, DigitKeyFilterAndLimitedFields) {
  struct Case {
    int key;
    bool slash;
    int expected;
  } cases[] = {{'0', false, '0'}, {'9', false, '9'}, {'/', false, 0}, {'/', true, '/'}, {'a', false, 0},
               {8, false, 8},     {13, false, 0},   {' ', true, 0},   {'.', true, 0},   {0xE9, false, 0}};
  for (const Case& c : cases) {
    int k = c.key;
    DigitKeyFilter(k, c.slash);
    EXPECT_EQ(k, c.expected) << c.key << " slash " << c.slash;
  }

  QLineEdit track;
  SetupLimitedField(&track, 2);
  InstallKeyPress(&track, [](int& k) { DigitKeyFilter(k); });
  for (QChar c : QStringLiteral("1a2x3")) type(&track, c);
  // With the limit of 2 and the digit filter, "1a2x3" keeps only '1' and '2'.
  EXPECT_EQ(track.text(), QStringLiteral("12"));  // letters refused, the third digit does not fit

  // A stored text longer than the limit is shown whole; typing cannot make it longer.
  QLineEdit comment;
  SetupLimitedField(&comment, 28);
  const QString stored(30, QLatin1Char('c'));
  SetLimitedText(&comment, stored);
  EXPECT_EQ(comment.text(), stored);
  type(&comment, QLatin1Char('d'));
  EXPECT_EQ(comment.text(), stored);
  key(&comment, Qt::Key_Backspace);
  key(&comment, Qt::Key_Backspace);
  key(&comment, Qt::Key_Backspace);
  // Three backspaces take 30 down to 27, so one 'd' fits and the text ends at the limit of 28.
  type(&comment, QLatin1Char('d'));
  EXPECT_EQ(comment.text().size(), 28);
  SetLimitedText(&comment, QStringLiteral("short"));
  for (int i = 0; i < 40; ++i) type(&comment, QLatin1Char('e'));
  EXPECT_EQ(comment.text().size(), 28);
}

TEST_F(Helpers, OwnGenresJoinBothCombosSorted) {
  const QString ini = ProgramIniFile();
  // Keys 1, 2 and 3 are contiguous; key 4 is missing, so the entry at 5 lies past the end of the
  // list.
  WriteINI(QStringLiteral("Genre"), QStringLiteral("1"), QStringLiteral("Krautrock"), ini);
  WriteINI(QStringLiteral("Genre"), QStringLiteral("2"), QStringLiteral("Blues"), ini);
  WriteINI(QStringLiteral("Genre"), QStringLiteral("3"), QString(), ini);
  WriteINI(QStringLiteral("Genre"), QStringLiteral("5"), QStringLiteral("Unreached"), ini);
  QComboBox tcon, single;
  FillV2GenreList(&tcon);
  FillV2GenreList(&single);
  LoadOwnGenres(&tcon, &single);
  for (QComboBox* box : {&tcon, &single}) {
    // Three entries are added to each box: Krautrock, Blues and the empty name at key 3.
    EXPECT_EQ(box->count(), 127 + 3);
    EXPECT_GE(box->findText(QStringLiteral("Krautrock")), 0);
    EXPECT_EQ(box->findText(QStringLiteral("Unreached")), -1);
    int blues = 0, empty = 0;
    for (int i = 0; i < box->count(); ++i) {
      blues += box->itemText(i) == QLatin1String("Blues");
      empty += box->itemText(i).isEmpty();
      // Entries must be in non-decreasing ComboSortLess order, so duplicates are allowed next to
      // each other.
      if (i > 0) EXPECT_FALSE(ComboSortLess(box->itemText(i), box->itemText(i - 1)));
    }
    // Blues is already one of the standard genres, and the empty name doubles the empty first
    // entry, so each appears twice.
    EXPECT_EQ(blues, 2);
    EXPECT_EQ(empty, 2);
  }
  // A genre named as the end marker ends the list.
  WriteINI(QStringLiteral("Genre"), QStringLiteral("2"), QStringLiteral("EndOfGenreDefinition"), ini);
  // The marker at key 2 ends the list there, so only key 1 remains.
  EXPECT_EQ(OwnGenreNames(), QStringList{QStringLiteral("Krautrock")});
}

TEST_F(Helpers, RefusedGenreNamesAndLinkValues) {
  // Refused: an '=' anywhere, a leading '[' or ';', the end marker itself, CR or LF, and a name
  // wholly enclosed in quotes.
  for (const char* bad : {"a=b", "[Section", ";comment", "EndOfGenreDefinition", "two\nlines", "cr\rhere",
                          "\"Live\"", "\"\""})
    EXPECT_FALSE(OwnGenreNameProblem(QString::fromLatin1(bad)).isEmpty()) << bad;
  // The same characters are fine elsewhere: '[' and ';' inside a name, one-sided or inner quotes,
  // and a name that only starts like the marker.
  for (const char* good : {"Krautrock", "Drum & Bass", "a[b]", "x;y", "endofgenredefinition2", "Rock'n'Roll",
                           "\"Live", "Live\"", "\"", "The \"Live\" Set"})
    EXPECT_TRUE(OwnGenreNameProblem(QString::fromLatin1(good)).isEmpty()) << good;
  // The INI file is ISO-8859-1: a name outside it would come back as "?"s.
  for (const char* bad : {"Русский рок", "J-Pop 日本", "Ψυχεδέλεια", "Euro \u20ac"})
    EXPECT_FALSE(OwnGenreNameProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
  for (const char* good : {"Música Popular Brasileira", "Schlager ÄÖÜß", "Chanson française"})
    EXPECT_TRUE(OwnGenreNameProblem(QString::fromUtf8(good)).isEmpty()) << good;
  // Only whole numbers 0 to 125 link, with surrounding spaces allowed; anything out of range,
  // signed, empty, non-numeric, in exponent form or with trailing letters gives 255.
  const std::vector<std::pair<const char*, int>> links = {{"0", 0},     {"62", 62},   {" 17 ", 17}, {"125", 125},
                                                          {"126", 255}, {"255", 255}, {"256", 255}, {"-1", 255},
                                                          {"", 255},    {"abc", 255}, {"1e1", 255}, {"7a", 255}};
  for (const auto& [value, expected] : links)
    EXPECT_EQ(GenreLinkNumber(QString::fromLatin1(value)), expected) << value;
}

TEST_F(Helpers, FrameMakers) {
  auto removed = MakeTextFrame(QStringLiteral("TIT2"), QString(), 3);
  // An empty text makes a frame marked for removal that still carries its ID.
  EXPECT_TRUE(removed->Remove());
  EXPECT_EQ(removed->FrameHeader_FrameID(), "TIT2");
  auto blanks = MakeTextFrame(QStringLiteral("TIT2"), QStringLiteral("   "), 3);
  EXPECT_FALSE(blanks->Remove());
  // Blanks alone are trimmed to empty content, but the frame is kept rather than removed.
  EXPECT_EQ(blanks->Content(), "");
  auto word = MakeTextFrame(QStringLiteral("tit2"), QStringLiteral("  word "), 3);
  EXPECT_EQ(word->Content(), "word");
  // The ID is upper-cased and the trimmed Latin-1 text gets encoding 0.
  EXPECT_EQ(word->TextEnc(), 0);
  EXPECT_EQ(word->FrameHeader_FrameID(), "TIT2");
  // NewTextFrame does not mark an empty text for removal.
  EXPECT_FALSE(NewTextFrame(QStringLiteral("TIT2"), QString(), 3)->Remove());

  // Text that does not fit ISO-8859-1: UTF-16 in a v2.3 tag, UTF-8 in a v2.4 tag.
  const QString greek = QStringLiteral("Ωmega ä");
  auto v3 = MakeTextFrame(QStringLiteral("TPE1"), greek, 3);
  // 'Ω' is outside ISO-8859-1, so a version 3 tag uses encoding 1 and a version 4 tag uses
  // encoding 3; the text reads back unchanged either way.
  EXPECT_EQ(v3->TextEnc(), 1);
  EXPECT_EQ(id3text::FrameText(*v3), greek);
  auto v4 = MakeTextFrame(QStringLiteral("TPE1"), greek, 4);
  EXPECT_EQ(v4->TextEnc(), 3);
  EXPECT_EQ(id3text::FrameText(*v4), greek);
  auto latin = MakeTextFrame(QStringLiteral("TPE1"), QStringLiteral("Motörhead"), 4);
  EXPECT_EQ(latin->TextEnc(), 0);
  // Text that fits ISO-8859-1 stays encoding 0 even in version 4, stored one byte per character,
  // with 'ö' as 0xF6.
  EXPECT_EQ(latin->Content(), "Mot\xF6rhead");

  auto url = MakeWebFrame(QStringLiteral("WOAR"), QStringLiteral(" http://example.org/ "));
  EXPECT_EQ(url->Content(), "http://example.org/");
  EXPECT_FALSE(url->Remove());
  // Web frames are trimmed like text frames, and an empty URL marks the frame for removal.
  EXPECT_TRUE(MakeWebFrame(QStringLiteral("WOAR"), QString())->Remove());
}

// A report row is drawn on one line: breaks and other controls become marks,
// the rest stays as it is.
TEST_F(Helpers, OneLineTextMarksBreaksAndControls) {
  // The mark that stands for every kind of line break.
  const QChar br(0x21B5);
  const struct {
    QString in, out;
  } cases[] = {
      {QStringLiteral("plain \u00e9\u2603"), QStringLiteral("plain \u00e9\u2603")},
      {QStringLiteral("a\nb\r\nc\rd"), QStringLiteral("a") + br + QStringLiteral("b") + br + QStringLiteral("c") + br + QStringLiteral("d")},
      {QStringLiteral("\n\r\r\n\n"), QString(4, br)},  // CR LF is one break, LF CR two
      {QString::fromUtf8("a\xc2\x85" "b\u2028c\u2029d"), QStringLiteral("a") + br + QStringLiteral("b") + br + QStringLiteral("c") + br + QStringLiteral("d")},
      {QString::fromLatin1("\x01\t\x0b\x0c\x1f", 5), QStringLiteral("\u2401\u2409\u240b\u240c\u241f")},
      {QString(QChar(0)) + QStringLiteral("x\x7f"), QStringLiteral("\u2400x\u2421")},
      {QString::fromLatin1("\x80\x9f\xa0"), QStringLiteral("\ufffd\ufffd\u00a0")},
      {QString(), QString()},
  };
  // Besides CR, LF and CR LF, NEL, the line separator and the paragraph separator are breaks; C0
  // controls, tab included, become their control pictures (U+2400 plus the code), DEL becomes
  // U+2421, C1 controls become U+FFFD, and a no-break space stays.
  for (const auto& c : cases) EXPECT_EQ(OneLineText(c.in), c.out) << c.in.toStdString();
}

// A tree whose rows are drawn one line each: a row of forty lines is as high
// as a row of one, its text is drawn marked, and what it holds is unchanged.
TEST_F(Helpers, OneLineRowsKeepTheirText) {
  QTreeWidget tree;
  tree.setColumnCount(2);
  ShowRowsOnOneLine(&tree);
  const QString lines = QStringLiteral("line\n").repeated(40);
  auto* one = new QTreeWidgetItem(&tree, {QStringLiteral("ONE"), QStringLiteral("one line")});
  auto* many = new QTreeWidgetItem(&tree, {QStringLiteral("MANY"), lines});
  for (QTreeWidgetItem* item : {one, many}) item->setCheckState(0, Qt::Checked);
  tree.resize(300, 200);
  tree.show();
  // Row rectangles are only valid once the tree has been laid out and shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  const int h = tree.visualRect(tree.model()->index(0, 1)).height();
  // Under two line spacings means the row was sized for a single line.
  EXPECT_LT(h, 2 * tree.fontMetrics().lineSpacing());
  // The forty-line row must come out exactly as high as the one-line row.
  EXPECT_EQ(tree.visualRect(tree.model()->index(1, 1)).height(), h);
  EXPECT_EQ(many->text(1), lines);
  auto* delegate = qobject_cast<QStyledItemDelegate*>(tree.itemDelegate());
  ASSERT_TRUE(delegate);
  // Only the drawn text is marked; item data keeps the breaks.
  EXPECT_EQ(delegate->displayText(many->data(1, Qt::DisplayRole), QLocale()), OneLineText(lines));
  // Values that are not strings are shown as the default delegate shows them.
  EXPECT_EQ(delegate->displayText(7, QLocale()), QStringLiteral("7"));
}

TEST_F(Helpers, FormatHistories) {
  const QString ini = ProgramIniFile();
  // Keys 0 to 10 give eleven entries, more than a history keeps.
  for (int i = 0; i <= 10; ++i)
    WriteINI(QStringLiteral("FNameToTAG1"), QString::number(i), QStringLiteral("F%1: %A").arg(i), ini);
  QComboBox box;
  SetupEditableCombo(&box);
  LoadFormatList(QStringLiteral("FNameToTAG1"), &box);
  // Only the eight entries a history keeps are loaded.
  ASSERT_EQ(box.count(), 8);
  // The entries kept are those of keys 0 to 7, in key order.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(box.itemText(i), QStringLiteral("F%1: %A").arg(i));

  // Saving clears the section first: removed entries never come back.
  while (box.count() > 2) box.removeItem(2);
  box.setEditText(QStringLiteral("Mine: %A - %T"));
  SaveFormatList(QStringLiteral("FNameToTAG1"), &box);
  QComboBox again;
  LoadFormatList(QStringLiteral("FNameToTAG1"), &again);
  // The edit text becomes the current format but is not added to the list, so two entries remain.
  EXPECT_EQ(again.count(), 2);
  // With "-1" as the default, the reader returns the section's keys, each followed by a NUL: only
  // 0 and 1 remain.
  EXPECT_EQ(ReadINIKeys(QStringLiteral("FNameToTAG1"), QStringLiteral("-1"), ini),
            QStringLiteral("0") + QChar(0) + QStringLiteral("1") + QChar(0));
  EXPECT_EQ(ReadCurrentFormat(QStringLiteral("FNameToTAG1"), QString()), QStringLiteral("Mine: %A - %T"));
  // The current format is also stored under the registry setting named for the section.
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Parameter\\FilenameToTAG1"))), QStringLiteral("Mine: %A - %T"));

  // An empty text keeps the stored current format; an empty list leaves no section.
  box.clear();
  box.setEditText(QString());
  SaveFormatList(QStringLiteral("FNameToTAG1"), &box);
  EXPECT_EQ(ReadCurrentFormat(QStringLiteral("FNameToTAG1"), QString()), QStringLiteral("Mine: %A - %T"));
  // The default "-1" coming back means the section no longer exists.
  EXPECT_EQ(ReadINIKeys(QStringLiteral("FNameToTAG1"), QStringLiteral("-1"), ini), QStringLiteral("-1"));

  // Add keeps eight, the newest first; Remove takes the first equal entry.
  QComboBox hist;
  SetupEditableCombo(&hist);
  for (int i = 1; i <= 8; ++i) hist.addItem(QStringLiteral("f%1").arg(i));
  hist.setEditText(QStringLiteral("new"));
  AddFormatEntry(&hist);
  // Nine texts for eight places: "new" goes first and the last one, f8, is dropped.
  ASSERT_EQ(hist.count(), 8);
  EXPECT_EQ(hist.itemText(0), QStringLiteral("new"));
  EXPECT_EQ(hist.itemText(7), QStringLiteral("f7"));
  EXPECT_EQ(hist.currentText(), QStringLiteral("new"));
  hist.setCurrentIndex(3);
  // After the add, index 3 holds "f3".
  RemoveFormatEntry(&hist);
  EXPECT_EQ(hist.count(), 7);
  EXPECT_EQ(hist.findText(QStringLiteral("f3")), -1);

  EXPECT_EQ(FormatSettingOf(QStringLiteral("Organize")), QStringLiteral("Parameter\\Organize"));
  // Most settings keep the section's name, but some are spelled differently.
  EXPECT_EQ(FormatSettingOf(QStringLiteral("TAG2ToFName")), QStringLiteral("Parameter\\TAG2ToFilename"));
}

// A history grown by hand to 10,000 entries, between other sections of the
// file: opening loads the eight the window keeps, saving leaves exactly
// those (with the window's change) and every other line as it was. Read
// back by python's configparser as well as by our reader.
TEST_F(Helpers, HugeHistoryOpensAndSavesTheEntriesKept) {
  const QString ini = ProgramIniFile();
  for (const char* section : {"TAG2ToFName", "Organize"}) {
    SCOPED_TRACE(section);
    // The comment, blank lines and surrounding sections test that saving rewrites only the history
    // section.
    QByteArray text = "; edited by hand\n[Genre]\n1=Krautrock\n\n[" + QByteArray(section) + "]\n";
    for (int i = 0; i < 10000; ++i) text += QByteArray::number(i) + "=%A - %T " + QByteArray::number(i) + "\n";
    text += "\n[TwoToOne]\nKrautrock=17\n";
    ASSERT_TRUE(testsupport::writeFile(ini, text));
    // The file was written directly, so the cached copy must be dropped before reading.
    platform::ini::clearCache();

    QComboBox box;
    SetupEditableCombo(&box);
    LoadFormatList(QString::fromLatin1(section), &box);
    ASSERT_EQ(box.count(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(box.itemText(i), QStringLiteral("%A - %T %1").arg(i));
    box.setEditText(QStringLiteral("%A\\%B"));
    // The new entry goes first and pushes out the eighth loaded one, leaving "%A\%B" and entries 0
    // to 6.
    AddFormatEntry(&box);
    SaveFormatList(QString::fromLatin1(section), &box);

    const testsupport::RunResult r = testsupport::python(QStringLiteral(R"PY(
import configparser, sys
c = configparser.ConfigParser(interpolation=None, delimiters=("=",), comment_prefixes=(";",))
c.optionxform = str
c.read(sys.argv[1], encoding="latin-1")
for s in c.sections():
    print("[%s]" % s)
    for k, v in c.items(s):
        print("%s=%s" % (k, v))
)PY"),
                                                         {ini});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // configparser drops the comment and blank lines; the new entry is at key 0 and loaded entry i
    // moves to key i + 1.
    QByteArray expected = "[Genre]\n1=Krautrock\n[" + QByteArray(section) + "]\n0=%A\\%B\n";
    for (int i = 0; i < 7; ++i) expected += QByteArray::number(i + 1) + "=%A - %T " + QByteArray::number(i) + "\n";
    expected += "[TwoToOne]\nKrautrock=17\n";
    EXPECT_EQ(r.out, expected);
    QComboBox again;
    LoadFormatList(QString::fromLatin1(section), &again);
    // Our own reader finds the same eight entries, the new one first.
    EXPECT_EQ(again.count(), 8);
    EXPECT_EQ(again.itemText(0), QStringLiteral("%A\\%B"));
  }
}

}  // namespace
