/*
 * Extends the Hero 5 driver with a saved choice of preview video stream and its own media listing.
 * The stream index moves from the saved map into the options combo box and from there into each
 * new live-stream decoder. listingPart trims whatever precedes the JSON in a listing reply before
 * listMedia parses it.
 */
#include "cameras/gopro/goprofusioncamera.h"

#include "cameras/gopro/goprofusionmediamanager.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "live/ffmpegstreamdecoder.h"
#include "models/keyvalueitem.h"

GoProFusionCamera::GoProFusionCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : GoProHero5Camera(name, modelId, parent)
{
    // Starts at -1, so a camera that was never configured leaves the stream choice to the decoder.
    m_videoStreamIndex = -1;
}

void GoProFusionCamera::loadFromMap(const QVariantMap& map)
{
    GoProHero5Camera::loadFromMap(map);
    // The index is only overwritten when the key is present, so maps saved without it keep -1.
    if (map.contains(QStringLiteral("vsindex")))
        update_videoStreamIndex(map.value(QStringLiteral("vsindex")).toInt());
}

QVariantMap GoProFusionCamera::saveToMap()
{
    QVariantMap map = GoProHero5Camera::saveToMap();
    map.insert(QStringLiteral("vsindex"), m_videoStreamIndex);
    return map;
}

void GoProFusionCamera::populateCameraOptions(GenericFieldList* fields)
{
    GoProHero5Camera::populateCameraOptions(fields);

    auto* stream = new ComboBoxField(tr("Live preview video stream"), nullptr);
    stream->update_section(tr("Advanced"));
    stream->rows()->append(new KeyValueItem(QStringLiteral("1"), 0));
    stream->rows()->append(new KeyValueItem(QStringLiteral("2"), 1));
    // -1 shows as the first row, but m_videoStreamIndex stays -1 until the user changes the
    // selection.
    stream->set_currentIndex(m_videoStreamIndex < 0 ? 0 : m_videoStreamIndex);
    // Taken without the change signal; stored when the options are saved.
    connect(stream, &ComboBoxField::currentIndexChanged, this, [this, stream](int) {
        // The row's value, 0 or 1, is stored, not its label "1" or "2".
        if (KeyValueItem* row = stream->currentItem())
            m_videoStreamIndex = row->value().toInt();
    });
    fields->append(stream);
}

AbstractMediaManager* GoProFusionCamera::createMediaManager()
{
    return new GoProFusionMediaManager(this, this);
}

FFMPEGLiveStreamDecoder* GoProFusionCamera::createLiveStreamDecoder()
{
    FFMPEGLiveStreamDecoder* decoder = GoProHero5Camera::createLiveStreamDecoder();
    decoder->setVideoStreamIndex(m_videoStreamIndex);
    return decoder;
}

QByteArray GoProFusionCamera::listingPart(const QByteArray& reply)
{
    const int bracket = reply.indexOf('[');
    const int brace = reply.indexOf('{');
    // Both markers must stand after position 0: "ok[{...}]" gives "[{...}]", while a reply that
    // starts with "[" or lacks "{" is returned whole.
    if (bracket > 0 && brace > 0)
        return reply.mid(qMin(bracket, brace));
    return reply;
}

void GoProFusionCamera::refreshMediaItems(const CommandCallback& callback, bool loadThumbnails)
{
    listMedia(QStringLiteral("/gp/gpMediaListEx"), &GoProFusionCamera::listingPart, callback, loadThumbnails);
}
