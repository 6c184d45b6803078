#pragma once
// The mass-update run without widgets: each file section of the data file is
// applied to a tag model object of its own and written at once. The window
// (frmMassUpdate) supplies the view through RunView.
#include <QString>

#include "batch/MassUpdateData.h"

namespace massupdate {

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

struct SectionResult {
  QString text;
  bool failed = false;  // bold row, counted as an error
  bool wrote = false;   // the file was written (successfully or not)
};

// Applies one section's plan to its file and writes the file when something
// changed. `settingVersion` is Settings\ID3V2Ver (3 or 4), the version of a
// new tag when the section names none it can write. Never throws.
SectionResult ApplySection(const SectionPlan& plan, int settingVersion);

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

// Runs sections 1 to total of the data file; returns the number of failed files.
long Run(const QString& dataFile, long total, RunView& view);

}  // namespace massupdate
