/*
 * Shows a flat list of camera pointers as a three-column table of name, model and connection
 * status. The single instance is created on first request. addCamera appends a row and ties four
 * of the camera's change signals to cameraChanged, which repaints the whole row. Rows leave
 * through removeCamera, which also deletes a parentless camera, or through forgetCamera, called
 * while a camera is being destroyed, which only drops its rows.
 */
#include "cameras/cameralistmodel.h"

#include "cameras/abstractcamera.h"

#include <QBrush>
#include <QFont>

// A QPointer, so it turns null when the model is destroyed, and instance() then builds a new one.
QPointer<CameraListModel> CameraListModel::s_instance;

namespace {
enum Column { ColName = 0, ColModel = 1, ColStatus = 2, ColCount = 3 };
}

CameraListModel::CameraListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

CameraListModel* CameraListModel::instance(QObject* parent)
{
    // The parent only matters on the call that creates the instance; later calls ignore it.
    if (s_instance.isNull())
        s_instance = new CameraListModel(parent);
    return s_instance;
}

int CameraListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, so no item has children.
    return parent.isValid() ? 0 : m_cameras.size();
}

int CameraListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

QVariant CameraListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // Stale or out-of-range indexes, and null entries, yield no data.
    if (row < 0 || row >= m_cameras.size() || !m_cameras.at(row))
        return QVariant();
    AbstractCamera* camera = m_cameras.at(row);
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case ColName:
            return camera->name();
        case ColModel:
            // The placeholder model has no catalogue entry and so no name to show.
            return camera->model() ? camera->model()->name() : QString();
        case ColStatus:
            return camera->getConnectionStateString(camera->connectionState());
        default:
            return QVariant();
        }
    }
    if (role == Qt::ForegroundRole && index.column() == ColStatus)
        return QBrush(camera->connectionState() == AbstractCamera::CS_Connected ? Qt::green : Qt::red);
    // Why a camera fell back to disconnected, where its state is shown.
    if (role == Qt::ToolTipRole && index.column() == ColStatus) {
        // The reason is shown only while disconnected; a reason kept after reconnecting is not
        // shown.
        if (camera->connectionState() == AbstractCamera::CS_Disconnected && !camera->connectionLossReason().isEmpty())
            return camera->connectionLossReason();
        return QVariant();
    }
    // A camera the user added that has no stored row (its save failed) is not shown as one
    // that comes back at the next start. Cameras made by scripts are never stored.
    if (index.column() == ColName && camera->dbRowId() < 1 && !camera->isTemporaryCamera()) {
        if (role == Qt::ToolTipRole)
            return tr("Not saved: this camera is gone when the program ends");
        if (role == Qt::FontRole) {
            QFont font;
            font.setItalic(true);
            return font;
        }
    }
    return QVariant();
}

QVariant CameraListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // No row numbers in the vertical header.
    if (orientation == Qt::Vertical)
        return QVariant();
    switch (section) {
    case ColName:
        return tr("Name");
    case ColModel:
        return tr("Model");
    case ColStatus:
        return tr("Status");
    default:
        return QAbstractTableModel::headerData(section, orientation, role);
    }
}

Qt::ItemFlags CameraListModel::flags(const QModelIndex& index) const
{
    // The default flags: selectable and enabled, never editable.
    return QAbstractTableModel::flags(index);
}

void CameraListModel::addCamera(AbstractCamera* camera)
{
    if (!camera)
        return;
    const int row = m_cameras.size();
    // The begin/end pair lets attached views insert exactly this row. Adding the same camera twice
    // gives two rows.
    beginInsertRows(QModelIndex(), row, row);
    m_cameras.append(camera);
    endInsertRows();
    // Each lambda holds the raw pointer, and with this as context the connections end when the
    // model is destroyed.
    connect(camera, &AbstractCamera::nameChanged, this, [this, camera] { cameraChanged(camera); });
    connect(camera, &AbstractCamera::connectionStateChanged, this, [this, camera] { cameraChanged(camera); });
    connect(camera, &AbstractCamera::connectionLossReasonChanged, this, [this, camera] { cameraChanged(camera); });
    connect(camera, &AbstractCamera::dbRowIdChanged, this, [this, camera] { cameraChanged(camera); });
    // A listed camera that is destroyed (with its parent, say) leaves through forgetCamera.
}

void CameraListModel::removeCamera(AbstractCamera* camera)
{
    // Only the first row of a camera listed twice is removed here; dropRowsOf removes every one.
    const int row = m_cameras.indexOf(camera);
    if (row < 0)
        return; // not listed: nothing to report, and its owner keeps it
    beginRemoveRows(QModelIndex(), row, row);
    m_cameras.removeAt(row);
    endRemoveRows();
    // A camera with a parent belongs to that parent. A parentless one has no other owner, so it is
    // deleted once control returns to the event loop, which keeps it usable for the rest of the
    // current call.
    if (!camera->parent())
        camera->deleteLater();
}

void CameraListModel::forgetCamera(AbstractCamera* camera)
{
    if (s_instance)
        s_instance->dropRowsOf(camera);
}

void CameraListModel::dropRowsOf(AbstractCamera* camera)
{
    // Walks backwards so that removeAt never shifts a row not yet checked.
    for (int row = m_cameras.size() - 1; row >= 0; --row) {
        if (m_cameras.at(row) == camera) {
            beginRemoveRows(QModelIndex(), row, row);
            m_cameras.removeAt(row);
            endRemoveRows();
        }
    }
}

void CameraListModel::cameraChanged(AbstractCamera* camera)
{
    const int row = m_cameras.indexOf(camera);
    if (row < 0)
        return;
    // Every column and all four roles are refreshed, since a name, state, loss reason or stored id
    // change can alter the text, colour, tooltip and font. Only the first row of a duplicated
    // camera is refreshed.
    emit dataChanged(index(row, 0), index(row, ColCount - 1),
                     {Qt::DisplayRole, Qt::ForegroundRole, Qt::ToolTipRole, Qt::FontRole});
}

bool CameraListModel::contains(AbstractCamera* camera) const
{
    return m_cameras.contains(camera);
}

int CameraListModel::indexOf(AbstractCamera* camera) const
{
    return m_cameras.indexOf(camera);
}

AbstractCamera* CameraListModel::getCamera(int row) const
{
    if (row < 0 || row >= m_cameras.size())
        return nullptr;
    return m_cameras.at(row);
}

QList<AbstractCamera*> CameraListModel::getCameras() const
{
    // Returns a copy, so later additions or removals do not change the caller's list.
    return m_cameras;
}

AbstractCamera* CameraListModel::findByName(const QString& name) const
{
    for (AbstractCamera* camera : m_cameras) {
        if (camera->name() == name)
            return camera;
    }
    return nullptr;
}

QStringList CameraListModel::getCameraNames(AbstractCamera* except) const
{
    QStringList names;
    for (AbstractCamera* camera : m_cameras) {
        // With except null, every name is returned.
        if (camera != except)
            names.append(camera->name());
    }
    return names;
}
