#pragma once

// Small helpers shared by the camera tests: a camera that records what is asked of it, and
// field lookups on the pages a camera emits.

#include "cameras/abstractcamera.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QSignalSpy>
#include <QStringList>

// A camera whose operations answer at once and count calls.
class StubCamera : public AbstractCamera
{
    Q_OBJECT
public:
    using AbstractCamera::AbstractCamera;

    void sendRawCommand(QString, int, const CommandCallback& cb, QVariantMap) override { ok(cb); }
    void sendCameraCommand(QString, const CommandCallback& cb) override { ok(cb); }
    void changeCameraMode(int mode, const CommandCallback& cb) override
    {
        modeRequests.append(mode);
        ok(cb);
    }
    void startRecording(const CommandCallback& cb) override { ++recordRequests; ok(cb); }
    void stopRecording(const CommandCallback& cb) override { ++stopRequests; ok(cb); }
    void tagMoment(const CommandCallback& cb) override { ok(cb); }
    void powerOffCamera(const CommandCallback& cb) override { ok(cb); }
    bool startLivePreview(const CommandCallback& cb, bool) override { ok(cb); return true; }
    void stopLivePreview(const CommandCallback& cb) override { ok(cb); }
    void refreshMediaItems(const CommandCallback& cb, bool) override { ok(cb); }
    void deleteMediaItem(MediaItem*, const CommandCallback& cb) override { ok(cb); }
    QString getLiveStreamUrl() override { return QString(); }

    // Flags are set by drivers' constructors; tests set them here.
    void setCapabilities(bool tag, bool power, bool preview, bool media)
    {
        update_hasTagMoment(tag);
        update_hasPowerOff(power);
        update_hasLivePreview(preview);
        update_hasMediaBrowser(media);
    }

    QList<int> modeRequests;
    int recordRequests = 0;
    int stopRequests = 0;
    int connectRequests = 0;

public slots:
    void showSettings() override {}
    void connectToCamera() override { ++connectRequests; }
    void disconnectFromCamera() override { update_connectionState(CS_Disconnected); }
    void requestStatusUpdate() override {}
    void startMediaDownload(MediaDownloadItem*) override {}

private:
    static void ok(const CommandCallback& cb)
    {
        if (cb)
            cb(AppConstants::CommandResult_Ok, QString(), QByteArray());
    }
};

// QSignalSpy records a field list only once its pointer type is known to the meta-type
// system; call before creating spies on showFieldEditDialog.
inline void registerPageTypes()
{
    qRegisterMetaType<GenericFieldList*>();
}

// The field list carried by the last showFieldEditDialog.
inline GenericFieldList* lastPage(const QSignalSpy& spy)
{
    if (spy.isEmpty())
        return nullptr;
    return spy.last().at(1).value<GenericFieldList*>();
}

template <class T = GenericField>
T* fieldByLabel(GenericFieldList* fields, const QString& label, int occurrence = 0)
{
    for (GenericField* field : fields->items()) {
        if (field->label() == label && occurrence-- == 0)
            return qobject_cast<T*>(field);
    }
    return nullptr;
}

inline QStringList buttonLabels(GenericFieldList* fields)
{
    QStringList labels;
    for (GenericField* field : fields->items()) {
        if (field->fieldType() == GenericField::FT_Button)
            labels.append(field->label());
    }
    return labels;
}

inline QStringList enabledButtons(GenericFieldList* fields)
{
    QStringList labels;
    for (GenericField* field : fields->items()) {
        if (field->fieldType() == GenericField::FT_Button && field->enabled())
            labels.append(field->label());
    }
    return labels;
}
