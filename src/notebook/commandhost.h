// What the notebook's commands need of the window they run in: its form, the
// images chosen in its file tree, the image the form shows, and the
// unsaved-changes question. The main window is the one host; a test can be
// another, so a command runs on a folder of images without the window.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class FormController;
class QImageThumbMeta;
class QMainWindow;

class CommandHost {
public:
    virtual ~CommandHost() = default;

    // Parent of the commands' actions, dialogs and windows; its status bar
    // says how a command went.
    virtual QMainWindow *hostWindow() = 0;
    virtual FormController *form() const = 0;
    // The images selected in the file tree, folders left out.
    virtual QStringList selectedFiles() const = 0;
    // The image the form belongs to; empty before one is opened.
    virtual QString shownFile() const = 0;
    virtual QString currentFolder() const = 0;
    // The unsaved-changes question; false means the command stops.
    virtual bool maybeSave() = 0;
    // The window's own tags (file, user and server names, file-name
    // captures) over those of image.
    virtual void fillAutofillValues(QImageThumbMeta &meta, const QString &image) const = 0;
    // A sidecar was written: marks that show which images have one are out
    // of date.
    virtual void sidecarWritten() = 0;
    // Many files are about to be written in the listed folder (true), or
    // have been (false): a listing that follows every change would read the
    // folder again for each.
    virtual void holdListing(bool hold) { Q_UNUSED(hold) }
    // Says something (rich text) in the window the user is in: the viewer
    // a question was asked over, else the host window.
    virtual void tellUser(QMessageBox::Icon kind, const QString &text, int milliseconds);

    // A command is one step, from its start to its end: what would start
    // another meanwhile (the file tree moving under a question or a wait
    // for a locked file) waits until the outermost one is over.
    virtual void commandStarted() {}
    virtual void commandEnded() {}
    class Running {
    public:
        explicit Running(CommandHost &host)
            : m_host(host)
        {
            m_host.commandStarted();
        }
        ~Running() { m_host.commandEnded(); }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        CommandHost &m_host;
    };
};
