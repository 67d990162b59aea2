// The Theta's settings page: the camera's options as choice and number fields, filled from
// "camera.getOptions" replies, then Info, the camera time and reset. Every reply updates the
// same fields in place; a change made by the user goes to the camera at once.
#include "cameras/ricoh/ricohthetascamera.h"

#include "cameras/ricoh/ricohlog.h"
#include "common/helpers.h"
#include "common/redact.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

// Which models get a choice field. ThetaSOnly means every model that is not the V, because
// initOptionNames only tests whether the model is the V.
enum Models { AllModels, ThetaSOnly, ThetaVOnly };

// One row of kChoiceOptions: the camera's option name and the models whose page shows it.
struct ChoiceOption {
    const char* name;
    Models models;
};

// Choice fields in page order.
const ChoiceOption kChoiceOptions[] = {
    {"captureMode", AllModels},    {"exposureCompensation", AllModels}, {"exposureProgram", AllModels},
    {"fileFormat", AllModels},     {"_filter", AllModels},              {"_HDMIreso", ThetaSOnly},
    {"iso", AllModels},            {"shutterSpeed", AllModels},         {"whiteBalance", AllModels},
    {"exposureDelay", AllModels},  {"previewFormat", AllModels},        {"videoStitching", ThetaVOnly},
    {"_wlanFrequency", ThetaVOnly}, {"_networkType", ThetaVOnly},       {"offDelay", AllModels},
    {"sleepDelay", AllModels},
};

// One row of kNumberOptions: the option name, and the range and step its IntInputField gets when
// it is created. Later replies never change these limits.
struct NumberOption {
    const char* name;
    int minimum;
    int maximum;
    int step;
};

// Number fields with their fixed ranges, in page order.
const NumberOption kNumberOptions[] = {
    {"_shutterVolume", 0, 100, 10},
    {"captureInterval", 5, 3600, 10},
    {"captureNumber", 0, 9999, 1},
    {"_colorTemperature", 2500, 10000, 100},
};

// Asked for before the choice options (their Support lists too).
const char* const kLeadingNumberOptions[] = {"captureNumber", "captureInterval", "_colorTemperature", "_shutterVolume"};

const QLatin1String kPreviewFormat("previewFormat");
const QLatin1String kFileFormat("fileFormat");
const QLatin1String kExposureProgram("exposureProgram");
const QLatin1String kShutterSpeed("shutterSpeed");
// Appended to an option name to form the name of its list of allowed values; for example "iso"
// gives "isoSupport". initOptionNames requests both, and updateChoiceField reads both.
const QLatin1String kSupportSuffix("Support");

// A number in its shortest decimal form: 100, -0.3, 0.00015625.
QString numberText(double value)
{
    // Whole numbers print without a fraction, so 100.0 becomes "100". The 1e15 bound keeps the
    // qlonglong cast in range. NaN fails the floor test and infinity fails the bound, so both fall
    // through to the shortest 'g' form. -0.3 also takes that path and prints as "-0.3".
    if (std::floor(value) == value && std::fabs(value) < 1e15)
        return QString::number(qlonglong(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The plain text of a value that came from the camera.
QString valueText(const QVariant& value)
{
    // Every numeric type goes through numberText, so an integer 5 and a double 5.0 print the same
    // "5". Objects and arrays print as compact JSON. Anything else, such as a string or bool, uses
    // QVariant's own text.
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return numberText(value.toDouble());
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantList:
        return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

// Formats that are objects are matched by their text, so that a reply's object that equals a
// row's in content, whatever its member order, selects that row.
bool matchesByText(const QString& optionName)
{
    // The label of these formats shows only width, height, framerate or type and codec. Two
    // objects that agree on those members therefore compare equal, whatever else they hold.
    return optionName == kPreviewFormat || optionName == kFileFormat;
}

QVariant comparable(const QString& optionName, const QVariant& value)
{
    // Every other option is compared by its QVariant value as it stands.
    return matchesByText(optionName) ? QVariant(RicohThetaSCamera::optionValueLabel(optionName, value)) : value;
}

} // namespace

void RicohThetaSCamera::initOptionNames()
{
    // Only the V is told apart. For example, on an S or SC "_HDMIreso" is kept and
    // "videoStitching", "_wlanFrequency" and "_networkType" are dropped; on a V it is the other
    // way round.
    const bool isV = constructedModelId() == CameraModel::RicohThetaV;
    m_selectableOptionNames.clear();
    for (const ChoiceOption& option : kChoiceOptions) {
        // For a ThetaVOnly row this is true only on a V. For a ThetaSOnly row it is true only on
        // other models.
        if (option.models == AllModels || (option.models == ThetaVOnly) == isV)
            m_selectableOptionNames.append(QLatin1String(option.name));
    }

    QStringList settable;
    for (const char* name : kLeadingNumberOptions)
        settable.append(QLatin1String(name));
    // The leading number options come first in both lists, followed by the choice options in page
    // order.
    settable += m_selectableOptionNames;

    m_requestedOptionNames.clear();
    m_supportOptionNames.clear();
    // Each settable option is requested together with its Support list. The two lists stay the
    // same length, and index i in one matches index i in the other.
    for (const QString& name : qAsConst(settable)) {
        m_requestedOptionNames.append(name);
        m_supportOptionNames.append(name + kSupportSuffix);
    }
    // Values without a field: counters, the Info text, and a few asked for but unused.
    m_requestedOptionNames.append(QStringLiteral("_latestEnabledExposureDelayTime"));
    // The two channel and time values are asked for only on the model whose page has a use for
    // them. They get no Support entry and no field.
    if (!isV)
        m_requestedOptionNames.append(QStringLiteral("_wlanChannel"));
    m_requestedOptionNames.append(QStringLiteral("remainingSpace"));
    m_requestedOptionNames.append(QStringLiteral("dateTimeZone"));
    m_requestedOptionNames.append(QStringLiteral("totalSpace"));
    m_requestedOptionNames.append(QStringLiteral("remainingPictures"));
    m_requestedOptionNames.append(QStringLiteral("remainingVideoSeconds"));
    if (isV)
        m_requestedOptionNames.append(QStringLiteral("_maxRecordableTime"));
}

QStringList RicohThetaSCamera::requestedOptionNames() const
{
    // The stored list is a QVariantList so it can go straight into the request body. This converts
    // it back to plain strings for callers.
    QStringList names;
    for (const QVariant& name : m_requestedOptionNames)
        names.append(name.toString());
    return names;
}

QStringList RicohThetaSCamera::supportOptionNames() const
{
    QStringList names;
    for (const QVariant& name : m_supportOptionNames)
        names.append(name.toString());
    return names;
}

QString RicohThetaSCamera::optionLabel(const QString& optionName)
{
    // Built once, on the first call. A name that is missing from the table falls back to itself.
    static const QHash<QString, QString> labels = {
        {QStringLiteral("captureMode"), QStringLiteral("Capture mode")},
        {QStringLiteral("exposureCompensation"), QStringLiteral("Exposure compensation")},
        {QStringLiteral("exposureProgram"), QStringLiteral("Exposure program")},
        {QStringLiteral("fileFormat"), QStringLiteral("File format")},
        {QStringLiteral("_filter"), QStringLiteral("Filter")},
        {QStringLiteral("_HDMIreso"), QStringLiteral("HDMI resolution")},
        {QStringLiteral("iso"), QStringLiteral("ISO")},
        {QStringLiteral("shutterSpeed"), QStringLiteral("Shutter speed")},
        {QStringLiteral("whiteBalance"), QStringLiteral("White balance")},
        {QStringLiteral("captureNumber"), QStringLiteral("Capture number")},
        {QStringLiteral("captureInterval"), QStringLiteral("Capture interval")},
        {QStringLiteral("exposureDelay"), QStringLiteral("Exposure delay")},
        {QStringLiteral("_colorTemperature"), QStringLiteral("Color temperature")},
        {QStringLiteral("_maxRecordableTime"), QStringLiteral("Max. recordable time (s)")},
        {QStringLiteral("previewFormat"), QStringLiteral("Preview format")},
        {QStringLiteral("videoStitching"), QStringLiteral("Video stitching")},
        {QStringLiteral("_wlanFrequency"), QStringLiteral("WLAN frequency")},
        {QStringLiteral("offDelay"), QStringLiteral("Power off delay")},
        {QStringLiteral("_shutterVolume"), QStringLiteral("Shutter volume")},
        {QStringLiteral("sleepDelay"), QStringLiteral("Sleep delay")},
        {QStringLiteral("_latestEnabledExposureDelayTime"), QStringLiteral("Last exposure delay")},
        {QStringLiteral("_wlanChannel"), QStringLiteral("WLAN channel")},
        {QStringLiteral("remainingSpace"), QStringLiteral("Remaining space")},
        {QStringLiteral("dateTimeZone"), QStringLiteral("Date and time")},
        {QStringLiteral("totalSpace"), QStringLiteral("Total space")},
        {QStringLiteral("remainingPictures"), QStringLiteral("Remaining pictures")},
        {QStringLiteral("remainingVideoSeconds"), QStringLiteral("Remaining video seconds")},
        {QStringLiteral("_networkType"), QStringLiteral("Wifi mode")},
    };
    return labels.value(optionName, optionName);
}

QString RicohThetaSCamera::optionValueLabel(const QString& optionName, const QVariant& value)
{
    // {"width":1920,"height":960,"framerate":8} becomes "1920x960 (8)". A missing member prints as
    // the text of an invalid QVariant.
    if (optionName == kPreviewFormat) {
        const QVariantMap format = value.toMap();
        return QStringLiteral("%1x%2 (%3)")
            .arg(valueText(format.value(QStringLiteral("width"))), valueText(format.value(QStringLiteral("height"))),
                 valueText(format.value(QStringLiteral("framerate"))));
    }
    // {"type":"jpeg","width":5376,"height":2688} becomes "5376x2688 (jpeg)". With a "_codec"
    // member, the codec text follows the type inside the parentheses.
    if (optionName == kFileFormat) {
        const QVariantMap format = value.toMap();
        const QString size = QStringLiteral("%1x%2").arg(valueText(format.value(QStringLiteral("width"))),
                                                         valueText(format.value(QStringLiteral("height"))));
        const QString type = valueText(format.value(QStringLiteral("type")));
        if (format.contains(QStringLiteral("_codec")))
            return QStringLiteral("%1 (%2, %3)").arg(size, type, valueText(format.value(QStringLiteral("_codec"))));
        return QStringLiteral("%1 (%2)").arg(size, type);
    }
    // The four known program codes get names. Any other code prints as its number, so a value the
    // camera adds later still shows.
    if (optionName == kExposureProgram) {
        const double program = value.toDouble();
        if (program == 1)
            return QStringLiteral("Manual");
        if (program == 2)
            return QStringLiteral("Normal");
        if (program == 4)
            return QStringLiteral("Shutter priority");
        if (program == 9)
            return QStringLiteral("ISO priority");
        return valueText(value);
    }
    // Printed with eight decimals, then the trailing zeros and a bare point are removed. So 0.5
    // becomes "0.5", 1 becomes "1", 10 stays "10" and 0.00015625 is kept in full.
    if (optionName == kShutterSpeed && value.canConvert<double>()) {
        static const QRegularExpression trailingZeros(QStringLiteral("\\.?0+$"));
        return QString::asprintf("%0.8f", value.toDouble()).remove(trailingZeros);
    }
    return valueText(value);
}

void RicohThetaSCamera::getSettingValues()
{
    // A reply to an earlier connection (one still out when it ended) must neither fill nor end
    // the page of the next one.
    const int generation = m_connectionGeneration;
    // One request reads the current values and the allowed-value lists together, so the page is
    // built from a single consistent reply.
    getCameraOptions(m_requestedOptionNames + m_supportOptionNames,
                     [this, generation](const QJsonObject& reply, const QString& errorText) {
                         if (generation != m_connectionGeneration) {
                             qCDebug(lcRicoh) << "Camera" << name() << ": options of an earlier connection ignored";
                             return;
                         }
                         updateSettingsPage(reply, errorText);
                     });
}

void RicohThetaSCamera::updateSettingsPage(const QJsonObject& reply, const QString& givenErrorText)
{
    // A reply that arrives after a disconnection would otherwise rebuild the page, or disconnect a
    // second time.
    if (connectionState() != CS_Connecting && connectionState() != CS_Connected)
        return;
    const QJsonValue optionsValue =
        reply.value(QLatin1String("results")).toObject().value(QLatin1String("options"));
    QString errorText = givenErrorText;
    // A reply without the options read nothing: the connection would wait for them for good.
    if (errorText.isEmpty() && !optionsValue.isObject()) {
        qCDebug(lcRicoh).noquote() << "Camera" << name() << ": options reply without options:"
                                   << QJsonDocument(reply).toJson(QJsonDocument::Compact).left(256);
        errorText = tr("The camera's options reply held no options.");
    }
    // The error may come from the transport, from the camera, or from the missing options detected
    // above. All three take the same path.
    if (!errorText.isEmpty()) {
        // While connected the options are read beside every state poll: one that fails or
        // comes too late is one failure toward the poll's tolerance, not a lost camera.
        // While the camera has no session (the last try at a new one failed) a read fails for
        // that cause, which the sessions' count holds already.
        if (connectionState() == CS_Connected) {
            // If session failures are already being counted, this failure has the same cause, and
            // counting it here would count it twice.
            if (m_failureCounts[SessionFailures] == 0)
                countFailure(OptionsFailures, redactSecrets(errorText));
            return;
        }
        qCDebug(lcRicoh).noquote() << "Camera" << name() << ": Connection error: " << errorText;
        // Read before disconnectFromCamera, which changes the state.
        const bool wasConnecting = connectionState() == CS_Connecting;
        setConnectionLossReason(errorText);
        disconnectFromCamera();
        // A connection that never came up is the user's to hear about; a lost one shows in
        // the camera's state.
        if (wasConnecting)
            emit showMessageDialog(tr("Connection error"), getConnectionErrorString() + QStringLiteral("\n\n") + errorText);
        return;
    }
    const QJsonObject options = optionsValue.toObject();
    // Only the options count is cleared. State polls and sessions keep their own counts.
    m_failureCounts[OptionsFailures] = 0;
    rememberOptionTypes(options);
    noteSelfTimerDelay(options);

    // Stored only for the Info dialog. If a reply lacks one of them, the last known figure is
    // kept.
    for (const char* key : {"remainingSpace", "totalSpace"}) {
        if (options.contains(QLatin1String(key)))
            m_optionValues.insert(QLatin1String(key), options.value(QLatin1String(key)).toVariant());
    }
    if (options.contains(QLatin1String("remainingPictures")))
        update_remainingPhotos(options.value(QLatin1String("remainingPictures")).toInt());
    if (options.contains(QLatin1String("remainingVideoSeconds"))) {
        // Seconds, as the state poll's "_recordableTime" gives the same figure: one unit for
        // the property whichever reply came last. Kept within the property's range.
        const qint64 seconds = options.value(QLatin1String("remainingVideoSeconds")).toVariant().toLongLong();
        // The value is clamped to 0..INT_MAX, so 5000000000 becomes INT_MAX and a negative value
        // becomes 0, instead of wrapping when cast to int.
        update_remainingRecordingDuration(int(qBound<qint64>(0, seconds, std::numeric_limits<int>::max())));
    }

    // Captured before any field is added. The buttons are appended only on the first filling,
    // after the fields that reply created.
    const bool wasEmpty = m_settingsFields->isEmpty();
    for (const QString& optionName : qAsConst(m_selectableOptionNames))
        updateChoiceField(optionName, options);
    for (const NumberOption& option : kNumberOptions) {
        const QString optionName = QLatin1String(option.name);
        if (options.contains(optionName))
            addIntSelectionField(options.value(optionName).toInt(), optionName, option.minimum, option.maximum,
                                 option.step);
    }
    if (wasEmpty)
        appendPageButtons();
    // While the camera is still connecting, the first good options reply is what starts the status
    // timer. A failed reply leaves the method above.
    if (connectionState() == CS_Connecting)
        startStatusTimer();
}

void RicohThetaSCamera::updateChoiceField(const QString& optionName, const QJsonObject& options)
{
    const QString supportName = optionName + kSupportSuffix;
    // An option that comes without its Support list gets no field. It also keeps no selection
    // update, even if the option's value is present.
    if (!options.contains(supportName))
        return;
    // The QPointer becomes null if the field was deleted, and qobject_cast gives null for a field
    // of another type. In either case a new combo box is created and registered.
    auto* field = qobject_cast<ComboBoxField*>(m_optionFields.value(optionName).data());
    if (!field) {
        field = new ComboBoxField(optionLabel(optionName), nullptr);
        m_settingsFields->append(field);
        m_optionFields.insert(optionName, field);
        connect(field, &ComboBoxField::currentIndexChanged, this, [this, optionName] { onChoiceChanged(optionName); });
    }

    const QVariantList support = options.value(supportName).toArray().toVariantList();
    KeyValueItemList* rows = field->rows();
    // Rows are rebuilt only when the allowed values differ in count or in any value. An unchanged
    // list keeps the rows and the current selection.
    bool same = rows->count() == support.size();
    for (int i = 0; same && i < support.size(); ++i)
        same = comparable(optionName, rows->itemAt(i)->value()) == comparable(optionName, support.at(i));
    if (!same) {
        // Only these two options get a payload. It maps "Label (value label)" to "name:value"; for
        // example "Shutter speed (0.5)" maps to "shutterSpeed:0.5".
        const bool withDetails = optionName == kExposureProgram || optionName == kShutterSpeed;
        QOrderedVariantMap details;
        // A view of the rows may move its selection while they are replaced; that is no choice
        // of the user's and is not sent.
        field->setDoNotSend(true);
        rows->clear();
        for (const QVariant& entry : support) {
            const QString label = optionValueLabel(optionName, entry);
            if (withDetails)
                details.insert(QStringLiteral("%1 (%2)").arg(field->label(), label),
                               QStringLiteral("%1:%2").arg(optionName, valueText(entry)));
            rows->append(new KeyValueItem(label, entry));
        }
        field->update_payload(details);
        field->setDoNotSend(false);
    }

    // If the reply has the list but not the value, the rows are refreshed and the selection is
    // left alone.
    if (!options.contains(optionName))
        return;
    const QVariant current = comparable(optionName, options.value(optionName).toVariant());
    const KeyValueItem* selected = field->currentItem();
    // The selection is set only when it differs, so replies that agree with the page do not move
    // the combo box.
    if (selected && comparable(optionName, selected->value()) == current)
        return;
    // If no row matches the camera's value, the old selection stays.
    for (int i = 0; i < rows->count(); ++i) {
        if (comparable(optionName, rows->itemAt(i)->value()) == current) {
            field->setDoNotSend(true);
            field->set_currentIndex(i);
            field->setDoNotSend(false);
            return;
        }
    }
}

void RicohThetaSCamera::onChoiceChanged(const QString& optionName)
{
    auto* field = qobject_cast<ComboBoxField*>(m_optionFields.value(optionName).data());
    // doNotSend is set while the page itself changes the field. A change made by a reply is
    // therefore not sent back to the camera.
    if (!field || field->doNotSend())
        return;
    const KeyValueItem* row = field->currentItem();
    if (!row)
        return;
    QVariantMap options;
    options.insert(optionName, row->value());
    // Errors are only logged here. done is answered from the reply, so whoever waits on the call
    // hears the result.
    const auto send = [this, options](const CommandCallback& done) {
        setCameraOptions(options, [this, done](const QJsonObject& reply, const QString& errorText) {
            logSettingError(QStringLiteral("camera.setOptions"), reply, errorText);
            answerFromReply(done, reply, errorText);
        });
    };
    // Options other than the capture mode go out at once, with no one waiting for the answer.
    if (optionName != QLatin1String("captureMode")) {
        send(CommandCallback());
        return;
    }
    // The capture mode goes once a Record or Stop asked before it is answered, as a mode
    // change does.
    m_captureOrder.call(CommandCallback(), [this, send](const CommandCallback& done) {
        // The mode is sent only if refuseUnlessConnected returns false. If it refuses, done is
        // answered by that call instead.
        if (!refuseUnlessConnected(done))
            send(done);
    });
}

void RicohThetaSCamera::addIntSelectionField(int value, const QString& optionName, int minimum, int maximum, int stepSize)
{
    // Like the choice fields, each number field is created once and then only updated.
    auto* field = qobject_cast<IntInputField*>(m_optionFields.value(optionName).data());
    if (!field) {
        field = new IntInputField(optionLabel(optionName), 0, nullptr);
        m_settingsFields->append(field);
        m_optionFields.insert(optionName, field);
        // Range and step are set only when the field is created. The same fixed values from
        // kNumberOptions are used every time.
        field->update_minimum(minimum);
        field->update_stepSize(stepSize);
        field->update_maximum(maximum);
        connect(field, &IntInputField::valueChanged, this, [this, optionName] { onNumberChanged(optionName); });
    }
    // Set only when the value differs, and with sending off, so a reply never echoes the camera's
    // own value back to it.
    if (field->value() != value) {
        field->setDoNotSend(true);
        field->set_value(value);
        field->setDoNotSend(false);
    }
}

void RicohThetaSCamera::onNumberChanged(const QString& optionName)
{
    auto* field = qobject_cast<IntInputField*>(m_optionFields.value(optionName).data());
    if (!field || field->doNotSend())
        return;
    QVariantMap options;
    options.insert(optionName, field->value());
    // A refused value is only logged. The field keeps the user's value until the next options
    // reply sets the camera's value back.
    setCameraOptions(options, [this](const QJsonObject& reply, const QString& errorText) {
        logSettingError(QStringLiteral("camera.setOptions"), reply, errorText);
    });
}

void RicohThetaSCamera::appendPageButtons()
{
    auto* info = new ButtonField(tr("Info"), nullptr);
    connect(info, &ButtonField::clicked, this, [this] {
        requestCameraInfo([this](const QJsonObject& reply, const QString& errorText) { showCameraInfo(reply, errorText); });
    });
    m_settingsFields->append(info);

    // Only the V has the Wifi client set-up and login buttons.
    if (constructedModelId() == CameraModel::RicohThetaV) {
        auto* wifiSetup = new ButtonField(tr("Wifi client setup"), nullptr);
        connect(wifiSetup, &ButtonField::clicked, this, &RicohThetaSCamera::showWifiSetting);
        m_settingsFields->append(wifiSetup);
        auto* wifiLogin = new ButtonField(tr("Wifi credentials"), nullptr);
        connect(wifiLogin, &ButtonField::clicked, this, &RicohThetaSCamera::showWifiCredentials);
        m_settingsFields->append(wifiLogin);
    }

    // The field starts at the computer's current time. It does not show the camera's
    // "dateTimeZone".
    auto* cameraTime = new DateTimeField(tr("Camera time"), QDateTime::currentDateTime(), nullptr);
    cameraTime->set_showNowButton(true);
    cameraTime->set_showSetButton(true);
    connect(cameraTime, &DateTimeField::dateTimeChanged, this, &RicohThetaSCamera::onCameraTimeChanged);
    m_settingsFields->append(cameraTime);

    auto* reset = new ButtonField(tr("Reset camera"), nullptr);
    connect(reset, &ButtonField::clicked, this, [this] {
        QVariantMap body;
        body.insert(QStringLiteral("name"), QStringLiteral("camera.reset"));
        // The reply is only checked for an error to log. The page is not refreshed afterwards.
        executeCommand(body, [this](const QJsonObject& reply, const QString& errorText) {
            logSettingError(QStringLiteral("camera.reset"), reply, errorText);
        });
    });
    m_settingsFields->append(reset);
}

void RicohThetaSCamera::onCameraTimeChanged(const QDateTime& dateTime)
{
    // An invalid date sends nothing.
    if (!dateTime.isValid())
        return;
    const QDateTime local = dateTime.toLocalTime();
    // Seconds east of UTC; an offset of 0 gets a '+'. The sign goes in front and qAbs gives the
    // helper a positive span in milliseconds; for example -3600 becomes '-' and 3600000.
    const int offset = local.offsetFromUtc();
    const QString text = local.toString(QStringLiteral("yyyy:MM:dd hh:mm:ss")) + (offset >= 0 ? QLatin1Char('+') : QLatin1Char('-'))
                         + formatHoursMinutes(qint64(qAbs(offset)) * 1000);
    QVariantMap options;
    options.insert(QStringLiteral("dateTimeZone"), text);
    setCameraOptions(options, [this](const QJsonObject& reply, const QString& errorText) {
        logSettingError(QStringLiteral("camera.setOptions"), reply, errorText);
    });
}

void RicohThetaSCamera::showCameraInfo(const QJsonObject& reply, const QString& errorText)
{
    // The dialog still opens on an error. It shows whatever members the reply has, which may be
    // none.
    if (!errorText.isEmpty())
        qCDebug(lcRicoh).noquote() << "Camera" << name() << ": Error: " << errorText;
    static const QPair<const char*, const char*> captions[] = {
        {"model", "Model: "},
        {"serialNumber", "Serial number: "},
        {"firmwareVersion", "Firmware version: "},
        {"_wlanMacAddress", "WLAN MAC: "},
        {"_bluetoothMacAddress", "Bluetooth MAC: "},
    };
    QString text;
    for (const auto& caption : captions) {
        // These members are read from the top level of the reply to requestCameraInfo, not from
        // "results".
        if (reply.contains(QLatin1String(caption.first)))
            text += QLatin1String(caption.second) + valueText(reply.value(QLatin1String(caption.first)).toVariant())
                    + QLatin1Char('\n');
    }
    // The space figures come from the last options reply that held them. Until one did, they are
    // left out.
    if (m_optionValues.contains(QStringLiteral("remainingSpace")))
        text += QStringLiteral("Remaining space: ")
                + formatFileSize(m_optionValues.value(QStringLiteral("remainingSpace")).toLongLong()) + QLatin1Char('\n');
    if (m_optionValues.contains(QStringLiteral("totalSpace")))
        text += QStringLiteral("Total space: ")
                + formatFileSize(m_optionValues.value(QStringLiteral("totalSpace")).toLongLong()) + QLatin1Char('\n');
    emit showMessageDialog(tr("Info"), text);
}

void RicohThetaSCamera::logSettingError(const QString& what, const QJsonObject& reply, const QString& errorText) const
{
    // Success logs nothing. A failure logs the error text together with the whole reply in compact
    // form.
    if (errorText.isEmpty())
        return;
    qCDebug(lcRicoh).noquote() << "Camera" << name() << ":" << what << "Error: " << errorText
                               << QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
