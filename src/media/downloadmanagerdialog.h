#pragma once

#include <QDialog>
#include <QItemDelegate>
#include <QPointer>

class MediaDownloadManager;
class QMenu;
class QTableView;

// Draws the progress column of the download table as a progress bar.
class DownloadManagerProgressBarItemDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit DownloadManagerProgressBarItemDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The value drawn for a row: the entry's progress, 0 for a missing row, never below 0.
    static int progressForRow(int row);
};

// The application-wide download queue as a table: file, status, progress. Cancel, remove,
// clean up, copy a file's camera URL, open a downloaded file.
class DownloadManagerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DownloadManagerDialog(QWidget* parent = nullptr);

    QTableView* tableView() const { return m_table; }
    // The context menu for the entry in row (a child of the dialog), or null when there is none.
    QMenu* createContextMenu(int row);

private:
    void showContextMenu(const QPoint& pos);
    void openCurrent();

    QPointer<MediaDownloadManager> m_queue;
    QTableView* m_table = nullptr;
};
