#pragma once

#include "media/abstractmediamanager.h"
#include "media/mediaitemmodel.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QTimer>

#include <functional>

// Watches a camera's list while a listing is read: a zero timer counts the turns of the event
// loop that ran while the manager read a listing and the caller
// was not yet answered, and `midway` runs on the first of them. The list's changes are counted
// as they come.
class ListingWatch : public QObject
{
public:
    ListingWatch(AbstractMediaManager* manager, MediaItemModel* list, std::function<bool()> answered,
                 std::function<void()> midway = {})
        : m_manager(manager)
        , m_list(list)
        , m_answered(std::move(answered))
        , m_midway(std::move(midway))
    {
        connect(list, &QAbstractItemModel::rowsInserted, this, [this] { ++inserts; });
        connect(list, &QAbstractItemModel::rowsRemoved, this, [this] { ++removals; });
        connect(list, &QAbstractItemModel::modelReset, this, [this] { ++resets; });
        m_ticker.setInterval(0);
        connect(&m_ticker, &QTimer::timeout, this, [this] {
            if (!m_manager || !m_manager->isReadingListing() || m_answered())
                return;
            if (++turnsMidway == 1) {
                rowsMidway = m_list->count();
                if (m_midway)
                    m_midway();
            }
        });
        m_ticker.start();
    }

    int turnsMidway = 0;
    int rowsMidway = -1; // the list's rows on the first turn midway
    int inserts = 0;
    int removals = 0;
    int resets = 0;

private:
    QPointer<AbstractMediaManager> m_manager;
    MediaItemModel* m_list;
    std::function<bool()> m_answered;
    std::function<void()> m_midway;
    QTimer m_ticker;
};
