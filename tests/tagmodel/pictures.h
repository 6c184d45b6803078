#pragma once
// Files with large pictures and an object, tagged and read back by mutagen:
// the bodies a save must carry byte for byte.
#include "tests/support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

namespace pictures {

inline QString Script() { return testsupport::sourceDir() + QStringLiteral("/tests/tagmodel/mutagen_tags.py"); }

// Tags the file at `path` (its audio kept) with an ID3v2 tag of `version`:
// TIT2 "Before", one picture of random bytes for each size, a 9,000-byte object.
inline void Tag(const QString& path, int version, const QStringList& sizes) {
  const auto r = testsupport::run(QStringLiteral("/usr/bin/python3"),
                                  QStringList{Script(), QStringLiteral("make-pictures"), path,
                                              QString::number(version)} + sizes);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}

// mutagen's view: {"version", "title", "data": {"APIC <desc>": "<length> <sha1>", ...}}.
inline QJsonObject Read(const QString& path) {
  const auto r = testsupport::run(QStringLiteral("/usr/bin/python3"), {Script(), QStringLiteral("pictures"), path});
  EXPECT_EQ(r.exitCode, 0) << path.toStdString() << ": " << r.err.constData();
  return QJsonDocument::fromJson(r.out).object();
}

}  // namespace pictures

// Readable objects in failure messages.
inline void PrintTo(const QJsonObject& o, std::ostream* os) {
  *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
