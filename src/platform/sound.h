#pragma once
// The system's simple wave player: plays one sound file at a time,
// asynchronously.

#include <QString>

enum TSoundFlag : unsigned {
    SND_SYNC = 0x0000,
    SND_ASYNC = 0x0001,
    SND_NODEFAULT = 0x0002, // no default sound replaces a file that cannot be played
    SND_NOSTOP = 0x0010,    // fail while another sound still plays
    SND_NOWAIT = 0x2000,    // fail when the device is busy
    SND_FILENAME = 0x20000,
};

class ISoundService
{
public:
    virtual ~ISoundService() = default;
    virtual int OutputDeviceCount() const = 0;
    // Plays the file (native path); an empty path stops whatever plays.
    // Returns whether the sound could be started.
    virtual bool PlaySound(const QString &nativePath, unsigned flags) = 0;
    virtual bool IsPlaying() const = 0;
    // Stops whatever plays; nothing happens when nothing plays.
    virtual void Stop() { PlaySound(QString(), SND_ASYNC); }
};
