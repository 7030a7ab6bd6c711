// The image viewer window: one image file (pages along depth and time,
// several channels) in a scrolling view with the annotation layer on top,
// the controls and annotation tools in docks, the buttons that hand the
// annotations back to the notebook, a status bar, overlay bars and the
// one-client link server.
#pragma once

#include "ovaccesswrapper.h"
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
class QAction;
class QDockWidget;
class QGridLayout;
class QImage;
class QLabel;
class QMenu;
class QPainter;
class QProgressBar;
class QPushButton;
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
    // Shows the gobjects of the text. A text the reader refuses is reported
    // and kept: until the user discards it, no button writes over it.
    void setAnnotation(const QString &gobjectXml);
    // The whole gobject tree as gobject XML, as the buttons hand it on.
    QString annotationXml() const;
    // The annotation handed in could not be read and is not to be replaced.
    bool isAnnotationRefused() const { return m_annotationRefused; }
    void clearImage();
    void updateScaleBar();
    // The account of the program's server settings, asked for at each link
    // download; used only for links to the server it belongs to.
    void setServerAccount(std::function<OVServerAccount()> account) { m_serverAccount = std::move(account); }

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
    // After asking, gives up annotations that could not be read: the
    // buttons write the gobjects drawn from now on over them.
    void onDiscardRefusedAnnotation();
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
    void open();
    void openOrvanik();
    void configDownload();
    void zoomIn();
    void zoomIn(QPointF center);
    void zoomOut();
    void zoomOut(QPointF center);
    void normalSize();
    void fitToWindow();
    // Display options: each applies its action's state and stores it.
    void useLargeCursors();
    void useWheelToPan();
    void useSmoothZoom();
    void useDynamicEnhancement();
    void centerSmallImages();
    void trigSmoothZoom();
    void trigDynamicEnhancement();
    void trigShowScale();
    void trigShowMeta();
    void onRotate(double deg);
    void onRotate90();
    void onRotate180();
    void onRotate270();
    void onProjectMax();
    void onProjectMin();
    void saveDisplay();
    void saveDisplayClipboard();
    void printDisplay();
    void help();
    void about();
    void formats();

public:
    // What the view shows, with the annotations and the visible scale bar,
    // as the export commands write it; null without a view.
    QImage renderDisplayImage();
    // Saves the display image as PNG, ".png" added unless the name ends so
    // (in any case); the name written, or empty on failure.
    QString saveDisplayImage(QString fileName);
    // The display image centred and scaled to the printer's page.
    void printDisplayOn(QPrinter *printer);
    QPrinter &printer() { return m_printer; }

private:
    template <typename Slot>
    QAction *newAction(const QString &text, const QString &shortcut, Slot slot);
    QAction *newOption(const QString &text, void (TileViewer::*slot)(), bool checked);
    bool storedFlag(const QString &key, bool fallback) const;
    void projectPlanes(bool maximum);
    // Lays the view out anew when the shown image changed its size.
    void layOutShownImage();
    // The layer as the view paints it, over the view's visible rectangle.
    void paintGraphicsLayer(QPainter *painter);

    QAction *m_openAction = nullptr;
    QAction *m_openOrvanikAction = nullptr;
    QAction *m_configDownloadAction = nullptr;
    QAction *m_saveDisplayAction = nullptr;
    QAction *m_saveDisplayClipboardAction = nullptr;
    QAction *m_printDisplayAction = nullptr;
    QAction *m_exitAction = nullptr;
    QAction *m_saveAction = nullptr;
    QAction *m_reloadAction = nullptr;
    QAction *m_zoomInAction = nullptr;
    QAction *m_zoomOutAction = nullptr;
    QAction *m_normalSizeAction = nullptr;
    QAction *m_fitToWindowAction = nullptr;
    QAction *m_fullScreenAction = nullptr;
    QAction *m_fullVirtualScreenAction = nullptr;
    QAction *m_useLargeCursorsAction = nullptr;
    QAction *m_useSmoothZoomAction = nullptr;
    QAction *m_useDynamicEnhancementAction = nullptr;
    QAction *m_useWheelToPanAction = nullptr;
    QAction *m_centerSmallImagesAction = nullptr;
    QAction *m_helpAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_formatsAction = nullptr;
    QAction *m_startServerAction = nullptr;
    QAction *m_stopServerAction = nullptr;
    QAction *m_disconnectClientAction = nullptr;
    QAction *m_showControlsAction = nullptr;
    QAction *m_rotateRightAction = nullptr;
    QAction *m_rotate180Action = nullptr;
    QAction *m_rotateLeftAction = nullptr;
    QAction *m_projectMaxAction = nullptr;
    QAction *m_projectMinAction = nullptr;
    QAction *m_scaleBarAction = nullptr;
    QAction *m_metadataBarAction = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_modifyMenu = nullptr;
    QMenu *m_serverMenu = nullptr;
    QMenu *m_windowMenu = nullptr;
    QMenu *m_helpMenu = nullptr;

public slots:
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
    // The same, with the display refreshed when the channel was taken.
    void showChannelFromPeer(int slot, int channel);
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
    QDockWidget *addFixedDock(const QString &name, Qt::DockWidgetArea area, QWidget *widget);
    void createControls();
    void createAnnotator();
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
    OVDownloadedFiles downloadLink(const QString &link);
    // Loads the file; false (with a message in the window) when it cannot.
    bool loadFile(const QString &file, int page);
    // Loads a downloaded image and then the gobject document fetched with it.
    void loadDownload(const OVDownloadedFiles &files, int page);
    void loadGobjectsFile(const QString &file);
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

    // Locks or frees the annotation buttons and tools for a refused text.
    void setAnnotationRefused(bool refused, const QString &reason = QString());
    void showLayerMeasurement();

    AnnotatorControlsWidget *m_annotator = nullptr;
    QWidget *m_buttonPanel = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    QPushButton *m_discardButton = nullptr;
    bool m_annotationRefused = false;
    gView *m_graphics = nullptr;
    DScrollImageView *m_view = nullptr;
    WVControlsWidget *m_controls = nullptr;
    QStatusBar *m_statusBar = nullptr;
    std::function<OVServerAccount()> m_serverAccount;
    QList<QUrl> m_plainHttpAllowed; // servers the account may reach unencrypted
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
