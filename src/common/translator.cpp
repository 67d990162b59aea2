#include "common/translator.h"

QPointer<Translator> Translator::s_instance;

Translator::Translator(QObject* parent)
    : QObject(parent)
{
    retranslate();
}

Translator* Translator::instance(QObject* parent)
{
    if (!s_instance)
        s_instance = new Translator(parent);
    return s_instance;
}

void Translator::retranslate()
{
    update_strError(tr("Error"));
    update_strClose(tr("Close"));
    update_strOk(tr("Ok"));
    update_strCancel(tr("Cancel"));
    update_strYes(tr("Yes"));
    update_strNo(tr("No"));
    update_strApply(tr("Apply"));
    update_strReset(tr("Reset"));
    update_strSelect(tr("Select"));
    update_strBack(tr("Back"));
    update_strForward(tr("Forward"));
    update_strSave(tr("Save"));
    update_strSuccess(tr("Success"));
    update_strSearch(tr("Search"));
    update_strSort(tr("Sort"));
    update_strMore(tr("More", "(in the sense of more functions, menu entries, etc.)"));
    update_strImporting(tr("Importing"));
    update_strDelete(tr("Delete"));
    update_strUnload(tr("Remove from map"));
    update_strUnloadAll(tr("Remove all from map"));
    update_strEdit(tr("Edit"));
    update_strClone(tr("Clone"));
    update_strCloned(tr("Cloned"));
    update_strErrorDeletingFile(tr("Error while deleting file '%1'."));
    update_strCopy(tr("Copy"));
    update_strPaste(tr("Paste"));
    update_strCut(tr("Cut"));
    update_strSelectAll(tr("Select all"));
    update_strRefresh(tr("Refresh"));
    update_strDefault(tr("Default"));
    update_strIcon(tr("Icon"));
    update_strAdd(tr("Add"));
    update_strExport(tr("Export"));
    update_strInfo(tr("Info"));
    update_strName(tr("Name"));
    update_strComment(tr("Comment"));
    update_strSortByName(tr("Sort by name"));
    update_strSortByType(tr("Sort by type"));
    update_strSortByDate(tr("Sort by date"));
    update_strSortBySize(tr("Sort by size"));
    update_strSortByDistance(tr("Sort by distance"));
    update_strSortByDuration(tr("Sort by duration"));
    update_strAscending(tr("asc."));
    update_strDescending(tr("desc."));
    update_strStop(tr("Stop"));
    update_strStart(tr("Start"));
    update_strAddress(tr("Address"));
    update_strPort(tr("Port"));
    update_strIdle(tr("Idle"));
    update_strShare(tr("Share"));
    update_strImageAddedToGallery(tr("The image has been successfully added to the system image gallery."));
    update_strImageAddToGalleryError(tr("Error while adding image to the system gallery."));
    update_strEmail(tr("Email"));
    update_strOpenIn(tr("Open in"));
    update_strFacebook(tr("Facebook"));
    update_strTwitter(tr("Twitter"));
    update_strHour(tr("Hour", "short form"));
    update_strMinute(tr("Min.", "short form"));
    update_strSecond(tr("Sec.", "short form"));
    update_strMillisecond(tr("Ms.", "short form"));
    update_strWebsite(tr("Website"));
    update_strHelp(tr("Help"));
    update_strConnect(tr("Connect"));
    update_strDisconnect(tr("Disconnect"));
    update_strOptions(tr("Options"));
    update_strCameraSettings(tr("Camera settings"));
    update_strControlCamera(tr("Control camera"));
    update_strMediaBrowser(tr("Media browser"));
    update_strLivePreview(tr("Live preview"));
    update_strHome(tr("Home"));
    update_strDownloadManager(tr("Download manager"));
    update_strClear(tr("Clear"));
    update_strCopyUrlToClipboard(tr("Copy URL to clipboard"));
    update_strRemove(tr("Remove"));
    update_strDownload(tr("Download"));
    update_strDeselectAll(tr("Deselect all"));
    update_strSelectAllVideos(tr("Select all videos"));
    update_strSelectAllPhotos(tr("Select all photos"));
    update_strClearCache(tr("Clear cache"));
    update_strSortPhotosFirst(tr("Photos first"));
    update_strSortVideosFirst(tr("Videos first"));
    update_strScriptExecutor(tr("Script executor"));
    update_strImport(tr("Import"));
    update_strFileManager(tr("File manager"));
    update_strRename(tr("Rename"));
    update_strWarningDeleteFile(tr("Do you really want to delete the file? This cannot be undone."));
    update_strFilename(tr("Filename"));
    update_strErrorRenamingFile(tr("Error while renaming file. Make sure that the file is not in use."));
    update_strAllFiles(tr("All files"));
    update_strScripts(tr("Scripts"));
    update_strImages(tr("Images"));
    update_strVideos(tr("Videos"));
    update_strContact(tr("Contact"));
    update_strPrivacy(tr("Privacy policy"));
    update_strLocalMediaBrowser(tr("Local media browser"));
    update_strErrorCopyingFile(tr("Error while saving file to '%1'."));
    update_strErrorQueryingWifiNetworks(tr("Error querying the list of available Wifi networks."));
    update_strPortScanner(tr("Port scanner"));
    update_strStartIp(tr("Start IP"));
    update_strEndIp(tr("End IP"));
    update_strPortScannerInfo(tr("The port scanner searches for devices in the Wifi network. It can help with finding connected cameras."));
    update_strFoundIPs(tr("Found IPs"));
    update_strTimeout(tr("Timeout"));
    update_strCurrentIp(tr("Current IP"));
    update_strQuickAccess(tr("Quick access"));
    update_strQuickAccessInfo(tr("Long press on a quick access button to remove or edit it."));
    update_strScript(tr("Script"));
    update_strDeleteItemQuestion(tr("Do you realy want to remove the item?"));
    update_strShowOnStart(tr("Show on start"));
}
