#pragma once
// The two windows that fill tags from file and folder names: ID3v1 fields
// (frmFNameToTAG1) or ID3v2 frames (frmFNameToTAG2) of every selected file,
// in memory; the main window's save writes them.
#include "naming/NamingDialog.h"

class frmFNameToTAG1 : public NamingDialog {
  Q_OBJECT
 public:
  explicit frmFNameToTAG1(QWidget* parent = nullptr);
  static NamingWindowSpec Spec();

 protected:
  void Run() override;
};

class frmFNameToTAG2 : public NamingDialog {
  Q_OBJECT
 public:
  explicit frmFNameToTAG2(QWidget* parent = nullptr);
  static NamingWindowSpec Spec();

 protected:
  void Run() override;
};
