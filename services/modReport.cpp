#include "services/modReport.h"

#include "platform/pathbytes.h"
#include "platform/trace.h"

namespace {
thread_local HeldReports* held = nullptr;
}  // namespace

HeldReports::HeldReports(bool wanted) : outer_(held), wanted_(wanted) { held = this; }

HeldReports::~HeldReports() { held = outer_; }

std::vector<QString> HeldReports::Take() {
  std::vector<QString> lines;
  lines.swap(lines_);
  return lines;
}

// Trace texts travel as UTF-8. A file name's bytes that are not UTF-8 show as
// their ISO-8859-1 characters, as everywhere else the user sees a name.
// Without a viewer a line goes nowhere: it is not made at all, which spares
// a run over thousands of files a few allocations per line.
void SendReport(const QString& text) {
  if (held) {
    if (held->wanted_) held->lines_.push_back(text);
    return;
  }
  if (!platform::trace::wanted()) return;
  platform::trace::send(platform::trace::kSend, platform::pathForDisplay(text).toUtf8());
}

void SendReport(const QByteArray& latin1Text) {
  if (held) {
    if (held->wanted_) held->lines_.push_back(QString::fromLatin1(latin1Text));
    return;
  }
  if (!platform::trace::wanted()) return;
  platform::trace::send(platform::trace::kSend, QString::fromLatin1(latin1Text).toUtf8());
}

bool ReportListening() { return platform::trace::listening(); }

bool ReportWanted() { return held ? held->wanted_ : platform::trace::wanted(); }
