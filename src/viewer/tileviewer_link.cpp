// The viewer window's link server: when it listens, what it sends its one
// client, and what it does with the client's messages. The client is another
// program, so everything it asks for is checked before the window obeys.
#include "tileviewer.h"
#include "tileviewer_keys.h"

#include "dconfig.h"
#include "notifywidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

// Refused requests and failed stores are logged under this category, so they can be filtered apart
// from other viewer output.
Q_LOGGING_CATEGORY(lcViewerLink, "quillary.viewer.link")

namespace {

const QString kServerPort = QStringLiteral("ServerPort");
// The link has no authentication: it listens on loopback unless the user
// names another address here ("any" for every interface).
const QString kServerAddress = QStringLiteral("ServerAddress");
const QString kAllowRemoteClose = QStringLiteral("AllowRemoteClose");
const QString kTrackClientCursor = QStringLiteral("TrackClientCursor");
// Folders besides the download folder whose files the peer may ask to open.
const QString kRemoteOpenFolders = QStringLiteral("RemoteOpenFolders");
// Largest file, in megabytes, that the peer may send to be stored and opened.
const QString kReceivedFileLimitMB = QStringLiteral("ReceivedFileLimitMB");
// Used when no limit is stored; 200 MB is 209,715,200 bytes.
constexpr int kDefaultReceivedFileLimitMB = 200;

// A thumbnail is rendered and sent as PNG on every page change; the peer
// cannot ask for more than this.
constexpr int kMaxPeerThumbSide = 1024;

// How long notifications stay shown, in milliseconds.
constexpr int kInformationMs = 5000;
constexpr int kWarningMs = 10000;

// Display-channel slots of the channel messages (slot 3 is not shown).
enum DisplaySlot { Red = 0, Green = 1, Blue = 2, Yellow = 4, Magenta = 5, Cyan = 6 };

// The last path component, whichever separator the peer's system uses.
QString bareFileName(const QString &name)
{
    // Example: "C:\data\a.tif" and "/data/a.tif" both give "a.tif". With no separator, lastIndexOf
    // gives -1 and the whole name is kept. A name ending in a separator, ".", "..", or one
    // containing a character below 0x20 gives an empty string, which the caller refuses.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString bare = name.mid(cut + 1);
    const bool control = std::any_of(bare.cbegin(), bare.cend(), [](QChar c) { return c.unicode() < 0x20; });
    return control || bare == QLatin1String(".") || bare == QLatin1String("..") ? QString() : bare;
}

bool isInside(const QString &canonicalFile, const QString &folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // The appended '/' keeps a sibling with a longer name from matching, so a file in
    // "/data/downloads2" is not inside "/data/downloads". A folder that does not exist has no
    // canonical path and contains nothing.
    return !canonicalFolder.isEmpty() && canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'));
}

bool finite(const QPointF &p)
{
    // NaN or infinite coordinates from the peer are dropped before they reach view arithmetic.
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace

// ---- server control ----

void TileViewer::serverStart()
{
    // A second start while listening does nothing.
    if (m_server.tcpServer->isListening())
        return;
    const auto refuse = [this](const QString &reason) {
        DNotificationWidget::showWarning(tr("Unable to start the server: %1.").arg(reason.toHtmlEscaped()), kWarningMs,
                                         this);
    };
    // An empty or absent address setting keeps loopback. "any", in any letter case, listens on
    // every interface. Any other text must parse as an address, or the start is refused with that
    // text shown.
    QHostAddress address(QHostAddress::LocalHost);
    const QString addressText = m_settings->value(kServerAddress).toString().trimmed();
    if (addressText.compare(QLatin1String("any"), Qt::CaseInsensitive) == 0)
        address = QHostAddress::Any;
    else if (!addressText.isEmpty() && !address.setAddress(addressText))
        return refuse(tr("\"%1\" is not a network address").arg(addressText));
    bool portOk = false;
    // The port defaults to 0. A stored value that is not an integer or lies outside 0–65535, such
    // as "abc" or "70000", refuses the start.
    const int port = m_settings->value(kServerPort, 0).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535)
        return refuse(tr("port %1 is out of range").arg(m_settings->value(kServerPort).toString()));
    // The actions change only after listen succeeds, so a failed start leaves Start enabled.
    if (!m_server.listen(address, static_cast<quint16>(port)))
        return refuse(m_server.tcpServer->errorString());
    m_startServerAction->setEnabled(false);
    m_stopServerAction->setEnabled(true);
    // The port actually bound: with port 0 the system picked it.
    DNotificationWidget::showInformation(tr("Server started on port: %1").arg(m_server.tcpServer->serverPort()),
                                         kInformationMs, this);
}

void TileViewer::serverStop()
{
    m_server.close();
    m_startServerAction->setEnabled(true);
    m_stopServerAction->setEnabled(false);
    DNotificationWidget::showInformation(tr("Server stoped..."), kInformationMs, this);
}

void TileViewer::serverDisconnect()
{
    m_server.abort();
}

void TileViewer::onClientConnected(QTcpSocket *client)
{
    m_disconnectClientAction->setEnabled(true);
    // The client pointer is checked before it is used in the notice. The state push runs either
    // way.
    if (client)
        DNotificationWidget::showInformation(QStringLiteral("Connected client from: ") + client->peerName() +
                                                 QLatin1Char(' ') + client->peerAddress().toString() +
                                                 tr(":%1").arg(client->peerPort()),
                                             kInformationMs, this);
    // A new client gets the whole image state at once, so it needs no request to catch up.
    pushImageState();
}

void TileViewer::onClientDisconnected()
{
    m_disconnectClientAction->setEnabled(false);
    DNotificationWidget::showInformation(QStringLiteral("Client disconnected..."), kInformationMs, this);
}

void TileViewer::connectLinkSignals()
{
    // Meant to be called once, since each connect adds a connection and a second call would run
    // every slot twice per message. Rotation, projection and toggle messages go to the same slots
    // the menus use, so the peer and the user act alike.
    connect(&m_server, &WVServer::connected, this, &TileViewer::onClientConnected);
    connect(&m_server, &WVServer::disconnected, this, &TileViewer::onClientDisconnected);
    WVMessageParser *const p = m_parser.get();
    connect(p, &WVMessageParser::localFileName, this, &TileViewer::nmLocalFileName);
    connect(p, &WVMessageParser::scaleChanged, this, &TileViewer::nmScaleChanged);
    connect(p, &WVMessageParser::redChanged, this, &TileViewer::nmRedChanged);
    connect(p, &WVMessageParser::greenChanged, this, &TileViewer::nmGreenChanged);
    connect(p, &WVMessageParser::blueChanged, this, &TileViewer::nmBlueChanged);
    connect(p, &WVMessageParser::yellowChanged, this, &TileViewer::nmYellowChanged);
    connect(p, &WVMessageParser::magentaChanged, this, &TileViewer::nmMagentaChanged);
    connect(p, &WVMessageParser::cyanChanged, this, &TileViewer::nmCyanChanged);
    connect(p, &WVMessageParser::viewChanChanged, this, &TileViewer::nmViewChanChanged);
    connect(p, &WVMessageParser::viewChannelsChanged, this, &TileViewer::nmViewChannelsChanged);
    connect(p, &WVMessageParser::enhancementChanged, this, &TileViewer::nmEnhancementChanged);
    connect(p, &WVMessageParser::pageChanged, this, &TileViewer::nmPageChanged);
    connect(p, &WVMessageParser::thumbSizeChanged, this, &TileViewer::nmThumbSizeChanged);
    connect(p, &WVMessageParser::positionChanged, this, &TileViewer::nmPositionChanged);
    connect(p, &WVMessageParser::fullVirtualScreen, this, &TileViewer::nmFullVirtualScreen);
    connect(p, &WVMessageParser::closeWall, this, &TileViewer::nmCloseWall);
    connect(p, &WVMessageParser::cursorPositionChanged, this, &TileViewer::nmCursorPosition);
    connect(p, &WVMessageParser::showScaleBarChanged, this, &TileViewer::nmShowScaleBar);
    connect(p, &WVMessageParser::showMetadataChanged, this, &TileViewer::nmShowMetadata);
    connect(p, &WVMessageParser::rotateRight, this, &TileViewer::onRotate90);
    connect(p, &WVMessageParser::rotateLeft, this, &TileViewer::onRotate270);
    connect(p, &WVMessageParser::rotate180, this, &TileViewer::onRotate180);
    connect(p, &WVMessageParser::trigSmoothZoom, this, &TileViewer::trigSmoothZoom);
    connect(p, &WVMessageParser::trigDynEnhance, this, &TileViewer::trigDynamicEnhancement);
    connect(p, &WVMessageParser::zoomIn, this, &TileViewer::nmZoomIn);
    connect(p, &WVMessageParser::zoomOut, this, &TileViewer::nmZoomOut);
    connect(p, &WVMessageParser::projectMax, this, &TileViewer::onProjectMax);
    connect(p, &WVMessageParser::projectMin, this, &TileViewer::onProjectMin);
    connect(p, &WVMessageParser::fileBlob, this, &TileViewer::nmFileBlob);
}

// ---- what the window sends ----

void TileViewer::pushImageState()
{
    // Nothing is sent without a client. Only the red, green and blue slots are reported. The
    // physical pixel size is sent only when the image has one, with micrometres as the unit.
    if (!m_server.isConnected())
        return;
    m_parser->sendChannelsListChanged(m_manager.channelNames());
    m_parser->sendRedChanged(m_manager.displayChannel(Red));
    m_parser->sendGreenChanged(m_manager.displayChannel(Green));
    m_parser->sendBlueChanged(m_manager.displayChannel(Blue));
    m_parser->sendEnhancementListChanged(m_manager.generatorNames());
    m_parser->sendEnhancementChanged(m_manager.selectedGenerator);
    m_parser->sendMetadataChanged(m_manager.metadataHtml());
    m_parser->sendNumPagesChanged(m_manager.pageCount());
    m_parser->sendImageSizeChanged(
        QSize(static_cast<int>(m_manager.pyramid.width()), static_cast<int>(m_manager.pyramid.height())));
    m_parser->sendImageInfoText(m_manager.infoText());
    if (!m_manager.hasNoPixelSize()) {
        m_parser->sendPhysPixelSizeX(m_manager.pixelSizeX(1));
        m_parser->sendPhysPixelSizeUnit(QStringLiteral("um"));
    }
}

// ---- what the window does with the client's messages ----

void TileViewer::nmLocalFileName(const QString &name)
{
    if (name.isEmpty())
        return;
    // A refusal is logged and shown to the user, with the name escaped as HTML for the
    // notification. The file is loaded only when remoteOpenRefusal returns an empty string.
    const QString refusal = remoteOpenRefusal(name);
    if (!refusal.isEmpty()) {
        qCWarning(lcViewerLink, "request to open \"%s\" refused: %s", qUtf8Printable(name), qUtf8Printable(refusal));
        DNotificationWidget::showWarning(tr("The link client may not open %1: %2.").arg(name.toHtmlEscaped(), refusal), kWarningMs,
                                         this);
        return;
    }
    loadImage(name, -1);
}

// Only the sign of the truncated value counts: out one step, 1:1, in one step.
void TileViewer::nmScaleChanged(double value)
{
    if (std::isnan(value))
        return;
    // Examples: -2.7 truncates to -2 and zooms out one step; 0.9 truncates to 0 and gives normal
    // size; +infinity counts as positive. NaN is dropped above because it compares false both ways
    // and would fall through to 0.
    const double step = std::trunc(value);
    changeZoom(step < 0 ? -1 : (step > 0 ? 1 : 0), false);
}

void TileViewer::nmRedChanged(qint32 value)
{
    showChannelFromPeer(Red, value);
}

void TileViewer::nmGreenChanged(qint32 value)
{
    showChannelFromPeer(Green, value);
}

void TileViewer::nmBlueChanged(qint32 value)
{
    showChannelFromPeer(Blue, value);
}

void TileViewer::nmYellowChanged(qint32 value)
{
    showChannelFromPeer(Yellow, value);
}

void TileViewer::nmMagentaChanged(qint32 value)
{
    showChannelFromPeer(Magenta, value);
}

void TileViewer::nmCyanChanged(qint32 value)
{
    showChannelFromPeer(Cyan, value);
}

void TileViewer::nmViewChanChanged(const QColor &colour)
{
    // Each colour component, 0–255, is taken as a channel number and checked on its own, so one
    // refused component leaves the others set. The display refreshes once for all three.
    setChannelFromPeer(Red, colour.red());
    setChannelFromPeer(Green, colour.green());
    setChannelFromPeer(Blue, colour.blue());
    refreshDisplay();
}

void TileViewer::nmViewChannelsChanged(const QList<QVariant> &channels)
{
    static constexpr DisplaySlot order[] = {Red, Green, Blue, Yellow, Magenta, Cyan};
    // Fewer than six entries sets nothing, and entries past the sixth are ignored. Entries that do
    // not convert to an integer are skipped. The display refreshes in every case.
    if (channels.size() >= 6) {
        for (int i = 0; i < 6; ++i) {
            bool ok = false;
            const int value = channels[i].toInt(&ok);
            if (ok)
                setChannelFromPeer(order[i], value);
        }
    }
    refreshDisplay();
}

void TileViewer::nmEnhancementChanged(qint32 index)
{
    // The index must name one of the manager's generators. Otherwise it is logged and ignored.
    if (index < 0 || index >= m_manager.generatorNames().size()) {
        qCWarning(lcViewerLink, "enhancement %d refused: there are %d", index,
                  int(m_manager.generatorNames().size()));
        return;
    }
    onEnhancementChanged(index);
}

void TileViewer::nmPageChanged(qint32 page)
{
    // Nothing happens without a loaded file or with no pages. Otherwise the same file is reloaded
    // at the clamped page: page 7 of a 3-page image loads page 2, and -1 loads page 0.
    if (m_fileName.isEmpty() || m_manager.pageCount() < 1)
        return;
    loadImage(m_fileName, qBound(0, page, m_manager.pageCount() - 1));
}

void TileViewer::nmThumbSizeChanged(const QSize &size)
{
    // Each side is clamped to 1..1024, so 0×5000 becomes 1×1024. The size is kept even without an
    // image, so later thumbnails use it.
    m_peerThumbSize = QSize(qBound(1, size.width(), kMaxPeerThumbSide), qBound(1, size.height(), kMaxPeerThumbSide));
    if (m_manager.isEmpty())
        return;
    m_parser->sendThumbnailChanged(m_manager.thumbnail(m_peerThumbSize));
    m_parser->sendVisibleAreaChanged(m_manager.viewToImageRect(m_view->visibleRect()));
    m_parser->sendScaleChanged(m_manager.scale());
    m_parser->sendImageInfoText(m_manager.infoText());
}

void TileViewer::nmPositionChanged(const QPointF &point)
{
    if (!finite(point))
        return;
    // Any running operation is cancelled before the view is recentred on the image point mapped to
    // view coordinates.
    cancelOperation();
    m_view->centerOn(m_manager.imageToView(point), false);
}

void TileViewer::nmFullVirtualScreen()
{
    fullVirtualScreen();
}

void TileViewer::nmCloseWall()
{
    // The window quits on request only when the user has stored this setting as true; it defaults
    // to off.
    if (m_settings->value(kAllowRemoteClose, false).toBool())
        QCoreApplication::quit();
}

void TileViewer::nmCursorPosition(const QPointF &point)
{
    if (!m_settings->value(kTrackClientCursor, false).toBool() || !finite(point))
        return;
    // The image point is converted to view coordinates, the scroll position is subtracted and the
    // centring offset added, which gives a canvas point that is then mapped to the screen.
    // renderDisplayImage undoes the same offset for the scale bar. This moves the real mouse
    // pointer, so it is off unless stored as on.
    const QPointF canvasPoint = m_manager.imageToView(point) - m_view->scrollPosition() + m_view->centringOffset();
    QCursor::setPos(m_view->canvas()->mapToGlobal(canvasPoint.toPoint()));
}

void TileViewer::nmShowScaleBar(bool on)
{
    // Unlike trigShowScale, this sets the state the peer gives instead of toggling. The state is
    // stored, so a restart keeps it.
    m_settings->setValue(viewerkeys::ShowScaleBar, on);
    m_scaleBarAction->setChecked(on);
    placeScaleBar(on);
}

void TileViewer::nmShowMetadata(bool on)
{
    m_settings->setValue(QStringLiteral("ShowMetadataBar"), on);
    m_metadataBarAction->setChecked(on);
    refreshMetadataBar();
}

void TileViewer::nmZoomIn(const QPointF &point)
{
    // Zooms one step about the image point mapped into view coordinates. Non-finite points are
    // ignored.
    if (finite(point))
        changeZoom(1, false, m_manager.imageToView(point));
}

void TileViewer::nmZoomOut(const QPointF &point)
{
    if (finite(point))
        changeZoom(-1, false, m_manager.imageToView(point));
}

void TileViewer::nmFileBlob(const QString &name, const QByteArray &data)
{
    const QString bare = bareFileName(name);
    if (bare.isEmpty()) {
        qCWarning(lcViewerLink, "received file \"%s\" refused: no file name", qUtf8Printable(name));
        return;
    }
    // The megabyte setting becomes bytes in 64-bit arithmetic, so large limits do not overflow
    // int. A stored value that is not a number reads as 0, which refuses any non-empty file.
    const qint64 limit =
        qint64(m_settings->value(kReceivedFileLimitMB, kDefaultReceivedFileLimitMB).toInt()) * 1024 * 1024;
    if (data.size() > limit) {
        DNotificationWidget::showWarning(tr("The link client sent %1 of %2 bytes, more than the %3 MB allowed.")
                                             .arg(bare.toHtmlEscaped())
                                             .arg(data.size())
                                             .arg(limit / (1024 * 1024)),
                                         kWarningMs, this);
        return;
    }
    // Only the bare name is joined to the download folder, so the peer cannot choose the folder.
    const QString path = m_settings->getPath(viewerkeys::DownloadPath) + QLatin1Char('/') + bare;
    QString reason;
    // The reason goes only to the log; the user sees a short notice.
    if (!storeReceivedFile(path, data, &reason)) {
        qCWarning(lcViewerLink, "received file not stored as \"%s\": %s", qUtf8Printable(path), qUtf8Printable(reason));
        DNotificationWidget::showInformation(tr("Cannot load %1.").arg(path.toHtmlEscaped()), kInformationMs, this);
        return;
    }
    loadImage(path, -1);
}

// ---- the checks ----

void TileViewer::showChannelFromPeer(int slot, int channel)
{
    // The display is refreshed only when the channel was accepted.
    if (setChannelFromPeer(slot, channel))
        refreshDisplay();
}

bool TileViewer::setChannelFromPeer(int slot, int channel)
{
    const int channels = static_cast<int>(m_manager.pyramid.samples());
    // Accepted values run from 0 to the image's sample count. Anything outside is logged and
    // leaves the slot unchanged.
    if (channel < 0 || channel > channels) {
        qCWarning(lcViewerLink, "display channel %d refused: the image has %d channels", channel, channels);
        return false;
    }
    m_manager.setDisplayChannel(slot, channel);
    return true;
}

// Empty when the peer may open `name`: an existing local file, named by an
// absolute path, inside the download folder or a folder the user allowed.
// Never a link: that would make the viewer fetch from a server for the peer.
QString TileViewer::remoteOpenRefusal(const QString &name) const
{
    // Any "://" counts as a link and is refused before the file system is consulted.
    if (name.contains(QLatin1String("://")))
        return tr("links are not opened for the link client");
    const QFileInfo info(name);
    if (!info.isAbsolute())
        return tr("not an absolute path");
    // canonicalFilePath resolves symbolic links and "..", so the folder test below checks the real
    // target. A link in the download folder that points elsewhere is judged by where it points. A
    // missing file has an empty canonical path.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return tr("no such file");
    QStringList folders = m_settings->value(kRemoteOpenFolders).toStringList();
    // The download folder is checked first, then the folders the user listed.
    folders.prepend(m_settings->getPath(viewerkeys::DownloadPath));
    for (const QString &folder : std::as_const(folders))
        if (isInside(canonical, folder))
            return {};
    return tr("not in a folder allowed for the link client");
}

// Written whole or not at all; a link planted under the name is not followed.
bool TileViewer::storeReceivedFile(const QString &path, const QByteArray &data, QString *reason) const
{
    // A symbolic link at the target name is refused before anything is written.
    if (QFileInfo(path).isSymLink()) {
        *reason = tr("a symbolic link is in the way");
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit. A short write
    // or a failed commit therefore leaves any existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *reason = file.errorString();
        return false;
    }
    return true;
}
