/*
 * Wraps a designer form with a combo box and a button. The button's press is forwarded as
 * buttonPressed, and the combo box is handed out so callers can fill and bind it.
 */
#include "fields/comboboxwithbuttonwidget.h"

#include "ui_comboboxwithbuttonwidget.h"

ComboBoxWithButtonWidget::ComboBoxWithButtonWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ComboBoxWithButtonWidget)
{
    ui->setupUi(this);
    connect(ui->pushButton, &QPushButton::pressed, this, &ComboBoxWithButtonWidget::buttonPressed);
}

ComboBoxWithButtonWidget::~ComboBoxWithButtonWidget()
{
    // The widget owns the form object it created.
    delete ui;
}

QComboBox* ComboBoxWithButtonWidget::comboBox() const
{
    return ui->comboBox;
}

void ComboBoxWithButtonWidget::setButtonText(const QString& text)
{
    ui->pushButton->setText(text);
}
