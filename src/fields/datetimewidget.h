#pragma once

#include <QDateTime>
#include <QWidget>

namespace Ui {
class DateTimeWidget;
}

// A date-time editor with "Set" (store the edited value) and "Now" (store the current time).
// Editing alone stores nothing; only a stored change is announced.
class DateTimeWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QDateTime dateTime READ dateTime WRITE set_dateTime NOTIFY dateTimeChanged)
public:
    explicit DateTimeWidget(QWidget* parent = nullptr);
    ~DateTimeWidget() override;

    QDateTime dateTime() const { return m_dateTime; }

public slots:
    bool set_dateTime(const QDateTime& dateTime);

signals:
    void dateTimeChanged(const QDateTime& dateTime);

private:
    Ui::DateTimeWidget* ui;
    QDateTime m_dateTime;
};
