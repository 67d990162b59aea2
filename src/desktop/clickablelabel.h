#pragma once

#include <QLabel>

class QMouseEvent;

// A label that reports mouse presses, for texts that should react to clicks.
class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
