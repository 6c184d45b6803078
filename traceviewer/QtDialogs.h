#pragma once
// The viewer's own handler for the dialog seam: real Qt dialogs.
#include "platform/dialogs.h"

class ViewerDialogHandler : public platform::DialogHandler {
 public:
  int messageBox(const platform::MessageBoxRequest& request) override;
  std::optional<QString> inputBox(const platform::InputBoxRequest& request) override;
  QString fileDialog(const platform::FileDialogRequest& request) override;
};
