#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

// The one way to read JSON that comes from outside the program (a camera's reply or message).
// Qt 5.15's parser keeps the earlier value of a key that an object names twice and never frees
// it when that value is an object or an array, so a peer that repeats keys could grow our memory
// with every reply. No camera repeats a key: before Qt reads the text, one linear scan refuses
// any object that names a key twice at the same level (keys compared with their escapes
// resolved, so "a" and "\u0061" are one key). Keys of sibling or nested objects do not meet.
// The scan also refuses nesting deeper than Qt itself accepts, without recursing.

// Qt's parse error, plus the text of a refusal that Qt has no code for.
struct JsonReadError : QJsonParseError {
    QString refusal; // empty unless this reader refused the text itself
    QString errorString() const; // the refusal when there is one, else Qt's own text
};

// Like QJsonDocument::fromJson: a null document and *error set when the text is refused. A
// repeated key is reported as QJsonParseError::IllegalValue at the key's opening quote,
// nesting past Qt's limit as QJsonParseError::DeepNesting.
QJsonDocument readJson(const QByteArray& bytes, QJsonParseError* error = nullptr);
QJsonDocument readJson(const QByteArray& bytes, JsonReadError* error);

// The first key that an object of the text names twice ("The reply repeats the key \"x\""), or
// nesting past Qt's limit; an empty text when the scan finds neither. *offset is where it was
// found. Text that is not JSON is left for Qt to refuse.
QString jsonRefusal(const QByteArray& bytes, int* offset = nullptr, QJsonParseError::ParseError* code = nullptr);
