#pragma once
// Small helpers of the viewer: the program's base name; fitting a window
// into the desktop's work area is the platform's (shared with the tag editor).
#include <QString>

#include "platform/placement.h"

// File name of `path` without folder and without its extension: everything
// from the last point of the name on is cut; a name without a point stays whole.
QString ExtractBaseName(const QString& path);
