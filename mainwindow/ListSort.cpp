/*
 * Turns cell texts into sort keys and orders rows by them. NumericSortKey reads a number in the
 * system locale or the C locale and writes it as a fixed-width digit string whose text order is
 * its numeric order. SortPermutation stable-sorts row indexes by their keys using CompareSortText,
 * which compares without regard to case first and by code on ties.
 */
#include "mainwindow/ListSort.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// A number as the user writes it (blanks around it allowed); the C locale's
// form is accepted as well, so "2.5" reads on a German desktop too.
bool parseNumber(const QString& text, double* value) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  for (QLocale loc : {QLocale::system(), QLocale::c()}) {
    loc.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = loc.toDouble(t, &ok);
    // Infinity and NaN count as no number, so such a text falls through to the slash test or gets
    // the empty key.
    if (ok && std::isfinite(v)) {
      *value = v;
      return true;
    }
  }
  return false;
}

// 30 integer digits with leading zeros, the separator, 30 decimal places.
QString fixedDigits(double v) {
  QString s = QString::number(v, 'f', 30);  // C form: digits '.' digits
  const int dot = s.indexOf(QLatin1Char('.'));
  QString intPart = s.left(dot);
  const QString frac = s.mid(dot + 1);
  // Padding gives every integer part the same width, so text order equals numeric order: 9 and 10
  // become "0…09" and "0…10".
  if (intPart.size() < 30) intPart = QString(30 - intPart.size(), QLatin1Char('0')) + intPart;
  return intPart + QLocale::system().decimalPoint() + frac;
}

QString keyOf(double v) {
  if (v >= 0) return fixedDigits(v);
  // "&" sorts before every digit, so all negatives come before non-negatives, and complementing
  // reverses their magnitude order: -10 gives "&9…89", which sorts before the "&9…97" of -2.
  return QStringLiteral("&") + ComplementDigits(fixedDigits(-v));
}

}  // namespace

QString ComplementDigits(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c == QLatin1Char('-'))
      c = QLatin1Char(' ');
    else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      c = QLatin1Char(char('9' - (c.unicode() - '0')));
  }
  return out;
}

QString NumericSortKey(const QString& cellText) {
  double v = 0;
  if (parseNumber(cellText, &v)) return keyOf(v);
  const int slash = cellText.indexOf(QLatin1Char('/'));
  if (slash >= 0) {
    if (parseNumber(cellText.left(slash), &v)) return keyOf(v);
    return cellText;
  }
  // The empty key sorts before every number key, so blank or non-numeric cells gather at the top
  // of an ascending sort.
  return QString();
}

int CompareSortText(const QString& a, const QString& b) {
  const int c = a.compare(b, Qt::CaseInsensitive);
  if (c != 0) return c;
  return a.compare(b, Qt::CaseSensitive);
}

std::vector<int> SortPermutation(const std::vector<QString>& keys, bool descending) {
  std::vector<int> perm(keys.size());
  std::iota(perm.begin(), perm.end(), 0);
  // Descending flips the comparison instead of reversing the result, so equal keys keep their list
  // order in both directions.
  std::stable_sort(perm.begin(), perm.end(), [&](int x, int y) {
    const int c = CompareSortText(keys[size_t(x)], keys[size_t(y)]);
    return descending ? c > 0 : c < 0;
  });
  return perm;
}
