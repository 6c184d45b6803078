#pragma once
// The folder picker: asks for a folder through the dialog seam and reports
// the dialog's progress as signals. Used by the exports for a target folder.
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

class clsBrowse : public QObject {
  Q_OBJECT
 public:
  explicit clsBrowse(QObject* parent = nullptr) : QObject(parent) {}

  QWidget* hwndParent() const { return parent_; }
  void setHwndParent(QWidget* w) { parent_ = w; }
  QString StartPath() const { return startPath_; }
  void setStartPath(const QString& p) { startPath_ = p; }
  QString StatusText() const { return statusText_; }
  void setStatusText(const QString& t);
  int BrowseOptions() const { return options_; }
  void setBrowseOptions(int o) { options_ = o; }
  QString Title() const;
  void setTitle(const QString& t);
  QString Caption() const;
  void setCaption(const QString& c);
  int x() const;
  int y() const;
  void setX(int v);
  void setY(int v);
  QWidget* hWnd() const { return dialog_; }
  QString UserCaption() const { return userCaption_; }

  void SetDialogPosition();
  // Enables or disables the dialog's OK button while it is shown.
  void EnableOK(bool enabled);
  // Shows the dialog; the chosen folder, or "" when cancelled.
  QString BrowseForFolder();

  // The folder text the dialog starts at: no trailing slash except for "/",
  // and "/" for an empty StartPath.
  static QString StartFolderText(const QString& startPath);

  static constexpr int BIF_RETURNONLYFSDIRS = 1;
  static constexpr int BIF_STATUSTEXT = 4;

 Q_SIGNALS:
  void DialogInit();
  void SelectionChanged(const QString& SelectedPath);
  void PathSelected(const QString& PathSelected, const QString& DisplayName);
  void DialogCancel();

 private:
  void applyToDialog();
  void buildDialogLabels();
  QPointer<QWidget> parent_;
  QPointer<QWidget> dialog_;
  QString startPath_, statusText_, title_, caption_, userCaption_;
  int options_ = 3;
  mutable int x_ = -1, y_ = -1;
};
