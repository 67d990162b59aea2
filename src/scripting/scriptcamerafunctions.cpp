// The camera functions of the script language. Cameras, the camera list and the model
// catalogue are GUI-thread objects: every read goes through an immediate step on the GUI
// thread, every change through a step posted kStepDelayMs later.
#include "scripting/scriptprocessor.h"

#include "cameras/abstractcamera.h"
#include "cameras/abstractipcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/sortedcameralistmodel.h"
#include "common/helpers.h"
#include "media/mediaitem.h"
#include "media/mediaitemmodel.h"
#include "scripting/scriptprocessor_p.h"

#include <QDateTime>
#include <QScriptContext>
#include <QScriptEngine>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Kept as one function because connectToCameraModel builds this text on the GUI thread and
// compares against it again on the worker, so both sides must produce identical strings for the
// same model.
QString unknownModelText(const QString& model)
{
    return QStringLiteral("The camera model '%1' was not found.").arg(model);
}

QString mediaNotFoundText(uint key)
{
    return QStringLiteral("The media item with key '%1' was not found.").arg(key);
}

// Why the camera cannot download or delete its item under key, empty when it can. The
// camera's state comes first: a camera empties its list when it drops, and a key read before
// the drop would otherwise be called unknown.
QString mediaItemRefusal(AbstractCamera* camera, uint key)
{
    // A dropped camera is reported as not connected before its key is checked. For example, a key
    // read while connected but asked for after the drop gets the connection text, not "not found".
    if (camera->connectionState() != AbstractCamera::CS_Connected)
        return AbstractCamera::notConnectedText();
    if (!camera->mediaItems()->getByKey(key))
        return mediaNotFoundText(key);
    return QString();
}

// The camera's media item under key, or null when the camera refuses it (it may have dropped
// since the lookup); the call is then answered with the reason.
MediaItem* claimMediaItem(AbstractCamera* camera, uint key, const std::shared_ptr<ScriptCall>& call)
{
    // The GUI thread may have changed the camera since the worker's lookup, so the check is
    // repeated here inside the posted step rather than trusting the lookup's answer.
    const QString refusal = mediaItemRefusal(camera, key);
    if (!refusal.isEmpty()) {
        call->answerError(refusal);
        return nullptr;
    }
    // Reached only when the refusal is empty, and that required getByKey to find the key a moment
    // ago, so this lookup returns that same item within the same step.
    return camera->mediaItems()->getByKey(key);
}

// Whether a recording state counts as the state a script waits for ("idle" or "recording").
bool recordingStateMatches(AbstractCamera::RecordingState state, const QString& wanted)
{
    // Only "idle" and "recording" can ever match. Any other word, such as "paused", never matches,
    // so a wait for it ends only by time-out or cancel.
    if (wanted == QLatin1String("idle"))
        return state == AbstractCamera::RS_Idle;
    if (wanted == QLatin1String("recording"))
        return state == AbstractCamera::RS_Video;
    return false;
}

// The slot by which a driver takes a login, if it has one (client-mode cameras).
void setCameraText(AbstractCamera* camera, const char* slot, const QString& value)
{
    // The slot name becomes a full signature, for example "update_authUsername(QString)". A driver
    // without that slot is skipped silently instead of failing the invocation.
    const QByteArray signature = QByteArray(slot) + "(QString)";
    if (camera->metaObject()->indexOfMethod(signature.constData()) < 0)
        return;
    // A direct invocation, so the driver's slot runs now, inside the GUI-thread step, before the
    // camera is told to connect.
    QMetaObject::invokeMethod(camera, slot, Qt::DirectConnection, Q_ARG(QString, value));
}

// One media entry in the order of its script object's properties.
QVariantList mediaEntry(MediaItem* item)
{
    const QDateTime created = item->dateTime();
    // Field order is key, readable name, size as a double, date text, whole seconds since the
    // epoch (12,345,678 ms gives 12,345), and URL. js_getMediaList reads the fields back by these
    // same positions.
    return QVariantList{
        QVariant(item->getKey()),
        item->getReadablename(false),
        double(item->fileSize()),
        created.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
        qint32(created.toMSecsSinceEpoch() / 1000),
        item->getUrl(),
    };
}

// Entries of a media list made per turn of the event loop while a script reads it.
constexpr int kMediaEntriesPerTurn = 2000;

// Answers the call with the entries of the camera's list, newest first (as the date-sorted
// view orders them: newer date, then the name further on, then list order). The order is
// taken at once; the entries, each a handful of strings, are made a share per turn, so that
// the program answers while a large card is read. Items removed meanwhile are left out.
void answerMediaEntriesInSteps(AbstractCamera* camera, const ScriptCallBridge::CallPtr& call)
{
    // Dates are read once into times, so the comparator does not call dateTime() again for every
    // comparison.
    const QList<MediaItem*>& listed = camera->mediaItems()->items();
    QVector<qint64> times(listed.size());
    QVector<int> order(listed.size());
    for (int i = 0; i < listed.size(); ++i) {
        times[i] = listed.at(i)->dateTime().toMSecsSinceEpoch();
        order[i] = i;
    }
    // The sort is stable, so items with equal date and equal name keep their list order.
    std::stable_sort(order.begin(), order.end(), [&listed, &times](int a, int b) {
        if (times.at(a) != times.at(b))
            return times.at(a) > times.at(b);
        // Names are compared as (b, a), which puts the later name first. With equal times, a = "B"
        // and b = "A" gives compare("A", "B") < 0, so "B" sorts before "A".
        return QString::localeAwareCompare(listed.at(b)->readableName(), listed.at(a)->readableName()) < 0;
    });
    struct Reading {
        QVector<QPointer<MediaItem>> items;
        QVariantList entries;
        int next = 0;
    };
    // The reading is shared between the timer's lambda and this scope, so the position and the
    // collected entries survive between turns of the event loop.
    auto reading = std::make_shared<Reading>();
    reading->items.reserve(order.size());
    for (int index : qAsConst(order))
        reading->items.append(listed.at(index));
    reading->entries.reserve(order.size());
    // Owned by the call: a call that ends otherwise (a stopped script) stops the reading, and
    // the answer ends the timer.
    auto* stepper = new QTimer;
    call->own(stepper);
    // Interval 0 fires on every turn of the event loop, giving other events a chance between
    // shares.
    stepper->setInterval(0);
    // The step holds the call: a call nobody holds answers at once with its fallback.
    const auto step = [reading, call, stepper] {
        // With 5000 items, the turns cover 0–1999, then 2000–3999, then 4000–4999. Only the last
        // turn reaches the stop and the answer.
        const int end = qMin(reading->next + kMediaEntriesPerTurn, reading->items.size());
        for (; reading->next < end; ++reading->next) {
            if (MediaItem* item = reading->items.at(reading->next))
                reading->entries.append(QVariant(mediaEntry(item)));
        }
        if (reading->next < reading->items.size())
            return;
        stepper->stop();
        call->answerOk(reading->entries);
    };
    QObject::connect(stepper, &QTimer::timeout, stepper, step);
    // The first share runs at once, so a list of at most 2000 items is answered without the timer
    // ever starting.
    step();
    if (reading->next < reading->items.size())
        stepper->start();
}

} // namespace

QScriptValue ScriptProcessor::js_getCameraModels(QScriptContext* /*context*/, QScriptEngine* engine)
{
    // The sorted proxy is local to the step. It is built over the singleton, read for its names in
    // sorted order, and destroyed before the step returns.
    return processorOf(engine)->readStringList(engine, [] {
        SortedCameraModelList sorted;
        sorted.setSourceModel(CameraModelList::instance());
        return sorted.getNames();
    });
}

QScriptValue ScriptProcessor::js_getCameraNames(QScriptContext* /*context*/, QScriptEngine* engine)
{
    return processorOf(engine)->readStringList(engine, [] {
        SortedCameraListModel sorted;
        sorted.setSourceModel(CameraListModel::instance());
        return sorted.getNames();
    });
}

QScriptValue ScriptProcessor::js_getConnectedCameras(QScriptContext* /*context*/, QScriptEngine* engine)
{
    return processorOf(engine)->readStringList(engine, [] {
        QStringList names;
        // Names come in the list's own order. Only cameras whose state is exactly connected are
        // included; connecting ones are not.
        for (AbstractCamera* camera : CameraListModel::instance()->getCameras()) {
            if (camera->connectionState() == AbstractCamera::CS_Connected)
                names.append(camera->name());
        }
        return names;
    });
}

QScriptValue ScriptProcessor::js_waitForCameraConnected(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "waitForCameraConnected", 1);
    // A valid value from openCall is handed straight back to the script; the call goes on only
    // when it is invalid.
    if (opening.isValid())
        return opening;
    const QString name = context->argument(0).toString();
    // A missing or non-positive timeout becomes -1 below, which means the bridge waits with no
    // limit.
    const int timeout = context->argumentCount() > 1 ? context->argument(1).toInt32() : 0;

    PendingCallResult answer;
    const WaitOutcome outcome = processor->m_bridge->call(
        0,
        [processor, name](const CallPtr& call) {
            AbstractCamera* camera = CameraListModel::instance()->findByName(name);
            // The step answers with the missing flag instead of an error text, so the worker can
            // tell "no such camera" apart from a failed connection.
            if (!camera) {
                call->answerCameraMissing(name);
                return;
            }
            // Already connected answers at once; no watch is made.
            if (camera->connectionState() == AbstractCamera::CS_Connected) {
                call->answerOk();
                return;
            }
            // An attempt that failed before the call (a script connects, then waits) has
            // ended: nothing will connect the camera unless someone starts a new one.
            if (camera->connectionState() == AbstractCamera::CS_Disconnected
                && !camera->connectionLossReason().isEmpty()) {
                call->answerError(camera->connectionLossReason());
                return;
            }
            processor->watchCamera(call, camera, name);
            // The connection holds the call until the state arrives or the wait ends.
            QPointer<AbstractCamera> guard(camera);
            call->watch(connect(camera, &AbstractCamera::connectionStateChanged, processor,
                                [call, guard](AbstractCamera::ConnectionState state) {
                                    // Intermediate states are ignored. Only connected or
                                    // disconnected end the wait, and whichever comes first
                                    // answers, since later answers are dropped.
                                    if (state == AbstractCamera::CS_Connected)
                                        call->answerOk();
                                    // A connection attempt that failed ends the wait at once,
                                    // with the driver's reason.
                                    else if (state == AbstractCamera::CS_Disconnected)
                                        call->answerError(guard ? guard->connectionLossReason() : QString());
                                }));
        },
        &answer, timeout > 0 ? timeout : -1);
    if (outcome == WaitOutcome::Cancelled)
        return processor->abortRun(engine);
    // Checked only for Answered, because a timed-out or cancelled wait leaves answer at its
    // defaults.
    if (outcome == WaitOutcome::Answered && answer.cameraMissing)
        return cameraNotFound(engine, name);
    // A time-out leaves answer.result at Ok, which is why TimedOut is tested on its own here.
    if (outcome == WaitOutcome::TimedOut || answer.result != AppConstants::CommandResult_Ok) {
        // The reason the camera gave follows, as the Media browser gives a listing's.
        const QString text = QStringLiteral("Error while connecting to camera '%1'.").arg(name);
        // The reason is cut to single spaces. For example, "Error while connecting to camera 'A'."
        // plus "Host unreachable" joined with one space; a time-out adds no reason.
        const QString why = outcome == WaitOutcome::TimedOut ? QString() : answer.data.toString().simplified();
        return createResultObject(engine, true, why.isEmpty() ? text : text + QLatin1Char(' ') + why, false);
    }
    return createResultObject(engine, false, QString(), false);
}

QScriptValue ScriptProcessor::js_connectToCamera(QScriptContext* /*context*/, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    PendingCallResult answer;
    const WaitOutcome outcome = processor->m_bridge->call(
        0,
        [](const CallPtr& call) {
            // The first connected camera in list order wins, and its name becomes the answer's
            // message.
            for (AbstractCamera* camera : CameraListModel::instance()->getCameras()) {
                if (camera->connectionState() == AbstractCamera::CS_Connected) {
                    call->answerOk(camera->name());
                    return;
                }
            }
            call->answerError(QStringLiteral("There is no camera connected at the moment."));
        },
        &answer);
    // The camera's name, or the error text, is passed on as the message of the result.
    return processor->commandAnswer(engine, outcome, answer, answer.data.toString());
}

QScriptValue ScriptProcessor::js_disconnectFromCamera(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const NamedCamera target = processor->openCameraCall(context, engine, "disconnectFromCamera", 1);
    // openCameraCall has already answered the script, for example when the camera was not found;
    // that answer is returned unchanged.
    if (target.answer.isValid())
        return target.answer;

    PendingCallResult answer;
    const WaitOutcome outcome = processor->postToCamera(
        processor->stepDelay(), target,
        [](AbstractCamera* camera, const CallPtr& call) {
            QPointer<AbstractCamera> guard(camera);
            camera->disconnectFromCamera();
            // Answered before the removal, which the call's own watch would report as a loss.
            call->answerOk();
            CameraListModel* list = CameraListModel::instance();
            // The guard, membership and temporary flag are all checked before removal. Only
            // cameras this program made as temporary, such as those from connectToCameraModel, are
            // removed from the list.
            if (guard && list->contains(guard) && guard->isTemporaryCamera())
                list->removeCamera(guard);
        },
        &answer);
    const QScriptValue failed = processor->cameraStepFailed(engine, outcome, answer, target.name);
    if (failed.isValid())
        return failed;
    return createResultObject(engine, false, QString(), false);
}

QScriptValue ScriptProcessor::js_sendCustomCameraCommand(QScriptContext* context, QScriptEngine* engine)
{
    // The factory reads the command text from argument 1. The operation captures it by value and
    // later passes it with the completion callback to the driver.
    return processorOf(engine)->runCameraCommand(context, engine, "sendCustomCameraCommand", 2, [](QScriptContext* c) {
        const QString command = c->argument(1).toString();
        return CameraOperation([command](AbstractCamera* camera, const CommandCallback& callback) {
            camera->sendCameraCommand(command, callback);
        });
    });
}

QScriptValue ScriptProcessor::js_getCameraInformation(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const NamedCamera target =
        processor->openCameraCall(context, engine, "getCameraInformation", 1, [](AbstractCamera* camera) {
            // Positions 0 to 4 are photos taken, videos taken, remaining photos, remaining
            // recording duration and battery level, read below by the same indices.
            return QVariantList{camera->photosCaptured(), camera->videosCaptured(), camera->remainingPhotos(),
                                camera->remainingRecordingDuration(), double(camera->batteryLevel())};
        });
    if (target.answer.isValid())
        return target.answer;

    // A short or empty list makes value(i) return an invalid variant, which converts to 0.
    const QVariantList values = target.lookup.data.toList();
    const auto flags = QScriptValue::KeepExistingFlags;
    QScriptValue info = engine->newObject();
    info.setProperty(QStringLiteral("ok"), true, flags);
    info.setProperty(QStringLiteral("message"), QString(), flags);
    info.setProperty(QStringLiteral("callId"), processor->takeCallId(), flags);
    info.setProperty(QStringLiteral("pictures"), values.value(0).toInt(), flags);
    info.setProperty(QStringLiteral("videos"), values.value(1).toInt(), flags);
    // Free space is not read from the camera; the property is always -1.
    info.setProperty(QStringLiteral("freeSpace"), -1, flags);
    info.setProperty(QStringLiteral("picturesAvailable"), values.value(2).toInt(), flags);
    info.setProperty(QStringLiteral("videosSecondsAvailable"), values.value(3).toInt(), flags);
    info.setProperty(QStringLiteral("battery"), values.value(4).toDouble(), flags);
    return info;
}

QScriptValue ScriptProcessor::js_connectToCameraModel(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "connectToCameraModel", 1);
    if (opening.isValid())
        return opening;
    const int count = context->argumentCount();
    const QString model = context->argument(0).toString();
    const QString ip = count > 1 ? context->argument(1).toString() : QString();
    QString uniqueId = count > 2 ? context->argument(2).toString() : QString();
    const QVariantMap options = count > 3 ? context->argument(3).toVariant().toMap() : QVariantMap();
    // A missing id is made from the model and part of a random id, so repeated calls without an id
    // create distinct cameras.
    if (uniqueId.isEmpty())
        uniqueId = QStringLiteral("auto: %1-%2").arg(model, generateRandomId().mid(32));

    PendingCallResult answer;
    const WaitOutcome outcome = processor->m_bridge->call(
        processor->stepDelay(),
        [processor, model, ip, uniqueId, options](const CallPtr& call) {
            CameraModelList* models = CameraModelList::instance();
            if (!models->getNames().contains(model)) {
                call->answerError(unknownModelText(model));
                return;
            }
            CameraListModel* list = CameraListModel::instance();
            QPointer<AbstractCamera> camera;
            // A camera already listed under this id is reused instead of a second one being
            // created, so calling again with the same id reconnects the same camera.
            for (AbstractCamera* listed : list->getCameras()) {
                if (listed->name() == uniqueId) {
                    camera = listed;
                    break;
                }
            }
            if (!camera) {
                CameraModel* entry = models->findByName(model);
                // Both an unknown catalogue entry and a driver that cannot be created lead to the
                // "not supported" answer.
                camera = entry ? AbstractCamera::createCamera(uniqueId, entry->modelId(), nullptr) : nullptr;
                if (!camera) {
                    call->answerError(QStringLiteral("The camera model '%1' is not supported by this version.").arg(model));
                    return;
                }
                // The temporary flag is what lets disconnectFromCamera remove this camera from the
                // list again.
                camera->update_isTemporaryCamera(true);
                list->addCamera(camera);
                emit processor->newCameraCreated(camera);
                // camera is a QPointer, so it reads null here if a handler of the signal above
                // deleted the new camera.
                if (!camera) {
                    call->answerCameraMissing(uniqueId);
                    return;
                }
            }
            if (!ip.isEmpty()) {
                // The address is applied only to IP cameras; for other drivers it is ignored.
                if (auto* ipCamera = qobject_cast<AbstractIPCamera*>(camera.data()))
                    ipCamera->update_ip(ip);
            }
            // Login options are passed only for this one model, and each only when its key is
            // present in the map.
            if (!options.isEmpty() && camera->constructedModelId() == CameraModel::RicohThetaV) {
                if (options.contains(QStringLiteral("username")))
                    setCameraText(camera, "update_authUsername", options.value(QStringLiteral("username")).toString());
                if (options.contains(QStringLiteral("password")))
                    setCameraText(camera, "update_authPassword", options.value(QStringLiteral("password")).toString());
            }
            camera->connectToCamera();
            // The answer carries the id, and the script receives that id as the message of its
            // result.
            call->answerOk(uniqueId);
        },
        &answer);
    // No time-out is given to this call, so any outcome other than Answered is a cancel, and the
    // run is ended.
    if (outcome != WaitOutcome::Answered)
        return processor->abortRun(engine);
    if (answer.result == AppConstants::CommandResult_Error) {
        const QString message = answer.data.toString();
        // The last argument is false only for the unknown-model text, which is why that text must
        // match the one the step produced.
        return createResultObject(engine, true, message, message != unknownModelText(model));
    }
    return createResultObject(engine, false, uniqueId, false);
}

QScriptValue ScriptProcessor::js_connectToCameraWithName(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const NamedCamera target = processor->openCameraCall(context, engine, "connectToCameraWithName", 1);
    if (target.answer.isValid())
        return target.answer;

    PendingCallResult answer;
    const WaitOutcome outcome = processor->postToCamera(
        processor->stepDelay(), target,
        [](AbstractCamera* camera, const CallPtr& call) {
            camera->connectToCamera();
            // The step answers as soon as the connection is started, not when it succeeds;
            // waitForCameraConnected waits for the actual state.
            call->answerOk();
        },
        &answer);
    const QScriptValue failed = processor->cameraStepFailed(engine, outcome, answer, target.name);
    if (failed.isValid())
        return failed;
    return createResultObject(engine, false, target.name, false);
}

QScriptValue ScriptProcessor::js_waitForCameraRecordingState(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "waitForCameraRecordingState", 1);
    if (opening.isValid())
        return opening;
    const int count = context->argumentCount();
    const QString name = context->argument(0).toString();
    const int timeout = count > 1 ? context->argument(1).toInt32() : 0;
    // The state name is lowercased, so "Recording" matches; with no third argument the wait is for
    // "idle".
    const QString wanted = count > 2 ? context->argument(2).toString().toLower() : QStringLiteral("idle");

    PendingCallResult answer;
    const WaitOutcome outcome = processor->m_bridge->call(
        0,
        [processor, name, wanted](const CallPtr& call) {
            AbstractCamera* camera = CameraListModel::instance()->findByName(name);
            if (!camera) {
                call->answerCameraMissing(name);
                return;
            }
            // A camera already in the wanted state answers at once, without a watch.
            if (recordingStateMatches(camera->recordingState(), wanted)) {
                call->answerOk();
                return;
            }
            processor->watchCamera(call, camera, name);
            call->watch(connect(camera, &AbstractCamera::recordingStateChanged, processor,
                                [call, wanted](AbstractCamera::RecordingState state) {
                                    // Non-matching changes are ignored, so the watch stays until a
                                    // match, a time-out or the camera's removal.
                                    if (recordingStateMatches(state, wanted))
                                        call->answerOk();
                                }));
        },
        &answer, timeout > 0 ? timeout : -1);
    if (outcome == WaitOutcome::Cancelled)
        return processor->abortRun(engine);
    if (outcome == WaitOutcome::Answered && answer.cameraMissing)
        return cameraNotFound(engine, name);
    // Reached or timed out: both answer ok.
    return createResultObject(engine, false, QString(), false);
}

QScriptValue ScriptProcessor::js_changeCameraMode(QScriptContext* context, QScriptEngine* engine)
{
    return processorOf(engine)->runCameraCommand(context, engine, "changeCameraMode", 2, [](QScriptContext* c) {
        // The mode is passed to the driver as a 32-bit integer index taken from argument 1.
        const int index = c->argument(1).toInt32();
        return CameraOperation([index](AbstractCamera* camera, const CommandCallback& callback) {
            camera->changeCameraMode(index, callback);
        });
    });
}

QScriptValue ScriptProcessor::js_getCurrentCameraMode(QScriptContext* context, QScriptEngine* engine)
{
    const NamedCamera target = processorOf(engine)->openCameraCall(
        context, engine, "getCurrentCameraMode", 1,
        [](AbstractCamera* camera) { return QVariant(camera->currentCameraModeIndex()); });
    if (target.answer.isValid())
        return target.answer;
    // On success the script gets the plain index, not a result object.
    return QScriptValue(target.lookup.data.toInt());
}

QScriptValue ScriptProcessor::js_startRecording(QScriptContext* context, QScriptEngine* engine)
{
    return processorOf(engine)->runCameraCommand(context, engine, "startRecording", 1, [](QScriptContext*) {
        return CameraOperation([](AbstractCamera* camera, const CommandCallback& callback) { camera->startRecording(callback); });
    });
}

QScriptValue ScriptProcessor::js_stopRecording(QScriptContext* context, QScriptEngine* engine)
{
    return processorOf(engine)->runCameraCommand(context, engine, "stopRecording", 1, [](QScriptContext*) {
        return CameraOperation([](AbstractCamera* camera, const CommandCallback& callback) { camera->stopRecording(callback); });
    });
}

QScriptValue ScriptProcessor::js_tagMoment(QScriptContext* context, QScriptEngine* engine)
{
    return processorOf(engine)->runCameraCommand(context, engine, "tagMoment", 1, [](QScriptContext*) {
        return CameraOperation([](AbstractCamera* camera, const CommandCallback& callback) { camera->tagMoment(callback); });
    });
}

QScriptValue ScriptProcessor::js_powerOffCamera(QScriptContext* context, QScriptEngine* engine)
{
    return processorOf(engine)->runCameraCommand(context, engine, "powerOffCamera", 1, [](QScriptContext*) {
        return CameraOperation([](AbstractCamera* camera, const CommandCallback& callback) { camera->powerOffCamera(callback); });
    });
}

QScriptValue ScriptProcessor::js_startLiveVideostream(QScriptContext* context, QScriptEngine* engine)
{
    return processorOf(engine)->runCameraCommand(context, engine, "startLiveVideostream", 1, [](QScriptContext*) {
        return CameraOperation(
            [](AbstractCamera* camera, const CommandCallback& callback) { camera->startLivePreview(callback, false); });
    });
}

QScriptValue ScriptProcessor::js_stopLiveVideostream(QScriptContext* context, QScriptEngine* engine)
{
    return processorOf(engine)->runCameraCommand(context, engine, "stopLiveVideostream", 1, [](QScriptContext*) {
        return CameraOperation([](AbstractCamera* camera, const CommandCallback& callback) { camera->stopLivePreview(callback); });
    });
}

QScriptValue ScriptProcessor::js_getMediaList(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const NamedCamera target = processor->openCameraCall(context, engine, "getMediaList", 1);
    if (target.answer.isValid())
        return target.answer;
    // Refreshing is on unless the second argument is given and false.
    const bool refresh = context->argumentCount() > 1 ? context->argument(1).toBool() : true;
    const QString name = target.name;

    PendingCallResult answer;
    if (refresh) {
        processor->takeCallId();
        const WaitOutcome outcome = processor->postToCamera(
            processor->stepDelay(), target,
            [name](AbstractCamera* camera, const CallPtr& call) {
                // commandCallback holds the call strongly, so a driver that discards the callback
                // unanswered ends the listing with this error instead of leaving the script
                // waiting.
                call->setFallbackError(QStringLiteral("The camera '%1' ended the listing without an answer.").arg(name));
                camera->refreshMediaItems(call->commandCallback(), false);
            },
            &answer);
        // A failed refresh ends the function here, and the list is not read.
        const QScriptValue failed = processor->failedAnswer(engine, outcome, answer);
        if (failed.isValid())
            return failed;
    }

    // The list is read on the GUI thread, where the camera changes it.
    const WaitOutcome outcome = processor->postToCamera(
        0, target,
        [](AbstractCamera* camera, const CallPtr& call) { answerMediaEntriesInSteps(camera, call); },
        &answer);
    // The second step, which reads the list, is posted with no delay, right after the refresh, so
    // the read sees the refreshed list.
    const QScriptValue failed = processor->cameraStepFailed(engine, outcome, answer, name);
    if (failed.isValid())
        return failed;

    const QVariantList entries = answer.data.toList();
    const auto flags = QScriptValue::KeepExistingFlags;
    QScriptValue list = engine->newArray(uint(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        // Fields are read by the positions mediaEntry wrote them in; value(i) on a short list
        // gives an invalid variant, not a crash.
        const QVariantList fields = entries.at(i).toList();
        QScriptValue entry = engine->newObject();
        entry.setProperty(QStringLiteral("mediaKey"), QScriptValue(fields.value(0).toUInt()), flags);
        entry.setProperty(QStringLiteral("fileName"), fields.value(1).toString(), flags);
        entry.setProperty(QStringLiteral("fileSize"), fields.value(2).toDouble(), flags);
        entry.setProperty(QStringLiteral("dateCreated"), fields.value(3).toString(), flags);
        entry.setProperty(QStringLiteral("dateCreatedSeconds"), fields.value(4).toInt(), flags);
        entry.setProperty(QStringLiteral("downloadUrl"), fields.value(5).toString(), flags);
        list.setProperty(quint32(i), entry);
    }
    return list;
}

QScriptValue ScriptProcessor::js_downloadMedia(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    // The key is read before the lookup because the GUI-thread check captures it.
    const uint key = context->argument(1).toUInt32();
    const NamedCamera target = processor->openCameraCall(
        context, engine, "downloadMedia", 5, [key](AbstractCamera* camera) { return mediaItemRefusal(camera, key); });
    if (target.answer.isValid())
        return target.answer;
    // An empty text means the camera was connected and had the key at lookup time; otherwise the
    // refusal becomes an error result without posting a step.
    const QString refusal = target.lookup.data.toString();
    if (!refusal.isEmpty())
        return createResultObject(engine, true, refusal, true);

    processor->takeCallId();
    const QString targetPath = context->argument(2).toString();
    const bool deleteAfterDownload = context->argument(3).toBool();
    const bool waitForFinished = context->argument(4).toBool();
    PendingCallResult answer;
    const WaitOutcome outcome = processor->postToCamera(
        processor->stepDelay(), target,
        [key, targetPath, deleteAfterDownload, waitForFinished](AbstractCamera* camera, const CallPtr& call) {
            // Checked again because this step runs one step delay after the lookup, and the camera
            // may have dropped or lost the item in between.
            MediaItem* item = claimMediaItem(camera, key, call);
            if (!item)
                return;
            // When waiting, the download's completion answers the call. If the driver accepts the
            // download, the camera watches are dropped so that the entry, not the camera's
            // removal, gives the answer.
            if (waitForFinished) {
                call->setFallbackError(QStringLiteral("The download ended without an answer."));
                // The entry answers once it ends, a removal of the camera included: a file
                // whose bytes all arrived is still written and answered as done.
                if (camera->downloadMediaItem(item, call->commandCallback(), deleteAfterDownload, targetPath))
                    call->dropWatches();
            } else {
                // Queued is enough: the script goes on while the queue works.
                camera->downloadMediaItem(
                    item, [](AppConstants::CommandResult, const QString&, const QByteArray&) {}, deleteAfterDownload,
                    targetPath);
                // Without waiting, the call is answered as soon as the download is queued, and the
                // empty completion ignores its outcome.
                call->answerOk();
            }
        },
        &answer);
    return processor->commandAnswer(engine, outcome, answer, QString());
}

QScriptValue ScriptProcessor::js_deleteMedia(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const uint key = context->argument(1).toUInt32();
    const NamedCamera target = processor->openCameraCall(
        context, engine, "deleteMedia", 2, [key](AbstractCamera* camera) { return mediaItemRefusal(camera, key); });
    if (target.answer.isValid())
        return target.answer;
    const QString refusal = target.lookup.data.toString();
    if (!refusal.isEmpty())
        return createResultObject(engine, true, refusal, true);

    processor->takeCallId();
    const QString name = target.name;
    PendingCallResult answer;
    const WaitOutcome outcome = processor->postToCamera(
        processor->stepDelay(), target,
        [name, key](AbstractCamera* camera, const CallPtr& call) {
            // As in downloadMedia, the item is claimed again inside the delayed step, and a
            // refusal answers the call with its reason.
            MediaItem* item = claimMediaItem(camera, key, call);
            if (!item)
                return;
            // The fallback applies if the driver drops the completion without calling it, so the
            // script still receives an error naming the camera.
            call->setFallbackError(QStringLiteral("The camera '%1' ended the deletion without an answer.").arg(name));
            camera->deleteMediaItem(item, call->commandCallback());
        },
        &answer);
    return processor->commandAnswer(engine, outcome, answer, QString());
}
