// Factories for readers and writers, registered process-wide at start, so
// a client obtains videos without naming the FFmpeg classes.
#pragma once

#include "ffmpeg_ivideo.h"
#include "ffmpeg_ovideo.h"

#include <set>
#include <string>

namespace VideoIO {

template <class Video>
class VideoManager
{
public:
    virtual ~VideoManager() = default;
    // A new video, owned by the caller.
    virtual Video *createVideo() = 0;
};

class OVideoManager : public VideoManager<OVideo>
{
public:
    virtual std::set<std::string> encoderNames() = 0;
};

class FfmpegIVideoManager : public VideoManager<IVideo>
{
public:
    IVideo *createVideo() override { return new FfmpegIVideo; }
};

class FfmpegOVideoManager : public OVideoManager
{
public:
    OVideo *createVideo() override { return new FfmpegOVideo; }
    std::set<std::string> encoderNames() override { return ffmpegVideoEncoders(); }
};

// Each returns the manager registered before, which the caller then owns.
VideoManager<IVideo> *setIVideoManager(VideoManager<IVideo> *manager);
OVideoManager *setOVideoManager(OVideoManager *manager);
VideoManager<IVideo> *iVideoManager();
OVideoManager *oVideoManager();
// Deletes both managers; the getters fail afterwards.
void clearVideoManagers();

} // namespace VideoIO
