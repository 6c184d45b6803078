#pragma once
// Helpers shared by the tests: scripted dialog answers, temporary folders,
// running the independent tools.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dialogs.h"

namespace testsupport {

// Answers message boxes, input boxes and file dialogs from queues and records
// every request. An unexpected message box gets its default button.
class ScriptedDialogs : public platform::DialogHandler {
 public:
  ScriptedDialogs();   // installs itself
  ~ScriptedDialogs() override;  // restores the quiet handler

  void answerMessage(int button) { messageAnswers_.push_back(button); }
  void answerInput(std::optional<QString> text) { inputAnswers_.push_back(std::move(text)); }
  void answerFile(const QString& path) { fileAnswers_.push_back(path); }

  int messageBox(const platform::MessageBoxRequest& r) override;
  std::optional<QString> inputBox(const platform::InputBoxRequest& r) override;
  QString fileDialog(const platform::FileDialogRequest& r) override;

  std::vector<platform::MessageBoxRequest> messages;
  std::vector<platform::InputBoxRequest> inputs;
  std::vector<platform::FileDialogRequest> files;

 private:
  std::vector<int> messageAnswers_;
  std::vector<std::optional<QString>> inputAnswers_;
  std::vector<QString> fileAnswers_;
};

// A fresh folder below the test's temporary root.
QString makeTempDir(const QString& name = QStringLiteral("t"));

QByteArray readFile(const QString& path);
// The calls of an `strace -f -o` log, one a line, in the order they
// returned: a call another thread interrupted ("<unfinished ...>", then
// "<... name resumed>") is joined into one line where it resumed, so that a
// parser sees its arguments and its result together.
QList<QByteArray> straceCalls(const QString& path);
bool writeFile(const QString& path, const QByteArray& data);
// The hidden files named by `pattern` (".orvelle-undo-*": the records a
// save leaves) in `folder` and every folder below it, sorted.
QStringList hiddenFilesBelow(const QString& folder, const QString& pattern);

struct RunResult {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};
// Runs a program (no shell) with an optional standard input; waits up to `timeoutMs`.
RunResult run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
              int timeoutMs = 60000, const QStringList& extraEnv = {});
// Runs python3 with a script text.
RunResult python(const QString& script, const QStringList& args = {}, const QByteArray& input = QByteArray());

// Stands in for the trace viewer: listens on the trace channel on a thread of
// its own (the sender waits for each answer) and keeps the lines it receives.
class TraceListener {
 public:
  TraceListener();
  ~TraceListener();
  QStringList Lines();
  // Called on the listener's thread with each line before it is answered:
  // the sender waits meanwhile, so a test can act at that very moment of a
  // run (replace a file between its read and its save). Ends with the
  // listener.
  void OnLine(std::function<void(const QString&)> hook);

 private:
  void run();
  QByteArray path_;
  int server_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  QStringList lines_;
  std::function<void(const QString&)> hook_;
};

// Runs `body` in a forked child, as `user` with `group` as its only
// supplementary group when `asUser` (the test runs as root), else as the
// test's own user; the child's exit code (`body`'s result), or -1 when it
// did not end normally, 90 when it could not become the user.
int inChildAs(bool asUser, uid_t user, gid_t group, const std::function<int()>& body);

QString sourceDir();  // the repository root
QString binDir();     // where the executables land

}  // namespace testsupport
