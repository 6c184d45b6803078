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

}  // namespace platform::process
