/*
 * Builds the process-wide catalogue of camera models once, from a fixed table of translated names,
 * model ids and compiled-in icon resources, and offers lookups by name and by id.
 * CameraModelList::instance registers the image resources, creates the list and fills it on the
 * first call; later calls return the same object for as long as it lives. SortedCameraModelList is
 * a proxy over that list: it orders rows by locale-aware name and hides those whose name lacks the
 * search pattern.
 */
#include "cameras/cameramodel.h"

#include <QCoreApplication>

// The pictures are compiled into this static library; they must be registered before the
// first lookup, since nothing else references the resource object.
static void initCameraResources()
{
    // The flag makes repeated calls to instance() register the resources only once per process.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(cameras);
        done = true;
    }
}

CameraModel::CameraModel(const QString& name, ModelId modelId, const QString& iconPath, QObject* parent)
    : QObject(parent)
{
    m_name = name;
    m_modelId = modelId;
    m_iconPath = iconPath;
}

// A QPointer turns null when the list is destroyed, for example by its parent, so the next
// instance() call builds and fills a fresh one.
QPointer<CameraModelList> CameraModelList::s_instance;

CameraModelList::CameraModelList(QObject* parent)
    : QQmlObjectListModel<CameraModel>(parent, QByteArray(), QByteArray())
{
}

// `parent` is used only on the call that creates the list; later calls ignore it.
CameraModelList* CameraModelList::instance(QObject* parent)
{
    if (s_instance.isNull()) {
        initCameraResources();
        s_instance = new CameraModelList(parent);
        s_instance->populate();
    }
    return s_instance;
}

void CameraModelList::populate()
{
    struct Entry {
        const char* name;
        CameraModel::ModelId id;
        const char* icon;
    };
    // List order is the pickers' source order; it is not the id order.
    static const Entry entries[] = {
        {QT_TR_NOOP("GoPro Hero 2"), CameraModel::GoPro_Hero_2, "icon_hero3.png"},
        {QT_TR_NOOP("GoPro Hero 3"), CameraModel::GoPro_Hero_3, "icon_hero3.png"},
        {QT_TR_NOOP("GoPro Hero 4"), CameraModel::GoPro_Hero_4, "icon_hero4.png"},
        {QT_TR_NOOP("GoPro Hero 4 Session"), CameraModel::GoPro_Hero_4Session, "icon_herosession.png"},
        {QT_TR_NOOP("GoPro Hero 5"), CameraModel::GoPro_Hero_5, "icon_hero5.png"},
        {QT_TR_NOOP("GoPro Hero 5 Session"), CameraModel::GoPro_Hero_5Session, "icon_herosession.png"},
        {QT_TR_NOOP("GoPro Hero 6"), CameraModel::GoPro_Hero_6, "icon_hero5.png"},
        {QT_TR_NOOP("Xiaomi Yi 4K"), CameraModel::XiaomiYi_4k, "icon_xiaomiyi4k.png"},
        {QT_TR_NOOP("Xiaomi Yi 4K+"), CameraModel::XiaomiYi_4k_Plus, "icon_xiaomiyi4k.png"},
        {QT_TR_NOOP("Xiaomi Yi"), CameraModel::XiaomiYi, "icon_xiaomiyi.png"},
        {QT_TR_NOOP("Ricoh Theta S"), CameraModel::RicohThetaS, "icon_thetas.png"},
        {QT_TR_NOOP("Ricoh Theta SC"), CameraModel::RicohThetaSC, "icon_thetas.png"},
        {QT_TR_NOOP("Ricoh Theta V"), CameraModel::RicohThetaV, "icon_thetas.png"},
        {QT_TR_NOOP("GoPro Fusion"), CameraModel::GoPro_Fusion, "icon_gopro_fusion.png"},
        {QT_TR_NOOP("GoPro Hero+"), CameraModel::GoPro_HeroPlus, "icon_hero4.png"},
        {QT_TR_NOOP("GoPro HERO (2018)"), CameraModel::GoPro_Hero2018, "icon_hero5.png"},
        {QT_TR_NOOP("Virtual Camera"), CameraModel::VirtualCamera, "icon_virtualcamera.png"},
    };
    // QT_TR_NOOP only marks the names, and tr() translates them here, so the stored names are
    // already translated. Each icon gets the resource prefix, so "icon_hero3.png" becomes
    // ":/images/cameras/icon_hero3.png".
    for (const Entry& e : entries)
        append(new CameraModel(tr(e.name), e.id, QStringLiteral(":/images/cameras/") + QLatin1String(e.icon)));
}

QStringList CameraModelList::getNames() const
{
    QStringList names;
    // Names come in table order, unlike SortedCameraModelList::getNames, which uses the view's
    // order.
    for (int i = 0; i < rowCount(); ++i)
        names.append(itemAt(i)->name());
    return names;
}

CameraModel* CameraModelList::findByName(QString name) const
{
    // The search is against the translated names. For example, "  gopro hero 3 " is trimmed and
    // then matches "GoPro Hero 3"; blank input matches nothing.
    name = name.trimmed();
    if (name.isEmpty())
        return nullptr;
    for (int i = 0; i < rowCount(); ++i) {
        CameraModel* entry = itemAt(i);
        if (entry->name().compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return nullptr;
}

// The id is an int so that raw stored values can be passed. The scan is linear and returns the
// first entry whose id matches.
CameraModel* CameraModelList::findByModelId(int modelId) const
{
    for (int i = 0; i < rowCount(); ++i) {
        CameraModel* entry = itemAt(i);
        if (entry->modelId() == modelId)
            return entry;
    }
    return nullptr;
}

SortedCameraModelList::SortedCameraModelList(QObject* parent)
    : QQmlSortFilterProxyModel<CameraModelList, CameraModel>(parent)
{
    initSortedView(ST_Name, true);
}

QStringList SortedCameraModelList::getNames() const
{
    QStringList names;
    for (int i = 0; i < rowCount(); ++i) {
        if (CameraModel* entry = get(i))
            names.append(entry->name());
    }
    return names;
}

bool SortedCameraModelList::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const
{
    // An empty pattern lets every row through.
    if (m_searchPattern.isEmpty())
        return true;
    CameraModel* entry = sourceItem(sourceRow);
    // This is a case-insensitive substring match, so "hero" keeps "GoPro Hero 4 Session" and
    // "GoPro HERO (2018)".
    return entry && entry->name().contains(m_searchPattern, Qt::CaseInsensitive);
}

bool SortedCameraModelList::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    CameraModel* l = sourceItem(left);
    CameraModel* r = sourceItem(right);
    // A missing item is never ordered before another.
    if (!l || !r)
        return false;
    // Ordering follows the user's locale rather than raw code points.
    return QString::localeAwareCompare(l->name(), r->name()) < 0;
}
