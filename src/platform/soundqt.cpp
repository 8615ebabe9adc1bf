#include "platform/soundqt.h"

#include <QAudioDevice>
#include <QMediaDevices>

struct TQtSoundService::TImpl {
};

TQtSoundService::TQtSoundService() : d(std::make_unique<TImpl>()) {}
TQtSoundService::~TQtSoundService() = default;

int TQtSoundService::OutputDeviceCount() const
{
    return int(QMediaDevices::audioOutputs().size());
}

bool TQtSoundService::PlaySound(const QString &nativePath, unsigned flags)
{
    // Playback arrives with the sound player; until then nothing can be started.
    Q_UNUSED(nativePath);
    Q_UNUSED(flags);
    return false;
}

bool TQtSoundService::IsPlaying() const
{
    return false;
}
