#pragma once

class QObject;
class QWidget;

// Registers the program's main window, the fallback parent of every request dialog.
// The reference is guarded: a destroyed main window reads as none.
void setMainWindowWidget(QWidget* widget);
QWidget* mainWindowWidget();

// The widget a dialog for `object` belongs to: the nearest QWidget among the object's
// parent and its ancestors, at most five generations up; otherwise (null object, no parent,
// chain ended, no widget among the five) the registered main window, which may be null
// while none is registered.
QWidget* findParentWidget(QObject* object);
