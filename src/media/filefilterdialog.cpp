/*
 * A dialog with a single line edit for comma-separated file extensions. setText fills the edit,
 * and getExtensions reads its current text through parseExtensions into a set.
 */
#include "filefilterdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

FileFilterDialog::FileFilterDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("FileFilterDialog");
    resize(405, 152);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    auto* widget = new QWidget(this);
    widget->setObjectName("widget");
    auto* verticalLayout2 = new QVBoxLayout(widget);
    verticalLayout2->setObjectName("verticalLayout_2");
    auto* label = new QLabel(tr("Extension (separated by ','):"), widget);
    label->setObjectName("label");
    verticalLayout2->addWidget(label);
    m_edtExtensions = new QLineEdit(widget);
    m_edtExtensions->setObjectName("edtExtensions");
    verticalLayout2->addWidget(m_edtExtensions);
    verticalLayout2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addWidget(widget);
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    verticalLayout->addWidget(buttonBox);
    setWindowTitle(tr("File extension filter"));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void FileFilterDialog::setText(QString text)
{
    m_edtExtensions->setText(text);
}

QSet<QString> FileFilterDialog::getExtensions()
{
    return parseExtensions(m_edtExtensions->text());
}

QSet<QString> FileFilterDialog::parseExtensions(const QString& text)
{
    QSet<QString> extensions;
    const QStringList pieces = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        // The piece is lowered, then trimmed, so " .JPG" becomes ".jpg" and then "jpg". Only one
        // leading character is removed, so "*.jpg" keeps ".jpg".
        QString extension = piece.toLower().trimmed();
        if (extension.startsWith(QLatin1Char('.')) || extension.startsWith(QLatin1Char('*')))
            extension.remove(0, 1);
        // A set collapses duplicates, so "jpg, .JPG" yields one entry.
        extensions.insert(extension);
    }
    return extensions;
}
