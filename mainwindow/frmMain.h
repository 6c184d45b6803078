#pragma once
// The main window: folder tree, file list, menus, toolbar and status bar; its
// loading and closing; the gathering of files into MP3List and the rows; the
// commands on the selection. Windows and commands built in other files join
// through MainWindowHooks.h.
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "mainwindow/ListRows.h"
#include "mainwindow/ListView.h"
#include "mainwindow/MainWindowHooks.h"
#include "mainwindow/TreeViewControl.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolBar;

class frmMain : public QMainWindow {
  Q_OBJECT
 public:
  // Loads the window (Form_Load shows it at its end). Once per process.
  static frmMain* Load();
  // The loaded main window, or nullptr.
  static frmMain* Instance();

  // --- Controls ---------------------------------------------------------------
  QToolBar* CoolBar = nullptr;     // band 1: holds the toolbar's buttons
  QToolBar* CoolBand2 = nullptr;   // band 2: the empty band on a row of its own
  QToolBar* Toolbar = nullptr;     // same bar as band 1
  std::array<QAction*, 25> ToolbarButtons{};  // 1..24; separators included
  QSplitter* Splitter = nullptr;
  QWidget* TreeViewContainer = nullptr;
  TreeViewControl* TreeView = nullptr;
  QWidget* FileListContainer = nullptr;
  ListView* FileList = nullptr;
  FileListBox FileHelp;
  QStatusBar* StatusBar = nullptr;

  // Status bar panel 1..8.
  QLabel* Panel(int i) const { return i >= 1 && i <= 8 ? panels_[i] : nullptr; }
  QString PanelText(int i) const;
  void SetPanelText(int i, const QString& text);

  // Menus.
  QMenu *mnuFile = nullptr, *mnuFunctions = nullptr, *mnuTools = nullptr, *mnuKv = nullptr,
        *mnuOptions = nullptr, *mnuHelp = nullptr, *submnuLists = nullptr, *submnuV2Options = nullptr,
        *submnuDblclickOpt = nullptr, *submnuToolPos = nullptr;
  QAction *submnuRefresh = nullptr, *submnuSave = nullptr, *submnuSelAll = nullptr, *submnuInvert = nullptr,
          *submnuGroup = nullptr, *submnuPlay = nullptr, *submnuMoveCopy = nullptr, *submnuDelete = nullptr,
          *submnuQuit = nullptr;
  QAction *submnuEditV1 = nullptr, *submnuMultiTAGV1 = nullptr, *submnuUNTAGV1 = nullptr,
          *submnuTAG1File = nullptr, *submnuFileTAG1 = nullptr, *submnuEditV2 = nullptr,
          *submnuMultiTAGV2 = nullptr, *submnuUNTAGV2 = nullptr, *submnuTAG2File = nullptr,
          *submnuFileTAG2 = nullptr;
  QAction *submnuSearch = nullptr, *submnuID3V2Genre = nullptr, *submnuCaseConv = nullptr,
          *submnuTransfer = nullptr, *submnuCheckMP3 = nullptr, *submnuCreateM3U = nullptr,
          *submnuCreateHTML = nullptr, *submnuAddDB = nullptr;
  QAction *submnuSubDir = nullptr, *submnuQuickEdit = nullptr, *submnuSingleCOMMGenre = nullptr,
          *submnuUnSync = nullptr, *submnuNotSave = nullptr, *submnuOptions = nullptr,
          *submnuContent = nullptr, *submnuAbout = nullptr;
  std::array<QAction*, 2> submnuID3Ver{}, submnudbl{}, submnuToolbar{};

  // The dialogs it opens disable it while they are loaded: menu bar, toolbars
  // and central widget (never the QMainWindow, which would disable them too).
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // --- Work that yields ----------------------------------------------------------
  // True while the window works on its list and lets window messages through
  // (gathering, filling, saving, removing tags, deleting, its closing): a close
  // request is then refused, as a disabled window's would be, and commands
  // that rebuild or change the list wait until the work has ended.
  bool IsBusy() const { return busy_ > 0 || closing_; }
  // Marks the window busy for its lifetime.
  class BusyScope {
   public:
    explicit BusyScope(frmMain* f);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    frmMain* f_;
  };
  // When the window is busy, keeps `command` to run once the work has ended
  // (a command asked for again meanwhile runs once) and returns true; else
  // returns false and the caller goes on at once.
  bool DeferWhileBusy(const QString& name, std::function<void()> command);

  // --- Lifecycle --------------------------------------------------------------
  void Form_Load();
  // Every request to close goes through here; false when the window stays.
  bool Form_QueryUnload();
  void Form_Unload(bool& cancel);
  void Form_Activate();

  // --- File list ---------------------------------------------------------------
  void FileListRefresh();
  void GetFolders(const QString& path);
  void GetFiles(const QString& path);
  void FillListView(const QString& file);
  // After files of the list were moved on disk (by a move or an organise;
  // `moved` are their objects, which name the new places already): the
  // folder tree is read again, the rows of those files leave the list (and
  // a row whose file was replaced by one of them), files that now lie in the
  // listed folders are read and listed as a gathering would list them, and
  // every other row keeps its unsaved changes.
  void RefreshTreeAfterMoves(const QList<MP3*>& moved);

  // --- The unsaved-changes question -----------------------------------------------
  // True when any listed object has unsaved changes.
  bool HasUnsavedChanges() const;
  // Asks "Save changes?" when something is unsaved. True: go on (nothing
  // unsaved, No, or Yes and everything saved). False: the command stops
  // (Cancel, or Yes and some file could still not be saved). Every command
  // that may drop or bypass unsaved changes asks through here; `prompt`
  // replaces the usual question text (the scanner hand-over has its own).
  bool QuerySaveChanges(const QString& prompt = QString());
  // Writes every changed object; true when nothing is left unsaved.
  bool SaveChangedFiles();
  // After a save run, whose rows marked in `saved` (0-based) were saved: the
  // other rows of those files (another name of one, RowsToReadAgain) read
  // them again, so that each shows what its file now holds and its next
  // save starts from it.
  void ReadAgainRowsOfSavedFiles(const std::vector<bool>& saved);

  // --- Commands on the selection ---------------------------------------------------
  void submnuRefresh_Click();
  void submnuSave_Click();
  void submnuSelAll_Click();
  void submnuInvert_Click();
  void submnuGroup_Click();
  void submnuPlay_Click();
  void submnuMoveCopy_Click();
  void submnuDelete_Click();
  void submnuQuit_Click();
  void submnuEditV1_Click();
  void submnuMultiTAGV1_Click();
  void submnuUNTAGV1_Click();
  void submnuTAG1File_Click();
  void submnuFileTAG1_Click();
  void submnuEditV2_Click();
  void submnuMultiTAGV2_Click();
  void submnuUNTAGV2_Click();
  void submnuTAG2File_Click();
  void submnuFileTAG2_Click();
  void submnuID3V2Genre_Click();
  void submnuCaseConv_Click();
  void submnuTransfer_Click();
  void submnuSubDir_Click();

  // --- Tree, toolbar and option menus ----------------------------------------------
  void Toolbar_ButtonClick(int index);
  void TreeView_FolderSelected(const QString& path);
  void TreeView_BeforeFolderChange(const QString& path, bool& cancel);
  void TreeView_FolderRenamed(const QString& path, const QString& newName, bool& cancel);
  void submnuSearch_Click();
  void submnuQuickEdit_Click();
  void submnuSingleCOMMGenre_Click();
  void submnuUnSync_Click();
  void submnuOptions_Click();
  void submnuNotSave_Click();
  void submnuAbout_Click();
  void submnuContent_Click();
  void submnudbl_Click(int index);
  void submnuToolbar_Click(int index);
  void submnuID3Ver_Click(int index);
  // Show or hide the folder tree (toolbar button 13); switch the view (button 24).
  void ToggleFolderTree();
  void SwitchView();

  // --- List events -------------------------------------------------------------------
  void FileList_Click();
  void FileList_MouseMove();
  void FileList_DblClick();
  void FileList_MouseUp(int button, int shift, int x, int y);
  void FileList_KeyUp(int keyCode, int shift);
  void FileList_AfterLabelEdit(bool& cancel, QString& newText);
  void FileList_ColumnClick(int column);
  // Sort mark of one header: column 0-based, image 0 ascending / 1 descending.
  void ShowHeaderIcon(int column, int image, bool show);

  // --- State that other Parts of the window use ------------------------------------------
  bool IsLoading = false;
  int SavedTreeWidth = 0;  // twips
  // Splitter: position (width of the tree pane) and bar width, in twips.
  int SplitterPosition() const;
  void SetSplitterPosition(int twips);
  int SplitterBarWidth() const { return splitterBarWidth_; }
  void SetSplitterBarWidth(int twips);
  // Band 2 of the cool bar shown (the CoolLines setting).
  bool CoolLinesOn() const;
  void SetCoolLines(bool on);
  // Alignment of the cool bar: 1 top, 2 bottom.
  int CoolBarAlignment() const { return coolBarAlignment_; }
  void SetCoolBarAlignment(int alignment);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  frmMain();
  ~frmMain() override;
  void buildMenus();
  void buildToolbar();
  void buildStatusBar();
  void buildCentral();
  void updateEntryStates();
  void openWithSelection(const QString& formName);
  void openEditorForSelection(bool multipleAllowed);
  void removeTags(bool v2);
  void selectionStatus();
  void applySettings();
  void createColumns();
  void findStartFolder();
  void selectCommandLineFile();
  void partnerMenu();
  void storeSettings();
  // Gives the keyboard focus back to `control` when disabling this window or
  // a part of it took it away.
  void returnFocus(QWidget* control);

  std::array<QLabel*, 9> panels_{};
  bool enabled_ = true;
  // The control that had the keyboard focus when the window was disabled.
  QPointer<QWidget> focusBeforeDisabled_;
  // Keys typed while the list is gathered and filled (the tree takes no keys
  // meanwhile) go to the control that had the focus once the list is there:
  // "V1" typed quickly in the tree still finds "V1" after "V" filled the list.
  int keepingKeys_ = 0;
  // Holds a key event while keys are kept; false when they are not.
  bool keepKey(QKeyEvent* event);
  std::vector<std::unique_ptr<QKeyEvent>> keptKeys_;
  void passKeptKeys(QWidget* control);
  int splitterBarWidth_ = 60;
  int coolBarAlignment_ = 1;
  bool unloaded_ = false;
  int busy_ = 0;
  bool closing_ = false;
  std::vector<std::pair<QString, std::function<void()>>> deferred_;
  void runDeferred();
  // Cause of the first settings write that failed at closing, if any.
  QString settingsError_;
};

// Writes the selection count of the main window's list into status panel 2
// and says whether anything is selected ("Please select files to tag!" when not).
bool CheckSelection();
