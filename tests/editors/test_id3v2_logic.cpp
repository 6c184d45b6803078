// The ID3v2 editor's logic without its window: the comment language list,
// the comment rows both comment dialogs share, and how boxes map onto frame
// texts (track parts, genres, recording time, date versions, ID3v1 track).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTreeWidget>

#include "widgets/TreeCommentList.h"
#include "tagfields/ID3V2Fields.h"
#include "tagfields/Languages.h"
#include "services/modBase.h"
#include "tagmodel/ID3V2.h"
#include "tagmodel/TextCodec.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace commentrows;

TEST(Id3v2Languages, TableKeepsItsOrderAndTexts) {
  const QStringList& l = languages::Entries();
  ASSERT_EQ(l.size(), 422);
  EXPECT_EQ(l.at(0), "ach - Acoli");
  EXPECT_EQ(l.at(104), "eng - English");
  EXPECT_EQ(l.at(421), "zun - Zuni");
  // Entries the list spells its own way, kept as they are.
  for (const char* e : {"bel - Byelorussian", "glg - Gallegan", "afa - Afro-Asiatic (Other)", "esl - Spanish",
                        "iro - Iroquoian uages", "nso - Sotho, Northern ", "vol - Volap&uuml;k", "swz - Swazi",
                        "mkh - Mon-Kmer (Other)", "tut - Altaic (Other)"})
    EXPECT_TRUE(l.contains(QString::fromLatin1(e))) << e;
  // Alphabetical by code, but "swz" between "ssw" and "suk".
  const int ssw = languages::IndexOfCode(QStringLiteral("ssw"));
  EXPECT_EQ(languages::Code(ssw + 1), "swz");
  EXPECT_EQ(languages::Code(ssw + 2), "suk");
  for (int i = 1; i < l.size(); ++i) {
    if (l.at(i).left(3) == "swz" || l.at(i).left(3) == "suk") continue;
    EXPECT_LT(l.at(i - 1).left(3) == "swz" ? QStringLiteral("ssw") : l.at(i - 1).left(3), l.at(i).left(3)) << i;
  }
  EXPECT_EQ(languages::IndexOfCode(QStringLiteral("ENG")), -1);
  EXPECT_EQ(languages::IndexOfCode(QStringLiteral("ENG"), Qt::CaseInsensitive), 104);
  EXPECT_EQ(languages::CodeOfEntry(QString()), "eng");
  EXPECT_EQ(languages::CodeOfEntry(QStringLiteral("deu - German")), "deu");
}

TEST(Id3v2CommentRows, DialogOkUpdatesOrAppendsByDescriptorAndLanguage) {
  VectorCommentList list;
  list.rows = {{"a", "eng", "one"}, {"A", "eng", "two"}};
  // Same key: updated in place; blanks around the descriptor and comment go.
  EXPECT_EQ(AcceptComment(list, "  a ", "eng - English", " changed "), AcceptResult::Stored);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Row(0), (CommentRow{"a", "eng", "changed"}));
  // Case counts: a descriptor differing only in case is another row; so is another language.
  int at = -1;
  AcceptComment(list, "a", "deu - German", "drei", false, &at);
  EXPECT_EQ(at, 2);
  // No language selected: "eng", never an empty language.
  AcceptComment(list, "new", QString(), "x", false, &at);
  EXPECT_EQ(list.Row(at).language, "eng");
  // A two-line comment typed with CR LF reaches the row with one LF; tabs stay.
  AcceptComment(list, "two", "eng - English", "line 1\r\n\tline 2\r\n", false, &at);
  EXPECT_EQ(list.Row(at).comment, "line 1\n\tline 2\n");
  // Blanks only: refused, nothing written.
  const int before = list.Count();
  EXPECT_EQ(AcceptComment(list, "b", "eng - English", "  \r "), AcceptResult::EmptyComment);
  EXPECT_EQ(list.Count(), before);
  // The multi-file dialog's remove-only mode stores an empty comment.
  EXPECT_EQ(AcceptComment(list, "b", "eng - English", "", true, &at), AcceptResult::Stored);
  EXPECT_EQ(list.Row(at), (CommentRow{"b", "eng", ""}));

  EXPECT_EQ(CommentForEditing("a\nb\r\nc"), "a\r\nb\r\nc");
  EXPECT_TRUE(MoveToTop(list, 2));
  EXPECT_EQ(list.Row(0).descriptor, "a");
  EXPECT_EQ(list.Row(0).language, "deu");
  EXPECT_FALSE(MoveToTop(list, 0));
}

// One row per descriptor and language: a new comment or an edited row that
// gets the key of another row replaces that row only when `mayReplace` says
// yes, and asks nothing when no other row has the key.
TEST(Id3v2CommentRows, KeyOfAnotherRowIsTakenOnlyWhenAllowed) {
  const std::vector<CommentRow> start{{"", "eng", "Plain"}, {"", "XXX", "unknown"}, {"d2", "deu", "second"}};
  const struct {
    const char* what;
    int opened;  // -1: a new comment
    const char* descriptor;
    const char* language;
    bool yes;
    AcceptResult result;
    std::vector<CommentRow> rows;
    const char* asked;  // the comment of the row asked about, nullptr: no question
  } cases[] = {
      {"edit takes another row's key, yes", 2, " ", "eng - English", true, AcceptResult::Stored,
       {{"", "XXX", "unknown"}, {"", "eng", "new"}}, "Plain"},
      {"edit takes another row's key, no", 2, "", "eng - English", false, AcceptResult::KeptOther, start, "Plain"},
      {"edit keeps its own key", 2, "d2", "deu - German", false, AcceptResult::Stored,
       {{"", "eng", "Plain"}, {"", "XXX", "unknown"}, {"d2", "deu", "new"}}, nullptr},
      {"edit to a free key", 0, "free", "eng - English", false, AcceptResult::Stored,
       {{"free", "eng", "new"}, {"", "XXX", "unknown"}, {"d2", "deu", "second"}}, nullptr},
      {"edit takes the key of a later row, yes", 0, "d2", "deu - German", true, AcceptResult::Stored,
       {{"d2", "deu", "new"}, {"", "XXX", "unknown"}}, "second"},
      {"new comment with a key in use, yes", -1, "d2", "deu - German", true, AcceptResult::Stored,
       {{"", "eng", "Plain"}, {"", "XXX", "unknown"}, {"d2", "deu", "new"}}, "second"},
      {"new comment with a key in use, no", -1, "d2", "deu - German", false, AcceptResult::KeptOther, start, "second"},
      {"new comment, case differs", -1, "D2", "deu - German", false, AcceptResult::Stored,
       {{"", "eng", "Plain"}, {"", "XXX", "unknown"}, {"d2", "deu", "second"}, {"D2", "deu", "new"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The dialogs' list: a tree, whose rows an opened dialog follows.
    QTreeWidget tree;
    TreeCommentList list(&tree);
    for (const CommentRow& row : start) list.AppendRow(row);
    QComboBox languageList;
    languageList.addItems(languages::Entries());
    OpenedRow opened;
    if (c.opened >= 0) OpenRow(opened, &tree, c.opened, start[static_cast<size_t>(c.opened)].language, &languageList);
    languageList.setCurrentIndex(languageList.findText(QString::fromLatin1(c.language)));
    std::vector<CommentRow> asked;
    std::vector<int> removed;
    KeyClash clash;
    clash.mayReplace = [&](const CommentRow& holder) {
      asked.push_back(holder);
      return c.yes;
    };
    clash.remove = [&](int i) {
      removed.push_back(i);
      list.RemoveRow(i);
    };
    int at = -1;
    const AcceptResult r = AcceptComment(list, c.descriptor, c.language, " new ", false, &at,
                                         c.opened >= 0 ? &opened : nullptr, languageList.currentIndex(), clash);
    EXPECT_EQ(r, c.result);
    std::vector<CommentRow> rows;
    for (int i = 0; i < list.Count(); ++i) rows.push_back(list.Row(i));
    EXPECT_EQ(rows, c.rows);
    if (c.asked) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].comment, c.asked);
    } else {
      EXPECT_TRUE(asked.empty());
    }
    // A new comment replaces the row in place; only an edit takes rows out.
    if (c.opened < 0 || r != AcceptResult::Stored) {
      EXPECT_TRUE(removed.empty());
    }
    if (r == AcceptResult::Stored) {
      EXPECT_EQ(list.Row(at).comment, "new");
    }
  }
  // Without a question to ask, a new comment replaces the row of its key, as before.
  VectorCommentList list;
  list.rows = start;
  EXPECT_EQ(AcceptComment(list, "d2", "deu - German", "x"), AcceptResult::Stored);
  EXPECT_EQ(list.Row(2), (CommentRow{"d2", "deu", "x"}));
}

TEST(Id3v2CommentRows, CommentFramesFoundByDecodedDescriptorAndStoredByTheTextRule) {
  BuildLookupTables();
  ID3V2 tag;
  auto utf16 = std::make_shared<V2LDCFrame>();
  utf16->FrameHeader_FrameID("COMM");
  utf16->Lan("eng");
  id3text::SetFrameText(*utf16, QString::fromUtf8("Beschreibung \xE2\x9C\x93"), QStringLiteral("x"), 3);
  tag.Add(utf16, QString(), true);
  EXPECT_EQ(FindCommentFrame(tag, QString::fromUtf8("Beschreibung \xE2\x9C\x93"), "eng"), 1);
  EXPECT_EQ(FindCommentFrame(tag, QString::fromUtf8("Beschreibung \xE2\x9C\x93"), "deu"), 0);
  utf16->Remove(true);
  EXPECT_EQ(FindCommentFrame(tag, QString::fromUtf8("Beschreibung \xE2\x9C\x93"), "eng", true), 0);

  auto f = MakeCommentFrame({"d", "", QString::fromUtf8("caf\xC3\xA9")}, 4);
  EXPECT_EQ(f->Lan(), "eng");
  EXPECT_EQ(f->TextEnc(), 0);  // fits ISO-8859-1
  EXPECT_EQ(f->Content(), "caf\xE9");
  auto g = MakeCommentFrame({"d", "deu", QString::fromUtf8("\xE2\x98\x83")}, 4);
  EXPECT_EQ(g->TextEnc(), 3);
  EXPECT_EQ(RowOfFrame(*g), (CommentRow{"d", "deu", QString::fromUtf8("\xE2\x98\x83")}));
}

TEST(Id3v2Fields, TrackGenreAndDateParts) {
  using namespace v2fields;
  struct {
    const char* in;
    const char* before;
    const char* after;
    bool slash;
  } slash[] = {{"5/12", "5", "12", true}, {"5", "5", "", false}, {"/12", "", "12", true}, {"5/12/3", "5", "12/3", true}};
  for (const auto& c : slash) {
    const auto p = SplitSlash(QString::fromLatin1(c.in));
    EXPECT_EQ(p.before, c.before) << c.in;
    EXPECT_EQ(p.after, c.after) << c.in;
    EXPECT_EQ(p.hasSlash, c.slash) << c.in;
  }
  EXPECT_EQ(JoinSlash("5", "12"), "5/12");
  EXPECT_EQ(JoinSlash("", "12"), "/12");
  EXPECT_EQ(JoinSlash("5", ""), "5");

  const QChar nul(0);
  EXPECT_EQ(GenreValues(QStringLiteral("Rock") + nul + QStringLiteral(" Pop ")), (QStringList{"Rock", "Pop"}));
  EXPECT_EQ(GenreValues(QStringLiteral("Rock") + nul), (QStringList{"Rock"}));
  EXPECT_EQ(GenreValues(nul + QStringLiteral("Pop")), (QStringList{"", "Pop"}));
  EXPECT_EQ(GenreValues(QStringLiteral("(17)")), (QStringList{"(17)"}));
  EXPECT_EQ(JoinGenres({"Rock", "Pop"}), QStringLiteral("Rock") + nul + QStringLiteral("Pop"));
  // v2.3 has no multi-value texts: one text, every genre by its name.
  BuildLookupTables();
  EXPECT_EQ(JoinGenres({"Rock", "Pop"}, 3), "Rock/Pop");
  EXPECT_EQ(JoinGenres({"17", "(13)", "(RX)", "Own"}, 3), "Rock/Pop/Remix/Own");
  EXPECT_EQ(JoinGenres({"17"}, 3), "17");
  EXPECT_EQ(JoinGenres({}, 3), "");
  EXPECT_EQ(JoinValuesFor23({"A", "17"}, false), "A/17");

  struct {
    const char* tdrc;
    const char* year;
    const char* ddmm;
    const char* hhmm;
  } split[] = {{"2001-05-21T13:45", "2001", "2105", "1345"},
               {"2001-05-21T13:45:30", "2001", "2105", "1345"},
               {"2001-05", "2001", "0005", ""},
               {"2001-05-21T13", "2001", "2105", "1300"},
               {"2001", "2001", "", ""}};
  for (const auto& c : split) {
    const auto t = SplitRecordingTime(QString::fromLatin1(c.tdrc));
    EXPECT_EQ(t.year, c.year) << c.tdrc;
    EXPECT_EQ(t.ddmm, c.ddmm) << c.tdrc;
    EXPECT_EQ(t.hhmm, c.hhmm) << c.tdrc;
  }

  struct {
    const char *year, *ddmm, *hhmm, *out;
  } compose[] = {{"2001", "", "", "2001"},           {"2001", "0003", "", "2001-03"},
                 {"2001", "1500", "", "2001"},       {"2001", "1503", "", "2001-03-15"},
                 {"2001", "0307", "945", "2001-07-03T09:45"}, {"2001", "0003", "945", "2001-03"},
                 {"7", "", "", "0007"},              {"", "0307", "945", ""}};
  for (const auto& c : compose)
    EXPECT_EQ(ComposeRecordingTime(c.year, c.ddmm, c.hhmm), c.out) << c.year << " " << c.ddmm << " " << c.hhmm;

  EXPECT_EQ(Pad4("7"), "0007");
  EXPECT_EQ(Pad4("98"), "0098");
  EXPECT_EQ(Pad4("1998"), "1998");

  EXPECT_EQ(DateVersion(3, "4"), 3);
  EXPECT_EQ(DateVersion(4, "3"), 4);
  EXPECT_EQ(DateVersion(0, "3"), 3);
  EXPECT_EQ(DateVersion(0, "4"), 4);
  EXPECT_EQ(DateVersion(0, "x"), 4);
  EXPECT_EQ(DateVersion(2, "3"), 0);

  // A track number above 255 does not fit the ID3v1 byte: no track.
  EXPECT_EQ(V1TrackOf("5"), 5);
  EXPECT_EQ(V1TrackOf("255"), 255);
  EXPECT_EQ(V1TrackOf("256"), 0);
  EXPECT_EQ(V1TrackOf("1000"), 0);
  EXPECT_EQ(V1TrackOf("12a"), 12);
  EXPECT_EQ(V1TrackOf(""), 0);
}
