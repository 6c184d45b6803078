/*
 * Holds the rules the comment dialogs apply to a CommentList, and the conversion between rows and
 * COMM frames. AcceptComment is the centre of it. It normalises the comment and takes the row's
 * language from an OpenedRow when a dialog edits a row. It keeps one row per descriptor and
 * language pair by asking through KeyClash before it replaces or removes a row that already has
 * the key. FindRow and FindCommentFrame match the same exact pair, one in the list and one in a
 * tag.
 */
#include "tagfields/CommentRows.h"

#include "tagfields/Languages.h"

#include "tagmodel/ID3V2.h"
#include "tagmodel/TextCodec.h"

namespace commentrows {

QString LanguageCode(const QString& languageEntryText) { return languages::CodeOfEntry(languageEntryText); }

int FindRow(const CommentList& list, const QString& descriptor, const QString& language) {
  for (int i = 0; i < list.Count(); ++i) {
    const CommentRow r = list.Row(i);
    if (r.descriptor == descriptor && r.language == language) return i;
  }
  return -1;
}

// The collapse comes first so that a CR LF already present does not turn into CR CR LF:
// "a\r\nb\nc" becomes "a\nb\nc", then "a\r\nb\r\nc".
QString CommentForEditing(const QString& rowComment) {
  QString t = rowComment;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return t;
}

// A persistent index turns invalid when its row leaves the model, so an opened row that is gone
// reads as -1 and AcceptComment treats the OK as a new comment.
int OpenedRow::Row() const { return index_.isValid() ? index_.row() : -1; }

void OpenedRow::Open(const QPersistentModelIndex& index, const QString& language, int shownIndex) {
  index_ = index;
  language_ = language;
  shownIndex_ = shownIndex;
}

QString OpenedRow::Language(int languageIndex, const QString& languageEntryText) const {
  // The stored code wins only while the opened row exists, the chosen entry is still the one shown
  // at opening, and the code is not empty; any other choice takes the entry's own code.
  if (Row() >= 0 && languageIndex == shownIndex_ && !language_.isEmpty()) return language_;
  return LanguageCode(languageEntryText);
}

bool AskReplace(const CommentRow& holder) {
  const QChar cr(13);
  QString prompt = QStringLiteral("There is already a comment with the descriptor \"") + holder.descriptor +
                   QStringLiteral("\" and the language \"") + holder.language + QLatin1Char('"');
  // The editor is hidden behind the dialog: the comment itself says which one would go.
  QString shown = holder.comment.section(QLatin1Char('\n'), 0, 0);
  // Only the first line is shown, and "..." marks a cut, either past 60 characters or because more
  // lines follow: "abc\ndef" shows "abc...". So shown stays empty only for an empty comment.
  if (shown.size() > 60 || shown.size() < holder.comment.size()) shown = shown.left(60) + QStringLiteral("...");
  if (shown.isEmpty()) prompt += QLatin1Char('.');
  else prompt += QLatin1Char(':') + cr + shown;
  prompt += cr + QStringLiteral("Replace it?");
  Answer = ShowMsg(prompt, 4 + 32 + 256, QStringLiteral("Replace comment?"));
  return Answer == 6;
}

AcceptResult AcceptComment(CommentList& list, const QString& descriptorText, const QString& languageEntryText,
                           const QString& commentText, bool emptyAllowed, int* rowIndex, const OpenedRow* opened,
                           int languageIndex, const KeyClash& clash) {
  QString comment = commentText;
  comment.remove(QLatin1Char('\r'));
  comment = TrimBlanks(comment);
  if (comment.isEmpty() && !emptyAllowed) return AcceptResult::EmptyComment;
  const int edited = opened ? opened->Row() : -1;
  const bool editing = edited >= 0 && edited < list.Count();
  const CommentRow row{TrimBlanks(descriptorText),
                       editing ? opened->Language(languageIndex, languageEntryText) : LanguageCode(languageEntryText),
                       comment};
  auto sameKey = [&row](const CommentRow& r) { return r.descriptor == row.descriptor && r.language == row.language; };

  if (!editing) {
    const int i = FindRow(list, row.descriptor, row.language);
    if (i >= 0 && clash.mayReplace && !clash.mayReplace(list.Row(i))) return AcceptResult::KeptOther;
    if (i >= 0) list.SetRow(i, row);
    else list.AppendRow(row);
    if (rowIndex) *rowIndex = i >= 0 ? i : list.Count() - 1;
    return AcceptResult::Stored;
  }

  // An edited row that keeps its key stays what it is; one that takes the key
  // of other rows replaces them, once the user agrees.
  std::vector<int> holders;
  if (!sameKey(list.Row(edited)))
    for (int i = 0; i < list.Count(); ++i)
      if (i != edited && sameKey(list.Row(i))) holders.push_back(i);
  // Only the first holder is asked about; a Yes removes every holder.
  if (!holders.empty() && clash.mayReplace && !clash.mayReplace(list.Row(holders.front())))
    return AcceptResult::KeptOther;
  int at = edited;
  // Holders are removed from the last one upward so the indices still to remove stay valid, and
  // each holder above the edited row moves that row up: edited 3 with holders 1 and 5 ends at 2.
  for (auto it = holders.rbegin(); it != holders.rend(); ++it) {
    if (clash.remove) clash.remove(*it);
    else list.RemoveRow(*it);
    if (*it < edited) --at;
  }
  list.SetRow(at, row);
  if (rowIndex) *rowIndex = at;
  return AcceptResult::Stored;
}

bool MoveToTop(CommentList& list, int i) {
  if (i <= 0 || i >= list.Count()) return false;
  const CommentRow r = list.Row(i);
  // Inserting at 0 moves the original from i to i + 1, which is why that index is removed: for i =
  // 2 the copy goes to 0 and the old row at 3 goes.
  list.InsertRow(0, r);
  list.RemoveRow(i + 1);
  return true;
}

CommentRow RowOfFrame(const V2Frame& comm) {
  return {id3text::FrameDescriptor(comm), id3text::FromLatin1(comm.Lan()), id3text::FrameText(comm)};
}

int FindCommentFrame(const ID3V2& tag, const QString& descriptor, const QString& language, bool skipRemoved) {
  int pos = 0;
  for (const V2Frame& f : tag) {
    // The position is counted before the checks, so it counts every frame, COMM or not and marked
    // for removal or not.
    ++pos;
    if (f.FrameHeader_FrameID() != "COMM" || (skipRemoved && f.Remove())) continue;
    if (id3text::FrameDescriptor(f) == descriptor && id3text::FromLatin1(f.Lan()) == language) return pos;
  }
  return 0;
}

std::shared_ptr<V2Frame> MakeCommentFrame(const CommentRow& row, uint8_t version, bool remove) {
  auto f = std::make_shared<V2LDCFrame>();
  f->FrameHeader_FrameID("COMM");
  f->Lan(id3text::Latin1Bytes(row.language.isEmpty() ? QString::fromLatin1(languages::kDefaultCode)
                                                     : row.language));
  id3text::SetFrameText(*f, row.descriptor, row.comment, version);
  f->Remove(remove);
  return f;
}

}  // namespace commentrows
