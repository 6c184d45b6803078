#pragma once
// The rows of the file list: what each cell shows for an MP3 object, the one
// rule by which every window refreshes a row after it changed an object, and
// the folder listing behind the gathering. No widget inside: the rows live
// in a ListModel, which works without a view.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "mainwindow/ListView.h"

class MP3;

// Columns by their 0-based number (0 is the row's own text).
namespace col {
inline constexpr int Filename = 0, ID3V1 = 1, Artist = 2, Title = 3, Album = 4, Comment = 5, Genre = 6,
                     Year = 7, Track = 8, Mode = 9, Bitrate = 10, Freq = 11, Channel = 12, ID3V2 = 13,
                     Subdirectory = 14, Changed = 15;
}

using RowTexts = std::array<QString, kListColumns>;

// Every cell of the row of `m` in view `viewMode` (1 ID3v1, else ID3v2), the
// subfolder cell relative to `currentFolder`.
RowTexts RowCells(MP3& m, uint8_t viewMode, const QString& currentFolder);

// Shows `cells` in `row`, its own text included.
void ShowRowCells(const ListItem& row, const RowTexts& cells);

// The part of `fullName` between `currentFolder` and the file name: "" for a
// file in the folder itself, else "/" and the subfolder path ("/Live/1999").
QString SubdirectoryText(const QString& fullName, const QString& currentFolder);

// The object a row names through its tag (1-based position in MP3List), or
// nullptr when the tag names none.
MP3* RowObject(const ListItem& row);

enum class TagChange {
  ID3V1,         // after a change of the ID3v1 tag
  ID3V2,         // after a change of the ID3v2 frames
  ID3V2Editor,   // the single-file ID3v2 editor: tag columns rebuilt even without a change
};

// Shows the change a window made to `m` in its row, and marks `m` changed
// (for ID3v2 only when its frame collection reports a change).
void UpdateListRow(const ListItem& row, MP3& m, TagChange change);

// The hidden file-list box of the main window: the names in one folder that
// match its pattern (letter case ignored), sorted without regard to case.
// Hidden files (names starting with ".") and folders are not listed.
class FileListBox {
 public:
  QString Path() const { return path_; }
  // Sets the folder and re-reads it.
  void SetPath(const QString& path);
  QString Pattern() const { return pattern_; }
  void SetPattern(const QString& pattern);
  void Refresh();
  // True when the box, set to the folder of the full name `path`, would list it.
  bool Lists(const QString& path) const;
  int ListCount() const { return static_cast<int>(names_.size()); }
  QString List(int i) const { return i >= 0 && i < names_.size() ? names_[i] : QString(); }

 private:
  QString path_;
  QString pattern_ = QStringLiteral("*.mp3");
  QStringList names_;
};

// Names of the subfolders of `path`, sorted without regard to case; hidden
// folders unless `withHidden`. Symbolic links to folders are left out unless
// `withLinks` (the folder tree shows them; the gathering never walks them: a
// link back up the tree would never end).
QStringList SubfolderNames(const QString& path, bool withHidden, bool withLinks = false);

// Subfolders of `path` to walk when gathering, as full paths.
QStringList SubfoldersToWalk(const QString& path);

// The file of `m` as it is on disk: its old name while a rename waits for
// the next save.
QString DiskName(MP3& m);

// True when a gathering of `folder` (with its subfolders when `subfolders`)
// lists the file `path`: an MP3 file by its name, in that folder or in a
// folder the walk reaches.
bool GatheringLists(const QString& path, const QString& folder, bool subfolders);

// Sorts names without regard to letter case; names that differ only in case
// keep a fixed order.
void SortIgnoringCase(QStringList& names);

// "a" + "/" + "b", without doubling a slash.
QString JoinPath(const QString& folder, const QString& name);
