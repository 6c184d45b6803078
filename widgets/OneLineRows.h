#pragma once
// The report lists of the editors show what a frame holds as it is: raw
// bytes of a picture, comments typed over several lines, e-mail fields from
// other programs. A row drawn over many lines grows taller than its list and
// takes its ID and check box out of reach, where a key can still untick them.
#include <QString>

class QAbstractItemView;

// `text` as a one-line row draws it: each line break (CR, LF, CR LF, NEL,
// U+2028, U+2029) becomes U+21B5, each other C0 control its control picture
// (U+2400 + code), DEL U+2421 and each other C1 control U+FFFD.
QString OneLineText(const QString& text);

// Every row of `view` (which draws with the default delegate) is drawn on one
// line: its text as OneLineText gives it, cut at the column's width with an
// ellipsis. What the rows hold is left as it is; only the drawing changes.
void ShowRowsOnOneLine(QAbstractItemView* view);
