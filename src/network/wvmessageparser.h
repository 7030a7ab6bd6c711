// Gives every kind of link message a typed face: a send slot that wraps its
// argument into a message, and a signal emitted when one arrives. Names
// outside the table arrive as genericMessage.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

// Only pointers to these types are used here, so declarations suffice.
class WVMessenger;
class WVMessageParser;

// A handler record of the parser's registry.
class WVMessage
{
public:
    // Both arguments have defaults, so a record can be built without a parser and given one later
    // through the public parser field.
    explicit WVMessage(WVMessageParser *parser = nullptr, const QString &name = QStringLiteral("WV_MSG_GENERIC"));
    virtual ~WVMessage() = default;

    // These are virtual, so a subclass record such as WVMessage_Warning substitutes its own
    // encoding or handling.
    virtual QVariant encode(const QVariant &value) const;
    virtual void dispatch(const QVariant &value) const;
    // Copying a record through a base reference would keep only the WVMessage part; an override of
    // clone returns a copy of the full subclass.
    virtual std::unique_ptr<WVMessage> clone() const;

    QString name;
    QVariant data;
    // A flag per record, separate from the parser-wide blockIncoming and blockOutgoing.
    bool blocked = false;
    // Not owned. dispatch is const, yet it can still call non-const members, such as signal
    // emission, through this pointer.
    WVMessageParser *parser = nullptr;
};

class WVMessage_Warning : public WVMessage
{
public:
    // Takes no name argument, unlike the base constructor.
    explicit WVMessage_Warning(WVMessageParser *parser = nullptr);

    void dispatch(const QVariant &value) const override;
    std::unique_ptr<WVMessage> clone() const override;
};

// Outgoing slots and incoming signals are matched by the handlers registry, keyed by message name,
// for the messenger given at construction or by attach.
class WVMessageParser : public QObject
{
    Q_OBJECT

public:
    explicit WVMessageParser(WVMessenger *messenger);
    ~WVMessageParser() override;

    void attach(WVMessenger *messenger);
    // The registry holds shared_ptr to const, so a record is not changed through it once
    // registered.
    void registerMessage(const WVMessage &message);
    // Both flags start false, so nothing is blocked until a setter is called.
    void setBlockOutgoing(bool block) { blockOutgoing = block; }
    void setBlockIncoming(bool block) { blockIncoming = block; }

signals:
    void genericMessage(const QString &msg, const QVariant &data);
    // Carries the same name and data pair as genericMessage.
    void rawMessage(const QString &msg, const QVariant &data);
    // The receiving side of sendFile: a bare file name and its bytes.
    void fileBlob(const QString &fileName, const QByteArray &contents);
    void warningMessage(const QString &value);
    void errorMessage(const QString &value);
    void positionChanged(const QPointF &value);
    void visibleAreaChanged(const QRectF &value);
    void scaleChanged(double value);
    void redChanged(qint32 value);
    void greenChanged(qint32 value);
    void blueChanged(qint32 value);
    void yellowChanged(qint32 value);
    void magentaChanged(qint32 value);
    void cyanChanged(qint32 value);
    void viewChanChanged(const QColor &value);
    void viewChannelsChanged(const QList<QVariant> &value);
    void enhancementChanged(qint32 value);
    void pageChanged(qint32 value);
    void numPagesChanged(qint32 value);
    void imageSizeChanged(const QSize &value);
    void metadataChanged(const QString &value);
    void thumbnailChanged(const QPixmap &value);
    void thumbSizeChanged(const QSize &value);
    void channelsListChanged(const QStringList &value);
    void enhancementListChanged(const QStringList &value);
    void localFileName(const QString &value);
    void operationStart(const QString &value);
    void operationEnd();
    void operationProgress(qint32 value);
    void physPixelSizeX(double value);
    void physPixelSizeUnit(const QString &value);
    void imageInfoText(const QString &value);
    void fullVirtualScreen();
    void cursorPositionChanged(const QPointF &value);
    void closeWall();
    void showScaleBarChanged(bool value);
    void showMetadataChanged(bool value);
    void trigSmoothZoom();
    void showSmoothZoom(bool value);
    void trigDynEnhance();
    void showDynEnhance(bool value);
    void rotateRight();
    void rotateLeft();
    void rotate180();
    void zoomIn(const QPointF &value);
    void zoomOut(const QPointF &value);
    void projectMax();
    void projectMin();
    void negative();
    void brightnessContrast(const QList<QVariant> &value);
    void levels(const QList<QVariant> &value);

public slots:
    // Lets any name and payload be sent, including names with no typed slot of their own.
    void sendGenericMessage(const QString &msg, const QVariant &data);
    void sendBlob(const QByteArray &bytes);
    // Sends the file's name, without its folder, and its bytes; a file that
    // cannot be read goes with empty contents.
    void sendFile(const QString &path);
    void sendWarningMessage(const QString &value);
    void sendErrorMessage(const QString &value);
    void sendPositionChanged(const QPointF &value);
    void sendVisibleAreaChanged(const QRectF &value);
    void sendScaleChanged(double value);
    void sendRedChanged(qint32 value);
    void sendGreenChanged(qint32 value);
    void sendBlueChanged(qint32 value);
    void sendYellowChanged(qint32 value);
    void sendMagentaChanged(qint32 value);
    void sendCyanChanged(qint32 value);
    void sendViewChanChanged(const QColor &value);
    void sendViewChannelsChanged(const QList<QVariant> &value);
    void sendEnhancementChanged(qint32 value);
    void sendPageChanged(qint32 value);
    void sendNumPagesChanged(qint32 value);
    void sendImageSizeChanged(const QSize &value);
    void sendMetadataChanged(const QString &value);
    void sendThumbnailChanged(const QPixmap &value);
    void sendThumbSizeChanged(const QSize &value);
    void sendChannelsListChanged(const QStringList &value);
    void sendEnhancementListChanged(const QStringList &value);
    void sendLocalFileName(const QString &value);
    void sendOperationStart(const QString &value);
    void sendOperationEnd();
    void sendOperationProgress(qint32 value);
    void sendPhysPixelSizeX(double value);
    void sendPhysPixelSizeUnit(const QString &value);
    void sendImageInfoText(const QString &value);
    void sendFullVirtualScreen();
    void sendCursorPosition(const QPointF &value);
    void sendCloseWall();
    void sendShowScaleBar(bool value);
    void sendShowMetadata(bool value);
    void sendTrigSmoothZoom();
    void sendShowSmoothZoom(bool value);
    void sendTrigDynEnhance();
    void sendShowDynEnhance(bool value);
    void sendRotateRight();
    void sendRotateLeft();
    void sendRotate180();
    void sendZoomIn(const QPointF &value);
    void sendZoomOut(const QPointF &value);
    void sendProjectMax();
    void sendProjectMin();
    void sendNegative();
    void sendBrightnessContrast(const QList<QVariant> &value);
    void sendLevels(const QList<QVariant> &value);

private slots:
    // It has the signature of WVMessenger::message, so it can be connected to it. Being virtual, a
    // subclass can replace incoming handling, since a connection made by member pointer calls the
    // override.
    virtual void onRawMessage(const QString &msg, const QVariant &data);

private:
    // Takes the same name and data pair that WVMessenger::sendMessage takes.
    void send(const QString &msg, const QVariant &data);

    bool blockOutgoing = false;
    bool blockIncoming = false;
    // Keyed by QString; the const records are shared through shared_ptr rather than owned by one
    // holder.
    QHash<QString, std::shared_ptr<const WVMessage>> handlers;
};
