#pragma once

// Shared by the Theta tests: a camera pointed at a fake OSC camera, a recorder of command
// answers, a recorder of log lines, and the options the fake was sent.

#include "cameras/ricoh/ricohthetascamera.h"
#include "oscfakecamera.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <QtTest>

#include <memory>

namespace ricohtest {

// Long enough for a loaded machine to answer a local request; tests of a silent camera set a
// shorter one themselves.
constexpr int kRequestTimeoutMs = 15000;
constexpr int kPollIntervalMs = 20;
constexpr int kWaitMs = 20000;

inline OscFakeCamera::Model fakeModel(CameraModel::ModelId id)
{
    switch (id) {
    case CameraModel::RicohThetaS:
        return OscFakeCamera::ThetaS;
    case CameraModel::RicohThetaSC:
        return OscFakeCamera::ThetaSC;
    default:
        return OscFakeCamera::ThetaV;
    }
}

// A fake camera and a driver pointed at it.
struct Rig {
    std::unique_ptr<OscFakeCamera> fake;
    std::unique_ptr<RicohThetaSCamera> camera;

    explicit Rig(CameraModel::ModelId id = CameraModel::RicohThetaV)
        : fake(new OscFakeCamera(fakeModel(id)))
        , camera(new RicohThetaSCamera(QStringLiteral("Theta"), id))
    {
        if (!fake->start())
            qFatal("The fake camera does not listen");
        camera->update_ip(QStringLiteral("127.0.0.1"));
        camera->update_port(fake->port());
        camera->update_updateInterval(kPollIntervalMs);
        camera->setRequestTimeout(kRequestTimeoutMs);
        // An error object of a page that came with its head is read, whatever the load.
        camera->setErrorPageTimeout(kRequestTimeoutMs);
    }
    ~Rig()
    {
        camera.reset(); // before the fake: its sockets are the camera's peers
        fake.reset();
    }

    bool connect()
    {
        camera->connectToCamera();
        return QTest::qWaitFor([this] { return camera->connectionState() == AbstractCamera::CS_Connected; }, kWaitMs);
    }
};

// Records the one answer of an operation.
struct Answer {
    int count = 0;
    AppConstants::CommandResult result = AppConstants::CommandResult_Error;
    QString message;
    QByteArray data;

    CommandCallback callback()
    {
        return [this](AppConstants::CommandResult r, const QString& m, const QByteArray& d) {
            ++count;
            result = r;
            message = m;
            data = d;
        };
    }
    bool ok() const { return count == 1 && result == AppConstants::CommandResult_Ok; }
};

// Everything written to the log while it lives, debug lines of the program included.
class LogCapture
{
public:
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("kadrix.*=true"));
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (LogCapture* capture = instance()) {
            {
                QMutexLocker lock(&capture->m_mutex);
                capture->m_lines.append(message);
            }
            if (type >= QtWarningMsg && capture->m_previous)
                capture->m_previous(type, context, message);
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

inline QJsonObject optionsOf(const QJsonObject& command)
{
    return command.value(QLatin1String("parameters")).toObject().value(QLatin1String("options")).toObject();
}

inline QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The options of every camera.setOptions the fake received, in order, as compact JSON.
inline QStringList sentOptions(const OscFakeCamera& fake)
{
    QStringList sent;
    for (const QJsonObject& command : fake.commands(QStringLiteral("camera.setOptions")))
        sent.append(compact(optionsOf(command)));
    return sent;
}

} // namespace ricohtest
