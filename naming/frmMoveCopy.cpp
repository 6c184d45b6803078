/*
 * Builds the organise window on top of the shared naming frame. It adds an ID3v1/ID3v2 choice, a
 * folder tree, and buttons to make a folder or to move or copy the selection into the tree's
 * folder. Move and copy build a naming::MoveCopyRun whose callbacks turn replace questions,
 * refusals and same-file cases into message boxes. Organising builds a naming::OrganiseRun, which
 * first sees every row in a before step and then works each row. Each run is shared by the job's
 * lambdas and given to RunBatch. Afterwards the main window is asked to refresh its tree for the
 * files that moved.
 */
#include "naming/frmMoveCopy.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "widgets/FormatHistories.h"
#include "mainwindow/MainWindowHooks.h"
#include "mainwindow/TreeViewControl.h"
#include "mainwindow/ListView.h"
#include "mainwindow/frmMain.h"
#include "naming/FolderPath.h"
#include "naming/OrganiseRun.h"
#include "platform/dialogs.h"
#include "platform/pathbytes.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/ui.h"

namespace {

const QString kMoveCopyPath = QStringLiteral("Parameter\\MoveCopyPath");

// True when anything, file or folder, is at the path. stat follows symbolic links, so a link whose
// target is gone counts as absent.
bool Exists(const QString& path) {
  struct stat st {};
  return ::stat(platform::pathToBytes(path).constData(), &st) == 0;
}

// The error number a failed folder creation is traced with.
int ErrorNumber(int err) {
  switch (err) {
    case EEXIST: return 58;
    case EACCES: case EPERM: case EROFS: return 70;
    default: return 75;
  }
}

// Writes one setting under kSettingsRoot. Any std::exception from the store is swallowed, so the
// move or copy that follows still runs.
void Store(const QString& relative, const QString& value) {
  try {
    clsRegistry::Set(kSettingsRoot + relative, value, 1);
  } catch (const std::exception&) {
    // Storing the last destination is a convenience; the command goes on.
  }
}

}  // namespace

NamingWindowSpec frmMoveCopy::Spec() {
  return NamingWindowSpec{
      "frmMoveCopy",
      QStringLiteral("Organize files"),
      "Organize",
      QStringLiteral("Parameter\\Organize"),
      QStringLiteral("%A\\%B"),
      nullptr,
      true,
      QString(),
      {QStringLiteral("%S = Subtitle"), QStringLiteral("%R = Content Group"),
       QStringLiteral("%M = Modified / Remixed by"), QStringLiteral("%N = Conductor"),
       QStringLiteral("%O = Band / Orchestra"), QStringLiteral("%G = First Genre"),
       QStringLiteral("%P = Position in Media-Set"), QStringLiteral("%A = Artist"),
       QStringLiteral("%C = First Comment"), QStringLiteral("%Y = Year"), QStringLiteral("%K = Track number"),
       QStringLiteral("%B = Album"), QStringLiteral("%T = Title"), QStringLiteral("min. number of digits"),
       QStringLiteral("%k = Total number of tracks"), QStringLiteral("%p = Total number of medias"),
       QStringLiteral("\\ = Folder")},
      QStringLiteral("Track/Position numbers:"),
      false,
      true};
}

frmMoveCopy::frmMoveCopy(QWidget* parent) : NamingDialog(Spec(), parent) {
  // No new button is made: btnOrganize points at the frame's own btnOK, which is only renamed and
  // recaptioned.
  btnOrganize = btnOK;
  btnOrganize->setObjectName(QStringLiteral("btnOrganize"));
  btnOrganize->setText(QStringLiteral("Start organzing"));

  Organize = new QGroupBox(QStringLiteral(" Organize files under selected folder using ID3-Tags "), this);
  Organize->setObjectName(QStringLiteral("Organize"));
  optID3V1 = new QRadioButton(QStringLiteral("Use ID3V1"), Organize);
  optID3V1->setObjectName(QStringLiteral("optID3V1"));
  optID3V2 = new QRadioButton(QStringLiteral("Use ID3V2"), Organize);
  optID3V2->setObjectName(QStringLiteral("optID3V2"));
  auto* opts = new QHBoxLayout(Organize);
  opts->addWidget(optID3V1);
  opts->addWidget(optID3V2);
  opts->addStretch(1);

  lblTree = new QLabel(QStringLiteral("Select destination folder"), this);
  lblTree->setObjectName(QStringLiteral("lblTree"));
  TreeView = new PlainFolderTree(this);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  TreeView->setMinimumHeight(220);

  btnCreate = PictureButton(this, "btnCreate", QStringLiteral("Create new directory"));
  btnMove = PictureButton(this, "btnMove", QStringLiteral("Move files"));
  btnCopy = PictureButton(this, "btnCopy", QStringLiteral("Copy files"));
  auto* disk = new QHBoxLayout;
  disk->addWidget(btnCreate);
  disk->addWidget(btnMove);
  disk->addWidget(btnCopy);
  disk->addStretch(1);

  // Above the frame's run and cancel buttons: the organise frame, then the tree.
  if (auto* top = qobject_cast<QVBoxLayout*>(layout())) {
    // The frame's last layout item is taken as the run/cancel row, and inserting at count()-1
    // places the four new parts just above it, in this order. If the layout is not a QVBoxLayout,
    // the new widgets are created but never laid out.
    const int at = top->count() - 1;
    top->insertWidget(at, Organize);
    top->insertWidget(at + 1, lblTree);
    top->insertWidget(at + 2, TreeView, 1);
    top->insertLayout(at + 3, disk);
  }

  connect(btnCreate, &QToolButton::clicked, this, [this] { btnCreate_Click(); });
  connect(btnMove, &QToolButton::clicked, this, [this] { btnMove_Click(); });
  connect(btnCopy, &QToolButton::clicked, this, [this] { btnCopy_Click(); });
}

QString frmMoveCopy::SelectedFolder() const { return TreeView->SelectedPath(); }

// The stored destination is selected only when one was stored. The tag version defaults to "2", so
// any stored value other than "1" picks ID3v2. FolderCreated is reset on each load, so a copy
// refreshes the main tree only after a folder was made since then.
void frmMoveCopy::Form_Load() {
  NamingDialog::Form_Load();
  const QString last = Setting(kMoveCopyPath, QString());
  if (!last.isEmpty()) TreeView->SelectPath(last);
  if (Setting(QStringLiteral("Parameter\\OrganizeVer"), QStringLiteral("2")) == QLatin1String("1"))
    optID3V1->setChecked(true);
  else
    optID3V2->setChecked(true);
  SendReport(QStringLiteral("frmmovecopy.load - MoveCopyPath: ") + last);
  FolderCreated = false;
}

void frmMoveCopy::StoreSettings() {
  // Unlike Store(), these writes are unguarded, so a store failure propagates out of
  // StoreSettings.
  clsRegistry::Set(kSettingsRoot + kMoveCopyPath, SelectedFolder(), 1);
  SaveFormatList(QStringLiteral("Organize"), Format);
  // The format and the track width are stored only when non-empty, so a blank box leaves the
  // earlier value in place.
  if (!FormatText().isEmpty()) clsRegistry::Set(kSettingsRoot + QStringLiteral("Parameter\\Organize"), FormatText(), 1);
  clsRegistry::Set(kSettingsRoot + QStringLiteral("Parameter\\OrganizeVer"),
                   optID3V1->isChecked() ? QStringLiteral("1") : QStringLiteral("2"), 1);
  if (!TrackSteats->text().isEmpty())
    clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\TagFileTrackSteats"), TrackSteats->text(), 1);
}

void frmMoveCopy::refreshMainTree(const QList<MP3*>& moved) {
  if (frmMain* main = frmMain::Instance()) main->RefreshTreeAfterMoves(moved);
}

void frmMoveCopy::btnCreate_Click() {
  platform::InputBoxRequest req;
  req.prompt = QStringLiteral("Please enter name of new directory");
  req.title = QStringLiteral("New dirctory");
  const std::optional<QString> answer = platform::dialogs().inputBox(req);
  if (!answer || answer->isEmpty()) return;
  // ValidFilename sets the global InvalidCharsReplaced when it swaps characters. The flag is
  // cleared before the call so a stale value cannot raise the warning, and cleared again after it
  // so this command's state does not reach another one.
  InvalidCharsReplaced = false;
  const QString name = ValidFilename(*answer);
  if (InvalidCharsReplaced) {
    Answer = ShowMsg(QStringLiteral("There were charcters [\\/:*?<>|] within the name,\r"
                                    "which were not allowed to be used in filenames,\r"
                                    "or the filename is incorrect.\r"
                                    "Wrong characters were replaced by '_'."),
                     48, QStringLiteral("Wrong character"));
  }
  InvalidCharsReplaced = false;

  // One level below the selected folder, and only a real name: blanks alone,
  // "." and ".." name no new folder.
  const QString level = TrimBlanks(name);
  const QString parent = SelectedFolder();
  QString made;
  // err starts as EINVAL, so a blank, "." or ".." name, or no selected parent, reaches the error
  // branch without touching the disk. An existing path is reported as EEXIST before MakeBelow is
  // tried. Otherwise MakeBelow's result is the error, 0 meaning success, and it fills made with
  // the path the tree then selects.
  int err = EINVAL;
  if (!level.isEmpty() && level != QLatin1String(".") && level != QLatin1String("..") && !parent.isEmpty()) {
    const QString path = naming::JoinPath(parent, level);
    err = Exists(path) ? EEXIST : folderpath::MakeBelow(parent, {level}, &made);
  }
  if (err != 0) {
    SendReport(QStringLiteral("frmMoveCopy: CreateDir: Error: ") + QString::fromLocal8Bit(std::strerror(err)) +
               QStringLiteral(" -  ") + QString::number(ErrorNumber(err)));
    Answer = ShowMsg(QStringLiteral("Error while creating directory! Perhaps the directory is write protected or "
                                    "already exists."),
                     48, QStringLiteral("Error while creating directory"));
    return;
  }
  // The tree is read again so the new folder shows. Selecting it then makes it the destination of
  // the next move, copy or organise.
  TreeView->RefreshTree();
  TreeView->SelectPath(made);
  // Records that the main window's folder tree is now out of date, so that even a copy refreshes
  // it afterwards.
  FolderCreated = true;
}

void frmMoveCopy::btnMove_Click() { moveOrCopy(true); }
void frmMoveCopy::btnCopy_Click() { moveOrCopy(false); }

// The folder must be non-empty and must exist at the moment of the click. A folder deleted after
// it was selected is refused the same way as no selection.
bool frmMoveCopy::destinationChosen(const QString& folder) {
  if (!folder.isEmpty() && Exists(folder)) return true;
  // Without a destination nothing can go anywhere: say so and stay open.
  Answer = ShowMsg(QStringLiteral("Please select the destination folder!"), 48, windowTitle());
  return false;
}

void frmMoveCopy::moveOrCopy(bool move) {
  // Ignored while a batch is running or after the window was unloaded, so a second click cannot
  // start an overlapping run.
  if (SelectionBatchRunning() || IsUnloaded()) return;
  const QString folder = SelectedFolder();
  // The folder is stored before it is checked, so even a choice that is then refused becomes the
  // remembered last path.
  Store(kMoveCopyPath, folder);
  if (!destinationChosen(folder)) return;
  auto run = std::make_shared<naming::MoveCopyRun>(
      move, folder,
      [](const QString& destination) {
        Answer = ShowMsg(QStringLiteral("Error while copying/moving file! The file\r") + destination +
                             QStringLiteral("\ralready exsists.\rReplace the existing file?"),
                         52, QStringLiteral("File already exsists!"));
        // Any answer other than Yes keeps the existing file.
        return Answer == platform::kIdYes;
      },
      [](const QString& source, const QString& destination, const QString& cause, bool destinationRefused) {
        // Name the side that refused and the file system's own reason.
        const QString text =
            destinationRefused
                ? QStringLiteral("Error while copying/moving file! The file\r") + source +
                      QStringLiteral("\rcannot be written to\r") + destination + QStringLiteral("\r(") + cause +
                      QStringLiteral(").")
                : QStringLiteral("Error while copying/moving file! Perhaps the file\r") + source +
                      QStringLiteral("\ris write protected (") + cause + QStringLiteral(").");
        Answer = ShowMsg(text, 48, QStringLiteral("Access denied!"));
      },
      [](const QString& source) {
        Answer = ShowMsg(QStringLiteral("The file\r") + source +
                             QStringLiteral("\ralready lies in the destination folder; it was left as it is."),
                         48, QStringLiteral("File already exsists!"));
      });
  SelectionBatchJob job;
  // Work ignores the index and the row; MoveCopyRun needs only the file's model.
  job.work = [run](int, const ListItem&, MP3& m) { run->Work(m); };
  // A move always changes what the main window shows. A copy changes it only when this window made
  // a folder, which must then appear. The flag is captured by value here.
  const bool refresh = move || FolderCreated;
  job.after = [this, refresh, run] {
    if (refresh) refreshMainTree(run->Moved());
  };
  job.progressRows = BatchProgressRows::Selected;
  // Every file that stayed where it was is named with its cause.
  job.errorMessage = move ? QStringLiteral("The following files could not be moved.")
                          : QStringLiteral("The following files could not be copied.");
  RunBatch(job);
}

void frmMoveCopy::Run() {
  // The destination is checked before any run is built. The tag version comes from the radio
  // buttons, and the track width box is passed as typed text.
  if (!destinationChosen(SelectedFolder())) return;
  const naming::LetterSet set = optID3V1->isChecked() ? naming::LetterSet::ID3V1 : naming::LetterSet::ID3V2;
  auto run = std::make_shared<naming::OrganiseRun>(set, FormatText(), TrackSteats->text(), SelectedFolder(),
                                                   [](QChar letter) {
                                                     // A null letter prints just "%"; otherwise the
                                                     // letter is shown uppercased.
                                                     Answer = ShowMsg(QStringLiteral("Wrong parameter: %") +
                                                                          (letter.isNull() ? QString() : QString(letter).toUpper()) +
                                                                          QStringLiteral(" !"),
                                                                      48, QStringLiteral("Wrong parameter"));
                                                   });
  SelectionBatchJob job;
  // Two names of one file may be selected: which of them goes is decided
  // with all of them in view, before the first moves.
  job.before = [run] {
    frmMain* main = frmMain::Instance();
    // Prepare receives null when there is no main window or it has no file list.
    run->Prepare(main && main->FileList ? main->FileList->Model() : nullptr);
  };
  job.filter = [run](const ListItem& row) { return run->Filter(row); };
  job.work = [run](int, const ListItem& row, MP3& m) { run->Work(row, m); };
  job.after = [this, run] {
    // The shared invalid-chars flag is cleared after the batch. The tree is refreshed every time,
    // with whatever the run recorded as moved.
    InvalidCharsReplaced = false;
    refreshMainTree(run->Moved());
  };
  job.errorMessage = naming::OrganiseErrorsMessage();
  // Asks the batch to reset the invalid-chars flag, since renaming into tag-built folders may
  // replace characters.
  job.resetInvalidChars = true;
  job.progressRows = BatchProgressRows::Selected;
  RunBatch(job);
}

namespace {
// Registered at static initialisation under the window's name; the opener parents a new window to
// the main window.
const FormOpenerRegistrar reg("frmMoveCopy", [] { OpenNamingWindow(new frmMoveCopy(MainWindowWidget())); });
}  // namespace
