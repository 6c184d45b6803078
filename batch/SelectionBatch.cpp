#include "batch/SelectionBatch.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "mainwindow/ListRows.h"
#include "mainwindow/ListView.h"
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"

namespace {

// The run under way (runs never nest: the main window is disabled meanwhile).
struct RunState {
  SelectionBatchHost* host = nullptr;
  bool collects = false;
  QStringList* failures = nullptr;
};
RunState* g_run = nullptr;

QString FailureLine(const QString& path, const QString& reason) {
  return path + QStringLiteral("   *** ") + reason + QStringLiteral(" ***");
}

QString ReasonOf(const std::exception& e) {
  if (const auto* vb = dynamic_cast<const VBError*>(&e)) {
    if (!vb->Cause().isEmpty()) return vb->Cause();
    return QStringLiteral("Error ") + QString::number(vb->Code());
  }
  const QString what = QString::fromUtf8(e.what());
  return what.isEmpty() ? QStringLiteral("Unexpected error") : what;
}

// Runs one step; an exception becomes a failure of `path` and false.
template <typename F>
bool Guarded(const QString& path, F&& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    SelectionBatchFailure(path, ReasonOf(e));
  } catch (...) {
    SelectionBatchFailure(path, QStringLiteral("Unexpected error"));
  }
  return false;
}

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

}  // namespace

int SelectedCountFromPanel(const QString& panelText) {
  const QString s = panelText.mid(15);
  qsizetype k = 0;
  while (k < s.size() && IsBlank(s[k])) ++k;
  bool negative = false;
  if (k < s.size() && (s[k] == QLatin1Char('-') || s[k] == QLatin1Char('+'))) {
    negative = s[k] == QLatin1Char('-');
    ++k;
  }
  long long v = 0;
  for (; k < s.size(); ++k) {
    if (IsBlank(s[k])) continue;  // the number rule ignores blanks between digits too
    if (s[k] < QLatin1Char('0') || s[k] > QLatin1Char('9')) break;
    v = std::min<long long>(v * 10 + (s[k].unicode() - '0'), INT_MAX);
  }
  return negative ? -static_cast<int>(v) : static_cast<int>(v);
}

float BatchPercent(int done, int n) {
  if (n == 0) return 0.0f;
  const float v = static_cast<float>(done) * 100.0f / static_cast<float>(n);
  return std::clamp(v, 0.0f, 100.0f);
}

bool SelectionBatchRunning() { return g_run != nullptr; }

void SelectionBatchFailure(const QString& path, const QString& reason) {
  if (!g_run) return;
  g_run->failures->append(FailureLine(path, reason));
  if (g_run->collects) {
    try {
      g_run->host->AddError(path, reason);
    } catch (...) {
    }
  }
}

SelectionBatchResult RunSelectionBatch(SelectionBatchHost& host, const SelectionBatchJob& job) {
  SelectionBatchResult result;
  RunState state{&host, !job.errorMessage.isEmpty(), &result.failures};
  RunState* outer = g_run;
  g_run = &state;
  const QString runName;  // failures of the frame's own steps name no file

  // 1-2. The window's own steps, then the window hides.
  bool ok = true;
  if (job.before) ok = Guarded(runName, job.before);
  if (job.hide) Guarded(runName, job.hide);
  // 3-5. Redraw off, the progress window, one yield so that it paints.
  Guarded(runName, [&] { host.SetRedraw(false); });
  Guarded(runName, [&] { host.LoadProgress(); });
  Guarded(runName, [&] { host.Yield(); });
  // 6. The error list.
  if (state.collects) Guarded(runName, [&] { host.PrepareErrors(job.errorMessage); });
  // 7-8.
  result.selected = SelectedCountFromPanel(host.SelectedCountText());
  CancelProcess = false;

  // 9. The walk, in display order.
  if (ok) {
    ListModel* rows = host.Rows();
    result.rows = rows ? rows->Count() : 0;
    for (int i = 1; i <= result.rows; ++i) {
      if (job.resetInvalidChars) InvalidCharsReplaced = false;
      Guarded(runName, [&] { host.Yield(); });
      if (CancelProcess) {
        result.cancelled = true;
        break;
      }
      // A row the yield took away (nothing should) is passed over.
      if (!rows || i > rows->Count()) continue;
      ListItem row(rows, i);
      bool reached = false;
      if (row.Selected()) {
        ++result.done;
        bool take = true;
        if (job.filter) {
          if (!Guarded(runName, [&] { take = job.filter(row); })) take = false;
        }
        MP3* m = take ? RowObject(row) : nullptr;
        if (m && job.work) {
          const QString path = m->MP3File_FileName();
          Guarded(path, [&] { job.work(i, row, *m); });
          ++result.processed;
          reached = true;
        }
        if (job.progressRows == BatchProgressRows::Selected) reached = true;
      }
      if (job.progressRows == BatchProgressRows::Every) reached = true;
      if (reached && result.selected != 0)
        Guarded(runName, [&] { host.SetProgress(BatchPercent(result.done, result.selected)); });
    }
  }

  // 10. Bar to 0, redraw on, progress window gone (main window enabled).
  Guarded(runName, [&] { host.SetProgress(0.0f); });
  Guarded(runName, [&] { host.SetRedraw(true); });
  Guarded(runName, [&] { host.UnloadProgress(); });
  // 11. The window's steps after the run.
  if (job.after) Guarded(runName, job.after);
  // 12. Failures: the error list, or one report for windows without one.
  g_run = outer;
  if (state.collects) {
    try {
      host.ShowErrorsIfAny();
    } catch (...) {
    }
  } else if (!result.failures.isEmpty()) {
    try {
      host.ReportFailures(result.failures);
    } catch (...) {
    }
  }
  // 13. The window unloads; the main window is enabled whatever happened.
  if (job.unload) {
    try {
      job.unload();
    } catch (...) {
    }
  }
  try {
    host.EnableMainWindow();
  } catch (...) {
  }
  return result;
}
