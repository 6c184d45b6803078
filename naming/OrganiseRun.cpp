#include "naming/OrganiseRun.h"

#include "batch/SelectionBatch.h"
#include "mainwindow/ListRows.h"
#include "mainwindow/ListView.h"
#include "naming/FolderPath.h"
#include "services/modBase.h"
#include "platform/pathbytes.h"
#include "tagmodel/MP3.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace naming {

namespace {
QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }
QString folderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}
}  // namespace

void FollowMove(MP3& m, const QString& newDiskPath) {
  if (m.MP3File_OrigFileName().isEmpty()) {
    m.MP3File_FileName(newDiskPath);
  } else {
    const QString pendingName = nameOf(m.MP3File_FileName());
    m.MP3File_OrigFileName(newDiskPath);
    m.MP3File_FileName(naming::JoinPath(folderOf(newDiskPath), pendingName));
  }
  // A move to another file system makes a new file of the one read; the
  // next save must still find it the same.
  m.MP3File_AdoptMoved();
}

namespace {

// Which side refused a move or copy, and why: the destination folder when
// this user may not write there (a read-only file system refuses root too),
// else the source. `err` is the error the transfer met.
bool DestinationRefused(const QString& destination, int err, QString* cause) {
  const QByteArray folder = platform::pathToBytes(folderOf(destination));
  int why = err;
  const bool refused = ::access(folder.constData(), W_OK | X_OK) != 0;
  if (refused) why = errno;
  *cause = QString::fromLocal8Bit(std::strerror(why ? why : EACCES));
  return refused;
}

}  // namespace

QString JoinPath(const QString& folder, const QString& name) {
  QString f = folder;
  while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
  return f.endsWith(QLatin1Char('/')) ? f + name : f + QLatin1Char('/') + name;
}

// ------------------------------------------------------------------ move/copy

MoveCopyRun::MoveCopyRun(bool move, QString folder, AskReplace askReplace, TellDenied tellDenied,
                         TellSameFile tellSame, filetransfer::CancelCheck cancel)
    : move_(move), folder_(std::move(folder)), askReplace_(std::move(askReplace)),
      tellDenied_(std::move(tellDenied)), tellSame_(std::move(tellSame)), cancel_(std::move(cancel)) {}

void MoveCopyRun::Work(MP3& m) {
  const QString source = DiskName(m);
  const QString destination = naming::JoinPath(folder_, nameOf(source));
  auto step = [&](bool replace) {
    return move_ ? filetransfer::MoveFile(source, destination, replace, cancel_)
                 : filetransfer::CopyFile(source, destination, replace, cancel_);
  };
  filetransfer::Outcome o = step(false);
  if (o.result == filetransfer::Result::Exists && askReplace_ && askReplace_(destination)) o = step(true);
  switch (o.result) {
    case filetransfer::Result::Ok:
      if (move_) {
        FollowMove(m, destination);
        moved_.append(&m);
      }
      return;
    case filetransfer::Result::AccessDenied: {
      QString cause;
      const bool atDestination = DestinationRefused(destination, o.err, &cause);
      // A folder that refuses a hundred files asks for one click, not a
      // hundred: one message per cause, and the error list names every file.
      const QString reason = (move_ ? QStringLiteral("Not moved: ") : QStringLiteral("Not copied: ")) +
                             (atDestination ? QStringLiteral("the destination folder refused it (")
                                            : QStringLiteral("write protected (")) +
                             cause + QLatin1Char(')');
      if (!causesTold_.contains(reason)) {
        causesTold_.insert(reason);
        if (tellDenied_) tellDenied_(source, destination, cause, atDestination);
      }
      SelectionBatchFailure(source, reason);
      return;
    }
    case filetransfer::Result::SameFile:
      if (tellSame_) tellSame_(source);
      return;
    case filetransfer::Result::NotFound:
      // Gone since the list was read: the user learns it after the run.
      SelectionBatchFailure(source, (move_ ? QStringLiteral("Not moved: ") : QStringLiteral("Not copied: ")) +
                                        filetransfer::Describe(o.result, o.err));
      return;
    case filetransfer::Result::Exists:     // the user kept both files
    case filetransfer::Result::Cancelled:
      return;
    case filetransfer::Result::Failed:
      SelectionBatchFailure(source, filetransfer::Describe(o.result, o.err));
      return;
  }
}

// ------------------------------------------------------------------- organise

OrganiseRun::OrganiseRun(LetterSet set, QString format, QString trackWidthText, QString root,
                         std::function<void(QChar)> unknownLetter)
    : set_(set), format_(std::move(format)), trackWidthText_(std::move(trackWidthText)), root_(std::move(root)),
      unknownLetter_(std::move(unknownLetter)) {}

bool OrganiseRun::Filter(const ListItem&) const { return format_.contains(QLatin1Char('%')); }

QString OrganiseRun::RelativeFolder(MP3& m) const {
  Expansion e;
  e.set = set_;
  e.trackWidth = WidthFromText(trackWidthText_);
  const QString expanded = ExpandFolderFormat(format_, m, e, unknownLetter_);
  bool replaced = false;
  const QString cleaned = folderpath::FolderCheck(expanded, &replaced);
  if (replaced) InvalidCharsReplaced = true;
  return cleaned;
}

QString OrganiseErrorsMessage() {
  return QStringLiteral(
      "During organizing files some characters [\\/:*?<>|] were found within the tag(s) which were not allowed to be "
      "used in directory names. These characters were replaced by '_'. Or there were not enough tag information for "
      "organizing files.");
}

void OrganiseRun::Work(const ListItem& row, MP3& m) {
  const QString shownName = m.MP3File_FileName();
  // A file without the chosen tag stays, and the user learns why.
  if (set_ == LetterSet::ID3V2 && row.SubItems(13).left(3) != QLatin1String("Ver")) {
    SelectionBatchFailure(shownName, QStringLiteral("Not moved: no ID3v2 tag"));
    return;
  }
  if (set_ == LetterSet::ID3V1 && row.SubItems(1) != QLatin1String("Yes")) {
    SelectionBatchFailure(shownName, QStringLiteral("Not moved: no ID3v1 tag"));
    return;
  }
  // Folders from what was read of a damaged tag would file it under a
  // name it does not have: the file stays where it is.
  if (set_ == LetterSet::ID3V2 && m.V2TagReadInPart()) {
    SelectionBatchFailure(DiskName(m), m.DamagedV2TagReason());
    return;
  }
  const QString relative = RelativeFolder(m);
  bool replaced = false;
  const QStringList levels = folderpath::Levels(relative, &replaced);
  if (levels.isEmpty()) {
    SelectionBatchFailure(shownName, QStringLiteral("Not enough tag information"));
    return;
  }
  if (replaced) InvalidCharsReplaced = true;
  // Folders made for a file that does not arrive are taken away again (a
  // full disk, a name too long, a clash): the run leaves no empty folder.
  QString folder;
  QStringList made;
  if (const int err = folderpath::MakeBelow(root_, levels, &folder, &made)) {
    folderpath::RemoveEmpty(made);
    SelectionBatchFailure(shownName, QStringLiteral("Not moved: ") +
                                         filetransfer::Describe(filetransfer::Result::Failed, err));
    return;
  }
  const QString source = DiskName(m);
  const QString destination = naming::JoinPath(folder, source.mid(source.lastIndexOf(QLatin1Char('/')) + 1));
  const filetransfer::Outcome o = filetransfer::MoveFile(source, destination);
  // Already where its tags put it (on a stick perhaps through folders its
  // tags spell in another case): nothing to do.
  if (o.result == filetransfer::Result::SameFile) return;
  if (!o.ok()) {
    folderpath::RemoveEmpty(made);
    // The file stays where it is; the user learns which one and why.
    SelectionBatchFailure(shownName, QStringLiteral("Not moved: ") + filetransfer::Describe(o.result, o.err));
    return;
  }
  FollowMove(m, destination);
  moved_.append(&m);
  if (InvalidCharsReplaced) SelectionBatchFailure(shownName, QStringLiteral("Wrong Character"));
}

}  // namespace naming
