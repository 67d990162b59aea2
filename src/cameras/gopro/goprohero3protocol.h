#pragma once

// The vocabulary of GoPro Hero 2 / Hero 3 cameras: two-letter commands to the Wifi module
// ("/bacpac/") and to the camera ("/camera/"), the status records and the identifiers under
// which the settings descriptions name each setting. See hero3-protocol.md beside this file.

#include <QString>

namespace Hero3Protocol {

// Wifi module.
inline const QString kPower = QStringLiteral("/bacpac/PW");           // 1 on, 0 off
inline const QString kPassword = QStringLiteral("/bacpac/sd");        // record: the password
inline const QString kBackpackInfo = QStringLiteral("/bacpac/cv");    // record: model, version
inline const QString kBackpackStatus = QStringLiteral("/bacpac/se");  // record: module state
inline const QString kShutter = QStringLiteral("/bacpac/SH");         // 1 start, 0 stop
inline const QString kWifi = QStringLiteral("/bacpac/WI");

// Camera.
inline const QString kCameraStatus = QStringLiteral("/camera/se");    // Hero 2 family record
inline const QString kCameraStatusEx = QStringLiteral("/camera/sx");  // Hero 3 family record
inline const QString kCameraInfo = QStringLiteral("/camera/cv");      // record: firmware, name
inline const QString kMode = QStringLiteral("/camera/CM");
inline const QString kPreview = QStringLiteral("/camera/PV");         // 2 on, 0 off
inline const QString kDeleteFile = QStringLiteral("/camera/DF");
inline const QString kDateTime = QStringLiteral("/camera/TM");
inline const QString kDeleteLast = QStringLiteral("/camera/DL");
inline const QString kDeleteAll = QStringLiteral("/camera/DA");
inline const QString kLocate = QStringLiteral("/camera/LL");          // 1 on, 0 off
inline const QString kVideoStandard = QStringLiteral("/camera/VM");   // 0 NTSC, 1 PAL
inline const QString kTimeLapse = QStringLiteral("/camera/TI");
inline const QString kCameraName = QStringLiteral("/camera/CN");
// Single-value settings without a function of their own (sendSettingValue).
inline const QString kAutoOff = QStringLiteral("/camera/AO");
inline const QString kDefaultMode = QStringLiteral("/camera/DM");
inline const QString kSpotMeter = QStringLiteral("/camera/EX");
inline const QString kFieldOfView = QStringLiteral("/camera/FV");
inline const QString kLedBlink = QStringLiteral("/camera/LB");
inline const QString kDisplay = QStringLiteral("/camera/DS");
inline const QString kPhotoResolution = QStringLiteral("/camera/PR");
inline const QString kProtune = QStringLiteral("/camera/PT");
inline const QString kBeep = QStringLiteral("/camera/BS");
inline const QString kUpsideDown = QStringLiteral("/camera/UP");
inline const QString kVideoResolution = QStringLiteral("/camera/VR");
inline const QString kHS = QStringLiteral("/camera/HS");

// Media server (the camera's second port).
inline const QString kMediaList = QStringLiteral("/gp/gpMediaList");
inline const QString kLivePlaylist = QStringLiteral("/live/amba.m3u8");

// Setting identifiers of the settings descriptions and the status records.
inline const QString kSetLocate = QStringLiteral("CAMERA_LOCATE_ID");
inline const QString kSetPreview = QStringLiteral("CAMERA_PREVIEW_ID");
inline const QString kSetVideoResolution = QStringLiteral("CAMERA_VIDEO_RESOLUTION_ID");
inline const QString kSetFrameRate = QStringLiteral("CAMERA_FRAME_RATE_ID");
inline const QString kSetLowLight = QStringLiteral("CAMERA_LOW_LIGHT_ID");
inline const QString kSetFieldOfView = QStringLiteral("CAMERA_FIELD_OF_VIEW_ID");
inline const QString kSetPhotoResolution = QStringLiteral("CAMERA_PHOTO_RESOLUTION_ID");
inline const QString kSetContinuousShot = QStringLiteral("CAMERA_CONTINUOUS_SHOT_ID");
inline const QString kSetBurstRate = QStringLiteral("CAMERA_BURST_RATE_ID");
inline const QString kSetTimeInterval = QStringLiteral("CAMERA_TIME_INTERVAL_ID");
inline const QString kSetUpsideDown = QStringLiteral("CAMERA_UPSIDE_DOWN_IMAGE_CAPTURE_ID");
inline const QString kSetSpotMeter = QStringLiteral("CAMERA_SPOT_METER_ID");
inline const QString kSetVideoPlusPhoto = QStringLiteral("CAMERA_VIDEO_PLUS_PHOTO_ID");
inline const QString kSetLooping = QStringLiteral("CAMERA_LOOPING_ID");
inline const QString kSetProtune = QStringLiteral("CAMERA_PROTUNE_ID");
inline const QString kSetWhiteBalance = QStringLiteral("CAMERA_WHITE_BALANCE_ID");
inline const QString kSetDefaultPowerOn = QStringLiteral("CAMERA_DEFAULT_POWER_ON_ID");
inline const QString kSetVideoStandard = QStringLiteral("CAMERA_VIDEO_STANDARD_MODE_ID");
inline const QString kSetLedBlinking = QStringLiteral("CAMERA_LED_BLINKING_ID");
inline const QString kSetBeepingSound = QStringLiteral("CAMERA_BEEPING_SOUND_ID");

} // namespace Hero3Protocol
