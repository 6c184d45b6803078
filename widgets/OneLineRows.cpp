/*
 * Rewrites a string so that it draws on one line, and gives a view a delegate that draws its
 * string cells through that rewrite, unwrapped and cut at the right with an ellipsis. Only drawing
 * is changed: displayText and initStyleOption adjust the text and style option, and the model's
 * data stays as it was.
 */
#include "widgets/OneLineRows.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>

namespace {

constexpr char16_t kLineBreakMark = 0x21B5;
constexpr char16_t kDeleteMark = 0x2421;

class OneLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The base turns LF into a line separator, which the style then lays out
  // as a new line; the text is taken before that.
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    // Only strings are rewritten; numbers, dates and other values keep the base class's locale
    // formatting.
    if (value.userType() == QMetaType::QString) return OneLineText(value.toString());
    return QStyledItemDelegate::displayText(value, locale);
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Without clearing this, text with spaces could still wrap onto a second line in a tall row.
    option->features &= ~QStyleOptionViewItem::WrapText;
    // A mode the view already chose is kept; only ElideNone is replaced, since it would let the
    // text run past the cell.
    if (option->textElideMode == Qt::ElideNone) option->textElideMode = Qt::ElideRight;
  }
};

}  // namespace

QString OneLineText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    // A CR LF pair gives one mark, and the LF is skipped: "a\r\nb" becomes three characters,
    // "a↵b".
    if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
      out += QChar(kLineBreakMark);
      ++i;
    } else if (c == u'\r' || c == u'\n' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      out += QChar(kLineBreakMark);
    } else if (c < 0x20) {
      // For example, tab (0x09) becomes U+2409.
      out += QChar(static_cast<char16_t>(0x2400 + c));
    } else if (c == 0x7F) {
      out += QChar(kDeleteMark);
    } else if (c >= 0x80 && c < 0xA0) {
      out += QChar(QChar::ReplacementCharacter);
    } else {
      out += QChar(c);
    }
  }
  return out;
}

void ShowRowsOnOneLine(QAbstractItemView* view) {
  if (!view) return;
  // The view is the delegate's parent, so the delegate is deleted with it.
  view->setItemDelegate(new OneLineDelegate(view));
  view->setTextElideMode(Qt::ElideRight);
}
