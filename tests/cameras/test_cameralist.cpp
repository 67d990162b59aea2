// The table of the user's cameras and its sorted view.
#include "kxtest.h"

#include "cameratesthelpers.h"

#include "cameras/cameralistmodel.h"
#include "cameras/gitup/gitupcamera.h"
#include "cameras/sortedcameralistmodel.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QSignalSpy>

// Checks the model of the user's cameras, a single list shared by all tests, and the sorted,
// filtered view over it. Each test adds stub cameras through add(), which registers them in the
// list. cleanup() then removes every camera and runs the deferred deletions, so every test starts
// from an empty list. The list shows three columns per camera and follows each camera's connection
// state, name and destruction. On removal, it decides whether to delete a camera by whether the
// camera has a parent. The view tests compare its rows with a locale-aware sort of the list's
// names.
class TestCameraList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void emptyList();
    void columnsAndHeaders();
    void statusTextAndColourFollowConnection();
    void statusTooltipTellsWhyTheConnectionEnded();
    void findByNameIsExactAndFirstWins();
    void removeDeletesOnlyParentlessCameras();
    void destroyedCameraLeavesTheList();
    void sortedViewPassesModelTester();
    void sortedViewFiltersAndSorts();
    void renameResortsAtOnce();

private:
    StubCamera* add(const QString& name, QObject* parent = nullptr);
};

void TestCameraList::initTestCase()
{
    // Creates the shared list once, before any test, with the test object passed in. Every later
    // call uses instance() with no argument.
    CameraListModel::instance(this);
}

void TestCameraList::cleanup()
{
    CameraListModel* list = CameraListModel::instance();
    for (AbstractCamera* camera : list->getCameras())
        list->removeCamera(camera);
    // Removed parentless cameras are only deleted later. Running the deferred deletions here makes
    // them go before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

StubCamera* TestCameraList::add(const QString& name, QObject* parent)
{
    // Every stub uses the VirtualCamera model, which has a catalogue entry. Giving a parent here
    // keeps removeCamera from deleting the camera.
    auto* camera = new StubCamera(name, CameraModel::VirtualCamera, parent);
    CameraListModel::instance()->addCamera(camera);
    return camera;
}

void TestCameraList::emptyList()
{
    CameraListModel* list = CameraListModel::instance();
    QCOMPARE(list->rowCount(), 0);
    QVERIFY(!list->findByName("x"));
    QVERIFY(!list->getCamera(0));
    // indexOf of a null camera gives -1 rather than matching a row.
    QCOMPARE(list->indexOf(nullptr), -1);
    SortedCameraListModel view;
    view.setSourceModel(list);
    QVERIFY(view.getNames().isEmpty());
    QVERIFY(!view.get(0));
}

void TestCameraList::columnsAndHeaders()
{
    CameraListModel* list = CameraListModel::instance();
    add("One");
    // A GitupGit2 camera has no catalogue entry, which leaves the second row's model column empty.
    auto* gitup = new GitupGit2Camera("Two", CameraModel::GitupGit2);
    list->addCamera(gitup);
    QCOMPARE(list->columnCount(), 3);
    QCOMPARE(list->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QCOMPARE(list->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Model"));
    QCOMPARE(list->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Status"));
    // Only horizontal headers have text; vertical ones are invalid.
    QVERIFY(!list->headerData(0, Qt::Vertical).isValid());
    QCOMPARE(list->data(list->index(0, 0)).toString(), QStringLiteral("One"));
    QCOMPARE(list->data(list->index(0, 1)).toString(), QStringLiteral("Virtual Camera"));
    // No catalogue entry: an empty model name rather than a crash.
    QCOMPARE(list->data(list->index(1, 1)).toString(), QString());
    // The name column has no foreground colour (only the status column has one), and cells are not
    // editable.
    QVERIFY(!list->data(list->index(0, 0), Qt::ForegroundRole).isValid());
    QVERIFY(!(list->flags(list->index(0, 0)) & Qt::ItemIsEditable));
    // getCameraNames leaves out the camera passed in. With One and Two listed, passing Two gives
    // only One, while passing null gives every name.
    QCOMPARE(list->getCameraNames(gitup), QStringList({"One"}));
}

void TestCameraList::statusTextAndColourFollowConnection()
{
    CameraListModel* list = CameraListModel::instance();
    StubCamera* camera = add("Cam");
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
    const QModelIndex status = list->index(0, 2);
    // Reads the colour of the status cell's foreground brush.
    auto colour = [&] { return list->data(status, Qt::ForegroundRole).value<QBrush>().color(); };

    QCOMPARE(list->data(status).toString(), QStringLiteral("Disconnected"));
    // Red is used for both Disconnected and Connecting; green appears only once the camera is
    // Connected.
    QCOMPARE(colour(), QColor(Qt::red));
    camera->update_connectionState(AbstractCamera::CS_Connecting);
    QCOMPARE(list->data(status).toString(), QStringLiteral("Connecting"));
    QCOMPARE(colour(), QColor(Qt::red));
    camera->update_connectionState(AbstractCamera::CS_Connected);
    QCOMPARE(list->data(status).toString(), QStringLiteral("Connected"));
    QCOMPARE(colour(), QColor(Qt::green));
    camera->update_connectionState(AbstractCamera::CS_Disconnected);
    QCOMPARE(colour(), QColor(Qt::red));
    // There is one dataChanged per state change, three in all. Each covers the whole row, from the
    // name column to the status column.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), list->index(0, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), list->index(0, 2));
}

void TestCameraList::statusTooltipTellsWhyTheConnectionEnded()
{
    CameraListModel* list = CameraListModel::instance();
    StubCamera* camera = add("Cam");
    const QModelIndex status = list->index(0, 2);
    QSignalSpy logged(camera, &AbstractCamera::loggerMessage);
    // There is no tooltip while no connection has been lost.
    QVERIFY(list->data(status, Qt::ToolTipRole).isNull());

    camera->update_connectionState(AbstractCamera::CS_Connecting);
    camera->update_connectionState(AbstractCamera::CS_Connected);
    // The spy starts after the camera is connected, so it counts only what losing the connection
    // changes.
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
    // loseConnection stores the reason, shows it as the status tooltip and sends it once as a
    // logger message.
    camera->loseConnection(QStringLiteral("The camera is shutting down."));
    QCOMPARE(list->data(status, Qt::ToolTipRole).toString(), QStringLiteral("The camera is shutting down."));
    QVERIFY(changed.count() >= 1);
    QCOMPARE(logged.count(), 1);
    QCOMPARE(logged.first().first().toString(), QStringLiteral("The camera is shutting down."));

    // A new attempt forgets the old reason; a user's disconnect gives none.
    camera->update_connectionState(AbstractCamera::CS_Connecting);
    QVERIFY(list->data(status, Qt::ToolTipRole).isNull());
    QVERIFY(camera->connectionLossReason().isEmpty());
    camera->update_connectionState(AbstractCamera::CS_Disconnected);
    QVERIFY(list->data(status, Qt::ToolTipRole).isNull());
}

void TestCameraList::findByNameIsExactAndFirstWins()
{
    StubCamera* first = add("Twin");
    add("Twin");
    CameraListModel* list = CameraListModel::instance();
    // Two cameras share a name, and lookup gives the one added first. Unlike the catalogue, this
    // lookup does not ignore case or surrounding blanks.
    QCOMPARE(list->findByName("Twin"), first);
    QVERIFY(!list->findByName("twin"));
    QVERIFY(!list->findByName(" Twin"));
}

void TestCameraList::removeDeletesOnlyParentlessCameras()
{
    CameraListModel* list = CameraListModel::instance();
    QObject owner;
    QPointer<StubCamera> owned = add("Owned", &owner);
    QPointer<StubCamera> loose = add("Loose");
    QSignalSpy removed(list, &QAbstractItemModel::rowsRemoved);
    // Both removals report a removed row, but only the parentless camera is deleted, and only
    // through deleteLater.
    list->removeCamera(owned);
    list->removeCamera(loose);
    QCOMPARE(removed.count(), 2);
    QVERIFY(loose); // deleted later, not at once
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!loose);
    // The camera with a parent survives its removal, because its parent still owns it.
    QVERIFY(owned);
    // A camera that is not listed: nothing reported, nothing deleted.
    list->removeCamera(owned);
    QCOMPARE(removed.count(), 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(owned);
    owned->update_name("Still alive"); // its signals reach a list that no longer knows it
}

void TestCameraList::destroyedCameraLeavesTheList()
{
    CameraListModel* list = CameraListModel::instance();
    // Deleting the owner destroys the Doomed camera as its child, with no removeCamera call, so
    // the list must notice and drop the row by itself.
    auto* owner = new QObject;
    add("Before");
    add("Doomed", owner);
    add("After");
    // Views reacting to the removal (the main window's selection) still read the camera.
    QStringList leaving;
    // qobject_cast succeeds only while the object is still a full AbstractCamera. A row removed
    // after the camera's own destructors had run would record the marker text instead of the name.
    connect(list, &QAbstractItemModel::rowsAboutToBeRemoved, this, [&leaving, list](const QModelIndex&, int first) {
        auto* camera = qobject_cast<AbstractCamera*>(list->getCamera(first));
        leaving.append(camera ? list->data(list->index(first, 0)).toString() : QStringLiteral("<not a camera>"));
    });
    delete owner;
    // The lambda captures the local list by reference, and its context is the test object, which
    // outlives this function. Disconnecting here keeps later removals from writing into a list
    // that no longer exists.
    disconnect(list, &QAbstractItemModel::rowsAboutToBeRemoved, this, nullptr);
    // Exactly one row left the list: the camera that was destroyed.
    QCOMPARE(leaving, QStringList({"Doomed"}));
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->getCameraNames(nullptr), QStringList({"Before", "After"}));
    QVERIFY(!list->findByName("Doomed"));
}

void TestCameraList::sortedViewPassesModelTester()
{
    CameraListModel* list = CameraListModel::instance();
    SortedCameraListModel view;
    view.setSourceModel(list);
    // The tester checks the view after each change that follows: inserts, a connection change, a
    // rename that moves a row, filtering, reversing the order, clearing the filter and a removal.
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    StubCamera* b = add("bravo");
    add("Alpha");
    StubCamera* c = add("charlie");
    b->update_connectionState(AbstractCamera::CS_Connected);
    c->update_name("aardvark");
    view.set_searchPattern("a");
    view.set_sortAscending(false);
    view.set_searchPattern(QString());
    list->removeCamera(b);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Of the three cameras, bravo was removed and deleted, which leaves Alpha and aardvark.
    QCOMPARE(view.rowCount(), 2);
}

void TestCameraList::sortedViewFiltersAndSorts()
{
    add("GoPro in the car");
    add("Yi on the bike");
    add("HERO on the helmet");
    add("Émile");
    add("eve");
    SortedCameraListModel view;
    view.setSourceModel(CameraListModel::instance());
    // The expected order comes from the same locale-aware comparison, so the accented and
    // lower-case names sit where the locale puts them.
    QStringList expected = CameraListModel::instance()->getCameraNames(nullptr);
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    QCOMPARE(view.getNames(), expected);

    // The filter ignores case: "hero" matches HERO on the helmet, and no other name contains it.
    QVERIFY(view.set_searchPattern("hero"));
    QCOMPARE(view.getNames(), QStringList({"HERO on the helmet"}));
    QCOMPARE(view.get(0)->name(), QStringLiteral("HERO on the helmet"));
    QVERIFY(!view.get(1));

    QVERIFY(view.set_searchPattern(" on the "));
    // The pattern keeps the Yi and HERO names, and descending order puts Yi first.
    QVERIFY(view.set_sortAscending(false));
    QCOMPARE(view.getNames(), QStringList({"Yi on the bike", "HERO on the helmet"}));
}

void TestCameraList::renameResortsAtOnce()
{
    add("Beta");
    StubCamera* moving = add("Gamma");
    SortedCameraListModel view;
    view.setSourceModel(CameraListModel::instance());
    QCOMPARE(view.getNames(), QStringList({"Beta", "Gamma"}));
    // A rename moves the row at once, with no new filter or sort call.
    moving->update_name("Alpha");
    QCOMPARE(view.getNames(), QStringList({"Alpha", "Beta"}));
    view.set_searchPattern("bet");
    // While the view is filtered by "bet", Alpha is hidden. Renaming it to Betamax brings it back,
    // sorted after Beta.
    moving->update_name("Betamax");
    QCOMPARE(view.getNames(), QStringList({"Beta", "Betamax"}));
}

KX_TEST_MAIN(TestCameraList)
#include "test_cameralist.moc"
