#pragma once
// The trace window: shows the trace lines the tag editor sends, and keeps
// them as log files on request.
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMutex>
#include <memory>

#include "traceviewer/KvReceiver.h"
#include "traceviewer/URegistry.h"

class QAction;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QThread;
class QTimer;
class QToolBar;
class TAboutBox;

// The about box, made once at program start and reused (made on first use
// when the program did not make one).
extern TAboutBox* AboutBox;

inline constexpr char kReportCaption[] = "Orvelle Report";

class TFormKvReport : public QMainWindow {
  Q_OBJECT
 public:
  // `programPath` is the program file whose base name keys the window's
  // settings (the running program when empty). `listen` starts receiving.
  explicit TFormKvReport(const QString& programPath = QString(), bool listen = true, QWidget* parent = nullptr);
  ~TFormKvReport() override;

  // One received message of the trace channel (from any thread). A trace
  // text waits with the others received since the last showing and is shown
  // with them, in the order received, a few times a second.
  void HandleMessage(const QByteArray& name, const QByteArray& text);
  // Appends one trace text (UTF-8) as a new last line now, after the waiting ones.
  void AddAtomText(const QByteArray& text);
  // Shows the trace texts received and not yet shown, as new last lines.
  void ShowPendingLines();
  int PendingLines() const;

  void ActionSaveExecute();
  void ActionOpenExecute();
  void ActionClearExecute();
  void ActionExitExecute();
  void ActionAboutExecute();
  void ActionSwitchOnTopExecute();

  // The log file form of the text area (CR LF line ends, UTF-8), every line
  // received so far included.
  QByteArray LogText();
  // Writes the log through a temporary file; reports failures in an error box.
  bool SaveToFile(const QString& fileName);
  // Reads a log; the shown text changes only when the read succeeded.
  bool LoadFromFile(const QString& fileName);

  TKvReceiver* Receiver() const { return receiver_; }
  tApplicationRegistry* Registry() const { return FRegistry.get(); }

  QPlainTextEdit* Memo1;
  QToolBar* ToolBar1;
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* Open1;
  QAction* Save1;
  QAction* N1;
  QAction* Clear1;
  QAction* ActionSave;
  QAction* ActionOpen;
  QAction* ActionClear;
  QAction* ActionExit;
  QAction* ActionAbout;
  QAction* ActionSwitchOnTop;
  QList<QIcon> ImageListActions;

  // Largest log the text area takes on Open.
  static constexpr qint64 kMemoCapacity = 32 * 1024 * 1024;
  // Received lines are shown this often; more waiting than kMaxPending are
  // shown at once.
  static constexpr int kShowIntervalMs = 250;
  static constexpr int kMaxPending = 20000;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate(const QString& programPath);
  void FormDestroy();
  void ShowError(const QString& text);
  QAction* makeAction(const char* name, const QString& caption, int image, void (TFormKvReport::*handler)());
  QAction* menuItem(QMenu* menu, const char* name, QAction* action);

  std::unique_ptr<tApplicationRegistry> FRegistry;
  void lineWaits();

  // The channel is received on a thread of its own, so that the sender's
  // answer never waits for the window.
  QThread* receiverThread_;
  TKvReceiver* receiver_;
  mutable QMutex pendingMutex_;
  QList<QByteArray> pending_;  // received trace texts not yet shown, oldest first
  QTimer* showTimer_;
};

// Turns log file bytes into the text area's text: the text ends at the first
// zero byte; CR LF, a lone CR, a lone LF and an LF CR pair each end one line.
// UTF-8, or ISO-8859-1 for a log that is not valid UTF-8.
QString LogBytesToText(const QByteArray& bytes);
// The text area's text as log file bytes: UTF-8, lines end with CR LF.
QByteArray TextToLogBytes(const QString& text);
// A received trace text (UTF-8) as shown: up to its first zero byte, at most
// kMaxLine characters.
QString TraceTextToLine(const QByteArray& text);
