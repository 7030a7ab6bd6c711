/*
 * Carries out the viewer's side of the link: it starts and stops the server, routes each message
 * the parser decodes to a handler, and calls the host only after that handler's checks pass. When
 * a client connects, it is sent the shown image's state. After that, each handler turns one
 * request into at most one host action, and refuses out-of-range channels, pages and enhancements,
 * non-finite points, and files outside the allowed folders. A received file must pass a bare-name
 * check, the form-only mode, a size limit, the download naming rule and a configured folder, in
 * that order. Only then is it stored under a free name and opened. Settings are read again at each
 * request.
 */
#include "viewerlinkcontroller.h"
#include "viewerkeys.h"

#include "dconfig.h"
#include "filewrite.h"
#include "notifywidget.h"
#include "ovaccesswrapper.h"
#include "ovdownloadfile.h"
#include "ovsession.h"
#include "safeinput.h"
#include "showntext.h"
#include "wvimagemanager.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcViewerLink, "quillary.viewer.link")

namespace {

// Used when the setting is absent; nmFileBlob multiplies it by 1024 * 1024, so 200 becomes
// 209715200 bytes.
constexpr int kDefaultReceivedFileLimitMB = 200;

// A thumbnail is rendered and sent as PNG on every page change; the peer
// cannot ask for more than this.
constexpr int kMaxPeerThumbSide = 1024;

// How long the information and warning notifications stay shown, in milliseconds.
constexpr int kInformationMs = 5000;
constexpr int kWarningMs = 10000;

// Display-channel slots of the channel messages (slot 3 is not shown).
enum DisplaySlot { Red = 0, Green = 1, Blue = 2, Yellow = 4, Magenta = 5, Cyan = 6 };

// The last path component, whichever separator the peer's system uses.
QString bareFileName(const QString &name)
{
    // cut is -1 when neither separator occurs, so mid(0) keeps the whole name; "C:\\img\\a.tif"
    // gives "a.tif", while "dir/" gives an empty name.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString bare = name.mid(cut + 1);
    // Any character below 0x20, such as a newline, makes the name refused; an empty result always
    // means refused.
    const bool control = std::any_of(bare.cbegin(), bare.cend(), [](QChar c) { return c.unicode() < 0x20; });
    // "." and ".." would name the folder or its parent, not a file.
    return control || bare == QLatin1String(".") || bare == QLatin1String("..") ? QString() : bare;
}

// canonicalFile must already be canonical; the folder is made canonical here, and a folder that
// does not exist has an empty canonical path, so it contains nothing.
bool isInside(const QString &canonicalFile, const QString &folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // The appended '/' makes the test match whole path components: "/data/img" does not contain
    // "/data/images/x", and the folder itself is not inside itself.
    return !canonicalFolder.isEmpty() && canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'));
}

// Peer points with a NaN or infinite coordinate are dropped before they reach the host.
bool finite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace

// The parser is built on m_server, which is declared before m_parser and so exists before the
// parser is made and outlives it.
ViewerLinkController::ViewerLinkController(ViewerLinkHost &host, DConfig &settings, QWidget *window)
    : m_host(host)
    , m_settings(settings)
    , m_window(window)
    , m_parser(std::make_unique<WVMessageParser>(&m_server))
{
    connect(&m_server, &WVServer::connected, this, &ViewerLinkController::onClientConnected);
    connect(&m_server, &WVServer::disconnected, this, &ViewerLinkController::onClientDisconnected);
    connectParser();
}

ViewerLinkController::~ViewerLinkController() = default;

// ---- server control ----

void ViewerLinkController::serverStart()
{
    // A second start while listening does nothing and shows no second notification.
    if (m_server.tcpServer->isListening())
        return;
    const auto refuse = [this](const QString &reason) {
        DNotificationWidget::showWarning(tr("Unable to start the server: %1.").arg(reason.toHtmlEscaped()), kWarningMs,
                                         m_window);
    };
    // The default is the local host; "any" in any case listens on all interfaces, an empty setting
    // keeps the local host, and a malformed address is refused rather than replaced.
    QHostAddress address(QHostAddress::LocalHost);
    const QString addressText = m_settings.value(viewerkeys::ServerAddress).toString().trimmed();
    if (addressText.compare(QLatin1String("any"), Qt::CaseInsensitive) == 0)
        address = QHostAddress::Any;
    else if (!addressText.isEmpty() && !address.setAddress(addressText))
        return refuse(tr("\"%1\" is not a network address").arg(addressText));
    // A missing port reads as 0, which lets the system pick one; a value that is not an integer or
    // falls outside 0..65535 is refused, so the cast below only ever sees a valid port.
    bool portOk = false;
    const int port = m_settings.value(viewerkeys::ServerPort, 0).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535)
        return refuse(tr("port %1 is out of range").arg(m_settings.value(viewerkeys::ServerPort).toString()));
    if (!m_server.listen(address, static_cast<quint16>(port)))
        return refuse(m_server.tcpServer->errorString());
    emit listeningChanged(true);
    // The port actually bound: with port 0 the system picked it.
    DNotificationWidget::showInformation(tr("Server started on port: %1").arg(m_server.tcpServer->serverPort()),
                                         kInformationMs, m_window);
}

void ViewerLinkController::serverStop()
{
    m_server.close();
    emit listeningChanged(false);
    DNotificationWidget::showInformation(tr("Server stoped..."), kInformationMs, m_window);
}

void ViewerLinkController::serverDisconnect()
{
    m_server.abort();
}

void ViewerLinkController::onClientConnected(QTcpSocket *client)
{
    // The client pointer may be null; the signal and the state push still happen, and only the
    // notification is left out.
    emit clientChanged(true);
    if (client)
        DNotificationWidget::showInformation(QStringLiteral("Connected client from: ") + client->peerName() +
                                                 QLatin1Char(' ') + client->peerAddress().toString() +
                                                 tr(":%1").arg(client->peerPort()),
                                             kInformationMs, m_window);
    // The image state goes out as soon as the client connects.
    pushImageState();
}

void ViewerLinkController::onClientDisconnected()
{
    emit clientChanged(false);
    DNotificationWidget::showInformation(QStringLiteral("Client disconnected..."), kInformationMs, m_window);
}

// The requests the window carries out itself (rotation, projection, the
// display options, full virtual screen) it connects to the parser directly.
void ViewerLinkController::connectParser()
{
    using Self = ViewerLinkController;
    // Most signals go to a checking handler; the two overlay switches are forwarded unchanged as
    // this object's signals.
    WVMessageParser *const p = m_parser.get();
    connect(p, &WVMessageParser::localFileName, this, &Self::nmLocalFileName);
    connect(p, &WVMessageParser::scaleChanged, this, &Self::nmScaleChanged);
    connect(p, &WVMessageParser::redChanged, this, &Self::nmRedChanged);
    connect(p, &WVMessageParser::greenChanged, this, &Self::nmGreenChanged);
    connect(p, &WVMessageParser::blueChanged, this, &Self::nmBlueChanged);
    connect(p, &WVMessageParser::yellowChanged, this, &Self::nmYellowChanged);
    connect(p, &WVMessageParser::magentaChanged, this, &Self::nmMagentaChanged);
    connect(p, &WVMessageParser::cyanChanged, this, &Self::nmCyanChanged);
    connect(p, &WVMessageParser::viewChanChanged, this, &Self::nmViewChanChanged);
    connect(p, &WVMessageParser::viewChannelsChanged, this, &Self::nmViewChannelsChanged);
    connect(p, &WVMessageParser::enhancementChanged, this, &Self::nmEnhancementChanged);
    connect(p, &WVMessageParser::pageChanged, this, &Self::nmPageChanged);
    connect(p, &WVMessageParser::thumbSizeChanged, this, &Self::nmThumbSizeChanged);
    connect(p, &WVMessageParser::positionChanged, this, &Self::nmPositionChanged);
    connect(p, &WVMessageParser::closeWall, this, &Self::nmCloseWall);
    connect(p, &WVMessageParser::cursorPositionChanged, this, &Self::nmCursorPosition);
    connect(p, &WVMessageParser::showScaleBarChanged, this, &Self::scaleBarRequested);
    connect(p, &WVMessageParser::showMetadataChanged, this, &Self::metadataBarRequested);
    connect(p, &WVMessageParser::zoomIn, this, &Self::nmZoomIn);
    connect(p, &WVMessageParser::zoomOut, this, &Self::nmZoomOut);
    connect(p, &WVMessageParser::fileBlob, this, &Self::nmFileBlob);
}

// ---- what the client is sent ----

void ViewerLinkController::pushImageState()
{
    // Nothing is sent while no client is connected.
    if (!m_server.isConnected())
        return;
    WVImageManager &manager = m_host.imageManager();
    // Each list is sent before the selection that indexes into it: channel names before the red,
    // green and blue slots, generator names before the selected generator.
    m_parser->sendChannelsListChanged(manager.channelNames());
    m_parser->sendRedChanged(manager.displayChannel(Red));
    m_parser->sendGreenChanged(manager.displayChannel(Green));
    m_parser->sendBlueChanged(manager.displayChannel(Blue));
    m_parser->sendEnhancementListChanged(manager.generatorNames());
    m_parser->sendEnhancementChanged(manager.selectedGenerator);
    m_parser->sendMetadataChanged(manager.metadataHtml());
    m_parser->sendNumPagesChanged(manager.pageCount());
    // The pyramid's dimensions are converted to int for the size message.
    m_parser->sendImageSizeChanged(
        QSize(static_cast<int>(manager.pyramid.width()), static_cast<int>(manager.pyramid.height())));
    m_parser->sendImageInfoText(manager.infoText());
    // The pixel size is sent only when the image has one, and always in micrometres.
    if (!manager.hasNoPixelSize()) {
        m_parser->sendPhysPixelSizeX(manager.pixelSizeX(1));
        m_parser->sendPhysPixelSizeUnit(QStringLiteral("um"));
    }
}

// ---- what becomes of the client's requests ----

void ViewerLinkController::nmLocalFileName(const QString &name)
{
    if (name.isEmpty())
        return;
    const QString refusal = remoteOpenRefusal(name);
    if (!refusal.isEmpty()) {
        qCWarning(lcViewerLink, "request to open \"%s\" refused: %s", qUtf8Printable(name), qUtf8Printable(refusal));
        DNotificationWidget::showWarning(
            tr("The link client may not open %1: %2.").arg(safeinput::shownText(name).toHtmlEscaped(), refusal.toHtmlEscaped()), kWarningMs,
            m_window);
        return;
    }
    m_host.loadImage(name, -1);
}

// Only the sign of the truncated value counts: out one step, 1:1, in one step.
void ViewerLinkController::nmScaleChanged(double value)
{
    // NaN is dropped; infinities truncate to themselves. For example, -0.7 truncates to 0 and
    // returns to 1:1, -1.5 zooms out one step, and 2.9 zooms in one step, always around the view's
    // centre.
    if (std::isnan(value))
        return;
    const double step = std::trunc(value);
    m_host.changeZoom(step < 0 ? -1 : (step > 0 ? 1 : 0), false, QPointF(-1, -1));
}

// Each colour handler goes through showChannelFromPeer, so the display is refreshed only when the
// channel was accepted.
void ViewerLinkController::nmRedChanged(qint32 value)
{
    showChannelFromPeer(Red, value);
}

void ViewerLinkController::nmGreenChanged(qint32 value)
{
    showChannelFromPeer(Green, value);
}

void ViewerLinkController::nmBlueChanged(qint32 value)
{
    showChannelFromPeer(Blue, value);
}

void ViewerLinkController::nmYellowChanged(qint32 value)
{
    showChannelFromPeer(Yellow, value);
}

void ViewerLinkController::nmMagentaChanged(qint32 value)
{
    showChannelFromPeer(Magenta, value);
}

void ViewerLinkController::nmCyanChanged(qint32 value)
{
    showChannelFromPeer(Cyan, value);
}

void ViewerLinkController::nmViewChanChanged(const QColor &colour)
{
    // The colour's 0..255 components are used as channel numbers and each is checked on its own,
    // so an invalid one leaves only its slot unchanged; a single refresh follows all three.
    setChannelFromPeer(Red, colour.red());
    setChannelFromPeer(Green, colour.green());
    setChannelFromPeer(Blue, colour.blue());
    m_host.refreshDisplay();
}

void ViewerLinkController::nmViewChannelsChanged(const QList<QVariant> &channels)
{
    // The list positions map to the slots in this order, and slot 3 is skipped.
    static constexpr DisplaySlot order[] = {Red, Green, Blue, Yellow, Magenta, Cyan};
    // With fewer than six entries nothing changes, though the display is still refreshed; entries
    // past the sixth are ignored, and a non-integer entry skips its slot.
    if (channels.size() >= 6) {
        for (int i = 0; i < 6; ++i) {
            bool ok = false;
            const int value = channels[i].toInt(&ok);
            if (ok)
                setChannelFromPeer(order[i], value);
        }
    }
    m_host.refreshDisplay();
}

void ViewerLinkController::nmEnhancementChanged(qint32 index)
{
    // Valid indexes run from 0 to generators - 1, so with no generators every index is refused.
    const qsizetype generators = m_host.imageManager().generatorNames().size();
    if (index < 0 || index >= generators) {
        qCWarning(lcViewerLink, "enhancement %d refused: there are %d", index, int(generators));
        return;
    }
    m_host.onEnhancementChanged(index);
}

void ViewerLinkController::nmPageChanged(qint32 page)
{
    const int pages = m_host.imageManager().pageCount();
    const QString file = m_host.fileName();
    // With no local file or no pages the request is ignored; otherwise the page is clamped, so
    // with 5 pages, 9 becomes 4 and -3 becomes 0.
    if (file.isEmpty() || pages < 1)
        return;
    m_host.loadImage(file, qBound(0, page, pages - 1));
}

void ViewerLinkController::nmThumbSizeChanged(const QSize &size)
{
    // Each side is clamped to 1..1024, so 0x5000 becomes 1x1024; the size is stored even when no
    // image is shown.
    m_peerThumbSize = QSize(qBound(1, size.width(), kMaxPeerThumbSide), qBound(1, size.height(), kMaxPeerThumbSide));
    WVImageManager &manager = m_host.imageManager();
    if (manager.isEmpty())
        return;
    // The reply gives the thumbnail, the visible rectangle turned from display into image
    // coordinates, the scale and the info text.
    m_parser->sendThumbnailChanged(manager.thumbnail(m_peerThumbSize));
    m_parser->sendVisibleAreaChanged(manager.viewToImageRect(m_host.visibleRect()));
    m_parser->sendScaleChanged(manager.scale());
    m_parser->sendImageInfoText(manager.infoText());
}

void ViewerLinkController::nmPositionChanged(const QPointF &point)
{
    if (finite(point))
        m_host.onVisCenterChanged(point);
}

void ViewerLinkController::nmCloseWall()
{
    // The application quits only when the setting allows it, and it is off by default.
    if (m_settings.value(viewerkeys::AllowRemoteClose, false).toBool())
        QCoreApplication::quit();
}

void ViewerLinkController::nmCursorPosition(const QPointF &point)
{
    // Off by default; the image point is converted to display coordinates, then to the screen
    // position the pointer moves to.
    if (!m_settings.value(viewerkeys::TrackClientCursor, false).toBool() || !finite(point))
        return;
    QCursor::setPos(m_host.displayToGlobal(m_host.imageManager().imageToView(point)));
}

void ViewerLinkController::nmZoomIn(const QPointF &point)
{
    // The zoom step is centred on the peer's image point, converted to display coordinates.
    if (finite(point))
        m_host.changeZoom(1, false, m_host.imageManager().imageToView(point));
}

void ViewerLinkController::nmZoomOut(const QPointF &point)
{
    if (finite(point))
        m_host.changeZoom(-1, false, m_host.imageManager().imageToView(point));
}

void ViewerLinkController::nmFileBlob(const QString &name, const QByteArray &data)
{
    // Any directory part is stripped here, so the peer's name cannot choose where the file goes.
    const QString bare = bareFileName(name);
    if (bare.isEmpty()) {
        qCWarning(lcViewerLink, "received file \"%s\" refused: no file name", qUtf8Printable(name));
        return;
    }
    // Stored, it would only wait in the download folder unopened.
    if (m_host.showsFormImageOnly())
        return refuseReceivedFile(bare, tr("this window shows only the form's image"));
    // The limit is read at each request; data exactly at the limit is accepted.
    const qint64 limit =
        qint64(m_settings.value(viewerkeys::ReceivedFileLimitMB, kDefaultReceivedFileLimitMB).toInt()) * 1024 * 1024;
    if (data.size() > limit) {
        DNotificationWidget::showWarning(tr("The link client sent %1 of %2 bytes, more than the %3 MB allowed.")
                                             .arg(bare.toHtmlEscaped())
                                             .arg(data.size())
                                             .arg(limit / (1024 * 1024)),
                                         kWarningMs, m_window);
        return;
    }
    // A hidden name is a setting file of some program (".bashrc"), never an
    // image; a name the download rule would change hides or disguises what
    // it is (" .bashrc", a right-to-left override).
    if (OVDownloadFile::bareName(bare) != bare)
        return refuseReceivedFile(bare, tr("a hidden or disguised name"));
    // downloadFolder fills reason when no folder is configured.
    QString reason;
    const QString folder = downloadFolder(&reason);
    if (folder.isEmpty())
        return refuseReceivedFile(bare, reason);
    // An empty path means nothing was stored, and reason says why.
    const QString path = storeReceivedFile(folder, bare, data, &reason);
    if (path.isEmpty()) {
        qCWarning(lcViewerLink, "received file \"%s\" not stored in \"%s\": %s", qUtf8Printable(bare),
                  qUtf8Printable(folder), qUtf8Printable(reason));
        // The whole message is HTML-escaped after both arguments are filled in.
        DNotificationWidget::showWarning(tr("The file %1 from the link client was not stored: %2")
                                             .arg(safeinput::shownText(bare), reason)
                                             .toHtmlEscaped(),
                                         kWarningMs, m_window);
        return;
    }
    // The stored file opens as a new image, just as a local file the peer names would.
    m_host.loadImage(path, -1);
}

// ---- the checks ----

void ViewerLinkController::showChannelFromPeer(int slot, int channel)
{
    // The display is refreshed only when the slot actually changed.
    if (setChannelFromPeer(slot, channel))
        m_host.refreshDisplay();
}

bool ViewerLinkController::setChannelFromPeer(int slot, int channel)
{
    WVImageManager &manager = m_host.imageManager();
    // Channels are 1-based with 0 meaning none, so the bound is inclusive; a 3-channel image
    // accepts 0..3 and refuses -1 and 4.
    const int channels = static_cast<int>(manager.pyramid.samples());
    if (channel < 0 || channel > channels) {
        qCWarning(lcViewerLink, "display channel %d refused: the image has %d channels", channel, channels);
        return false;
    }
    manager.setDisplayChannel(slot, channel);
    return true;
}

QString ViewerLinkController::downloadFolder(QString *why) const
{
    // Not the store's path getter: without the key it answers the working
    // folder, and an empty value would put the files at the root. The
    // downloads' rule, so home (or a link to it) is no folder here either.
    QString reason;
    // A local reason stands in when the caller passes none, so configuredFolder always gets
    // somewhere to write the reason.
    return OVSession::configuredFolder(m_settings.value(viewerkeys::DownloadPath).toString(), why ? why : &reason);
}

// Empty when the peer may open `name`: an existing local regular file,
// named by an absolute path, inside the download folder or a folder the
// user allowed. Never a link: that would make the viewer fetch from a
// server for the peer.
QString ViewerLinkController::remoteOpenRefusal(const QString &name) const
{
    // A "://" anywhere in the name refuses it before any file lookup.
    if (name.contains(QLatin1String("://")))
        return tr("links are not opened for the link client");
    const QFileInfo info(name);
    if (!info.isAbsolute())
        return tr("not an absolute path");
    // The canonical path resolves links and "." and ".." segments, and it is empty for a file that
    // does not exist, so the folder test below looks at the real target.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return tr("no such file");
    // A non-empty kind means the path is some special file, which is refused.
    if (const QString kind = safeinput::specialFileKind(canonical); !kind.isEmpty())
        return tr("it is %1, not a regular file").arg(kind);
    // The download folder is tried first, then the user's folders; the first folder that contains
    // the file allows it.
    QStringList folders = m_settings.value(viewerkeys::RemoteOpenFolders).toStringList();
    if (const QString downloads = downloadFolder(); !downloads.isEmpty())
        folders.prepend(downloads);
    for (const QString &folder : std::as_const(folders))
        if (isInside(canonical, folder))
            return {};
    return tr("not in a folder allowed for the link client");
}

// Under the name the client gave, or "name-1.ext", "name-2.ext", ... when
// something stands there already (a file, a named pipe, a link): nothing
// in the folder is ever replaced or written through. Written whole under a
// temporary name first, so a failed write leaves no part of a file.
QString ViewerLinkController::storeReceivedFile(const QString &folder, const QString &name, const QByteArray &data,
                                                QString *reason) const
{
    // ovFreePath chooses the free name; when it returns empty it also sets reason.
    const QString path = ovFreePath(folder, name, QString(), reason);
    if (path.isEmpty())
        return {};
    // The file is created, written whole, then committed; a failure at any step sets reason from
    // that step, and nothing is returned.
    OVDownloadFile file(path);
    if (!file.create()) {
        *reason = file.errorText();
        return {};
    }
    if (const QString failure = filewrite::writeWhole(&file, data); !failure.isEmpty()) {
        *reason = failure;
        return {};
    }
    if (!file.commit()) {
        *reason = file.errorText();
        return {};
    }
    // The path is returned only after the commit succeeds.
    return path;
}

void ViewerLinkController::refuseReceivedFile(const QString &name, const QString &reason)
{
    // The log keeps the raw name, and the notification shows its visible form.
    qCWarning(lcViewerLink, "received file \"%s\" refused: %s", qUtf8Printable(name), qUtf8Printable(reason));
    // Shown with its invisible characters spelled out: none may reorder the text.
    const QString shown = safeinput::shownText(OVDownloadFile::visibleName(name));
    DNotificationWidget::showWarning(
        tr("The file %1 from the link client is not stored: %2.").arg(shown.toHtmlEscaped(), reason.toHtmlEscaped()),
        kWarningMs, m_window);
}
