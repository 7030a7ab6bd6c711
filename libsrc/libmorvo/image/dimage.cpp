/*
 * Gives each DImage a reference-counted SharedBitmap and keeps one process-wide list of the
 * bitmaps alive; it also reads and writes files and hands out planes. newBitmap gives an image a
 * fresh bitmap with a count of 1 and lists it. Copying attaches to the other image's bitmap and
 * raises its count. releaseBitmap lowers the count, and the last holder frees the planes, unlists
 * the bitmap and deletes it. clear, create and fromFile each start with newBitmap, so they never
 * write into planes that other copies share. The lock guards only the vector; the counts are
 * atomics changed outside it.
 */
#include "dimage.h"

#include "codec_support.h"
#include "dcodecregistry.h"
#include "dtaggedcodecregistry.h"

#include <algorithm>
#include <mutex>

namespace {

// The live bitmaps; every access holds the lock.
struct BitmapList {
    std::mutex lock;
    std::vector<SharedBitmap *> bitmaps;
};

BitmapList &bitmapList()
{
    // A function-local static is built on its first call, and that build is thread-safe, so
    // creating a bitmap never depends on static initialisation order.
    static BitmapList list;
    return list;
}

} // namespace

std::vector<SharedBitmap *> DImage::liveBitmaps()
{
    BitmapList &list = bitmapList();
    const std::lock_guard guard(list.lock);
    // The copy holds plain pointers with no references, so a listed bitmap may be freed as soon as
    // the lock is dropped.
    return list.bitmaps;
}

int DImage::findBitmap(const SharedBitmap *shared)
{
    if (!shared)
        return -1;
    BitmapList &list = bitmapList();
    const std::lock_guard guard(list.lock);
    auto it = std::find(list.bitmaps.begin(), list.bitmaps.end(), shared);
    // The position among live bitmaps in creation order; -1 for null or for a bitmap not in the
    // list.
    return it == list.bitmaps.end() ? -1 : static_cast<int>(it - list.bitmaps.begin());
}

void DImage::newBitmap()
{
    // Dropping the old bitmap first lowers its count; overwriting the pointer without this would
    // leak that bitmap.
    releaseBitmap();
    auto *shared = new SharedBitmap;
    initRasterPlanes(&shared->planes);
    // Relaxed is enough here because no other image holds this bitmap yet.
    shared->referenceCount.store(1, std::memory_order_relaxed);
    BitmapList &list = bitmapList();
    {
        const std::lock_guard guard(list.lock);
        list.bitmaps.push_back(shared);
    }
    bitmap = shared;
}

void DImage::attachBitmap(SharedBitmap *shared)
{
    releaseBitmap();
    // The image copied from holds a reference, so the count cannot reach 0
    // meanwhile.
    if (shared && shared->referenceCount.load(std::memory_order_relaxed) > 0) {
        shared->referenceCount.fetch_add(1, std::memory_order_relaxed);
        bitmap = shared;
    }
}

void DImage::releaseBitmap()
{
    SharedBitmap *shared = bitmap;
    // The pointer is cleared before the count drops, so this image never points at a bitmap that
    // another holder may have deleted.
    bitmap = nullptr;
    // The last holder frees the planes only after every other holder's
    // writes to them are visible.
    if (!shared || shared->referenceCount.fetch_sub(1, std::memory_order_acq_rel) > 1)
        return;
    freeRasterPlanes(&shared->planes);
    BitmapList &list = bitmapList();
    {
        const std::lock_guard guard(list.lock);
        // Most released bitmaps are recent ones: search from the back.
        auto it = std::find(list.bitmaps.rbegin(), list.bitmaps.rend(), shared);
        if (it != list.bitmaps.rend())
            list.bitmaps.erase(std::next(it).base());
    }
    delete shared;
}

DImage::DImage()
{
    newBitmap();
}

DImage::DImage(const char *fileName, unsigned page) : DImage()
{
    // A null name becomes an empty string, because building a std::string from a null pointer is
    // undefined.
    fromFile(fileName ? fileName : "", page);
}

DImage::DImage(const std::string &fileName, unsigned page) : DImage()
{
    fromFile(fileName, page);
}

DImage::DImage(unsigned width, unsigned height, unsigned depth, unsigned channels) : DImage()
{
    create(width, height, channels, depth);
}

DImage::DImage(const DImage &other)
{
    attachBitmap(other.bitmap);
    if (!other.m_metadata.empty())
        m_metadata = other.m_metadata;
}

DImage &DImage::operator=(const DImage &other)
{
    // Without this check, releaseBitmap could delete the shared bitmap when this image is its only
    // holder, and attachBitmap would then attach to freed memory.
    if (this == &other)
        return *this;
    attachBitmap(other.bitmap);
    if (!other.m_metadata.empty())
        m_metadata = other.m_metadata;
    return *this;
}

DImage::~DImage()
{
    releaseBitmap();
}

void DImage::clear()
{
    newBitmap();
    m_metadata.clear();
}

int DImage::create(unsigned width, unsigned height, unsigned channels, unsigned depth)
{
    newBitmap();
    m_metadata.clear();
    if (!bitmap)
        return 1;
    // With no channels, only the size and depth are recorded and no planes are allocated, so
    // channelPlane returns null.
    if (channels == 0) {
        bitmap->planes.info.width = width;
        bitmap->planes.info.height = height;
        bitmap->planes.info.depth = depth;
        return 0;
    }
    // Planes from a partial allocation are freed and the description is reset, which leaves an
    // empty image.
    if (allocRasterPlanes(&bitmap->planes, width, height, channels, depth) != 0) {
        freeRasterPlanes(&bitmap->planes);
        initRasterPlanes(&bitmap->planes);
        return 1;
    }
    return 0;
}

bool DImage::fromFile(const std::string &fileName, unsigned page)
{
    newBitmap();
    m_metadata.clear();
    DTaggedCodecRegistry registry;
    if (registry.startReading(fileName.c_str()) != 0)
        return false;
    if (registry.readPage(&bitmap->planes, page) != 0) {
        registry.sessionClose();
        // A fresh bitmap replaces anything the failed read left half-filled.
        newBitmap();
        return false;
    }
    registry.refreshTags(0);
    m_metadata = registry.tags();
    registry.sessionClose();
    return true;
}

bool DImage::toFile(const std::string &fileName, const std::string &formatName, const std::string &options) const
{
    if (!bitmap)
        return false;
    DCodecRegistry registry;
    return registry.writeImage(fileName, &bitmap->planes, formatName, options) == 0;
}

void *DImage::channelPlane(unsigned c) const
{
    if (!bitmap)
        return nullptr;
    // The channel index is clamped to the last channel: asking a 3-channel image for channel 5
    // gives plane 2.
    const unsigned channels = std::min(bitmap->planes.info.channels, kMaxRasterChannels);
    if (channels == 0)
        return nullptr;
    return bitmap->planes.planes[std::min(c, channels - 1)];
}

bool DImage::isPackedDepth() const
{
    const unsigned d = depth();
    // Every other depth counts as packed, for example 1, 4 or 12.
    return d != 8 && d != 16 && d != 32 && d != 64;
}

std::string DImage::infoText() const
{
    return bitmap ? rasterInfoText(&bitmap->planes.info) : std::string();
}

int DImage::bitmapIndex() const
{
    return findBitmap(bitmap);
}

void DImage::setColourTableCount(unsigned n)
{
    // A count above kMaxLutEntries is ignored, which leaves the old count.
    if (bitmap && n <= kMaxLutEntries)
        bitmap->planes.info.lutCount = n;
}

void DImage::setColourTableEntry(unsigned index, uint32_t value)
{
    // Only entries below the current count can be set, so the count must be set first.
    if (bitmap && index < bitmap->planes.info.lutCount && index < kMaxLutEntries)
        bitmap->planes.info.lut[index] = value;
}
