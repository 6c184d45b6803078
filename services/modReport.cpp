#include "services/modReport.h"

#include "platform/pathbytes.h"
#include "platform/trace.h"

// Trace texts travel as UTF-8. A file name's bytes that are not UTF-8 show as
// their ISO-8859-1 characters, as everywhere else the user sees a name.
// Without a viewer a line goes nowhere: it is not made at all, which spares
// a run over thousands of files a few allocations per line.
void SendReport(const QString& text) {
  if (!platform::trace::wanted()) return;
  platform::trace::send(platform::trace::kSend, platform::pathForDisplay(text).toUtf8());
}

void SendReport(const QByteArray& latin1Text) {
  if (!platform::trace::wanted()) return;
  platform::trace::send(platform::trace::kSend, QString::fromLatin1(latin1Text).toUtf8());
}

bool ReportWanted() { return platform::trace::wanted(); }
