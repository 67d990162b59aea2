// The pages the camera base builds itself (options, controls) and the saving of a camera
// when its options page ends.
#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/cameralog.h"
#include "common/globalsettings.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "storage/databasemanager.h"

#include <QColor>
#include <QSet>

namespace {

// Both the new-camera and the existing-camera options dialogs use this fixed size.
const QSize kOptionsPageSize(600, 600);

// Glyphs of the icon font shown on the control buttons.
constexpr int kGlyphRecord = 0xF111;
constexpr int kGlyphStop = 0xF0C8;
constexpr int kGlyphTag = 0xF00C;
constexpr int kGlyphPowerOff = 0xF011;
constexpr int kGlyphPowerOn = 0xF1E6;
constexpr int kGlyphSettings = 0xF085;
constexpr int kGlyphPreview = 0xF03E;
constexpr int kGlyphMedia = 0xF1C5;

// The control buttons send commands that must be given a callback; their results are dropped here.
void ignoreResult(AppConstants::CommandResult, const QString&, const QByteArray&)
{
}

// Builds the icon description a button expects: the glyph code under "name", plus "color" only
// when a valid colour is given. The default QColor is invalid, so it adds no colour.
QVariantMap glyph(int code, const QColor& color = QColor())
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), code);
    if (color.isValid())
        map.insert(QStringLiteral("color"), color);
    return map;
}

} // namespace

// Fills a new field list with either the options or the controls, wires its Save and Cancel to end
// the page, asks the UI to show it and returns it. `cancelable` decides both whether the dialog
// offers Cancel and what a cancel reports.
GenericFieldList* AbstractCamera::openPage(const QString& pageName, bool optionsPage, bool cancelable,
                                           bool modal, const QSize& size)
{
    auto* fields = new GenericFieldList(this);
    if (optionsPage)
        populateCameraOptions(fields);
    else
        populateCameraControls(fields);

    // The list is deleted with deleteLater once either button ends the page; the guard keeps
    // `finish` from touching it after that.
    QPointer<GenericFieldList> guard(fields);
    auto finish = [guard] {
        if (guard) {
            emit guard->editingFinished();
            guard->deleteLater();
        }
    };
    // Save always reports the options as not canceled.
    connect(fields, &GenericFieldList::save, this, [this, optionsPage, finish] {
        if (optionsPage)
            emit cameraOptionsFinished(false);
        finish();
    });
    connect(fields, &GenericFieldList::cancel, this, [this, optionsPage, cancelable, finish] {
        // A canceled new camera is deleted later by the saving step; the list goes first.
        // A page without Cancel has nothing to cancel: its fields already changed the
        // camera, so leaving it by Escape or the close box stores them as Ok does.
        if (optionsPage)
            emit cameraOptionsFinished(cancelable);
        finish();
    });
    // The title joins the page and the camera name, e.g. "Camera options: Front door".
    emit showFieldEditDialog(pageName + QStringLiteral(": ") + m_name, fields, cancelable, modal, size);
    return fields;
}

void AbstractCamera::addNewCameraUI()
{
    // For a new camera the page is cancelable, so Cancel reports true and the saving step deletes
    // the camera.
    openPage(tr("Camera options"), true, true, true, kOptionsPageSize);
}

void AbstractCamera::showCameraOptionsUI()
{
    // An existing camera's page has no Cancel, so any way out reports false and the camera is
    // stored.
    openPage(tr("Camera options"), true, false, true, kOptionsPageSize);
}

void AbstractCamera::showCameraControls()
{
    // The controls page is non-modal and gets an empty size.
    openPage(tr("Camera controls"), false, false, false, QSize());
}

void AbstractCamera::populateCameraOptions(GenericFieldList* fields)
{
    // The post-connect action is offered only on mobile platforms. There is one row per
    // ConnectedTarget value, from CT_DoNothing up to but not including CT_LAST_ENTRY, and each row
    // keeps its enum value.
    if (GlobalSettings::instance()->isMobilePlatform()) {
        auto* target = new ComboBoxField(tr("Post connect action"), nullptr);
        for (int value = CT_DoNothing; value < CT_LAST_ENTRY; ++value)
            target->rows()->append(new KeyValueItem(getConnectedTargetString(static_cast<ConnectedTarget>(value)),
                                                    value, nullptr));
        target->set_currentIndex(static_cast<int>(m_connectedTarget));
        QPointer<ComboBoxField> guard(target);
        // The value is read from the chosen row, not from the index. The guard skips the signal if
        // the field is already gone.
        connect(target, &ComboBoxField::currentIndexChanged, this, [this, guard](int) {
            if (!guard)
                return;
            if (KeyValueItem* row = guard->currentItem())
                update_connectedTarget(static_cast<ConnectedTarget>(row->value().toInt()));
        });
        fields->append(target);
    }

    auto* autoConnectField = new CheckboxField(tr("Auto connect on start"), m_autoConnect, nullptr);
    // The fields write to the camera as they change, not on Save; this is why leaving a
    // non-cancelable page keeps the edits.
    connect(autoConnectField, &CheckboxField::checkedChanged, this, &AbstractCamera::update_autoConnect);
    fields->append(autoConnectField);

    auto* nameField = new TextInputField(tr("Camera name"), m_name, nullptr);
    connect(nameField, &TextInputField::textChanged, this, &AbstractCamera::update_name);
    fields->append(nameField);
}

void AbstractCamera::populateCameraControls(GenericFieldList* fields)
{
    // Mode selector over the camera's own mode list.
    auto* selector = new ComboBoxField(QString(), nullptr);
    // The selector lists the camera's own modes and starts at the camera's current mode.
    selector->update_rows(m_cameraModes);
    selector->set_currentIndex(m_currentCameraModeIndex);
    // The payload tells a script writer the index of each mode; it follows a driver that
    // clears and refills its modes while the page is open.
    KeyValueItemList* modes = m_cameraModes;
    auto updatePayload = [selector, modes] {
        QOrderedVariantMap payload;
        for (int i = 0; i < modes->count(); ++i)
            payload.insert(modes->itemAt(i)->label() + QStringLiteral(", index"), i);
        selector->update_payload(payload);
    };
    updatePayload();
    connect(modes, &KeyValueItemList::countChanged, selector, updatePayload);
    connect(this, &AbstractCamera::currentCameraModeIndexChanged, selector, [selector](int index) {
        // The camera moved: follow it without sending the change back as a command.
        selector->setDoNotSend(true);
        selector->set_currentIndex(index);
        selector->setDoNotSend(false);
    });
    // A choice made by the user becomes a mode-change command. Updates that follow the camera set
    // doNotSend, so they are not sent back.
    connect(selector, &ComboBoxField::currentIndexChanged, this, [this, selector](int index) {
        if (!selector->doNotSend())
            changeCameraMode(index, ignoreResult);
    });
    fields->append(selector);

    // These give the starting enabled states; the `update` lambda below keeps them current.
    const bool connected = m_connectionState == CS_Connected;
    const bool disconnected = m_connectionState == CS_Disconnected;

    auto addButton = [fields](const QString& label, const QVariantMap& icon, bool enabled) {
        auto* button = new ButtonField(label, nullptr);
        button->update_iconData(icon);
        button->update_enabled(enabled);
        fields->append(button);
        return button;
    };

    ButtonField* record = addButton(tr("Record"), glyph(kGlyphRecord), connected && m_recordingState == RS_Idle);
    connect(record, &ButtonField::clicked, this, [this] { startRecording(ignoreResult); });
    ButtonField* stop = addButton(tr("Stop"), glyph(kGlyphStop), connected && m_recordingState != RS_Idle);
    connect(stop, &ButtonField::clicked, this, [this] { stopRecording(ignoreResult); });

    // Optional buttons stay null when the camera lacks the capability, and `update` checks for
    // that.
    ButtonField* tag = nullptr;
    if (m_hasTagMoment) {
        tag = addButton(tr("Tag moment"), glyph(kGlyphTag), connected && m_recordingState == RS_Video);
        connect(tag, &ButtonField::clicked, this, [this] { tagMoment(ignoreResult); });
    }
    ButtonField* powerOff = nullptr;
    if (m_hasPowerOff) {
        powerOff = addButton(tr("Power off"), glyph(kGlyphPowerOff, Qt::red), connected);
        connect(powerOff, &ButtonField::clicked, this, [this] { powerOffCamera(ignoreResult); });
    }
    ButtonField* powerOn = addButton(tr("Power on"), glyph(kGlyphPowerOn, Qt::green), disconnected);
    // Power on is enabled only while the camera is disconnected, and it starts a connection.
    connect(powerOn, &ButtonField::clicked, this, &AbstractCamera::connectToCamera);

    ButtonField* settings = addButton(tr("Camera settings"), glyph(kGlyphSettings), !disconnected);
    connect(settings, &ButtonField::clicked, this, &AbstractCamera::showSettings);
    ButtonField* preview = nullptr;
    if (m_hasLivePreview) {
        preview = addButton(tr("Live preview"), glyph(kGlyphPreview), !disconnected);
        connect(preview, &ButtonField::clicked, this, &AbstractCamera::showLivePreview);
    }
    ButtonField* media = nullptr;
    if (m_hasMediaBrowser) {
        media = addButton(tr("Media browser"), glyph(kGlyphMedia), !disconnected);
        connect(media, &ButtonField::clicked, this, &AbstractCamera::showMediaManager);
    }

    // The buttons are children of the list, and the connections end with it.
    auto update = [this, record, stop, tag, powerOff, powerOn, settings, preview, media] {
        const bool isConnected = m_connectionState == CS_Connected;
        const bool isDisconnected = m_connectionState == CS_Disconnected;
        record->update_enabled(isConnected && m_recordingState == RS_Idle);
        stop->update_enabled(isConnected && m_recordingState != RS_Idle);
        if (tag)
            tag->update_enabled(isConnected && m_recordingState == RS_Video);
        if (powerOff)
            powerOff->update_enabled(isConnected);
        powerOn->update_enabled(isDisconnected);
        settings->update_enabled(isConnected);
        if (preview)
            preview->update_enabled(isConnected);
        if (media)
            media->update_enabled(isConnected);
    };
    // `fields` is the context object, so these connections end when the page's list is deleted.
    connect(this, &AbstractCamera::connectionStateChanged, fields, update);
    connect(this, &AbstractCamera::recordingStateChanged, fields, update);
}

// Runs when the options page ends. A canceled camera that is not in the list is new, so it is
// deleted. A canceled camera already in the list keeps the changes its fields made.
void AbstractCamera::saveAfterOptions(bool canceled)
{
    if (m_isTemporaryCamera) {
        qCWarning(lcCameras) << "Temporary camera is not saved";
        return;
    }
    CameraListModel* list = CameraListModel::instance();
    if (canceled) {
        if (!list->contains(this))
            deleteLater();
        return;
    }
    if (!list->contains(this))
        list->addCamera(this);

    const QStringList others = list->getCameraNames(this);
    const QSet<QString> taken(others.begin(), others.end());
    QString candidate = m_name;
    // A clash adds a counter: if "Cam" and "Cam (1)" are taken, the name becomes "Cam (2)".
    for (int counter = 1; taken.contains(candidate); ++counter)
        candidate = QStringLiteral("%1 (%2)").arg(m_name, QString::number(counter));
    update_name(candidate);

    // A camera that was not stored must not look stored: the user hears why, and the camera
    // table marks it (CameraListModel) for as long as it has no stored row.
    DatabaseManager* db = DatabaseManager::instance();
    // An empty reason means the save worked. Otherwise it is the missing-database text or the
    // manager's last write error.
    const QString reason = !db ? tr("the database is not open") : db->saveItem(this) ? QString() : db->lastWriteError();
    if (reason.isEmpty())
        return;
    qCWarning(lcCameras).noquote() << "Camera" << m_name << "not stored:" << reason;
    // A positive row id means the camera was stored before, so only the changes are lost.
    // Otherwise the whole camera is lost when the program ends.
    emit showMessageDialog(tr("Camera not saved"),
                           dbRowId() > 0 ? tr("The changes to the camera \"%1\" could not be saved: %2.\n"
                                              "They are lost when the program ends.")
                                               .arg(m_name, reason)
                                         : tr("The camera \"%1\" could not be saved: %2.\n"
                                              "It can be used until the program ends, then it is gone.")
                                               .arg(m_name, reason));
}
