#pragma once
// Text boxes whose limits hold for typing only: a stored value longer than the
// limit is shown whole, and a field filtered key by key takes no paste that
// would pass its filter. Every editing window uses them.
#include <QString>

class QLineEdit;

// A text box whose length limit holds for typing only: a longer text that the
// program puts in (a stored value) is shown whole, never cut; the user can
// shorten it but not make it longer. `limit` 0 means no limit.
void SetupLimitedField(QLineEdit* edit, int limit);
// Sets the text of a field set up by SetupLimitedField, whatever its length.
void SetLimitedText(QLineEdit* edit, const QString& text);

// A field whose text is typed only (a pasted text would pass by its key
// filter): Ctrl+V, Shift+Insert, the middle button and dropping do nothing,
// and the field has no context menu. The filter is owned by `edit`.
void NoPaste(QLineEdit* edit);
