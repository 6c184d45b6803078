/*
 * Compiles a wildcard pattern into pieces separated by stars, then matches texts against them one
 * code point at a time. LikePattern's constructor turns each "?", "#", group or literal into a
 * Token and groups the tokens into pieces. matches() anchors the first piece at the start of the
 * text and the last piece at the end, and places each middle piece at its leftmost fit.
 * LikeCompareText, the search window's pattern preparation and the row walk all build on one
 * compiled LikePattern.
 */
#include "mainwindow/ListSearch.h"

#include <QChar>

namespace {

// Literals are stored folded and each text character is folded before comparing, so "A" and "a"
// match each other.
char32_t fold(char32_t c) { return QChar::toCaseFolded(c); }

// Works in code points rather than UTF-16 units, so a character outside the basic plane counts as
// one for "?" and for piece lengths.
std::u32string toUcs4(const QString& s) {
  const QList<uint> v = s.toUcs4();
  return std::u32string(v.begin(), v.end());
}

}  // namespace

// pieces_ starts with the piece before the first star, so it is empty for a pattern that begins
// with "*".
LikePattern::LikePattern(const QString& pattern) {
  const std::u32string p = toUcs4(pattern);
  pieces_.emplace_back();
  size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    if (c == U'*') {
      hasStar_ = true;
      // Consecutive stars open no empty piece between them, but a leading star still opens a
      // second piece so the empty first one stays as the start anchor: "*ab**c" gives [], [a b],
      // [c].
      if (!pieces_.back().empty() || pieces_.size() == 1) pieces_.emplace_back();
      ++i;
      continue;
    }
    Token t;
    if (c == U'?') {
      t.kind = Token::AnyOne;
      ++i;
    } else if (c == U'#') {
      t.kind = Token::Digit;
      ++i;
    } else if (c == U'[') {
      size_t j = i + 1;
      if (j < p.size() && p[j] == U']') {  // "[]" matches zero characters
        i = j + 1;
        continue;
      }
      t.kind = Token::Set;
      if (j < p.size() && p[j] == U'!') {
        t.negate = true;
        ++j;
      }
      const size_t start = j;
      while (j < p.size() && p[j] != U']') ++j;
      if (j >= p.size()) {  // unclosed group
        valid_ = false;
        return;
      }
      const size_t end = j;
      for (size_t k = start; k < end;) {
        // A hyphen is a range only with a character on each side inside the group, so a hyphen
        // first or last stays a single character: "[a-c-]" gives (a,c) and (-,-).
        if (k + 2 < end && p[k + 1] == U'-') {
          if (p[k] > p[k + 2]) {  // ranges must ascend
            valid_ = false;
            return;
          }
          t.ranges.emplace_back(p[k], p[k + 2]);
          k += 3;
        } else {
          t.ranges.emplace_back(p[k], p[k]);
          ++k;
        }
      }
      i = end + 1;
    } else {
      t.kind = Token::Literal;
      t.ch = fold(c);
      ++i;
    }
    pieces_.back().push_back(std::move(t));
  }
  // "a*" leaves an empty last piece after the star, which is what we want:
  // the last piece is anchored at the end of the text.
  if (hasStar_ && pieces_.size() == 1) pieces_.emplace_back();
}

bool LikePattern::tokenMatches(const Token& t, char32_t c) const {
  switch (t.kind) {
    case Token::AnyOne:
      return true;
    case Token::Digit:
      return c >= U'0' && c <= U'9';
    case Token::Literal:
      return fold(c) == t.ch;
    case Token::Set: {
      // The character is tried in its own, lower, upper and folded forms, so "[A-Z]" also accepts
      // "q".
      const char32_t variants[4] = {c, QChar::toLower(c), QChar::toUpper(c), fold(c)};
      bool in = false;
      for (const auto& r : t.ranges) {
        for (char32_t v : variants) {
          if (v >= r.first && v <= r.second) { in = true; break; }
        }
        if (in) break;
      }
      // A negated group accepts exactly the characters the plain group rejects.
      return in != t.negate;
    }
  }
  return false;
}

bool LikePattern::pieceAt(const Piece& piece, const std::u32string& s, size_t at) const {
  if (at + piece.size() > s.size()) return false;
  for (size_t k = 0; k < piece.size(); ++k)
    if (!tokenMatches(piece[k], s[at + k])) return false;
  return true;
}

// Without a star the text must be exactly as long as the only piece. With stars, "a*b*c" against
// "axbyc" anchors "a" at 0 and "c" at 4, then finds "b" at its leftmost place, 2.
bool LikePattern::matches(const QString& text) const {
  if (!valid_) return false;
  const std::u32string s = toUcs4(text);
  if (!hasStar_) return s.size() == pieces_.front().size() && pieceAt(pieces_.front(), s, 0);

  const Piece& first = pieces_.front();
  const Piece& last = pieces_.back();
  // Keeps the head and the tail from sharing characters: "ab*ba" is rejected for "aba" although
  // both ends fit.
  if (first.size() + last.size() > s.size()) return false;
  if (!pieceAt(first, s, 0)) return false;
  const size_t tailStart = s.size() - last.size();
  if (!pieceAt(last, s, tailStart)) return false;

  // Middle pieces: leftmost fit, each after the one before, all before the tail.
  size_t pos = first.size();
  for (size_t k = 1; k + 1 < pieces_.size(); ++k) {
    const Piece& piece = pieces_[k];
    bool found = false;
    while (pos + piece.size() <= tailStart) {
      if (pieceAt(piece, s, pos)) { found = true; break; }
      ++pos;
    }
    if (!found) return false;
    pos += piece.size();
  }
  return true;
}

bool LikeCompareText(const QString& text, const QString& pattern) {
  return LikePattern(pattern).matches(text);
}

// "a[b]" without brackets becomes "a[[]b[]]": each bracket becomes a one-character group that
// matches only that bracket.
QString PrepareSearchPattern(const QString& typed, bool fragments, bool brackets) {
  QString p = typed;
  if (fragments) p = QStringLiteral("*") + p + QStringLiteral("*");
  if (!brackets) {
    // A placeholder first, so the brackets inserted below are not rewritten again.
    p.replace(QLatin1Char('['), QChar(0));
    // "[]]" parses as the empty group, which matches nothing, followed by a literal "]".
    p.replace(QStringLiteral("]"), QStringLiteral("[]]"));
    p.replace(QChar(0), QStringLiteral("[[]"));
  }
  return p;
}

// The pattern is compiled once for all rows, and an invalid pattern yields an empty list without
// reading any cell.
QList<int> ListViewFind(int rowCount, const CellReader& cell, const QString& pattern, int where) {
  QList<int> found;
  if (where < 1 || where > 3) return found;
  const LikePattern like(pattern);
  if (!like.valid()) return found;
  for (int row = 1; row <= rowCount; ++row) {
    if (where == 1 || where == 3)
      if (like.matches(cell(row, 0))) found.append(row);
    if (where == 2 || where == 3)
      for (int k = 2; k <= 8; ++k)
        if (like.matches(cell(row, k))) found.append(row);
  }
  return found;
}
