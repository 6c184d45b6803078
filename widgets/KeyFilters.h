#pragma once
// The keyboard as every window of the editor answers it: a key-press handler
// per control that sees typed characters as character codes, keys the whole
// window answers wherever its focus is, and the digits-only rule. One place,
// so that Escape, Alt+O or a window key behave alike in every window.
#include <QKeyCombination>
#include <functional>
#include <initializer_list>

class QWidget;

// Calls `handler` with the character code of every typed character (Backspace
// 8 and Enter 13 included; keys that type nothing, such as arrows, are not
// passed, nor is Escape, which always reaches the window and cancels it).
// A code set to 0 swallows the key; a code changed to
// another character types that one instead. The filter sees the keys that
// reach `target` as the focus widget (an editable combo box itself, not its
// edit field). The filter is owned by `target`.
void InstallKeyPress(QWidget* target, std::function<void(int& keyAscii)> handler);

// A key the whole window answers wherever its focus is (Ctrl+B, Ctrl+N,
// Alt+O), as the main window's shortcuts do: it acts on the press, once per
// stroke (a held key does not repeat it), whichever key is let go first;
// neither its press nor its release reaches a control. The modifiers must be
// exactly these (Ctrl+Shift+B is not Ctrl+B); the keypad's keys carry
// Qt::KeypadModifier. Other keys' releases reach the controls untouched, so
// every button still answers Space. The filter is owned by `window`.
void AddWindowKey(QWidget* window, QKeyCombination keys, std::function<void()> action);
// The comment dialogs' OK key: Alt+O, and Alt with the keypad's divide key
// (whose Windows key code 111 is the character "o"); Alt alone held.
void AddAltOKeys(QWidget* dialog, std::function<void()> ok);

// Tab visits `chain` in this order (Shift+Tab backwards); a null entry is
// skipped. The controls must share one window.
void SetTabChain(std::initializer_list<QWidget*> chain);

// Lets only digits (and "/" when `slashAllowed`) and Backspace through:
// `keyAscii` becomes 0 for every other typed character.
void DigitKeyFilter(int& keyAscii, bool slashAllowed = false);
