/*
 * Constructors and static helpers of the request objects. Each constructor gives its object the
 * defaults a renderer reads, which the requester may then change. ProgressObject also ties its own
 * cancel signal to its isCanceled flag. FilePickerObject turns its list of name-and-pattern
 * filters into a file dialog's filter string or into a list of suffixes. It also supplies the
 * program's standard filter lists, named with strings from the shared Translator.
 */
#include "fields/requestobjects.h"

#include "common/translator.h"

QuestionObject::QuestionObject(const QString& title, const QString& message, QObject* parent)
    : QObject(parent)
{
    // Answers may travel through queued connections (requests made for the script thread).
    static const int registered = qRegisterMetaType<QuestionObject::Result>("QuestionObject::Result");
    Q_UNUSED(registered)
    m_title = title;
    m_message = message;
    // Defaults: Ok and Cancel buttons, with Enter answering Ok.
    m_questionType = QT_OkCancel;
    m_defaultAnswer = R_Ok;
}

ProgressObject::ProgressObject(const QString& title, const QString& message, QObject* parent)
    : QuestionObject(title, message, parent)
{
    // Defaults: a busy indicator with a cancel button, no progress and not cancelled.
    m_indeterminant = true;
    m_cancelable = true;
    m_progress = 0.0;
    m_isCanceled = false;
    // A cancel is recorded once; a repeated cancel() changes nothing.
    connect(this, &ProgressObject::cancel, this, [this]() {
        if (!m_isCanceled)
            update_isCanceled(true);
    });
}

TextInputObject::TextInputObject(const QString& title, const QString& message, QObject* parent)
    : QuestionObject(title, message, parent)
{
}

ListSelectionObject::ListSelectionObject(const QString& title, ListSelectionObject::SelectionMode selectionMode,
                                         QObject* parent)
    : QObject(parent)
{
    m_title = title;
    m_selectionMode = selectionMode;
    m_selectedIndex = -1;
    // Both lists are children of this object and are deleted with it; the sorted list takes m_rows
    // as its source, so it is created after it.
    m_rows = new KeyValueItemList(this);
    m_sortedRows = new SortedKeyValueItemList(this);
    m_sortedRows->setSourceModel(m_rows);
}

FilePickerObject::FilePickerObject(QObject* parent)
    : QObject(parent)
{
    static const int registered = qRegisterMetaType<FilePickerExtensionList>("FilePickerExtensionList");
    Q_UNUSED(registered)
    m_selectionMode = FSM_Single;
    m_persistentFile = false;
    m_fileType = FT_Generic;
    m_skipSelectionDialog = false;
    m_nonPersistentExtensions = StringSet{QStringLiteral("zip")};
}

FilePickerObject* FilePickerObject::create(const QString& title, const QString& startPath,
                                           const QList<FilePickerExtension>& extensions,
                                           FilePickerObject::FileSelectionMode selectionMode)
{
    // Only these four values are set; persistentFile, fileType, suggestedFilename and the rest
    // keep the constructor's defaults.
    auto* picker = new FilePickerObject(nullptr);
    picker->update_title(title);
    picker->update_startPath(startPath);
    picker->update_extensions(extensions);
    picker->update_selectionMode(selectionMode);
    return picker;
}

QString FilePickerObject::filterString() const
{
    QStringList filters;
    for (const FilePickerExtension& ext : m_extensions)
        filters.append(QStringLiteral("%1 (%2)").arg(ext.name, ext.patterns.join(QLatin1Char(' '))));
    return filters.join(QStringLiteral(";;"));
}

QStringList FilePickerObject::extensionSuffixes(const QList<FilePickerExtension>& extensions, bool withoutDot)
{
    QStringList suffixes;
    for (const FilePickerExtension& ext : extensions) {
        for (const QString& pattern : ext.patterns) {
            // The first dot counts: "*.tar.gz" gives ".tar.gz", or "tar.gz" withoutDot, and "*.*"
            // gives ".*" or "*".
            const int dot = pattern.indexOf(QLatin1Char('.'));
            if (dot < 0)
                suffixes.append(pattern);
            else
                suffixes.append(pattern.mid(withoutDot ? dot + 1 : dot));
        }
    }
    return suffixes;
}

QList<FilePickerExtension> FilePickerObject::scriptExtensions(bool withAllFiles)
{
    Translator* strings = Translator::instance();
    QList<FilePickerExtension> list;
    if (withAllFiles)
        list.append({strings->strAllFiles(), {QStringLiteral("*.*")}});
    list.append({strings->strScripts(), {QStringLiteral("*.cjs")}});
    return list;
}

QList<FilePickerExtension> FilePickerObject::mediaExtensions(bool withAllFiles)
{
    Translator* strings = Translator::instance();
    QList<FilePickerExtension> list;
    if (withAllFiles)
        list.append({strings->strAllFiles(), {QStringLiteral("*.*")}});
    list.append({strings->strImages(), {QStringLiteral("*.png"), QStringLiteral("*.jpg")}});
    list.append({strings->strVideos(), {QStringLiteral("*.mp4"), QStringLiteral("*.avi")}});
    return list;
}

QList<FilePickerExtension> FilePickerObject::scriptAndMediaExtensions(bool withAllFiles)
{
    // The all-files filter comes first when asked for, then scripts, images and videos;
    // mediaExtensions gets false so the all-files filter appears at most once.
    return scriptExtensions(withAllFiles) + mediaExtensions(false);
}
