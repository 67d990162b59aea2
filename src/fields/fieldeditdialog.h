#pragma once

#include "fields/genericfield.h"

#include <QDialog>
#include <QPointer>
#include <QSize>

class QGridLayout;
class QWidget;

// Renders a field list as a dialog of editors in a scrollable three-column grid (label,
// editor, payload details), each bound both ways to its field. The outcome reaches the list
// only through its own signals: save() on Ok, cancel() on Cancel/Escape/close; the list's
// editingFinished() closes and deletes the dialog. The dialog owns neither list nor fields
// and follows their destruction: a list or field deleted while the dialog is open is never
// touched again.
class FieldEditDialog : public QDialog
{
    Q_OBJECT
public:
    FieldEditDialog(const QString& title, GenericFieldList* fields, bool cancelable, bool modal,
                    const QSize& dialogSize, QWidget* parent = nullptr);
    ~FieldEditDialog() override;

    GenericFieldList* fieldList() const { return m_fields.data(); }

    // Size a dialog opens at when the caller gives none; it is then fitted to its content.
    static constexpr int kDefaultWidth = 500;
    static constexpr int kDefaultHeight = 300;

private:
    void buildRows(QWidget* content, QGridLayout* grid);
    QWidget* createEditor(GenericField* field, QWidget* content);
    void wireOutcome();
    void forwardCancel();

    QPointer<GenericFieldList> m_fields;
};

// Builds the dialog for `fields` on the widget that the list belongs to, shows it without
// blocking and returns it (the dialog deletes itself when it closes). A negative size opens
// at 500 by 300 and fits to the content.
FieldEditDialog* createFieldEditDialog(const QString& title, GenericFieldList* fields, bool cancelable, bool modal,
                                       const QSize& dialogSize);
