#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

class QLineEdit;

// Asks for the file extensions by which the media browser selects items.
class FileFilterDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FileFilterDialog(QWidget* parent = nullptr);

    void setText(QString text);
    // Lower case, trimmed, without a leading "." or "*"; empty pieces between commas dropped.
    QSet<QString> getExtensions();

    // The parsing rule of getExtensions, for a given text.
    static QSet<QString> parseExtensions(const QString& text);

private:
    QLineEdit* m_edtExtensions = nullptr;
};
