#pragma once
// File names are bytes; Qt works in text. Every path crosses between the two
// through this one pair, which round-trips any byte sequence: valid UTF-8
// decodes as such, and each byte that is not part of valid UTF-8 becomes the
// lone surrogate U+DC00+byte (so "caf\xE9" and the UTF-8 "café" stay apart and
// both come back as the bytes they were).
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <string>

namespace platform {

QString pathFromBytes(const QByteArray& bytes);
QString pathFromBytes(const std::string& bytes);
QByteArray pathToBytes(const QString& path);

// For std::filesystem and POSIX calls.
std::filesystem::path fsPath(const QString& path);
QString pathFromFs(const std::filesystem::path& p);

// What a user sees of a path: a byte kept as a surrogate shows as its
// ISO-8859-1 character. Never convert this text back to a path.
QString pathForDisplay(const QString& path);

// True when the path holds bytes that are not valid UTF-8.
bool pathHasRawBytes(const QString& path);

}  // namespace platform
