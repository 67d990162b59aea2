#pragma once

#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "models/qqmlsortfilterproxymodel.h"

// Sorted, filtered view of the camera table: by name, locale-aware; the search matches
// names without regard to case.
class SortedCameraListModel : public QQmlSortFilterProxyModel<CameraListModel, AbstractCamera>
{
    Q_OBJECT
public:
    enum SortType {
        ST_Name = 0,
    };
    Q_ENUM(SortType)

    KX_SORTED_VIEW(SortedCameraListModel, AbstractCamera)

public:
    explicit SortedCameraListModel(QObject* parent = nullptr);

    Q_INVOKABLE QStringList getNames() const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
