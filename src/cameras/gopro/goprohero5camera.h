#pragma once

#include "cameras/gopro/goprohero4camera.h"

// The gpControl driver of the Hero 5 family (Hero 5, Hero 5 Session, Hero 6, HERO 2018): the
// Hero 4 driver with a pairing that is one request (the camera shows its own confirmation)
// and no default Wifi password (the camera shows it during pairing).
class GoProHero5Camera : public GoProHero4Camera
{
    Q_OBJECT
public:
    static const QString kPairingCompletionPath;

    GoProHero5Camera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);

public slots:
    // One request tells the camera that pairing is complete; the answer is shown.
    void startPairing() override;
    QString getConnectionErrorString() override;
};
