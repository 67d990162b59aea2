/*
 * Implements the stub hooks that both test cameras share. Each overridden hook first appends its
 * name and arguments to the call list, then looks up its answer and hands it to the callback. An
 * answer comes from one of three places: one set for that hook, an Ok from answerAllOk, or the
 * default Error "Not supported". Connection and download hooks turn that answer into a state
 * change instead of a callback. Both camera bases are instantiated here once.
 */
#include "stubcamera.h"

#include "media/mediadownloadmanager.h"
#include "media/mediaitem.h"

template <class Base>
void StubHooks<Base>::setAnswer(const QString& hook, AppConstants::CommandResult result, const QString& message,
                                const QByteArray& data)
{
    Answer answer;
    answer.result = result;
    answer.message = message;
    answer.data = data;
    // Insert replaces any earlier answer for the same hook, so the last setAnswer wins, and it
    // also outranks answerAllOk.
    m_answers.insert(hook, answer);
}

template <class Base>
void StubHooks<Base>::answerAllOk()
{
    // Only hooks without an entry in m_answers are affected, because answerFor checks that table
    // first.
    m_allOk = true;
}

template <class Base>
typename StubHooks<Base>::Answer StubHooks<Base>::answerFor(const QString& hook) const
{
    // For example, after answerAllOk and setAnswer("tagMoment", Error, "busy"), tagMoment answers
    // Error "busy" while stopRecording answers Ok with an empty message.
    if (m_answers.contains(hook))
        return m_answers.value(hook);
    Answer answer;
    if (m_allOk) {
        answer.result = AppConstants::CommandResult_Ok;
        // Clearing drops the default "Not supported" text so an Ok carries no message; data stays
        // empty.
        answer.message.clear();
    }
    return answer;
}

template <class Base>
int StubHooks<Base>::callCount(const QString& hook) const
{
    int count = 0;
    // This is a linear scan over every recorded call, so counts grow until clearCalls.
    for (const StubCall& call : m_calls)
        count += call.hook == hook ? 1 : 0;
    return count;
}

template <class Base>
QList<QVariantList> StubHooks<Base>::argsOf(const QString& hook) const
{
    QList<QVariantList> args;
    for (const StubCall& call : m_calls) {
        if (call.hook == hook)
            args.append(call.args);
    }
    return args;
}

template <class Base>
QStringList StubHooks<Base>::hooksCalled() const
{
    QStringList hooks;
    for (const StubCall& call : m_calls)
        hooks.append(call.hook);
    return hooks;
}

template <class Base>
void StubHooks<Base>::setCapabilities(bool tagMoment, bool powerOff, bool livePreview, bool mediaBrowser)
{
    this->update_hasTagMoment(tagMoment);
    this->update_hasPowerOff(powerOff);
    this->update_hasLivePreview(livePreview);
    this->update_hasMediaBrowser(mediaBrowser);
}

template <class Base>
void StubHooks<Base>::record(const QString& hook, const QVariantList& args)
{
    // Calls are appended in arrival order, which makes hooksCalled and argsOf oldest first.
    m_calls.append(StubCall{hook, args});
}

template <class Base>
AppConstants::CommandResult StubHooks<Base>::reply(const QString& hook, const CommandCallback& callback)
{
    const Answer answer = answerFor(hook);
    // An empty callback still gets its result returned, which startLivePreview turns into its
    // bool.
    if (callback)
        callback(answer.result, answer.message, answer.data);
    return answer.result;
}

template <class Base>
void StubHooks<Base>::sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback, QVariantMap headers)
{
    // The call is recorded before the answer, so a callback that inspects calls already sees this
    // one.
    record(QStringLiteral("sendRawCommand"), {path, timeoutMs, headers});
    reply(QStringLiteral("sendRawCommand"), callback);
}

template <class Base>
void StubHooks<Base>::sendCameraCommand(QString command, const CommandCallback& callback)
{
    record(QStringLiteral("sendCameraCommand"), {command});
    reply(QStringLiteral("sendCameraCommand"), callback);
}

template <class Base>
void StubHooks<Base>::changeCameraMode(int modeIndex, const CommandCallback& callback)
{
    record(QStringLiteral("changeCameraMode"), {modeIndex});
    reply(QStringLiteral("changeCameraMode"), callback);
}

template <class Base>
void StubHooks<Base>::startRecording(const CommandCallback& callback)
{
    record(QStringLiteral("startRecording"));
    reply(QStringLiteral("startRecording"), callback);
}

template <class Base>
void StubHooks<Base>::stopRecording(const CommandCallback& callback)
{
    record(QStringLiteral("stopRecording"));
    reply(QStringLiteral("stopRecording"), callback);
}

template <class Base>
void StubHooks<Base>::tagMoment(const CommandCallback& callback)
{
    record(QStringLiteral("tagMoment"));
    reply(QStringLiteral("tagMoment"), callback);
}

template <class Base>
void StubHooks<Base>::powerOffCamera(const CommandCallback& callback)
{
    record(QStringLiteral("powerOffCamera"));
    reply(QStringLiteral("powerOffCamera"), callback);
}

template <class Base>
bool StubHooks<Base>::startLivePreview(const CommandCallback& callback, bool createDecoder)
{
    record(QStringLiteral("startLivePreview"), {createDecoder});
    // The result is true only for Ok, and the callback has already been answered by then.
    return reply(QStringLiteral("startLivePreview"), callback) == AppConstants::CommandResult_Ok;
}

template <class Base>
void StubHooks<Base>::stopLivePreview(const CommandCallback& callback)
{
    record(QStringLiteral("stopLivePreview"));
    reply(QStringLiteral("stopLivePreview"), callback);
}

template <class Base>
void StubHooks<Base>::refreshMediaItems(const CommandCallback& callback, bool loadThumbnails)
{
    record(QStringLiteral("refreshMediaItems"), {loadThumbnails});
    reply(QStringLiteral("refreshMediaItems"), callback);
}

template <class Base>
void StubHooks<Base>::deleteMediaItem(MediaItem* item, const CommandCallback& callback)
{
    // Only the pointer is stored, so a test matches the item by identity.
    record(QStringLiteral("deleteMediaItem"), {QVariant::fromValue(static_cast<QObject*>(item))});
    reply(QStringLiteral("deleteMediaItem"), callback);
}

template <class Base>
QString StubHooks<Base>::getLiveStreamUrl()
{
    record(QStringLiteral("getLiveStreamUrl"));
    // This hook only records; it returns the set URL without any answer lookup.
    return m_liveStreamUrl;
}

template <class Base>
void StubHooks<Base>::showSettings()
{
    record(QStringLiteral("showSettings"));
}

template <class Base>
void StubHooks<Base>::connectToCamera()
{
    record(QStringLiteral("connectToCamera"));
    // The answer only decides the state: Ok moves to CS_Connected, and any other result leaves the
    // state unchanged.
    if (answerFor(QStringLiteral("connectToCamera")).result == AppConstants::CommandResult_Ok)
        this->update_connectionState(AbstractCamera::CS_Connected);
}

template <class Base>
void StubHooks<Base>::disconnectFromCamera()
{
    record(QStringLiteral("disconnectFromCamera"));
    // The state becomes CS_Disconnected whatever answer is set for this hook.
    this->update_connectionState(AbstractCamera::CS_Disconnected);
}

template <class Base>
void StubHooks<Base>::requestStatusUpdate()
{
    record(QStringLiteral("requestStatusUpdate"));
}

template <class Base>
void StubHooks<Base>::startMediaDownload(MediaDownloadItem* item)
{
    record(QStringLiteral("startMediaDownload"), {QVariant::fromValue(static_cast<QObject*>(item))});
    const Answer answer = answerFor(QStringLiteral("startMediaDownload"));
    // An Ok leaves the entry untouched for the test to finish; any other result fails it with the
    // answer's message, which is "Not supported" by default.
    if (answer.result != AppConstants::CommandResult_Ok)
        this->failDownload(item, answer.message);
}

// These instantiations back the extern template declarations, so other translation units link
// against these copies.
template class StubHooks<AbstractCamera>;
template class StubHooks<AbstractIPCamera>;

// Both constructors only forward to the base.
StubCamera::StubCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : StubHooks<AbstractCamera>(name, modelId, parent)
{
}

StubIPCamera::StubIPCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : StubHooks<AbstractIPCamera>(name, modelId, parent)
{
}
