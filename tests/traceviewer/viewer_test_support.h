/*
 * Support for the viewer tests. ScriptedDialogs stands in for the platform dialogs while it lives,
 * answering from queues and recording requests. waitUntil polls a condition while running the
 * event loop, and readAll and writeAll are file helpers.
 */
#pragma once
// Helpers of the viewer's tests: scripted dialog answers and waiting for the
// event loop.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

#include "platform/dialogs.h"

// Answers file dialogs from a queue ("" = cancel) and records every request.
class ScriptedDialogs : public platform::DialogHandler {
 public:
  // Installed as the global handler while the object exists and removed in the destructor, so only
  // one instance may be alive at a time.
  ScriptedDialogs() { platform::setDialogHandler(this); }
  ~ScriptedDialogs() override { platform::setDialogHandler(nullptr); }

  // Records each message and answers OK.
  int messageBox(const platform::MessageBoxRequest& request) override {
    messages.append(request);
    return platform::kIdOk;
  }
  std::optional<QString> inputBox(const platform::InputBoxRequest&) override { return std::nullopt; }
  QString fileDialog(const platform::FileDialogRequest& request) override {
    fileRequests.append(request);
    // An empty queue also gives an empty name, which means cancel.
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
  }

  QList<QString> fileAnswers;
  QList<platform::FileDialogRequest> fileRequests;
  QList<platform::MessageBoxRequest> messages;
};

template <typename Pred>
bool waitUntil(Pred pred, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  // The condition is checked before any events are processed, so a condition already true returns
  // at once; each pass then runs events for up to 20 ms and sleeps 2 ms.
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  // The marker makes a missing file fail comparisons, even against an empty expected log.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
