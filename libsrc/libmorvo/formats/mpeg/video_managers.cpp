/*
 * Keeps one process-wide input manager and one output manager in plain pointers: the setters swap
 * them and hand back the old one, and the getters throw through VR_CHECK while none is set. A
 * static object installs the FFmpeg managers at start; the pointers are null by constant
 * initialisation, so they are ready before it runs.
 */
#include "video_managers.h"

#include <memory>

namespace VideoIO {

namespace {

VideoManager<IVideo> *ivm = nullptr;
OVideoManager *ovm = nullptr;

// Registers the FFmpeg managers at start; what they displaced (normally
// nothing) is kept and deleted at exit.
struct Registration {
    std::unique_ptr<VideoManager<IVideo>> previousInput{setIVideoManager(new FfmpegIVideoManager)};
    std::unique_ptr<OVideoManager> previousOutput{setOVideoManager(new FfmpegOVideoManager)};
};
const Registration registration;

} // namespace

VideoManager<IVideo> *setIVideoManager(VideoManager<IVideo> *manager)
{
    VideoManager<IVideo> *previous = ivm;
    ivm = manager;
    return previous;
}

OVideoManager *setOVideoManager(OVideoManager *manager)
{
    OVideoManager *previous = ovm;
    ovm = manager;
    return previous;
}

VideoManager<IVideo> *iVideoManager()
{
    VR_CHECK(ivm != 0, "iVideoManager is NULL");
    return ivm;
}

OVideoManager *oVideoManager()
{
    VR_CHECK(ovm != 0, "oVideoManager is NULL");
    return ovm;
}

void clearVideoManagers()
{
    delete ovm;
    delete ivm;
    // Nulled so the getters fail instead of returning deleted managers.
    ovm = nullptr;
    ivm = nullptr;
}

} // namespace VideoIO
