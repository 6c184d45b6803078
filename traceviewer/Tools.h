#pragma once
// Small helpers of the viewer: the program's base name and fitting a window
// into the desktop's work area.
#include <QRect>
#include <QString>

class QWidget;

// File name of `path` without folder and without its extension: everything
// from the last point of the name on is cut; a name without a point stays whole.
QString ExtractBaseName(const QString& path);

// Moves and shrinks `bounds` (outer window bounds) into `workArea`; a window
// that already fits is not touched. Left is fixed before the width, the width
// before the right edge, and the same for top and height.
QRect FitRectToWorkArea(QRect bounds, const QRect& workArea);

// The same for a window, against the primary display's work area.
void FitFormToWorkArea(QWidget* form);

// Outer bounds of a top-level window (frame included once it has one).
QRect FormBounds(const QWidget* form);
// Gives a top-level window outer bounds. Before its frame is known the
// bounds are kept and applied as outer bounds by ApplyPendingBounds.
void SetFormBounds(QWidget* form, const QRect& outer);
// Called when the window is shown, moved or resized: once its frame is
// known, bounds set before are applied with the frame counted in them.
void ApplyPendingBounds(QWidget* form);
