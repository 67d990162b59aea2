#pragma once

#include "common/orderedmap.h"

#include <QDialog>

namespace Ui {
class CommandInfoDialog;
}

// "Command details": lists the payload of a form field, one "key: "value"" line per entry.
class CommandInfoDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CommandInfoDialog(QWidget* parent = nullptr);
    ~CommandInfoDialog() override;

    // Replaces the shown text with the entries of `info` in key order. Keys and values are
    // escaped: they come from cameras and must never be taken as markup.
    void setCommandInfo(const QOrderedVariantMap& info);

    QString text() const;

private:
    Ui::CommandInfoDialog* ui;
};
