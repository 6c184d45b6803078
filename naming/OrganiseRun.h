#pragma once
// The per-file work of the organise window, without widgets: moving or
// copying a selected file into the chosen folder, and organising it into
// folders built from its tags. The disk changes at once; a moved file's
// model follows it and is remembered, so that the main window can take its
// row out of the list (or list it again where it now lies).
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "naming/FileTransfer.h"
#include "naming/FormatExpansion.h"

class ListItem;
class ListModel;
class MP3;

namespace naming {

// `m` now lies at `newDiskPath`: a waiting rename stays waiting, in the new folder.
void FollowMove(MP3& m, const QString& newDiskPath);
// `folder` and `name` joined by exactly one "/".
QString JoinPath(const QString& folder, const QString& name);

// Move or copy of the selection into one folder.
class MoveCopyRun {
 public:
  // Asked when the destination holds a file of that name; true replaces it.
  using AskReplace = std::function<bool(const QString& destination)>;
  // Told when the file system refused, once per cause in a run (the first
  // file refused for it): the source, its destination, the cause, and whether
  // the destination folder was the one that refused. Every refused file gets
  // its line with the cause in the error list.
  using TellDenied = std::function<void(const QString& source, const QString& destination, const QString& cause,
                                        bool destinationRefused)>;
  // Told when the destination is the file itself (nothing happens to it).
  using TellSameFile = std::function<void(const QString& source)>;

  MoveCopyRun(bool move, QString folder, AskReplace askReplace, TellDenied tellDenied, TellSameFile tellSame,
              filetransfer::CancelCheck cancel = {});
  void Work(MP3& m);
  // The objects of the files moved so far, in the order they went.
  const QList<MP3*>& Moved() const { return moved_; }

 private:
  bool move_;
  QString folder_;
  AskReplace askReplace_;
  TellDenied tellDenied_;
  TellSameFile tellSame_;
  filetransfer::CancelCheck cancel_;
  QSet<QString> causesTold_;
  QList<MP3*> moved_;
};

// One selected name as organising would move it.
struct PlannedMove {
  QString source;       // the name on disk
  QString destination;  // the name it would take
  // The file behind a name that is one of several (hard links); 0 and 0
  // for a file with one name, which never meets another here.
  quint64 device = 0;
  quint64 inode = 0;
};

// Two selected names of one file that would take the same new name cannot
// both get it: one moves, the others stay where they are. The one that
// moves is the name already lying there; else the name whose folder sends
// most of its other selected files into the same folder (the album's own
// folder, where a folder of favourites sends its files to many); where
// that is even, the name whose folder sends fewest files elsewhere; where
// that is even too, the first in list order. Gives, for every name that
// stays (its index in `moves`), the index of the name that moves.
QMap<int, int> SecondNamesThatStay(const QList<PlannedMove>& moves);

// Organising files into folders made from their tags.
class OrganiseRun {
 public:
  // `format`: the format proper; `trackWidthText` the least digits of track
  // and position numbers as the window's box holds it; `root` the folder
  // selected in the tree. `unknownLetter` shows the message of a letter the
  // tag version does not have (once per letter and file).
  OrganiseRun(LetterSet set, QString format, QString trackWidthText, QString root,
              std::function<void(QChar)> unknownLetter);
  // Every selected row, while the format holds a placeholder at all.
  bool Filter(const ListItem& row) const;
  // Before the walk: finds the selected names of one file that would take
  // the same new name, and which of them stays (SecondNamesThatStay). Shows
  // nothing and changes nothing.
  void Prepare(ListModel* rows);
  // Makes the folders and moves the file; a file that is not moved (without
  // the chosen tag, "Not enough tag information", a second name of a file
  // that moves there under another, a failure) gets one line of the error
  // list saying why.
  void Work(const ListItem& row, MP3& m);
  const QList<MP3*>& Moved() const { return moved_; }

 private:
  LetterSet set_;
  QString format_;
  QString trackWidthText_;
  QString root_;
  std::function<void(QChar)> unknownLetter_;
  QList<MP3*> moved_;
  // Names that stay (Prepare), each with the name of its file that moves.
  QHash<const MP3*, QString> staying_;

  // Why `m` cannot be organised at all (no such tag, a damaged one): the
  // name to list and the reason; an empty reason where it can.
  QString refusal(const ListItem& row, MP3& m, QString* listed) const;
  // The levels below the root that `m` goes to (none: not enough tag
  // information); sets *replaced when a character was replaced.
  // `unknownLetter` is told of letters its tag version does not have.
  QStringList levels(MP3& m, const std::function<void(QChar)>& unknownLetter, bool* replaced) const;
};

QString OrganiseErrorsMessage();

}  // namespace naming
