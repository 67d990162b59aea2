#pragma once

#include "cameras/gopro/goprohero5camera.h"

// The GoPro Fusion: two lenses, two memory cards. Its preview offers two video streams, of
// which the user picks one on the options page ("vsindex"), and its extended media listing
// ("/gp/gpMediaListEx") describes both cards (GoProFusionMediaManager).
class GoProFusionCamera : public GoProHero5Camera
{
    Q_OBJECT
    // The video stream of the preview input: -1 lets the decoder choose, 0 and 1 name the
    // first and the second. Read when a preview starts.
    KX_READONLY_PROPERTY(int, videoStreamIndex)

public:
    GoProFusionCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);

    // The Hero 4 keys plus "vsindex".
    void loadFromMap(const QVariantMap& map) override;
    QVariantMap saveToMap() override;
    // Lists both cards through "/gp/gpMediaListEx".
    void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) override;
    // The IP camera's fields, then the choice of the preview's video stream.
    void populateCameraOptions(GenericFieldList* fields) override;

    // The part of a listing reply that holds the JSON: from the earlier of its first "[" and
    // first "{" when both stand after its start, else the whole reply.
    static QByteArray listingPart(const QByteArray& reply);

protected:
    AbstractMediaManager* createMediaManager() override;
    FFMPEGLiveStreamDecoder* createLiveStreamDecoder() override;
};
