#pragma once

#include "common/property.h"

#include <QObject>
#include <QPointer>
#include <QString>

// The user-interface texts that several windows share, as observable read-only properties.
// Texts are looked up in the translation context "Translator"; retranslate() spreads a newly
// installed translation to every property (only changed texts emit their signal).
class Translator : public QObject
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, strError)
    KX_READONLY_PROPERTY(QString, strClose)
    KX_READONLY_PROPERTY(QString, strOk)
    KX_READONLY_PROPERTY(QString, strCancel)
    KX_READONLY_PROPERTY(QString, strYes)
    KX_READONLY_PROPERTY(QString, strNo)
    KX_READONLY_PROPERTY(QString, strApply)
    KX_READONLY_PROPERTY(QString, strReset)
    KX_READONLY_PROPERTY(QString, strSelect)
    KX_READONLY_PROPERTY(QString, strBack)
    KX_READONLY_PROPERTY(QString, strForward)
    KX_READONLY_PROPERTY(QString, strSave)
    KX_READONLY_PROPERTY(QString, strSuccess)
    KX_READONLY_PROPERTY(QString, strSearch)
    KX_READONLY_PROPERTY(QString, strSort)
    KX_READONLY_PROPERTY(QString, strMore)
    KX_READONLY_PROPERTY(QString, strImporting)
    KX_READONLY_PROPERTY(QString, strDelete)
    KX_READONLY_PROPERTY(QString, strUnload)
    KX_READONLY_PROPERTY(QString, strUnloadAll)
    KX_READONLY_PROPERTY(QString, strEdit)
    KX_READONLY_PROPERTY(QString, strClone)
    KX_READONLY_PROPERTY(QString, strCloned)
    KX_READONLY_PROPERTY(QString, strErrorDeletingFile)
    KX_READONLY_PROPERTY(QString, strCopy)
    KX_READONLY_PROPERTY(QString, strPaste)
    KX_READONLY_PROPERTY(QString, strCut)
    KX_READONLY_PROPERTY(QString, strSelectAll)
    KX_READONLY_PROPERTY(QString, strRefresh)
    KX_READONLY_PROPERTY(QString, strDefault)
    KX_READONLY_PROPERTY(QString, strIcon)
    KX_READONLY_PROPERTY(QString, strAdd)
    KX_READONLY_PROPERTY(QString, strExport)
    KX_READONLY_PROPERTY(QString, strInfo)
    KX_READONLY_PROPERTY(QString, strName)
    KX_READONLY_PROPERTY(QString, strComment)
    KX_READONLY_PROPERTY(QString, strSortByName)
    KX_READONLY_PROPERTY(QString, strSortByType)
    KX_READONLY_PROPERTY(QString, strSortByDate)
    KX_READONLY_PROPERTY(QString, strSortBySize)
    KX_READONLY_PROPERTY(QString, strSortByDistance)
    KX_READONLY_PROPERTY(QString, strSortByDuration)
    KX_READONLY_PROPERTY(QString, strAscending)
    KX_READONLY_PROPERTY(QString, strDescending)
    KX_READONLY_PROPERTY(QString, strStop)
    KX_READONLY_PROPERTY(QString, strStart)
    KX_READONLY_PROPERTY(QString, strAddress)
    KX_READONLY_PROPERTY(QString, strPort)
    KX_READONLY_PROPERTY(QString, strIdle)
    KX_READONLY_PROPERTY(QString, strShare)
    KX_READONLY_PROPERTY(QString, strImageAddedToGallery)
    KX_READONLY_PROPERTY(QString, strImageAddToGalleryError)
    KX_READONLY_PROPERTY(QString, strEmail)
    KX_READONLY_PROPERTY(QString, strOpenIn)
    KX_READONLY_PROPERTY(QString, strFacebook)
    KX_READONLY_PROPERTY(QString, strTwitter)
    KX_READONLY_PROPERTY(QString, strHour)
    KX_READONLY_PROPERTY(QString, strMinute)
    KX_READONLY_PROPERTY(QString, strSecond)
    KX_READONLY_PROPERTY(QString, strMillisecond)
    KX_READONLY_PROPERTY(QString, strWebsite)
    KX_READONLY_PROPERTY(QString, strHelp)
    KX_READONLY_PROPERTY(QString, strConnect)
    KX_READONLY_PROPERTY(QString, strDisconnect)
    KX_READONLY_PROPERTY(QString, strOptions)
    KX_READONLY_PROPERTY(QString, strCameraSettings)
    KX_READONLY_PROPERTY(QString, strControlCamera)
    KX_READONLY_PROPERTY(QString, strMediaBrowser)
    KX_READONLY_PROPERTY(QString, strLivePreview)
    KX_READONLY_PROPERTY(QString, strHome)
    KX_READONLY_PROPERTY(QString, strDownloadManager)
    KX_READONLY_PROPERTY(QString, strClear)
    KX_READONLY_PROPERTY(QString, strCopyUrlToClipboard)
    KX_READONLY_PROPERTY(QString, strRemove)
    KX_READONLY_PROPERTY(QString, strDownload)
    KX_READONLY_PROPERTY(QString, strDeselectAll)
    KX_READONLY_PROPERTY(QString, strSelectAllVideos)
    KX_READONLY_PROPERTY(QString, strSelectAllPhotos)
    KX_READONLY_PROPERTY(QString, strClearCache)
    KX_READONLY_PROPERTY(QString, strSortPhotosFirst)
    KX_READONLY_PROPERTY(QString, strSortVideosFirst)
    KX_READONLY_PROPERTY(QString, strScriptExecutor)
    KX_READONLY_PROPERTY(QString, strImport)
    KX_READONLY_PROPERTY(QString, strFileManager)
    KX_READONLY_PROPERTY(QString, strRename)
    KX_READONLY_PROPERTY(QString, strWarningDeleteFile)
    KX_READONLY_PROPERTY(QString, strFilename)
    KX_READONLY_PROPERTY(QString, strErrorRenamingFile)
    KX_READONLY_PROPERTY(QString, strAllFiles)
    KX_READONLY_PROPERTY(QString, strScripts)
    KX_READONLY_PROPERTY(QString, strImages)
    KX_READONLY_PROPERTY(QString, strVideos)
    KX_READONLY_PROPERTY(QString, strContact)
    KX_READONLY_PROPERTY(QString, strPrivacy)
    KX_READONLY_PROPERTY(QString, strLocalMediaBrowser)
    KX_READONLY_PROPERTY(QString, strErrorCopyingFile)
    KX_READONLY_PROPERTY(QString, strErrorQueryingWifiNetworks)
    KX_READONLY_PROPERTY(QString, strPortScanner)
    KX_READONLY_PROPERTY(QString, strStartIp)
    KX_READONLY_PROPERTY(QString, strEndIp)
    KX_READONLY_PROPERTY(QString, strPortScannerInfo)
    KX_READONLY_PROPERTY(QString, strFoundIPs)
    KX_READONLY_PROPERTY(QString, strTimeout)
    KX_READONLY_PROPERTY(QString, strCurrentIp)
    KX_READONLY_PROPERTY(QString, strQuickAccess)
    KX_READONLY_PROPERTY(QString, strQuickAccessInfo)
    KX_READONLY_PROPERTY(QString, strScript)
    KX_READONLY_PROPERTY(QString, strDeleteItemQuestion)
    KX_READONLY_PROPERTY(QString, strShowOnStart)

public:
    explicit Translator(QObject* parent = nullptr);

    // The single instance; created with parent on the first call and again after it was
    // destroyed. Later calls ignore parent.
    static Translator* instance(QObject* parent = nullptr);

public slots:
    void retranslate();

private:
    static QPointer<Translator> s_instance;
};
