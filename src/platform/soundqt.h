#pragma once
#include "platform/sound.h"

#include <memory>

// Plays WAVE files through Qt Multimedia's audio sink on the default output.
class TQtSoundService : public ISoundService
{
public:
    TQtSoundService();
    ~TQtSoundService() override;
    int OutputDeviceCount() const override;
    bool PlaySound(const QString &nativePath, unsigned flags) override;
    bool IsPlaying() const override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
