/*
 * Holds the shown page of an image file as a resolution pyramid and keeps the zoom exponent,
 * channel map, names, metadata and display lookup tables consistent with it. loadImage drives the
 * sequence: openFile keeps or replaces the reader session, the page is read into the pyramid, then
 * histograms, tables, channel map and names are rebuilt in that order. Zoom is an exponent of two:
 * zero or below selects pyramid level -zoomLevel, above zero magnifies level 0, and the coordinate
 * methods divide or multiply by that scale. Changes from any enhancement re-run updateLuts and ask
 * for a repaint.
 */
#include "wvimagemanager.h"

#include "dconfig.h"
#include "dtext_qt.h"
#include "showntext.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>

WVImageManager::WVImageManager(QObject *parent)
    : QObject(parent), renderThreadCount(numberOfProcessors()),
      m_display(virtualDesktopSize().expandedTo(QSize(1, 1)), QImage::Format_RGB32)
{
    m_display.fill(0);
    // The order of this list gives the indices used by selectedGenerator and generator();
    // modifiers are applied in their list's order in updateLuts.
    m_generatorList = {&m_fullRange, &m_dataRange, &m_tolerance, &m_equalized};
    m_modifierList = {&m_negative, &m_brightnessContrast, &m_levels};
    for (WVLiveEnhancement *modifier : std::as_const(m_modifierList)) {
        connect(modifier, &WVLiveEnhancement::changed, this, &WVImageManager::onLutsChanged);
        // Each modifier keeps a pointer to the name list, so updateChannelNames is seen by all of
        // them without another call.
        modifier->setChannelNames(&m_channelNames);
    }
}

WVImageManager::~WVImageManager() = default;

// ---- loading ----------------------------------------------------------------

bool WVImageManager::openFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    // A file replaced under the same name (another size or time) is opened again.
    if (!m_fileName.isEmpty() && fileName == m_fileName && info.size() == m_fileSize &&
        info.lastModified() == m_fileTime)
        return true;
    // A new session is opened only after the old one is closed, and the callbacks are installed
    // again each time.
    m_registry.sessionClose();
    m_registry.progress = progress;
    // The reader's reason is kept for whoever reports the failure.
    m_registry.error = [this](int code, const char *text) {
        const QString said = fromLibraryText(text ? text : "");
        // A notice leaves the page read, as the library noted it.
        if (code == 0)
            m_notices << said;
        else
            m_error = said;
        // The caller's error handler gets the same code and text; without one, 0 is returned to
        // the reader.
        return error ? error(code, text) : 0;
    };
    m_registry.abortTest = abortTest;
    if (!fileName.isEmpty() && m_registry.startReading(QFile::encodeName(fileName).constData()) == 0) {
        m_fileName = fileName;
        m_fileSize = info.size();
        m_fileTime = info.lastModified();
        return true;
    }
    m_registry.sessionClose();
    m_fileName.clear();
    return false;
}

bool WVImageManager::loadImage(const QString &fileName, int page)
{
    // A negative page means a new file, read from page 0.
    const unsigned readPage = static_cast<unsigned>(std::max(page, 0));
    m_error.clear();
    m_notices.clear();
    bool ok = openFile(fileName);
    if (ok) {
        const unsigned pages = m_registry.sessionPageCount();
        DImage image;
        if (readPage >= pages) {
            ok = false;
            // Example: asking for page 3 (0-based) of a two-page file gives "page 4 does not exist
            // (the file has 2)", also passed to the error handler with code 1.
            m_error = QStringLiteral("\"%1\": page %2 does not exist (the file has %3)")
                          .arg(fileName).arg(readPage + 1).arg(pages);
            if (error)
                error(1, m_error.toUtf8().constData());
        } else {
            m_registry.readPage(image.planes(), readPage);
            image = image.ensureTypedDepth();
            // Nothing read is a failure, not an empty picture.
            ok = !image.isEmpty();
            // Reading a page may have taught the reader how many the file
            // holds: a video can decode fewer frames than its packets said,
            // or more. A failed first page of a new file leaves the count of
            // the file still shown.
            if (ok || page >= 0)
                m_pageCount = static_cast<int>(m_registry.sessionPageCount());
        }
        if (ok) {
            // Only a successful read replaces the pyramid; the zoom exponent is carried over to
            // the new pyramid as far as its levels allow.
            pyramid.createFrom(image);
            restoreZoom(zoomLevel);
            m_registry.refreshTags(0);
            readMetadata(fileName);
            buildMetadataHtml();
            pixelSizes = {m_registry.pixelSizeX(), m_registry.pixelSizeY(), m_registry.pixelSizeZ()};
        }
    }
    // Images deeper than 8 bits switch from the first generator to the second, which the
    // constructor's list makes the data-range one.
    if (fullImage().depth() > 8 && selectedGenerator == 0)
        selectedGenerator = 1;
    // Runs after failed loads too, so the histograms always match the image still shown; the
    // corners span the whole image at level 0.
    computeHistograms(0, 0, UINT_MAX, UINT_MAX, 0);
    // A failed load keeps the map and names that fit the image still shown.
    if (page < 0 && ok) {
        const int channels = static_cast<int>(fullImage().samples());
        resetChannelMap(channels);
        const std::vector<int> &proposed = m_registry.displayChannels();
        if (proposed.size() == 3)
            for (int i = 0; i < 3; ++i)
                channelMap[i] = proposed[i] < channels ? proposed[i] : -1;
    }
    // Tables are rebuilt before the names, from the histograms just computed.
    updateLuts();
    if (page < 0 && ok)
        updateChannelNames();
    return ok;
}

void WVImageManager::clear()
{
    pyramid.clear();
    m_pageCount = 0;
    m_metadata.clear();
    m_metadataHtml.clear();
}

void WVImageManager::resetChannelMap(int channels)
{
    // One channel shows as grey in red, green and blue; two fill red and green; any other count
    // maps the first three.
    static const int one[kDisplayChannels] = {0, 0, 0, -1, -1, -1, -1};
    static const int two[kDisplayChannels] = {0, 1, -1, -1, -1, -1, -1};
    static const int other[kDisplayChannels] = {0, 1, 2, -1, -1, -1, -1};
    const int *source = channels == 1 ? one : channels == 2 ? two : other;
    std::copy(source, source + kDisplayChannels, channelMap);
}

void WVImageManager::restoreZoom(int z)
{
    // Positive zoom magnifies level 0; otherwise the pyramid moves to level -z, and zoomLevel
    // changes only when that level exists.
    if (z > 0) {
        pyramid.positionSet(0);
        zoomLevel = z;
    } else if (pyramid.positionSet(-z)) {
        zoomLevel = z;
    }
}

// ---- channels -----------------------------------------------------------------

int WVImageManager::checkedChannel(int c) const
{
    return c >= 0 && static_cast<unsigned>(c) < fullImage().samples() ? c : -1;
}

int WVImageManager::displayChannel(int i) const
{
    // Returns the 1-based channel, so none (-1 in the map) and an index outside the map both give
    // 0.
    return i >= 0 && i < kDisplayChannels ? channelMap[i] + 1 : 0;
}

void WVImageManager::setDisplayChannel(int i, int channel)
{
    if (i < 0 || i >= kDisplayChannels)
        return;
    // Example: on a three-channel image, channel 2 is stored as 1, while 0 or 4 is stored as -1.
    channelMap[i] = channel >= 1 && static_cast<unsigned>(channel) <= fullImage().samples() ? channel - 1 : -1;
}

QStringList WVImageManager::generatorNames() const
{
    QStringList names;
    for (const WVLiveEnhancement *g : m_generatorList)
        names << g->name;
    return names;
}

WVLutGenerator *WVImageManager::generator(int index) const
{
    if (index < 0 || index >= m_generatorList.size())
        return nullptr;
    return static_cast<WVLutGenerator *>(m_generatorList[index]);
}

void WVImageManager::selectGenerator(int index)
{
    selectedGenerator = index;
    updateLuts();
}

void WVImageManager::onLutsChanged()
{
    updateLuts();
    emit repaintRequired();
}

void WVImageManager::updateLuts()
{
    // Without an image or histograms the tables stay as they were.
    if (isEmpty() || histograms.empty())
        return;
    const size_t c = fullImage().samples();
    const uint32_t bins = histograms[0].binCount();
    // Tables 0 to c-1 belong to image channels; table c is filled here with a linear full-range
    // table and used for display channels with no image channel.
    luts.resize(c + 1);
    for (std::vector<uint8_t> &lut : luts)
        lut.resize(bins, 0);
    linearFullRangeLut(histograms[0], luts[c], 256);
    if (WVLutGenerator *g = generator(selectedGenerator))
        g->generate(histograms, luts);
    for (WVLiveEnhancement *m : std::as_const(m_modifierList))
        if (m->enabled)
            static_cast<WVLutModifier *>(m)->modify(histograms, luts);
}

void WVImageManager::updateChannelNames()
{
    const unsigned c = fullImage().samples();
    // "Hide" is entry 0, which the Levels panel drops before listing channels.
    m_channelNames = QStringList{QStringLiteral("Hide")};
    if (c == 1) {
        m_channelNames << tr("ch 1 (Luminance)");
    } else if (c == 3) {
        m_channelNames << tr("ch 1 (Red)") << tr("ch 2 (Green)") << tr("ch 3 (Blue)");
    } else {
        for (unsigned i = 1; i <= c; ++i)
            m_channelNames << tr("ch %1").arg(i);
    }
    // A channel the file names shows its name alone, whatever colour it is
    // put in ("DAPI"); channels of one name keep their numbers apart.
    QStringList named;
    const std::vector<DString> &names = m_registry.channelNames();
    // Only channels the name list already covers get file names; extra file names are ignored.
    for (size_t i = 0; i < names.size() && int(i + 1) < m_channelNames.size(); ++i)
        named << fromLibraryText(names[i]).trimmed();
    for (int i = 0; i < named.size(); ++i) {
        if (named[i].isEmpty())
            continue;
        // Example: file names "DAPI", "GFP", "DAPI" become "DAPI (ch 1)", "GFP", "DAPI (ch 3)"; an
        // empty file name keeps the numbered default.
        m_channelNames[i + 1] = named.count(named[i]) > 1 ? tr("%1 (ch %2)").arg(named[i]).arg(i + 1) : named[i];
    }
}

// ---- metadata -----------------------------------------------------------------

QVariant WVImageManager::metadataValue(const QString &key) const
{
    return m_metadata.value(key);
}

void WVImageManager::readMetadata(const QString &fileName)
{
    m_metadata.clear();
    static const QRegularExpression blankLines(QStringLiteral("\n{3,}"));
    // The free metadata text is stored under "heap", with runs of three or more newlines cut to
    // one blank line.
    m_metadata.insert(QStringLiteral("heap"), fromLibraryText(m_registry.metadataText()).replace(blankLines, QStringLiteral("\n\n")));
    for (const auto &[key, value] : m_registry.tags())
        m_metadata.insert(fromLibraryText(key), fromLibraryText(value));
    if (!fileName.isEmpty()) {
        const QFileInfo info(fileName);
        // The file's folder and name are added beside the tags, so they show in the bar like any
        // tag.
        m_metadata.insert(QStringLiteral("file_path"), info.absolutePath());
        m_metadata.insert(QStringLiteral("file_name"), info.fileName());
    }
}

void WVImageManager::buildMetadataHtml()
{
    // Tag text comes from the file: escaped, so it shows as written, and
    // bounded, as the bar lays it out whole.
    auto line = [](const QString &key, const QVariant &value) {
        return safeinput::shownText(key).toHtmlEscaped() + QStringLiteral(": <b>") +
               safeinput::shownText(value.toString()).toHtmlEscaped() + QStringLiteral("</b>");
    };
    QStringList lines;
    for (auto it = m_metadata.cbegin(); it != m_metadata.cend(); ++it)
        if (it.key() != QLatin1String("heap") && !it.key().startsWith(QLatin1String("custom/")) &&
            !it.key().startsWith(QLatin1String("raw/")))
            lines << line(it.key(), it.value());
    // Sorting makes the main list's order independent of the hash's iteration order; the custom
    // section is not sorted.
    lines.sort();
    m_metadataHtml = lines.join(QStringLiteral("<br />"));
    m_metadataHtml += QStringLiteral("<h3>Custom</h3>");
    for (auto it = m_metadata.cbegin(); it != m_metadata.cend(); ++it)
        if (it.key().startsWith(QLatin1String("custom/")))
            m_metadataHtml += line(it.key(), it.value()) + QStringLiteral("<br>");
    const QString heap = m_metadata.value(QStringLiteral("heap")).toString();
    if (!heap.isEmpty())
        m_metadataHtml += QStringLiteral("<h3>heap</h3><pre>") + safeinput::shownText(heap).toHtmlEscaped() + QStringLiteral("</pre>");
}

QString WVImageManager::infoText() const
{
    const DImage &image = fullImage();
    const RasterInfo *info = image.info();
    const bool has = !image.isEmpty() && info;
    static const char *const kinds[] = {"Undefined", "Unsigned", "Signed", "Float"};
    // Without an image every count is 0 and the type reads as the second kind; a type outside the
    // table reads as the first.
    const unsigned type = has ? static_cast<unsigned>(image.pixelType()) : 1u;
    return QString::asprintf("[x:%d y:%d z:%d t:%d] chan: %d/%dbit ", has ? int(image.width()) : 0,
                             has ? int(image.height()) : 0, has ? int(info->zSize) : 0, has ? int(info->tSize) : 0,
                             has ? int(image.samples()) : 0, has ? int(image.depth()) : 0) +
           QLatin1String(kinds[type < 4 ? type : 0]);
}

// ---- zoom and coordinates -------------------------------------------------------

bool WVImageManager::zoomIn()
{
    ++zoomLevel;
    // Above level 0 zooming in always succeeds; at or below it, the next finer pyramid level
    // decides.
    if (zoomLevel > 0)
        return true;
    return pyramid.positionPrev();
}

bool WVImageManager::zoomOut()
{
    if (zoomLevel > 0) {
        --zoomLevel;
        return true;
    }
    // At the coarsest pyramid level zooming out fails and zoomLevel stays.
    if (!pyramid.positionNext())
        return false;
    --zoomLevel;
    return true;
}

bool WVImageManager::resetZoom()
{
    if (zoomLevel == 0)
        return false;
    zoomLevel = 0;
    return pyramid.positionFirst();
}

bool WVImageManager::setZoom(int z, bool force)
{
    // force re-applies the same level, for instance after the pyramid was rebuilt.
    if (z == zoomLevel && !force)
        return false;
    if (z > 0) {
        pyramid.positionSet(0);
        zoomLevel = z;
        return true;
    }
    if (!pyramid.positionSet(-z))
        return false;
    zoomLevel = z;
    return true;
}

int WVImageManager::fitZoomLevel(QSize size) const
{
    const unsigned W = fullImage().width(), H = fullImage().height();
    if (W == 0 || H == 0)
        return 0;
    if (size.width() > int(W) && size.height() > int(H)) {
        // Example: a 100x50 image in a 350x400 area gives ratios 3.5 and 8, k = 3, and zoom 1
        // (twice the size).
        const int k = static_cast<int>(std::floor(std::min(double(size.width()) / W, double(size.height()) / H)));
        return k < 2 ? 0 : static_cast<int>(std::log(double(k)) / std::log(2.0));
    }
    // An area not larger than the image in both directions selects the largest pyramid level that
    // fits, as a zero or negative exponent.
    return -pyramid.largestLevelWithin(static_cast<unsigned>(std::max(size.width(), 0)),
                                       static_cast<unsigned>(std::max(size.height(), 0)));
}

double WVImageManager::scale() const
{
    // 2 to the zoomLevel: 0 is 1, -2 is 0.25, 3 is 8.
    return std::ldexp(1.0, zoomLevel);
}

int WVImageManager::displayWidth() const
{
    // At or below zero the current pyramid level is already the displayed size; above, the full
    // image is scaled, rounded and capped at INT_MAX.
    if (zoomLevel <= 0)
        return static_cast<int>(pyramid.imageCurrent().width());
    return static_cast<int>(std::min(std::floor(scale() * fullImage().width() + 0.5), double(INT_MAX)));
}

int WVImageManager::displayHeight() const
{
    if (zoomLevel <= 0)
        return static_cast<int>(pyramid.imageCurrent().height());
    return static_cast<int>(std::min(std::floor(scale() * fullImage().height() + 0.5), double(INT_MAX)));
}

QPointF WVImageManager::viewToImage(QPointF p) const
{
    const double s = scale();
    const double W = fullImage().width(), H = fullImage().height();
    // Example: at zoom 1 (scale 2) on a 100-pixel-wide image, view x 300 gives 150, clamped to the
    // last pixel 99.
    return {std::clamp(p.x() / s, 0.0, std::max(W - 1, 0.0)), std::clamp(p.y() / s, 0.0, std::max(H - 1, 0.0))};
}

QPointF WVImageManager::imageToView(QPointF p) const
{
    const double s = scale();
    return {std::clamp(p.x() * s, 0.0, std::max(displayWidth() - 1.0, 0.0)),
            std::clamp(p.y() * s, 0.0, std::max(displayHeight() - 1.0, 0.0))};
}

QRectF WVImageManager::viewToImageRect(QRectF r) const
{
    // Each corner is mapped and clamped on its own, so a rectangle reaching past the image is cut
    // to it.
    return QRectF(viewToImage(r.topLeft()), viewToImage(QPointF(r.left() + r.width(), r.top() + r.height())));
}

QRectF WVImageManager::imageToViewRect(QRectF r) const
{
    return QRectF(imageToView(r.topLeft()), imageToView(QPointF(r.left() + r.width(), r.top() + r.height())));
}

double WVImageManager::pixelSizeX(double factor) const
{
    // Factor 0 gives micrometres per displayed pixel at the current zoom; another factor replaces
    // the scale; a missing size reads as 0.
    return factor == 0 ? pixelSizes.value(0) / scale() : pixelSizes.value(0) / factor;
}

double WVImageManager::pixelSizeY(double factor) const
{
    return factor == 0 ? pixelSizes.value(1) / scale() : pixelSizes.value(1) / factor;
}
