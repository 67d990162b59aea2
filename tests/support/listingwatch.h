#pragma once

#include "cameras/abstractcamera.h"
#include "media/abstractmediamanager.h"
#include "media/mediaitemmodel.h"

#include <QAbstractItemModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTest>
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

    // The event loop ran while the listing was read, and the list still showed its `oldRows`.
    void verifyReadInSteps(int oldRows) const
    {
        QVERIFY(turnsMidway > 0);
        QCOMPARE(rowsMidway, oldRows);
    }
    // A whole listing changes the list once: the whole list replaced in one reset.
    void verifyOneReplacement() const
    {
        QCOMPARE(resets, 1);
        QCOMPARE(removals + inserts, 0);
    }

    // What may come while a listing is read: nothing, a new refresh or a disconnect.
    static QStringList cuts() { return {QString(), QStringLiteral("refresh"), QStringLiteral("disconnect")}; }
    static QString cutName(const QString& cut) { return cut.isEmpty() ? QStringLiteral("read whole") : cut; }
    // A "cut" column with a row for each of cuts().
    static void addCutRows()
    {
        QTest::addColumn<QString>("cut");
        for (const QString& cut : cuts())
            QTest::newRow(qPrintable(cutName(cut))) << cut;
    }

    // What a test does midway for `cut`: a new refresh answered to `again`, or a disconnect.
    static std::function<void()> cutter(AbstractCamera* camera, const QString& cut, const CommandCallback& again)
    {
        return [camera, cut, again] {
            if (cut == QLatin1String("refresh"))
                camera->refreshMediaItems(again, false);
            else if (cut == QLatin1String("disconnect"))
                camera->disconnectFromCamera();
        };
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

// A GoPro card's listing ("media" folders of "fs" files) with several steps' worth of items:
// `folders` folders of `files` videos each, and in the first a photo group of `groupMembers`.
// Videos only: a Fusion looks for no RAW companion of them.
inline QJsonObject goproCardListing(int folders, int files, int groupMembers)
{
    QJsonArray folderList;
    for (int f = 0; f < folders; ++f) {
        QJsonArray entries;
        for (int i = 0; i < files; ++i)
            entries.append(QJsonObject{{"n", QString("GOPR%1.MP4").arg(f * files + i, 4, 10, QLatin1Char('0'))},
                                       {"s", "1000"}, {"mod", "1500000000"}});
        if (f == 0 && groupMembers > 0)
            entries.append(QJsonObject{{"n", "G0010001.JPG"}, {"g", "1"}, {"b", "1"}, {"l", QString::number(groupMembers)},
                                       {"s", "1500000"}, {"mod", "1500000000"}});
        folderList.append(QJsonObject{{"d", QString("%1GOPRO").arg(100 + f)}, {"fs", entries}});
    }
    return QJsonObject{{"id", "1"}, {"media", folderList}};
}
