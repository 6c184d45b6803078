#include "services/modReport.h"

#include "platform/trace.h"

void SendReport(const QString& text) { platform::trace::send(platform::trace::kSend, text.toLatin1()); }

void SendReport(const QByteArray& latin1Text) { platform::trace::send(platform::trace::kSend, latin1Text); }
