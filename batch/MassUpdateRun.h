#pragma once
// The mass-update run without widgets: each file section of the data file is
// applied to a tag model object of its own and written at once. The window
// (frmMassUpdate) supplies the view through RunView.
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "batch/MassUpdateData.h"
#include "tagmodel/SaveBatch.h"

class MP3;

namespace massupdate {

class RunView;

// Result texts of the second column.
inline const QString kNoChanges = QStringLiteral("ID3V1 (No changes) - ID3V2 (No changes)");
inline const QString kErrorOccured = QStringLiteral("Error occured");
inline const QString kV1Updated = QStringLiteral("ID3V1 updated - ");
inline const QString kV1NotUpdated = QStringLiteral("ID3V1 (Not updated) - ");
inline const QString kV1NoChanges = QStringLiteral("ID3V1 (No changes) - ");
inline const QString kV2OK = QStringLiteral("ID3V2 (OK)");
inline const QString kV2NotUpdated = QStringLiteral("ID3V2 (Not updated)");
inline const QString kV2Unsync = QStringLiteral("ID3V2 (Error: Count not sync. ID3-Tag.)");

// Reasons shown in a failed row: "Error occured (<reason>)".
inline const QString kReasonNotFound = QStringLiteral("file not found");
inline const QString kReasonAccess = QStringLiteral("access denied");
inline const QString kReasonDiskFull = QStringLiteral("disk full");
inline const QString kReasonNotMP3 = QStringLiteral("not an MP3 file");
inline const QString kReasonNotRegular = QStringLiteral("not a regular file");
// Written, but the disk reported a failed write before the run's end.
inline const QString kReasonNotOnDisk = QStringLiteral("may not be on the disk: ");

struct SectionResult {
  QString text;
  bool failed = false;  // bold row, counted as an error
  bool wrote = false;   // the file was written (successfully or not)
  // A save that waits for its group's records to reach the disk: `text` is
  // the row's text once it is finished (RowGroup).
  std::shared_ptr<MP3> pending;
  // The file the path names is not the one the run looked up for it: the
  // section is left as it was, for the run to apply on its own thread.
  bool retry = false;
};

// The rows of a run's files saved so far, with their paths, for the run's
// end: the sync there may find them not on the disk.
using SavedRows = std::vector<std::pair<int, QString>>;

// A run's save that waits for its group's undo records to reach the disk,
// with its row; `saved` (when given) is told of it once it is saved.
struct PendingRow {
  int row = 0;
  SectionResult result;
  SavedRows* saved = nullptr;
};
// The waiting saves of a run: the records of a group of them are flushed
// together, then their files are written and their rows told, in the order
// of the data file.
using RowGroup = SaveGroup<PendingRow>;

// Takes a pending save and its row into `group`; finishes the group when it
// is full, or with `launch` sends its records on their way when it is
// ready (SaveGroup::Launch), for a caller that goes on saving meanwhile.
// Returns the number of failed files among those finished.
long AddPending(RowGroup& group, PendingRow pending, RunView& view, bool launch = false);
// Finishes every waiting save of `group` (with `launch`, those in flight and
// launches the others); returns the number that failed. Never throws: a row
// whose save met an exception fails with its reason, and so do the rows of
// the saves after it, which are dropped unwritten.
long FinishPending(RowGroup& group, RunView& view, bool launch = false);

namespace testing {
// Called with each file a group saved, on the thread that saved it, before
// it counts as saved; a test makes a save meet an exception here.
inline std::function<void(const QString& path)> afterSave;
}  // namespace testing

// Applies one section's plan to its file and writes the file when something
// changed. `settingVersion` is Settings\ID3V2Ver (3 or 4), the version of a
// new tag when the section names none it can write. Never throws. A save
// that needs an undo record comes back pending, for `group`; a file that a
// waiting save holds is read only after the group is finished (its rows go
// to `view`, its failures are added to `errors`): a data file may name a
// file twice, or by two names. With `accept`, a file opened is read only
// when `accept` takes it; otherwise it is left alone and the result asks for
// a retry.
SectionResult ApplySection(const SectionPlan& plan, int settingVersion, RowGroup& group, RunView& view,
                           long& errors, const std::function<bool(const FileId&)>* accept = nullptr);

// What the run needs of its window.
class RunView {
 public:
  virtual ~RunView() = default;
  // Start of a run: buttons off, rows cleared, bar maximum, busy pointer, caption.
  virtual void BeginRun(long total) = 0;
  // Adds a row for a file; returns a handle for SetResult.
  virtual int AddRow(const QString& path) = 0;
  virtual void SetResult(int row, const QString& text, bool bold) = 0;
  // After section i: bar and counter, row in view, pending messages handled.
  virtual void Step(long i, int row) = 0;
  virtual bool StopRequested() = 0;
  // End of a run: pointer, bar, caption, buttons.
  virtual void EndRun() = 0;
};

// Runs sections 1 to total of the data file; returns the number of failed
// files. Never throws: a file whose save met an exception fails in its row
// with the reason, and the run always ends with EndRun.
long Run(const QString& dataFile, long total, RunView& view);

}  // namespace massupdate
