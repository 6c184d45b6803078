/*
 * Holds the single registered progress sink and lets long loops handle pending events.
 */
#include "services/progress.h"

#include <QCoreApplication>

namespace {
ProgressSink* active = nullptr;
}

ProgressSink* ActiveProgress() { return active; }

void SetActiveProgress(ProgressSink* sink) { active = sink; }

void YieldToMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}
