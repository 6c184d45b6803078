#pragma once
// Placing top-level windows on the desktop, for both programs: stored places
// are the outer frame's, fitted into the work area of the screen they are on
// (QScreen::availableGeometry()), so no stored value can put a window out of
// reach or make it larger than the screen. Before the window manager has
// framed a window its frame is unknown: a place set then is kept and applied
// once the frame is known, so a window reopens exactly where it was closed
// instead of creeping by its frame each time.
#include <QPoint>
#include <QRect>

class QWidget;

// Moves and shrinks `bounds` (outer window bounds) into `workArea`; a window
// that already fits is not touched. Left is fixed before the width, the width
// before the right edge, and the same for top and height.
QRect FitRectToWorkArea(QRect bounds, const QRect& workArea);

// The same for a window, against the work area of the screen it is on (the
// primary screen when it is on none).
void FitFormToWorkArea(QWidget* form);

// Outer bounds of a top-level window (frame included once it has one).
QRect FormBounds(const QWidget* form);
// Gives a top-level window outer bounds. Before its frame is known the
// bounds are kept and applied as outer bounds by ApplyPendingBounds.
void SetFormBounds(QWidget* form, const QRect& outer);
// Gives a top-level window the outer top-left corner `outer`, its size
// untouched; before its frame is known, as SetFormBounds.
void SetFormPosition(QWidget* form, const QPoint& outer);
// Called when the window is shown, moved or resized: once its frame is
// known, bounds set before are applied with the frame counted in them. A
// window placed by SetFormBounds or SetFormPosition calls it by itself, and
// is fitted into the work area again when it is first shown (its layout may
// have made it larger meanwhile).
void ApplyPendingBounds(QWidget* form);
