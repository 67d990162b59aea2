#include "fields/parentwidget.h"

#include <QPointer>
#include <QWidget>

namespace {
// Requests sit a few levels below their window (field -> list -> camera -> ...); further up
// the chain a widget is unrelated to the request.
constexpr int kMaxAncestorDepth = 5;

QPointer<QWidget>& mainWindowRef()
{
    static QPointer<QWidget> widget;
    return widget;
}
} // namespace

void setMainWindowWidget(QWidget* widget)
{
    mainWindowRef() = widget;
}

QWidget* mainWindowWidget()
{
    return mainWindowRef().data();
}

QWidget* findParentWidget(QObject* object)
{
    QObject* current = object ? object->parent() : nullptr;
    for (int depth = 0; current && depth < kMaxAncestorDepth; ++depth) {
        if (current->isWidgetType())
            return static_cast<QWidget*>(current);
        current = current->parent();
    }
    return mainWindowWidget();
}
