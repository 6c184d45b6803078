// File names are bytes: the one pair of conversions between them and Qt's
// text must give back every byte sequence, decode valid UTF-8 as such, keep
// distinct names distinct and show a stray byte as its ISO-8859-1 character.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <random>
#include <set>

#include "platform/pathbytes.h"

namespace {

QByteArray bytes(std::initializer_list<int> list) {
  QByteArray b;
  for (int c : list) b.append(static_cast<char>(c));
  return b;
}

void expectRoundTrip(const QByteArray& b) {
  const QString s = platform::pathFromBytes(b);
  ASSERT_EQ(platform::pathToBytes(s), b) << b.toHex().constData();
  ASSERT_EQ(platform::pathFromFs(platform::fsPath(s)), s) << b.toHex().constData();
}

TEST(PathBytes, EveryOneAndTwoByteSequenceRoundTrips) {
  for (int a = 1; a < 256; ++a) {
    expectRoundTrip(bytes({a}));
    for (int c = 1; c < 256; ++c) expectRoundTrip(bytes({a, c}));
  }
}

TEST(PathBytes, RandomSequencesRoundTripAndStayDistinct) {
  std::mt19937 rng(20261214);
  // Bytes drawn mostly from the ranges where UTF-8 sequences start and continue.
  const int pool[] = {0x2F, 0x41, 0x61, 0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBB, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xDF,
                      0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFE, 0xFF};
  std::set<QString> seen;
  std::set<QByteArray> inputs;
  for (int i = 0; i < 100000; ++i) {
    QByteArray b;
    const int n = 1 + int(rng() % 8);
    for (int k = 0; k < n; ++k) b.append(static_cast<char>(pool[rng() % std::size(pool)]));
    expectRoundTrip(b);
    if (inputs.insert(b).second) EXPECT_TRUE(seen.insert(platform::pathFromBytes(b)).second) << b.toHex().constData();
  }
}

TEST(PathBytes, ValidUtf8DecodesAndStrayBytesShowAsLatin1) {
  struct Case {
    QByteArray in;
    QString text;     // pathFromBytes equals this where the bytes are valid UTF-8
    QString display;  // pathForDisplay
    bool raw;
  } cases[] = {
      {"caf\xC3\xA9.mp3", QStringLiteral("café.mp3"), QStringLiteral("café.mp3"), false},
      {"caf\xE9.mp3", QString(), QStringLiteral("café.mp3"), true},
      {"Live\xE9/d.mp3", QString(), QStringLiteral("Liveé/d.mp3"), true},
      {"\xEF\xBB\xBF" "bom", QChar(0xFEFF) + QStringLiteral("bom"), QChar(0xFEFF) + QStringLiteral("bom"), false},
      {"\xF0\x9F\x8E\xB5\x80", QString(), QString::fromUtf8("\xF0\x9F\x8E\xB5") + QChar(0x80), true},
      {"\xED\xA0\x80", QString(), QString::fromLatin1("\xED\xA0\x80"), true},  // an encoded surrogate is no UTF-8
      {"\xC0\xAF", QString(), QString::fromLatin1("\xC0\xAF"), true},          // overlong "/"
      {"\xF4\x90\x80\x80", QString(), QString::fromLatin1("\xF4\x90\x80\x80"), true},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.toHex().toStdString());
    const QString s = platform::pathFromBytes(c.in);
    if (!c.text.isNull()) EXPECT_EQ(s, c.text);
    EXPECT_EQ(platform::pathHasRawBytes(s), c.raw);
    EXPECT_EQ(platform::pathForDisplay(s), c.display);
    EXPECT_EQ(platform::pathToBytes(s), c.in);
  }
  // The UTF-8 "café" and the ISO-8859-1 byte name stay two names.
  EXPECT_NE(platform::pathFromBytes(QByteArray("caf\xC3\xA9")), platform::pathFromBytes(QByteArray("caf\xE9")));
}

}  // namespace
