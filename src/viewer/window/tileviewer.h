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
// downloads behind "vistrel://" links (VistrelDownload) and the buttons that
// hand the annotations back (AnnotationButtons).
#pragma once

#include "formsave.h"
#include "ovdownloadfile.h"
#include "scrollImageView.h"
#include "viewerlinkcontroller.h"
#include "wvimagemanager.h"

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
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
class VistrelDownload;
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
    // The window serves a form's graphics field: what is drawn in it goes
    // to the sidecar of the image showImage gave it, so it shows no other
    // file. One dropped on it, handed over by another instance or the link
    // client, or behind a "vistrel://" link is refused with a notice.
    void setFormImageOnly(bool only) { m_formImageOnly = only; }
    // The file the form is saved into, named when the window asks about
    // its drawings.
    void setFormSidecar(const QString &sidecar) { m_formSidecar = sidecar; }
    bool showsFormImageOnly() const override { return m_formImageOnly; }
    void setPixelResolution(const QVector<double> &sizes);
    void setEnvironment(const QString &environment);
    // Shows the gobjects of the text. A text the reader refuses is reported
    // and kept: until the user discards it, no button writes over it.
    void setAnnotation(const QString &gobjectXml);
    // The whole gobject tree as gobject XML, as the buttons hand it on.
    QString annotationXml() const;
    // The annotation handed in could not be read and is not to be replaced.
    bool isAnnotationRefused() const;
    // The drawings changed since they were read (setAnnotation) or last
    // handed to the form: the gobject model's count of edits moved since
    // (a shape being drawn counts as it is). Nothing is written or read.
    bool drawingsChanged() const;
    // The drawings are those of the text last handed in, or last handed to
    // the form, as read: nothing changed, refused or given up since. Reading
    // that text again would show the same.
    bool showsHandedText() const;
    // Where the window serves a form and its drawings changed, asks once:
    // hand them to the form and save, discard them, or stay. True when
    // they may be left; a Save that fails keeps them, and says why. Reload
    // and the close box ask it; Cancel and OK close without it. The
    // drawings stay as they are while it asks, a shape half drawn
    // included.
    bool mayLeaveDrawings();
    // Hands the drawings to the form without saving, where it has not got
    // them; false when they were too large to hand back (the window says so).
    bool handDrawingsToForm();
    // Saves the form the drawings go to (the notebook's): Save, Next and
    // Prev, and the question's Save, ask it. Without one, nothing is saved
    // and nothing fails.
    void setFormSaver(FormSaver saver);
    // A notice (rich text) about the image shown, over the image (above
    // the overlay bars); it goes with the image.
    void notifyAboutImage(QMessageBox::Icon kind, const QString &text, int milliseconds);
    // Drops the image shown, with all the window showed of it (ShownImage).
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
    QString fileName() const override;
    int currentPage() const;
    bool isFullVirtualScreen() const { return m_fullVirtualScreen; }
    QPointF viewCenter() const { return m_viewCenter; }

signals:
    // The drawings handed to the form: by Apply, OK, Save, Next and Prev
    // and the question's Save, where they changed since the form had them.
    void dataUpdated(const QString &gobjectXml);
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
    // False, with a notice, for a file other than the form's image while
    // the window shows that only.
    bool mayShow(const QString &file);
    // Loads the file; false (with a message in the window) when it cannot.
    bool loadFile(const QString &file, int page);
    // Loads a downloaded image and then the gobject document fetched with it.
    void loadDownload(const OVDownloadedFiles &files, int page);
    void loadGobjectsFile(const QString &file);
    // After a page of the shown file could not be shown: the panel, the
    // sliders and the layer (told of the page asked for) stay on the page
    // shown, with the page count the reader gives now (a video may hold
    // fewer frames than it said).
    void keepShownPage();
    // The page count the reader gives now, to the panel, the sliders and the
    // link peer: reading a page of a video may lower or raise it.
    void showPageCount();
    // Steps to a page of the shown file; nothing outside its pages.
    void loadPageOfShownFile(int page);
    void showThumbnailInControls();
    QString layerMeasurementText() const;
    // What the form holds is what the model holds now.
    void drawingsHandedOver();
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
    QSize m_controlsThumbSize{200, 200};
    bool m_fullVirtualScreen = false;
    QPointF m_viewCenter;
    bool m_formImageOnly = false;
    // The file showImage was last given.
    QString m_formImage;
    QString m_formSidecar;
    // The gobject model's count of edits when the drawings were last read
    // or handed to the form.
    quint64 m_handedRevision = 0;
    // The user gave up an annotation that could not be read: the next
    // hand-over replaces it, drawn on or not.
    bool m_replacesRefused = false;
    // Closing by Cancel or OK, which ask nothing.
    bool m_closingByButton = false;
    class ShownImage;
    // Never null; made anew for every image given to show.
    std::unique_ptr<ShownImage> m_image;
    std::unique_ptr<DConfig> m_settings;
    std::unique_ptr<VistrelDownload> m_vistrelDownload;
    // Last: the link goes first, while the window it serves is still whole.
    std::unique_ptr<ViewerLinkController> m_link;
};
