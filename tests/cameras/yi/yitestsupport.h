#pragma once

// Shared pieces of the Yi tests: a camera pointed at the fake, and a recorder of answers.

#include "kxtest.h"
#include "support/eventloopwait.h"

#include "cameras/yi/xiaomiyi4kcamera.h"
#include "fakes/yi/fakeyicamera.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <deque>

namespace yitest {

// Every answer a CommandCallback received.
struct Answers {
    QList<AppConstants::CommandResult> results;
    QStringList messages;
    QList<QByteArray> data;
    int count() const { return results.size(); }
    bool ok() const { return count() == 1 && results.first() == AppConstants::CommandResult_Ok; }
    bool failed() const { return count() == 1 && results.first() == AppConstants::CommandResult_Error; }
};

inline CommandCallback recorder(Answers& answers)
{
    return [&answers](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
        answers.results.append(result);
        answers.messages.append(message);
        answers.data.append(data);
    };
}

// A Yi 4K aimed at the fake. Its status timer is slowed down so that tests poll by hand.
inline XiaomiYi4kCamera* makeCamera(FakeYiCamera& fake, CameraModel::ModelId model = CameraModel::XiaomiYi_4k)
{
    auto* camera = new XiaomiYi4kCamera(QStringLiteral("Yi"), model, nullptr);
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_cameraCommandPort(fake.commandPort());
    camera->update_cameraPort(fake.mediaPort());
    camera->update_updateInterval(AbstractIPCamera::kMaxUpdateIntervalMs);
    return camera;
}

// Connects and waits until the settings have been described (no request left waiting).
inline bool connectAndSettle(XiaomiYi4kCamera* camera)
{
    camera->connectToCamera();
    return waitInEventLoop([camera] {
        return camera->connectionState() == AbstractCamera::CS_Connected && camera->pendingCommandCount() == 0;
    });
}

// Waits until every queued request has been answered.
inline bool settle(XiaomiYi4kCamera* camera, int timeoutMs = 10000)
{
    return waitInEventLoop([camera] { return camera->pendingCommandCount() == 0; }, timeoutMs);
}

// One status poll, answered.
inline bool poll(XiaomiYi4kCamera* camera)
{
    camera->requestStatusUpdate();
    return settle(camera);
}

// The fake and a camera aimed at it, made in a test's init() and released in its cleanup().
// Answers handed out by answers() outlive the camera, whose destruction still answers
// whatever was pending.
struct Rig {
    FakeYiCamera* fake = nullptr;
    XiaomiYi4kCamera* camera = nullptr;
    std::deque<Answers> store;

    bool setUp(CameraModel::ModelId model = CameraModel::XiaomiYi_4k)
    {
        fake = new FakeYiCamera(nullptr);
        if (!fake->start())
            return false;
        camera = makeCamera(*fake, model);
        return true;
    }
    void tearDown()
    {
        delete camera;
        camera = nullptr;
        delete fake;
        fake = nullptr;
        store.clear();
    }
    Answers& answers()
    {
        store.emplace_back();
        return store.back();
    }
};

} // namespace yitest
