#pragma once

#include "media/mediaitemmodel.h"
#include "fields/requestsignals.h"

#include <QDialog>
#include <QHash>
#include <QPersistentModelIndex>
#include <QList>
#include <QPointer>
#include <QSize>

class AbstractCamera;
class GenericFieldList;
class ListSelectionObject;
class ProgressObject;
class QuestionObject;
class TextInputObject;
class QAction;
class QListView;
class QMenu;
class QToolBar;

// The media on one camera's card as thumbnails: download, delete, select by kind or file
// extension, sort, reload, clear the thumbnail cache, file information, copy or open a URL.
// It opens no windows itself: messages, questions and progress go out as request signals.
class MediaBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    // The browser asks for a reload when the camera's list is still empty after this long.
    static constexpr int kInitialRefreshDelayMs = 500;

    MediaBrowserDialog(AbstractCamera* camera, QWidget* parent = nullptr);
    ~MediaBrowserDialog() override;

    SortedMediaItemModel* sortedModel() const { return m_sortedModel; }
    QListView* listView() const { return m_listView; }
    // The menu the list's context menu shows for item (built per request, a child of the dialog).
    QMenu* createContextMenu(MediaItem* item);
    // The box of a failed reload: the browser's sentence, then the camera's reason.
    static QString failedListingText(const QString& reason);

signals:
    KX_REQUEST_SIGNALS
    void requestDownloadManager();

private:
    void buildForm();
    void buildToolBar();
    QAction* addToolAction(int codePoint, const QString& text, void (MediaBrowserDialog::*slot)());

    void downloadSelected();
    void refresh();
    void clearCache();
    void selectAll();
    void selectVideos();
    void selectImages();
    void selectExtension();
    void deselectAll();
    void deleteSelected();
    void toggleView();
    void showSortMenu();
    void showContextMenu(const QPoint& pos);
    void openCurrent();

    // Selects the rows for which select returns true and deselects the others.
    template <class Pred>
    void selectWhere(Pred select);
    MediaItem* currentItem() const;
    // Releases progress when this dialog or its camera is destroyed before the work ends.
    void releaseWhenGone(ProgressObject* progress);
    void deleteMediaRecursive(QList<QPointer<MediaItem>> items, QPointer<ProgressObject> progress);
    // The list view painted the row: when its item lacks a thumbnail, it is asked for once the
    // current event is done (one ask for all rows of a paint). Only the rows shown are asked
    // for: a card may hold tens of thousands of files. Before that, the asks of rows no longer
    // shown (scrolled away) are withdrawn: the fetches are served one after another, and the
    // rows the user looks at must not wait behind every row passed on the way.
    void rowShown(const QModelIndex& index);
    void askForShownThumbnails();
    // Closed: the thumbnails asked for and not yet sent are not wanted any more.
    void dropThumbnailAsks();

    QPointer<AbstractCamera> m_camera;
    SortedMediaItemModel* m_sortedModel = nullptr;
    QListView* m_listView = nullptr;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_sortMenu = nullptr;
    QAction* m_sortAction = nullptr;
    QAction* m_refreshAction = nullptr;
    // An item asked for, with its row, which follows the sorting.
    struct ShownRow
    {
        QPointer<MediaItem> item;
        QPersistentModelIndex index;
    };
    QList<ShownRow> m_shownWithoutThumbnail; // painted since the last ask
    QHash<const MediaItem*, ShownRow> m_askedRows; // asked and still without a thumbnail
    bool m_thumbnailAskPlanned = false;
};
