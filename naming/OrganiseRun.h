#pragma once
// The per-file work of the organise window, without widgets: moving or
// copying a selected file into the chosen folder, and organising it into
// folders built from its tags. The disk changes at once; a moved file's
// model follows it and is remembered, so that the main window can take its
// row out of the list (or list it again where it now lies).
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

#include "naming/FileTransfer.h"
#include "naming/FormatExpansion.h"

class ListItem;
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
  // The relative folder path of `m`, cleaned ("\" between levels; "" when
  // the tags give nothing). Sets InvalidCharsReplaced when it replaced a character.
  QString RelativeFolder(MP3& m) const;
  // Makes the folders and moves the file; a file that is not moved (without
  // the chosen tag, "Not enough tag information", a failure) gets one line
  // of the error list saying why.
  void Work(const ListItem& row, MP3& m);
  const QList<MP3*>& Moved() const { return moved_; }

 private:
  LetterSet set_;
  QString format_;
  QString trackWidthText_;
  QString root_;
  std::function<void(QChar)> unknownLetter_;
  QList<MP3*> moved_;
};

QString OrganiseErrorsMessage();

}  // namespace naming
