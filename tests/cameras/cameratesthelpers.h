#pragma once

// Small helpers shared by the camera tests: field lookups on the pages a camera emits. The
// test cameras come from the test support (stubcamera.h).

#include "stubcamera.h"
#include "support/eventloopwait.h"

#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QSignalSpy>
#include <QStringList>

// QSignalSpy records a field list only once its pointer type is known to the meta-type
// system; call before creating spies on showFieldEditDialog.
inline void registerPageTypes()
{
    qRegisterMetaType<GenericFieldList*>();
}

// The field list carried by the last showFieldEditDialog.
inline GenericFieldList* lastPage(const QSignalSpy& spy)
{
    if (spy.isEmpty())
        return nullptr;
    return spy.last().at(1).value<GenericFieldList*>();
}

template <class T = GenericField>
T* fieldByLabel(GenericFieldList* fields, const QString& label, int occurrence = 0)
{
    for (GenericField* field : fields->items()) {
        if (field->label() == label && occurrence-- == 0)
            return qobject_cast<T*>(field);
    }
    return nullptr;
}

inline QStringList buttonLabels(GenericFieldList* fields)
{
    QStringList labels;
    for (GenericField* field : fields->items()) {
        if (field->fieldType() == GenericField::FT_Button)
            labels.append(field->label());
    }
    return labels;
}

inline QStringList enabledButtons(GenericFieldList* fields)
{
    QStringList labels;
    for (GenericField* field : fields->items()) {
        if (field->fieldType() == GenericField::FT_Button && field->enabled())
            labels.append(field->label());
    }
    return labels;
}
