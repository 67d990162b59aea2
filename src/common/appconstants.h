#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

namespace AppConstants {
Q_NAMESPACE

// Result of an asynchronous camera operation, as its completion callback reports it.
enum CommandResult {
    CommandResult_Ok = 0,
    CommandResult_Error = 1,
};
Q_ENUM_NS(CommandResult)

} // namespace AppConstants

// Completion callback of every asynchronous camera operation: result, reason on failure
// (may be empty), the camera's raw reply where there is one. Called exactly once.
using CommandCallback = std::function<void(AppConstants::CommandResult result, const QString& message, const QByteArray& data)>;
