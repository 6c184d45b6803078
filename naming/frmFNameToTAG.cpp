/*
 * Two windows fill tags from file and folder names, one into ID3v1 and one into ID3v2. Each window
 * describes itself with a NamingWindowSpec. When run, each passes its format text to the shared
 * RunNamesToTags helper, together with a run object of the matching type. That helper wires one
 * run object into a batch job, so the job's filter and work lambdas share it for the whole batch.
 * Each window is added to a registrar, keyed by its name, which is built at static initialisation.
 */
#include "naming/frmFNameToTAG.h"

#include <memory>

#include "mainwindow/MainWindowHooks.h"
#include "naming/FormatExpansion.h"
#include "naming/NamingRuns.h"
#include "services/ui.h"
#include "tagmodel/MP3.h"

namespace {

// Both windows: every selected row, the error list of wrong numbers.
template <typename RunT>
void RunNamesToTags(BatchDialog& window, const QString& format) {
  // One run object per run. Both lambdas hold the shared pointer, so the run outlives this
  // function for as long as the job keeps them. Whatever Filter and Work carry from row to row
  // stays in this one instance.
  auto run = std::make_shared<RunT>(format);
  SelectionBatchJob job;
  job.filter = [run](const ListItem& row) { return run->Filter(row); };
  job.work = [run](int, const ListItem& row, MP3& m) { run->Work(row, m); };
  // The heading for the error list that the batch shows for rows the run could not fill.
  job.errorMessage = naming::NameToTagErrorsMessage();
  // Progress is counted over the selected rows only, not every row in the list.
  job.progressRows = BatchProgressRows::Selected;
  window.RunBatch(job);
}

}  // namespace

NamingWindowSpec frmFNameToTAG1::Spec() {
  // Aggregate initialisation: the values are matched to NamingWindowSpec's members by position, so
  // their order must follow that struct.
  return NamingWindowSpec{
      "frmFNameToTAG1",
      QStringLiteral("Filename -> TAG Ver. 1 (Mass Taging)"),
      "FNameToTAG1",
      QStringLiteral("Parameter\\FilenameToTAG1"),
      QStringLiteral("Example: %A\\%B\\%K - %T"),
      naming::kLettersFNameToTAG1,
      false,
      QStringLiteral("frmFNameToTAG1: btnOK: Format: '"),
      {QStringLiteral("\\ = Folder"), QStringLiteral("%U = Unused"), QStringLiteral("%A = Artist"),
       QStringLiteral("%C = Comment"), QStringLiteral("%Y = Year"), QStringLiteral("%K = Track"),
       QStringLiteral("%B = Album"), QStringLiteral("%T = Title")},
      QString(),
      false,
      false};
}

frmFNameToTAG1::frmFNameToTAG1(QWidget* parent) : NamingDialog(Spec(), parent) {}

// The format is read from the box when the run starts, so any edit made after opening is the one
// used.
void frmFNameToTAG1::Run() { RunNamesToTags<naming::NamesToV1Run>(*this, FormatText()); }

NamingWindowSpec frmFNameToTAG2::Spec() {
  return NamingWindowSpec{
      "frmFNameToTAG2",
      QStringLiteral("Filename -> TAG Ver. 2 (Mass Taging)"),
      "FNameToTAG2",
      QStringLiteral("Parameter\\FilenameToTAG2"),
      QStringLiteral("Example: %A\\%B\\%K - %T"),
      naming::kLettersFNameToTAG2,
      false,
      QStringLiteral("frmFNameToTAG2: btnOK: Format: '"),
      {QStringLiteral("%p = Total number of medias"), QStringLiteral("%k = Total number of tracks"),
       QStringLiteral("%S = Subtitle"), QStringLiteral("%R = Content Group"),
       QStringLiteral("%M = Modified / Remixed by"), QStringLiteral("%N = Conductor"),
       QStringLiteral("%O = Band / Orchestra"), QStringLiteral("%G = Genre"),
       QStringLiteral("%P = Position in Media-Set"), QStringLiteral("\\ = Folder"), QStringLiteral("%U = Unused"),
       QStringLiteral("%A = Artist"), QStringLiteral("%C = Comment (can be used more than one time)"),
       QStringLiteral("%Y = Year"), QStringLiteral("%K = Track number"), QStringLiteral("%B = Album"),
       QStringLiteral("%T = Title")},
      QString(),
      false,
      false};
}

frmFNameToTAG2::frmFNameToTAG2(QWidget* parent) : NamingDialog(Spec(), parent) {}

void frmFNameToTAG2::Run() { RunNamesToTags<naming::NamesToV2Run>(*this, FormatText()); }

namespace {
// Registrars built at static initialisation, each keyed by the window's name; each opener creates
// a new window parented to the main window.
const FormOpenerRegistrar regV1("frmFNameToTAG1", [] { OpenNamingWindow(new frmFNameToTAG1(MainWindowWidget())); });
const FormOpenerRegistrar regV2("frmFNameToTAG2", [] { OpenNamingWindow(new frmFNameToTAG2(MainWindowWidget())); });
}  // namespace
