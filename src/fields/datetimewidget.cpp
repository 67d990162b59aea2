/*
 * Keeps a stored date-time apart from the editor's shown one. Set and Now store a value, and every
 * stored change is mirrored back into the editor.
 */
#include "fields/datetimewidget.h"

#include "ui_datetimewidget.h"

DateTimeWidget::DateTimeWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DateTimeWidget)
{
    ui->setupUi(this);
    connect(this, &DateTimeWidget::dateTimeChanged, ui->edtDate, &QDateTimeEdit::setDateTime);
    connect(ui->btnSetDate, &QPushButton::clicked, this, [this]() { set_dateTime(ui->edtDate->dateTime()); });
    connect(ui->btnNow, &QPushButton::clicked, this, [this]() {
        ui->edtDate->setDateTime(QDateTime::currentDateTime());
        // Now goes through Set's handler, so both buttons store a value the same way.
        emit ui->btnSetDate->clicked(false);
    });
}

DateTimeWidget::~DateTimeWidget()
{
    delete ui;
}

bool DateTimeWidget::set_dateTime(const QDateTime& dateTime)
{
    // An equal value stores nothing and emits nothing. This ends the loop when a bound field and
    // this widget update each other.
    if (m_dateTime == dateTime)
        return false;
    m_dateTime = dateTime;
    emit dateTimeChanged(m_dateTime);
    return true;
}
