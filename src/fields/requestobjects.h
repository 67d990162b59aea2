#pragma once

#include "common/property.h"
#include "fields/pointerproperty.h"
#include "models/keyvalueitem.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QStringList>

// Requests by which components ask the user for something without opening a window: the
// component fills one, emits it (showQuestionDialog, showProgressDialog, ...) up to the main
// window, and learns the answer through the object's own signals. The requester owns the
// object; renderers never delete it.

class QuestionObject : public QObject
{
    Q_OBJECT
public:
    enum Result { R_Ok = 0, R_Cancel = 1 };
    Q_ENUM(Result)
    enum QuestionType { QT_OkCancel = 0, QT_YesNo = 1 };
    Q_ENUM(QuestionType)

private:
    KX_READONLY_PROPERTY(QString, title)
    KX_READONLY_PROPERTY(QString, message)
    KX_READONLY_PROPERTY(QuestionObject::QuestionType, questionType)
    // The answer that Enter gives: R_Cancel for a question whose Yes destroys something.
    KX_READONLY_PROPERTY(QuestionObject::Result, defaultAnswer)

public:
    QuestionObject(const QString& title, const QString& message, QObject* parent = nullptr);

signals:
    void finished(QuestionObject::Result result);
};

// A long operation with optional cancel. The requester emits finished() when the work has
// ended (done, failed or cancelled); the progress window closes on it.
class ProgressObject : public QuestionObject
{
    Q_OBJECT
    // No measurable progress: shown as a busy indicator.
    KX_READONLY_PROPERTY(bool, indeterminant)
    KX_READONLY_PROPERTY(bool, cancelable)
    // Percent done, 0 to 100.
    KX_READONLY_PROPERTY(double, progress)
    KX_READONLY_PROPERTY(bool, isCanceled)

public:
    ProgressObject(const QString& title, const QString& message, QObject* parent = nullptr);

signals:
    void cancel();
    void finished();
    void readyForDelete();
};

class TextInputObject : public QuestionObject
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, inputText)
    KX_READONLY_PROPERTY(QString, placeholder)

public:
    TextInputObject(const QString& title, const QString& message, QObject* parent = nullptr);

signals:
    void finished(QuestionObject::Result result, const QString& text);
};

class ListSelectionObject : public QObject
{
    Q_OBJECT
public:
    enum SelectionMode { SM_SingleSelection = 0, SM_MultiSelection = 1 };
    Q_ENUM(SelectionMode)

private:
    KX_READONLY_PROPERTY(QString, title)
    KX_READONLY_PROPERTY(QString, message)
    KX_READONLY_PROPERTY(ListSelectionObject::SelectionMode, selectionMode)
    KX_READONLY_POINTER_PROPERTY(KeyValueItemList, rows)
    KX_READONLY_POINTER_PROPERTY(SortedKeyValueItemList, sortedRows)
    // Row of `rows` to preselect; -1 for none in particular.
    KX_READONLY_PROPERTY(int, selectedIndex)

public:
    ListSelectionObject(const QString& title, ListSelectionObject::SelectionMode selectionMode,
                        QObject* parent = nullptr);

signals:
    void finished(bool canceled);
    void finishedSingle(KeyValueItem* selectedItem);
};

// One file-type filter of a file dialog: a display name and wildcard patterns ("*.jpg").
struct FilePickerExtension
{
    QString name;
    QStringList patterns;

    bool operator==(const FilePickerExtension& other) const
    {
        return name == other.name && patterns == other.patterns;
    }
    bool operator!=(const FilePickerExtension& other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(FilePickerExtension)
using FilePickerExtensionList = QList<FilePickerExtension>;
using StringSet = QSet<QString>;

class FilePickerObject : public QObject
{
    Q_OBJECT
public:
    enum FileSelectionMode { FSM_Single = 0, FSM_Multi = 1, FSM_Save = 2, FSM_Dir = 3 };
    Q_ENUM(FileSelectionMode)
    enum FileType {
        FT_Generic = 0,
        FT_Image = 1,
        FT_Track = 2,
        FT_Map = 3,
        FT_MapStyle = 4,
        FT_CapturePhoto = 5,
        FT_Audio = 6,
    };
    Q_ENUM(FileType)

private:
    KX_READONLY_PROPERTY(FilePickerObject::FileSelectionMode, selectionMode)
    KX_READONLY_PROPERTY(QString, title)
    KX_READONLY_PROPERTY(QString, startPath)
    KX_READONLY_PROPERTY(QString, suggestedFilename)
    KX_READONLY_PROPERTY(FilePickerExtensionList, extensions)
    KX_READONLY_PROPERTY(bool, persistentFile)
    KX_READONLY_PROPERTY(FilePickerObject::FileType, fileType)
    KX_READONLY_PROPERTY(bool, skipSelectionDialog)
    KX_READONLY_PROPERTY(StringSet, nonPersistentExtensions)

public:
    explicit FilePickerObject(QObject* parent = nullptr);

    // A new object without parent, owned by the caller.
    static FilePickerObject* create(const QString& title, const QString& startPath,
                                    const QList<FilePickerExtension>& extensions,
                                    FilePickerObject::FileSelectionMode selectionMode);

    // "Name (*.a *.b);;Other (*.c)" for a file dialog; empty for no extensions.
    QString filterString() const;

    // The suffix of every pattern from its first dot on (".jpg", or "jpg" withoutDot);
    // a pattern without a dot is taken whole.
    static QStringList extensionSuffixes(const QList<FilePickerExtension>& extensions, bool withoutDot);

    // The program's standard filter lists, named with the current shared strings.
    static QList<FilePickerExtension> scriptExtensions(bool withAllFiles);
    static QList<FilePickerExtension> mediaExtensions(bool withAllFiles);
    static QList<FilePickerExtension> scriptAndMediaExtensions(bool withAllFiles);

signals:
    void pickingFinished(const QStringList& result = QStringList());
};

Q_DECLARE_METATYPE(FilePickerExtensionList)
