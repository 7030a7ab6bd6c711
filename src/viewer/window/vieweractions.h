// The viewer window's commands as actions: the 34 actions with their texts,
// shortcuts and states, the six menus, the display options whose state the
// settings keep, and the commands that need no more of the window than its
// view: exporting what the view shows (PNG file, clipboard, printer),
// opening a file or the server's browser, and the help, format list and
// about boxes. The window connects the remaining actions (zoom, rotation,
// projection, window modes, the link server) to whoever carries them out.
// Open, OpenOrvanik and ConfigDownload are on none of the menus and the
// Server menu is off the menu bar (the viewer here opens from a form); the
// browser, "vistrel://" links and the link server work without them, and
// nothing builds the server's search dialog (libsrc/orvanik).
//
// Owns its actions; the menus are the window's children. Lives on the GUI
// thread no longer than the window, the view and the image manager it is
// given.
#pragma once

#include "ovdownloadfile.h"

#include <QImage>
#include <QObject>
#include <QPrinter>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class DConfig;
class DScaleBar;
class DScrollImageView;
class OVSession;
class QAction;
class QMainWindow;
class QMenu;
class WVImageManager;

class ViewerActions : public QObject {
    Q_OBJECT
public:
    // In the order the window has always kept them.
    enum Action {
        Open, OpenOrvanik, ConfigDownload, SaveDisplay, SaveDisplayClipboard, PrintDisplay, Exit, Save, Reload,
        ZoomIn, ZoomOut, NormalSize, FitToWindow, FullScreen, FullVirtualScreen, UseLargeCursors, UseSmoothZoom,
        UseDynamicEnhancement, UseWheelToPan, CenterSmallImages, Help, About, Formats, StartServer, StopServer,
        DisconnectClient, Controls, RotateRight, Rotate180, RotateLeft, ProjectMaximum, ProjectMinimum, ScaleBar,
        MetadataBar, ActionCount
    };
    enum Menu { FileMenu, ViewMenu, ModifyMenu, ServerMenu, WindowMenu, HelpMenu, MenuCount };

    struct Parts {
        QMainWindow *window;
        DConfig *settings;
        DScrollImageView *view;
        WVImageManager *manager;
        DScaleBar *scaleBar;
    };

    // What the server's browser downloaded, and the folder the user chose
    // in it; nothing when the user cancelled.
    struct Browsed {
        OVDownloadedFiles files;
        QString downloadFolder;
    };
    // Runs the browser of the image-database server, starting in the given
    // download folder. The browser embeds a web engine, so only programs
    // that link it (quillary_viewer_web) have one to set.
    // The session (may be null) answers its account and certificate
    // questions and chooses a folder when none is set.
    using ServerBrowser = std::function<std::optional<Browsed>(const QString &downloadFolder, OVSession *session)>;
    // The browser of every viewer built from now on, wherever it is built
    // (the notebook's graphics fields build theirs): the program sets it
    // once, before its first viewer.
    static void setDefaultServerBrowser(ServerBrowser browser);

    explicit ViewerActions(const Parts &parts);
    ~ViewerActions() override;

    QAction *action(Action which) const { return m_actions[which]; }
    QMenu *menu(Menu which) const { return m_menus[which]; }

    // The stored options, as the actions show them, applied to the view
    // and the image manager.
    void applyStoredOptions();
    void setServerBrowser(ServerBrowser browser) { m_browser = std::move(browser); }
    void setServerSession(OVSession *session) { m_session = session; }

    // What the view shows, with the annotations and the visible scale bar,
    // as the export commands write it; null without a view.
    QImage renderDisplayImage();
    // Saves the display image as PNG, ".png" added unless the name ends so
    // (in any case), replacing a file of the name only once the new one is
    // whole; the name written, or empty on failure (a notice says why).
    QString saveDisplayImage(QString fileName);
    // The display image centred and scaled to the printer's page.
    void printDisplayOn(QPrinter *printer);
    QPrinter &printer() { return m_printer; }

public slots:
    // Display options: each applies its action's state and stores it.
    void useLargeCursors();
    void useWheelToPan();
    void useSmoothZoom();
    void useDynamicEnhancement();
    void centerSmallImages();
    void trigSmoothZoom();
    void trigDynamicEnhancement();
    // The overlay switches: stored, shown by their actions, announced.
    void trigShowScale();
    void trigShowMeta();
    void showScaleBar(bool on);
    void showMetadataBar(bool on);

    void open();
    void openOrvanik();
    void configDownload();
    void saveDisplay();
    void saveDisplayClipboard();
    void printDisplay();
    void help();
    void about();
    void formats();

signals:
    void smoothZoomSwitched(bool on);
    void dynamicEnhancementSwitched(bool on);
    void scaleBarSwitched(bool on);
    void metadataBarSwitched(bool on);
    // A file the user chose to open, and images the server's browser fetched.
    void openRequested(const QString &file);
    void downloadOpened(const OVDownloadedFiles &files);

private:
    void createActions();
    void createMenus();
    bool storedFlag(const QString &key, bool fallback) const;
    void warn(const QString &text);

    Parts m_parts;
    std::array<QAction *, ActionCount> m_actions{};
    std::array<QMenu *, MenuCount> m_menus{};
    QPrinter m_printer{QPrinter::ScreenResolution};
    ServerBrowser m_browser;
    OVSession *m_session = nullptr;
};
