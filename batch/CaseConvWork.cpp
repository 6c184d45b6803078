#include "batch/CaseConvWork.h"

#include <sys/stat.h>

#include "batch/SelectionBatch.h"
#include "mainwindow/ListRows.h"
#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/renamerecord.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/TextCodec.h"

namespace {

// One character of a text: its code point and the UTF-16 units it takes.
// A lone surrogate (a raw byte of a file name) is a character of its own.
struct Char {
  char32_t c;
  int len;
};

Char CharAt(const QString& s, qsizetype k) {
  const QChar a = s[k];
  if (a.isHighSurrogate() && k + 1 < s.size() && s[k + 1].isLowSurrogate())
    return {QChar::surrogateToUcs4(a, s[k + 1]), 2};
  return {a.unicode(), 1};
}

// A letter in the conversion's sense: every character from "A" (65) up but
// "[" and "]". Digits, blanks and the punctuation below 65 are none.
bool IsLetter(char32_t c) { return c >= 65 && c != 91 && c != 93; }

bool IsRawByte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// The single-character case form, or `c` itself when there is none that
// keeps the text's shape (same UTF-16 length, within the target's set).
char32_t MapCase(char32_t c, bool upper, CaseTarget target) {
  if (IsRawByte(c)) return c;
  const char32_t m = upper ? QChar::toUpper(c) : QChar::toLower(c);
  if (m == c) return c;
  if ((m > 0xFFFF) != (c > 0xFFFF)) return c;
  if (target == CaseTarget::Latin1 && m > 0xFF) return c;
  return m;
}

void Put(QString& s, qsizetype k, const Char& old, char32_t c) {
  if (c == old.c) return;
  if (old.len == 2) {
    s[k] = QChar::highSurrogate(c);
    s[k + 1] = QChar::lowSurrogate(c);
  } else {
    s[k] = QChar(static_cast<char16_t>(c));
  }
}

// Greek capital sigma lower-cases to the final form at the end of a word:
// after a letter and before none ("ΚΟΣΜΟΣ" gives "κοσμος").
bool FinalSigma(const QString& s, qsizetype k, const Char& ch) {
  if (k == 0) return false;
  qsizetype before = k - 1;
  if (before > 0 && s[before].isLowSurrogate() && s[before - 1].isHighSurrogate()) --before;
  if (!QChar::isLetter(CharAt(s, before).c)) return false;
  const qsizetype after = k + ch.len;
  return after >= s.size() || !QChar::isLetter(CharAt(s, after).c);
}

QString MapAll(QString s, bool upper, CaseTarget target) {
  for (qsizetype k = 0; k < s.size();) {
    const Char ch = CharAt(s, k);
    char32_t to = MapCase(ch.c, upper, target);
    if (!upper && ch.c == 0x03A3 && to == 0x03C3 && FinalSigma(s, k, ch)) to = 0x03C2;
    Put(s, k, ch, to);
    k += ch.len;
  }
  return s;
}

// Upper-cases the first letter in [from, end); returns its position or -1.
qsizetype UpperFirstLetter(QString& s, qsizetype from, qsizetype end, CaseTarget target) {
  for (qsizetype k = from; k < end;) {
    const Char ch = CharAt(s, k);
    if (IsLetter(ch.c)) {
      Put(s, k, ch, MapCase(ch.c, true, target));
      return k;
    }
    k += ch.len;
  }
  return -1;
}

bool IsI(QChar c) { return c == QLatin1Char('i') || c == QLatin1Char('I') || c.unicode() == 0x130; }

}  // namespace

void EnglishI(QString& t) {
  const qsizetype n = t.size();
  if (n == 0) return;
  const QChar blank(QLatin1Char(' ')), apos(QLatin1Char('\''));
  if (n == 1) {
    if (IsI(t[0])) t[0] = QLatin1Char('I');
    return;
  }
  if (IsI(t[0]) && (t[1] == blank || t[1] == apos)) t[0] = QLatin1Char('I');
  for (qsizetype k = 1; k + 1 < n; ++k)
    if (IsI(t[k]) && t[k - 1] == blank && (t[k + 1] == blank || t[k + 1] == apos)) t[k] = QLatin1Char('I');
  if (IsI(t[n - 1]) && t[n - 2] == blank) t[n - 1] = QLatin1Char('I');
}

QString CaseConvert(const QString& s, const CaseOptions& o, CaseTarget target) {
  if (s.isEmpty() || o.option < 1 || o.option > 4) return s;
  QString w = o.lowOnStart ? MapAll(s, false, target) : s;
  switch (o.option) {
    case 1:
      return MapAll(w, false, target);
    case 2:
      return MapAll(w, true, target);
    case 4: {
      qsizetype f = UpperFirstLetter(w, 0, w.size(), target);
      if (f < 0) f = 0;
      for (qsizetype j = f + 1; j < w.size() - 1; ++j)
        if (w[j] == QLatin1Char(' ')) UpperFirstLetter(w, j + 1, w.size(), target);
      if (o.englishI) EnglishI(w);
      return w;
    }
    default: {  // 3
      QString r;
      const QString& sep = o.separator;
      // An empty separator would be found everywhere and never move on: none.
      const bool split = o.useSeparator && !sep.isEmpty();
      qsizetype p = split ? w.indexOf(sep, 0, Qt::CaseInsensitive) : -1;
      while (p >= 0) {
        QString seg = w.left(p);
        UpperFirstLetter(seg, 0, seg.size(), target);
        r += seg;
        r += w.mid(p, sep.size());
        w = w.mid(p + sep.size());
        p = w.indexOf(sep, 0, Qt::CaseInsensitive);
      }
      UpperFirstLetter(w, 0, w.size(), target);
      r += w;
      if (o.englishI) EnglishI(r);
      return r;
    }
  }
}

namespace {

// UTF-16 position where the last four characters of `name` begin (0 when it
// has no more than four).
qsizetype ExtensionStart(const QString& name) {
  qsizetype k = name.size();
  for (int n = 0; n < 4 && k > 0; ++n) {
    --k;
    if (k > 0 && name[k].isLowSurrogate() && name[k - 1].isHighSurrogate()) --k;
  }
  return k;
}

// Another file than `current` already has the name `path` on disk. Where
// names have no case, the file's own name in another case leads to the file
// itself, and that is told by the folder's listing, not by inode numbers
// (a FUSE mount gives each spelling its own).
bool OtherFileAt(const QString& path, const QString& current, platform::files::FolderNames& names) {
  struct stat target {}, self {};
  const QByteArray t = platform::pathToBytes(path);
  if (::lstat(t.constData(), &target) != 0) return false;
  const QByteArray c = platform::pathToBytes(current);
  if (platform::files::isOwnNameInOtherCase(c, t, &names)) return false;
  if (::lstat(c.constData(), &self) == 0 && self.st_dev == target.st_dev && self.st_ino == target.st_ino) return false;
  return true;
}

QString Shown(const V2Frame& f) { return id3text::ShownText(id3text::FrameText(f)); }

}  // namespace

bool CaseConvertFile(MP3& m, const ListItem& row, const CaseOptions& o, uint8_t viewMode, CaseRunState& state) {
  if (o.option < 1 || o.option > 4) return false;
  bool changed = false;
  QString refusedName;  // a new name another file already has
  bool leftName = false;  // a name an interrupted rename left, which stays

  if (o.filename) {
    const QString full = m.MP3File_FileName();
    const qsizetype start = full.lastIndexOf(QLatin1Char('/')) + 1;
    const QString name = full.mid(start);
    const qsizetype ext = ExtensionStart(name);
    const QString part = CaseConvert(name.left(ext), o);
    QString shownPart = part;
    const QString newFull = full.left(start) + part + name.mid(ext);
    // The file on disk is the one under its original name while a rename is pending.
    const QString onDisk = m.MP3File_OrigFileName().isEmpty() ? full : m.MP3File_OrigFileName();
    if (newFull != full && platform::renamerecord::isLeftByRename(platform::pathToBytes(onDisk))) {
      // Only a look with its writer's key gives it its name.
      leftName = true;
      shownPart = name.left(ext);
    } else if (newFull != full) {
      if (state.newNames.contains(newFull) || OtherFileAt(newFull, onDisk, state.names)) {
        refusedName = newFull;
        shownPart = name.left(ext);
      } else {
        if (m.MP3File_OrigFileName().isEmpty()) m.MP3File_OrigFileName(full);
        // Back to the name on disk: no rename is pending any more (renaming a
        // file onto its own name would fail the save).
        if (newFull == m.MP3File_OrigFileName()) m.MP3File_OrigFileName(QString());
        m.MP3File_FileName(newFull);
        state.newNames.insert(newFull);
        changed = true;
      }
    }
    row.SetText(platform::pathForDisplay(shownPart));
  }

  if ((o.artist1 || o.title1 || o.album1) && m.ID3V1_Present()) {
    auto convert = [&](bool on, std::string (MP3::*get)(), void (MP3::*set)(const std::string&)) {
      if (!on) return;
      const std::string old = (m.*get)();
      const std::string now = id3text::Latin1Bytes(CaseConvert(id3text::FromLatin1(old), o, CaseTarget::Latin1));
      if (now != old) {
        (m.*set)(now);
        changed = true;
      }
    };
    convert(o.artist1, &MP3::ID3V1_Artist, &MP3::ID3V1_Artist);
    convert(o.title1, &MP3::ID3V1_Title, &MP3::ID3V1_Title);
    convert(o.album1, &MP3::ID3V1_Album, &MP3::ID3V1_Album);
    if (viewMode == 1) {
      row.SetSubItems(col::Artist, id3text::FromLatin1(m.ID3V1_Artist()));
      row.SetSubItems(col::Title, id3text::FromLatin1(m.ID3V1_Title()));
      row.SetSubItems(col::Album, id3text::FromLatin1(m.ID3V1_Album()));
    }
  }

  if ((o.artist2 || o.title2 || o.album2) && m.TagHeader_Present()) {
    const uint8_t version = m.TagHeader_Version() == 4 ? 4 : 3;
    for (V2Frame& f : m.V2Tag) {
      const std::string id = f.FrameHeader_FrameID();
      int column = -1;
      if (id == "TPE1" && o.artist2) column = col::Artist;
      else if (id == "TIT2" && o.title2) column = col::Title;
      else if (id == "TALB" && o.album2) column = col::Album;
      if (column < 0) continue;
      const QString old = id3text::FrameText(f);
      const QString now = CaseConvert(old, o);
      if (now != old) {
        id3text::SetFrameText(f, now, version);
        changed = true;
      }
      if (viewMode == 2) row.SetSubItems(column, Shown(f));
    }
  }

  if (leftName) {
    SelectionBatchFailure(platform::pathForDisplay(m.MP3File_FileName()),
                          QStringLiteral("not renamed: ") + CauseOfErrno(platform::files::kLeftByInterruptedRename) +
                              QStringLiteral("; ") +
                              (changed ? QStringLiteral("its tag fields were converted and are saved with the next save")
                                       : QStringLiteral("nothing else was changed")));
  }
  if (!refusedName.isEmpty()) {
    // Say what was done: the name stays, the tag fields may still be converted.
    SelectionBatchFailure(platform::pathForDisplay(m.MP3File_FileName()),
                          QStringLiteral("not renamed: ") + platform::pathForDisplay(refusedName) +
                              QStringLiteral(" already exists; ") +
                              (changed ? QStringLiteral("its tag fields were converted and are saved with the next save")
                                       : QStringLiteral("nothing else was changed")));
  }
  if (changed) {
    row.SetSubItems(col::Changed, QStringLiteral("Y"));
    m.Changed(true);
  }
  return changed;
}
