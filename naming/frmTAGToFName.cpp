/*
 * Two windows rename the selected files from their tags, one from ID3v1 and one from ID3v2. They
 * share TagsToNameWindow, and the two differ only in the spec and LetterSet given at construction.
 * A run builds one naming::TagsToNamesRun from the letter set, the format, the texts of
 * TrackSteats and Steats, and startValue_. RunBatch then drives that run through filter and work
 * lambdas that share it. The global InvalidCharsReplaced flag is cleared when the batch ends.
 */
#include "naming/frmTAGToFName.h"

#include <QLineEdit>
#include <memory>

#include "mainwindow/MainWindowHooks.h"
#include "naming/NamingRuns.h"
#include "services/modBase.h"
#include "services/ui.h"
#include "tagmodel/MP3.h"

TagsToNameWindow::TagsToNameWindow(const NamingWindowSpec& spec, naming::LetterSet set, QWidget* parent)
    : NamingDialog(spec, parent), set_(set) {}

void TagsToNameWindow::Run() {
  // Everything is read when the run is built. The boxes are passed as raw text, and how they are
  // read is left to the run object.
  auto run = std::make_shared<naming::TagsToNamesRun>(set_, FormatText(), TrackSteats->text(), Steats->text(),
                                                      startValue_);
  SelectionBatchJob job;
  job.filter = [run](const ListItem& row) { return run->Filter(row); };
  job.work = [run](int, const ListItem& row, MP3& m) { run->Work(row, m); };
  // Clearing the shared flag after the batch keeps a replacement seen here from showing up in the
  // next command.
  job.after = [] { InvalidCharsReplaced = false; };
  job.errorMessage = naming::RenameErrorsMessage();
  job.resetInvalidChars = true;
  // Unlike the fill-tags and organise windows, progress here counts every row of the list, not
  // only the selected ones.
  job.progressRows = BatchProgressRows::Every;
  RunBatch(job);
}

NamingWindowSpec frmTAG1ToFName::Spec() {
  // Aggregate initialisation, matched by position to NamingWindowSpec's members, so the order of
  // the values must follow that struct.
  return NamingWindowSpec{
      "frmTAG1ToFName",
      QStringLiteral("TAG Ver. 1 -> Filename (Mass Renaming)"),
      "TAG1ToFName",
      QStringLiteral("Parameter\\TAG1ToFilename"),
      QStringLiteral("Example: %A - %B - %K - %T"),
      naming::kLettersTAG1ToFName,
      false,
      QStringLiteral("frmTAG1ToFName: btnOK: Format: '"),
      {QStringLiteral("%K = Track:"), QStringLiteral("min. number of digits"), QStringLiteral("Number of digits"),
       QStringLiteral("No. to start with"), QStringLiteral("%# = Enumerate Files:"),
       QStringLiteral("%F = Current Filename"), QStringLiteral("%T = Title"), QStringLiteral("%B = Album"),
       QStringLiteral("%Y = Year"), QStringLiteral("%C = Comment"), QStringLiteral("%A = Artist")},
      QString(),
      true,
      true};
}

// Uses the ID3v1 letter set; the ID3v2 window differs from it only in its spec and LetterSet.
frmTAG1ToFName::frmTAG1ToFName(QWidget* parent) : TagsToNameWindow(Spec(), naming::LetterSet::ID3V1, parent) {}

NamingWindowSpec frmTAG2ToFName::Spec() {
  return NamingWindowSpec{
      "frmTAG2ToFName",
      QStringLiteral("TAG Ver. 2 -> Filename (Mass Renaming)"),
      "TAG2ToFName",
      QStringLiteral("Parameter\\TAG2ToFilename"),
      QStringLiteral("Example: %A - %B - %K - %T"),
      naming::kLettersTAG2ToFName,
      false,
      QStringLiteral("frmTAG2ToFName: btnOK: Format: '"),
      {QStringLiteral("%p = Total number of medias"), QStringLiteral("%k = Total number of tracks"),
       QStringLiteral("min. number of digits"), QStringLiteral("Number of digits"), QStringLiteral("No. to start with"),
       QStringLiteral("%# = Enumerate Files:"), QStringLiteral("%F = Current Filename"), QStringLiteral("%T = Title"),
       QStringLiteral("%B = Album"), QStringLiteral("%K = Track number"), QStringLiteral("%Y = Year"),
       QStringLiteral("%C = First Comment"), QStringLiteral("%A = Artist"),
       QStringLiteral("%P = Position in Media-Set"), QStringLiteral("%G = First Genre"),
       QStringLiteral("%O = Band / Orchestra"), QStringLiteral("%N = Conductor"),
       QStringLiteral("%M = Modified / Remixed by"), QStringLiteral("%R = Content Group"),
       QStringLiteral("%S = Subtitle")},
      QStringLiteral("Track/Position numbers:"),
      true,
      true};
}

frmTAG2ToFName::frmTAG2ToFName(QWidget* parent) : TagsToNameWindow(Spec(), naming::LetterSet::ID3V2, parent) {}

namespace {
// Registrars built at static initialisation, each keyed by the window's name; each opener parents
// a new window to the main window.
const FormOpenerRegistrar regTAG1("frmTAG1ToFName", [] { OpenNamingWindow(new frmTAG1ToFName(MainWindowWidget())); });
const FormOpenerRegistrar regTAG2("frmTAG2ToFName", [] { OpenNamingWindow(new frmTAG2ToFName(MainWindowWidget())); });
}  // namespace
