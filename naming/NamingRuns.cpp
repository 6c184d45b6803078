/*
 * Does the per-file work of the naming windows. TagsToNamesRun expands the format from a file's
 * tag fields, fits the result as a file name, checks it against a count of every listed file's
 * name, and leaves a pending rename in the model and the row. NamesToV1Run and NamesToV2Run parse
 * the file's path without its extension by the format, then write each letter's value into ID3v1
 * fields or new ID3v2 frames. A file that cannot be handled gets a line through
 * SelectionBatchFailure and is skipped, so the batch goes on to the next row.
 */
#include "naming/NamingRuns.h"

#include <memory>

#include "batch/SelectionBatch.h"
#include "tagfields/FrameMakers.h"
#include "tagfields/FormatParser.h"
#include "mainwindow/ListRows.h"
#include "mainwindow/ListView.h"
#include "naming/FolderPath.h"
#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/renamerecord.h"
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3File.h"
#include "tagmodel/MP3s.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/V2Frames.h"

namespace naming {

namespace {

const QString kYes = QStringLiteral("Yes");
const QString kMp3 = QStringLiteral(".mp3");

// Folder keeps the trailing slash, and gives "" when there is no slash. NamePart then gives the
// whole string.
QString Folder(const QString& fullName) { return fullName.left(fullName.lastIndexOf(QLatin1Char('/')) + 1); }
QString NamePart(const QString& fullName) { return fullName.mid(fullName.lastIndexOf(QLatin1Char('/')) + 1); }

// ID3v1 cut: blanks off, the first n characters, blanks off again.
QString CutTo(const QString& value, int n) { return naming::TrimBlanks(naming::TrimBlanks(value).left(n)); }

}  // namespace

// Starting at 1 pairs each character with the one before it, so a "%" in last place is never
// examined. Example: "%t-%Q" checked against "ATB" gives only "Q".
QStringList UnknownLetters(const QString& formatText, const char* letters) {
  const QString set = QString::fromLatin1(letters);
  QStringList out;
  for (qsizetype i = 1; i < formatText.size(); ++i) {
    if (formatText.at(i - 1) != QLatin1Char('%')) continue;
    const QString upper = QString(formatText.at(i)).toUpper();
    if (!set.contains(upper, Qt::CaseInsensitive)) out << upper;
  }
  return out;
}

QString WrongParameterText(const QString& upperLetter) {
  return QStringLiteral("Wrong parameter: %") + upperLetter + QStringLiteral(" !");
}

// "%" alone fails; "%T" passes.
bool FormatUsable(const QString& format) { return format.contains(QLatin1Char('%')) && format.size() >= 2; }

QString RenameErrorsMessage() {
  return QStringLiteral(
      "The following files could not be renamed, because two or more files had the same tag information. Or there "
      "were characters [\\/:*?<>|] within the tag(s) which were not allowed to be used in filenames. These "
      "characters were replaced by '_'.");
}

QString NameToTagErrorsMessage() {
  return QStringLiteral("You tried to import a wrong format from filename to tag. E. g. the artist as year or track.");
}

QString PathForParsing(const QString& fullName) {
  QString p = fullName;
  // This drops the four-character extension. A name shorter than four characters becomes empty.
  p.chop(4);
  return platform::pathForDisplay(p);
}

QString FitNameWithExtension(const QString& name) {
  QString out = CutFilename(name);
  // The cut keeps 255 bytes for the name alone; the extension needs four more.
  while (!out.isEmpty() && platform::pathToBytes(out + kMp3).size() > 255) {
    out.chop(1);
    // Removing the low half of a surrogate pair would leave its high half alone, so that half goes
    // too.
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
  }
  return out;
}

// ------------------------------------------------------------ TagsToNamesRun

TagsToNamesRun::TagsToNamesRun(LetterSet set, QString format, QString trackWidthText, QString counterWidthText,
                               int32_t startNumber)
    : set_(set),
      format_(std::move(format)),
      trackWidthText_(std::move(trackWidthText)),
      counterWidthText_(std::move(counterWidthText)),
      counter_(startNumber) {
  // Every listed file is counted, selected or not, so a new name is checked against the whole
  // list. The const_cast is needed because the name getter is not const.
  for (const MP3& m : MP3List()) noteName(const_cast<MP3&>(m).MP3File_FileName(), 1);
}

// Names are compared in capitals. A count that reaches zero drops its key, so the hash holds only
// names still in use.
void TagsToNamesRun::noteName(const QString& fullName, int delta) {
  const QString key = fullName.toUpper();
  const int n = names_.value(key) + delta;
  if (n > 0) names_.insert(key, n);
  else names_.remove(key);
}

bool TagsToNamesRun::Filter(const ListItem& row) const {
  // The ID3v1 column must read "Yes"; the ID3v2 column must start with "Ver".
  const bool hasTag = set_ == LetterSet::ID3V1 ? row.SubItems(col::ID3V1) == kYes
                                               : row.SubItems(col::ID3V2).left(3) == QLatin1String("Ver");
  return hasTag && FormatUsable(format_);
}

void TagsToNamesRun::Work(const ListItem& row, MP3& m) {
  // A name from what was read of a damaged tag would lose what was not
  // read (the track number, the artist): the file keeps its name.
  if (set_ == LetterSet::ID3V2 && m.V2TagReadInPart()) {
    SelectionBatchFailure(DiskName(m), m.DamagedV2TagReason());
    return;
  }
  // Only a look with its writer's key gives such a file its name; it takes
  // no name from the others either.
  if (platform::renamerecord::isLeftByRename(platform::pathToBytes(DiskName(m)))) {
    SelectionBatchFailure(DiskName(m), QStringLiteral("Not renamed: ") +
                                           CauseOfErrno(platform::files::kLeftByInterruptedRename));
    return;
  }
  Expansion e;
  e.set = set_;
  e.trackWidth = WidthFromText(trackWidthText_);
  e.counterWidth = WidthFromText(counterWidthText_);
  // The counter advances only after a file is actually renamed. Skipped, clashing and unchanged
  // files use no number.
  e.counter = counter_;
  bool hidden = false;
  // The order is expansion, then invalid characters replaced, then length fit, then the
  // hidden-name check. A name made not hidden raises the same shared flag as a replaced character.
  QString newName = folderpath::NotHidden(FitNameWithExtension(ValidFilename(ExpandFormat(format_, m, e))), &hidden);
  if (hidden) InvalidCharsReplaced = true;

  const QString current = m.MP3File_FileName();
  const QString target = Folder(current) + newName + kMp3;
  const QString targetKey = target.toUpper();
  // Another listed file of that name is a clash whatever its case (the file
  // system tells "Song.mp3" from "song.mp3", and the save would find it
  // there); only the file's own name may differ in case alone.
  const int others = names_.value(targetKey) - (current.toUpper() == targetKey ? 1 : 0);
  if (others > 0) {
    SelectionBatchFailure(current, QStringLiteral("Doublicated Tag"));
    newName.clear();
  }
  // An empty name (nothing expanded, or a clash) or an unchanged name leaves nothing pending.
  if (newName.isEmpty() || NamePart(current) == newName + kMp3) return;

  // Only the first rename of a file records its name on disk. Later renames keep that original
  // name.
  if (m.MP3File_OrigFileName().isEmpty()) m.MP3File_OrigFileName(current);
  // Back to the name on disk: nothing is pending any more (a rename onto its
  // own name would fail the save).
  if (target == m.MP3File_OrigFileName()) m.MP3File_OrigFileName(QString());
  m.MP3File_FileName(target);
  // The counts move with the rename, so later rows in this run clash with the new name and may
  // take the freed one.
  noteName(current, -1);
  noteName(target, 1);
  ++counter_;
  row.SetText(platform::pathForDisplay(newName));
  row.SetSubItems(col::Changed, QStringLiteral("Y"));
  m.Changed(true);
  // The flag is not reset here, so once set, every later renamed file also gets this line.
  if (InvalidCharsReplaced) SelectionBatchFailure(target, QStringLiteral("Wrong Character"));
}

// ------------------------------------------------------------- NamesToV1Run

NamesToV1Run::NamesToV1Run(QString format) : format_(std::move(format)) {}

bool NamesToV1Run::Filter(const ListItem&) const { return FormatUsable(format_); }

void NamesToV1Run::Work(const ListItem& row, MP3& m) {
  bool changed = false;
  const QString fileName = m.MP3File_FileName();
  // The value is written only when its Latin-1 bytes differ, so re-importing identical text
  // neither marks the file changed nor adds the tag.
  auto setText = [&](std::string (MP3::*get)(), void (MP3::*set)(const std::string&), const QString& v) {
    const std::string bytes = id3text::Latin1Bytes(v);
    if ((m.*get)() == bytes) return;
    (m.*set)(bytes);
    changed = true;
  };
  ParseFormatValues(format_, PathForParsing(fileName), [&](const FormatPair& p) {
    const QString letter = p.letter.toUpper();
    // Title, artist and album are cut to 30 characters. The comment is cut to 28, leaving room for
    // the ID3v1.1 track byte.
    if (letter == QLatin1String("T")) setText(&MP3::ID3V1_Title, &MP3::ID3V1_Title, CutTo(p.value, 30));
    else if (letter == QLatin1String("A")) setText(&MP3::ID3V1_Artist, &MP3::ID3V1_Artist, CutTo(p.value, 30));
    else if (letter == QLatin1String("B")) setText(&MP3::ID3V1_Album, &MP3::ID3V1_Album, CutTo(p.value, 30));
    else if (letter == QLatin1String("C")) setText(&MP3::ID3V1_Comment, &MP3::ID3V1_Comment, CutTo(p.value, 28));
    else if (letter == QLatin1String("Y")) {
      if (CheckFormatNumber(p.value) != NumberCheck::Ok) SelectionBatchFailure(fileName, QStringLiteral("Wrong format"));
      else setText(&MP3::ID3V1_Year, &MP3::ID3V1_Year, CutTo(p.value, 4));
    } else if (letter == QLatin1String("K")) {
      const double v = WholeValue(naming::TrimBlanks(p.value));
      // The range check keeps the value inside uint8_t. For example "300" is reported as a wrong
      // format rather than wrapped.
      if (CheckFormatNumber(p.value) != NumberCheck::Ok || v < 0 || v > 255) {
        SelectionBatchFailure(fileName, QStringLiteral("Wrong format"));
      } else if (m.ID3V1_Track() != uint8_t(v)) {
        m.ID3V1_Track(uint8_t(v));
        changed = true;
      }
    }
    return true;
  });
  // The tag is only marked present, and the row only refreshed, when some field actually changed.
  if (!changed) return;
  m.ID3V1_Present(true);
  UpdateListRow(row, m, TagChange::ID3V1);
}

// ------------------------------------------------------------- NamesToV2Run

NamesToV2Run::NamesToV2Run(QString format) : format_(std::move(format)) {}

bool NamesToV2Run::Filter(const ListItem&) const { return FormatUsable(format_); }

namespace {

// Y, K, P and C are handled separately by the caller. Any other letter gets nullptr and matches no
// branch, so it is ignored.
const char* TextFrameOf(QChar upper) {
  switch (upper.unicode()) {
    case 'A': return "TPE1";
    case 'O': return "TPE2";
    case 'N': return "TPE3";
    case 'M': return "TPE4";
    case 'R': return "TIT1";
    case 'T': return "TIT2";
    case 'S': return "TIT3";
    case 'B': return "TALB";
    case 'G': return "TCON";
    default: return nullptr;
  }
}

// The decoded text of the first frame `id`, or none.
std::optional<QString> FirstText(MP3& m, const char* id) {
  for (const V2Frame& f : m.V2Tag)
    if (f.FrameHeader_FrameID() == id) return id3text::FrameText(f);
  return std::nullopt;
}

}  // namespace

void NamesToV2Run::Work(const ListItem& row, MP3& m) {
  // Frames added to a damaged tag could never be saved: the save refuses
  // to rewrite it. The user learns it now, with the way out.
  if (m.V2TagReadInPart()) {
    SelectionBatchFailure(DiskName(m), m.DamagedV2TagReason());
    return;
  }
  const QString fileName = m.MP3File_FileName();
  // The version the tag has, or gets when this run makes it (decides the
  // text encoding and the year frame).
  const uint8_t version = m.TagHeader_Version() != 0 ? m.TagHeader_Version() : uint8_t(NewTagVersion());
  int comments = 0;
  QString stepFailure;
  auto add = [&](std::shared_ptr<V2Frame> frame) {
    try {
      m.V2Tag.Add(std::move(frame), QString(), false);
    } catch (const VBError& e) {
      // Only the first failure is kept, so a file gets one line however many frames fail.
      if (stepFailure.isEmpty()) stepFailure = e.Cause();
    }
  };
  auto addText = [&](const char* id, const QString& value) {
    add(NewTextFrame(QString::fromLatin1(id), value, version));
  };
  ParseFormatValues(format_, PathForParsing(fileName), [&](const FormatPair& p) {
    // A pair without a letter places nothing.
    if (p.letter.isEmpty()) return true;
    const QChar letter = p.letter.at(0);
    const QChar upper = letter.toUpper();
    const bool numeric = upper == QLatin1Char('Y') || upper == QLatin1Char('K') || upper == QLatin1Char('P');
    if (numeric && CheckFormatNumber(p.value) != NumberCheck::Ok) {
      SelectionBatchFailure(fileName, QStringLiteral("Wrong format"));
      return true;
    }
    const QString v = naming::TrimBlanks(p.value);
    if (const char* id = TextFrameOf(upper)) {
      addText(id, v);
    } else if (upper == QLatin1Char('Y')) {
      // Only versions 3 and 4 get a year frame. The value is padded or cut to four digits: "99"
      // becomes "0099" and "12345" becomes "2345".
      if (version == 3 || version == 4)
        addText(version == 3 ? "TYER" : "TDRC", (QStringLiteral("0000") + v).right(4));
    } else if (upper == QLatin1Char('K') || upper == QLatin1Char('P')) {
      const char* id = upper == QLatin1Char('K') ? "TRCK" : "TPOS";
      // A lower-case k or p sets the part after the slash; upper case sets the part before it.
      // With an existing "3/12": %K "5" gives "5/12" and %k "14" gives "3/14". With no frame, %k
      // "12" gives "/12".
      const bool total = letter.isLower();
      const std::optional<QString> c = FirstText(m, id);
      QString content;
      if (!c) {
        content = total ? QStringLiteral("/") + v : v;
      } else {
        const qsizetype slash = c->indexOf(QLatin1Char('/'));
        if (slash >= 0) content = total ? c->left(slash + 1) + v : v + c->mid(slash);
        else content = total ? *c + QStringLiteral("/") + v : v;
      }
      addText(id, content);
    } else if (upper == QLatin1Char('C')) {
      // Each comment frame gets a description with its own number, so several %C values in one
      // format do not share a description.
      ++comments;
      auto f = std::make_shared<V2LDCFrame>();
      f->FrameHeader_FrameID("COMM");
      f->Lan("eng");
      id3text::SetFrameText(*f, QStringLiteral("Orvelle AutoDescriptor") + QString::number(comments), v, version);
      add(f);
    }
    return true;
  });
  // A tag whose frames this model cannot write takes no frame: say so once.
  if (!stepFailure.isEmpty()) SelectionBatchFailure(fileName, stepFailure);
  // The row is refreshed even when no frame was added.
  UpdateListRow(row, m, TagChange::ID3V2);
}

}  // namespace naming
