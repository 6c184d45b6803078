#pragma once
// What the tag model and the batch loops need of the progress window, without
// a widget header. The loaded progress window registers itself here.
#include <QString>
#include <cstdint>

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetCaption(const QString& caption) = 0;
  // Total bar (the whole operation).
  virtual void SetTotalMax(int64_t max) = 0;
  virtual void SetTotalValue(int64_t value) = 0;
  // Current-file bar (the file being rewritten), counted in bytes.
  virtual void SetWriteMax(int64_t max) = 0;
  virtual void SetWriteValue(int64_t value) = 0;
  virtual void SetCancelEnabled(bool enabled) = 0;
};

// What a long run shows of its progress (the bars, rows coming into a list)
// changes at most ten times a second: every change is drawn at once, and a
// drawing costs more than reading a file.
constexpr int64_t kShowProgressEveryMs = 100;

// The loaded progress window, or nullptr.
ProgressSink* ActiveProgress();
void SetActiveProgress(ProgressSink* sink);

// Lets pending window messages be handled (no-op without an application).
void YieldToMessages();
