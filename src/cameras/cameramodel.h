#pragma once

#include "common/property.h"
#include "models/qqmlobjectlistmodel.h"
#include "models/qqmlsortfilterproxymodel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// One entry of the fixed catalogue of supported camera models.
class CameraModel : public QObject
{
    Q_OBJECT
public:
    // Stored in the database as "modelId": the numbers must never change.
    enum ModelId {
        GoPro_Hero_2 = 0,
        GoPro_Hero_3 = 1,
        GoPro_Hero_4 = 2,
        GoPro_Hero_4Session = 3,
        GoPro_Hero_5 = 4,
        GoPro_Hero_5Session = 5,
        GoPro_Hero_6 = 6,
        XiaomiYi = 7,
        XiaomiYi_4k = 8,
        XiaomiYi_4k_Plus = 9,
        RicohThetaS = 10,
        RicohThetaSC = 11,
        RicohThetaV = 12,
        GitupGit2 = 13,
        GoPro_Fusion = 14,
        GoPro_HeroPlus = 15,
        GoPro_Hero2018 = 16,
        VirtualCamera = 17,
    };
    Q_ENUM(ModelId)

    static constexpr int kModelIdCount = 18; // ids 0 .. 17

    KX_READONLY_PROPERTY(QString, name)
    KX_READONLY_PROPERTY(CameraModel::ModelId, modelId)
    KX_READONLY_PROPERTY(QString, iconPath)

public:
    CameraModel(const QString& name, ModelId modelId, const QString& iconPath, QObject* parent = nullptr);
};

// The catalogue: one instance per process, built on first use.
class CameraModelList : public QQmlObjectListModel<CameraModel>
{
    Q_OBJECT
public:
    static CameraModelList* instance(QObject* parent = nullptr);

    Q_INVOKABLE QStringList getNames() const;
    // Case-insensitive match of the whole (trimmed) name; null when nothing matches.
    Q_INVOKABLE CameraModel* findByName(QString name) const;
    // The entry of a model id, or null (the placeholder Gitup model has none).
    CameraModel* findByModelId(int modelId) const;

private:
    explicit CameraModelList(QObject* parent);
    void populate();

    static QPointer<CameraModelList> s_instance;
};

// Sorted, filtered view of the catalogue for pickers and scripts.
class SortedCameraModelList : public QQmlSortFilterProxyModel<CameraModelList, CameraModel>
{
    Q_OBJECT
public:
    enum SortType {
        ST_Name = 0,
    };
    Q_ENUM(SortType)

    KX_SORTED_VIEW(SortedCameraModelList, CameraModel)

public:
    explicit SortedCameraModelList(QObject* parent = nullptr);

    Q_INVOKABLE QStringList getNames() const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
