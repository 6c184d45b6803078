#include "traceviewer/ProtoKvInfo.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/trace.h"
#include "traceviewer/Tools.h"
#include "traceviewer/UAbout.h"

TAboutBox* AboutBox = nullptr;

namespace {

const QRect kDesignBounds(210, 133, 696, 480);
const QString kLogFilter = QStringLiteral("Logfile (*.log);;all files (*)");
constexpr int kErrorBoxStyle = 16;  // OK button, stop icon

// The document's text with every block break as '\n'. toPlainText() would
// turn no-break spaces (0xA0, a Latin-1 character) into plain spaces.
QString rawText(const QTextDocument* document) {
  QString text = document->toRawText();
  for (QChar& c : text)
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = QLatin1Char('\n');
  return text;
}

QString withDefaultExt(const QString& fileName) {
  // A name typed without an extension gets the log extension.
  if (fileName.isEmpty() || QFileInfo(fileName).fileName().contains(QLatin1Char('.'))) return fileName;
  return fileName + QStringLiteral(".log");
}

}  // namespace

QString LogBytesToText(const QByteArray& bytes) {
  const qsizetype zero = bytes.indexOf('\0');
  const QByteArray data = zero >= 0 ? bytes.left(zero) : bytes;
  // Logs are UTF-8; one that is not (written before, or by hand) is read as
  // ISO-8859-1, so no byte is lost.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8(data);
  const QString in = utf8.hasError() ? QString::fromLatin1(data) : decoded;
  QString text;
  text.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const QChar c = in[i];
    if (c == u'\r' || c == u'\n') {
      // CR LF and LF CR are one break each; a lone CR or LF is one too.
      const QChar other = c == u'\r' ? u'\n' : u'\r';
      if (i + 1 < in.size() && in[i + 1] == other) ++i;
      text.append(QLatin1Char('\n'));
    } else {
      text.append(c);
    }
  }
  return text;
}

QByteArray TextToLogBytes(const QString& text) {
  QByteArray bytes = text.toUtf8();
  bytes.replace("\n", "\r\n");
  return bytes;
}

QString TraceTextToLine(const QByteArray& text) {
  QByteArray bytes = text;
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  const QString decoded = QString::fromUtf8(bytes);
  // At most kMaxLine characters: a character outside the basic plane (two
  // UTF-16 units) counts once and is never cut in half.
  qsizetype end = 0;
  for (int chars = 0; end < decoded.size() && chars < platform::trace::kMaxLine; ++chars)
    end += (decoded[end].isHighSurrogate() && end + 1 < decoded.size() && decoded[end + 1].isLowSurrogate()) ? 2 : 1;
  return decoded.left(end);
}

QAction* TFormKvReport::makeAction(const char* name, const QString& caption, int image,
                                   void (TFormKvReport::*handler)()) {
  auto* action = new QAction(ImageListActions.value(image), caption, this);
  action->setObjectName(QString::fromLatin1(name));
  action->setIconVisibleInMenu(true);
  connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  return action;
}

QAction* TFormKvReport::menuItem(QMenu* menu, const char* name, QAction* action) {
  // A menu item bound to an action: same caption and image, runs the action.
  QAction* item = menu->addAction(action->icon(), action->text());
  item->setObjectName(QString::fromLatin1(name));
  connect(item, &QAction::triggered, action, &QAction::trigger);
  return item;
}

TFormKvReport::TFormKvReport(const QString& programPath, bool listen, QWidget* parent)
    : QMainWindow(parent), receiverThread_(nullptr), receiver_(nullptr), showTimer_(new QTimer(this)) {
  setObjectName(QStringLiteral("FormKvReport"));
  setWindowTitle(QString::fromLatin1(kReportCaption));

  QStyle* s = style();
  ImageListActions = {
      s->standardIcon(QStyle::SP_DialogSaveButton),      // 0 save
      QIcon(),
      s->standardIcon(QStyle::SP_DialogOpenButton),      // 2 open
      QIcon(),
      s->standardIcon(QStyle::SP_DialogCloseButton),     // 4 exit
      QIcon(),
      s->standardIcon(QStyle::SP_DialogResetButton),     // 6 clear
      QIcon(),
      s->standardIcon(QStyle::SP_MessageBoxInformation), // 8 about
      s->standardIcon(QStyle::SP_TitleBarShadeButton),   // 9 always on top
  };

  ActionSave = makeAction("ActionSave", QStringLiteral("Save"), 0, &TFormKvReport::ActionSaveExecute);
  ActionOpen = makeAction("ActionOpen", QStringLiteral("Open"), 2, &TFormKvReport::ActionOpenExecute);
  ActionClear = makeAction("ActionClear", QStringLiteral("Clear"), 6, &TFormKvReport::ActionClearExecute);
  ActionExit = makeAction("ActionExit", QStringLiteral("Exit"), 4, &TFormKvReport::ActionExitExecute);
  ActionAbout = makeAction("ActionAbout", QStringLiteral("About"), 8, &TFormKvReport::ActionAboutExecute);
  ActionSwitchOnTop = makeAction("ActionSwitchOnTop", QStringLiteral("Allways On Top"), 9,
                                 &TFormKvReport::ActionSwitchOnTopExecute);
  ActionSwitchOnTop->setToolTip(QStringLiteral("Allways On Top"));
  ActionSwitchOnTop->setCheckable(true);
  // The handler itself inverts the state, so the click must not do it first.
  disconnect(ActionSwitchOnTop, &QAction::triggered, this, nullptr);
  connect(ActionSwitchOnTop, &QAction::triggered, this, [this] {
    ActionSwitchOnTop->setChecked(!ActionSwitchOnTop->isChecked());
    ActionSwitchOnTopExecute();
  });

  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  File1 = MainMenu1->addMenu(QStringLiteral("File"));
  File1->setObjectName(QStringLiteral("File1"));
  Open1 = menuItem(File1, "Open1", ActionOpen);
  Save1 = menuItem(File1, "Save1", ActionSave);
  N1 = File1->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  Clear1 = menuItem(File1, "Clear1", ActionExit);

  ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar1->setFixedHeight(29);
  ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
  auto addButton = [this](const char* name, QAction* action) {
    ToolBar1->addAction(action);
    if (QWidget* button = ToolBar1->widgetForAction(action)) {
      button->setObjectName(QString::fromLatin1(name));
      button->installEventFilter(this);
    }
  };
  addButton("ToolButton1", ActionOpen);
  addButton("ToolButton2", ActionSave);
  ToolBar1->addSeparator();
  addButton("ToolButton3", ActionClear);
  ToolBar1->addSeparator();
  addButton("ToolButton9", ActionSwitchOnTop);
  ToolBar1->addSeparator();
  addButton("ToolButton4", ActionExit);
  auto* gap = new QWidget(ToolBar1);
  gap->setFixedWidth(37);
  ToolBar1->addWidget(gap);
  addButton("ToolButton8", ActionAbout);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setReadOnly(false);
  Memo1->installEventFilter(this);
  setCentralWidget(Memo1);

  // The lines received in a quarter second go in with one insertion, one
  // scroll and one repaint: a line each would take the window milliseconds.
  showTimer_->setSingleShot(true);
  showTimer_->setInterval(kShowIntervalMs);
  connect(showTimer_, &QTimer::timeout, this, &TFormKvReport::ShowPendingLines);

  SetFormBounds(this, kDesignBounds);
  FormCreate(programPath.isEmpty() ? platform::appPath() : programPath);

  if (listen) {
    receiverThread_ = new QThread(this);
    receiverThread_->setObjectName(QStringLiteral("TraceReceiver"));
    receiver_ = new TKvReceiver([this](const QByteArray& name, const QByteArray& text) { HandleMessage(name, text); });
    receiver_->moveToThread(receiverThread_);
    receiverThread_->start();
    receiver_->Listen();  // runs on the receiver's thread
  }
}

TFormKvReport::~TFormKvReport() {
  // Stop receiving before the text area goes; the receiver ends on its own
  // thread, where its sockets live.
  if (receiver_) {
    QMetaObject::invokeMethod(receiver_, [r = receiver_] { delete r; }, Qt::BlockingQueuedConnection);
    receiver_ = nullptr;
    receiverThread_->quit();
    receiverThread_->wait();
  }
  FormDestroy();
  if (AboutBox && AboutBox->parent() == this) AboutBox = nullptr;
}

void TFormKvReport::FormCreate(const QString& programPath) {
  RegisterApplicationPath(programPath);
  const QString baseName = ExtractBaseName(programPath);
  FRegistry = std::make_unique<tApplicationRegistry>(baseName);
  FRegistry->OpenKeyKind(0);
  QRect bounds = FormBounds(this);
  // Values edited by hand may be anything a dword holds: kept within a range
  // where a rectangle's far edge is still a number, the fitting below then
  // brings the window onto the screen.
  static constexpr int32_t kReach = 1 << 28;
  auto read = [this](const char* name, int32_t fallback, int32_t least) {
    return std::clamp(FRegistry->ReadInteger(QLatin1String(name), fallback), least, kReach);
  };
  bounds.moveLeft(read("Left", bounds.left(), -kReach));
  bounds.moveTop(read("Top", bounds.top(), -kReach));
  bounds.setWidth(read("Width", bounds.width(), 0));
  bounds.setHeight(read("Height", bounds.height(), 0));
  SetFormBounds(this, bounds);
  FitFormToWorkArea(this);
}

void TFormKvReport::FormDestroy() {
  if (!FRegistry) return;
  FRegistry->OpenKeyKind(0);
  const QRect bounds = FormBounds(this);
  FRegistry->WriteInteger(QStringLiteral("Left"), bounds.left());
  FRegistry->WriteInteger(QStringLiteral("Top"), bounds.top());
  FRegistry->WriteInteger(QStringLiteral("Width"), bounds.width());
  FRegistry->WriteInteger(QStringLiteral("Height"), bounds.height());
}

bool TFormKvReport::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  // The stored placement is the outer frame: applied as such once the
  // window has its frame.
  if (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize)
    ApplyPendingBounds(this);
  return handled;
}

bool TFormKvReport::eventFilter(QObject* watched, QEvent* event) {
  // Only "Allways On Top" has a tooltip: the other buttons show none.
  if (event->type() == QEvent::ToolTip) {
    auto* button = qobject_cast<QToolButton*>(watched);
    if (button && button->defaultAction() != ActionSwitchOnTop) return true;
  }
  if (watched == Memo1 && event->type() == QEvent::KeyPress) {
    // What the user types goes after the lines received before.
    ShowPendingLines();
    // Enter does not break the line; Ctrl+Enter does.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ControlModifier) Memo1->textCursor().insertText(QStringLiteral("\n"));
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFormKvReport::closeEvent(QCloseEvent* event) {
  // The window shows every line it received until it is gone.
  ShowPendingLines();
  QMainWindow::closeEvent(event);
}

void TFormKvReport::HandleMessage(const QByteArray& name, const QByteArray& text) {
  // Clear and Close are known names that have no effect.
  if (name != platform::trace::kSend) return;
  qsizetype waiting;
  {
    QMutexLocker lock(&pendingMutex_);
    pending_.append(text);
    waiting = pending_.size();
  }
  // The window learns of the first line of a batch, and of one too many.
  if (waiting == 1 || waiting == kMaxPending)
    QMetaObject::invokeMethod(this, &TFormKvReport::lineWaits, Qt::AutoConnection);
}

void TFormKvReport::lineWaits() {
  if (PendingLines() >= kMaxPending) ShowPendingLines();
  else if (!showTimer_->isActive()) showTimer_->start();
}

int TFormKvReport::PendingLines() const {
  QMutexLocker lock(&pendingMutex_);
  return int(pending_.size());
}

void TFormKvReport::AddAtomText(const QByteArray& text) {
  {
    QMutexLocker lock(&pendingMutex_);
    pending_.append(text);
  }
  ShowPendingLines();
}

void TFormKvReport::ShowPendingLines() {
  showTimer_->stop();
  QList<QByteArray> texts;
  {
    QMutexLocker lock(&pendingMutex_);
    texts = std::exchange(pending_, {});
  }
  if (texts.isEmpty()) return;

  QScrollBar* bar = Memo1->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  QTextDocument* document = Memo1->document();
  // Each line as if appended alone: an empty area or one ending in a line
  // break takes "text + break"; otherwise the line starts after a new break.
  bool endsWithBreak = document->lastBlock().text().isEmpty();
  QString lines;
  for (const QByteArray& text : texts) {
    // A break inside one trace text shows as a break, whatever its form.
    const QString line = LogBytesToText(TraceTextToLine(text).toUtf8());
    if (endsWithBreak) {
      lines += line;
      lines += QLatin1Char('\n');
    } else {
      lines += QLatin1Char('\n');
      lines += line;
      endsWithBreak = line.isEmpty() || line.endsWith(QLatin1Char('\n'));
    }
  }
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(lines);
  if (atEnd) bar->setValue(bar->maximum());
}

QByteArray TFormKvReport::LogText() {
  ShowPendingLines();
  return TextToLogBytes(rawText(Memo1->document()));
}

void TFormKvReport::ShowError(const QString& text) {
  platform::MessageBoxRequest request;
  request.prompt = text;
  request.style = kErrorBoxStyle;
  request.title = QString::fromLatin1(kReportCaption);
  platform::dialogs().messageBox(request);
}

bool TFormKvReport::SaveToFile(const QString& fileName) {
  const QByteArray bytes = LogText();
  QSaveFile file(fileName);
  // A writable file in a folder the user cannot write to is written in place.
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) {
    ShowError(QStringLiteral("Datei %1 kann nicht erstellt werden.").arg(QDir::toNativeSeparators(fileName)));
    return false;
  }
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    file.cancelWriting();
    ShowError(QStringLiteral("Stream-Write-Fehler."));
    return false;
  }
  return true;
}

bool TFormKvReport::LoadFromFile(const QString& fileName) {
  // The lines received before stay when the log cannot be read.
  ShowPendingLines();
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly) || QFileInfo(fileName).isDir()) {
    ShowError(QStringLiteral("Datei %1 kann nicht geöffnet werden.").arg(QDir::toNativeSeparators(fileName)));
    return false;
  }
  QByteArray bytes;
  const qint64 size = file.size();
  if (size > kMemoCapacity) {
    ShowError(QStringLiteral("Text überschreitet Memo-Kapazität."));
    return false;
  }
  bytes = file.read(kMemoCapacity + 1);
  if (bytes.size() > kMemoCapacity) {
    ShowError(QStringLiteral("Text überschreitet Memo-Kapazität."));
    return false;
  }
  if (file.error() != QFileDevice::NoError) {
    ShowError(QStringLiteral("Datei %1 kann nicht geöffnet werden.").arg(QDir::toNativeSeparators(fileName)));
    return false;
  }
  Memo1->setPlainText(LogBytesToText(bytes));
  return true;
}

void TFormKvReport::ActionSaveExecute() {
  platform::FileDialogRequest request;
  request.kind = platform::FileDialogRequest::SaveFile;
  request.filter = kLogFilter;
  request.confirmOverwrite = false;
  const QString fileName = withDefaultExt(platform::dialogs().fileDialog(request));
  if (fileName.isEmpty()) return;
  SaveToFile(fileName);
}

void TFormKvReport::ActionOpenExecute() {
  platform::FileDialogRequest request;
  request.kind = platform::FileDialogRequest::OpenFile;
  request.filter = kLogFilter;
  request.mustExist = false;
  QString fileName = platform::dialogs().fileDialog(request);
  if (fileName.isEmpty()) return;
  if (!QFileInfo::exists(fileName) && QFileInfo::exists(withDefaultExt(fileName))) fileName = withDefaultExt(fileName);
  LoadFromFile(fileName);
}

void TFormKvReport::ActionClearExecute() {
  // Every line received so far goes, shown or not.
  {
    QMutexLocker lock(&pendingMutex_);
    pending_.clear();
  }
  showTimer_->stop();
  Memo1->clear();
}

void TFormKvReport::ActionExitExecute() { close(); }

void TFormKvReport::ActionAboutExecute() {
  if (!AboutBox) AboutBox = new TAboutBox(this);
  AboutBox->SetProductName(QString::fromLatin1(kReportCaption));
  AboutBox->Execute();
}

void TFormKvReport::ActionSwitchOnTopExecute() {
  ActionSwitchOnTop->setChecked(!ActionSwitchOnTop->isChecked());
  const bool onTop = ActionSwitchOnTop->isChecked();
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  // Changing the window flags hides a shown window.
  if (visible) show();
}
