#pragma once
// The comment list of the ID3v2 editors (single-file and multi-file) and what
// their comment dialogs do with it. A row is a comment: text = descriptor,
// sub-item 1 = three-letter language code, sub-item 2 = the comment with each
// line break held as one line feed. A row is found by the exact pair of
// descriptor and language code.
//
// The logic works on the CommentList facade, so it can be tested without a
// window, and both editors share it; widgets/TreeCommentList.h puts the facade
// over the editors' list, whose columns are Descriptor, Language, Comment.
#include "services/modBase.h"
#include <QPersistentModelIndex>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ID3V2;
class V2Frame;

namespace commentrows {

struct CommentRow {
  QString descriptor;
  QString language;
  QString comment;
  bool operator==(const CommentRow& o) const {
    return descriptor == o.descriptor && language == o.language && comment == o.comment;
  }
};

// Rows addressed 0-based.
class CommentList {
 public:
  virtual ~CommentList() = default;
  virtual int Count() const = 0;
  virtual CommentRow Row(int i) const = 0;
  virtual void SetRow(int i, const CommentRow& row) = 0;
  virtual void AppendRow(const CommentRow& row) = 0;
  virtual void RemoveRow(int i) = 0;
  virtual void InsertRow(int i, const CommentRow& row) = 0;
};

class VectorCommentList : public CommentList {
 public:
  std::vector<CommentRow> rows;
  int Count() const override { return static_cast<int>(rows.size()); }
  CommentRow Row(int i) const override { return rows.at(static_cast<size_t>(i)); }
  void SetRow(int i, const CommentRow& row) override { rows.at(static_cast<size_t>(i)) = row; }
  void AppendRow(const CommentRow& row) override { rows.push_back(row); }
  void RemoveRow(int i) override { rows.erase(rows.begin() + i); }
  void InsertRow(int i, const CommentRow& row) override { rows.insert(rows.begin() + i, row); }
};

using ::TrimBlanks;  // blanks are spaces only

// The language code of a selected entry's text: its first three characters,
// "eng" when nothing is selected (empty text).
QString LanguageCode(const QString& languageEntryText);

// The first row, from the top, whose descriptor equals `descriptor` and whose
// language equals `language` (both exact); -1 when there is none.
int FindRow(const CommentList& list, const QString& descriptor, const QString& language);

// A comment as the dialog's box shows it: every CR LF pair becomes one LF,
// then every LF a CR LF pair.
QString CommentForEditing(const QString& rowComment);

// The row a comment dialog was opened on. OK changes that row (whatever its
// descriptor and language are now), and the row keeps its own language code
// (one the list does not have, or has in another case) unless the user picks
// another entry than the one shown at opening.
class OpenedRow {
 public:
  // The row at `index`, whose language code is `language`; `shownIndex` is
  // the language entry the dialog shows for it (-1: none, the list lacks the
  // code), so that any entry the user then picks is a change.
  // widgets/TreeCommentList.h opens a row of the dialog's controls.
  void Open(const QPersistentModelIndex& index, const QString& language, int shownIndex);
  // The row's index now, or -1 when none was opened or it is gone.
  int Row() const;
  // The language code to store with the entry `languageIndex` now chosen,
  // whose text is `languageEntryText`.
  QString Language(int languageIndex, const QString& languageEntryText) const;
  // The row's code has no entry and none was picked: nothing was chosen
  // that could be remembered as the last used language.
  bool KeepsUnlistedLanguage(int languageIndex) const {
    return Row() >= 0 && languageIndex < 0 && languageIndex == shownIndex_;
  }

 private:
  QPersistentModelIndex index_;
  QString language_;
  int shownIndex_ = -1;
};

enum class AcceptResult {
  Stored,        // the row was updated or appended
  EmptyComment,  // the trimmed comment is empty: "Please enter a comment", the dialog stays
  KeptOther,     // another row has the key and the user keeps it: nothing changed, the dialog stays
};

// A tag holds one comment of each descriptor and language, so the list holds
// one row of each: a row given the key of another row replaces that row.
struct KeyClash {
  // Asked before the row `holder`, which has the key already, is replaced;
  // false keeps it and changes nothing. Unset: replaced without asking.
  std::function<bool(const CommentRow& holder)> mayReplace;
  // Takes row `i` out of the list when an edited row takes its key (the
  // single-file editor marks that row's frame for removal); unset: RemoveRow.
  std::function<void(int i)> remove;
};

// The question before a row is replaced, through ShowMsg (Yes/No); true for Yes.
bool AskReplace(const CommentRow& holder);

// The comment dialogs' OK after the language setting is written: carriage
// returns leave the comment (line feeds stay), an empty comment is refused
// unless `emptyAllowed` (the multi-file dialog's remove-only mode, which
// stores an empty comment), and the row keyed by the trimmed descriptor and
// the language code (LanguageCode of the entry text) is updated or appended
// with the trimmed comment. A dialog opened on a row (`opened`, with the
// language entry `languageIndex` now chosen) changes that row instead. When
// the key is one another row has (a new comment's, or an edited row's new
// key), `clash` decides: that row is replaced (updated by a new comment,
// removed for an edited row, which takes its key) or everything stays.
// `rowIndex` receives the row's index when stored.
AcceptResult AcceptComment(CommentList& list, const QString& descriptorText, const QString& languageEntryText,
                           const QString& commentText, bool emptyAllowed = false, int* rowIndex = nullptr,
                           const OpenedRow* opened = nullptr, int languageIndex = -1, const KeyClash& clash = {});

// Moves row i to the top (nothing for the first row or an invalid index);
// returns whether it moved.
bool MoveToTop(CommentList& list, int i);

// --- Rows and COMM frames ------------------------------------------------------
// A COMM frame as a row: decoded descriptor and comment, the language code as stored.
CommentRow RowOfFrame(const V2Frame& comm);

// 1-based position of the first COMM frame of `tag` whose decoded descriptor
// equals `descriptor` and whose language equals `language` (exact), skipping
// frames already marked for removal when `skipRemoved`; 0 when none.
int FindCommentFrame(const ID3V2& tag, const QString& descriptor, const QString& language,
                     bool skipRemoved = false);

// A new COMM frame for `row` in a tag of `version` (3 or 4): descriptor and
// comment stored by the text rule (ISO-8859-1 when they fit, else UTF-16 in
// v2.3, UTF-8 in v2.4); the language "eng" when the row has none; marked for
// removal when `remove`.
std::shared_ptr<V2Frame> MakeCommentFrame(const CommentRow& row, uint8_t version, bool remove = false);

}  // namespace commentrows
