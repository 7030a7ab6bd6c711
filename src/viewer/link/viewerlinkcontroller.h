// The viewer's side of the link: the one-client server, the message parser
// on it, when the server listens, what the client is sent on connection, and
// what becomes of each of the client's requests. The client is another
// program, so everything it asks for is checked before the viewer obeys.
//
// It reaches the viewer only through ViewerLinkHost, so it runs (and is
// tested) without a window. GUI thread; the host and the settings outlive it.
#pragma once

#include "wvmessageparser.h"
#include "wvserver.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>

class DConfig;
class QTcpSocket;
class QWidget;
class WVImageManager;

// What the link asks of the viewer showing the image.
class ViewerLinkHost {
public:
    virtual ~ViewerLinkHost() = default;
    virtual WVImageManager &imageManager() = 0;
    // The local file shown; empty without one.
    virtual QString fileName() const = 0;
    // A file at a page; page -1 opens it as a new image.
    virtual void loadImage(const QString &file, int page) = 0;
    // The viewer opens no file but the one it was given (a form's image).
    virtual bool showsFormImageOnly() const { return false; }
    // One step in (z > 0), out (z < 0) or back to 1:1 (0) around a display
    // point, or around the view's centre for (-1, -1).
    virtual void changeZoom(int z, bool z_is_absolute, QPointF center) = 0;
    virtual void refreshDisplay() = 0;
    virtual void onEnhancementChanged(int index) = 0;
    // Cancels the running operation and centres the view on an image point.
    virtual void onVisCenterChanged(QPointF imagePoint) = 0;
    // The visible part of the zoomed image, in display coordinates.
    virtual QRectF visibleRect() const = 0;
    // A display point on the screen, for moving the mouse pointer.
    virtual QPoint displayToGlobal(QPointF displayPoint) const = 0;
};

class ViewerLinkController : public QObject {
    Q_OBJECT
public:
    // Notifications go to `window` (none when null); settings are read as
    // the requests come, so changes apply to the next one.
    ViewerLinkController(ViewerLinkHost &host, DConfig &settings, QWidget *window);
    ~ViewerLinkController() override;

    WVServer &server() { return m_server; }
    WVMessageParser *parser() const { return m_parser.get(); }
    // The thumbnail size the client asked for, within bounds.
    QSize peerThumbnailSize() const { return m_peerThumbSize; }

    // The shown image's state, to a connected client.
    void pushImageState();

    // Where a received file goes: the configured download folder, by the
    // downloads' rule; empty, with *why, when there is none (the working
    // folder, the root and home are never taken for it).
    QString downloadFolder(QString *why = nullptr) const;
    // Why the client may not open `name`; empty when it may.
    QString remoteOpenRefusal(const QString &name) const;

public slots:
    void serverStart();
    void serverStop();
    void serverDisconnect();

    // What the client's messages ask for.
    void nmLocalFileName(const QString &name);
    void nmScaleChanged(double value);
    void nmRedChanged(qint32 value);
    void nmGreenChanged(qint32 value);
    void nmBlueChanged(qint32 value);
    void nmYellowChanged(qint32 value);
    void nmMagentaChanged(qint32 value);
    void nmCyanChanged(qint32 value);
    void nmViewChanChanged(const QColor &colour);
    void nmViewChannelsChanged(const QList<QVariant> &channels);
    void nmEnhancementChanged(qint32 index);
    void nmPageChanged(qint32 page);
    void nmThumbSizeChanged(const QSize &size);
    void nmPositionChanged(const QPointF &point);
    void nmCloseWall();
    void nmCursorPosition(const QPointF &point);
    void nmZoomIn(const QPointF &point);
    void nmZoomOut(const QPointF &point);
    void nmFileBlob(const QString &name, const QByteArray &data);

signals:
    void listeningChanged(bool listening);
    void clientChanged(bool connected);
    // Overlay switches the client asked for.
    void scaleBarRequested(bool on);
    void metadataBarRequested(bool on);

private:
    void onClientConnected(QTcpSocket *client);
    void onClientDisconnected();
    void connectParser();
    // Sets display channel `slot` to a 1-based image channel (0: none);
    // false, and nothing changed, outside the shown image's channels.
    bool setChannelFromPeer(int slot, int channel);
    // The same, with the display refreshed when the channel was taken.
    void showChannelFromPeer(int slot, int channel);
    // Stores a file the client sent under a name nothing stands under yet;
    // the path written, or empty with the reason.
    QString storeReceivedFile(const QString &folder, const QString &name, const QByteArray &data,
                              QString *reason) const;
    void refuseReceivedFile(const QString &name, const QString &reason);

    ViewerLinkHost &m_host;
    DConfig &m_settings;
    QWidget *m_window;
    WVServer m_server;
    std::unique_ptr<WVMessageParser> m_parser;
    QSize m_peerThumbSize{200, 200};
};
