#include "batch/ID3V2MultiApply.h"

#include "tagfields/FrameMakers.h"
#include "tagfields/ID3V2Fields.h"
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/V2Frames.h"

#include <memory>

namespace id3v2multi {

namespace {

enum class DateRule { None, V23, V24 };

// The number at the start of a text, as far as it has digits (0 without one).
int leadingNumber(const QString& s) {
  int n = 0;
  for (QChar c : s) {
    if (!c.isDigit() || c.unicode() > '9') break;
    n = n * 10 + (c.unicode() - '0');
  }
  return n;
}

class FileWork {
 public:
  FileWork(const Input& in, MP3& mp3) : in_(in), mp3_(mp3), tag_(mp3.V2Tag) {
    const uint8_t v = mp3.TagHeader_Version();
    // A file without a tag gets the version of new tags when the row refresh
    // marks its header present; its text is encoded for that version now.
    version_ = v == 0 ? static_cast<uint8_t>(in.newTagVersion == 4 ? 4 : 3) : v;
  }

  void run() {
    static const std::pair<int, const char*> step1[] = {{0, "TPE1"}, {1, "TPE2"}, {2, "TPE3"}, {3, "TPE4"},
                                                        {5, "TIT1"}, {4, "TIT2"}, {6, "TIT3"}, {7, "TALB"}};
    for (const auto& [mark, id] : step1) textStep(mark, id);
    if (in_.mark[8]) numberTotal("TRCK", in_.f(QStringLiteral("TRCK")), in_.f(QStringLiteral("TRCKTotal")));
    if (in_.mark[9]) numberTotal("TPOS", in_.f(QStringLiteral("TPOS")), in_.f(QStringLiteral("TPOSTotal")));
    dates();
    if (in_.mark[11] && in_.f(QStringLiteral("TMED")) != QLatin1String("< undefined >"))
      addText("TMED", in_.f(QStringLiteral("TMED")));
    static const std::pair<int, const char*> step6[] = {{29, "TBPM"}, {30, "TCOM"}, {28, "TCOP"},
                                                        {33, "TENC"}, {31, "TEXT"}, {22, "TOAL"},
                                                        {23, "TOFN"}, {24, "TOLY"}, {25, "TOPE"}};
    for (const auto& [mark, id] : step6) textStep(mark, id);
    releaseYear();
    textStep(27, "TOWN");
    textStep(32, "TPUB");
    genre();
    static const std::pair<int, const char*> urls[] = {{12, "WCOP"}, {13, "WOAF"}, {14, "WOAR"}, {15, "WOAS"},
                                                       {16, "WORS"}, {17, "WPAY"}, {18, "WPUB"}};
    for (const auto& [mark, id] : urls)
      if (in_.mark[static_cast<size_t>(mark)]) addWeb(id, in_.f(QString::fromLatin1(id)));
    commercialUrls();
    if (in_.commRemAll) {
      for (V2Frame& fr : tag_) {
        if (fr.FrameHeader_FrameID() != "COMM") continue;
        fr.Remove(true);
        tag_.Changed(true);
      }
    }
    comments();
    tag_.ClearFrames();
  }

 private:
  // A text or URL frame from a box: the text without its outer blanks, stored
  // by the text rule; the empty text marks the frame for removal.
  void addText(const char* id, const QString& text) {
    tag_.Add(MakeTextFrame(QString::fromLatin1(id), text, version_), QString(), false);
  }
  void addWeb(const char* id, const QString& text) {
    tag_.Add(MakeWebFrame(QString::fromLatin1(id), text), QString(), false);
  }
  void textStep(int mark, const char* id) {
    if (in_.mark[static_cast<size_t>(mark)]) addText(id, in_.f(QString::fromLatin1(id)));
  }

  void numberTotal(const char* id, const QString& number, const QString& total) {
    bool newFrame = true;
    for (V2Frame& fr : tag_) {
      if (fr.FrameHeader_FrameID() != id) continue;
      if (number.isEmpty() && total.isEmpty()) {
        fr.Remove(true);
      } else {
        addText(id, MergeNumberTotal(id3text::FrameText(fr), number, total));
        newFrame = false;
      }
      break;  // only the first frame of the ID takes part
    }
    if (newFrame) addText(id, total.isEmpty() ? number : number + QLatin1Char('/') + total);
  }

  DateRule rule() const {
    switch (mp3_.TagHeader_Version()) {
      case 0: return in_.newTagVersion == 4 ? DateRule::V24 : DateRule::V23;
      case 3: return DateRule::V23;
      case 4: return DateRule::V24;
      default: return DateRule::None;
    }
  }

  QString padded(const char* box) const {
    const QString t = in_.f(QString::fromLatin1(box));
    return t.isEmpty() ? QString() : Pad4(t);
  }

  void dates() {
    const DateRule r = rule();
    if (r == DateRule::V23) {
      if (in_.mark[10]) addText("TYER", padded("TYER"));
      if (in_.mark[19]) addText("TDAT", padded("TDAT"));
      if (in_.mark[20]) addText("TIME", padded("TIME"));
      if (in_.mark[21]) addText("TRDA", in_.f(QStringLiteral("TRDA")));
    } else if (r == DateRule::V24 && in_.mark[10]) {
      addText("TDRC", Tdrc(in_.f(QStringLiteral("TYER")), in_.f(QStringLiteral("TDAT")), in_.mark[19],
                           in_.f(QStringLiteral("TIME")), in_.mark[20]));
    }
  }

  void releaseYear() {
    if (!in_.mark[26]) return;
    const DateRule r = rule();
    if (r == DateRule::V23) addText("TORY", padded("TORY"));
    else if (r == DateRule::V24) addText("TDOR", padded("TORY"));
  }

  void genre() {
    if (!in_.mark[34] && !in_.mark[36]) return;
    if (in_.single) {
      const QString g = TrimBlanks(in_.f(QStringLiteral("TCONSingle")));
      addText("TCON", g);
      return;
    }
    // Several genres are one TCON: values apart at NUL in 2.4, joined by "/" in 2.3.
    addText("TCON", v2fields::JoinGenres(in_.genres, version_));
  }

  void commercialUrls() {
    if (in_.mark[35] && in_.commInfo.isEmpty()) {
      for (V2Frame& fr : tag_) {
        if (fr.FrameHeader_FrameID() != "WCOM") continue;
        fr.Remove(true);
        tag_.Changed(true);
      }
    }
    for (const QString& url : in_.commInfo) addWeb("WCOM", TrimBlanks(url));
  }

  // A comment by (descriptor, language). The tag model finds the comment to
  // replace by its stored bytes; the same descriptor stored in another
  // encoding is the same comment to the user, so it is found by its text.
  void addComment(const QString& descriptor, const QString& language, const QString& comment) {
    const CommentRow row{TrimBlanks(descriptor), language, comment};
    auto fr = commentrows::MakeCommentFrame(row, version_, comment.isEmpty());
    if (const int pos = commentrows::FindCommentFrame(tag_, row.descriptor, id3text::FromLatin1(fr->Lan()), true)) {
      V2Frame& same = tag_.Item(pos);
      if (same.Descriptor() != fr->Descriptor()) {
        // The same comment with its descriptor in another encoding.
        // Already so; in single mode the new frame still goes in, since adding
        // it is what drops the file's other comments.
        if (!in_.single && !fr->Remove() && id3text::FrameText(same) == comment) return;
        same.Remove(true);
        tag_.Changed(true);
        if (fr->Remove()) return;
      }
    }
    tag_.Add(fr, QString(), false);
  }

  void comments() {
    if (in_.single) {
      if (!in_.mark[37]) return;
      const QString descriptor = TrimBlanks(in_.f(QStringLiteral("Descriptor")));
      const QString language = LanguageCode(in_.f(QStringLiteral("Language")));
      // One comment per tag: every other comment goes here, found by its
      // decoded descriptor, so that no encoding of it lets it stay.
      for (V2Frame& fr : tag_) {
        if (fr.FrameHeader_FrameID() != "COMM" || fr.Remove()) continue;
        if (id3text::FrameDescriptor(fr) == descriptor && id3text::FromLatin1(fr.Lan()) == language) continue;
        fr.Remove(true);
        tag_.Changed(true);
      }
      addComment(descriptor, language, TrimBlanks(in_.f(QStringLiteral("Comment"))));
      return;
    }
    for (const CommentRow& row : in_.comments)
      addComment(row.descriptor, row.language.isEmpty() ? QStringLiteral("eng") : row.language, row.comment);
  }

  const Input& in_;
  MP3& mp3_;
  ID3V2& tag_;
  uint8_t version_;
};

}  // namespace

QString Pad4(const QString& x) { return (QStringLiteral("0000") + x).right(4); }

QString LanguageCode(const QString& entryText) {
  return entryText.isEmpty() ? QStringLiteral("eng") : entryText.left(3);
}

QString MergeNumberTotal(const QString& old, const QString& number, const QString& total) {
  const qsizetype slash = old.indexOf(QLatin1Char('/'));
  if (slash < 0) {
    if (total.isEmpty()) return number;
    if (number.isEmpty()) return old + QLatin1Char('/') + total;
    return number + QLatin1Char('/') + total;
  }
  if (total.isEmpty()) return number + old.mid(slash);
  if (number.isEmpty()) return old.left(slash + 1) + total;
  return number + QLatin1Char('/') + total;
}

QString Tdrc(const QString& year, const QString& date, bool dateMark, const QString& time, bool timeMark) {
  if (year.isEmpty()) return QString();
  QString t = Pad4(year);
  const QString d = Pad4(date);
  if (dateMark && leadingNumber(d.mid(2, 2)) > 0) {
    t += QLatin1Char('-') + d.mid(2, 2);
    if (leadingNumber(d.left(2)) > 0) {
      t += QLatin1Char('-') + d.left(2);
      if (timeMark && !time.isEmpty()) {
        const QString h = Pad4(time);
        t += QLatin1Char('T') + h.left(2) + QLatin1Char(':') + h.mid(2, 2);
      }
    }
  }
  return t;
}

Result Apply(const Input& in, MP3& mp3) {
  Result r;
  const uint8_t v = mp3.TagHeader_Version();
  if (mp3.V2Tag.Locked() || (v != 0 && v != 3 && v != 4)) {
    r.outcome = Outcome::Skipped;
    r.reason = v == 3 || v == 4
                   ? QStringLiteral("ID3v2 tag could not be read: not changed")
                   : QStringLiteral("ID3v2.%1 tag cannot be changed: not changed").arg(v);
    return r;
  }
  try {
    FileWork(in, mp3).run();
  } catch (const VBError& e) {
    // Not expected for a listed file whose tag was read; reported, never silent.
    mp3.V2Tag.ClearFrames();
    r.outcome = Outcome::Skipped;
    r.reason = e.Cause();
    return r;
  }
  r.outcome = mp3.V2Tag.Changed() ? Outcome::Changed : Outcome::Unchanged;
  return r;
}

}  // namespace id3v2multi
