#pragma once
// The set-up every driver's script test shares: the database and model list the script
// functions use, a script processor with a recorder of its runs per test, and at the end of a
// test the processor gone and the camera list emptied before the test drops its camera and fake.

#include "kxtest.h"
#include "scripting/scripttestsupport.h"

#include "cameras/cameramodel.h"
#include "media/mediadownloadmanager.h"
#include "storage/databasemanager.h"

#include <QObject>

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
        m_processor = new ScriptProcessor;
        m_recorder = new ScriptRecorder(m_processor);
    }

    // dropCameraAndFake runs once no script and no list holds the test's cameras any more.
    template <class DropCameraAndFake>
    void endScripts(DropCameraAndFake dropCameraAndFake)
    {
        delete m_recorder;
        m_recorder = nullptr;
        delete m_processor;
        m_processor = nullptr;
        emptyCameraList();
        dropCameraAndFake();
        MediaDownloadManager::instance()->clear();
    }

    static QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

    ScriptProcessor* m_processor = nullptr;
    ScriptRecorder* m_recorder = nullptr;
};
