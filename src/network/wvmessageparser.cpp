/*
 * Maps message names on the link to typed Qt signals, and typed send slots to named messages. One
 * X-macro table, WV_MESSAGE_TABLE, is expanded twice. The first expansion builds messageTable,
 * whose rows pair a name with a function that converts the payload and emits the matching signal;
 * the second builds the send slots, which wrap a value in a QVariant and emit rawMessage. attach()
 * wires the messenger's incoming messages to onRawMessage and rawMessage to the messenger's
 * sendMessage, and the two block flags cut either direction.
 */
#include "wvmessageparser.h"

#include "wvframe.h"
#include "wvmessenger.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <type_traits>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

namespace {

// Arithmetic types pass by value and others by const reference, matching how the signal and slot
// signatures are spelled.
template <typename T>
using In = std::conditional_t<std::is_arithmetic_v<T>, T, const T &>;

using Deliver = void (*)(WVMessageParser *parser, const QString &msg, const QVariant &data);

// A payload as its row's type, by Qt's variant conversions: text, numbers
// and truth values as QVariant converts them (0, false or empty when it
// cannot), every other type its value when it holds one, else the
// conversion Qt has, else the type's default (a size of -1 by -1, a point
// at the origin, an invalid colour, a null pixmap, an empty list).
template <typename T>
T converted(const QVariant &data)
{
    // A qint32 already held is taken as it is; other types go through toInt, which gives 0 when it
    // cannot convert.
    if constexpr (std::is_same_v<T, QString>)
        return data.toString();
    else if constexpr (std::is_same_v<T, double>)
        return data.toDouble();
    else if constexpr (std::is_same_v<T, bool>)
        return data.toBool();
    else if constexpr (std::is_same_v<T, qint32>)
        return data.metaType() == QMetaType::fromType<qint32>() ? data.value<qint32>() : data.toInt();
    else
        return data.value<T>();
}

// The signal is a template argument, so each table row gets its own plain function that fits
// Deliver.
template <typename T, void (WVMessageParser::*Signal)(In<T>)>
void deliver(WVMessageParser *parser, const QString &, const QVariant &data)
{
    emit (parser->*Signal)(converted<T>(data));
}

// Rows without a payload ignore whatever data came with the name.
template <void (WVMessageParser::*Signal)()>
void trigger(WVMessageParser *parser, const QString &, const QVariant &)
{
    emit (parser->*Signal)();
}

// The payload is taken as a byte array and unpacked as packFile wrote it; a short block leaves the
// missing parts empty.
void deliverFile(WVMessageParser *parser, const QString &, const QVariant &data)
{
    QString fileName;
    QByteArray contents;
    WVFrame::unpackFile(data.toByteArray(), &fileName, &contents);
    emit parser->fileBlob(fileName, contents);
}

// The message table in receive order: name, signal, send slot, payload type.
#define WV_MESSAGE_TABLE(X, X0) \
    X("WARNING", warningMessage, sendWarningMessage, QString) \
    X("ERROR", errorMessage, sendErrorMessage, QString) \
    X("POSITION_CHANGED", positionChanged, sendPositionChanged, QPointF) \
    X("VISIBLE_AREA_CHANGED", visibleAreaChanged, sendVisibleAreaChanged, QRectF) \
    X("SCALE_CHANGED", scaleChanged, sendScaleChanged, double) \
    X("RED_CHANGED", redChanged, sendRedChanged, qint32) \
    X("GREEN_CHANGED", greenChanged, sendGreenChanged, qint32) \
    X("BLUE_CHANGED", blueChanged, sendBlueChanged, qint32) \
    X("YELLOW_CHANGED", yellowChanged, sendYellowChanged, qint32) \
    X("MAGENTA_CHANGED", magentaChanged, sendMagentaChanged, qint32) \
    X("CYAN_CHANGED", cyanChanged, sendCyanChanged, qint32) \
    X("VIEW_CHAN_CHANGED", viewChanChanged, sendViewChanChanged, QColor) \
    X("VIEW_CHANNELS_CHANGED", viewChannelsChanged, sendViewChannelsChanged, QList<QVariant>) \
    X("ENHANCEMENT_CHANGED", enhancementChanged, sendEnhancementChanged, qint32) \
    X("PAGE_CHANGED", pageChanged, sendPageChanged, qint32) \
    X("NUM_PAGES_CHANGED", numPagesChanged, sendNumPagesChanged, qint32) \
    X("IMAGE_SIZE", imageSizeChanged, sendImageSizeChanged, QSize) \
    X("METADATA_CHANGED", metadataChanged, sendMetadataChanged, QString) \
    X("THUMBNAIL_CHANGED", thumbnailChanged, sendThumbnailChanged, QPixmap) \
    X("THUMB_SIZE_CHANGED", thumbSizeChanged, sendThumbSizeChanged, QSize) \
    X("CHANNELS_LIST", channelsListChanged, sendChannelsListChanged, QStringList) \
    X("ENHANCEMENT_LIST", enhancementListChanged, sendEnhancementListChanged, QStringList) \
    X("LOCAL_FILE_NAME", localFileName, sendLocalFileName, QString) \
    X("OPERATION_START", operationStart, sendOperationStart, QString) \
    X0("OPERATION_END", operationEnd, sendOperationEnd) \
    X("OPERATION_PROGRESS", operationProgress, sendOperationProgress, qint32) \
    X("PHYS_PIXEL_SIZE_X", physPixelSizeX, sendPhysPixelSizeX, double) \
    X("PHYS_PIXEL_SIZE_UNIT", physPixelSizeUnit, sendPhysPixelSizeUnit, QString) \
    X("IMAGE_INFO_TEXT", imageInfoText, sendImageInfoText, QString) \
    X0("FULL_VIRTUAL_SCR", fullVirtualScreen, sendFullVirtualScreen) \
    X("CURSOR_POSITION", cursorPositionChanged, sendCursorPosition, QPointF) \
    X0("CLOSE_WALL", closeWall, sendCloseWall) \
    X("SHOW_SCALEBAR", showScaleBarChanged, sendShowScaleBar, bool) \
    X("SHOW_METADATA", showMetadataChanged, sendShowMetadata, bool) \
    X0("TRIG_SMOOTH_ZOOM", trigSmoothZoom, sendTrigSmoothZoom) \
    X("SHOW_SMOOTH_ZOOM", showSmoothZoom, sendShowSmoothZoom, bool) \
    X0("TRIG_DYN_ENHANCE", trigDynEnhance, sendTrigDynEnhance) \
    X("SHOW_DYN_ENHANCE", showDynEnhance, sendShowDynEnhance, bool) \
    X0("TRIG_ROT_RIGHT", rotateRight, sendRotateRight) \
    X0("TRIG_ROT_LEFT", rotateLeft, sendRotateLeft) \
    X0("TRIG_ROT_180", rotate180, sendRotate180) \
    X("ZOOM_IN_AT", zoomIn, sendZoomIn, QPointF) \
    X("ZOOM_OUT_AT", zoomOut, sendZoomOut, QPointF) \
    X0("TRIG_PROJECT_MAX", projectMax, sendProjectMax) \
    X0("TRIG_PROJECT_MIN", projectMin, sendProjectMin) \
    X0("TRIG_NEGATIVE", negative, sendNegative) \
    X("BRIGHTNESS_CONTRAST", brightnessContrast, sendBrightnessContrast, QList<QVariant>) \
    X("LEVELS", levels, sendLevels, QList<QVariant>)

// One receivable message: its name on the link and the function that turns its payload into a
// signal.
struct Row
{
    QLatin1StringView name;
    Deliver deliver;
};

#define WV_ROW(name, signal, slot, Type) {QLatin1StringView(name), &deliver<Type, &WVMessageParser::signal>},
#define WV_ROW0(name, signal, slot) {QLatin1StringView(name), &trigger<&WVMessageParser::signal>},
// IMAGE_FILE follows the table, so it is received like the other rows but has no generated send
// slot; sendFile sends it instead.
const Row messageTable[] = {
    WV_MESSAGE_TABLE(WV_ROW, WV_ROW0)
    {QLatin1StringView("IMAGE_FILE"), &deliverFile},
};
#undef WV_ROW
#undef WV_ROW0

// Shared with sendFile, so the name sent matches the receiving row.
const QString imageFileName = QStringLiteral("IMAGE_FILE");

} // namespace

// Each slot sends its value under the row's name; a slot without a payload sends an invalid
// QVariant.
#define WV_SEND(name, signal, slot, Type) \
    void WVMessageParser::slot(In<Type> value) { send(QStringLiteral(name), QVariant::fromValue(value)); }
#define WV_SEND0(name, signal, slot) \
    void WVMessageParser::slot() { send(QStringLiteral(name), QVariant()); }
WV_MESSAGE_TABLE(WV_SEND, WV_SEND0)
#undef WV_SEND
#undef WV_SEND0

WVMessage::WVMessage(WVMessageParser *parser, const QString &name)
    : name(name)
    , parser(parser)
{
}

QVariant WVMessage::encode(const QVariant &value) const
{
    // The value goes through unchanged.
    return value;
}

void WVMessage::dispatch(const QVariant &value) const
{
    // Nothing is emitted while `blocked` is set or when no parser is attached.
    if (!blocked && parser)
        emit parser->genericMessage(name, value);
}

std::unique_ptr<WVMessage> WVMessage::clone() const
{
    // Copies as its own type, so each subclass overrides clone to keep its own dispatch once
    // stored.
    return std::make_unique<WVMessage>(*this);
}

WVMessage_Warning::WVMessage_Warning(WVMessageParser *parser)
    : WVMessage(parser, QStringLiteral("WARNING"))
{
}

void WVMessage_Warning::dispatch(const QVariant &value) const
{
    // Emits the payload as text on warningMessage instead of genericMessage.
    if (!blocked && parser)
        emit parser->warningMessage(value.toString());
}

std::unique_ptr<WVMessage> WVMessage_Warning::clone() const
{
    return std::make_unique<WVMessage_Warning>(*this);
}

WVMessageParser::WVMessageParser(WVMessenger *messenger)
{
    attach(messenger);
}

WVMessageParser::~WVMessageParser() = default;

void WVMessageParser::attach(WVMessenger *messenger)
{
    // A null messenger leaves the parser unconnected.
    if (!messenger)
        return;
    // Attaching reopens both directions.
    blockOutgoing = false;
    blockIncoming = false;
    connect(messenger, &WVMessenger::message, this, &WVMessageParser::onRawMessage);
    connect(this, &WVMessageParser::rawMessage, messenger, &WVMessenger::sendMessage);
    registerMessage(WVMessage_Warning(this));
}

void WVMessageParser::registerMessage(const WVMessage &message)
{
    // A clone is stored, so the message passed in need not outlive the call.
    handlers.insert(message.name, message.clone());
}

void WVMessageParser::send(const QString &msg, const QVariant &data)
{
    // Dropped while blockOutgoing is set.
    if (!blockOutgoing)
        emit rawMessage(msg, data);
}

void WVMessageParser::sendGenericMessage(const QString &msg, const QVariant &data)
{
    send(msg, data);
}

void WVMessageParser::sendBlob(const QByteArray &bytes)
{
    // BLOB has no row in the table, so a receiving parser passes it on through genericMessage.
    send(QStringLiteral("BLOB"), bytes);
}

void WVMessageParser::sendFile(const QString &path)
{
    QFile file(path);
    QByteArray contents;
    // Room for the name and the framing; a larger file could not be received.
    const qint64 limit = WVFrame::maxFrameSize - 64 * 1024;
    // A file that cannot be opened or is too large is still sent by name, with empty contents;
    // only the too-large case logs a warning.
    if (file.open(QIODevice::ReadOnly)) {
        if (file.size() <= limit)
            contents = file.read(limit);
        else
            qCWarning(lcLink, "\"%s\" sent without contents: %lld bytes exceed the link's limit", qUtf8Printable(path),
                      file.size());
    }
    // Only the file's name, not its directory, goes into the block.
    send(imageFileName, WVFrame::packFile(QFileInfo(path).fileName(), contents));
}

void WVMessageParser::onRawMessage(const QString &msg, const QVariant &data)
{
    // Incoming messages are dropped while blockIncoming is set.
    if (blockIncoming)
        return;
    // The search is linear in table order, and the first row whose name matches exactly wins.
    for (const Row &row : messageTable) {
        if (row.name == msg) {
            row.deliver(this, msg, data);
            return;
        }
    }
    // Names with no row, such as BLOB, are emitted as they came.
    emit genericMessage(msg, data);
}
