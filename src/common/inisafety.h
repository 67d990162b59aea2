#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// QSettings parses every value of an INI file as soon as it opens the file, and decodes each
// value (or list element) that reads "@Variant(...)" with Qt's own QDataStream reader, which
// follows nested lists without bound and reserves memory for whatever count a list claims: a
// damaged or crafted settings file crashes the program before any of its code runs. This
// check finds every place where such a value can begin, unescapes it as the INI reader does
// (taking the longer reading wherever the two could differ, so that Qt never reads more than
// was checked) and reads its content with BoundedVariant first.
namespace IniSafety {

// Larger settings files are not read: the program writes well under a kilobyte. Files whose
// values would take more than 16 times this to unescape are not read either.
constexpr int kMaxFileBytes = 4 * 1024 * 1024;

// Empty when QSettings may read the content; otherwise why not. userTypes lists the custom
// types whose (bounded) stream operators may appear in "@Variant(...)" values.
QString checkContent(const QByteArray& content, const QList<QByteArray>& userTypes);

// The same for a file; a missing file is fine.
QString checkFile(const QString& fileName, const QList<QByteArray>& userTypes);

} // namespace IniSafety
