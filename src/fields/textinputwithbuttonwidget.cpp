/*
 * Wraps a form-built line edit and button: pressing the button emits textChanged with the edit's
 * current text, and lineEdit hands out the edit for callers to set up.
 */
#include "fields/textinputwithbuttonwidget.h"

#include "ui_textinputwithbuttonwidget.h"

TextInputWithButtonWidget::TextInputWithButtonWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::TextInputWithButtonWidget)
{
    ui->setupUi(this);
    // Connected to pressed, not clicked, so the text goes out on the mouse press itself.
    connect(ui->btnApply, &QPushButton::pressed, this, [this]() { emit textChanged(ui->edtInput->text()); });
}

TextInputWithButtonWidget::~TextInputWithButtonWidget()
{
    delete ui;
}

QLineEdit* TextInputWithButtonWidget::lineEdit() const
{
    return ui->edtInput;
}

void TextInputWithButtonWidget::setButtonText(const QString& text)
{
    ui->btnApply->setText(text);
}
