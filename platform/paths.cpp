#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace platform {

namespace {
QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// Created once per distinct path: callers ask for it on every settings access.
QString ensure(const QString& dir) {
  static QString made;
  if (dir != made && QDir().mkpath(dir)) made = dir;
  return dir;
}
}  // namespace

QString perUserFolder() {
  const QString home = env("ORVELLE_HOME");
  if (!home.isEmpty()) return ensure(QDir::cleanPath(home));
  QString base = env("XDG_CONFIG_HOME");
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
  return ensure(QDir::cleanPath(base + QStringLiteral("/Orvelle")));
}

QString registryFolder(const QString& rootLongName) {
  // The machine-wide root names programs the editor starts, so only root may
  // write it; tests put every hive below their own ORVELLE_HOME.
  if (env("ORVELLE_HOME").isEmpty() && rootLongName == QLatin1String("HKEY_LOCAL_MACHINE"))
    return QStringLiteral("/etc/Orvelle/registry");
  return perUserFolder() + QStringLiteral("/registry");
}

QString appPath() {
  if (QCoreApplication::instance()) {
    const QString p = QCoreApplication::applicationFilePath();
    if (!p.isEmpty()) return p;
  }
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return QString();
  return QString::fromLocal8Bit(buf, int(n));
}

QString appFolder() {
  const QString p = appPath();
  if (p.isEmpty()) return QString();
  const QString dir = QFileInfo(p).absolutePath();
  return dir.isEmpty() ? QStringLiteral("/") : dir;
}

QString programIniPath() { return perUserFolder() + QStringLiteral("/Orvelle.ini"); }

}  // namespace platform
