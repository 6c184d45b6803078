#include "mainwindow/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "mainwindow/Exports.h"
#include "mainwindow/FilesListedTwice.h"
#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/paths.h"
#include "platform/placement.h"
#include "platform/userkey.h"
#include "services/clsCommandLine.h"
#include "services/clsRegistry.h"
#include "services/frmErrors.h"
#include "services/frmProgress.h"
#include "services/frmWelcome.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/progress.h"
#include "services/ui.h"
#include "services/vberror.h"
#include "tagmodel/SaveBatch.h"
#include "tagmodel/SaveEngine.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

namespace fs = std::filesystem;

namespace {

QPointer<frmMain> g_instance;

const QString kCR = QStringLiteral("\r");
const QString kCRLF = QStringLiteral("\r\n");
const QString kGatheringErrors = QStringLiteral("The following errors accurried during reading tag information.");
const QString kSaveQuestion = QStringLiteral("Changes have not been saved yet!") + kCRLF +
                              QStringLiteral("Do you want to save now?");

// A stored setting read as a number; nullopt when missing or not a number.
std::optional<long long> settingNumber(const QString& relative) {
  try {
    const QString path = SettingPath(relative);
    if (!clsRegistry::Exists(path)) return std::nullopt;
    QString text = clsRegistry::Get(path);
    while (text.startsWith(QLatin1Char(' '))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// A setting's number, or the default it gets on a first start.
long long settingOr(const QString& relative, long long def) { return settingNumber(relative).value_or(def); }

// Stores one setting; the window must close even when it cannot be stored,
// and the cause of the first failure is kept in `error` to be shown once.
void storeSetting(const QString& relative, const QString& text, long type, QString* error = nullptr) {
  try {
    clsRegistry::Set(SettingPath(relative), text, type);
  } catch (const VBError& e) {
    if (error && error->isEmpty()) *error = e.Description();
  } catch (const std::exception& e) {
    if (error && error->isEmpty()) *error = QString::fromLocal8Bit(e.what());
  }
}

QString twoDigits(int n) { return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n); }

bool folderExists(const QString& path) {
  std::error_code ec;
  return !path.isEmpty() && fs::is_directory(platform::fsPath(path), ec);
}

QString currentDirectory() {
  QString dir = QDir::currentPath();
  while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  return dir;
}

void splashStatus(const QString& text) {
  if (frmWelcome* splash = frmWelcome::Instance()) {
    if (splash->Status) splash->Status->setText(text);
  }
  YieldToMessages();
}

// The folder with one trailing slash (the root stays "/").
QString withSlash(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Toolbar pictures: a short label on a tinted square.
QIcon labelIcon(const QString& text, const QColor& color) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(color);
  p.setPen(color.darker(140));
  p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 5, 5);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(text.size() > 2 ? 10 : 13);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, text);
  return QIcon(pm);
}

int selectedCountFromPanel(const QString& panel) {
  QString rest = panel.mid(15);
  while (rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);
  bool ok = false;
  const int n = rest.toInt(&ok);
  return ok ? n : 0;
}

}  // namespace

// ------------------------------------------------------------------ loading

frmMain* frmMain::Instance() { return g_instance.data(); }

// ------------------------------------------------------------ work that yields

frmMain::BusyScope::BusyScope(frmMain* f) : f_(f) {
  if (f_) ++f_->busy_;
}

frmMain::BusyScope::~BusyScope() {
  if (!f_) return;
  if (--f_->busy_ == 0 && !f_->deferred_.empty())
    QTimer::singleShot(0, f_, [f = f_] { f->runDeferred(); });
}

bool frmMain::DeferWhileBusy(const QString& name, std::function<void()> command) {
  if (!IsBusy()) return false;
  // While the window closes nothing new starts; the close may still be
  // cancelled, and then the user asks again.
  if (closing_ || unloaded_) return true;
  const QString& key = name;
  for (const auto& d : deferred_)
    if (d.first == key) return true;
  deferred_.emplace_back(key, std::move(command));
  return true;
}

void frmMain::runDeferred() {
  while (!deferred_.empty() && !unloaded_ && !IsBusy()) {
    auto next = std::move(deferred_.front());
    deferred_.erase(deferred_.begin());
    next.second();
  }
}

frmMain* frmMain::Load() {
  if (g_instance) return g_instance;
  auto* form = new frmMain();
  g_instance = form;
  form->Form_Load();
  return form;
}

frmMain::frmMain() {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Orvelle"));
  setAttribute(Qt::WA_DeleteOnClose, true);
  buildMenus();
  buildToolbar();
  buildCentral();
  buildStatusBar();
}

frmMain::~frmMain() {
  if (MainWindowWidget() == this) RegisterMainWindow(nullptr, {});
}

void frmMain::buildMenus() {
  QMenuBar* bar = menuBar();
  auto entry = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                      void (frmMain::*handler)()) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) a->setShortcut(key);
    if (handler) connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return a;
  };
  auto separator = [](QMenu* menu, const char* name) { menu->addSeparator()->setObjectName(QString::fromLatin1(name)); };
  auto check = [](QAction* a) {
    a->setCheckable(true);
    return a;
  };

  mnuFile = bar->addMenu(QStringLiteral("File"));
  mnuFile->setObjectName(QStringLiteral("mnuFile"));
  submnuRefresh = entry(mnuFile, "submnuRefresh", QStringLiteral("Refresh List"), Qt::Key_F5, &frmMain::submnuRefresh_Click);
  submnuSave = entry(mnuFile, "submnuSave", QStringLiteral("Save to File"), QKeySequence(Qt::CTRL | Qt::Key_S), &frmMain::submnuSave_Click);
  separator(mnuFile, "Separator00");
  submnuSelAll = entry(mnuFile, "submnuSelAll", QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), &frmMain::submnuSelAll_Click);
  submnuInvert = entry(mnuFile, "submnuInvert", QStringLiteral("Invert Selection"), QKeySequence(Qt::CTRL | Qt::Key_I), &frmMain::submnuInvert_Click);
  submnuGroup = entry(mnuFile, "submnuGroup", QStringLiteral("Group Selection (at the top)"), QKeySequence(Qt::CTRL | Qt::Key_U), &frmMain::submnuGroup_Click);
  separator(mnuFile, "Seperator01");
  submnuPlay = entry(mnuFile, "submnuPlay", QStringLiteral("Play MP3-File"), QKeySequence(Qt::CTRL | Qt::Key_P), &frmMain::submnuPlay_Click);
  submnuMoveCopy = entry(mnuFile, "submnuMoveCopy", QStringLiteral("Organize  File(s)"), QKeySequence(Qt::CTRL | Qt::Key_Y), &frmMain::submnuMoveCopy_Click);
  submnuDelete = entry(mnuFile, "submnuDelete", QStringLiteral("Delete File(s)"), QKeySequence(Qt::SHIFT | Qt::Key_Delete), &frmMain::submnuDelete_Click);
  separator(mnuFile, "Separator02");
  submnuQuit = entry(mnuFile, "submnuQuit", QStringLiteral("Quit"), QKeySequence(), &frmMain::submnuQuit_Click);

  mnuFunctions = bar->addMenu(QStringLiteral("Functions"));
  mnuFunctions->setObjectName(QStringLiteral("mnuFunctions"));
  submnuEditV1 = entry(mnuFunctions, "submnuEditV1", QStringLiteral("Edit TAG Ver.1"), QKeySequence(Qt::CTRL | Qt::Key_E), &frmMain::submnuEditV1_Click);
  submnuMultiTAGV1 = entry(mnuFunctions, "submnuMultiTAGV1", QStringLiteral("Multiple Edit TAG Ver.1"), QKeySequence(Qt::CTRL | Qt::Key_M), &frmMain::submnuMultiTAGV1_Click);
  submnuUNTAGV1 = entry(mnuFunctions, "submnuUNTAGV1", QStringLiteral("Remove TAG Ver.1"), Qt::Key_F11, &frmMain::submnuUNTAGV1_Click);
  submnuTAG1File = entry(mnuFunctions, "submnuTAG1File", QStringLiteral("TAG Ver.1 -> Filename"), QKeySequence(Qt::CTRL | Qt::Key_T), &frmMain::submnuTAG1File_Click);
  submnuFileTAG1 = entry(mnuFunctions, "submnuFileTAG1", QStringLiteral("Filename -> TAG Ver.1"), QKeySequence(Qt::CTRL | Qt::Key_F), &frmMain::submnuFileTAG1_Click);
  separator(mnuFunctions, "Separator04");
  submnuEditV2 = entry(mnuFunctions, "submnuEditV2", QStringLiteral("Edit TAG Ver.2"), QKeySequence(Qt::CTRL | Qt::Key_W), &frmMain::submnuEditV2_Click);
  submnuMultiTAGV2 = entry(mnuFunctions, "submnuMultiTAGV2", QStringLiteral("Multiple Edit TAG Ver.2"), QKeySequence(Qt::CTRL | Qt::Key_N), &frmMain::submnuMultiTAGV2_Click);
  submnuUNTAGV2 = entry(mnuFunctions, "submnuUNTAGV2", QStringLiteral("Remove TAG Ver.2"), Qt::Key_F12, &frmMain::submnuUNTAGV2_Click);
  submnuTAG2File = entry(mnuFunctions, "submnuTAG2File", QStringLiteral("TAG Ver.2 -> Filename"), QKeySequence(Qt::CTRL | Qt::Key_R), &frmMain::submnuTAG2File_Click);
  submnuFileTAG2 = entry(mnuFunctions, "submnuFileTAG2", QStringLiteral("Filename -> TAG Ver.2"), QKeySequence(Qt::CTRL | Qt::Key_D), &frmMain::submnuFileTAG2_Click);

  mnuTools = bar->addMenu(QStringLiteral("Tools"));
  mnuTools->setObjectName(QStringLiteral("mnuTools"));
  submnuSearch = entry(mnuTools, "submnuSearch", QStringLiteral("Search"), Qt::Key_F3, &frmMain::submnuSearch_Click);
  separator(mnuTools, "Sep");
  submnuID3V2Genre = entry(mnuTools, "submnuID3V2Genre", QStringLiteral("Enter ID3V2-Genres"), QKeySequence(Qt::CTRL | Qt::Key_G), &frmMain::submnuID3V2Genre_Click);
  separator(mnuTools, "Separator05");
  submnuCaseConv = entry(mnuTools, "submnuCaseConv", QStringLiteral("Case Conversion"), QKeySequence(Qt::CTRL | Qt::Key_F2), &frmMain::submnuCaseConv_Click);
  submnuTransfer = entry(mnuTools, "submnuTransfer", QStringLiteral("Transfer/Convert ID3-Tags"), Qt::Key_F4, &frmMain::submnuTransfer_Click);
  submnuCheckMP3 = entry(mnuTools, "submnuCheckMP3", QStringLiteral("Check MP3"), Qt::Key_F6, nullptr);
  submnuCheckMP3->setEnabled(false);
  separator(mnuTools, "Separatror06");
  submnuLists = mnuTools->addMenu(QStringLiteral("Create lists (of selected files)"));
  submnuLists->setObjectName(QStringLiteral("submnuLists"));
  submnuCreateM3U = entry(submnuLists, "submnuCreateM3U", QStringLiteral("M3U-Playlist"), QKeySequence(Qt::CTRL | Qt::Key_L), nullptr);
  connect(submnuCreateM3U, &QAction::triggered, this, [this] { RunMainHook(QStringLiteral("submnuCreateM3U_Click"), *this); });
  submnuCreateHTML = entry(submnuLists, "submnuCreateHTML", QStringLiteral("HTML-Filelist"), QKeySequence(Qt::CTRL | Qt::Key_H), nullptr);
  connect(submnuCreateHTML, &QAction::triggered, this, [this] { RunMainHook(QStringLiteral("submnuCreateHTML_Click"), *this); });

  mnuKv = bar->addMenu(QStringLiteral("MP3-Cantora"));
  mnuKv->setObjectName(QStringLiteral("mnuKv"));
  submnuAddDB = entry(mnuKv, "submnuAddDB", QStringLiteral("Add to database"), Qt::Key_F7, nullptr);
  connect(submnuAddDB, &QAction::triggered, this, [this] { RunMainHook(QStringLiteral("submnuAddDB_Click"), *this); });

  mnuOptions = bar->addMenu(QStringLiteral("Options"));
  mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
  submnuSubDir = check(entry(mnuOptions, "submnuSubDir", QStringLiteral("Scan Subdirectories"), Qt::Key_F9, &frmMain::submnuSubDir_Click));
  separator(mnuOptions, "Separator07");
  submnuQuickEdit = check(entry(mnuOptions, "submnuQuickEdit", QStringLiteral("Quick filename editing"), QKeySequence(Qt::CTRL | Qt::Key_Q), &frmMain::submnuQuickEdit_Click));
  separator(mnuOptions, "Separator11");
  submnuV2Options = mnuOptions->addMenu(QStringLiteral("ID3V2 Options"));
  submnuV2Options->setObjectName(QStringLiteral("submnuV2Options"));
  for (int i = 0; i < 2; ++i) {
    submnuID3Ver[i] = check(entry(submnuV2Options, "submnuID3Ver",
                                  i == 0 ? QStringLiteral("Use ID3 Ver. 2.3 for new Tags") : QStringLiteral("Use ID3 Ver. 2.4 for new Tags"),
                                  QKeySequence(), nullptr));
    connect(submnuID3Ver[i], &QAction::triggered, this, [this, i] { submnuID3Ver_Click(i); });
  }
  separator(submnuV2Options, "Separator17");
  submnuSingleCOMMGenre = check(entry(submnuV2Options, "submnuSingleCOMMGenre", QStringLiteral("Use one Genre/Comment only"), QKeySequence(Qt::SHIFT | Qt::Key_F1), &frmMain::submnuSingleCOMMGenre_Click));
  separator(submnuV2Options, "Seperator16");
  submnuUnSync = check(entry(submnuV2Options, "submnuUnSync", QStringLiteral("Write unsync. ID3V2-Tags"), QKeySequence(), &frmMain::submnuUnSync_Click));
  separator(mnuOptions, "Separator12");
  submnuDblclickOpt = mnuOptions->addMenu(QStringLiteral("Doubleclick options"));
  submnuDblclickOpt->setObjectName(QStringLiteral("submnuDblclickOpt"));
  for (int i = 0; i < 2; ++i) {
    submnudbl[i] = check(entry(submnuDblclickOpt, "submnudbl",
                               i == 0 ? QStringLiteral("Open 'Edit TAG Ver.1'") : QStringLiteral("Open 'Edit TAG Ver.2'"),
                               QKeySequence(), nullptr));
    connect(submnudbl[i], &QAction::triggered, this, [this, i] { submnudbl_Click(i); });
  }
  separator(mnuOptions, "Separator08");
  submnuToolPos = mnuOptions->addMenu(QStringLiteral("Toolbar position"));
  submnuToolPos->setObjectName(QStringLiteral("submnuToolPos"));
  for (int i = 0; i < 2; ++i) {
    submnuToolbar[i] = check(entry(submnuToolPos, "submnuToolbar", i == 0 ? QStringLiteral("Top") : QStringLiteral("Buttom"),
                                   QKeySequence(), nullptr));
    connect(submnuToolbar[i], &QAction::triggered, this, [this, i] { submnuToolbar_Click(i); });
  }
  separator(mnuOptions, "Separator09");
  submnuNotSave = check(entry(mnuOptions, "submnuNotSave", QStringLiteral("Do NOT remember current folder on exit"), QKeySequence(), &frmMain::submnuNotSave_Click));
  separator(mnuOptions, "Separator10");
  submnuOptions = entry(mnuOptions, "submnuOptions", QStringLiteral("MP3-Player Options ..."), QKeySequence(Qt::CTRL | Qt::Key_O), &frmMain::submnuOptions_Click);

  mnuHelp = bar->addMenu(QStringLiteral("Help"));
  mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
  submnuContent = entry(mnuHelp, "submnuContent", QStringLiteral("Content ..."), Qt::Key_F1, &frmMain::submnuContent_Click);
  submnuAbout = entry(mnuHelp, "submnuAbout", QStringLiteral("About ..."), QKeySequence(), &frmMain::submnuAbout_Click);

  // Qt reverses a checkable entry's mark before its handler runs; the
  // handlers reverse it themselves, so the automatic reversal is undone first.
  for (QAction* a : {submnuSubDir, submnuQuickEdit, submnuSingleCOMMGenre, submnuUnSync, submnuNotSave}) {
    disconnect(a, &QAction::triggered, this, nullptr);
  }
  const std::pair<QAction*, void (frmMain::*)()> toggles[] = {
      {submnuSubDir, &frmMain::submnuSubDir_Click},
      {submnuQuickEdit, &frmMain::submnuQuickEdit_Click},
      {submnuSingleCOMMGenre, &frmMain::submnuSingleCOMMGenre_Click},
      {submnuUnSync, &frmMain::submnuUnSync_Click},
      {submnuNotSave, &frmMain::submnuNotSave_Click}};
  for (const auto& [a, handler] : toggles) {
    connect(a, &QAction::triggered, this, [this, a = a, handler = handler] {
      a->setChecked(!a->isChecked());
      (this->*handler)();
    });
  }
}

void frmMain::buildToolbar() {
  CoolBar = new QToolBar(QStringLiteral("CoolBar"), this);
  CoolBar->setObjectName(QStringLiteral("CoolBar"));
  CoolBar->setMovable(false);
  CoolBar->setFloatable(false);
  CoolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  CoolBar->setIconSize(QSize(18, 18));
  Toolbar = CoolBar;
  addToolBar(Qt::TopToolBarArea, CoolBar);
  CoolBand2 = new QToolBar(QStringLiteral("CoolBand2"), this);
  CoolBand2->setObjectName(QStringLiteral("CoolBand2"));
  CoolBand2->setMovable(false);
  CoolBand2->setMinimumHeight(360 / 15);
  addToolBarBreak(Qt::TopToolBarArea);
  addToolBar(Qt::TopToolBarArea, CoolBand2);

  struct Button {
    const char* key;
    const char* tip;
    const char* caption;
    QIcon icon;
  };
  QStyle* s = style();
  const QColor v1(0x3b, 0x6e, 0xa8), v2(0x2e, 0x8b, 0x57), tool(0x8a, 0x5a, 0x9e);
  const Button buttons[25] = {
      {},
      {"Play", "Play selected MP3", "", s->standardIcon(QStyle::SP_MediaPlay)},
      {"MoveCopy", "Move / Copy selected files", "", labelIcon(QStringLiteral("MC"), tool)},
      {},
      {"Save", "Save", "", s->standardIcon(QStyle::SP_DialogSaveButton)},
      {},
      {"Edit1", "Edit ID3V1", "", labelIcon(QStringLiteral("E1"), v1)},
      {"MultiEdit1", "Multiple edit ID3V1", "", labelIcon(QStringLiteral("M1"), v1)},
      {"Untag1", "Remove ID3V1", "", labelIcon(QStringLiteral("X1"), v1.darker(130))},
      {"TagFile1", "ID3V1 to filename", "", labelIcon(QStringLiteral("1>F"), v1)},
      {"FileTag1", "Filename to ID3V1", "", labelIcon(QStringLiteral("F>1"), v1)},
      {},
      {"Refresh", "Refresh filelist", "Refresh  ", s->standardIcon(QStyle::SP_BrowserReload)},
      {"CLSDFOLD", "Show/Hide Folders", "Folders ", s->standardIcon(QStyle::SP_DirClosedIcon)},
      {},
      {"Edit2", "Edit ID3V2", "", labelIcon(QStringLiteral("E2"), v2)},
      {"MultiEdit2", "Multiple edit ID3V2", "", labelIcon(QStringLiteral("M2"), v2)},
      {"Untag2", "Remove ID3V2", "", labelIcon(QStringLiteral("X2"), v2.darker(130))},
      {"TagFile2", "ID3V2 to filename", "", labelIcon(QStringLiteral("2>F"), v2)},
      {"FileTag2", "Filename to ID3V2", "", labelIcon(QStringLiteral("F>2"), v2)},
      {},
      {"CaseConvert", "Case conversion", "", labelIcon(QStringLiteral("Aa"), tool)},
      {"1221", "Transfer tags", "", labelIcon(QStringLiteral("1-2"), tool)},
      {},
      {"View", "Change view mode", "Current view: ID3V1", s->standardIcon(QStyle::SP_FileDialogDetailedView)},
  };
  for (int i = 1; i <= 24; ++i) {
    const Button& b = buttons[i];
    if (!b.key) {
      ToolbarButtons[i] = CoolBar->addSeparator();
      continue;
    }
    QAction* a = CoolBar->addAction(b.icon, QString::fromLatin1(b.caption));
    a->setObjectName(QString::fromLatin1(b.key));
    a->setToolTip(QString::fromLatin1(b.tip));
    connect(a, &QAction::triggered, this, [this, i] { Toolbar_ButtonClick(i); });
    ToolbarButtons[i] = a;
  }
  // Buttons without a caption show their picture only.
  for (int i = 1; i <= 24; ++i) {
    QAction* a = ToolbarButtons[i];
    if (!a || a->isSeparator() || !a->text().isEmpty()) continue;
    if (QWidget* w = CoolBar->widgetForAction(a)) {
      if (auto* tb = qobject_cast<QToolButton*>(w)) tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
  }
}

void frmMain::buildCentral() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  Splitter = new QSplitter(Qt::Horizontal, central);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->setChildrenCollapsible(true);
  // The tree pane keeps its width when the window is resized.
  Splitter->setOpaqueResize(true);
  layout->addWidget(Splitter);

  TreeViewContainer = new QWidget(Splitter);
  TreeViewContainer->setObjectName(QStringLiteral("TreeViewContainer"));
  auto* treeLayout = new QVBoxLayout(TreeViewContainer);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  if (MainParts().createFolderTree) TreeView = MainParts().createFolderTree(TreeViewContainer);
  if (!TreeView) TreeView = new PlainFolderTree(TreeViewContainer);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  treeLayout->addWidget(TreeView);
  TreeView->BeforeFolderChange = [this](const QString& path, bool& cancel) { TreeView_BeforeFolderChange(path, cancel); };
  TreeView->FolderSelected = [this](const QString& path) { TreeView_FolderSelected(path); };
  TreeView->FolderRenamed = [this](const QString& path, const QString& name, bool& cancel) {
    TreeView_FolderRenamed(path, name, cancel);
  };

  FileListContainer = new QWidget(Splitter);
  FileListContainer->setObjectName(QStringLiteral("FileListContainer"));
  auto* listLayout = new QVBoxLayout(FileListContainer);
  listLayout->setContentsMargins(0, 0, 0, 0);
  FileList = new ListView(FileListContainer);
  FileList->setObjectName(QStringLiteral("FileList"));
  listLayout->addWidget(FileList);
  Splitter->addWidget(TreeViewContainer);
  Splitter->addWidget(FileListContainer);
  Splitter->setStretchFactor(0, 0);
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({2700 / 15, 9000 / 15});
  SetSplitterBarWidth(60);

  connect(FileList, &ListView::Click, this, &frmMain::FileList_Click);
  connect(FileList, &ListView::MouseMove, this, &frmMain::FileList_MouseMove);
  connect(FileList, &ListView::DblClick, this, &frmMain::FileList_DblClick);
  connect(FileList, &ListView::MouseUp, this, &frmMain::FileList_MouseUp);
  connect(FileList, &ListView::KeyUp, this, &frmMain::FileList_KeyUp);
  connect(FileList, &ListView::ColumnClick, this, &frmMain::FileList_ColumnClick);
  FileList->AfterLabelEdit = [this](bool& cancel, QString& text) { FileList_AfterLabelEdit(cancel, text); };
  FileList->Model()->SetHeaderIcons({style()->standardIcon(QStyle::SP_ArrowUp), style()->standardIcon(QStyle::SP_ArrowDown)});
  setCentralWidget(central);
}

void frmMain::buildStatusBar() {
  StatusBar = statusBar();
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(true);
  const int stretch[9] = {0, 0, 0, 1, 0, 0, 0, 0, 0};
  const int minWidth[9] = {0, 115, 120, 160, 150, 85, 45, 45, 50};
  for (int i = 1; i <= 8; ++i) {
    auto* label = new QLabel(StatusBar);
    label->setObjectName(QStringLiteral("Panel%1").arg(i));
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setMinimumWidth(minWidth[i]);
    if (i == 6) label->setText(QStringLiteral("NUM"));
    if (i == 7) label->setText(QStringLiteral("FEST"));
    if (i == 8) label->setText(QStringLiteral("EINFG"));
    if (i >= 6) label->setAlignment(Qt::AlignCenter);
    StatusBar->addPermanentWidget(label, stretch[i]);
    panels_[i] = label;
  }
}

QString frmMain::PanelText(int i) const { return Panel(i) ? Panel(i)->text() : QString(); }
void frmMain::SetPanelText(int i, const QString& text) { if (Panel(i)) Panel(i)->setText(text); }

void frmMain::SetEnabled(bool enabled) {
  // Qt drops the focus of a control that is disabled (or passes it on to the
  // next one); the user's control gets it back when the window takes input again.
  if (!enabled && enabled_) focusBeforeDisabled_ = focusWidget();
  enabled_ = enabled;
  menuBar()->setEnabled(enabled);
  CoolBar->setEnabled(enabled);
  CoolBand2->setEnabled(enabled);
  if (centralWidget()) centralWidget()->setEnabled(enabled);
  if (enabled) returnFocus(focusBeforeDisabled_);
}

void frmMain::returnFocus(QWidget* control) {
  if (!control || control->window() != this || !control->isEnabled() || !control->isVisible()) return;
  // Also while a dialog is still active: the control has the focus again
  // as soon as this window is active.
  if (focusWidget() != control) control->setFocus(Qt::OtherFocusReason);
}

int frmMain::SplitterPosition() const {
  const QList<int> sizes = Splitter->sizes();
  return sizes.isEmpty() ? 0 : sizes[0] * kTwipsPerPixel;
}

void frmMain::SetSplitterPosition(int twips) {
  QList<int> sizes = Splitter->sizes();
  int total = 0;
  for (int s : sizes) total += s;
  if (total <= 0) total = std::max(width(), 200);
  const int tree = std::clamp(twips / kTwipsPerPixel, 0, total);
  Splitter->setSizes({tree, std::max(total - tree, 1)});
}

void frmMain::SetSplitterBarWidth(int twips) {
  splitterBarWidth_ = twips;
  Splitter->setHandleWidth(twips <= 1 ? 1 : std::max(2, twips / kTwipsPerPixel));
}

bool frmMain::CoolLinesOn() const { return !CoolBand2->isHidden(); }
void frmMain::SetCoolLines(bool on) { CoolBand2->setVisible(on); }

void frmMain::SetCoolBarAlignment(int alignment) {
  if (alignment != 1 && alignment != 2) return;
  coolBarAlignment_ = alignment;
  const Qt::ToolBarArea area = alignment == 1 ? Qt::TopToolBarArea : Qt::BottomToolBarArea;
  const bool band2 = CoolLinesOn();
  removeToolBar(CoolBar);
  removeToolBar(CoolBand2);
  addToolBar(area, CoolBar);
  addToolBarBreak(area);
  addToolBar(area, CoolBand2);
  CoolBar->show();
  CoolBand2->setVisible(band2);
}

void frmMain::updateEntryStates() {
  auto form = [](QAction* a, const char* name) { a->setEnabled(HasFormOpener(QString::fromLatin1(name))); };
  auto hook = [](QAction* a, const char* name) { a->setEnabled(HasMainHook(QString::fromLatin1(name))); };
  form(submnuEditV1, "frmID3V1");
  form(submnuMultiTAGV1, "frmID3V1Multi");
  form(submnuTAG1File, "frmTAG1ToFName");
  form(submnuFileTAG1, "frmFNameToTAG1");
  form(submnuEditV2, "frmID3V2");
  form(submnuMultiTAGV2, "frmID3V2Multi");
  form(submnuTAG2File, "frmTAG2ToFName");
  form(submnuFileTAG2, "frmFNameToTAG2");
  form(submnuID3V2Genre, "frmID3V2Genre");
  form(submnuCaseConv, "frmCaseConv");
  form(submnuTransfer, "frmTransfer");
  form(submnuMoveCopy, "frmMoveCopy");
  hook(submnuPlay, "MenuPlay");
  hook(submnuDelete, "MenuDelete");
  hook(submnuSearch, "submnuSearch_Click");
  hook(submnuOptions, "submnuOptions_Click");
  hook(submnuCreateM3U, "submnuCreateM3U_Click");
  hook(submnuCreateHTML, "submnuCreateHTML_Click");
  hook(submnuAddDB, "submnuAddDB_Click");
  // Toolbar buttons follow their menu entries.
  const std::pair<int, QAction*> pairs[] = {
      {1, submnuPlay}, {2, submnuMoveCopy}, {6, submnuEditV1}, {7, submnuMultiTAGV1}, {9, submnuTAG1File},
      {10, submnuFileTAG1}, {15, submnuEditV2}, {16, submnuMultiTAGV2}, {18, submnuTAG2File},
      {19, submnuFileTAG2}, {21, submnuCaseConv}, {22, submnuTransfer}};
  for (const auto& [i, a] : pairs) ToolbarButtons[i]->setEnabled(a->isEnabled());
}

void frmMain::Form_Load() {
  SendReport(QStringLiteral("frmmain.load: Preparing form"));
  IsLoading = true;
  RegisterMainWindow(this, [this](bool enabled) { SetEnabled(enabled); });
  splashStatus(QStringLiteral("Preparing controls"));
  updateEntryStates();

  // Each step that fails is skipped; the window always finishes loading.
  applySettings();
  createColumns();

  splashStatus(QStringLiteral("Getting start directory"));
  findStartFolder();
  try {
    TreeView->SelectPath(withSlash(CurrentFolder));
  } catch (...) {
  }
  FileHelp.SetPath(withSlash(CurrentFolder));

  splashStatus(QStringLiteral("Getting files"));
  frmWelcome::Unload();

  FileListRefresh();
  while (CurrentFolder.size() > 1 && CurrentFolder.endsWith(QLatin1Char('/'))) CurrentFolder.chop(1);
  SetPanelText(3, QStringLiteral("Current Path: ") + platform::pathForDisplay(withSlash(CurrentFolder)));
  selectCommandLineFile();
  partnerMenu();
  ShowHeaderIcon(0, 0, true);
  if (settingOr(QStringLiteral("Settings\\Foldertree"), 1) == 0) {
    SavedTreeWidth = SplitterPosition();
    SetSplitterPosition(0);
    SetSplitterBarWidth(1);
  }
  if (!frmErrors::Instance()) frmErrors::Load();
  IsLoading = false;
  show();
  SendReport(QStringLiteral("frmmain.load - Load finished"));
}

void frmMain::applySettings() {
  const auto left = settingNumber(QStringLiteral("Settings\\WindowLeft"));
  const auto top = settingNumber(QStringLiteral("Settings\\WindowTop"));
  const auto width = settingNumber(QStringLiteral("Settings\\WindowWidth"));
  const auto height = settingNumber(QStringLiteral("Settings\\WindowHeight"));
  // Values edited by hand may be anything: they are brought into pixel range
  // here, and the window is fitted into the screen's work area.
  auto pixels = [](long long twips, long long least) {
    return static_cast<int>(std::clamp<long long>(twips, least, 1LL << 30) / kTwipsPerPixel);
  };
  resize(pixels(width.value_or(12015), 3000), pixels(height.value_or(7770), 2000));
  PlaceWindowAt(this, QPoint(pixels(left.value_or(500), -(1LL << 30)), pixels(top.value_or(500), -(1LL << 30))));

  SetCoolBarAlignment(static_cast<int>(settingOr(QStringLiteral("Settings\\ToolPos"), 1)));
  // Any stored view but 1 is the ID3v2 view.
  ViewMode = settingOr(QStringLiteral("Settings\\VerShow"), 2) == 1 ? 1 : 2;

  const bool subDir = settingOr(QStringLiteral("Settings\\SubDir"), 0) == 1;
  submnuSubDir->setChecked(subDir);
  SetPanelText(5, subDir ? QStringLiteral("Subdir.: Yes") : QStringLiteral("Subdir.: No"));
  submnuQuickEdit->setChecked(settingOr(QStringLiteral("Settings\\QuickEdit"), 0) == 1);
  UnSyncSetting = settingOr(QStringLiteral("Settings\\UnSync"), 0) == 1;
  submnuUnSync->setChecked(UnSyncSetting);
  const bool v23 = settingOr(QStringLiteral("Settings\\ID3V2Ver"), 3) == 3;
  submnuID3Ver[0]->setChecked(v23);
  submnuID3Ver[1]->setChecked(!v23);
  SingleCOMMSetting = settingOr(QStringLiteral("Settings\\SingleCOMMGenre"), 0) != 0;
  submnuSingleCOMMGenre->setChecked(SingleCOMMSetting);
  // The stored number names the entry (1 or 2); any other number checks neither.
  const long long dbl = settingOr(QStringLiteral("Settings\\DoubleClick"), 1);
  submnudbl[0]->setChecked(dbl == 1);
  submnudbl[1]->setChecked(dbl == 2);
  SetCoolLines(settingOr(QStringLiteral("Settings\\CoolLines"), 1) == 1);
  submnuNotSave->setChecked(settingOr(QStringLiteral("Settings\\NotSave"), 0) == 1);

  submnuToolbar[0]->setChecked(coolBarAlignment_ == 1);
  submnuToolbar[1]->setChecked(coolBarAlignment_ == 2);
  ToolbarButtons[24]->setText(ViewMode == 1 ? QStringLiteral("Current view: ID3V1") : QStringLiteral("Current view: ID3V2"));
}

void frmMain::createColumns() {
  static const char* const headers[kListColumns] = {"Filename", "ID3V1", "Artist", "Title", "Album", "Comment",
                                                    "Genre", "Year", "Track", "Mode", "Bitrate", "Freq.",
                                                    "Channel", "ID3V2", "Subdirectory", "Changed"};
  for (int n = 1; n <= kListColumns; ++n) FileList->ColumnHeaders(n).SetText(QString::fromLatin1(headers[n - 1]));
  FileList->ColumnHeaders(9).SetTag(QStringLiteral("TRACK"));
  FileList->ColumnHeaders(9).SetRightAligned(true);
  // Bit rate and frequency are numbers too: 64000 sorts before 320000.
  FileList->ColumnHeaders(11).SetTag(QStringLiteral("BITRATE"));
  FileList->ColumnHeaders(12).SetTag(QStringLiteral("FREQ"));
  static const int defaultPos[kListColumns] = {1, 4, 6, 7, 8, 11, 10, 12, 9, 13, 14, 15, 16, 5, 2, 3};
  std::array<int, kListColumns> positions{};
  for (int n = kListColumns; n >= 1; --n) {
    const auto pos = settingNumber(QStringLiteral("Settings\\ColPos") + twoDigits(n));
    const auto width = settingNumber(QStringLiteral("Settings\\ColWidth") + twoDigits(n));
    positions[n - 1] = static_cast<int>(pos.value_or(defaultPos[n - 1]));
    FileList->ColumnHeaders(n).SetWidth(static_cast<int>(width.value_or(n == 1 ? 4000 : 1000)));
  }
  ApplyColumnPositions(FileList, positions);
}

void frmMain::findStartFolder() {
  const QString cmdPath = CmdLine().Path();
  if (cmdPath.isEmpty()) {
    QString stored;
    try {
      stored = clsRegistry::GetOr(SettingPath(QStringLiteral("Parameter\\StartPath")), QString());
    } catch (...) {
    }
    CurrentFolder = stored;
    SendReport(QStringLiteral("frmmain.load - RegPath: ") + stored);
  } else {
    CurrentFolder = cmdPath;
    SendReport(QStringLiteral("frmmain.load - CMDPath: ") + cmdPath);
  }
  // Paths are case-sensitive here: the drive-letter upper-casing has no counterpart.
  if (CurrentFolder.size() > 1 && CurrentFolder.endsWith(QLatin1Char('/'))) CurrentFolder.chop(1);
  SendReport(QStringLiteral("frmmain.load - ActivPath: ") + CurrentFolder);
  // Walk up to the nearest existing folder; the root stands for the drive.
  while (!CurrentFolder.isEmpty() && !folderExists(CurrentFolder)) {
    const qsizetype slash = CurrentFolder.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) break;
    CurrentFolder = slash == 0 ? QStringLiteral("/") : CurrentFolder.left(slash);
    if (CurrentFolder == QLatin1String("/")) break;
  }
  if (!folderExists(CurrentFolder)) CurrentFolder = currentDirectory();
  if (CurrentFolder.size() > 1 && CurrentFolder.endsWith(QLatin1Char('/'))) CurrentFolder.chop(1);
  if (CurrentFolder.isEmpty()) CurrentFolder = currentDirectory();
}

void frmMain::selectCommandLineFile() {
  const QString file = CmdLine().Filename();
  if (file.isEmpty()) return;
  QString name = file;
  if (name.right(4).compare(QLatin1String(".mp3"), Qt::CaseInsensitive) == 0) name.chop(4);
  const int n = FileList->Count();
  for (int i = 1; i <= n; ++i) {
    ListItem row = FileList->ListItems(i);
    if (row.Text().compare(name, Qt::CaseInsensitive) == 0) {
      FileList->ListItems(1).SetSelected(false);
      row.SetSelected(true);
      FileList->Model()->SetCurrent(i);
      row.EnsureVisible();
      // The status bar counts this selection as it counts a click's.
      selectionStatus();
      return;
    }
  }
}

void frmMain::partnerMenu() {
  int which = 0;
  FindScannerPath(nullptr, &which);
  if (which != 0) {
    mnuKv->setTitle(which == 1 ? QStringLiteral("MP3-Cantora") : QStringLiteral("Brivella"));
    mnuKv->menuAction()->setEnabled(true);
    mnuKv->menuAction()->setVisible(true);
  } else {
    mnuKv->menuAction()->setEnabled(false);
    mnuKv->menuAction()->setVisible(false);
  }
}

// ------------------------------------------------------------------ closing

void frmMain::closeEvent(QCloseEvent* event) {
  // A close request while the window works (or while it already asks whether
  // to save before closing) is refused, as a disabled window's would be.
  if (!unloaded_ && IsBusy()) {
    event->ignore();
    return;
  }
  if (unloaded_ || Form_QueryUnload()) {
    event->accept();
    return;
  }
  event->ignore();
}

bool frmMain::Form_QueryUnload() {
  bool cancel = false;
  Form_Unload(cancel);
  return !cancel;
}

void frmMain::Form_Unload(bool& cancel) {
  if (unloaded_) return;
  if (IsBusy()) {
    cancel = true;
    return;
  }
  // Ask before anything is torn down, so that a refused close leaves the
  // window exactly as it was, its error list included.
  closing_ = true;
  const bool goOn = QuerySaveChanges();
  closing_ = false;
  if (!goOn) {
    cancel = true;
    return;
  }
  closing_ = true;
  try {
    RunMainHook(QStringLiteral("UnloadSearch"), *this);
  } catch (const std::exception& e) {
    ShowSettingsWriteError(QString::fromLocal8Bit(e.what()));
  }
  frmErrors::Unload();
  storeSettings();
  MP3List().Clear();
  FileList->Items().Clear();
  unloaded_ = true;
  closing_ = false;
  deferred_.clear();
  if (MainWindowWidget() == this) RegisterMainWindow(nullptr, {});
}

void frmMain::storeSettings() {
  settingsError_.clear();
  // Every setting is tried; the first failure is shown once at the end.
  auto storeSetting = [this](const QString& relative, const QString& text, long type) {
    ::storeSetting(relative, text, type, &settingsError_);
  };
  const long dword = 4;
  if (!submnuNotSave->isChecked() && CmdLine().Save())
    storeSetting(QStringLiteral("Parameter\\StartPath"), CurrentFolder, 1);
  for (int n = 1; n <= kListColumns; ++n) {
    storeSetting(QStringLiteral("Settings\\ColPos") + twoDigits(n), QString::number(FileList->ColumnHeaders(n).Position()), dword);
    storeSetting(QStringLiteral("Settings\\ColWidth") + twoDigits(n), QString::number(FileList->ColumnHeaders(n).Width()), dword);
  }
  storeSetting(QStringLiteral("Settings\\VerShow"), QString::number(ViewMode), dword);
  // Left and Top are the outer frame's, as the next start places them; the
  // restored geometry of a maximized window is its inner one.
  const QPoint frameOffset = geometry().topLeft() - frameGeometry().topLeft();
  const QRect g = isMinimized() || isMaximized() ? normalGeometry().translated(-frameOffset)
                                                 : QRect(WindowCorner(this), size());
  storeSetting(QStringLiteral("Settings\\WindowLeft"), QString::number(g.x() * kTwipsPerPixel), dword);
  storeSetting(QStringLiteral("Settings\\WindowTop"), QString::number(g.y() * kTwipsPerPixel), dword);
  storeSetting(QStringLiteral("Settings\\WindowWidth"), QString::number(g.width() * kTwipsPerPixel), dword);
  storeSetting(QStringLiteral("Settings\\WindowHeight"), QString::number(g.height() * kTwipsPerPixel), dword);
  storeSetting(QStringLiteral("Settings\\DoubleClick"), submnudbl[0]->isChecked() ? QStringLiteral("1") : QStringLiteral("2"), dword);
  storeSetting(QStringLiteral("Settings\\CoolLines"), CoolLinesOn() ? QStringLiteral("1") : QStringLiteral("0"), dword);
  storeSetting(QStringLiteral("Settings\\ToolPos"), submnuToolbar[0]->isChecked() ? QStringLiteral("1") : QStringLiteral("2"), dword);
  auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
  storeSetting(QStringLiteral("Settings\\NotSave"), flag(submnuNotSave->isChecked()), dword);
  storeSetting(QStringLiteral("Settings\\SubDir"), flag(submnuSubDir->isChecked()), dword);
  storeSetting(QStringLiteral("Settings\\QuickEdit"), flag(submnuQuickEdit->isChecked()), dword);
  storeSetting(QStringLiteral("Settings\\UnSync"), flag(UnSyncSetting), dword);
  storeSetting(QStringLiteral("Settings\\SingleCOMMGenre"), flag(submnuSingleCOMMGenre->isChecked()), dword);
  storeSetting(QStringLiteral("Settings\\Foldertree"), flag(splitterBarWidth_ != 1), dword);
  if (!settingsError_.isEmpty()) ShowSettingsWriteError(settingsError_);
}

void frmMain::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }

bool frmMain::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Form_Activate();
  return QMainWindow::event(event);
}

void frmMain::Form_Activate() {
  if (FileList) FileList->viewport()->update();
}

// --------------------------------------------------------------- gathering

bool frmMain::keepKey(QKeyEvent* event) {
  if (keepingKeys_ <= 0) return false;
  keptKeys_.emplace_back(event->clone());
  event->accept();
  return true;
}

void frmMain::keyPressEvent(QKeyEvent* event) {
  if (!keepKey(event)) QMainWindow::keyPressEvent(event);
}

void frmMain::keyReleaseEvent(QKeyEvent* event) {
  if (!keepKey(event)) QMainWindow::keyReleaseEvent(event);
}

void frmMain::passKeptKeys(QWidget* control) {
  std::vector<std::unique_ptr<QKeyEvent>> keys;
  keys.swap(keptKeys_);
  // Only to the control they were typed for, and only if it has the focus again.
  if (!control || QApplication::focusWidget() != control) return;
  for (auto& key : keys) QCoreApplication::postEvent(control, key.release());
}

namespace {

// The one line of the error list telling that the key that proves undo
// records was refused since `before` (records were neither kept nor
// followed), for the key's file; none where it was not.
std::optional<std::pair<QString, QString>> KeyRefusedLine(uint64_t before) {
  const QString problem = RecordKeyRefusedSince(before);
  if (problem.isEmpty()) return std::nullopt;
  return std::pair<QString, QString>{QFile::decodeName(platform::userkey::keyPath()),
                                     QStringLiteral("   *** No undo record is kept or followed: ") + problem +
                                         QStringLiteral(" ***")};
}

}  // namespace

void frmMain::FileListRefresh() {
  const uint64_t keyBefore = platform::userkey::refusals();
  BusyScope busy(this);
  const QPointer<QWidget> keyTarget = focusWidget();
  ++keepingKeys_;
  const auto passKeys = qScopeGuard([this, keyTarget] {
    if (--keepingKeys_ == 0) passKeptKeys(keyTarget);
  });
  FileListContainer->setUpdatesEnabled(false);
  frmProgress* progress = frmProgress::Load(this);
  YieldToMessages();
  CancelProcess = false;
  setWindowTitle(ViewMode == 1 ? QStringLiteral("Current view: ID3V1 - Orvelle") : QStringLiteral("Current view: ID3V2 - Orvelle"));

  FileList->Items().Clear();
  FileHelp.Refresh();
  YieldToMessages();
  MP3List().Clear();
  FoundFiles = QStringList{QString()};

  SendReport(QStringLiteral("frmmain.filelistrefresh - Gathering files"));

  if (submnuSubDir->isChecked()) {
    GetFolders(CurrentFolder);
  } else {
    // What a killed rename left there takes its name before the names are read.
    platform::files::removeStaleCopies(platform::pathToBytes(CurrentFolder));
    FileHelp.SetPath(CurrentFolder);
    GetFiles(CurrentFolder);
  }

  progress->SetTotalValue(0);
  progress->SetCaption(QStringLiteral("Gathering Tag Information"));
  const int n = static_cast<int>(FoundFiles.size()) - 1;
  // The lines of unreadable files reach the error list in one step at the
  // end: a shown list would otherwise be laid out and drawn at every yield.
  QList<std::pair<QString, QString>> unreadable;
  for (int i = 1; i <= n; ++i) {
    YieldToMessages();
    if (CancelProcess) break;
    auto m = std::make_shared<MP3>();
    const uint8_t status = m->ExploreMP3(FoundFiles[i]);
    if (MP3::Usable(status, *m)) {
      MP3List().Add(m);
    } else {
      unreadable.append({FoundFiles[i], QStringLiteral("   *** Could not be opened for tagging ***")});
    }
    progress->SetTotalValue(static_cast<int64_t>(static_cast<float>(i) * 100.0f / static_cast<float>(n)));
  }
  progress->SetTotalValue(0);
  FileListContainer->setUpdatesEnabled(true);
  frmProgress::Unload();
  // The lines of one gathering join those of the gatherings before it; the
  // list of any other operation gives way to them.
  frmErrors* errors = frmErrors::Instance() ? frmErrors::Instance() : frmErrors::Load();
  // Once in the gatherings' list, however often the folder is read again.
  if (const auto key = KeyRefusedLine(keyBefore);
      key && !(errors->Message->text() == kGatheringErrors && errors->ContentText().contains(key->second)))
    unreadable.append(*key);
  errors->Report(kGatheringErrors, unreadable, true);
  SendReport(QStringLiteral("frmmain.filelistrefresh - Gathering files finished"));
  FillListView(QString());
}

void frmMain::GetFolders(const QString& path) {
  // What a killed rename left there (a file or folder under a free name)
  // takes its name before the names are read.
  platform::files::removeStaleCopies(platform::pathToBytes(path));
  // Symbolic links to folders are not followed: a link back up the tree would never end.
  for (const QString& sub : SubfoldersToWalk(path)) {
    YieldToMessages();
    if (CancelProcess) break;
    GetFolders(sub);
  }
  FileHelp.SetPath(path);
  GetFiles(path);
  if (ProgressSink* p = ActiveProgress()) p->SetTotalValue(0);
}

void frmMain::GetFiles(const QString& path) {
  ProgressSink* p = ActiveProgress();
  if (p) p->SetCaption(QStringLiteral("Scanning: ") + path);
  const int c = FileHelp.ListCount();
  for (int i = 0; i < c; ++i) {
    YieldToMessages();
    if (CancelProcess) break;
    FoundFiles.append(JoinPath(path, FileHelp.List(i)));
    if (p && c != 1) p->SetTotalValue(i * 100 / (c - 1));
  }
}

void frmMain::FillListView(const QString& file) {
  // The fill walks MP3List and yields: nothing may change the list or
  // MP3List until it has ended (commands wait, see DeferWhileBusy).
  BusyScope busy(this);
  FileList->Items().Clear();
  // The tree takes no clicks or keys while the rows come; a folder chosen by
  // key keeps the focus in the tree for the next key.
  const QPointer<QWidget> hadFocus = focusWidget();
  ++keepingKeys_;
  const auto passKeys = qScopeGuard([this, hadFocus] {
    if (--keepingKeys_ == 0) passKeptKeys(hadFocus);
  });
  TreeViewContainer->setEnabled(false);
  FileListContainer->setUpdatesEnabled(false);
  const int n = MP3List().Count();
  frmProgress* progress = nullptr;
  if (n > 300) {
    progress = frmProgress::Load(this);
    YieldToMessages();
    progress->SetCaption(QStringLiteral("Updating List"));
    progress->SetCancelEnabled(false);
  }
  ListModel* model = FileList->Model();
  // The window yields every tenth row; rows reach the list in groups at most
  // ten times a second, since every group makes the view lay out all rows again.
  std::vector<std::pair<RowTexts, QString>> pending;
  pending.reserve(1024);
  QElapsedTimer sinceAppend;
  sinceAppend.start();
  int i = 0;
  for (MP3& m : MP3List()) {
    ++i;
    if (i % 10 == 0) {
      if (sinceAppend.elapsed() >= kShowProgressEveryMs) {
        model->AppendRows(pending);
        sinceAppend.restart();
      }
      YieldToMessages();
    }
    pending.emplace_back(RowCells(m, ViewMode, CurrentFolder), QString::number(i));
    if (progress && i % 64 == 0) progress->SetTotalValue(static_cast<int64_t>(i) * 100 / n);
  }
  model->AppendRows(pending);
  if (progress) {
    progress->SetTotalValue(0);
    frmProgress::Unload();
  }
  FileListContainer->setUpdatesEnabled(true);
  FileList->Sort();
  SetPanelText(1, QStringLiteral("MP3s counted: ") + QString::number(FileList->Count()));
  SetPanelText(2, QStringLiteral("Selected MP3s: 0"));
  TreeViewContainer->setEnabled(true);
  returnFocus(hadFocus);
  FileList->viewport()->update();

  if (file.isEmpty()) return;
  const int rows = FileList->Count();
  for (int p = 1; p <= rows; ++p) {
    MP3* m = RowObject(FileList->ListItems(p));
    if (m && m->MP3File_FileName() == file) {
      FileList->ListItems(p).EnsureVisible();
      const int k = GetVisibleCount(FileList, true);
      FileList->ListItems(std::min(p + k - 1, rows)).EnsureVisible();
      return;
    }
  }
}

void frmMain::RefreshTreeAfterMoves(const QList<MP3*>& moved) {
  if (TreeView) {
    IsLoading = true;
    TreeView->RefreshTree();
    IsLoading = false;
  }
  if (moved.isEmpty()) return;
  BusyScope busy(this);
  // A moved object still names a file, but not one of the listed folders:
  // an edit of its row would be saved there unseen. It leaves the list; so
  // does a row whose file a replacing move wrote over.
  // Sets: an organise may move thousands of listed files at once.
  const QSet<const MP3*> gone(moved.begin(), moved.end());
  QStringList arrived;
  QSet<QString> arrivedSet;
  for (MP3* m : moved) {
    const QString path = DiskName(*m);
    if (!arrivedSet.contains(path)) {
      arrivedSet.insert(path);
      arrived.append(path);
    }
  }
  std::vector<std::shared_ptr<MP3>> kept;
  kept.reserve(static_cast<size_t>(MP3List().Count()));
  for (int i = 1; i <= MP3List().Count(); ++i) {
    std::shared_ptr<MP3> m = MP3List().ItemPtr(i);
    if (!gone.contains(m.get()) && !arrivedSet.contains(DiskName(*m))) kept.push_back(std::move(m));
  }
  MP3List().Clear();
  for (auto& m : kept) MP3List().Add(std::move(m));
  QList<std::pair<QString, QString>> unreadable;
  for (const QString& path : arrived) {
    if (!GatheringLists(path, CurrentFolder, submnuSubDir->isChecked())) continue;
    auto m = std::make_shared<MP3>();
    if (MP3::Usable(m->ExploreMP3(path), *m)) MP3List().Add(m);
    else unreadable.append({path, QStringLiteral("   *** Could not be opened for tagging ***")});
  }
  if (!unreadable.isEmpty()) {
    frmErrors* errors = frmErrors::Instance() ? frmErrors::Instance() : frmErrors::Load();
    errors->Report(kGatheringErrors, unreadable, true);
  }
  FillListView(QString());
}

// ------------------------------------------------------ unsaved changes, save

bool frmMain::HasUnsavedChanges() const {
  const int n = FileList->Count();
  for (int i = 1; i <= n; ++i) {
    MP3* m = RowObject(FileList->ListItems(i));
    if (m && m->Changed()) return true;
  }
  return false;
}

bool frmMain::QuerySaveChanges(const QString& prompt) {
  if (!HasUnsavedChanges()) return true;
  Answer = ShowMsg(prompt.isEmpty() ? kSaveQuestion : prompt, 35, QStringLiteral("Save changes?"));
  if (Answer == 7) return true;
  if (Answer == 6) {
    Answer = 0;
    // A file that still could not be saved keeps the command from dropping its changes.
    return SaveChangedFiles();
  }
  Answer = 0;
  return false;
}

namespace {

// A save of the list that waits on a worker for its group's undo records.
struct WindowPending {
  int row;
  QString name;  // the file's name before its save
  MP3* m;
};
// What a save of the list tells the window's thread; `cause` where the save
// met an exception instead of failing as the tag model says.
struct WindowSaved {
  int row;
  MP3* m;
  QString name;
  bool saved;
  QString cause;
};
using WindowLoop = SaveLoop<WindowPending, WindowSaved>;

// Finishes a worker's group; a group that meets an exception drops the
// saves it still holds unwritten, each failed with the reason.
void FinishWindowGroup(SaveGroup<WindowPending>& group, std::vector<WindowSaved>& told) {
  try {
    group.Finish([&](WindowPending& p, MP3& m, bool saved) { told.push_back({p.row, &m, p.name, saved, QString()}); });
  } catch (...) {
    const QString cause = CauseOfCaughtException();
    std::vector<WindowSaved> dropped;
    group.Drop([&](WindowPending& p) { dropped.push_back({p.row, p.m, p.name, false, cause}); });
    for (WindowSaved& d : dropped) told.push_back(std::move(d));
  }
}

// Saves one changed row into `group`, on whichever thread has it: a file
// listed twice (or by a second name) is saved again only after its waiting
// save, which holds it locked. A save that need not wait is told at once.
void SaveRow(MP3& m, int row, const QString& name, bool showProgress, SaveGroup<WindowPending>& group,
             std::vector<WindowSaved>& told) {
  if (!group.Empty() && group.Holds(FileIdOf(m.file().PathOnDisk()))) FinishWindowGroup(group, told);
  const bool saved = m.WriteTags(false, showProgress);
  if (saved && m.SavePending()) group.Add(m, {row, name, &m});
  else told.push_back({row, &m, name, saved, QString()});
}

}  // namespace

bool frmMain::SaveChangedFiles() {
  const uint64_t keyBefore = platform::userkey::refusals();
  const int rows = FileList->Count();
  int n = 0;
  std::vector<MP3*> changed;
  for (int i = 1; i <= rows; ++i) {
    MP3* m = RowObject(FileList->ListItems(i));
    if (m && m->Changed()) {
      ++n;
      changed.push_back(m);
    }
  }
  if (n == 0) return true;
  HoldBodiesOfFilesListedTwice(changed);
  BusyScope busy(this);
  FileListContainer->setUpdatesEnabled(false);
  frmProgress* progress = frmProgress::Load(this);
  YieldToMessages();
  CancelProcess = false;
  progress->SetTotalMax(n);
  int done = 0;
  // Each file that could not be saved is named in the error list with its
  // cause, where the user looks, not only in a trace line.
  QList<std::pair<QString, QString>> failed;
  // A message box for the first file of each cause only: a full disk must
  // not ask for a click per file. The list names every one. The boxes wait
  // until no save waits for its group: a box lets events run.
  QSet<QString> causesShown;
  std::vector<MP3*> boxes;
  // The files saved, by the names they have now: the sync at the batch's
  // end may find them not on the disk.
  QStringList savedNames;
  // The rows saved (0-based), for the other rows of their files.
  std::vector<bool> savedRows(static_cast<size_t>(rows), false);
  // `name`: the file's name before its save, which may rename it. `caught`:
  // the reason of an exception the save met.
  const auto saveEnded = [&](int i, MP3& m, const QString& name, bool saved, const QString& caught = QString()) {
    if (saved) {
      FileList->ListItems(i).SetSubItems(col::Changed, QString());
      m.V2Tag.Changed(false);
      savedNames.append(m.MP3File_FileName());
      if (i >= 1 && i <= rows) savedRows[size_t(i - 1)] = true;
    } else {
      QString cause = caught.isEmpty() ? m.LastError() : caught;
      if (!causesShown.contains(cause)) {
        causesShown.insert(cause);
        // A save that met an exception has no box of its own: its cause is
        // in the list.
        if (caught.isEmpty()) boxes.push_back(&m);
      }
      if (cause.isEmpty()) cause = QStringLiteral("could not be written");
      const QString orig = m.MP3File_OrigFileName();
      failed.append({orig.isEmpty() ? name : orig + QStringLiteral(" -> ") + name,
                     QStringLiteral("   *** Could not be saved (") + cause + QStringLiteral(") ***")});
    }
    progress->SetTotalValue(++done);
  };
  const auto showBoxes = [&] {
    for (MP3* m : boxes) m->ShowLastError();
    boxes.clear();
  };
  {
    // The saves are one batch: copies are not flushed one by one, files
    // written in place reach the disk with one sync at the end, and the
    // undo records of a group of saves reach it together. The batch ends
    // (all on the disk, records gone) before the window says anything.
    SaveBatch batch(true);
    // Saves on this thread: every one while a viewer watches the trace (it
    // sees each line as the save makes it), else those that rename a file.
    SaveGroup<WindowPending> group;
    // The other saves run on the engine of the mass update. An object handed
    // to it is touched by its worker alone until the engine has settled, and
    // the window's thread waits for that before it handles any event. A
    // worker more only for each few saves that wait: a save of a dozen
    // files keeps one record file, and a long one every worker busy. The
    // window hears of every save in the list's order (the error list names
    // them so), whichever thread or group ended them first.
    constexpr size_t kWaitingPerWorker = 16;
    WindowLoop loop(
        batch, FinishWindowGroup, kWaitingPerWorker, [](WindowSaved&) { return true; },
        [](const WindowSaved& a, const WindowSaved& b) { return a.row < b.row; },
        [&](WindowSaved& t) { saveEnded(t.row, *t.m, t.name, t.saved, t.cause); });
    std::vector<WindowSaved>& ended = loop.Held();
    const auto finishGroup = [&] { FinishWindowGroup(group, ended); };
    QSet<const MP3*> handed;
    // Every save handed over is finished, its group's too: no worker holds a file.
    const auto settle = [&] {
      loop.Settle();
      handed.clear();
    };
    // Events are handled between groups, as often as the user notices, and
    // never while a save waits: whatever runs then (a command, a close, a
    // save elsewhere) finds every file of the list as it is on the disk.
    constexpr qint64 kWorkBetweenYields = 40;  // ms
    QElapsedTimer sinceYield;
    for (int i = 1; i <= rows; ++i) {
      if (group.Full() || !sinceYield.isValid() || sinceYield.elapsed() >= kWorkBetweenYields) {
        finishGroup();
        settle();
        const SaveBatch::Pause pause;
        showBoxes();
        YieldToMessages();
        sinceYield.start();
        if (CancelProcess) break;
      }
      MP3* m = RowObject(FileList->ListItems(i));
      if (!m) continue;
      // An object listed twice is looked at again only once its first save is done.
      if (handed.contains(m)) settle();
      if (!m->Changed()) continue;
      const QString path = m->file().PathOnDisk();
      const FileId file = FileIdOf(path);
      const QString name = m->MP3File_FileName();
      // A save that renames its file runs here, in the list's order: of two
      // saves that would give files the same name, the first one listed
      // does, as it would one by one. The saves of that file handed over
      // before it are finished first.
      if (!loop.Threaded() || !m->MP3File_OrigFileName().isEmpty()) {
        if (loop.Has(file, path)) settle();
        SaveRow(*m, i, name, true, group, ended);
        if (loop.Threaded()) {
          // No file stays held here while the workers save others.
          finishGroup();
          handed.insert(m);
        }
        continue;
      }
      WindowLoop::Job job;
      job.file = file;
      job.path = path;
      job.wanted = ReportWanted();
      job.apply = [m, i, name](WindowLoop::Context& c) {
        // Saves of one file come to one worker in the list's order. The
        // progress window is the window thread's: a worker shows none.
        SaveRow(*m, i, name, false, c.group, c.told);
        if (c.group.Full()) FinishWindowGroup(c.group, c.told);
      };
      job.failed = [m, i, name](std::vector<WindowSaved>& told) {
        told.push_back({i, m, name, false, CauseOfCaughtException()});
      };
      handed.insert(m);
      loop.Add(std::move(job));
    }
    finishGroup();
    settle();
    // The workers let go of the batch before it ends.
    loop.End();
    // A file saved where the disk reported a failed write before the end
    // may not hold its new tag after a power cut: it is named as not saved.
    const SyncFailures lost = batch.End();
    if (!lost.Empty()) {
      for (const QString& name : savedNames)
        if (const int e = lost.Of(name))
          failed.append({name, QStringLiteral("   *** May not be on the disk (") + CauseOfErrno(e) +
                                   QStringLiteral(") ***")});
    }
  }
  showBoxes();
  ReadAgainRowsOfSavedFiles(savedRows);
  progress->SetTotalValue(0);
  FileListContainer->setUpdatesEnabled(true);
  frmProgress::Unload();
  if (const auto key = KeyRefusedLine(keyBefore)) failed.append(*key);
  if (!failed.isEmpty()) {
    frmErrors* errors = frmErrors::Instance() ? frmErrors::Instance() : frmErrors::Load();
    errors->Report(QStringLiteral("The following files could not be saved."), failed);
  }
  return !HasUnsavedChanges();
}

void frmMain::ReadAgainRowsOfSavedFiles(const std::vector<bool>& saved) {
  const int rows = FileList->Count();
  std::vector<MP3*> objects(static_cast<size_t>(rows), nullptr);
  for (int i = 1; i <= rows; ++i) objects[size_t(i - 1)] = RowObject(FileList->ListItems(i));
  const std::vector<size_t> again = RowsToReadAgain(objects, saved);
  if (again.empty()) return;
  constexpr qint64 kWorkBetweenYields = 40;  // ms
  QElapsedTimer sinceYield;
  sinceYield.start();
  for (const size_t at : again) {
    if (sinceYield.elapsed() >= kWorkBetweenYields) {
      YieldToMessages();
      sinceYield.start();
    }
    const ListItem row = FileList->ListItems(int(at) + 1);
    bool ok = false;
    const int pos = row.Tag().toInt(&ok);
    if (!ok || pos < 1 || pos > MP3List().Count()) continue;
    MP3& old = MP3List().Item(pos);
    // An edit made meanwhile (or a rename waiting) stays: its save will tell.
    if (old.Changed() || !old.MP3File_OrigFileName().isEmpty()) continue;
    // A fresh object: one that cannot read the file (or runs out of
    // memory) leaves the row as it was, whose next save then says why.
    try {
      auto fresh = std::make_shared<MP3>();
      if (!MP3::Usable(fresh->ExploreMP3(DiskName(old)), *fresh)) continue;
      const RowTexts cells = RowCells(*fresh, ViewMode, CurrentFolder);
      MP3List().Replace(pos, fresh);
      ShowRowCells(row, cells);
    } catch (...) {
    }
  }
}

// ------------------------------------------------------------------ commands

void frmMain::submnuRefresh_Click() {
  if (DeferWhileBusy("submnuRefresh", [this] { submnuRefresh_Click(); })) return;
  if (frmErrors* errors = frmErrors::Instance()) {
    errors->Message->setText(QString());
    errors->SetContentText(QString());
  }
  if (!QuerySaveChanges()) return;
  IsLoading = true;
  TreeView->RefreshTree();
  IsLoading = false;
  FileListRefresh();
}

void frmMain::submnuSave_Click() {
  // A save asked for during another save (or a fill) runs once that has ended.
  if (DeferWhileBusy("submnuSave", [this] { submnuSave_Click(); })) return;
  SaveChangedFiles();
}

void frmMain::submnuSelAll_Click() { FileList->Model()->SelectAll(); }

void frmMain::submnuInvert_Click() { FileList->Model()->InvertSelection(); }

void frmMain::submnuGroup_Click() {
  if (DeferWhileBusy("submnuGroup", [this] { submnuGroup_Click(); })) return;
  const int n = FileList->Count();
  if (n == 0) return;
  ListItemCollection items = FileList->Items();
  int pos = 1;
  FileList->SetRedraw(false);
  for (int i = 1; i <= n; ++i) {
    if (!FileList->ListItems(i).Selected()) continue;
    ListItem moved = items.Add(pos, FileList->ListItems(i).Text());
    ListItem old = FileList->ListItems(i + 1);
    moved.SetTag(old.Tag());
    for (int k = 1; k < kListColumns; ++k) moved.SetSubItems(k, old.SubItems(k));
    ++pos;
    items.Remove(i + 1);
  }
  FileList->Model()->ClearSelection();
  FileList->Model()->SetRangeSelected(1, pos - 1, true);
  FileList->SetRedraw(true);
  FileList->ListItems(1).EnsureVisible();
}

void frmMain::submnuPlay_Click() {
  if (DeferWhileBusy("submnuPlay", [this] { submnuPlay_Click(); })) return;
  if (!CheckSelection()) return;
  RunMainHook(QStringLiteral("MenuPlay"), *this);
}

void frmMain::submnuMoveCopy_Click() {
  if (DeferWhileBusy("submnuMoveCopy", [this] { submnuMoveCopy_Click(); })) return;
  if (!QuerySaveChanges()) return;
  if (!CheckSelection()) return;
  OpenForm(QStringLiteral("frmMoveCopy"));
}

void frmMain::submnuDelete_Click() {
  if (DeferWhileBusy("submnuDelete", [this] { submnuDelete_Click(); })) return;
  if (!CheckSelection()) return;
  RunMainHook(QStringLiteral("MenuDelete"), *this);
}

void frmMain::submnuQuit_Click() { close(); }

void frmMain::openWithSelection(const QString& formName) {
  if (DeferWhileBusy("openWithSelection", [this, formName] { openWithSelection(formName); })) return;
  if (!CheckSelection()) return;
  OpenForm(formName);
}

void frmMain::submnuEditV1_Click() { openWithSelection(QStringLiteral("frmID3V1")); }
void frmMain::submnuMultiTAGV1_Click() { openWithSelection(QStringLiteral("frmID3V1Multi")); }
void frmMain::submnuTAG1File_Click() { openWithSelection(QStringLiteral("frmTAG1ToFName")); }
void frmMain::submnuFileTAG1_Click() { openWithSelection(QStringLiteral("frmFNameToTAG1")); }
void frmMain::submnuEditV2_Click() { openWithSelection(QStringLiteral("frmID3V2")); }
void frmMain::submnuMultiTAGV2_Click() { openWithSelection(QStringLiteral("frmID3V2Multi")); }
void frmMain::submnuTAG2File_Click() { openWithSelection(QStringLiteral("frmTAG2ToFName")); }
void frmMain::submnuFileTAG2_Click() { openWithSelection(QStringLiteral("frmFNameToTAG2")); }
void frmMain::submnuCaseConv_Click() { openWithSelection(QStringLiteral("frmCaseConv")); }
void frmMain::submnuTransfer_Click() { openWithSelection(QStringLiteral("frmTransfer")); }
void frmMain::submnuID3V2Genre_Click() {
  if (DeferWhileBusy("submnuID3V2Genre", [this] { submnuID3V2Genre_Click(); })) return;
  OpenForm(QStringLiteral("frmID3V2Genre"));
}

void frmMain::submnuUNTAGV1_Click() { removeTags(false); }
void frmMain::submnuUNTAGV2_Click() { removeTags(true); }

void frmMain::removeTags(bool v2) {
  if (DeferWhileBusy(v2 ? "removeTags2" : "removeTags1", [this, v2] { removeTags(v2); })) return;
  if (!CheckSelection()) return;
  Answer = ShowMsg(QStringLiteral("Sure you want to remove the ID3-Tag Version ") + (v2 ? QStringLiteral("2") : QStringLiteral("1")) +
                       kCR + QStringLiteral("form all selected files?"),
                   33, QStringLiteral("Are you sure ..."));
  if (Answer == 2) return;
  BusyScope busy(this);
  FileListContainer->setUpdatesEnabled(false);
  frmProgress* progress = frmProgress::Load(this);
  YieldToMessages();
  const int n = selectedCountFromPanel(PanelText(2));
  int done = 0;
  CancelProcess = false;
  const int column = v2 ? col::ID3V2 : col::ID3V1;
  const int rows = FileList->Count();
  for (int i = 1; i <= rows; ++i) {
    YieldToMessages();
    if (CancelProcess) break;
    ListItem row = FileList->ListItems(i);
    if (!row.Selected()) continue;
    ++done;
    const QString shown = row.SubItems(column);
    const bool showsTag = v2 ? shown.startsWith(QLatin1String("Ver")) : shown == QLatin1String("Yes");
    MP3* m = RowObject(row);
    if (!showsTag || !m) continue;
    row.SetSubItems(column, QStringLiteral("No"));
    if (v2) m->RemoveID3V2();
    else m->RemoveID3V1();
    if (ViewMode == (v2 ? 2 : 1)) {
      for (int c = col::Artist; c <= col::Track; ++c) row.SetSubItems(c, QString());
    }
    row.SetSubItems(col::Changed, QStringLiteral("Y"));
    m->Changed(true);
    if (n != 0) progress->SetTotalValue(static_cast<int64_t>(done) * 100 / n);
  }
  progress->SetTotalValue(0);
  FileListContainer->setUpdatesEnabled(true);
  frmProgress::Unload();
}

void frmMain::submnuSubDir_Click() {
  submnuSubDir->setChecked(!submnuSubDir->isChecked());
  SetPanelText(5, submnuSubDir->isChecked() ? QStringLiteral("Subdir.: Yes") : QStringLiteral("Subdir.: No"));
}

// -------------------------------------------------- tree, toolbar and options

void frmMain::Toolbar_ButtonClick(int index) {
  switch (index) {
    case 1: submnuPlay_Click(); break;
    case 2: submnuMoveCopy_Click(); break;
    case 4: submnuSave_Click(); break;
    case 6: submnuEditV1_Click(); break;
    case 7: submnuMultiTAGV1_Click(); break;
    case 8: submnuUNTAGV1_Click(); break;
    case 9: submnuTAG1File_Click(); break;
    case 10: submnuFileTAG1_Click(); break;
    case 12: submnuRefresh_Click(); break;
    case 13: ToggleFolderTree(); break;
    case 15: submnuEditV2_Click(); break;
    case 16: submnuMultiTAGV2_Click(); break;
    case 17: submnuUNTAGV2_Click(); break;
    case 18: submnuTAG2File_Click(); break;
    case 19: submnuFileTAG2_Click(); break;
    case 21: submnuCaseConv_Click(); break;
    case 22: submnuTransfer_Click(); break;
    case 24: SwitchView(); break;
    default: break;
  }
}

void frmMain::ToggleFolderTree() {
  if (SplitterPosition() == 0) {
    SetSplitterPosition(SavedTreeWidth > 0 ? SavedTreeWidth : 2700);
    SetSplitterBarWidth(60);
  } else {
    SavedTreeWidth = SplitterPosition();
    SetSplitterPosition(0);
    SetSplitterBarWidth(1);
  }
}

void frmMain::SwitchView() {
  if (DeferWhileBusy("SwitchView", [this] { SwitchView(); })) return;
  ViewMode = ViewMode == 1 ? 2 : 1;
  ToolbarButtons[24]->setText(ViewMode == 1 ? QStringLiteral("Current view: ID3V1") : QStringLiteral("Current view: ID3V2"));
  setWindowTitle(ToolbarButtons[24]->text() + QStringLiteral(" - Orvelle"));
  FillListView(QString());
}

void frmMain::TreeView_FolderSelected(const QString& path) {
  if (!folderExists(path)) {
    FileHelp.SetPath(withSlash(CurrentFolder));
    return;
  }
  FileHelp.SetPath(path);
  CurrentFolder = path;
  while (CurrentFolder.size() > 1 && CurrentFolder.endsWith(QLatin1Char('/'))) CurrentFolder.chop(1);
  FileListRefresh();
  SetPanelText(3, QStringLiteral("Current Path: ") + platform::pathForDisplay(withSlash(CurrentFolder)));
  SetPanelText(4, QString());
}

void frmMain::TreeView_BeforeFolderChange(const QString& path, bool& cancel) {
  if (IsLoading || IsBusy()) {
    cancel = true;
    return;
  }
  if (!QuerySaveChanges()) {
    cancel = true;
    return;
  }
  if (path.isEmpty()) cancel = true;
}

void frmMain::TreeView_FolderRenamed(const QString& path, const QString& newName, bool& cancel) {
  if (MainParts().folderRenamed) MainParts().folderRenamed(*this, path, newName, cancel);
  else cancel = true;
}

void frmMain::submnuSearch_Click() { RunMainHook(QStringLiteral("submnuSearch_Click"), *this); }
void frmMain::submnuOptions_Click() { RunMainHook(QStringLiteral("submnuOptions_Click"), *this); }

void frmMain::submnuQuickEdit_Click() { submnuQuickEdit->setChecked(!submnuQuickEdit->isChecked()); }
void frmMain::submnuNotSave_Click() { submnuNotSave->setChecked(!submnuNotSave->isChecked()); }

// The mark and the setting are reversed independently; loading sets both from one value.
void frmMain::submnuSingleCOMMGenre_Click() {
  submnuSingleCOMMGenre->setChecked(!submnuSingleCOMMGenre->isChecked());
  SingleCOMMSetting = !SingleCOMMSetting;
}

void frmMain::submnuUnSync_Click() {
  submnuUnSync->setChecked(!submnuUnSync->isChecked());
  UnSyncSetting = !UnSyncSetting;
  if (!submnuUnSync->isChecked()) return;
  Answer = ShowMsg(QStringLiteral("Unsynchronisation in ID3V2-Tags should ONLY be used") + kCRLF +
                       QStringLiteral("if your MP3 player software (or MP3 hardware player)") + kCRLF +
                       QStringLiteral("does NOT support ID3V2-Tags.") + kCRLF +
                       QStringLiteral("In any other case unsynchronisation should NOT be used!") + kCRLF +
                       QStringLiteral("Are you sure you want to enable unsynchronisation?"),
                   36, QStringLiteral("Are you sure ..."));
  UnSyncSetting = true;
  if (Answer == 7) {
    submnuUnSync->setChecked(false);
    UnSyncSetting = false;
  }
}

void frmMain::submnudbl_Click(int index) {
  submnudbl[0]->setChecked(false);
  submnudbl[1]->setChecked(false);
  submnudbl[index & 1]->setChecked(true);
}

void frmMain::submnuToolbar_Click(int index) {
  SetCoolBarAlignment((index & 1) + 1);
  submnuToolbar[0]->setChecked(false);
  submnuToolbar[1]->setChecked(false);
  submnuToolbar[index & 1]->setChecked(true);
}

void frmMain::submnuID3Ver_Click(int index) {
  index &= 1;
  submnuID3Ver[index]->setChecked(true);
  submnuID3Ver[index ^ 1]->setChecked(false);
  QString error;
  storeSetting(QStringLiteral("Settings\\ID3V2Ver"), index == 0 ? QStringLiteral("3") : QStringLiteral("4"), 4, &error);
  if (!error.isEmpty()) ShowSettingsWriteError(error);
}

void frmMain::submnuAbout_Click() {
  Answer = ShowMsg(QStringLiteral("Orvelle - Version: ") + VersionNumbers() + kCR + kCR + QStringLiteral("Homepage: ") +
                       QString::fromLatin1(kOrvelleHomePage) + kCR + kCR + QStringLiteral("Thank you for using Orvelle."),
                   64, QStringLiteral("About ..."));
}

void frmMain::submnuContent_Click() {
  try {
    ShowHelp(platform::appFolder() + QStringLiteral("/Orvelle.chm"));
  } catch (...) {
  }
}

// -------------------------------------------------------------- list events

void frmMain::selectionStatus() {
  SetPanelText(2, QStringLiteral("Selected MP3s:  ") + QString::number(GetSelectedCount(FileList)));
  ListItem row = FileList->SelectedItem();
  if (row.IsValid())
    SetPanelText(4, QStringLiteral("Length of filename: ") + QString::number(row.Text().size()) + QStringLiteral(" char."));
}

void frmMain::FileList_Click() { selectionStatus(); }
void frmMain::FileList_MouseMove() { selectionStatus(); }

void frmMain::FileList_DblClick() {
  if (DeferWhileBusy("FileList_DblClick", [this] { FileList_DblClick(); })) return;
  selectionStatus();
  // Without a selected row there is no file to edit: nothing opens.
  if (GetSelectedCount(FileList) == 0) return;
  OpenForm(submnudbl[0]->isChecked() ? QStringLiteral("frmID3V1") : QStringLiteral("frmID3V2"));
}

void frmMain::FileList_MouseUp(int button, int shift, int x, int y) {
  if (button != 2) return;
  mnuFunctions->popup(FileList->viewport()->mapToGlobal(QPoint(x / kTwipsPerPixel, y / kTwipsPerPixel)));
}

void frmMain::FileList_KeyUp(int keyCode, int shift) {
  selectionStatus();
  if (keyCode == 113) {
    if (MainParts().afterLabelEdit) FileList->StartLabelEdit();
    return;
  }
  if (keyCode == 13 && shift == 2) openEditorForSelection(true);
}

void frmMain::openEditorForSelection(bool multipleAllowed) {
  if (DeferWhileBusy("openEditorForSelection", [this, multipleAllowed] { openEditorForSelection(multipleAllowed); }))
    return;
  const int count = GetSelectedCount(FileList);
  if (count == 0) return;
  const bool v1 = submnudbl[0]->isChecked();
  const bool multi = multipleAllowed && count >= 2;
  OpenForm(v1 ? (multi ? QStringLiteral("frmID3V1Multi") : QStringLiteral("frmID3V1"))
              : (multi ? QStringLiteral("frmID3V2Multi") : QStringLiteral("frmID3V2")));
}

void frmMain::FileList_AfterLabelEdit(bool& cancel, QString& newText) {
  if (MainParts().afterLabelEdit) MainParts().afterLabelEdit(*this, cancel, newText);
  else cancel = true;
}

void frmMain::FileList_ColumnClick(int column) {
  if (DeferWhileBusy(QStringLiteral("ColumnClick%1").arg(column), [this, column] { FileList_ColumnClick(column); }))
    return;
  if (MainParts().columnClick) MainParts().columnClick(*this, column);
}

void frmMain::ShowHeaderIcon(int column, int image, bool show) {
  ListModel* model = FileList->Model();
  model->SetHeaderImage(column + 1, show ? image : -1);
  model->SetHeaderTextRightAligned(column + 1, column == 8);
}

// ------------------------------------------------------------ CheckSelection

bool CheckSelection() {
  frmMain* form = frmMain::Instance();
  const int count = form ? GetSelectedCount(form->FileList) : 0;
  if (form) form->SetPanelText(2, QStringLiteral("Selected MP3s:  ") + QString::number(count));
  const int shown = form ? selectedCountFromPanel(form->PanelText(2)) : 0;
  if (shown == 0) {
    Answer = ShowMsg(QStringLiteral("Please select files to tag!"), 48, QStringLiteral("Select files"));
    return false;
  }
  return true;
}
