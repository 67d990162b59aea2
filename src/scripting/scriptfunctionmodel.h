#pragma once

#include "models/qqmlobjectlistmodel.h"
#include "models/qqmlsortfilterproxymodel.h"
#include "scripting/scriptfunction.h"

#include <QPointer>
#include <QSet>

// The catalogue of script functions: the 35 built-in functions of the script language, in
// the order of the reference, then the user's stored functions. One per process; the main
// window creates it at start-up (after the database manager) and is its parent.
class ScriptFunctionModel : public QQmlObjectListModel<ScriptFunction>
{
    Q_OBJECT
public:
    // The resource the script editor starts a new script with.
    static constexpr const char* kScriptTemplatePath = ":/data/scripttemplate.cjs";

    explicit ScriptFunctionModel(QObject* parent = nullptr);

    // The catalogue, created with parent when none exists (or the last one was destroyed).
    static ScriptFunctionModel* instance(QObject* parent = nullptr);

    // Stores the entry (insert or update) and lists it once.
    void addFunction(ScriptFunction* function);
    // Deletes the entry's row and removes it from the list.
    void removeFunction(ScriptFunction* function);

    // The display role is the entry's name.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The names of the built-in functions (the highlighter's word list).
    static QSet<QString> builtInFunctionNames();

private:
    void addBuiltIns();
    void loadUserFunctions();

    static QPointer<ScriptFunctionModel> s_instance;
};

// Sorted, searchable view of the catalogue: by name, locale-aware; the search matches name,
// code or help text without regard to case.
class SortedScriptFunctionModel : public QQmlSortFilterProxyModel<ScriptFunctionModel, ScriptFunction>
{
    Q_OBJECT
public:
    enum SortType {
        ST_Name = 0,
    };
    Q_ENUM(SortType)

    KX_SORTED_VIEW(SortedScriptFunctionModel, ScriptFunction)

public:
    explicit SortedScriptFunctionModel(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
