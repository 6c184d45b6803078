#pragma once
// The mass-update window loaded on a data file, as the start procedure loads it.
#include <QString>

#include "batch/frmMassUpdate.h"
#include "platform/ini.h"
#include "services/clsCommandLine.h"

namespace batchtest {

// `automatic`: the data file's run starts at once, as with "/A=TRUE".
inline frmMassUpdate* LoadMassUpdate(const QString& dataFile, bool automatic = false) {
  platform::ini::clearCache();
  CmdLine() = clsCommandLine();
  CmdLine().ResolveText(QStringLiteral("/I=") + dataFile + (automatic ? QStringLiteral(" /A=TRUE") : QString()));
  auto* w = new frmMassUpdate();
  w->Form_Load();
  return w;
}

}  // namespace batchtest
