/*
 * Cleans folder text made from tags into path levels and creates those levels as folders beneath a
 * chosen root, so that no level can lead outside it. FolderCheck and Levels turn the "\"-separated
 * text into a list of level names. MakeBelow walks that list in order, making missing folders and
 * recording each one it made. RemoveEmpty takes that record and removes, deepest first, the
 * folders that stayed empty.
 */
#include "naming/FolderPath.h"

#include "platform/pathbytes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace folderpath {

namespace {

// Resolves every link and "." or ".." into a buffer of PATH_MAX bytes; on failure the result is
// empty and errno keeps realpath's cause.
QByteArray realPath(const QByteArray& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.constData(), buf)) return QByteArray();
  return QByteArray(buf);
}

// The separator is added before the prefix test so that, with root "/a/b", "/a/bc" is refused and
// "/a/b/c" passes.
bool below(const QByteArray& real, const QByteArray& root) {
  if (real == root) return true;
  const QByteArray prefix = root.endsWith('/') ? root : root + '/';
  return real.startsWith(prefix);
}

}  // namespace

// *replaced is only ever set here, never cleared, so the caller resets it before a run of checks.
QString FolderCheck(const QString& text, bool* replaced) {
  static const QString bad = QStringLiteral("\"|><?*:/");
  QString out = text;
  for (QChar& c : out) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || bad.contains(c)) {
      c = QLatin1Char('_');
      if (replaced) *replaced = true;
    }
  }
  while (out.contains(QLatin1String("\\\\"))) out.replace(QLatin1String("\\\\"), QLatin1String("\\"));
  // A path that is only a separator names the root itself, so it yields no level.
  if (out == QLatin1String("\\")) out.clear();
  return out;
}

QString NotHidden(const QString& name, bool* replaced) {
  if (!name.startsWith(QLatin1Char('.'))) return name;
  if (replaced) *replaced = true;
  return QLatin1Char('_') + name.mid(1);
}

// Example: "..\\.x\\\\a" gives "_", "_x" and "a", with *replaced set by the ".." and by NotHidden
// for ".x".
QStringList Levels(const QString& relative, bool* replaced) {
  QStringList out;
  for (QString level : relative.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
    if (level.contains(QChar(0)) || level.contains(QLatin1Char('/'))) {
      level.replace(QChar(0), QLatin1Char('_'));
      level.replace(QLatin1Char('/'), QLatin1Char('_'));
      if (replaced) *replaced = true;
    }
    if (level == QLatin1String(".") || level == QLatin1String("..")) {
      level = QStringLiteral("_");
      if (replaced) *replaced = true;
    }
    out << NotHidden(level, replaced);
  }
  return out;
}

// Trailing slashes are cut, except the lone "/" of the file system root. A root that cannot be
// resolved fails with realpath's errno, or ENOENT when errno is zero.
int MakeBelow(const QString& root, const QStringList& levels, QString* folder, QStringList* made) {
  QByteArray path = platform::pathToBytes(root);
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  const QByteArray realRoot = realPath(path);
  if (realRoot.isEmpty()) return errno ? errno : ENOENT;
  for (const QString& level : levels) {
    // With root "/" the separator is not doubled: level "a" gives "/a".
    path += (path.endsWith('/') ? "" : "/") + platform::pathToBytes(level);
    struct stat st {};
    // lstat does not follow a link, so a link level is caught below rather than taken as a folder.
    if (::lstat(path.constData(), &st) != 0) {
      if (errno != ENOENT) return errno;
      // A folder made here is a real folder inside one below the root.
      if (::mkdir(path.constData(), 0777) == 0) {
        if (made) *made << platform::pathFromBytes(path);
        continue;
      }
      // EEXIST means the level appeared between lstat and mkdir; it is looked at again and then
      // checked like any level that was already there.
      if (errno != EEXIST || ::lstat(path.constData(), &st) != 0) return errno;
    }
    // A real folder inside one below the root lies below the root too; only
    // a link has to be followed (its real place checked once, not every
    // level's: deep paths stay fast).
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISLNK(st.st_mode)) return ENOTDIR;
    if (::stat(path.constData(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A link whose target cannot be resolved gives an empty real path, which below never accepts,
    // so it is refused as well.
    if (!below(realPath(path), realRoot)) return EACCES;
  }
  // *folder is written only on success; on an errno return it is left as it was.
  if (folder) *folder = platform::pathFromBytes(path);
  return 0;
}

void RemoveEmpty(const QStringList& made) {
  // Deepest first; a folder that holds anything (rmdir refuses it) stays.
  for (auto it = made.crbegin(); it != made.crend(); ++it) ::rmdir(platform::pathToBytes(*it).constData());
}

}  // namespace folderpath
