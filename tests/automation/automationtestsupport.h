#pragma once

// Helpers of the automation dialog tests: answering a modal window that blocks inside a
// handler, and fresh settings, templates and script files for each test.

#include "kxtest.h"

#include "automation/scriptexecutoritem.h"
#include "common/globalsettings.h"
#include "storage/databasemanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <memory>

namespace automationtest {

// Long enough for a loaded machine; a passing test never waits this long.
constexpr int kModalWaitMs = 10000;

// Calls `answer` with the first visible modal widget once one is active. Armed right before
// the call that blocks in a modal window; gives up by itself after kModalWaitMs.
inline void whenModal(std::function<void(QWidget*)> answer, bool* answered)
{
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    *answered = false;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, answer, answered] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *answered = true;
            answer(modal);
        } else if (clock->elapsed() > kModalWaitMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

inline QString storeFileName()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName())
        .fileName();
}

// No stored settings and the settings object back at its defaults.
inline void resetSettings()
{
    QFile::remove(storeFileName());
    GlobalSettings::instance()->loadSettings();
}

// An empty template list on an open database.
inline void resetTemplates(const QString& folder)
{
    if (!DatabaseManager::instance())
        DatabaseManager::createInstance(folder, QStringLiteral("main.db"));
    ScriptExecutorItemModel* templates = ScriptExecutorItemModel::instance(qApp);
    while (!templates->isEmpty())
        templates->removeItem(templates->itemAt(0));
}

inline QString writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

} // namespace automationtest
