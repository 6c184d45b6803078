#pragma once
// Placing top-level windows on the desktop, for both programs. Every stored
// place is fitted into the work area of the screen it is on
// (QScreen::availableGeometry()), so no hand-edited value can put a window out
// of reach or make it larger than the screen.
#include <QPoint>
#include <QRect>

class QWidget;

// Moves and shrinks `bounds` (outer window bounds) into `workArea`; a window
// that already fits is not touched. Left is fixed before the width, the width
// before the right edge, and the same for top and height.
QRect FitRectToWorkArea(QRect bounds, const QRect& workArea);

// --- Places of the tag editor's windows -----------------------------------
// A place is the corner of the window's frame, as the window manager draws it.

// Puts the window's frame corner at `corner`, the window fitted into the work
// area of the screen there. A window that has no frame yet is put there again
// once the window manager has framed it (before that, its client area may
// land on the corner instead, and a frame reaching past the screen's edge is
// pushed back onto it), so it reopens exactly where it was closed. A window
// not shown yet and never resized gets the size of its layout first.
void PlaceWindowAt(QWidget* form, const QPoint& corner);
// For a window that keeps no place: its frame in the middle of the work area
// of its screen, wholly on it (fitted as PlaceWindowAt fits), wherever the
// window manager's own placement would have put it.
void PlaceWindowInMiddle(QWidget* form);
// The frame corner the window has, or gets once it is framed.
QPoint WindowCorner(const QWidget* form);

// --- Outer bounds (the trace viewer's window) --------------------------------

// The same fitting for a window, against the primary display's work area.
void FitFormToWorkArea(QWidget* form);
// Outer bounds of a top-level window (frame included once it has one).
QRect FormBounds(const QWidget* form);
// Gives a top-level window outer bounds. Before its frame is known the
// bounds are kept and applied as outer bounds by ApplyPendingBounds.
void SetFormBounds(QWidget* form, const QRect& outer);
// Called when the window is shown, moved or resized: once its frame is
// known, bounds set before are applied with the frame counted in them.
void ApplyPendingBounds(QWidget* form);
