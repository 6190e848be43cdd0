// The keys every window answers as a desktop dialog does: Return and Enter press the
// window's default button, Esc its cancel button (or closes a panel that has none). One
// place for every window a WindowController makes, so that no window forgets them.
#pragma once

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace vt::platform {

// The button Return and Enter press in `window`: its shown, enabled default push button;
// failing that, its only shown "OK" or "Done" button. nullptr when there is none.
QAbstractButton* defaultButtonOf(QWidget* window);

// The button Esc presses in `window`: its shown, enabled "Cancel" button, else its "No"
// button; failing those, the only button that closes the window ("OK", "Done" or
// "Close") when the window has no other push button. nullptr when there is none.
QAbstractButton* cancelButtonOf(QWidget* window);

// What a key press that no control of `window` took does there: Return/Enter clicks the
// default button (not when typed in a text field of a window that is not modal: there it
// ends the field's entry), Esc the cancel button, or, when `closesOnEscape` and there is no
// cancel button, closes the window as its close button does. True when the key was used.
bool handleDialogKey(QWidget* window, QKeyEvent* event, bool closesOnEscape);

}  // namespace vt::platform
