/*
 * Cuts the folder and the last extension from a path: "/a/b/x.tar.gz" gives "x.tar".
 */
#include "traceviewer/Tools.h"

QString ExtractBaseName(const QString& path) {
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  return name;
}
