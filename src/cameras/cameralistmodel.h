#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QStringList>

class AbstractCamera;

// The table of the user's cameras (name, model, status), one per process. It lists the
// cameras but does not store them; a camera without parent is deleted later when removed.
class CameraListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static CameraListModel* instance(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void addCamera(AbstractCamera* camera);
    void removeCamera(AbstractCamera* camera);
    void cameraChanged(AbstractCamera* camera);

    bool contains(AbstractCamera* camera) const;
    int indexOf(AbstractCamera* camera) const;
    AbstractCamera* getCamera(int row) const;
    QList<AbstractCamera*> getCameras() const;
    // The list itself, row r being camera r (the sorted view reads it directly).
    const QList<AbstractCamera*>& items() const { return m_cameras; }
    // Exact, case-sensitive match; the first camera added wins.
    AbstractCamera* findByName(const QString& name) const;
    QStringList getCameraNames(AbstractCamera* except) const;

    // Drops every row of a camera that is being destroyed, from the existing instance only
    // (none is created). The camera's destructor calls it.
    static void forgetCamera(AbstractCamera* camera);

private:
    explicit CameraListModel(QObject* parent);
    void dropRowsOf(AbstractCamera* camera);

    QList<AbstractCamera*> m_cameras;
    static QPointer<CameraListModel> s_instance;
};
