#pragma once
// The user's own genre list, kept in the program INI file: the genre windows
// and both ID3v2 editors read it, the own genre window writes it, and a name
// must be one the INI file can hold. No widget inside.
#include <QString>
#include <QStringList>

// Marker the own genre list uses as default value of missing keys.
inline constexpr const char* kEndOfGenreDefinition = "EndOfGenreDefinition";

// The own genre names of section "Genre" (keys "1", "2", ... up to the first
// missing one or the first value "EndOfGenreDefinition"), in key order.
QStringList OwnGenreNames();

// Why an own genre name cannot be stored in the INI file: it holds "=" or a
// line break, starts with "[" or ";", is enclosed in double quotes (the file
// would take them off), is "EndOfGenreDefinition", or holds a character
// outside ISO-8859-1. Empty
// when the name can be stored. `name` is the trimmed name.
QString OwnGenreNameProblem(const QString& name);
// Shows the message for a refused name (ShowMsg, OK, exclamation icon).
void ShowRefusedGenreName(const QString& name, const QString& problem);

