#pragma once
// The set-up every driver's script test shares: the database and model list the script
// functions use, a script processor with a recorder of its runs per test, and at the end of a
// test the processor gone and the camera list emptied before the test drops its camera and fake.
// Also the steps most driver tests take alike: the stored camera the scripts find by name, a
// folder for downloads, and checks of a run's answers and of the order a camera saw commands in.

#include "kxtest.h"
#include "scripting/scripttestsupport.h"

#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "media/mediadownloadmanager.h"
#include "storage/databasemanager.h"

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

// Whether each of expected was seen, the first time after the first time of the one before.
template <class T>
bool seenInOrder(const QList<T>& seen, const QList<T>& expected)
{
    int previous = -1;
    for (const T& item : expected) {
        const int at = seen.indexOf(item);
        if (at <= previous)
            return false;
        previous = at;
    }
    return true;
}

class CameraScriptTest : public QObject
{
protected:
    // Once per test program.
    void prepareScripting()
    {
        QVERIFY(DatabaseManager::createInstance(kxtest::homePath(), "main.db"));
        CameraModelList::instance(this);
    }

    void startScripts()
    {
        makeScriptProcessor(m_processor, m_recorder);
        m_createdModels.clear();
    }

    // dropCameraAndFake runs once no script and no list holds the test's cameras any more, and
    // the stored camera is gone.
    template <class DropCameraAndFake>
    void endScripts(DropCameraAndFake dropCameraAndFake)
    {
        dropScriptProcessor(m_processor, m_recorder);
        emptyCameraList();
        delete m_camera.data();
        dropCameraAndFake();
        MediaDownloadManager::instance()->clear();
        m_downloads.reset();
    }

    // A camera the user keeps in the list (stored), as the scripts find it there. Its recording
    // states are kept, so a test sees what the script's waits saw; endScripts deletes it.
    void storeCamera(AbstractCamera* camera)
    {
        CameraListModel::instance()->addCamera(camera);
        m_camera = camera;
        m_recordingStates.clear();
        connect(camera, &AbstractCamera::recordingStateChanged, this,
                [this](AbstractCamera::RecordingState state) { m_recordingStates.append(state); });
    }

    // The program points a camera a script creates at its address; a test stands in for it and
    // adds its fake's ports, which the address alone cannot carry: aim gets each created camera
    // of type Camera. The model of every created camera is kept in m_createdModels.
    template <class Camera, class Aim>
    void aimCreatedCameras(Aim aim)
    {
        connect(m_processor, &ScriptProcessor::newCameraCreated, this, [this, aim](AbstractCamera* camera) {
            m_createdModels.append(camera->constructedModelId());
            if (auto* typed = qobject_cast<Camera*>(camera))
                aim(typed);
        });
    }

    // The script's waits saw the stored camera's recording start and end.
    void verifyRecordedVideo()
    {
        QVERIFY(m_recordingStates.contains(AbstractCamera::RS_Video));
        QCOMPARE(m_recordingStates.last(), AbstractCamera::RS_Idle);
    }

    // A fresh folder for the test's downloads, gone at the end of the test; empty if it could
    // not be made.
    QString downloadFolder()
    {
        m_downloads.reset(new QTemporaryDir(kxtest::homePath() + QStringLiteral("/dl-XXXXXX")));
        return m_downloads->isValid() ? m_downloads->path() : QString();
    }

    // What a script's list of step results is when every step succeeded.
    static QVariantList allOk(int steps)
    {
        QVariantList oks;
        for (int i = 0; i < steps; ++i)
            oks.append(true);
        return oks;
    }

    // A stored camera is disconnected, not removed.
    void verifyStoredCameraDisconnected()
    {
        QVERIFY(m_camera);
        QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Disconnected);
        QVERIFY(CameraListModel::instance()->contains(m_camera));
    }

    static QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

    ScriptProcessor* m_processor = nullptr;
    ScriptRecorder* m_recorder = nullptr;
    QPointer<AbstractCamera> m_camera;
    QList<AbstractCamera::RecordingState> m_recordingStates;
    QList<int> m_createdModels;

private:
    std::unique_ptr<QTemporaryDir> m_downloads;
};
