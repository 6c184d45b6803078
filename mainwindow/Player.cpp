/*
 * Plays files and deletes the selected files for the main window. For playback it reads player
 * settings through clsRegistry, then either opens each file through the desktop or starts a
 * configured program with a %P-substituted argument list. Opening through the desktop uses the
 * default action or a desktop entry associated with audio/mpeg. Those associations come from the
 * XDG mimeapps.list files, mimeinfo.cache and desktop entries under the XDG application
 * directories. Deletion asks for confirmation, then removes selected regular files and symlinks
 * with progress and cancel support, and reports which row's file should stay in view.
 */
#include "mainwindow/Player.h"

#include "platform/pathbytes.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <cerrno>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "services/clsRegistry.h"
#include "services/frmProgress.h"
#include "services/modBase.h"
#include "services/progress.h"

namespace {

// The only MIME type whose associations are looked up; keys in the key files must match it
// exactly.
const QString kMime = QStringLiteral("audio/mpeg");

// An empty variable counts as unset, so the default applies.
QString envOr(const char* name, const QString& def) {
  const QString v = qEnvironmentVariable(name);
  return v.isEmpty() ? def : v;
}

// Splits a colon-separated list and drops relative entries. For example "/usr/share:rel:/opt//x/"
// gives "/usr/share" and "/opt/x".
QStringList envList(const char* name, const QString& def) {
  QStringList out;
  for (const QString& d : envOr(name, def).split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(d)) out << QDir::cleanPath(d);
  return out;
}

QString configHome() { return envOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config")); }
QString dataHome() { return envOr("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")); }
QStringList configDirs() { return envList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")); }
QStringList dataDirs() { return envList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")); }

// The user's data home comes first, so its entries win over system entries in DesktopEntryPath.
QStringList applicationDirs() {
  QStringList out{dataHome() + QStringLiteral("/applications")};
  for (const QString& d : dataDirs()) out << d + QStringLiteral("/applications");
  return out;
}

// The group/key/value lines of an XDG key file. Localised keys are skipped.
using KeyFile = QList<std::pair<QString, std::pair<QString, QString>>>;
// Returns the entries in file order, and returns empty when the file cannot be opened. Entries
// before any group header carry an empty group, and the current group carries over until the next
// header.
KeyFile readKeyFile(const QString& path) {
  KeyFile out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QString group;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      group = line.mid(1, line.size() - 2);
      continue;
    }
    const int eq = line.indexOf(QLatin1Char('='));
    // -1 (no '=') and 0 (empty key) both skip the line.
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    // A key such as Name[de] is a localised variant and is not kept.
    if (key.contains(QLatin1Char('['))) continue;
    out.append({group, {key, line.mid(eq + 1).trimmed()}});
  }
  return out;
}

// "a.desktop;b.desktop;" gives two ids; the trailing ';' adds no empty one.
QStringList listValue(const QString& v) { return v.split(QLatin1Char(';'), Qt::SkipEmptyParts); }

// Builds the lookup order of mimeapps files. Folders run config home, config dirs, then the
// application dirs, and within each folder the desktop-specific files come before the generic one.
// With XDG_CURRENT_DESKTOP "KDE:GNOME" a folder yields kde-mimeapps.list, gnome-mimeapps.list,
// then mimeapps.list.
QStringList mimeappsFiles() {
  QStringList desktops;
  for (const QString& d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
    desktops << d.toLower();
  QStringList folders{configHome()};
  folders << configDirs();
  folders << dataHome() + QStringLiteral("/applications");
  for (const QString& d : dataDirs()) folders << d + QStringLiteral("/applications");
  QStringList out;
  for (const QString& folder : folders) {
    for (const QString& desk : desktops) out << folder + QLatin1Char('/') + desk + QStringLiteral("-mimeapps.list");
    out << folder + QStringLiteral("/mimeapps.list");
  }
  return out;
}

// Desktop-file string escapes: \s \n \t \r \\.
QString unescapeValue(const QString& v) {
  QString out;
  for (int i = 0; i < v.size(); ++i) {
    // A backslash as the last character is kept as it is.
    if (v[i] != QLatin1Char('\\') || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    const QChar n = v[++i];
    if (n == QLatin1Char('s')) out += QLatin1Char(' ');
    else if (n == QLatin1Char('n')) out += QLatin1Char('\n');
    else if (n == QLatin1Char('t')) out += QLatin1Char('\t');
    else if (n == QLatin1Char('r')) out += QLatin1Char('\r');
    else if (n == QLatin1Char('\\')) out += QLatin1Char('\\');
    else out += QLatin1Char('\\') + QString(n);  // the Exec quoting escapes come later
  }
  return out;
}


int valNumber(const QString& text) {
  // The leading number of a text, 0 when there is none.
  const QString t = text.trimmed();
  int end = 0;
  // An optional sign followed by digits: "+12abc" reads as 12. "abc" gives an empty prefix, and a
  // lone "-" fails toInt; both give 0.
  if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+'))) ++end;
  while (end < t.size() && t[end].isDigit()) ++end;
  return t.left(end).toInt();
}

// *ok ends true only when the key exists and reading it threw no VBError; otherwise the result is
// an empty string.
QString readParameter(const QString& name, bool* ok) {
  *ok = false;
  try {
    clsRegistry r;
    r.setKey(kSettingsRoot + QStringLiteral("Parameter\\") + name);
    if (!r.KeyExists()) return QString();
    const QString v = r.getValue();
    *ok = true;
    return v;
  } catch (const VBError&) {
    return QString();
  }
}

}  // namespace

// Replaces every %P, in any letter case, inside each argument after splitting, so a path with
// spaces stays one argument. For example "x%Py" becomes "x" + path + "y". Scanning resumes after
// the insert, so a %P inside the path is not expanded again.
QStringList BuildPlayerArguments(const QString& parameterText, const QString& filePath) {
  QStringList out;
  for (const QString& arg : platform::process::splitArguments(parameterText)) {
    QString built;
    int from = 0;
    for (;;) {
      const int at = arg.indexOf(QStringLiteral("%P"), from, Qt::CaseInsensitive);
      if (at < 0) break;
      built += arg.mid(from, at - from) + filePath;
      from = at + 2;
    }
    built += arg.mid(from);
    out << built;
  }
  return out;
}

// Ids containing '/' are rejected. The first top-level match in directory order wins; otherwise a
// recursive search maps each relative path to an id by turning '/' into '-'.
QString DesktopEntryPath(const QString& desktopId) {
  if (desktopId.isEmpty() || desktopId.contains(QLatin1Char('/'))) return QString();
  const QStringList dirs = applicationDirs();
  for (const QString& d : dirs) {
    const QString p = d + QLatin1Char('/') + desktopId;
    if (QFileInfo(p).isFile()) return p;
  }
  // Entries in subfolders: "kde/foo.desktop" has the id "kde-foo.desktop".
  for (const QString& d : dirs) {
    QDirIterator it(d, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      QString id = QDir(d).relativeFilePath(p);
      id.replace(QLatin1Char('/'), QLatin1Char('-'));
      if (id == desktopId) return p;
    }
  }
  return QString();
}

// Collects associations from every mimeapps file, then from each mimeinfo.cache. Removed ids are
// gathered across all files together.
QStringList Mp3AssociationIds() {
  QStringList defaults, added;
  QSet<QString> removed;
  for (const QString& file : mimeappsFiles()) {
    for (const auto& [group, kv] : readKeyFile(file)) {
      if (kv.first != kMime) continue;
      if (group == QLatin1String("Default Applications")) defaults << listValue(kv.second);
      else if (group == QLatin1String("Added Associations")) added << listValue(kv.second);
      else if (group == QLatin1String("Removed Associations"))
        for (const QString& id : listValue(kv.second)) removed.insert(id);
    }
  }
  QStringList cached;
  for (const QString& d : applicationDirs())
    for (const auto& [group, kv] : readKeyFile(d + QStringLiteral("/mimeinfo.cache")))
      if (group == QLatin1String("MIME Cache") && kv.first == kMime) cached << listValue(kv.second);

  QStringList out;
  // Skips duplicates, ids without a desktop file, and entries marked Hidden=true. With
  // honourRemoved it also skips ids listed as removed.
  auto take = [&](const QStringList& ids, bool honourRemoved) {
    for (const QString& id : ids) {
      if (out.contains(id) || (honourRemoved && removed.contains(id))) continue;
      const QString path = DesktopEntryPath(id);
      if (path.isEmpty()) continue;
      bool hidden = false;
      for (const auto& [group, kv] : readKeyFile(path))
        if (group == QLatin1String("Desktop Entry") && kv.first == QLatin1String("Hidden") &&
            kv.second == QLatin1String("true"))
          hidden = true;
      if (!hidden) out << id;
    }
  };
  // Defaults come first and ignore the removed list; added and cached ids follow and honour it.
  take(defaults, false);
  take(added, true);
  take(cached, true);
  return out;
}

// "open" leads the list only when at least one association exists.
QStringList ShellVerbs() {
  const QStringList ids = Mp3AssociationIds();
  if (ids.isEmpty()) return {};
  return QStringList{QStringLiteral("open")} + ids;
}

// Builds a command from the Exec line of a desktop entry. For example, Exec=player --name=%c %U
// with Name=Player gives program "player" and arguments "--name=Player" and the path. It returns
// false when Exec is missing or expands to nothing.
bool DesktopEntryCommand(const QString& desktopFile, const QString& filePath, QString* program,
                         QStringList* args) {
  QString exec, name, icon;
  for (const auto& [group, kv] : readKeyFile(desktopFile)) {
    if (group != QLatin1String("Desktop Entry")) continue;
    if (kv.first == QLatin1String("Exec")) exec = kv.second;
    else if (kv.first == QLatin1String("Name")) name = kv.second;
    else if (kv.first == QLatin1String("Icon")) icon = kv.second;
  }
  if (exec.isEmpty()) return false;
  QStringList out;
  bool fileGiven = false;
  // The Exec line quotes as a shell does (a subset of it); nothing runs a shell.
  for (const QString& arg : platform::process::splitArguments(unescapeValue(exec))) {
    if (arg == QLatin1String("%f") || arg == QLatin1String("%F") || arg == QLatin1String("%u") ||
        arg == QLatin1String("%U")) {
      out << filePath;
      fileGiven = true;
      continue;
    }
    // %i becomes the pair "--icon" plus the icon name, or nothing when the entry has no Icon.
    if (arg == QLatin1String("%i")) {
      if (!icon.isEmpty()) out << QStringLiteral("--icon") << icon;
      continue;
    }
    QString built;
    for (int i = 0; i < arg.size(); ++i) {
      if (arg[i] != QLatin1Char('%') || i + 1 >= arg.size()) {
        built += arg[i];
        continue;
      }
      const QChar code = arg[++i];
      if (code == QLatin1Char('%')) built += QLatin1Char('%');
      else if (code == QLatin1Char('f') || code == QLatin1Char('u')) { built += filePath; fileGiven = true; }
      else if (code == QLatin1Char('c')) built += name;
      else if (code == QLatin1Char('k')) built += desktopFile;
      // every other field code expands to nothing
    }
    // An argument that starts with '%' and expands to nothing is dropped. "x%d" still yields "x",
    // and an empty quoted argument is kept.
    if (!built.isEmpty() || !arg.startsWith(QLatin1Char('%'))) out << built;
  }
  if (out.isEmpty()) return false;
  // When Exec names no file, the path is added as the last argument.
  if (!fileGiven) out << filePath;
  *program = out.takeFirst();
  *args = out;
  return true;
}

bool OpenWithVerb(const QString& verb, const QString& filePath) {
  // No verb at all means the file type's default action, as "open" does. The
  // URL carries the name's own bytes, percent-encoded, so a name that is not
  // UTF-8 reaches the desktop unchanged.
  if (verb.isEmpty() || verb.compare(QLatin1String("open"), Qt::CaseInsensitive) == 0)
    return QDesktopServices::openUrl(
        QUrl::fromEncoded("file://" + platform::pathToBytes(filePath).toPercentEncoding("/"), QUrl::StrictMode));
  QString id;
  const QStringList ids = Mp3AssociationIds();
  // An exact id match wins. Otherwise the last case-insensitive match is used.
  if (ids.contains(verb)) {
    id = verb;
  } else {
    for (const QString& candidate : ids)
      if (candidate.compare(verb, Qt::CaseInsensitive) == 0) id = candidate;
  }
  if (id.isEmpty()) return false;
  QString program;
  QStringList args;
  if (!DesktopEntryCommand(DesktopEntryPath(id), filePath, &program, &args)) return false;
  return platform::process::startDetached(program, args);
}

void PlayFiles(const QStringList& diskPaths) {
  bool ok = false;
  const QString verb = readParameter(QStringLiteral("PlayerShell"), &ok);
  const QString defaultPlayer = readParameter(QStringLiteral("DefaultPlayer"), &ok);
  // ok reflects only the DefaultPlayer read. A missing key, or a value whose leading number is 1,
  // sends each file to the desktop.
  if (!ok || valNumber(defaultPlayer) == 1) {
    for (const QString& file : diskPaths) OpenWithVerb(verb, file);
    return;
  }
  const QString program = readParameter(QStringLiteral("PlayerPath"), &ok);
  const QString parameter = readParameter(QStringLiteral("PlayerParameter"), &ok);
  // An empty PlayerPath starts nothing.
  if (program.isEmpty()) return;
  for (const QString& file : diskPaths)
    platform::process::startDetached(program, BuildPlayerArguments(parameter, file));
}

// Returns the first unselected row at or after firstVisible, else the first unselected row from
// the top up to firstVisible, else -1. For flags [no, yes, yes, yes] and firstVisible 2, the
// forward search finds nothing and the backward one returns 0. A negative firstVisible counts as
// 0.
int ChooseKeptRow(const std::vector<DeleteRow>& rows, int firstVisible) {
  const int n = int(rows.size());
  if (firstVisible < 0) firstVisible = 0;
  for (int i = firstVisible; i < n; ++i)
    if (!rows[size_t(i)].selected) return i;
  for (int i = 0; i < n && i <= firstVisible; ++i)
    if (!rows[size_t(i)].selected) return i;
  return -1;
}

bool MenuDeleteFiles(QWidget* owner, const std::vector<DeleteRow>& rows, int firstVisible,
                     int selectedCount, const DeleteHooks& hooks, QString* keptFile) {
  Answer = ShowMsg(QStringLiteral("Sure you want to delete all selected files?") + QChar(13) +
                       QStringLiteral("They will NOT appear in the recycle bin after that!"),
                   33, QStringLiteral("Are you sure ..."));
  // Cancel returns false before anything is touched.
  if (Answer == platform::kIdCancel) return false;

  // The row is picked from unselected rows before deleting, so its file is not among those
  // removed.
  const int kept = ChooseKeptRow(rows, firstVisible);
  if (keptFile) *keptFile = kept >= 0 ? rows[size_t(kept)].fileName : QString();

  if (hooks.setRedraw) hooks.setRedraw(false);
  frmProgress::Load(owner);
  YieldToMessages();
  ProgressSink* progress = ActiveProgress();
  if (progress) progress->SetTotalMax(100);

  // When the caller passes no count, the selected rows are counted here for the percentage.
  int n = selectedCount;
  if (n <= 0)
    for (const DeleteRow& r : rows) n += r.selected ? 1 : 0;
  int done = 0;
  // The flag is cleared before the loop and checked after each message yield, so the progress
  // window can stop the run between files.
  CancelProcess = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    YieldToMessages();
    if (CancelProcess) break;
    if (!rows[i].selected) continue;
    ++done;
    // The file as it is on disk now; a pending rename has not happened yet.
    const QString disk = rows[i].DiskName();
    // An empty disk name gives ENOENT. Anything that is neither a regular file nor a symlink gives
    // EISDIR without any removal attempt.
    const int err = disk.isEmpty() ? ENOENT
                    : platform::files::isRegularFile(disk) || platform::files::isSymlink(disk)
                        ? platform::files::removeFile(disk, false)
                        : EISDIR;
    if (err == 0) {
      // The index is the row's 0-based position in `rows`; the loop does not shift later indices
      // after a removal.
      if (hooks.removeObject) hooks.removeObject(int(i));
    } else {
      const QChar cr(13);
      Answer = ShowMsg(QStringLiteral("Error while deleting file! Perhaps the file") + cr + disk + cr +
                           QStringLiteral("is write protected or used by another application."),
                       48, QStringLiteral("Access denied!"));
    }
    // For example, done 3 of n 8 gives 37 percent. The 64-bit product keeps done*100 from
    // overflowing.
    if (progress && n > 0) progress->SetTotalValue(int64_t(done) * 100 / n);
  }
  // A cancelled run reaches this point too, so the progress bar is reset and redraw restored in
  // every case after confirmation.
  if (progress) progress->SetTotalValue(0);
  if (hooks.setRedraw) hooks.setRedraw(true);
  frmProgress::Unload();
  return true;
}
