#pragma once
// Starting programs without a shell.
#include <QString>
#include <QStringList>

namespace platform::process {

// Starts `program` with `args` (no shell) and waits without limit until it ends.
// Returns the exit code, or -1 when the program could not be started.
int startAndWait(const QString& program, const QStringList& args);

// Starts `program` with `args` (no shell) and does not wait. False when it
// could not be started.
bool startDetached(const QString& program, const QStringList& args);

// Splits a parameter text into arguments by shell-like quoting rules, without
// running a shell: blanks separate, '...' is literal, "..." allows \" \\ \$ \`,
// a backslash outside quotes escapes the next character. Nothing is expanded.
QStringList splitArguments(const QString& text);

// This program's arguments (the program itself first), each converted from
// its bytes with pathFromBytes, so a path on the command line keeps bytes
// that are not UTF-8. Falls back to QCoreApplication::arguments() when the
// system's list cannot be read or Qt took options of its own out of it.
QStringList programArguments();

}  // namespace platform::process
