#pragma once
// The viewer's about box: the product name handed to it, a fixed build date,
// and the version and build numbers of the program's own version block.
#include <QDialog>
#include <QObject>
#include <cstdint>

class QFrame;
class QLabel;
class QPushButton;

// The standard fixed-file-information layout of a version block (first 11 fields).
struct TFixedFileInfo {
  uint32_t dwSignature = 0;
  uint32_t dwStrucVersion = 0;
  uint32_t dwFileVersionMS = 0;  // major << 16 | minor
  uint32_t dwFileVersionLS = 0;  // release << 16 | build
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0;
  uint32_t dwFileType = 0;
  uint32_t dwFileSubtype = 0;
};

// The version block compiled into this program (file 1.0.0.25 as shipped).
TFixedFileInfo OwnVersionBlock();

// Reads version blocks. An ELF file carries none of its own, so the only
// block known is the one compiled into the running program; for any other
// file the record stays untouched.
class TqzAPIThing : public QObject {
  Q_OBJECT
 public:
  explicit TqzAPIThing(QObject* owner) : QObject(owner) {}
  void GetFixedFileInfo(const QString& fileName, TFixedFileInfo* record) const;
};

// "Version %d.%d Rel. %d" and "Build %d" of a record.
QString VersionText(const TFixedFileInfo& info);
QString BuildText(const TFixedFileInfo& info);

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  void SetProductName(const QString& text);
  // Fills the labels and shows the box modally; true when closed with OK.
  bool Execute();
  // The label texts as Execute sets them (without showing the box).
  void UpdateVersionLabels();

  QFrame* Panel1;
  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* LabelBuild;
  QLabel* LabelDate;
  QLabel* LabelMaker;
  QLabel* Label1;
  QLabel* Comments;
  QPushButton* OKButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormKeyPress(QKeyEvent* event);
};
