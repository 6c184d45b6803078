#include "naming/OrganiseRun.h"

#include "batch/SelectionBatch.h"
#include "mainwindow/ListRows.h"
#include "mainwindow/ListView.h"
#include "naming/FolderPath.h"
#include "services/modBase.h"
#include "platform/pathbytes.h"
#include "tagmodel/MP3.h"

#include <QPair>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <tuple>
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

QStringList OrganiseRun::levels(MP3& m, const std::function<void(QChar)>& unknownLetter, bool* replaced) const {
  Expansion e;
  e.set = set_;
  e.trackWidth = WidthFromText(trackWidthText_);
  const QString relative = folderpath::FolderCheck(ExpandFolderFormat(format_, m, e, unknownLetter), replaced);
  return folderpath::Levels(relative, replaced);
}

QString OrganiseRun::refusal(const ListItem& row, MP3& m, QString* listed) const {
  *listed = m.MP3File_FileName();
  if (set_ == LetterSet::ID3V2 && row.SubItems(13).left(3) != QLatin1String("Ver"))
    return QStringLiteral("Not moved: no ID3v2 tag");
  if (set_ == LetterSet::ID3V1 && row.SubItems(1) != QLatin1String("Yes"))
    return QStringLiteral("Not moved: no ID3v1 tag");
  // Folders from what was read of a damaged tag would file it under a
  // name it does not have: the file stays where it is.
  if (set_ == LetterSet::ID3V2 && m.V2TagReadInPart()) {
    *listed = DiskName(m);
    return m.DamagedV2TagReason();
  }
  return QString();
}

// ------------------------------------------------------- second names of a file

QMap<int, int> SecondNamesThatStay(const QList<PlannedMove>& moves) {
  QMap<int, int> stay;
  // The names of each file with several, by the new name they would take.
  QMap<std::tuple<quint64, quint64, QString>, QList<int>> groups;
  for (int i = 0; i < moves.size(); ++i) {
    const PlannedMove& p = moves[i];
    if (p.device == 0 && p.inode == 0) continue;
    QList<int>& names = groups[{p.device, p.inode, p.destination}];
    // One name listed twice is still one name.
    bool listed = false;
    for (int j : names) listed |= moves[j].source == p.source;
    if (!listed) names << i;
  }
  QHash<QString, QHash<QString, int>> sentTo;  // source folder -> destination folder -> files
  QHash<QString, int> sent;                    // source folder -> files
  bool anyPair = false;
  for (const QList<int>& names : std::as_const(groups)) anyPair |= names.size() > 1;
  if (!anyPair) return stay;
  for (const PlannedMove& p : moves) {
    ++sentTo[folderOf(p.source)][folderOf(p.destination)];
    ++sent[folderOf(p.source)];
  }
  for (const QList<int>& names : std::as_const(groups)) {
    if (names.size() < 2) continue;
    const QString to = folderOf(moves[names.first()].destination);
    int mover = -1;
    int best = -1, fewest = 0;
    for (int i : names) {
      const QString from = folderOf(moves[i].source);
      if (from == to) {  // there already
        mover = i;
        break;
      }
      const int same = sentTo[from][to] - 1;
      const int elsewhere = sent[from] - sentTo[from][to];
      if (same > best || (same == best && elsewhere < fewest)) {
        mover = i;
        best = same;
        fewest = elsewhere;
      }
    }
    for (int i : names)
      if (i != mover) stay.insert(i, mover);
  }
  return stay;
}

void OrganiseRun::Prepare(ListModel* rows) {
  staying_.clear();
  if (!rows) return;
  struct Name {
    MP3* m;
    const ListItem row;
    struct stat st;
  };
  // Only a file with several names can meet itself; most have one, and for
  // them this costs one stat.
  QList<Name> names;
  QHash<QPair<quint64, quint64>, int> seen;
  bool twice = false;
  for (int i = 1; i <= rows->Count(); ++i) {
    const ListItem row(rows, i);
    if (!row.Selected() || !Filter(row)) continue;
    MP3* m = RowObject(row);
    if (!m) continue;
    struct stat st {};
    if (::stat(platform::pathToBytes(DiskName(*m)).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.append({m, row, st});
    if (st.st_nlink > 1) twice |= seen[{quint64(st.st_dev), quint64(st.st_ino)}]++ > 0;
  }
  if (!twice) return;

  // Where each selected file would go, worked out as the walk will, with no
  // message and no mark left behind.
  const bool replacedBefore = InvalidCharsReplaced;
  QList<PlannedMove> plan;
  QList<MP3*> objects;
  for (const Name& n : std::as_const(names)) {
    try {
      QString listed;
      if (!refusal(n.row, *n.m, &listed).isEmpty()) continue;
      bool replaced = false;
      const QStringList below = levels(*n.m, {}, &replaced);
      if (below.isEmpty()) continue;
      PlannedMove p;
      p.source = DiskName(*n.m);
      p.destination = naming::JoinPath(naming::JoinPath(root_, below.join(QLatin1Char('/'))), nameOf(p.source));
      if (n.st.st_nlink > 1) {
        p.device = quint64(n.st.st_dev);
        p.inode = quint64(n.st.st_ino);
      }
      plan << p;
      objects << n.m;
    } catch (...) {
      // A file whose folder cannot be built fails in the walk, with its line.
    }
  }
  InvalidCharsReplaced = replacedBefore;
  const QMap<int, int> stay = SecondNamesThatStay(plan);
  for (auto it = stay.cbegin(); it != stay.cend(); ++it) staying_.insert(objects[it.key()], plan[it.value()].source);
}

QString OrganiseErrorsMessage() {
  return QStringLiteral(
      "During organizing files some characters [\\/:*?<>|] were found within the tag(s) which were not allowed to be "
      "used in directory names. These characters were replaced by '_'. Or there were not enough tag information for "
      "organizing files.");
}

void OrganiseRun::Work(const ListItem& row, MP3& m) {
  const QString shownName = m.MP3File_FileName();
  // A file without the chosen tag, or with a damaged one, stays, and the
  // user learns why.
  QString listed;
  const QString refused = refusal(row, m, &listed);
  if (!refused.isEmpty()) {
    SelectionBatchFailure(listed, refused);
    return;
  }
  // The file goes there under another of its names: this one stays, else
  // the one going there would find the file there already and stay instead.
  if (const auto other = staying_.constFind(&m); other != staying_.cend()) {
    SelectionBatchFailure(shownName, QStringLiteral("Not moved: another name (hard link) of ") + *other +
                                         QStringLiteral(", which goes to the same folder"));
    return;
  }
  bool replaced = false;
  const QStringList levels = this->levels(m, unknownLetter_, &replaced);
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
