/*
 * Builds menu entries and lists of them. Each entry starts invisible, unchecked, as an icon, at
 * width scale 1, with an empty sub-menu list of its own.
 */
#include "models/menuinfoitem.h"

MenuInfoItem::MenuInfoItem(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<MenuInfoItem::MenuItemType>();
    // The default list is the item's child, so it goes when the item is deleted.
    m_subMenus = new MenuInfoItemList(this);
    m_visible = false;
    m_menuItemType = MT_Icon;
    m_checked = false;
    m_widthScale = 1.0;
}

MenuInfoItemList* MenuInfoItem::subMenus() const
{
    return m_subMenus.data();
}

bool MenuInfoItem::update_subMenus(MenuInfoItemList* subMenus)
{
    // The same pointer changes nothing and emits no signal.
    if (m_subMenus.data() == subMenus)
        return false;
    m_subMenus = subMenus;
    emit subMenusChanged(subMenus);
    return true;
}

void MenuInfoItem::trigger()
{
    emit triggered();
}

MenuInfoItemList::MenuInfoItemList(QObject* parent)
    : QQmlObjectListModel<MenuInfoItem>(parent)
{
}

MenuInfoItem* MenuInfoItemList::addItem(const QString& title, const QString& icon, bool visible,
                                        MenuInfoItem::MenuItemType menuItemType)
{
    auto* item = new MenuInfoItem(nullptr);
    item->update_icon(icon);
    item->update_title(title);
    item->update_visible(visible);
    item->update_menuItemType(menuItemType);
    append(item);
    return item;
}
