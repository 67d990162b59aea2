/*
 * Constructors that give each concrete field kind its type tag and starting values, plus a few
 * helpers. Start values are written straight into the members, so building a field emits no change
 * signals. TimeField stores a duration as three separate parts. setSeconds splits a total into
 * those parts, and any later change to one part re-emits the new total through timeChanged.
 */
#include "fields/fieldtypes.h"

InfoTextField::InfoTextField(const QString& label, QObject* parent)
    : GenericField(label, FT_InfoText, parent)
{
}

CheckboxField::CheckboxField(const QString& label, bool checked, QObject* parent)
    : GenericField(label, FT_Checkbox, parent)
{
    m_checked = checked;
}

TextInputField::TextInputField(const QString& label, const QString& text, QObject* parent)
    : GenericField(label, FT_TextInput, parent)
{
    m_text = text;
}

void TextInputField::setMultiline(bool multiline)
{
    // Only the type tag changes: the same text property serves both single-line and multi-line
    // editing, and the renderer picks its editor by this tag.
    update_fieldType(multiline ? FT_TextArea : FT_TextInput);
}

void TextInputField::clearText()
{
    // The setter announces only a real change, so clearing text that is already empty emits
    // nothing.
    set_text(QStringLiteral(""));
}

IntInputField::IntInputField(const QString& label, int value, QObject* parent)
    : GenericField(label, FT_IntInput, parent)
{
    m_value = value;
    m_minimum = 0;
    m_maximum = 100;
    m_stepSize = 1;
    m_editable = true;
}

DoubleInputField::DoubleInputField(const QString& label, double value, QObject* parent)
    : GenericField(label, FT_DoubleInput, parent)
{
    m_value = value;
    m_minimum = 0.0;
    m_maximum = 100.0;
    m_stepSize = 1.0;
    m_decimals = 3;
    m_devisor = 1000;
    m_editable = true;
}

ComboBoxField::ComboBoxField(const QString& label, QObject* parent)
    : GenericField(label, FT_ComboBox, parent)
{
    // The field is the parent of this list, so the list is deleted along with the field.
    m_rows = new KeyValueItemList(this);
    m_currentIndex = -1;
    m_textRole = QStringLiteral("label");
}

KeyValueItem* ComboBoxField::currentItem() const
{
    // The rows pointer is checked first because the rows list can be replaced after construction.
    return m_rows ? m_rows->itemAt(m_currentIndex) : nullptr;
}

ComboboxButtonField::ComboboxButtonField(const QString& label, const QString& buttonText, QObject* parent)
    : ComboBoxField(label, parent)
{
    m_buttonText = buttonText;
    // The base constructor has already tagged the field FT_ComboBox, so the subclass replaces that
    // tag here.
    update_fieldType(FT_ComboBoxButton);
}

ButtonField::ButtonField(const QString& label, QObject* parent)
    : GenericField(label, FT_Button, parent)
{
}

DateTimeField::DateTimeField(const QString& label, const QDateTime& dateTime, QObject* parent)
    : GenericField(label, FT_DateTime, parent)
{
    m_dateTime = dateTime;
}

HeaderFooterTextField::HeaderFooterTextField(const QString& label, const QString& footer, QObject* parent)
    : GenericField(label, FT_HeaderFooterText, parent)
{
    m_footer = footer;
}

TimeField::TimeField(const QString& label, int seconds, QObject* parent)
    : GenericField(label, FT_Time, parent)
{
    setSeconds(seconds);
    // These are connected after the first split, so construction itself sends no totals through
    // these links.
    connect(this, &TimeField::hoursChanged, this, &TimeField::calculateTotalSeconds);
    connect(this, &TimeField::minutesChanged, this, &TimeField::calculateTotalSeconds);
    connect(this, &TimeField::secondsChanged, this, &TimeField::calculateTotalSeconds);
}

void TimeField::setSeconds(int seconds)
{
    // Each part is taken from the parts already stored, so running totals follow each step.
    set_hours(seconds / 3600);
    // Example: 3725 gives hours 1, then minutes 62 - 60 = 2, then seconds 3725 - 3600 - 120 = 5.
    set_minutes(seconds / 60 - 60 * m_hours);
    set_seconds(seconds - 3600 * m_hours - 60 * m_minutes);
    // The parts emit intermediate totals as each one is set, so this final emit is the one that
    // carries the full value.
    emit timeChanged(seconds);
}

void TimeField::setTime(const QTime& time)
{
    // Milliseconds are dropped by the integer division, and an invalid time counts as zero
    // seconds.
    setSeconds(time.isValid() ? time.msecsSinceStartOfDay() / 1000 : 0);
}

void TimeField::calculateTotalSeconds()
{
    emit timeChanged(3600 * m_hours + 60 * m_minutes + m_seconds);
}

BusyIndicatorField::BusyIndicatorField(const QString& label, QObject* parent)
    : GenericField(label, FT_BusyIndicator, parent)
{
}
