#pragma once

#include <QWidget>

class QLineEdit;
namespace Ui {
class TextInputWithButtonWidget;
}

// A line edit with an "Apply" button; pressing the button announces the current text,
// every time. Typing and Return announce nothing.
class TextInputWithButtonWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TextInputWithButtonWidget(QWidget* parent = nullptr);
    ~TextInputWithButtonWidget() override;

    QLineEdit* lineEdit() const;
    void setButtonText(const QString& text);

signals:
    void textChanged(const QString& text);

private:
    Ui::TextInputWithButtonWidget* ui;
};
