#pragma once

#include "common/orderedmap.h"
#include "common/property.h"
#include "models/qqmlobjectlistmodel.h"
#include "models/qqmlsortfilterproxymodel.h"

// One typed, observable value of a form. Components describe forms as lists of fields and
// never build widgets themselves; a renderer (the field-edit dialog) turns them into editors.
class GenericField : public QObject
{
    Q_OBJECT
public:
    enum FieldType {
        FT_Generic = 0,
        FT_InfoText = 1,
        FT_Checkbox = 2,
        FT_TextInput = 3,
        FT_TextArea = 4,
        FT_IntInput = 5,
        FT_DoubleInput = 6,
        FT_ComboBox = 7,
        FT_ComboBoxButton = 8,
        FT_Button = 9,
        FT_DateTime = 10,
        FT_HeaderFooterText = 11,
        FT_Time = 12,
        FT_BusyIndicator = 13,
    };
    Q_ENUM(FieldType)

private:
    KX_READONLY_PROPERTY(GenericField::FieldType, fieldType)
    KX_READONLY_PROPERTY(QString, label)
    KX_READONLY_PROPERTY(bool, enabled)
    KX_READONLY_PROPERTY(bool, visible)
    // Creation order across every field of the process; fixed for the field's life.
    Q_PROPERTY(int insertionOrder READ insertionOrder CONSTANT)
    KX_READONLY_PROPERTY(bool, readonly)
    KX_READONLY_PROPERTY(QString, section)
    KX_READONLY_PROPERTY(QOrderedVariantMap, payload)
    KX_READONLY_PROPERTY(bool, doNotSend)

public:
    GenericField(const QString& label, GenericField::FieldType fieldType, QObject* parent = nullptr);
    ~GenericField() override;

    int insertionOrder() const { return m_insertionOrder; }

    // Sets the marker without its change signal: an owner that moves a field to follow a
    // value that came from elsewhere raises it around the change, so that its own change
    // handlers can tell that change from the user's.
    void setDoNotSend(bool doNotSend) { m_doNotSend = doNotSend; }

    // Lets a subclass be found by text that is neither its label nor its section.
    virtual bool matchesSearchPattern(const QString& searchPattern) const;

private:
    int m_insertionOrder;
};

// An ordered form. The owner connects save()/cancel(), the renderer emits them on the user's
// answer, and the owner ends the form with editingFinished() (the renderer then closes).
class GenericFieldList : public QQmlObjectListModel<GenericField>
{
    Q_OBJECT
public:
    explicit GenericFieldList(QObject* parent = nullptr);

signals:
    void save();
    void cancel();
    void editingFinished();
    void toggleSearchField();
    void closeDialog();
    void unloadFields();
    void loadFields();
};

class SortedGenericFieldList : public QQmlSortFilterProxyModel<GenericFieldList, GenericField>
{
    Q_OBJECT
public:
    enum SortType { ST_Order = 0, ST_Name = 1 };
    Q_ENUM(SortType)

    KX_SORTED_VIEW(SortedGenericFieldList, GenericField)

public:
    explicit SortedGenericFieldList(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
