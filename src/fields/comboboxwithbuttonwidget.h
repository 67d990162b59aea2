#pragma once

#include <QWidget>

class QComboBox;
namespace Ui {
class ComboBoxWithButtonWidget;
}

// A combo box with a push button beside it; pressing the button emits buttonPressed().
// Callers bind the combo box itself (model, current index).
class ComboBoxWithButtonWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ComboBoxWithButtonWidget(QWidget* parent = nullptr);
    ~ComboBoxWithButtonWidget() override;

    QComboBox* comboBox() const;

public slots:
    void setButtonText(const QString& text);

signals:
    void buttonPressed();

private:
    Ui::ComboBoxWithButtonWidget* ui;
};
