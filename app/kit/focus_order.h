// Where the keyboard goes on a page: the controls Tab visits, the cyclic step
// between them, and the control a page starts on. Pages, steps inside a page and
// modals all move the focus through these, so a new page's first control takes the
// focus the same way whatever showed it.
#pragma once

#include <Qt>

#include <vector>

class QWidget;

namespace kit {

// The controls inside `root` that Tab visits, in the window's focus order: they take
// Tab focus, are enabled and shown, and are neither a proxy's outer widget nor a
// scroll area's frame.
std::vector<QWidget*> tabStops(const QWidget* root);

// Moves the focus one stop on (or back), wrapping; from outside the list, to the first
// (or last). False when the list is empty.
bool stepFocus(const std::vector<QWidget*>& stops, bool next);

// Names the control (or the region whose first stop it is) where the keyboard starts
// on `page`. The page keeps the name only while `entry` lives.
void setFocusEntry(QWidget* page, QWidget* entry);

// Gives the focus to where `page` starts: its named entry, else its first stop.
// False when there is nothing to focus.
bool focusEntry(QWidget* page, Qt::FocusReason reason = Qt::OtherFocusReason);

// Puts the controls inside `part` into the Tab order where `part` itself stands in the
// window's focus chain, in their order. Qt adds a control made later to the end of
// the chain, so a part that is made again would otherwise come last.
void keepChainPlace(QWidget* part);

// Like focusEntry, but a page that names its entry waits for it: false while the
// named control (or region) has nothing to focus yet.
bool focusNamedEntry(QWidget* page, Qt::FocusReason reason = Qt::OtherFocusReason);

// True when `widget` is shown inside `ancestor`, or will be once the layout shows the
// controls just made: nothing between them was hidden on purpose (a replaced row is).
bool isShownOrComing(const QWidget* widget, const QWidget* ancestor);

// True while the focus is on nothing, on `page` itself or inside it: a rebuilt page
// may then move the focus to its entry without taking it from elsewhere.
bool focusIsWithinOrNowhere(const QWidget* page);

}  // namespace kit
