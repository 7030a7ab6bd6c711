// The notebook's main window: the file-browser panel in the left dock, the
// form panel in the centre, the menus and actions (NotebookActions), and one
// object per command over images (save, save as, batch save, print,
// statistics, upload), each with its own action. The form itself (fields,
// template, sidecar, changed state) is the form controller's. The window
// keeps which image the form shows and in which folder, opens images into
// the form, and tells the user what the form reports. Each concern keeps its
// slots in its own file (mainwindow_*.cpp).
#pragma once

#include "commandhost.h"
#include "networkconfig.h"

#include <QMainWindow>
#include <QModelIndex>

#include <memory>

class BatchSaveCommand;
class FileBrowserPanel;
class FormController;
class FormPanel;
class LockWaitNotice;
class NotebookActions;
class PrintCommand;
class QImageThumbMeta;
class QVXGrphAnnotation;
class SaveAsCommand;
class SaveCommand;
class StatisticsCommand;
class UploadCommand;

class MainWindow : public QMainWindow, public CommandHost {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    QString currentFile(bool fullPath = true) const;
    QStringList selectedFiles() const override;
    int selectedFileCount() const;
    // A relative name is taken from the current folder.
    void openImageFile(const QString &path);
    // Makes a path the image the form belongs to: "FileName" field, title,
    // current folder.
    void setTitleForFile(const QString &path);
    // The image the form shows (the tree's current entry may be a folder).
    QString shownFile() const override { return m_currentFile; }
    // The folder of the image shown, or the one chosen last; relative names
    // are taken from here. The process's own folder is never changed.
    QString currentFolder() const override { return m_currentFolder; }
    bool showLargeImagePlaceholder();
    // The window's own tags (file, user and server names, and the file-name
    // captures when parsing is on), over those of the image: the shown one,
    // or image.
    void fillAutofillValues(QImageThumbMeta &meta) const;
    void fillAutofillValues(QImageThumbMeta &meta, const QString &image) const override;
    void showImageMetadata(const QImageThumbMeta &meta);
    // Fills the form's autofill fields from the tags (only the fresh or
    // read-only ones with onlyFresh); true when a value changed.
    bool autofillForm(const QImageThumbMeta &meta, bool onlyFresh);

    // Writes the form as the sidecar of path, and says how that went.
    bool saveFile(const QString &path);
    bool maybeSave() override;

    // A relative name is taken from the current folder. A template that is
    // refused leaves the form, its values and its template as they were.
    bool loadTemplateFile(const QString &path, bool noReopen = false);

    void readSettings();
    void writeSettings();

    FormController *form() const override { return m_form.get(); }
    QMainWindow *hostWindow() override { return this; }
    void sidecarWritten() override;
    void holdListing(bool hold) override;
    void tellUser(QMessageBox::Icon kind, const QString &text, int milliseconds) override;
    void commandStarted() override { ++m_commands; }
    void commandEnded() override;
    bool isFormChanged() const;
    bool filtering() const { return m_filtering; }
    bool usesTagDialect() const { return m_useTagDialect; }
    QString fileNameParsingPattern() const { return m_fileNameParsingPattern; }
    const NetworkConfig &serverSettings() const { return m_network; }

    // The warning for a sidecar save that did not happen (nothing when the
    // user chose to keep an unreadable sidecar).
    void reportSaveFailure(const QString &path);

public slots:
    // Also reached from the form's inputs and the graphics fields.
    void formChanged();
    void formUnChanged();
    // A graphics field took the viewer's result (its saves go through the
    // form's saver, set in createForm).
    void onAnnotationChanged();
    void save();
    // Reads the shown image's sidecar into the form again.
    void reopen();
    // The same at the user's request (Reopen): asks first about unsaved
    // changes, which reading would overwrite.
    void reopenAsked();
    void next();
    void prev();
    void refresh();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    // Tells a graphics field the image of the form and its pixel sizes.
    void answerImageRequest(QVXGrphAnnotation *element);
    void edit();
    void browse();
    void open();
    void openConfigFile();
    void reload();
    void ftpUserConfig();
    void fileNameParsingConfig();
    void autofillMetadata();
    void onSelectionChanged();
    void onCurrentChanged(const QModelIndex &current, const QModelIndex &previous);
    void loadThumbMeta();

private:
    // Opens the tree's current image (again: its sidecar and tags only, the
    // thumbnail kept) as one step.
    void openCurrent(bool again);
    // After a command: the tree moved while it ran, and now shows another
    // image than the form; that is handled as the user's move.
    void followTree();
    void createForm();
    void createCommands();
    void createActions();
    void buildFileBrowser();
    void buildFormPanel();
    // Reads the templates folder again; the Template menu follows.
    void loadTemplateMenu();
    // A template the user chose: asks about unsaved changes, then loads it.
    void loadChosenTemplate(const QString &path);
    // Reads the shown image's thumbnail and tags again (not its sidecar) and
    // autofills the form.
    void refreshPreview(bool onlyFresh);
    void updateTitle();
    // Makes an existing folder current; a relative one is taken from the
    // current folder.
    void setCurrentFolder(const QString &folder);
    QString absolutePath(const QString &path) const;
    void onTemplateLoaded(const QString &path);
    void reportUnreadableTemplate(const QString &path);
    void reportTemplateNotFound(const QString &type, const QString &version);
    void reportUnreadableSidecar(const QString &sidecarPath, const QString &reason);
    void reportRecoveredSidecar(const QString &notice);
    void reportUnlistableNames(const QStringList &names);
    bool askReplaceUnreadable(const QString &sidecarPath, const QString &reason);
    bool askReplaceOtherTemplate(const QString &sidecarPath, const QString &reason);
    bool askReplace(const QString &question);
    // Moves the tree one entry on by the key (next, prev); at the end of the
    // folder says so, and what the form holds unsaved, where the user is.
    void step(int key);
    // The open viewer went with the form of another template, which has no
    // graphics field to open it again.
    void reportViewerClosed(const QString &sidecarPath, const QString &templateName);

    // What the user sees while a file another program holds locked is
    // waited for: whatever the window does, it stays alive meanwhile.
    std::unique_ptr<LockWaitNotice> m_lockWaits;
    // Goes before the window's children, the form widget among them, and
    // outlives the commands that read through it.
    std::unique_ptr<FormController> m_form;
    // The server settings: what autofill takes from them, and what the login
    // editing and the upload change.
    NetworkConfig m_network;
    std::unique_ptr<SaveCommand> m_save;
    std::unique_ptr<SaveAsCommand> m_saveAs;
    std::unique_ptr<BatchSaveCommand> m_batchSave;
    std::unique_ptr<PrintCommand> m_print;
    std::unique_ptr<StatisticsCommand> m_statistics;
    std::unique_ptr<UploadCommand> m_upload;
    QString m_fileNameParsingPattern;
    bool m_filtering = true;
    bool m_useTagDialect = false;
    QString m_currentFile;
    QString m_currentFolder;
    // Set while the window is being closed.
    bool m_closing = false;
    // Times the tree's current entry changed: a step that changes it not
    // reached the end of the folder.
    int m_currentChanges = 0;
    // Commands running, one inside the other's question or wait.
    int m_commands = 0;
    // The tree's current entry changed while a command ran.
    bool m_treeMoved = false;

    NotebookActions *m_actions = nullptr;
    FileBrowserPanel *m_browser = nullptr;
    FormPanel *m_formPanel = nullptr;
};
