#pragma once

// The byte records with which GoPro Hero 2 / Hero 3 cameras answer their Wifi module's and
// their own status requests, and a reader for them. Offsets are fixed per record; a reply
// shorter than its layout reads as zeros and empty texts for the missing fields, never past
// its end.

#include <QByteArray>
#include <QMap>
#include <QString>

class Hero3ReplyReader
{
public:
    explicit Hero3ReplyReader(const QByteArray& reply);

    // Each read takes its bytes at the read position and moves past them; a byte beyond the
    // end of the reply reads as 0.
    quint8 readByte();
    bool readZeroTest();
    // Unsigned 16 bits, first byte most significant.
    quint16 readWord();
    // 32 bits, first byte least significant.
    quint32 readLong();
    // n bytes, as Latin-1 text up to the first zero byte; the reply's end also ends the text.
    QString readFixedText(int n);
    // A length byte n, then readFixedText(n).
    QString readText();
    void skip(int n);

    int position() const { return m_position; }

private:
    quint8 byteAt(qint64 offset) const;

    QByteArray m_data;
    qint64 m_position = 0;
};

// "/bacpac/sd": the camera's password, when the first byte is 0.
struct Hero3PasswordRecord {
    bool hasPassword = false;
    QString password;
};

// "/bacpac/cv": the Wifi module's identity.
struct Hero3BackpackInfo {
    int modelCode = 0;
    int versionParts[4] = {0, 0, 0, 0}; // parts 1 to 4 of the version text
};

// "/bacpac/se": the Wifi module's state.
struct Hero3BackpackStatus {
    bool cameraStateAvailable = false;
    int modelCode = 0;
};

// "/camera/se" (Hero 2 family) or "/camera/sx" (Hero 3 family, extended record).
struct Hero3CameraStatus {
    int cameraMode = 0;
    bool recording = false;
    int batteryByte = 0;
    int remainingPhotos = 0;
    int photosCaptured = 0;
    int remainingVideoSeconds = 0;
    int videosCaptured = 0;
    // The current value of each reported setting, by setting identifier (seventeen of them).
    QMap<QString, int> settingValues;

    // 0, 1 and 2 are thirds of a full battery; 3 and more mean full (or external power).
    float batteryLevel() const;
};

// "/camera/cv": the camera's firmware text and its name as the user gave it.
struct Hero3CameraInfo {
    QString firmware;
    QString name;
};

namespace Hero3Records {

// Bytes a status record needs for the fields the driver reads: "/bacpac/se" up to the model
// code (byte 12), "/camera/se" up to its flags (byte 30), "/camera/sx" up to the frame rate
// (byte 51).
constexpr int kBackpackStatusBytes = 13;
constexpr int kCameraStatusBytes = 31;
constexpr int kExtendedCameraStatusBytes = 52;

Hero3PasswordRecord decodePassword(const QByteArray& reply);
Hero3BackpackInfo decodeBackpackInfo(const QByteArray& reply);
Hero3BackpackStatus decodeBackpackStatus(const QByteArray& reply);
Hero3CameraStatus decodeCameraStatus(const QByteArray& reply, bool extended);
Hero3CameraInfo decodeCameraInfo(const QByteArray& reply);
// The camera keeps blanks of its name as "%20" and may hold other escapes: the readable form.
QString decodeCameraName(const QString& stored);

} // namespace Hero3Records
