#include "cameras/gopro/goprohero3records.h"

#include "cameras/gopro/goprohero3protocol.h"

#include <QUrl>

Hero3ReplyReader::Hero3ReplyReader(const QByteArray& reply)
    : m_data(reply)
{
}

quint8 Hero3ReplyReader::byteAt(qint64 offset) const
{
    return offset >= 0 && offset < m_data.size() ? static_cast<quint8>(m_data.at(int(offset))) : 0;
}

quint8 Hero3ReplyReader::readByte()
{
    return byteAt(m_position++);
}

bool Hero3ReplyReader::readZeroTest()
{
    return readByte() == 0;
}

quint16 Hero3ReplyReader::readWord()
{
    const quint16 high = readByte();
    const quint16 low = readByte();
    return quint16((high << 8) | low);
}

quint32 Hero3ReplyReader::readLong()
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= quint32(readByte()) << (8 * i);
    return value;
}

QString Hero3ReplyReader::readFixedText(int n)
{
    if (n <= 0)
        return QString();
    // Only the bytes the reply has: a length that runs past the end is cut there.
    const qint64 available = qBound<qint64>(0, m_data.size() - m_position, n);
    QByteArray bytes = m_position < m_data.size() ? m_data.mid(int(m_position), int(available)) : QByteArray();
    m_position += n;
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

QString Hero3ReplyReader::readText()
{
    return readFixedText(readByte());
}

void Hero3ReplyReader::skip(int n)
{
    if (n > 0)
        m_position += n;
}

float Hero3CameraStatus::batteryLevel() const
{
    if (batteryByte >= 3)
        return 100.0f;
    return float(batteryByte) * 100.0f / 3.0f;
}

namespace Hero3Records {

using namespace Hero3Protocol;

Hero3PasswordRecord decodePassword(const QByteArray& reply)
{
    Hero3ReplyReader reader(reply);
    Hero3PasswordRecord record;
    record.hasPassword = reader.readZeroTest();
    if (record.hasPassword)
        record.password = reader.readText();
    return record;
}

Hero3BackpackInfo decodeBackpackInfo(const QByteArray& reply)
{
    Hero3ReplyReader reader(reply);
    Hero3BackpackInfo info;
    reader.skip(2);
    info.modelCode = reader.readByte();
    reader.readFixedText(2);
    reader.skip(3);
    info.versionParts[3] = reader.readByte();
    info.versionParts[0] = reader.readByte();
    info.versionParts[1] = reader.readByte();
    info.versionParts[2] = reader.readByte();
    reader.readFixedText(6);
    reader.readText();
    return info;
}

Hero3BackpackStatus decodeBackpackStatus(const QByteArray& reply)
{
    Hero3ReplyReader reader(reply);
    Hero3BackpackStatus status;
    reader.skip(9);
    status.cameraStateAvailable = reader.readByte() != 0;
    reader.skip(2);
    status.modelCode = reader.readByte();
    return status;
}

Hero3CameraStatus decodeCameraStatus(const QByteArray& reply, bool extended)
{
    Hero3ReplyReader reader(reply);
    Hero3CameraStatus status;
    QMap<QString, int>& values = status.settingValues;

    reader.skip(1);
    status.cameraMode = reader.readByte();
    reader.skip(1);
    values[kSetDefaultPowerOn] = reader.readByte();
    values[kSetSpotMeter] = reader.readByte();
    values[kSetTimeInterval] = reader.readByte();
    reader.skip(1);
    values[kSetFieldOfView] = reader.readByte();
    values[kSetPhotoResolution] = reader.readByte();
    const int videoResolution = reader.readByte(); // the Hero 3 family reports it at byte 50
    reader.skip(2);
    reader.readLong();
    values[kSetBeepingSound] = reader.readByte();
    values[kSetLedBlinking] = reader.readByte();
    const quint8 flags = reader.readByte();
    values[kSetUpsideDown] = (flags & 0x04) ? 1 : 0;
    values[kSetVideoStandard] = (flags & 0x20) ? 1 : 0;
    status.batteryByte = reader.readByte();
    reader.skip(1);
    status.remainingPhotos = reader.readWord();
    status.photosCaptured = reader.readWord();
    status.remainingVideoSeconds = reader.readWord();
    status.videosCaptured = reader.readWord();
    status.recording = reader.readByte() == 1;
    const quint8 moreFlags = reader.readByte();
    values[kSetProtune] = (moreFlags & 0x02) ? 1 : 0;

    if (!extended) {
        values[kSetVideoResolution] = videoResolution;
        // The Hero 2 record has no byte for these: -1 matches no choice, so their fields
        // show no selection.
        values[kSetFrameRate] = -1;
        values[kSetContinuousShot] = -1;
        values[kSetLooping] = -1;
        values[kSetWhiteBalance] = -1;
        values[kSetBurstRate] = 0;
        values[kSetVideoPlusPhoto] = 0;
        return status;
    }

    reader.skip(1);
    values[kSetBurstRate] = reader.readByte();
    values[kSetContinuousShot] = reader.readByte();
    values[kSetWhiteBalance] = reader.readByte();
    reader.skip(1);
    values[kSetVideoPlusPhoto] = reader.readByte();
    values[kSetLooping] = reader.readByte();
    reader.skip(3);
    reader.readLong();
    reader.skip(1);
    reader.readByte(); // flags, not used
    reader.skip(3);
    values[kSetVideoResolution] = reader.readByte();
    values[kSetFrameRate] = reader.readByte();
    return status;
}

Hero3CameraInfo decodeCameraInfo(const QByteArray& reply)
{
    Hero3ReplyReader reader(reply);
    Hero3CameraInfo info;
    reader.skip(3);
    info.firmware = reader.readText();
    info.name = decodeCameraName(reader.readText());
    return info;
}

QString decodeCameraName(const QString& stored)
{
    QString name = stored;
    name.replace(QLatin1String("%20"), QLatin1String(" "));
    // Every escape is decoded (UTF-8); a "%" that starts no escape stays as it is.
    return QUrl::fromPercentEncoding(name.toUtf8()).trimmed();
}

} // namespace Hero3Records
