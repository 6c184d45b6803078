#pragma once
// The two rename windows: every selected file gets a name built from its
// ID3v1 (frmTAG1ToFName) or ID3v2 tag (frmTAG2ToFName). The renames stay
// pending in the tag models until the main window saves; the save renames
// without ever replacing a file.
#include "naming/FormatExpansion.h"
#include "naming/NamingDialog.h"

class TagsToNameWindow : public NamingDialog {
  Q_OBJECT
 public:
  TagsToNameWindow(const NamingWindowSpec& spec, naming::LetterSet set, QWidget* parent);

 protected:
  void Run() override;

 private:
  naming::LetterSet set_;
};

class frmTAG1ToFName : public TagsToNameWindow {
  Q_OBJECT
 public:
  explicit frmTAG1ToFName(QWidget* parent = nullptr);
  static NamingWindowSpec Spec();
};

class frmTAG2ToFName : public TagsToNameWindow {
  Q_OBJECT
 public:
  explicit frmTAG2ToFName(QWidget* parent = nullptr);
  static NamingWindowSpec Spec();
};
