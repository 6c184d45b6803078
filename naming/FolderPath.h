#pragma once
// Folder paths built from tag values, for organising files into folders:
// the cleaning the format language's folder form asks for, and the step
// from its "\"-separated levels to real folders that always stay below the
// chosen root. No widgets.
#include <QString>
#include <QStringList>

namespace folderpath {

// The folder form's cleaning: the characters " | > < ? * : / and every
// control character (below 0x20, and 0x7F) become "_" one for one (setting
// *replaced), runs of "\" become one, and a lone "\" becomes "". Nothing
// else changes.
QString FolderCheck(const QString& text, bool* replaced);

// A name made from tags never starts with ".": the file or folder would be
// hidden, and the file list would pass it over. A leading "." becomes "_"
// (setting *replaced).
QString NotHidden(const QString& name, bool* replaced);

// The levels of a cleaned relative path, split at "\" only: empty levels
// are dropped, a level that is "." or ".." becomes "_", a leading "." and a
// NUL become "_" (all setting *replaced), so no level can climb out of the
// root or hide.
QStringList Levels(const QString& relative, bool* replaced);

// Makes the missing folders of `levels` below `root`, parents first, and
// gives the destination folder (no trailing "/") in *folder. Every level
// that exists already must really lie below the root (a symbolic link
// leading elsewhere is refused). Returns 0 or an errno value. Each folder
// it made, also on failure, is added to *made, parents first.
int MakeBelow(const QString& root, const QStringList& levels, QString* folder, QStringList* made = nullptr);

// Removes the folders of `made` (as MakeBelow lists them) that are empty.
void RemoveEmpty(const QStringList& made);

}  // namespace folderpath
