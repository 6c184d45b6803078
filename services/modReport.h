#pragma once
// Trace lines to the viewer. Never fails, never blocks for long.
#include <QByteArray>
#include <QString>
#include <vector>

// The text goes out as UTF-8.
void SendReport(const QString& text);
// The same for a text held as ISO-8859-1 bytes.
void SendReport(const QByteArray& latin1Text);
// Whether a line sent now would reach anyone: a caller that sends a line for
// every file may skip making it.
bool ReportWanted();
// Whether a viewer is there now to see each line as it is made.
bool ReportListening();

// While one lives on a thread, the lines that thread sends are kept for its
// owner to send, in their order, from the thread that talks to the viewer;
// `wanted` is what ReportWanted says there meanwhile.
class HeldReports {
 public:
  explicit HeldReports(bool wanted);
  ~HeldReports();
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;
  // The lines kept so far, handed over.
  std::vector<QString> Take();

 private:
  friend void SendReport(const QString& text);
  friend void SendReport(const QByteArray& latin1Text);
  friend bool ReportWanted();
  HeldReports* outer_;
  bool wanted_;
  std::vector<QString> lines_;
};
