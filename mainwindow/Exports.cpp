/*
 * Builds the HTML file list and the M3U playlist as byte arrays and writes them into a folder the
 * user picks. It also hands selected file paths to an external scanner program found through
 * registry values. HtmlText escapes every header and cell for the Latin-1 page, and BuildPathList
 * supplies the lines for both the playlist and the scanner's list file. Failed list commands show
 * one error message, while the hand-over reports only through its return code.
 */
#include "mainwindow/Exports.h"

#include <QDir>
#include <QFile>
#include <QWidget>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/process.h"
#include "services/clsBrowse.h"
#include "services/clsRegistry.h"
#include "mainwindow/ListRows.h"
#include "services/modBase.h"

namespace {

const QByteArray kCrLf("\r\n");


void showListError() {
  Answer = ShowMsg(QStringLiteral("List could not be created"), 48, QStringLiteral("Error"));
}

// Deletes the scanner's list file however the hand-over ends.
struct TempFileGuard {
  QString path;
  // Because the removal runs in the destructor, it happens on every return of HandOverToScanner,
  // including after the scanner has exited. An empty path removes nothing.
  ~TempFileGuard() {
    if (!path.isEmpty()) platform::files::removeFile(path, true);
  }
};

bool writeAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  // ::write may write fewer bytes than asked, so the loop resumes from the offset reached. It
  // retries when a signal interrupts the call and fails only on other errors.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

QByteArray HtmlText(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (const uint cp : text.toUcs4()) {
    // Example: "A<B €" gives "A&lt;B &#8364;". Code points 0x80 to 0xFF stay single bytes,
    // matching the page's declared charset.
    if (cp == '&')
      out += "&amp;";
    else if (cp == '<')
      out += "&lt;";
    else if (cp == '>')
      out += "&gt;";
    else if (cp > 0xFF)
      out += "&#" + QByteArray::number(cp) + ';';
    else
      out += char(cp);
  }
  return out;
}

QByteArray BuildHtmlList(const QString& folder, const QList<ExportColumn>& columns,
                         const QList<QStringList>& rows) {
  // Column indexes in display order.
  QList<int> order;
  for (int i = 0; i < columns.size(); ++i) order.append(i);
  // stable_sort keeps index order for equal positions. Example: positions 2, 1, 3 give the order
  // 1, 0, 2, so the second column is written first.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return columns[a].position < columns[b].position; });

  QByteArray h;
  auto line = [&](const QByteArray& l) { h += l + kCrLf; };
  line("<html>");
  line("<head>");
  line("<title>Orvelle-MP3-List</title>");
  line("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">");
  line("</head>");
  line("");
  line("");
  line("<body bgcolor=\"#FFFFFF\">");
  line("<h1>MP3-Files in '" + HtmlText(folder) + "'</h1>");
  line(QByteArray("<p>(Created by <a href=\"") + kOrvelleHomePage +
       "\" target=\"_blank\">Orvelle</a>)</p>");
  line("<table border=\"0\" cellspacing=\"2\" cellpadding=\"2\">");
  line("  <tr bgcolor=\"#CCCCCC\">");
  for (int i : order) line("    <td>" + HtmlText(columns[i].header) + "</td>");
  line("  </tr>");
  for (const QStringList& row : rows) {
    line("  <tr valign=\"top\">");
    // A row shorter than the column list gets empty cells, so every table row stays as wide as the
    // header.
    for (int i : order) line("    <td>" + HtmlText(i < row.size() ? row[i] : QString()) + "</td>");
    line("  </tr>");
  }
  line("</table>");
  line("</body>");
  return h;
}

QByteArray BuildPathList(const QStringList& paths) {
  QByteArray out;
  for (const QString& p : paths) out += platform::pathToBytes(p) + kCrLf;
  return out;
}

QString ChooseListFolder(QWidget* parent) {
  clsBrowse browse;
  browse.setCaption(QStringLiteral("Select folder"));
  browse.setTitle(QStringLiteral("Please select the folder where the list should be saved"));
  browse.setStatusText(QStringLiteral("Select folder"));
  browse.setBrowseOptions(7);
  browse.setStartPath(CurrentFolder);
  browse.setX(200);
  browse.setY(100);
  browse.setHwndParent(parent);
  return browse.BrowseForFolder();
}

void CreateHtmlList(QWidget* parent, const QList<ExportColumn>& columns,
                    const QList<QStringList>& selectedRows) {
  const QString folder = ChooseListFolder(parent);
  if (folder.isEmpty()) return;
  // The heading names the folder being listed (CurrentFolder), not the folder the list is saved
  // into.
  const QByteArray html = BuildHtmlList(platform::pathForDisplay(CurrentFolder), columns, selectedRows);
  if (!platform::files::atomicWrite(JoinPath(folder, QStringLiteral("Orvelle-List.htm")), html))
    showListError();
}

void CreateM3UList(QWidget* parent, const QStringList& selectedFileNames) {
  const QString folder = ChooseListFolder(parent);
  if (folder.isEmpty()) return;
  platform::InputBoxRequest req;
  req.prompt = QStringLiteral("Enter the name the playlist should have.");
  req.title = QStringLiteral("Playlist name");
  const std::optional<QString> name = platform::dialogs().inputBox(req);
  // Cancel and an empty name both end the command without a message.
  if (!name || name->isEmpty()) return;
  // A name is one file in the chosen folder, never a path elsewhere.
  if (name->contains(QLatin1Char('/')) || name->contains(QChar(0))) {
    showListError();
    return;
  }
  const QString target = JoinPath(folder, *name + QStringLiteral(".m3u"));
  if (!platform::files::atomicWrite(target, BuildPathList(selectedFileNames))) showListError();
}

QString FindScannerPath(bool* found, int* which) {
  static const char* const kValues[] = {
      "HKLM\\SOFTWARE\\Tovrik\\Cantora\\1.0\\Applications\\KvScan\\Path",
      "HKLM\\Software\\Quenmark\\Brivella\\2.0\\Applications\\KvScan\\Path",
  };
  if (found) *found = false;
  if (which) *which = 0;
  // The first value that exists wins, even if its content is empty. An exception on one value
  // moves on to the next.
  for (int i = 0; i < 2; ++i) {
    try {
      clsRegistry reg;
      reg.setKey(QString::fromLatin1(kValues[i]));
      if (reg.KeyExists()) {
        if (found) *found = true;
        if (which) *which = i + 1;
        return reg.getValue();
      }
    } catch (const VBError&) {
      // An unreadable value counts as missing.
    }
  }
  return QString();
}

int HandOverToScanner(const QString& scannerPath, const QStringList& diskPaths) {
  // The guard is created before any early return, so the temporary file is deleted on every path.
  TempFileGuard list{platform::files::makeTempFile(QStringLiteral("ID3"))};
  if (list.path.isEmpty()) return -1;
  // With O_NOFOLLOW, the open fails when the temporary path is a symbolic link, and the command
  // then returns -1.
  const int fd = ::open(platform::pathToBytes(list.path).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool written = writeAll(fd, BuildPathList(diskPaths));
  // A failed close counts as a failed write, since the data may not have reached the file.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || scannerPath.isEmpty()) return -1;
  return platform::process::startAndWait(scannerPath, {list.path, QStringLiteral("/dialog")});
}

QString ScannerSaveQuestion() {
  const QString crlf = QStringLiteral("\r\n");
  return QStringLiteral("Changes have not been saved yet! You have to save them first,") + crlf +
         QStringLiteral("otherwise Cantora can only read the old information.") + crlf +
         QStringLiteral("Do you want to save now?");
}

void AddToDatabase(const std::function<bool()>& confirmSave,
                   const std::function<QStringList()>& diskPaths) {
  if (confirmSave && !confirmSave()) return;
  // diskPaths is called only after confirmSave agrees. A missing callback means no question, or an
  // empty path list.
  HandOverToScanner(FindScannerPath(), diskPaths ? diskPaths() : QStringList());
}
