#pragma once
// Wildcard matching for the search window, and the walk over the file list.
//
// How frmMain uses it: not directly. frmSearch calls PrepareSearchPattern and
// ListViewFind with a cell reader over frmMain's list (see frmSearch.h).
// Anything else that needs a "Like" test calls LikeCompareText.
//
// Pattern language: ? one character, * any run (also none), # one digit 0-9,
// [list] one character of the list (ranges a-z must ascend; a hyphen first or
// last stands for itself), [!list] one character not in the list, [] matches
// nothing (zero characters); "]" and "!" outside a group match themselves.
// Letters compare without regard to case. A malformed pattern (unclosed "[",
// descending range) matches nothing.
//
// The matcher never backtracks into earlier stars: the pattern is cut at its
// stars into pieces of fixed length, and each piece is placed at its leftmost
// fit after the previous one. That is exact for this language and costs at
// most (text length) x (longest piece), whatever the number of stars.
#include <QList>
#include <QString>
#include <functional>
#include <vector>

class LikePattern {
 public:
  explicit LikePattern(const QString& pattern);
  bool valid() const { return valid_; }
  bool matches(const QString& text) const;

 private:
  struct Token {
    enum Kind { Literal, AnyOne, Digit, Set } kind = Literal;
    char32_t ch = 0;      // Literal: folded character
    bool negate = false;  // Set
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Set, single characters as (c, c)
  };
  using Piece = std::vector<Token>;
  bool tokenMatches(const Token& t, char32_t c) const;
  bool pieceAt(const Piece& p, const std::u32string& s, size_t at) const;

  bool valid_ = true;
  bool hasStar_ = false;
  std::vector<Piece> pieces_;  // pieces between stars (first and last may be empty)
};

// True when the whole text matches the whole pattern, letters in any case.
bool LikeCompareText(const QString& text, const QString& pattern);

// The pattern the search window uses for what the user typed: wrapped in "*"
// for fragments, and with "[" "]" made literal unless brackets are wanted.
QString PrepareSearchPattern(const QString& typed, bool fragments, bool brackets);

// Reads a cell of the list: rows count from 1; column 0 is the row's own text
// (the file name), column k > 0 its sub-item k.
using CellReader = std::function<QString(int row, int column)>;

// The rows whose fields match, in list order: where 1 tests the row text,
// 2 the sub-items 2 to 8 (the tag columns), 3 both. Each matching field adds
// its row once, so a row may appear several times. Other values: empty.
QList<int> ListViewFind(int rowCount, const CellReader& cell, const QString& pattern, int where);
