#pragma once
// The HTML file list, the M3U playlist and the hand-over to the partner scanner.
//
// How frmMain calls it (ListModel* m = FileList->Model()):
//   submnuCreateHTML_Click():
//     QList<ExportColumn> cols;  for n in 1..16: {header n text, header n Position()}
//     QList<QStringList> rows;   for each selected row r in list order:
//                                cells m->Cell(r, 0..15) (index order)
//     CreateHtmlList(this, cols, rows);
//   submnuCreateM3U_Click():
//     CreateM3UList(this, MP3File_FileName of each selected row's object, in list order);
//   submnuAddDB_Click():
//     if (!CheckSelection()) return;
//     AddToDatabase([&]{ return QuerySaveChanges(ScannerSaveQuestion()); },
//                   [&]{ return disk names (OrigFilename, else FileName) of the selected rows; });
//   The partner menu (mnuKv) shows when !FindScannerPath(nullptr).isNull().
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// The product's home page, the target of the HTML list's link.
inline constexpr const char* kOrvelleHomePage = "https://orvelle.example.org/";

struct ExportColumn {
  QString header;
  int position = 0;  // 1-based display position
};

// Text for an HTML page declared as ISO-8859-1: "&", "<" and ">" become
// character references, characters outside Latin-1 numeric ones (&#8364;),
// everything else its Latin-1 byte.
QByteArray HtmlText(const QString& text);

// The whole HTML list. `columns` in index order (column 1 = "Filename");
// each row holds the cells in the same index order. Lines end with CR LF.
QByteArray BuildHtmlList(const QString& folder, const QList<ExportColumn>& columns,
                         const QList<QStringList>& rows);

// One full path per line, CR LF, the bytes of the name on disk.
QByteArray BuildPathList(const QStringList& paths);

// Asks for the target folder (the folder picker, starting at CurrentFolder);
// "" when cancelled.
QString ChooseListFolder(QWidget* parent);

// The commands; failures show "List could not be created".
void CreateHtmlList(QWidget* parent, const QList<ExportColumn>& columns, const QList<QStringList>& selectedRows);
void CreateM3UList(QWidget* parent, const QStringList& selectedFileNames);

// The scanner's path from the partner values under HKLM, "" when none is set.
// `found` tells whether one of the two values exists.
// `which` tells the registry location it came from: 1 the first, 2 the second.
QString FindScannerPath(bool* found = nullptr, int* which = nullptr);

// Writes the list file (mkstemp, prefix "ID3"), starts the scanner with the
// three arguments: list file, "/dialog" after its path; waits for it; deletes
// the list file on every path. An empty scanner path starts nothing.
// Returns the scanner's exit code, -1 when nothing ran.
int HandOverToScanner(const QString& scannerPath, const QStringList& diskPaths);

// The question the hand-over asks (title "Save changes?", style 35) when a
// listed file has unsaved changes.
QString ScannerSaveQuestion();

// The whole command after CheckSelection: `confirmSave` asks the main
// window's one unsaved-changes question (with ScannerSaveQuestion) and says
// whether to go on: false for Cancel, and for Yes when a file could still
// not be saved, so the scanner never reads a file whose changes are not on
// disk yet. Then hands over the paths that `diskPaths` gives at that moment
// (after a save they are the new names).
void AddToDatabase(const std::function<bool()>& confirmSave,
                   const std::function<QStringList()>& diskPaths);
