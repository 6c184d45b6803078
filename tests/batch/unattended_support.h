#pragma once
// The real program run unattended on a data file, and what mutagen and the
// file system say afterwards.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "services/clsRegistry.h"
#include "tests/support/testsupport.h"

namespace unattended {

// The settings each run here starts from: new tags as ID3v2.3, never
// unsynchronised.
inline void StartFromPlainV23() {
  clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\ID3V2Ver"), QStringLiteral("3"), 4);
  clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\UnSync"), QStringLiteral("0"), 4);
}

// The program and its arguments for an unattended run on `data`, as
// "/I=<data file>" /A=TRUE.
inline QStringList Program(const QString& data) {
  return {testsupport::binDir() + QStringLiteral("/Orvelle"), QStringLiteral("/I=") + data, QStringLiteral("/A=TRUE")};
}

// The texts of a frame in a mutagen dump (mp3fixture::Dump).
inline QStringList Texts(const QJsonObject& dump, const char* key) {
  QStringList out;
  for (const auto& v : dump[QStringLiteral("frames")].toObject()[QLatin1String(key)].toArray())
    out << v.toString();
  return out;
}

// Whether two names lead to one file (one inode); a name that leads nowhere fails the test.
inline bool OneFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  const bool found =
      ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0;
  if (!found) ADD_FAILURE() << "no file at " << a.toStdString() << " or " << b.toStdString();
  return found && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace unattended
