#pragma once
// Trace lines to the viewer. Never fails, never blocks for long.
#include <QByteArray>
#include <QString>

// The text goes out as ISO-8859-1 ("?" for characters outside it).
void SendReport(const QString& text);
void SendReport(const QByteArray& latin1Text);
