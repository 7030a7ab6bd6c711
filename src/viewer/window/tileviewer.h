// The image viewer window: one image file (pages along depth and time,
// several channels) in a scrolling view with the annotation layer on top,
// the controls and annotation tools in docks, the buttons that hand the
// annotations back to the notebook, a status bar and overlay bars.
//
// The window lays these out, loads the image and keeps its parts in step
// with it. It builds and connects the objects that carry the rest: its
// actions, menus and commands (ViewerActions), the link server and its
// client's requests (ViewerLinkController, which reaches the window only
// through ViewerLinkHost), the progress of long operations
// (OperationProgress, the view's and the image library's cancel signal), the
// downloads behind "vistrel://" links (LinkDownload) and the buttons that
// hand the annotations back (AnnotationButtons).
#pragma once

#include "ovdownloadfile.h"
#include "scrollImageView.h"
#include "viewerlinkcontroller.h"
#include "wvimagemanager.h"

#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>

class AnnotationButtons;
class AnnotatorControlsWidget;
class DConfig;
class LinkDownload;
class OVSession;
class OperationProgress;
class OverlayBars;
class PageSliders;
class QDockWidget;
class QGridLayout;
class ViewerActions;
class ViewerStatusBar;
class WVControlsWidget;
class gView;

class TileViewer : public QMainWindow, public ViewerLinkHost {
    Q_OBJECT
public:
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
    bool isAnnotationRefused() const;
    void clearImage();
    // The program's server session: the account and questions of link
    // downloads (used only for links to its server). Not owned.
    void setServerSession(OVSession *session);

    // ---- loading and display ----
    void loadImage(const QString &file, int page) override;
    void refreshControls();
    void refreshDisplay() override;

    // ---- the window's parts, for the notebook's tests and pictures ----
    ViewerActions *viewerActions() const { return m_actions; }
    AnnotationButtons *annotationButtons() const { return m_buttons; }
    ViewerLinkController *link() const { return m_link.get(); }
    OperationProgress *progress() const { return m_progress; }
    WVImageManager &imageManager() override { return m_manager; }
    DScrollImageView *imageView() const { return m_view; }
    WVControlsWidget *controlsPanel() const { return m_controls; }
    AnnotatorControlsWidget *annotatorPanel() const { return m_annotator; }
    gView *graphicsLayer() const { return m_graphics; }
    OverlayBars *overlayBars() const { return m_overlays; }
    PageSliders *pageSliders() const { return m_pageSliders; }
    ViewerStatusBar *statusLine() const { return m_statusBar; }
    DConfig *settings() const { return m_settings.get(); }
    QString fileName() const override { return m_fileName; }
    int currentPage() const { return m_currentPage; }
    bool isFullVirtualScreen() const { return m_fullVirtualScreen; }
    QPointF viewCenter() const { return m_viewCenter; }

signals:
    void dataUpdated(const QString &gobjectXml, bool save = false);
    void reloadRequest();
    void loadNextRequest();
    void loadPrevRequest();

public slots:
    // ---- window modes ----
    void fullScreen();
    void fullVirtualScreen();

    // ---- loading, pages, the visible area and the image's commands ----
    void onOtherInstanceMessage(const QString &message);
    void onPageChanged(int page);
    void onEnhancementChanged(int e) override;
    void onVisCenterChanged(QPointF p) override;
    // Relative steps (z < 0 out, 0 back to 1:1, z > 0 in) or an absolute
    // level, around a display point or, for (-1, -1), the view's centre.
    void changeZoom(int z, bool z_is_absolute = false, QPointF center = QPointF(-1, -1)) override;
    void updateVisArea(QRectF r);
    void onVisCursorMoved(QPoint p);
    void onRotate(double deg);
    void projectPlanes(bool maximum);
    // Lays the view out anew when the shown image changed its size.
    void layOutShownImage();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // ViewerLinkHost
    QRectF visibleRect() const override;
    QPoint displayToGlobal(QPointF displayPoint) const override;

    QDockWidget *addFixedDock(const QString &name, Qt::DockWidgetArea area, QWidget *widget);
    void createCentralWidget();
    void createControls();
    void createAnnotator();
    void createGraphicsLayer();
    void connectActions();
    void connectLink();
    void restoreGeometry();
    // Loads the file; false (with a message in the window) when it cannot.
    bool loadFile(const QString &file, int page);
    // Loads a downloaded image and then the gobject document fetched with it.
    void loadDownload(const OVDownloadedFiles &files, int page);
    void loadGobjectsFile(const QString &file);
    // Steps to a page of the shown file; nothing outside its pages.
    void loadPageOfShownFile(int page);
    void showThumbnailInControls();
    QString layerMeasurementText() const;
    void sendThumbnailToPeer();

    void showLayerMeasurement();

    AnnotatorControlsWidget *m_annotator = nullptr;
    AnnotationButtons *m_buttons = nullptr;
    gView *m_graphics = nullptr;
    DScrollImageView *m_view = nullptr;
    WVControlsWidget *m_controls = nullptr;
    ViewerStatusBar *m_statusBar = nullptr;
    QWidget *m_centralWidget = nullptr;
    QGridLayout *m_centralLayout = nullptr;
    PageSliders *m_pageSliders = nullptr;
    OverlayBars *m_overlays = nullptr;
    OperationProgress *m_progress = nullptr;
    ViewerActions *m_actions = nullptr;
    WVImageManager m_manager;
    int m_laidOutWidth = 0;
    int m_laidOutHeight = 0;
    QSize m_controlsThumbSize{200, 200};
    bool m_fullVirtualScreen = false;
    QString m_fileName;
    int m_currentPage = 0;
    QPointF m_viewCenter;
    std::unique_ptr<DConfig> m_settings;
    std::unique_ptr<LinkDownload> m_linkDownload;
    // Last: the link goes first, while the window it serves is still whole.
    std::unique_ptr<ViewerLinkController> m_link;
};
