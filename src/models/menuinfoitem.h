#pragma once

#include "common/property.h"
#include "models/qqmlobjectlistmodel.h"

#include <QPointer>

class MenuInfoItemList;

// One entry of a menu or tool bar that a component hands to a view beside a field list.
// The entry owns its sub-menu list; deleting the entry deletes the whole sub-menu.
class MenuInfoItem : public QObject
{
    Q_OBJECT

public:
    enum MenuItemType { MT_Icon = 0, MT_Button = 1 };
    Q_ENUM(MenuItemType)

private:
    // Written out: the property macro's const reference does not fit a pointer type.
    Q_PROPERTY(MenuInfoItemList* subMenus READ subMenus NOTIFY subMenusChanged)
signals:
    void subMenusChanged(MenuInfoItemList* subMenus);
public slots:
    // Swaps the pointer only: the old list is not deleted and the new one is not adopted.
    bool update_subMenus(MenuInfoItemList* subMenus);

private:
    KX_READONLY_PROPERTY(bool, visible)
    KX_READONLY_PROPERTY(QString, title)
    KX_READONLY_PROPERTY(QString, icon)
    KX_READONLY_PROPERTY(MenuInfoItem::MenuItemType, menuItemType)
    KX_READONLY_PROPERTY(bool, checked)
    KX_READONLY_PROPERTY(double, widthScale)
    KX_READONLY_PROPERTY(QString, section)

public:
    explicit MenuInfoItem(QObject* parent = nullptr);

    // Null once a list handed in through update_subMenus has been destroyed by its owner.
    MenuInfoItemList* subMenus() const;

signals:
    void triggered();

public slots:
    // Activation of the entry; subclasses may do their work here, the base announces it.
    virtual void trigger();

private:
    QPointer<MenuInfoItemList> m_subMenus;
};

class MenuInfoItemList : public QQmlObjectListModel<MenuInfoItem>
{
    Q_OBJECT

public:
    explicit MenuInfoItemList(QObject* parent = nullptr);

    // Creates an entry, fills it through its update_ slots and appends it; the list owns it.
    MenuInfoItem* addItem(const QString& title, const QString& icon, bool visible,
                          MenuInfoItem::MenuItemType menuItemType);
};
