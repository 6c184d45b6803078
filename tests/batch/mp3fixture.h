#pragma once
// Real MP3 files for the mass-update tests: audio made by lame, tags written
// and read back by mutagen (tests/batch/mp3tool.py), never by our tag model.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "tests/support/testsupport.h"

namespace mp3fixture {

// The system's python, which has mutagen (a python3 earlier on PATH may not).
inline QString Python() { return QStringLiteral("/usr/bin/python3"); }
inline QString Tool() { return testsupport::sourceDir() + QStringLiteral("/tests/batch/mp3tool.py"); }

// One lame-made MP3 without tags, made once per test process.
inline QString BaseAudio() {
  static QString path;
  if (path.isEmpty()) {
    const QString dir = testsupport::makeTempDir(QStringLiteral("audio"));
    const QString p = dir + QStringLiteral("/base.mp3");
    const auto r = testsupport::run(Python(), {Tool(), QStringLiteral("audio"), p, QStringLiteral("0.3")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    path = p;
  }
  return path;
}

// A copy of the base audio at `path`, tagged by mutagen after `spec` (JSON).
inline QString Make(const QString& path, const QByteArray& spec) {
  QFile::remove(path);
  EXPECT_TRUE(QFile::copy(BaseAudio(), path));
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ReadOther);
  const auto r = testsupport::run(Python(), {Tool(), QStringLiteral("tag"), path, QString::fromUtf8(spec)});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return path;
}

// The tags as mutagen reads them: v2version, frames (HashKey -> texts or
// rating), v1 fields, audio_md5 (the bytes between the tags), size.
inline QJsonObject Dump(const QString& path) {
  const auto r = testsupport::run(Python(), {Tool(), QStringLiteral("dump"), path});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return QJsonDocument::fromJson(r.out).object();
}

inline QByteArray Md5(const QString& path) {
  return QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Md5).toHex();
}

// A data file's bytes: lines joined by CR LF, as another program writes them.
inline QByteArray DataFile(const QList<QByteArray>& lines) {
  QByteArray out;
  for (const QByteArray& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace mp3fixture

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
