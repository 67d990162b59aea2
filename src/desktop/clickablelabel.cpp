/*
 * Forwards each mouse press on the label, after QLabel's own handling, as a clicked signal with
 * its event.
 */
#include "desktop/clickablelabel.h"

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
}

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    emit clicked(event);
}
