#pragma once
// Trace lines to the viewer. Never fails, never blocks for long.
#include <QByteArray>
#include <QString>

// The text goes out as UTF-8.
void SendReport(const QString& text);
// The same for a text held as ISO-8859-1 bytes.
void SendReport(const QByteArray& latin1Text);
// Whether a line sent now would reach anyone: a caller that sends a line for
// every file may skip making it.
bool ReportWanted();
