#pragma once
// Replacing a settings file (a registry hive, an INI file) whole, and
// clearing what a writer killed in the middle of that left beside it.
//
// The temporary file is named "." + the file's name + ".orvelle-tmp-" and
// the six letters or digits mkstemp puts in: a name no user gives a copy of
// their settings, so that only files of that exact pattern are ever taken
// for leftovers. It is created exclusively and held under an exclusive
// flock for as long as it exists, so a clean-up in another process that
// finds it locked knows that its writer is alive and leaves it.
#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/stat.h>

namespace platform::settingsfile {

// "." + `fileName` + ".orvelle-tmp-": what every temporary file of that
// file's name begins with.
QByteArray tempPrefix(const QByteArray& fileName);

// Whether `entry` (a name in the folder) is exactly a temporary file of `fileName`.
bool isTempOf(const char* entry, const QByteArray& fileName);

// Writes `data` to a temporary file beside `path`, flushes it, renames it
// over `path` and flushes the folder, so that the new file is on the disk
// when this returns true. The old file stays as it was on any failure.
// The new file keeps the old one's permission bits (0644 for a new file).
bool replace(const QString& path, const QByteArray& data);

// Removes the temporary files of `path` that killed writers left: only
// names of the exact pattern, only regular files of this user with no
// second name (a link is never followed), only when no live writer holds
// one, and, where `accept` is given, only when it accepts the open file.
void removeLeftovers(const QString& path, const std::function<bool(int fd, const struct stat& st)>& accept = {});

}  // namespace platform::settingsfile
