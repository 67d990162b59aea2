/*
 * Shows the application-wide download manager as the model of a table, with a toolbar above it for
 * cancelling all and cleaning up, a context menu per row, and opening of a finished file on
 * double-click. The progress column is drawn by a delegate that reads each row's progress from the
 * manager's item rather than from the model's data. The manager is held weakly, so every action
 * checks that it still exists.
 */
#include "downloadmanagerdialog.h"

#include "fields/iconfont.h"
#include "media/mediadownloadmanager.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {
enum Glyph {
    FA_Stop = 0xf04d,
    FA_Trash = 0xf1f8,
};
// The column the delegate draws as a bar: the constructor registers the delegate for it, and paint
// checks it.
constexpr int kProgressColumn = 2;
} // namespace

DownloadManagerProgressBarItemDelegate::DownloadManagerProgressBarItemDelegate(QObject* parent)
    : QItemDelegate(parent)
{
}

// Reads the item by row straight from the manager, not through the model index. With no manager or
// no item it gives 0, and a negative progress is clamped, so -1 draws as 0%.
int DownloadManagerProgressBarItemDelegate::progressForRow(int row)
{
    MediaDownloadManager* queue = MediaDownloadManager::instance();
    MediaDownloadItem* item = queue ? queue->itemAt(row) : nullptr;
    return item ? qMax(0, item->downloadProgress()) : 0;
}

void DownloadManagerProgressBarItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                   const QModelIndex& index) const
{
    // Columns other than the progress one keep the default item painting.
    if (index.column() != kProgressColumn) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionProgressBar bar;
    bar.direction = QApplication::layoutDirection();
    bar.rect = option.rect;
    bar.fontMetrics = QApplication::fontMetrics();
    bar.minimum = 0;
    bar.maximum = 100;
    bar.textAlignment = Qt::AlignCenter;
    bar.textVisible = true;
    bar.progress = progressForRow(index.row());
    // Built from the clamped value, so a progress of 42 shows "42%".
    bar.text = QString::asprintf("%d%%", bar.progress);
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}

DownloadManagerDialog::DownloadManagerDialog(QWidget* parent)
    : QDialog(parent)
    , m_queue(MediaDownloadManager::instance())
{
    setObjectName("DownloadManagerDialog");
    resize(515, 511);
    setWindowTitle(tr("Download manager"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    m_table = new QTableView(this);
    m_table->setObjectName("filesTableView");
    // The custom policy makes the table emit customContextMenuRequested, which is connected to
    // showContextMenu at the end of the constructor.
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setShowGrid(false);
    layout->addWidget(m_table);
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_table->setModel(m_queue);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The delegate is parented to the table, so it is deleted with it.
    m_table->setItemDelegateForColumn(kProgressColumn, new DownloadManagerProgressBarItemDelegate(m_table));

    auto* container = new QWidget(this);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    auto* toolBar = new QToolBar(container);
    toolBar->setIconSize(QSize(30, 30));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->setFloatable(true);
    containerLayout->addWidget(toolBar);
    // Index 0 places the toolbar container above the table and the button box, which were added
    // first.
    layout->insertWidget(0, container);
    QAction* cancelAll = toolBar->addAction(getQtAwesome()->icon(FA_Stop), tr("Cancel all"));
    // The manager may be gone when the action fires, so the weak pointer is checked each time.
    connect(cancelAll, &QAction::triggered, this, [this] {
        if (m_queue)
            m_queue->cancelAll();
    });
    QAction* cleanup = toolBar->addAction(getQtAwesome()->icon(FA_Trash), tr("Cleanup"));
    connect(cleanup, &QAction::triggered, this, [this] {
        if (m_queue)
            m_queue->cleanup();
    });

    connect(m_table, &QWidget::customContextMenuRequested, this, &DownloadManagerDialog::showContextMenu);
    connect(m_table, &QAbstractItemView::doubleClicked, this, &DownloadManagerDialog::openCurrent);
}

QMenu* DownloadManagerDialog::createContextMenu(int row)
{
    // With no manager or a row out of range there is no menu, and the caller shows nothing.
    if (!m_queue || row < 0 || row >= m_queue->count())
        return nullptr;
    // A guarded pointer lets the actions, which run later, see null if the item is deleted
    // meanwhile. The status read here only chooses which actions appear.
    QPointer<MediaDownloadItem> item = m_queue->itemAt(row);
    const MediaDownloadItem::DownloadStatus status = item->downloadStatus();
    auto* menu = new QMenu(this);
    // A new menu is built for each request, so it deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (item->media() && item->media()->supportsUrlCopy()) {
        menu->addAction(tr("Copy url"), this, [item] {
            if (item && item->media())
                QGuiApplication::clipboard()->setText(item->media()->getUrl());
        });
    }
    if (status != MediaDownloadItem::DS_Downloading) {
        // The status is checked again at click time, since the entry may have started downloading
        // after the menu was built.
        menu->addAction(tr("Remove"), this, [this, item] {
            if (item && m_queue && item->downloadStatus() != MediaDownloadItem::DS_Downloading)
                m_queue->remove(item.data());
        });
    }
    if (status == MediaDownloadItem::DS_Pending || status == MediaDownloadItem::DS_Downloading) {
        menu->addAction(tr("Cancel"), this, [item] {
            if (item)
                emit item->cancelDownload();
        });
    }
    return menu;
}

void DownloadManagerDialog::showContextMenu(const QPoint& pos)
{
    // The menu acts on the current row, not on the index under the click position, which is used
    // only to place the popup.
    const QModelIndex current = m_table->selectionModel() ? m_table->selectionModel()->currentIndex() : QModelIndex();
    if (!current.isValid())
        return;
    if (QMenu* menu = createContextMenu(current.row()))
        menu->popup(m_table->viewport()->mapToGlobal(pos));
}

void DownloadManagerDialog::openCurrent()
{
    const QModelIndex current = m_table->selectionModel() ? m_table->selectionModel()->currentIndex() : QModelIndex();
    if (!m_queue || !current.isValid())
        return;
    MediaDownloadItem* item = m_queue->itemAt(current.row());
    // Only a finished entry names a complete file; a running one has nothing to open yet.
    if (item && item->downloadStatus() == MediaDownloadItem::DS_Finished && !item->downloadedFilePath().isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(item->downloadedFilePath()));
}
