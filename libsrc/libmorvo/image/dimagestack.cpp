// DImageStack: lifecycle, position, loading and writing multi-page files,
// operations on every image and the stack-wide depth conversion and
// projections.
#include "dimagestack.h"

#include "dchannelluts.h"
#include "codec_support.h"
#include "dtaggedcodecregistry.h"
#include "dthreadpool.h"
#include "filebudget.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>

namespace {

const char *const kResolutionX = "pixel_resolution_x";
const char *const kResolutionY = "pixel_resolution_y";
const char *const kTiffCodecName = "KELVO TIFF CODEC";

DString channelNameKey(unsigned c)
{
    return DString::fromFormat("channel_%u_name", c);
}

// The file's tags once only `channel` is kept: its name becomes channel 0's
// and the others go, so a later write does not name the wrong channel.
void keepChannelTags(DMetadataMap &tags, int channel)
{
    const unsigned before = static_cast<unsigned>(std::max(tags.getTagInt("image_num_c", 0), channel + 1));
    const DString name = tags.getTag(channelNameKey(static_cast<unsigned>(channel)));
    for (unsigned c = 0; c < before; ++c)
        tags.removeTag(channelNameKey(c));
    if (!name.empty())
        tags.setTag(channelNameKey(0), name);
    tags.setTag("image_num_c", 1);
    for (const char *key : {"display_channel_red", "display_channel_green", "display_channel_blue"})
        if (tags.hasKey(key))
            tags.setTag(key, 0);
}

// The page to write for an image: the image's own planes, with the stack's
// pixel sizes (micrometres) as its resolution when the tags know both. The
// planes are borrowed, not copied.
RasterPlanes pageToWrite(const DImage &image, const DMetadataMap &tags)
{
    RasterPlanes page = *image.planes();
    const double x = tags.getTagDouble(kResolutionX, 0), y = tags.getTagDouble(kResolutionY, 0);
    if (x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)) {
        page.info.resUnit = RasterResMicrometre;
        page.info.xRes = x;
        page.info.yRes = y;
    }
    return page;
}

// 90 or 270 degrees, clockwise or not, as DImage::rotate turns.
bool isQuarterTurn(double angle)
{
    const double turns = angle / 90.0;
    return std::isfinite(turns) && turns == std::trunc(turns) && std::fmod(turns, 2.0) != 0.0;
}

} // namespace

// ---- lifecycle ---------------------------------------------------------------

DImageStack::DImageStack()
{
    init();
}

DImageStack::DImageStack(const std::string &fileName, unsigned maxWidth, unsigned maxHeight, int channel)
{
    init();
    fromFile(fileName.c_str(), maxWidth, maxHeight, channel);
}

DImageStack::DImageStack(const char *fileName, unsigned maxWidth, unsigned maxHeight, int channel)
{
    init();
    DImageStack::fromFile(fileName, maxWidth, maxHeight, channel);
}

DImageStack::DImageStack(const DImageStack &other)
    : progress(other.progress), error(other.error), abortTest(other.abortTest), m_images(other.m_images),
      m_metadata(other.m_metadata), m_emptyImage(other.m_emptyImage), m_position(other.m_position)
{
}

DImageStack &DImageStack::operator=(const DImageStack &other)
{
    if (this == &other)
        return *this;
    m_images = other.m_images;
    m_metadata = other.m_metadata;
    m_emptyImage = other.m_emptyImage;
    m_position = other.m_position;
    progress = other.progress;
    error = other.error;
    abortTest = other.abortTest;
    return *this;
}

DImageStack::~DImageStack()
{
    clear();
}

void DImageStack::init()
{
    m_position = 0;
    m_busy = false;
    progress = nullptr;
    error = nullptr;
    abortTest = nullptr;
}

// ---- position and access -------------------------------------------------------

bool DImageStack::positionFirst()
{
    if (m_busy)
        return false;
    m_position = 0;
    return true;
}

bool DImageStack::positionPrev()
{
    if (m_busy || m_position <= 0)
        return false;
    --m_position;
    return true;
}

bool DImageStack::positionNext()
{
    if (m_busy || m_position >= count() - 1)
        return false;
    ++m_position;
    return true;
}

bool DImageStack::positionLast()
{
    if (m_busy)
        return false;
    m_position = count() - 1;
    return true;
}

bool DImageStack::positionSet(int index)
{
    if (m_busy || static_cast<unsigned>(index) >= m_images.size())
        return false;
    m_position = index;
    return true;
}

const DImage &DImageStack::imageAt(int index) const
{
    if (m_busy || static_cast<unsigned>(index) >= m_images.size())
        return m_emptyImage;
    return m_images[static_cast<size_t>(index)];
}

DImage &DImageStack::imageAt(int index)
{
    if (m_busy || static_cast<unsigned>(index) >= m_images.size())
        return emptyImageForWriting();
    return m_images[static_cast<size_t>(index)];
}

// A caller may have written into the empty image it was given; the next one
// to ask still gets an empty image.
DImage &DImageStack::emptyImageForWriting()
{
    const RasterPlanes *p = m_emptyImage.planes();
    if (!p || p->info.width || p->info.height || p->info.channels || p->info.depth || p->planes[0] ||
        !m_emptyImage.metadata().empty())
        m_emptyImage.clear();
    return m_emptyImage;
}

void DImageStack::clear()
{
    m_images.clear();
}

bool DImageStack::isEmpty() const
{
    if (m_images.empty() || m_busy)
        return true;
    const DImage &first = m_images.front();
    if (!first.planes())
        return false;
    return first.planes()->planes[0] == nullptr;
}

unsigned DImageStack::width() const
{
    return m_images.empty() ? 0 : m_images.front().width();
}

unsigned DImageStack::height() const
{
    return m_images.empty() ? 0 : m_images.front().height();
}

unsigned DImageStack::depth() const
{
    return m_images.empty() ? 0 : m_images.front().depth();
}

unsigned DImageStack::samples() const
{
    return m_images.empty() ? 0 : m_images.front().samples();
}

int DImageStack::pixelType() const
{
    return m_images.empty() ? RasterPixelUnsigned : m_images.front().pixelType();
}

void DImageStack::reportProgress(int done, int total, const char *text) const
{
    if (progress)
        progress(done, total, text);
}

bool DImageStack::abortRequested(const char *what)
{
    if (!abortTest || abortTest() == 0)
        return false;
    m_aborted = true;
    if (error)
        error(1, DString::fromFormat("%s stopped at the caller's request", what).c_str());
    return true;
}

// ---- files ---------------------------------------------------------------------

bool DImageStack::fromFile(const std::string &fileName, unsigned maxWidth, unsigned maxHeight, int channel)
{
    return fromFile(fileName.c_str(), maxWidth, maxHeight, channel);
}

bool DImageStack::fromFile(const char *fileName, unsigned maxWidth, unsigned maxHeight, int channel)
{
    BusyScope busy(*this);
    m_aborted = false;
    m_images.clear();
    m_metadata.clear();
    m_position = 0;

    // What the readers report goes to `error`, each notice once: the
    // parallel readers each say what they noticed of the same file.
    std::set<std::string> noticed;
    const ReportProc say = [this, &noticed](int code, const char *text) {
        if (error && (code != 0 || noticed.insert(text ? text : "").second))
            error(code, text);
    };
    // Pages read by other threads stop once `stop` is set; until the
    // parallel part starts it stays false, and the registry reports its
    // errors as they come, or to a page's slot while decoding.
    std::atomic<bool> stop{false};
    std::function<int(int, const char *)> collect;
    // A page that fails for want of descriptors or memory says nothing of
    // the file: the stack is refused rather than cut short there.
    bool lacking = false;
    DTaggedCodecRegistry registry;
    registry.error = [&say, &collect, &lacking](int code, const char *text) {
        if (collect)
            return collect(code, text);
        if (code == CodecLacking)
            lacking = true;
        say(code, text);
        return 0;
    };
    registry.abortTest = [&stop](CodecSession *) { return stop.load() ? 1 : 0; };
    if (registry.startReading(fileName) != 0)
        return false;
    const unsigned pages = registry.sessionPageCount();
    m_images.reserve(pages);
    int total = static_cast<int>(std::min<unsigned>(pages, INT32_MAX));
    const StackPageLimits limits{maxWidth, maxHeight, channel};
    for (int i = 0; i < total; ++i) {
        reportProgress(i + 1, total, "Loading stack");
        if (abortRequested("Loading stack"))
            break;
        if (i == 1 && loadInParallel(registry, fileName, pages)) {
            lacking = !loadRemainingPages(registry, fileName, total, limits, stop, collect, say);
            break;
        }
        DImage image;
        unsigned W = 0, H = 0;
        if (!readStackPage(registry, static_cast<unsigned>(i), limits, image, &W, &H))
            break;
        m_images.push_back(image);
        // A video's count follows the frames that decode, and may grow as
        // its last page is read.
        total = std::max(total, static_cast<int>(std::min<unsigned>(registry.sessionPageCount(), INT32_MAX)));
        if (i == 0) {
            registry.refreshTags(0);
            m_metadata = registry.tags();
            if (channel >= 0)
                keepChannelTags(m_metadata, channel);
            // The tags describe the images as the stack holds them.
            if (image.width() != W || image.height() != H)
                m_metadata = DImage::resizeMetadata(m_metadata, image.width(), image.height(), W, H);
        }
    }
    registry.sessionClose();
    // A file of pages of which none could be read is not an empty stack:
    // the reader said why, and the load fails with it.
    if (lacking || (total > 0 && m_images.empty() && !m_aborted)) {
        m_images.clear();
        m_metadata.clear();
        return false;
    }
    return true;
}

bool DImageStack::readStackPage(DTaggedCodecRegistry &registry, unsigned page, const StackPageLimits &limits,
                                DImage &image, unsigned *fileWidth, unsigned *fileHeight)
{
    if (registry.readPage(image.planes(), page) != 0)
        return false;
    if (limits.channel >= 0)
        image.extractChannel(limits.channel);
    const unsigned W = image.width(), H = image.height();
    *fileWidth = W;
    *fileHeight = H;
    if ((limits.maxWidth > 0 && W > limits.maxWidth) || (limits.maxHeight > 0 && H > limits.maxHeight))
        image = image.resample(static_cast<int>(limits.maxWidth), static_cast<int>(limits.maxHeight),
                               DResizeMethod::Bicubic, true);
    return true;
}

// Compressed TIFF pages decode independently of each other and cost far
// more than reading them, so each worker opens the file on its own. A file
// smaller than its pixels is compressed (noisy 16-bit data may shrink by a
// tenth only); an uncompressed one holds every sample and is mostly
// copying, which more threads do not speed up. Other formats keep the one
// session: some can only be read front to back.
bool DImageStack::loadInParallel(DTaggedCodecRegistry &registry, const char *fileName, unsigned pages)
{
    if (DThreadPool::shared().parallelism() <= 1 || !registry.isSessionCodec(kTiffCodecName))
        return false;
    const RasterInfo page = registry.pageDescription(0);
    const uint64_t pixelBytes = rasterPlaneBytes(page) * page.channels * pages;
    std::error_code failed;
    const uint64_t fileBytes = std::filesystem::file_size(fileName, failed);
    return !failed && fileBytes < pixelBytes;
}

// Pages 1 onwards, each read by whichever thread takes it first: the pool's
// workers with sessions of their own, and this thread with `registry`
// whenever the page it waits for is not ready. Progress, the abort test and
// each page's reports still go out here, page by page in order, so a
// caller sees what the single-threaded load shows: nothing of the pages
// after the one where the load ends. False when that page failed for want
// of descriptors or memory.
//
// The workers' sessions and the files they keep open are the library's to
// spare (filebudget.h): a worker starts only while the budget lets it hold
// its file and the one it reads a plane from, and a page a worker could
// not read for want of descriptors or memory is read again here, as the
// load on one thread would read it. So the outcome is the one thread's,
// whatever the workers met.
bool DImageStack::loadRemainingPages(DTaggedCodecRegistry &registry, const char *fileName, int total,
                                     const StackPageLimits &limits, std::atomic<bool> &stop,
                                     std::function<int(int, const char *)> &collect, const ReportProc &say)
{
    struct Slot {
        DImage image;
        bool done = false;
        bool read = false;
        bool lacking = false; // a worker's read failed for want of a resource
        std::vector<std::pair<int, std::string>> reports;
    };
    std::vector<Slot> slots(static_cast<size_t>(total));
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<int> next{1};

    // Reads page `page` into its slot; whether the read failed for want of
    // a resource.
    auto readInto = [&](DTaggedCodecRegistry *reader, int page, bool worker) {
        Slot &slot = slots[static_cast<size_t>(page)];
        DImage image;
        unsigned W = 0, H = 0;
        const bool read = readStackPage(*reader, static_cast<unsigned>(page), limits, image, &W, &H);
        std::lock_guard lock(mutex);
        slot.image = image;
        slot.read = read;
        slot.lacking = !read && worker &&
                       std::any_of(slot.reports.begin(), slot.reports.end(),
                                   [](const auto &report) { return report.first == CodecLacking; });
        slot.done = true;
        ready.notify_all();
        return slot.lacking;
    };
    // Takes the next page; false once none is left.
    auto takeNext = [&](int *current) {
        const int page = next.fetch_add(1);
        if (page >= total || stop.load())
            return false;
        *current = page;
        return true;
    };
    auto reportTo = [&](const int *current) {
        return [&slots, &mutex, current](int code, const char *text) {
            std::lock_guard lock(mutex);
            slots[static_cast<size_t>(*current)].reports.emplace_back(code, text ? text : "");
            return 0;
        };
    };

    bool lacking = false;
    int mainCurrent = 0;
    collect = reportTo(&mainCurrent);
    DThreadPool &pool = DThreadPool::shared();
    {
        DThreadPool::Group workers(pool);
        // Each worker holds its own file and the one it reads from.
        unsigned started = 0;
        while (started + 1 < pool.parallelism() && filebudget::mayHold(2 * size_t(started + 1)))
            ++started;
        for (unsigned w = 0; w < started; ++w)
            workers.run([&, fileName] {
                int current = 0;
                DTaggedCodecRegistry reader;
                reader.error = reportTo(&current);
                reader.abortTest = [&stop](CodecSession *) { return stop.load() ? 1 : 0; };
                // A worker that cannot open the file, or lacks what a page
                // needs, takes no more pages: the others and this thread
                // read them.
                if (reader.startReading(fileName) == 0)
                    while (takeNext(&current) && !readInto(&reader, current, true)) {
                    }
                reader.sessionClose();
            });

        for (int i = 1; i < total; ++i) {
            if (i > 1) {
                reportProgress(i + 1, total, "Loading stack");
                if (abortRequested("Loading stack"))
                    break;
            }
            Slot &slot = slots[static_cast<size_t>(i)];
            for (;;) {
                {
                    std::unique_lock lock(mutex);
                    if (slot.done)
                        break;
                }
                if (takeNext(&mainCurrent)) {
                    readInto(&registry, mainCurrent, false);
                    continue;
                }
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return slot.done; });
                break;
            }
            bool again = false;
            {
                std::lock_guard lock(mutex);
                if (slot.lacking) {
                    slot.reports.clear();
                    again = true;
                }
            }
            if (again) {
                mainCurrent = i;
                readInto(&registry, i, false);
            }
            std::vector<std::pair<int, std::string>> reports;
            {
                std::lock_guard lock(mutex);
                reports.swap(slot.reports);
            }
            for (const auto &[code, text] : reports) {
                lacking = lacking || (!slot.read && code == CodecLacking);
                say(code, text.c_str());
            }
            if (!slot.read)
                break;
            m_images.push_back(slot.image);
            slot.image = DImage();
        }
        stop = true;
    }
    collect = nullptr;
    return !lacking;
}

bool DImageStack::toFile(const std::string &fileName, const std::string &formatName)
{
    BusyScope busy(*this);
    m_aborted = false;
    DTaggedCodecRegistry registry;
    registry.error = error;
    if (!registry.canWriteMultiPage(formatName)) {
        if (error)
            error(1, DString::fromFormat("\"%s\": %s files cannot hold several pages", fileName.c_str(),
                                         formatName.c_str())
                         .c_str());
        return false;
    }
    // Page 0 hands the tags to the codec.
    registry.setTags(m_metadata);
    if (registry.sessionStartWrite(fileName, formatName) != 0)
        return false;
    bool written = true;
    const int total = count();
    for (int i = 0; i < total; ++i) {
        reportProgress(i + 1, total, "Writing stack");
        if (abortRequested("Writing stack"))
            break;
        const DImage &image = m_images[static_cast<size_t>(i)];
        if (!image.planes()) {
            written = false;
            continue;
        }
        const RasterPlanes page = pageToWrite(image, m_metadata);
        if (registry.writePage(&page, static_cast<unsigned>(i)) != 0)
            written = false;
    }
    registry.sessionClose();
    return written;
}

// ---- operations on every image -----------------------------------------------

template <typename Op>
void DImageStack::replaceEach(Op op, const char *progressText)
{
    const int total = count();
    for (int i = 0; i < total; ++i) {
        if (progressText)
            reportProgress(i, total, progressText);
        DImage &image = m_images[static_cast<size_t>(i)];
        image = op(image);
    }
}

void DImageStack::ensureTypedDepth()
{
    replaceEach([](const DImage &image) { return image.ensureTypedDepth(); });
}

void DImageStack::negative()
{
    replaceEach([](const DImage &image) { return image.negative(); });
}

void DImageStack::rotate(double angle)
{
    replaceEach([angle](const DImage &image) { return image.rotate(angle); }, "Rotate");
    // The stack's pixel sizes turn with the images, as an image's own do.
    if (isQuarterTurn(angle) && m_metadata.hasKey(kResolutionX) && m_metadata.hasKey(kResolutionY)) {
        const DString x = m_metadata.getTag(kResolutionX), y = m_metadata.getTag(kResolutionY);
        m_metadata.setTag(kResolutionX, y);
        m_metadata.setTag(kResolutionY, x);
    }
}

void DImageStack::remapChannels(const std::vector<int> &channels)
{
    for (DImage &image : m_images)
        image.remapChannels(channels);
}

void DImageStack::clearColourTables()
{
    for (DImage &image : m_images)
        image.setColourTableCount(0);
}

void DImageStack::applyLuts(const DChannelLuts &luts)
{
    replaceEach([&luts](const DImage &image) { return image.applyLuts(luts); }, "Converting depth");
}

// ---- stack-wide operations -------------------------------------------------------

void DImageStack::convertDepth(int newDepth, int lutMethod, bool perImage, int newPixelType)
{
    if (m_images.empty())
        return;
    if (perImage) {
        replaceEach([&](const DImage &image) { return image.convertToDepth(newDepth, lutMethod, newPixelType); },
                    "Converting depth");
        return;
    }
    const DChannelHistograms in(*this);
    int type = newPixelType != 0 ? newPixelType : pixelType();
    // As for one image: floating point exists at 32 and 64 bits only.
    if (newPixelType == 0 && type == RasterPixelFloat && newDepth != 32 && newDepth != 64)
        type = RasterPixelUnsigned;
    const DChannelHistograms out(static_cast<int>(samples()), newDepth, static_cast<RasterPixelType>(type));
    applyLuts(DChannelLuts(in, out, lutMethod));
}

void DImageStack::convertDepth(int newDepth, bool perImage)
{
    convertDepth(newDepth, DLutLinearDataRange, perImage, RasterPixelUnsigned);
}

DImage DImageStack::projection(bool maximum) const
{
    if (m_images.empty())
        return DImage();
    DImage result = m_images.front().deepCopy();
    for (size_t i = 1; i < m_images.size(); ++i) {
        if (maximum)
            result.pixelwiseMax(m_images[i]);
        else
            result.pixelwiseMin(m_images[i]);
    }
    return result;
}

DImage DImageStack::fileProjection(DTaggedCodecRegistry &registry, const char *fileName, bool maximum)
{
    DImage result;
    if (registry.startReading(fileName) == 0) {
        // The count as it stands: a video's may grow as its last page is read.
        for (unsigned p = 0; p < registry.sessionPageCount(); ++p) {
            DImage page;
            // A page that cannot be read holds no samples of the file: it
            // takes no part in the projection.
            if (registry.readPage(page.planes(), p) != 0)
                continue;
            page = page.ensureTypedDepth();
            if (result.isEmpty() || !result.channelPlane(0))
                result = page.deepCopy();
            else if (maximum)
                result.pixelwiseMax(page);
            else
                result.pixelwiseMin(page);
        }
    }
    registry.sessionClose();
    return result;
}

DImage DImageStack::maxProjection() const
{
    return projection(true);
}

DImage DImageStack::minProjection() const
{
    return projection(false);
}

DImageStack DImageStack::deepCopy() const
{
    DImageStack copy(*this);
    for (DImage &image : copy.m_images)
        image = image.deepCopy();
    return copy;
}
