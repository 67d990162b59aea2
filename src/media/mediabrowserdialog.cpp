/*
 * Shows a camera's media items through a sorted model laid over the camera's own item list, with a
 * tool bar and context menu for downloading, refreshing, clearing the thumbnail cache, selecting,
 * deleting, switching view and sorting. Thumbnails are asked for only for rows that get painted:
 * the delegate reports each painted row, rowShown collects the rows still without an icon and
 * plans one askForShownThumbnails per event-loop pass, which withdraws asks for rows scrolled away
 * and asks for the new ones. Closing or destroying the dialog drops every ask it made. Camera
 * commands answer later through callbacks, so those guard the dialog, items and progress windows
 * with QPointer, and deletion runs one item per answer.
 */
#include "mediabrowserdialog.h"

#include "cameras/abstractcamera.h"
#include "common/globalsettings.h"
#include "fields/iconfont.h"
#include "fields/requestobjects.h"
#include "media/filefilterdialog.h"
#include "media/mediadownloadmanager.h"
#include "media/medialog.h"
#include "storage/databasemanager.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// FontAwesome 4.7 code points of the tool bar and the sort menu.
enum Glyph {
    FA_Download = 0xf019,
    FA_Refresh = 0xf021,
    FA_Recycle = 0xf1b8,
    FA_Check = 0xf00c,
    FA_VideoCamera = 0xf03d,
    FA_Picture = 0xf03e,
    FA_File = 0xf15b,
    FA_Square = 0xf0c8,
    FA_Trash = 0xf1f8,
    FA_List = 0xf03a,
    FA_Sort = 0xf0dc,
    FA_SortAlphaAsc = 0xf15d,
    FA_SortAlphaDesc = 0xf15e,
    FA_SortNumericAsc = 0xf162,
    FA_SortNumericDesc = 0xf163,
    FA_SortAmountAsc = 0xf160,
    FA_SortAmountDesc = 0xf161,
};

// Callback for commands whose answer is not reported here (downloads, deletes from the context
// menu).
const CommandCallback kIgnore = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};

// Paints as the standard delegate does and tells which rows it painted.
class ShownRowsDelegate : public QStyledItemDelegate
{
public:
    // shown is called on every paint, so the same row can be reported many times per repaint; the
    // receiver has to cope with repeats.
    ShownRowsDelegate(std::function<void(const QModelIndex&)> shown, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_shown(std::move(shown))
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Reported before painting; the callback only records the row and plans work, it does not
        // change what is painted now.
        m_shown(index);
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    std::function<void(const QModelIndex&)> m_shown;
};

} // namespace

MediaBrowserDialog::MediaBrowserDialog(AbstractCamera* camera, QWidget* parent)
    : QDialog(parent)
    , m_camera(camera)
{
    // Makes the dialog a top-level window of its own rather than one drawn over its parent.
    setWindowFlag(Qt::Window);
    buildForm();
    // Must follow buildForm, which sets a placeholder title.
    setWindowTitle(tr("Media browser") + ": " + (camera ? camera->name() : QString()));
    m_sortedModel = new SortedMediaItemModel(this);
    if (camera)
        m_sortedModel->setSourceModel(camera->mediaItems());
    m_listView->setModel(m_sortedModel);
    // After buildForm, whose vertical layout the tool bar is put into, and before the timer below,
    // which needs m_refreshAction.
    buildToolBar();
    connect(m_listView, &QWidget::customContextMenuRequested, this, &MediaBrowserDialog::showContextMenu);
    connect(m_listView, &QAbstractItemView::doubleClicked, this, &MediaBrowserDialog::openCurrent);
    // An empty list on opening starts a refresh through the action after a delay, the same path as
    // pressing F5; the timer is tied to the action, so it does not fire once the action is gone.
    if (camera && camera->mediaItems() && camera->mediaItems()->count() == 0)
        QTimer::singleShot(kInitialRefreshDelayMs, m_refreshAction, &QAction::trigger);
    // Items listed without thumbnails (by a script) would show the busy image for good.
    m_listView->setItemDelegate(new ShownRowsDelegate([this](const QModelIndex& index) { rowShown(index); }, m_listView));
    // A closed dialog can stay alive; its asks are dropped on closing, not only on destruction.
    connect(this, &QDialog::finished, this, &MediaBrowserDialog::dropThumbnailAsks);
}

MediaBrowserDialog::~MediaBrowserDialog()
{
    dropThumbnailAsks();
}

void MediaBrowserDialog::rowShown(const QModelIndex& index)
{
    // index is a row of the sorted model, so the item is looked up there, not in the camera's
    // list.
    MediaItem* item = m_sortedModel ? m_sortedModel->get(index.row()) : nullptr;
    const bool lacks = item && item->icon().isNull() && !item->thumbnailFailed();
    if (lacks)
        m_shownWithoutThumbnail.append({item, QPersistentModelIndex(index)});
    // A paint after a scroll may show only rows with thumbnails: the rows scrolled away are
    // still withdrawn.
    if (m_thumbnailAskPlanned || (!lacks && m_askedRows.isEmpty()))
        return;
    // Set until askForShownThumbnails runs, so the many paints of one repaint plan a single pass.
    m_thumbnailAskPlanned = true;
    QTimer::singleShot(0, this, &MediaBrowserDialog::askForShownThumbnails);
}

// Runs from a zero timer after paints; clears the planned flag first so paints during this pass
// plan another. First pass over the rows already asked for: one still waiting and still
// intersecting the viewport is kept; one that got its icon or failed is dropped silently; one
// still waiting but scrolled out (or with a stale index) is dropped and its ask withdrawn. Second
// pass adds newly painted rows not yet asked for, so repeated paints of one row ask once.
// Withdrawals go out before new asks.
void MediaBrowserDialog::askForShownThumbnails()
{
    m_thumbnailAskPlanned = false;
    MediaItemModel* list = m_camera ? m_camera->mediaItems() : nullptr;
    const QRect shown = m_listView->viewport()->rect();
    QList<MediaItem*> gone;
    for (auto asked = m_askedRows.begin(); asked != m_askedRows.end();) {
        MediaItem* item = asked->item;
        const bool waiting = item && item->icon().isNull() && !item->thumbnailFailed();
        if (waiting && asked->index.isValid() && m_listView->visualRect(asked->index).intersects(shown)) {
            ++asked;
            continue;
        }
        if (waiting)
            gone.append(item);
        asked = m_askedRows.erase(asked);
    }
    QList<MediaItem*> items;
    for (const ShownRow& row : qAsConst(m_shownWithoutThumbnail)) {
        if (row.item && !m_askedRows.contains(row.item)) {
            items.append(row.item);
            m_askedRows.insert(row.item, row);
        }
    }
    m_shownWithoutThumbnail.clear();
    // Without a camera list the bookkeeping above is still updated, but nothing is sent.
    if (!list)
        return;
    if (!gone.isEmpty())
        list->withdrawThumbnailAsks(gone, this);
    if (!items.isEmpty())
        list->askForThumbnails(items, this);
}

// Also runs from the destructor after finished; the second run finds nothing of its own left and
// asks the list again to drop anything still held for this dialog.
void MediaBrowserDialog::dropThumbnailAsks()
{
    m_shownWithoutThumbnail.clear();
    m_askedRows.clear();
    if (m_camera && m_camera->mediaItems())
        m_camera->mediaItems()->dropThumbnailAsks(this);
}

// The list is an icon grid: 120x120 cells with 90x50 icons, wrapped names and several rows
// selectable at once.
void MediaBrowserDialog::buildForm()
{
    setObjectName("MediaBrowserDialog");
    resize(893, 621);
    setWindowTitle("Dialog");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    m_listView = new QListView(this);
    m_listView->setObjectName("mediaListView");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_listView->setSizePolicy(policy);
    m_listView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listView->setEditTriggers(QAbstractItemView::DoubleClicked);
    m_listView->setDragEnabled(true);
    m_listView->setDragDropMode(QAbstractItemView::DragDrop);
    m_listView->setAlternatingRowColors(false);
    m_listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listView->setIconSize(QSize(90, 50));
    m_listView->setMovement(QListView::Snap);
    m_listView->setResizeMode(QListView::Adjust);
    m_listView->setSpacing(10);
    m_listView->setGridSize(QSize(120, 120));
    m_listView->setViewMode(QListView::IconMode);
    m_listView->setUniformItemSizes(true);
    m_listView->setWordWrap(true);
    layout->addWidget(m_listView);
    // The Close button has the reject role, so it ends the dialog through rejected.
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Every action starts with no shortcut; the callers set one where wanted (F5 for refresh, Delete
// for delete).
QAction* MediaBrowserDialog::addToolAction(int codePoint, const QString& text, void (MediaBrowserDialog::*slot)())
{
    QAction* action = m_toolBar->addAction(getQtAwesome()->icon(codePoint), text);
    action->setShortcut(QKeySequence());
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void MediaBrowserDialog::buildToolBar()
{
    auto* container = new QWidget(this);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    m_toolBar = new QToolBar(container);
    m_toolBar->setIconSize(QSize(30, 30));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setFloatable(true);
    containerLayout->addWidget(m_toolBar);
    // Relies on buildForm having made the dialog's layout a QVBoxLayout; index 0 puts the tool bar
    // above the list.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, container);

    addToolAction(FA_Download, tr("Download"), &MediaBrowserDialog::downloadSelected);
    addToolAction(FA_Download, tr("Download manager"), &MediaBrowserDialog::requestDownloadManager);
    m_toolBar->addSeparator();
    m_refreshAction = addToolAction(FA_Refresh, tr("Refresh"), &MediaBrowserDialog::refresh);
    m_refreshAction->setShortcut(QKeySequence("F5"));
    addToolAction(FA_Recycle, tr("Clear cache"), &MediaBrowserDialog::clearCache);
    m_toolBar->addSeparator();
    addToolAction(FA_Check, tr("Select all"), &MediaBrowserDialog::selectAll);
    addToolAction(FA_VideoCamera, tr("Select videos"), &MediaBrowserDialog::selectVideos);
    addToolAction(FA_Picture, tr("Select images"), &MediaBrowserDialog::selectImages);
    addToolAction(FA_File, tr("Select extension"), &MediaBrowserDialog::selectExtension);
    addToolAction(FA_Square, tr("Deselect all"), &MediaBrowserDialog::deselectAll);
    QAction* deleteAction = addToolAction(FA_Trash, tr("Delete"), &MediaBrowserDialog::deleteSelected);
    deleteAction->setShortcut(QKeySequence::Delete);
    m_toolBar->addSeparator();
    addToolAction(FA_List, tr("Toggle view"), &MediaBrowserDialog::toggleView);
    m_sortAction = addToolAction(FA_Sort, tr("Sort"), &MediaBrowserDialog::showSortMenu);

    m_sortMenu = new QMenu(this);
    // The texts are only marked for translation here and translated by tr when each action is
    // made.
    const struct {
        int glyph;
        const char* text;
        SortedMediaItemModel::SortType type;
        bool ascending;
    } entries[] = {
        {FA_VideoCamera, QT_TR_NOOP("Videos first"), SortedMediaItemModel::ST_Video, true},
        {FA_Picture, QT_TR_NOOP("Photos first"), SortedMediaItemModel::ST_Image, true},
        {FA_SortAlphaAsc, QT_TR_NOOP("Name ascending"), SortedMediaItemModel::ST_Name, true},
        {FA_SortAlphaDesc, QT_TR_NOOP("Name descending"), SortedMediaItemModel::ST_Name, false},
        {FA_SortAmountAsc, QT_TR_NOOP("Date ascending"), SortedMediaItemModel::ST_Date, true},
        {FA_SortAmountDesc, QT_TR_NOOP("Date descending"), SortedMediaItemModel::ST_Date, false},
        {FA_SortNumericAsc, QT_TR_NOOP("File size ascending"), SortedMediaItemModel::ST_FileSize, true},
        {FA_SortNumericDesc, QT_TR_NOOP("File size descending"), SortedMediaItemModel::ST_FileSize, false},
    };
    for (const auto& e : entries) {
        QAction* action = m_sortMenu->addAction(getQtAwesome()->icon(e.glyph), tr(e.text));
        action->setShortcut(QKeySequence());
        // Copied out so the lambda holds plain values, not a reference into the local table.
        const SortedMediaItemModel::SortType type = e.type;
        const bool ascending = e.ascending;
        connect(action, &QAction::triggered, this, [this, type, ascending] {
            // invalidate makes the model re-sort with the new key right away.
            m_sortedModel->sortBy(type, ascending);
            m_sortedModel->invalidate();
        });
    }
    // The Sort button gets this menu, and its own triggered slot pops the same menu under it.
    m_sortAction->setMenu(m_sortMenu);
}

// Goes by the current index, not the selection; gives null when there is none or its row is past
// the model's end.
MediaItem* MediaBrowserDialog::currentItem() const
{
    const QModelIndex current = m_listView->selectionModel()->currentIndex();
    const int row = current.row();
    if (!current.isValid() || row < 0 || row >= m_sortedModel->rowCount())
        return nullptr;
    return m_sortedModel->get(row);
}

// Sets every row explicitly: a row matching select is selected and every other row is deselected,
// so the result replaces the old selection. A row with no item is deselected.
template <class Pred>
void MediaBrowserDialog::selectWhere(Pred select)
{
    QItemSelectionModel* selection = m_listView->selectionModel();
    for (int row = 0; row < m_sortedModel->rowCount(); ++row) {
        MediaItem* item = m_sortedModel->get(row);
        const bool on = item && select(item);
        selection->select(m_sortedModel->index(row, 0), on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    }
}

// Each selected item is handed to the camera's download queue; the answers are ignored.
void MediaBrowserDialog::downloadSelected()
{
    if (m_camera) {
        const QModelIndexList selected = m_listView->selectionModel()->selectedIndexes();
        for (const QModelIndex& index : selected) {
            if (MediaItem* item = m_sortedModel->get(index.row()))
                m_camera->downloadMediaItem(item, kIgnore, false, QString());
        }
    }
    emit showMessageDialog(tr("Info"), tr("The media items have been added to the download manager."));
}

void MediaBrowserDialog::refresh()
{
    if (!m_camera)
        return;
    // Made without a parent; releaseWhenGone and the callback below are what delete it.
    auto* progress = new ProgressObject(tr("Please wait..."), tr("Reloading the media list from the camera."), nullptr);
    releaseWhenGone(progress);
    emit showProgressDialog(progress);
    QPointer<MediaBrowserDialog> self(this);
    QPointer<ProgressObject> guardedProgress(progress);
    m_camera->refreshMediaItems(
        [self, guardedProgress](AppConstants::CommandResult result, const QString& message, const QByteArray&) {
            if (guardedProgress) {
                emit guardedProgress->finished();
                guardedProgress->deleteLater();
            }
            if (self && result == AppConstants::CommandResult_Error)
                emit self->showMessageDialog(tr("Error"), failedListingText(message));
        },
        true);
}

// simplified collapses the reason's white space; e.g. "  timeout\n " gives "Error while loading
// media list from camera. timeout", and an empty reason gives the fixed sentence alone.
QString MediaBrowserDialog::failedListingText(const QString& reason)
{
    // The reason the camera gave, as a script gets it.
    const QString text = tr("Error while loading media list from camera.");
    const QString why = reason.simplified();
    return why.isEmpty() ? text : text + QLatin1Char(' ') + why;
}

void MediaBrowserDialog::releaseWhenGone(ProgressObject* progress)
{
    // A camera that goes away never answers; its progress window must not stay open for good
    // (releasing the request closes it).
    connect(this, &QObject::destroyed, progress, &QObject::deleteLater);
    if (m_camera)
        connect(m_camera, &QObject::destroyed, progress, &QObject::deleteLater);
}

void MediaBrowserDialog::clearCache()
{
    if (DatabaseManager* db = DatabaseManager::instance())
        db->deleteThumbnails(0);
}

void MediaBrowserDialog::selectAll()
{
    selectWhere([](MediaItem*) { return true; });
}

void MediaBrowserDialog::deselectAll()
{
    selectWhere([](MediaItem*) { return false; });
}

void MediaBrowserDialog::selectVideos()
{
    selectWhere([](MediaItem* item) { return item->mediaType() == MediaItem::MT_Video; });
}

void MediaBrowserDialog::selectImages()
{
    selectWhere([](MediaItem* item) { return item->mediaType() == MediaItem::MT_Photo; });
}

void MediaBrowserDialog::selectExtension()
{
    // On the heap and guarded: the browser goes when its camera goes, which can happen while
    // the filter dialog waits for the user; a dialog on the stack would then be deleted twice.
    QPointer<FileFilterDialog> dialog = new FileFilterDialog(this);
    QPointer<MediaBrowserDialog> self(this);
    GlobalSettings* settings = GlobalSettings::instance();
    dialog->setText(settings->mediaFilterExtensions());
    const int answer = dialog->exec();
    if (!self || !dialog)
        return;
    // Read before the dialog is deleted.
    const QSet<QString> extensions = dialog->getExtensions();
    delete dialog;
    if (answer != QDialog::Accepted)
        return;
    // Saved sorted and comma-joined, e.g. {"mp4", "jpg"} is stored as "jpg,mp4".
    QStringList list = extensions.values();
    list.sort();
    settings->set_mediaFilterExtensions(list.join(","));
    settings->saveSettings();
    selectWhere([&extensions](MediaItem* item) {
        // Matches the URL path's suffix after the last dot, lower-cased: "/DCIM/A.MP4" gives
        // "mp4".
        return extensions.contains(QFileInfo(QUrl(item->getUrl()).path()).suffix().toLower());
    });
}

void MediaBrowserDialog::deleteSelected()
{
    auto* question = new QuestionObject(tr("Warning"), tr("Do you really want to delete the selected files from the camera?"), this);
    question->update_questionType(QuestionObject::QT_YesNo);
    // Deleting cannot be undone: Enter must not do it.
    question->update_defaultAnswer(QuestionObject::R_Cancel);
    // The selection is read when the user answers, not when the question is asked. Items are kept
    // as QPointer so any that disappear before their turn are skipped.
    connect(question, &QuestionObject::finished, this, [this, question](QuestionObject::Result result) {
        question->deleteLater();
        if (result != QuestionObject::R_Ok)
            return;
        QList<QPointer<MediaItem>> items;
        const QModelIndexList selected = m_listView->selectionModel()->selectedIndexes();
        for (const QModelIndex& index : selected) {
            if (MediaItem* item = m_sortedModel->get(index.row()))
                items.append(item);
        }
        if (items.isEmpty())
            return;
        auto* progress = new ProgressObject(tr("Please wait..."), tr("Deleting media from the camera."), nullptr);
        releaseWhenGone(progress);
        emit showProgressDialog(progress);
        deleteMediaRecursive(items, progress);
    });
    emit showQuestionDialog(question);
}

// Deletes one item per call; the next call is made from the camera's answer, so deletions run in
// order, one at a time. An error shows one message and abandons the rest; a cancelled progress
// also stops. Example: three items, the second fails: the first is deleted, the error is shown,
// the third is never sent, and the progress finishes. finish is captured by value so it still runs
// after the dialog is gone.
void MediaBrowserDialog::deleteMediaRecursive(QList<QPointer<MediaItem>> items, QPointer<ProgressObject> progress)
{
    auto finish = [progress] {
        if (progress) {
            emit progress->finished();
            progress->deleteLater();
        }
    };
    // Items can vanish from the list meanwhile (another refresh); they are skipped.
    while (!items.isEmpty() && !items.first())
        items.removeFirst();
    // Also ends the progress when every remaining item has vanished.
    if (items.isEmpty() || !m_camera) {
        finish();
        return;
    }
    MediaItem* item = items.takeFirst();
    QPointer<MediaBrowserDialog> self(this);
    m_camera->deleteMediaItem(item, [self, items, progress, finish](AppConstants::CommandResult result, const QString&,
                                                                   const QByteArray&) {
        if (!self) {
            finish();
            return;
        }
        QList<QPointer<MediaItem>> rest = items;
        if (result == AppConstants::CommandResult_Error) {
            emit self->showMessageDialog(tr("Error"), tr("Error while deleting media item."));
            rest.clear();
        }
        if (!rest.isEmpty() && progress && !progress->isCanceled())
            self->deleteMediaRecursive(rest, progress);
        else
            finish();
    });
}

void MediaBrowserDialog::toggleView()
{
    // List mode gets alternating row colours; icon mode does not.
    if (m_listView->viewMode() == QListView::IconMode) {
        m_listView->setViewMode(QListView::ListMode);
        m_listView->setAlternatingRowColors(true);
    } else {
        m_listView->setViewMode(QListView::IconMode);
        m_listView->setAlternatingRowColors(false);
    }
}

void MediaBrowserDialog::showSortMenu()
{
    QWidget* button = m_toolBar->widgetForAction(m_sortAction);
    // Under the Sort button's bottom-left corner, or at the cursor when the action has no button.
    const QPoint at = button ? button->mapToGlobal(button->rect().bottomLeft()) : QCursor::pos();
    m_sortMenu->popup(at);
}

// The menu deletes itself on closing. Its actions hold the item through QPointer because the list
// can change while the menu is open, and use this as context so they disconnect if the dialog
// goes. Copy url appears only for items that support it.
QMenu* MediaBrowserDialog::createContextMenu(MediaItem* item)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<MediaItem> guarded(item);
    menu->addAction(tr("File info"), this, [this, guarded] {
        if (guarded)
            emit showMessageDialog(tr("File information"), guarded->getInformationText());
    });
    if (item->supportsUrlCopy()) {
        menu->addAction(tr("Copy url"), this, [guarded] {
            if (guarded)
                QGuiApplication::clipboard()->setText(guarded->getUrl());
        });
    }
    menu->addAction(tr("Download"), this, [this, guarded] {
        if (guarded && m_camera)
            m_camera->downloadMediaItem(guarded, kIgnore, false, QString());
        emit showMessageDialog(tr("Info"), tr("The media item has been added to the download manager."));
    });
    menu->addAction(tr("Delete"), this, [this, guarded] {
        if (guarded && m_camera)
            m_camera->deleteMediaItem(guarded, kIgnore);
    });
    for (QAction* action : menu->actions())
        action->setShortcut(QKeySequence());
    return menu;
}

// pos is in viewport coordinates, as a scroll area reports them; the menu is for the current item,
// not necessarily the one under pos.
void MediaBrowserDialog::showContextMenu(const QPoint& pos)
{
    MediaItem* item = currentItem();
    if (!item)
        return;
    createContextMenu(item)->popup(m_listView->viewport()->mapToGlobal(pos));
}

// Only items that support copying their URL are opened, in the system's default handler for that
// URL.
void MediaBrowserDialog::openCurrent()
{
    MediaItem* item = currentItem();
    if (item && item->supportsUrlCopy())
        QDesktopServices::openUrl(QUrl(item->getUrl()));
}
