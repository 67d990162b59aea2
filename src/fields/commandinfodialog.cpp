/*
 * Renders an ordered map as escaped HTML lines in a text edit; text() reads the same content back
 * as plain text.
 */
#include "fields/commandinfodialog.h"

#include "ui_commandinfodialog.h"

#include <QTextStream>

CommandInfoDialog::CommandInfoDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CommandInfoDialog)
{
    ui->setupUi(this);
}

CommandInfoDialog::~CommandInfoDialog()
{
    delete ui;
}

void CommandInfoDialog::setCommandInfo(const QOrderedVariantMap& info)
{
    QString html;
    QTextStream stream(&html);
    const QList<QString> keys = info.keys();
    for (const QString& key : keys) {
        // For example, key mode with value 3 gives a bold "mode" followed by: "3". A value with no
        // string form shows as "".
        stream << "<b>" << key.toHtmlEscaped() << "</b>: \"" << info.value(key).toString().toHtmlEscaped()
               << "\"<br/>";
    }
    stream.flush();
    ui->textEdit->setHtml(html);
}

QString CommandInfoDialog::text() const
{
    return ui->textEdit->toPlainText();
}
