#pragma once

#include "fields/genericfield.h"
#include "fields/pointerproperty.h"
#include "models/keyvalueitem.h"

#include <QDateTime>
#include <QTime>
#include <QVariantMap>

// The concrete kinds of form field. "set_" slots are for values a renderer writes back;
// "update_" slots are for what only the owner changes. Setters store and announce only a
// changed value and never clamp or check it.

// A line of text: the label itself is what is shown.
class InfoTextField : public GenericField
{
    Q_OBJECT
public:
    explicit InfoTextField(const QString& label, QObject* parent = nullptr);
};

class CheckboxField : public GenericField
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(bool, checked)
public:
    CheckboxField(const QString& label, bool checked, QObject* parent = nullptr);
};

// Single-line text, or several lines after setMultiline(true).
class TextInputField : public GenericField
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(QString, text)
    KX_WRITABLE_PROPERTY(QString, placeholder)
    KX_WRITABLE_PROPERTY(QString, appendix)
    KX_WRITABLE_PROPERTY(bool, isPassword)
    // Non-empty: the renderer shows an apply button with this text; only it commits the text.
    KX_WRITABLE_PROPERTY(QString, applyButtonText)
public:
    TextInputField(const QString& label, const QString& text, QObject* parent = nullptr);

    void setMultiline(bool multiline);

public slots:
    void clearText();
};

class IntInputField : public GenericField
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(int, value)
    KX_READONLY_PROPERTY(int, minimum)
    KX_READONLY_PROPERTY(int, maximum)
    KX_READONLY_PROPERTY(int, stepSize)
    KX_READONLY_PROPERTY(QString, appendix)
    KX_READONLY_PROPERTY(bool, editable)
public:
    IntInputField(const QString& label, int value, QObject* parent = nullptr);
};

class DoubleInputField : public GenericField
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(double, value)
    KX_READONLY_PROPERTY(double, minimum)
    KX_READONLY_PROPERTY(double, maximum)
    KX_READONLY_PROPERTY(double, stepSize)
    KX_READONLY_PROPERTY(QString, appendix)
    KX_READONLY_PROPERTY(int, decimals)
    KX_READONLY_PROPERTY(int, devisor)
    KX_READONLY_PROPERTY(bool, editable)
public:
    DoubleInputField(const QString& label, double value, QObject* parent = nullptr);
};

// A choice among key/value rows. The first rows list is the field's own child; a list
// handed in through update_rows stays its owner's.
class ComboBoxField : public GenericField
{
    Q_OBJECT
    KX_READONLY_POINTER_PROPERTY(KeyValueItemList, rows)
    KX_WRITABLE_PROPERTY(int, currentIndex)
    KX_READONLY_PROPERTY(QString, textRole)
public:
    explicit ComboBoxField(const QString& label, QObject* parent = nullptr);

    // The row at currentIndex, or null when the index is not a row of `rows`.
    KeyValueItem* currentItem() const;
};

class ComboboxButtonField : public ComboBoxField
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, buttonText)
    // A further model an owner may hand to a renderer; not owned by the field.
    KX_READONLY_POINTER_PROPERTY(QObject, ptrModel)
public:
    ComboboxButtonField(const QString& label, const QString& buttonText, QObject* parent = nullptr);

signals:
    void buttonClicked();
};

// A push button. iconData: "name" = icon-font glyph code (int), "color" = QColor.
class ButtonField : public GenericField
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QVariantMap, iconData)
public:
    explicit ButtonField(const QString& label, QObject* parent = nullptr);

signals:
    void clicked();
};

class DateTimeField : public GenericField
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(QDateTime, dateTime)
    KX_WRITABLE_PROPERTY(bool, showSetButton)
    KX_WRITABLE_PROPERTY(bool, showNowButton)
public:
    DateTimeField(const QString& label, const QDateTime& dateTime, QObject* parent = nullptr);
};

// The label with a second text that the owner may change while the form is shown.
class HeaderFooterTextField : public GenericField
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, footer)
public:
    HeaderFooterTextField(const QString& label, const QString& footer, QObject* parent = nullptr);

signals:
    void clicked();
};

// A duration as hours, minutes and seconds (not normalised); timeChanged carries the total.
class TimeField : public GenericField
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(int, hours)
    KX_WRITABLE_PROPERTY(int, minutes)
    KX_WRITABLE_PROPERTY(int, seconds)
public:
    TimeField(const QString& label, int seconds, QObject* parent = nullptr);

signals:
    void timeChanged(int seconds);

public slots:
    void setSeconds(int seconds);
    void setTime(const QTime& time);

private slots:
    void calculateTotalSeconds();
};

class BusyIndicatorField : public GenericField
{
    Q_OBJECT
public:
    explicit BusyIndicatorField(const QString& label, QObject* parent = nullptr);
};
