#include "common/helpers.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTime>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcHelpers, "kadrix.helpers")

namespace {

// Chunk size of copyFile: large enough for few system calls, small enough to stay cheap.
const qint64 kCopyChunkSize = 1024000;

const QRegularExpression& forbiddenNamePattern()
{
    // Alternatives, tried in this order at each position:
    //  1. the whole name is a Windows device name, in any case, with or without extension;
    //  2. the whole name consists of dots;
    //  3. a run of control characters, path separators, characters Windows forbids, and the
    //     zero-width space / non-joiner that make names look alike;
    //  4. dots at the start (hidden files, "..").
    static const QRegularExpression pattern(
        QStringLiteral("(^(?i:PRN|AUX|NUL|CON|COM[1-9]|LPT[1-9])(\\..*)?\\z)"
                       "|(^\\.+\\z)"
                       "|([\\x00-\\x1f\\\\?*:\\x22|/<>\\x{200B}\\x{200C}]+)"
                       "|(^\\.+)"),
        QRegularExpression::ExtendedPatternSyntaxOption | QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Marks that reorder how text is shown: a name with them can show as another name
// ("evil<U+202E>gpj.exe" shows as "evilexe.jpg").
bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString threeDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0'));
}

} // namespace

QString sanitizeFileName(const QString& name)
{
    QString result;
    result.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!isBidiControl(c.unicode()))
            result += c;
    }
    result.replace(forbiddenNamePattern(), QStringLiteral(" "));
    return capFileNameBytes(result, kMaxFileNameBytes);
}

QString shownPeerText(const QString& text, int maxLength)
{
    const int limit = qMax(0, maxLength);
    QString shown;
    shown.reserve(qMin(text.size(), limit) + 3);
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const int step = pair ? 2 : 1;
        if (shown.size() + step > limit)
            break;
        if (pair) {
            shown += c;
            shown += text.at(i + 1);
        } else {
            // Controls of either set, line breaks and marks that reorder what follows would
            // make the camera's words show as other words (or act on a terminal); half a pair
            // is no character.
            const char16_t u = c.unicode();
            const bool hidden = u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029
                                || isBidiControl(u) || c.isSurrogate();
            shown += hidden ? QLatin1Char('?') : c;
        }
        i += step;
    }
    if (i < text.size())
        shown += QStringLiteral("...");
    return shown;
}

QString capFileNameBytes(const QString& name, int maxBytes)
{
    if (QFile::encodeName(name).size() <= maxBytes)
        return name;
    // Whole characters only: never half of a surrogate pair, never part of a multi-byte one.
    int bytes = 0;
    int length = 0;
    while (length < name.size()) {
        const int step = name.at(length).isHighSurrogate() && length + 1 < name.size()
                                 && name.at(length + 1).isLowSurrogate()
                             ? 2
                             : 1;
        const int size = QFile::encodeName(name.mid(length, step)).size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        length += step;
    }
    return name.left(length);
}

qint64 clampedInteger(double value, qint64 low, qint64 high)
{
    if (std::isnan(value))
        value = 0;
    if (value <= double(low))
        return low;
    if (value >= double(high))
        return high;
    return qint64(value);
}

QString getUniqueFilePath(const QString& directory, const QString& baseName, const QString& extension)
{
    QString dir = directory;
    if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
        dir += QLatin1Char('/');
    // Both parts may come from a camera's file list: neither may carry a separator or "..".
    const QString suffix = QLatin1Char('.') + sanitizeFileName(extension).trimmed();
    // Room for the suffix and the largest counter ("_" and 19 digits).
    const QString base =
        capFileNameBytes(sanitizeFileName(baseName), kMaxFileNameBytes - int(QFile::encodeName(suffix).size()) - 20).trimmed();

    QString candidate = dir + base + suffix;
    qint64 counter = 0;
    for (;;) {
        QFile file(candidate);
        // Exclusive creation reserves the name: a second caller moves on to the next one.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            return candidate;
        }
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink()) {
            qCWarning(lcHelpers) << "Cannot create" << candidate << ":" << file.errorString();
            return candidate;
        }
        candidate = dir + base + QLatin1Char('_') + QString::number(counter) + suffix;
        ++counter;
    }
}

bool copyFile(const QString& sourcePath, const QString& targetPath)
{
    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        target.close();
        return false;
    }

    bool ok = true;
    QByteArray buffer(int(kCopyChunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(buffer.data(), kCopyChunkSize);
        if (read < 0) {
            // A failed read would otherwise pass for the end of the file.
            qCWarning(lcHelpers) << "Error while reading" << sourcePath << ":" << source.errorString();
            ok = false;
            break;
        }
        if (read == 0)
            break;
        if (target.write(buffer.constData(), read) < read) {
            qWarning("Error while writing data.");
            ok = false;
        }
    }
    source.close();
    target.close();
    return ok;
}

QByteArray readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray data = file.readAll();
    file.close();
    // An empty file is not a file that could not be opened.
    if (data.isNull())
        data = QByteArray("", 0);
    return data;
}

QString readTextFile(const QString& path)
{
    const QByteArray data = readFileBytes(path);
    if (data.isNull())
        return QString();
    const int nul = data.indexOf('\0');
    QString text = QString::fromUtf8(data.constData(), nul < 0 ? data.size() : nul);
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

namespace HelpersDetail {

QString mimeTypeFromExtension(const QString& fileName, const QString& defaultType)
{
    // Built once, thread-safely, on first use.
    static const QHash<QString, QString> table = {
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("srt"), QStringLiteral("text/plain")},
        {QStringLiteral("css"), QStringLiteral("text/css")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("aps"), QStringLiteral("application/octstream")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mp3")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("m4a"), QStringLiteral("audio/aac")},
        {QStringLiteral("flac"), QStringLiteral("audio/flac")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("avi"), QStringLiteral("video/avi")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gpx"), QStringLiteral("application/gpx+xml")},
        {QStringLiteral("kml"), QStringLiteral("application/kml+xml")},
        {QStringLiteral("map"), QStringLiteral("application/octstream")},
        {QStringLiteral("zip"), QStringLiteral("application/octstream")},
    };
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    return table.value(suffix, defaultType);
}

} // namespace HelpersDetail

QString getMimeTypeForFile(const QString& fileName, const QString& defaultType)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName);
    if (type.isValid())
        return type.name();
    return HelpersDetail::mimeTypeFromExtension(fileName, defaultType);
}

QString formatFileSize(qint64 bytes)
{
    const double mebibytes = double(bytes) * std::ldexp(1.0, -20);
    if (mebibytes < 1024.0)
        return QString::asprintf("%0.2fMB", mebibytes);
    return QString::asprintf("%0.2fGB", mebibytes * std::ldexp(1.0, -10));
}

QString formatMinutesSeconds(double seconds, int minuteWidth, bool withMilliseconds)
{
    const qint64 minutes = qint64(std::floor(seconds / 60.0));
    const qint64 wholeSeconds = qint64(std::floor(seconds - double(minutes) * 60.0));
    const QString text = QStringLiteral("%1").arg(minutes, minuteWidth, 10, QLatin1Char('0'))
        + QLatin1Char(':') + twoDigits(wholeSeconds);
    if (!withMilliseconds)
        return text;
    const qint64 millis = qint64(std::floor((seconds - std::floor(seconds)) * 1000.0));
    return text + QLatin1Char('.') + threeDigits(millis);
}

namespace {

struct DurationParts
{
    qint64 hours;
    qint64 minutes;
    qint64 seconds;
    qint64 millis;
};

DurationParts splitDuration(qint64 milliseconds)
{
    DurationParts p;
    p.hours = milliseconds / 3600000;
    const qint64 totalSeconds = milliseconds / 1000;
    p.minutes = (totalSeconds - p.hours * 3600) / 60;
    p.seconds = totalSeconds - p.hours * 3600 - p.minutes * 60;
    p.millis = milliseconds - totalSeconds * 1000;
    return p;
}

// Hours that still form a time of day.
const qint64 kMaxClockHour = 23;

} // namespace

QString formatDuration(qint64 milliseconds, bool withSeconds, bool withMilliseconds)
{
    const DurationParts p = splitDuration(milliseconds);
    if (p.hours <= kMaxClockHour) {
        const QTime time(int(p.hours), int(p.minutes), int(p.seconds), int(p.millis));
        if (withMilliseconds)
            return time.toString(QStringLiteral("HH:mm:ss.zzz"));
        if (withSeconds)
            return time.toString(QStringLiteral("HH:mm:ss"));
        return time.toString(QStringLiteral("HH:mm"));
    }
    QString text = twoDigits(p.hours) + QLatin1Char(':') + twoDigits(p.minutes);
    if (withMilliseconds)
        return text + QLatin1Char(':') + twoDigits(p.seconds) + QLatin1Char('.') + threeDigits(p.millis);
    if (withSeconds)
        return text + QLatin1Char(':') + twoDigits(p.seconds);
    return text;
}

QString formatHoursMinutesSeconds(qint64 milliseconds)
{
    const DurationParts p = splitDuration(milliseconds);
    if (p.hours <= kMaxClockHour)
        return QTime(int(p.hours), int(p.minutes), int(p.seconds)).toString(Qt::TextDate);
    return QString::number(p.hours) + QLatin1Char(':') + twoDigits(p.minutes) + QLatin1Char(':')
        + twoDigits(p.seconds);
}

QString formatHoursMinutes(qint64 milliseconds)
{
    const qint64 hours = milliseconds / 3600000;
    const qint64 minutes = (milliseconds / 1000 - hours * 3600) / 60;
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes);
}

QPair<int, int> approximateFraction(double value, double tolerance)
{
    constexpr qint64 kIntMax = std::numeric_limits<int>::max();
    constexpr qint64 kIntMin = std::numeric_limits<int>::min();
    // The whole part must fit the int numerator: beyond it the nearest int is the answer.
    if (std::isnan(value))
        return qMakePair(0, 1);
    if (value >= double(kIntMax))
        return qMakePair(int(kIntMax), 1);
    if (value <= double(kIntMin))
        return qMakePair(int(kIntMin), 1);
    const qint64 whole = qint64(std::floor(value));
    // The search ends only when a mediant falls inside the tolerance: without a positive
    // tolerance it would never end.
    if (!(tolerance > 0.0))
        return qMakePair(int(std::lround(value)), 1);
    const double fraction = value - double(whole);
    if (tolerance > fraction)
        return qMakePair(int(whole), 1);
    if (fraction > 1.0 - tolerance)
        return qMakePair(int(whole + 1), 1);

    qint64 lowerN = 0, lowerD = 1;
    qint64 upperN = 1, upperD = 1;
    for (;;) {
        const qint64 n = lowerN + upperN;
        const qint64 d = lowerD + upperD;
        // A tolerance finer than an int fraction can reach: the closer bound is the best answer.
        if (d > kIntMax || n + whole * d > kIntMax || n + whole * d < kIntMin) {
            const bool lowerCloser = fraction - double(lowerN) / double(lowerD)
                <= double(upperN) / double(upperD) - fraction;
            const qint64 bestN = lowerCloser ? lowerN : upperN;
            const qint64 bestD = lowerCloser ? lowerD : upperD;
            return qMakePair(int(bestN + whole * bestD), int(bestD));
        }
        if (double(n) > (fraction + tolerance) * double(d)) {
            upperN = n;
            upperD = d;
        } else if (double(n) < (fraction - tolerance) * double(d)) {
            lowerN = n;
            lowerD = d;
        } else {
            return qMakePair(int(n + whole * d), int(d));
        }
    }
}

QString getLocalIPv4Address()
{
    const QHostAddress localHost(QHostAddress::LocalHost);
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address == localHost)
            continue;
        const QString text = address.toString();
        if (!text.startsWith(QLatin1String("169.")))
            return text;
    }
    return QString();
}

QString generateRandomId()
{
    // The system generator: ids made within the same second must differ (automatic camera
    // names are built from them).
    const QByteArray number = QByteArray::number(QRandomGenerator::system()->generate64());
    return QString::fromLatin1(QCryptographicHash::hash(number, QCryptographicHash::Sha1).toHex());
}

void prepareBearerPollingEnvironment()
{
    qputenv("QT_BEARER_POLL_TIMEOUT", QByteArray::number(std::numeric_limits<int>::max()));
}
