// The image viewer window: one image file (pages along depth and time,
// several channels) in a scrolling view with the annotation layer on top,
// the controls and annotation tools in docks, the buttons that hand the
// annotations back to the notebook, a status bar, overlay bars and the
// one-client link server.
#pragma once

#include "scrollImageView.h"
#include "wvimagemanager.h"
#include "wvmessageparser.h"
#include "wvserver.h"

#include <QMainWindow>
#include <QPointF>
#include <QPrinter>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class AnnotatorControlsWidget;
class DConfig;
class DMetaDataBar;
class DProgressCircle;
class DScaleBar;
class gView;
class QGridLayout;
class QLabel;
class QProgressBar;
class QSlider;
class QStatusBar;
class QTcpSocket;
class WVControlsWidget;

// Kinds of operationMessage: information, warning, critical.
using MsgTextType = int;

class TileViewer : public QMainWindow, public DViewerOperations {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock; tests put in a clock of their own.
    using Clock = std::function<qint64()>;

    TileViewer();
    ~TileViewer() override;

    // ---- notebook interface ----
    bool showImage(const QString &file);
    void setPixelResolution(const QVector<double> &sizes);
    void setEnvironment(const QString &environment);
    void setAnnotation(const QString &gobjectXml);
    // The whole gobject tree as gobject XML, as the buttons hand it on.
    QString annotationXml() const;
    void clearImage();
    void updateScaleBar();

    // ---- loading and display ----
    void loadImage(const QString &file, int page);
    void refreshControls();
    void refreshDisplay();
    void refreshMetadataBar();
    void setupPageSliders();
    void setPageSliders(int page);

    bool operationCancelled() override;
    void setClock(Clock clock);

    // The library's callbacks; the window is their context.
    static void tileViewerProgressProc(TileViewer *viewer, uint64_t done, uint64_t total, const char *text);
    static bool tileViewerTestAbortProc(const TileViewer *viewer);

    // ---- read access for the window's other parts and for tests ----
    WVImageManager &imageManager() { return m_manager; }
    DScrollImageView *imageView() const { return m_view; }
    WVControlsWidget *controlsPanel() const { return m_controls; }
    AnnotatorControlsWidget *annotatorPanel() const { return m_annotator; }
    gView *graphicsLayer() const { return m_graphics; }
    DScaleBar *scaleBar() const { return m_scaleBar; }
    DMetaDataBar *metadataBar() const { return m_metadataBar; }
    QSlider *sliderT() const { return m_sliderT; }
    QSlider *sliderZ() const { return m_sliderZ; }
    QLabel *infoLabel() const { return m_infoLabel; }
    QLabel *cursorLabel() const { return m_cursorLabel; }
    QLabel *operationLabel() const { return m_operationLabel; }
    QProgressBar *progressBar() const { return m_progressBar; }
    DProgressCircle *progressCircle() const { return m_progressCircle; }
    DConfig *settings() const { return m_settings.get(); }
    WVServer &linkServer() { return m_server; }
    WVMessageParser *messageParser() const { return m_parser.get(); }
    QString fileName() const { return m_fileName; }
    int currentPage() const { return m_currentPage; }
    bool isOperationRunning() const { return m_operationRunning; }
    bool isOperationFinished() const { return m_operationFinished; }
    bool isFullVirtualScreen() const { return m_fullVirtualScreen; }
    QPointF viewCenter() const { return m_viewCenter; }

signals:
    void dataUpdated(const QString &gobjectXml, bool save = false);
    void reloadRequest();
    void loadNextRequest();
    void loadPrevRequest();

public slots:
    // ---- progress and notifications ----
    void operationStart(bool determinate);
    void operationStart() override;
    void operationStartNow();
    void operationProgress(const QString &s, int total, int pos);
    void operationProgressDT(const QString &s, uint done, uint total);
    void operationStop() override;
    void operationMessage(MsgTextType type, const QString &s);

    // ---- window modes ----
    void fullScreen();
    void fullVirtualScreen();
    void showControls();

    // ---- annotation buttons and tools ----
    void onNextBtnClicked();
    void onPrevBtnClicked();
    void onSaveBtnClicked();
    void onApplyBtnClicked();
    void onOkBtnClicked();
    void onCancelBtnClicked();
    void onReloadBtnClicked();
    void toolIndexChanged(int index);
    void onProjectGraphicsToAllPages(bool on);

    // ---- loading, pages and the visible area ----
    void onOtherInstanceMessage(const QString &message);
    void onPageChanged(int page);
    void onSliderT(int value);
    void onSliderZ(int value);
    void onChannelsChanged(int r, int g, int b, int y, int m, int c);
    void onEnhancementChanged(int e);
    void onRepaintRequired();
    void onVisCenterChanged(QPointF p);
    void onVisCenterSelected(QPointF p);
    void onZoomChanged(int z);
    void changeZoom(int z, bool z_is_absolute, QPointF center);
    void changeZoom(int z, bool z_is_absolute);
    void changeZoom(int z);
    void updateVisArea(QRectF r);
    void onVisCursorMoved(QPoint p);

    // ---- actions, menus and commands (tileviewer_actions.cpp) ----
    // ---- end of actions, menus and commands ----

    // ---- link server and remote handlers (tileviewer_link.cpp) ----
    void serverStart();
    void serverStop();
    void serverDisconnect();
    void onClientConnected(QTcpSocket *client);
    void onClientDisconnected();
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
    void nmFullVirtualScreen();
    void nmCloseWall();
    void nmCursorPosition(const QPointF &point);
    void nmShowScaleBar(bool on);
    void nmShowMetadata(bool on);
    void nmZoomIn(const QPointF &point);
    void nmZoomOut(const QPointF &point);
    void nmFileBlob(const QString &name, const QByteArray &data);

public:
    // The thumbnail size the link client asked for, within bounds.
    QSize peerThumbnailSize() const { return m_peerThumbSize; }

private:
    // Sets display channel `slot` to a 1-based image channel (0: none);
    // false, and nothing changed, outside the shown image's channels.
    bool setChannelFromPeer(int slot, int channel);
    // Why the link client may not open `name`; empty when it may.
    QString remoteOpenRefusal(const QString &name) const;
    // Writes a file the client sent, whole or not at all.
    bool storeReceivedFile(const QString &path, const QByteArray &data, QString *reason) const;

public slots:
    // ---- end of link server and remote handlers ----

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void createControls();
    void createDocks();
    void createButtonPanel();
    void createGraphicsLayer();
    void createStatusBar();
    void readSettings();
    // Installs the image library's callbacks into the image manager.
    void installLibraryCallbacks();
    // Marks no operation running and lets pending events run, so a
    // stepwise repaint or a library operation in progress stops.
    void cancelOperation();
    // Places a visible overlay bar again, or hides it when it is empty or
    // switched off.
    void placeScaleBar(bool show);
    // A page of the shown file to step to, or -1 outside its pages.
    int navigablePage(int page) const;
    // Plane counts of the shown image; 0 without one.
    int timePoints() const;
    int depthPlanes() const;
    QString downloadLink(const QString &link);
    void loadPageOfShownFile(int page);
    void onPageSliderMoved();
    // What the window hands the controls panel and the annotation layer.
    void fillControls();
    void clearControls();
    void showPageInControls(int page);
    void showThumbnailInControls();
    void showVisibleAreaInControls(double scale, const QRectF &area);
    void clearAnnotationScene();
    void passViewCenterToLayer();
    QString layerMeasurementText() const;
    qint64 now() const { return m_clock(); }

    // The window's action and menu members (tileviewer_actions.cpp):
    // ---- actions and menus ----
    // ---- end of actions and menus ----

    // Built in tileviewer_actions.cpp and tileviewer_link.cpp.
    void createActions();
    void createMenus();
    void connectLinkSignals();
    void pushImageState();

    AnnotatorControlsWidget *m_annotator = nullptr;
    QWidget *m_buttonPanel = nullptr;
    gView *m_graphics = nullptr;
    DScrollImageView *m_view = nullptr;
    WVControlsWidget *m_controls = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QWidget *m_centralWidget = nullptr;
    QGridLayout *m_centralLayout = nullptr;
    QSlider *m_sliderT = nullptr;
    QSlider *m_sliderZ = nullptr;
    QLabel *m_infoLabel = nullptr;
    QLabel *m_cursorLabel = nullptr;
    QLabel *m_operationLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    DProgressCircle *m_progressCircle = nullptr;
    DScaleBar *m_scaleBar = nullptr;
    DMetaDataBar *m_metadataBar = nullptr;
    WVImageManager m_manager;
    bool m_operationRunning = false;
    bool m_operationFinished = true;
    int m_laidOutWidth = 0;
    int m_laidOutHeight = 0;
    QSize m_controlsThumbSize{200, 200};
    QSize m_peerThumbSize{200, 200};
    bool m_fullVirtualScreen = false;
    QString m_fileName;
    int m_currentPage = 0;
    QPointF m_viewCenter;
    // Clock readings at the last shown progress (or the start) and at the start.
    qint64 m_progressTimer = 0;
    qint64 m_operationTimer = 0;
    Clock m_clock;
    QPrinter m_printer{QPrinter::ScreenResolution};
    std::unique_ptr<DConfig> m_settings;
    WVServer m_server;
    std::unique_ptr<WVMessageParser> m_parser;
};
