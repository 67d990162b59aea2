// The model catalogue, its sorted view and the camera factory.
#include "kxtest.h"

#include "cameras/abstractcamera.h"
#include "cameras/cameramodel.h"

#include <QImage>
#include <QSignalSpy>

// Checks the fixed camera catalogue and the code built on it: the singleton list of models with
// their names, ids and icon resources, lookup by a typed name, the sorted and filtered view over
// that list, and the factory that turns a model id into a camera driver. The catalogue and factory
// tests read the shared singleton, while each view test builds its own view on top of it. The
// factory rows come from a table that is checked against the id count, so every id, listed in the
// catalogue or not, is built once.
class TestCameraCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void catalogueOrderNamesAndIcons();
    void findByName_data();
    void findByName();
    void sortedView();
    void sortedViewSamePatternDoesNotRefilter();
    void factoryCoversEveryId_data();
    void factoryCoversEveryId();
    void factoryRejectsUnknownIds();
};

void TestCameraCatalogue::catalogueOrderNamesAndIcons()
{
    CameraModelList* list = CameraModelList::instance();
    // A second call to instance() must give the same pointer, because the list is built once and
    // shared.
    QCOMPARE(CameraModelList::instance(), list);
    const QStringList expectedNames = {"GoPro Hero 2", "GoPro Hero 3", "GoPro Hero 4", "GoPro Hero 4 Session",
                                       "GoPro Hero 5", "GoPro Hero 5 Session", "GoPro Hero 6", "Xiaomi Yi 4K",
                                       "Xiaomi Yi 4K+", "Xiaomi Yi", "Ricoh Theta S", "Ricoh Theta SC",
                                       "Ricoh Theta V", "GoPro Fusion", "GoPro Hero+", "GoPro HERO (2018)",
                                       "Virtual Camera"};
    // Catalogue order is not id order: ids 8 and 9 come before 7, and 13 is the one value below 18
    // that is absent. Row i must therefore be checked against this table rather than against i.
    const QList<int> expectedIds = {0, 1, 2, 3, 4, 5, 6, 8, 9, 7, 10, 11, 12, 14, 15, 16, 17};
    QCOMPARE(list->getNames(), expectedNames);
    QCOMPARE(list->rowCount(), 17);
    for (int i = 0; i < list->rowCount(); ++i) {
        CameraModel* entry = list->itemAt(i);
        QCOMPARE(int(entry->modelId()), expectedIds.at(i));
        // Every icon must be a Qt resource under the camera images folder and must load as an
        // image. The path is printed when either check fails.
        QVERIFY2(entry->iconPath().startsWith(":/images/cameras/"), qPrintable(entry->iconPath()));
        QVERIFY2(!QImage(entry->iconPath()).isNull(), qPrintable(entry->iconPath()));
    }
    // GitupGit2 has a model id but no catalogue entry, so a lookup by its id gives null.
    QVERIFY(!list->findByModelId(CameraModel::GitupGit2));
    // Row 2 is GoPro Hero 4, which pins one known icon file to its row.
    QCOMPARE(list->itemAt(2)->iconPath(), QStringLiteral(":/images/cameras/icon_hero4.png"));
}

void TestCameraCatalogue::findByName_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected"); // empty: no entry

    // Lookup trims surrounding blanks and tabs and ignores case, but only a whole name matches. A
    // first word or a prefix of a longer name gives null, and so do empty and all-blank queries.
    QTest::newRow("lower case, blanks") << "  gopro hero 4 \t" << "GoPro Hero 4";
    QTest::newRow("exact") << "Xiaomi Yi 4K+" << "Xiaomi Yi 4K+";
    QTest::newRow("first word only") << "GoPro" << "";
    QTest::newRow("prefix of longer name") << "GoPro Hero 4 Sess" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks only") << "   " << "";
}

void TestCameraCatalogue::findByName()
{
    QFETCH(QString, query);
    QFETCH(QString, expected);
    CameraModel* entry = CameraModelList::instance()->findByName(query);
    // An empty expected value stands for "no entry", so the check is either null or an exact name.
    if (expected.isEmpty()) {
        QVERIFY(!entry);
    } else {
        QVERIFY(entry);
        QCOMPARE(entry->name(), expected);
    }
}

void TestCameraCatalogue::sortedView()
{
    SortedCameraModelList view;
    view.setSourceModel(CameraModelList::instance());
    QStringList sorted = CameraModelList::instance()->getNames();
    // The view must match a locale-aware sort of the catalogue names, so the expected list is
    // sorted the same way.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::localeAwareCompare(a, b) < 0;
    });
    QCOMPARE(view.getNames(), sorted);
    QCOMPARE(view.get(0)->name(), sorted.first());
    // Rows out of range on either side give null instead of failing.
    QVERIFY(!view.get(-1));
    QVERIFY(!view.get(view.rowCount()));

    // set_searchPattern returns true when the pattern changes. Matching ignores case and works on
    // part of the name, so "yi" keeps the three Xiaomi entries, with the shortest first in
    // ascending order.
    QVERIFY(view.set_searchPattern("yi"));
    QCOMPARE(view.getNames(), QStringList({"Xiaomi Yi", "Xiaomi Yi 4K", "Xiaomi Yi 4K+"}));
    // Reversing the order reverses the filtered rows at once.
    QVERIFY(view.set_sortAscending(false));
    QCOMPARE(view.getNames(), QStringList({"Xiaomi Yi 4K+", "Xiaomi Yi 4K", "Xiaomi Yi"}));

    // A pattern that matches nothing leaves zero rows, and get(0) then gives null.
    QVERIFY(view.set_searchPattern("no such model"));
    QCOMPARE(view.rowCount(), 0);
    QVERIFY(!view.get(0));
}

void TestCameraCatalogue::sortedViewSamePatternDoesNotRefilter()
{
    SortedCameraModelList view;
    view.setSourceModel(CameraModelList::instance());
    view.set_searchPattern("ricoh");
    // The spies are attached only after the first filter, so they see nothing but the repeated
    // call.
    QSignalSpy changed(&view, &SortedCameraModelList::searchPatternChanged);
    QSignalSpy reset(&view, &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(&view, &QAbstractItemModel::rowsRemoved);
    // Setting the pattern the view already has returns false, emits no change signal, and neither
    // re-lays out nor removes rows. The three Ricoh Theta rows stay.
    QVERIFY(!view.set_searchPattern("ricoh"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(reset.count() + removed.count(), 0);
    QCOMPARE(view.rowCount(), 3);
}

void TestCameraCatalogue::factoryCoversEveryId_data()
{
    // The driver column of the catalogue: model id -> driver class. An empty class means that
    // the driver is not part of the build yet; the factory must then answer null. A driver
    // joins by writing its class into its rows (and the factory's table), so that a model
    // mapped to the wrong class fails here.
    struct Row {
        CameraModel::ModelId id;
        const char* driverClass;
    };
    // There is one row per model id, GitupGit2 included, even though it has no catalogue entry.
    // The class name is compared with the Qt meta-object class of what the factory builds.
    const Row rows[] = {
        {CameraModel::GoPro_Hero_2, "GoProHero3Camera"},
        {CameraModel::GoPro_Hero_3, "GoProHero3Camera"},
        {CameraModel::GoPro_Hero_4, "GoProHero4Camera"},
        {CameraModel::GoPro_Hero_4Session, "GoProHero4Camera"},
        {CameraModel::GoPro_Hero_5, "GoProHero5Camera"},
        {CameraModel::GoPro_Hero_5Session, "GoProHero5Camera"},
        {CameraModel::GoPro_Hero_6, "GoProHero5Camera"},
        {CameraModel::XiaomiYi, "XiaomiYi4kCamera"},
        {CameraModel::XiaomiYi_4k, "XiaomiYi4kCamera"},
        {CameraModel::XiaomiYi_4k_Plus, "XiaomiYi4kCamera"},
        {CameraModel::RicohThetaS, "RicohThetaSCamera"},
        {CameraModel::RicohThetaSC, "RicohThetaSCamera"},
        {CameraModel::RicohThetaV, "RicohThetaSCamera"},
        {CameraModel::GitupGit2, "GitupGit2Camera"},
        {CameraModel::GoPro_Fusion, "GoProFusionCamera"},
        {CameraModel::GoPro_HeroPlus, "GoProHero4Camera"},
        {CameraModel::GoPro_Hero2018, "GoProHero5Camera"},
        {CameraModel::VirtualCamera, "VirtualCamera"},
    };
    QTest::addColumn<int>("modelId");
    QTest::addColumn<QString>("driverClass");
    // The table must have exactly kModelIdCount rows, so adding an id without a row fails here
    // before any camera is built.
    QCOMPARE(int(sizeof(rows) / sizeof(rows[0])), int(CameraModel::kModelIdCount));
    // Each data row is named after its numeric id, so a failure report names the id.
    for (const Row& row : rows)
        QTest::newRow(qPrintable(QString::number(row.id))) << int(row.id) << QString::fromLatin1(row.driverClass);
}

void TestCameraCatalogue::factoryCoversEveryId()
{
    QFETCH(int, modelId);
    QFETCH(QString, driverClass);
    const auto id = static_cast<CameraModel::ModelId>(modelId);
    if (driverClass.isEmpty()) {
        // A driver that is not in the build: null with a warning, never a crash.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not available in this build"));
        QVERIFY(!AbstractCamera::createCamera("Cam", id, nullptr));
        return;
    }
    // The camera is built without a parent and is owned by the scoped pointer, which deletes it
    // when the row ends.
    QScopedPointer<AbstractCamera> camera(AbstractCamera::createCamera("Cam", id, nullptr));
    QVERIFY(camera);
    QCOMPARE(QString::fromLatin1(camera->metaObject()->className()), driverClass);
    QCOMPARE(camera->name(), QStringLiteral("Cam"));
    QVERIFY(!camera->parent());
    // The camera's model is whatever the catalogue holds for the id: the same object, or null on
    // both sides for GitupGit2.
    QCOMPARE(camera->model(), CameraModelList::instance()->findByModelId(modelId));
    // constructedModelId keeps the id given to the factory, even where no catalogue model exists.
    QCOMPARE(camera->constructedModelId(), id);
    if (id == CameraModel::GitupGit2)
        QVERIFY(!camera->model());
    else
        QVERIFY(camera->model());
    // The stored map brings back the same driver class, through the factory the program
    // installed in the camera core.
    QScopedPointer<AbstractDatabaseStorageItem> copy(camera->createFromMap(camera->saveToMap()));
    QVERIFY(copy);
    QCOMPARE(QString::fromLatin1(copy->metaObject()->className()), driverClass);
}

void TestCameraCatalogue::factoryRejectsUnknownIds()
{
    // 18 is the first id past the table above, and -1 lies below it. Both give null, and the
    // warning names the id.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No camera model with id 18"));
    QVERIFY(!AbstractCamera::createCamera("x", static_cast<CameraModel::ModelId>(18)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No camera model with id -1"));
    QVERIFY(!AbstractCamera::createCamera("x", static_cast<CameraModel::ModelId>(-1)));
}

KX_TEST_MAIN(TestCameraCatalogue)
#include "test_cameracatalogue.moc"
