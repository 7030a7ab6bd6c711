// The notebook's main window: the file tree, thumbnail and tags in the left
// dock, the template's form between two button rows in the centre. The form
// itself (fields, template, sidecar, changed state) is the form controller's;
// the window keeps the windows, actions and layout. Each concern keeps its
// slots in its own file (mainwindow_*.cpp).
#pragma once

#include "networkconfig.h"

#include <QItemSelection>
#include <QMainWindow>
#include <QModelIndex>

#include <memory>

class FormValues;
class QAction;
class QGobjStatistics;
class QTorUpload;
class QDockWidget;
class QGridLayout;
class QImageThumbMeta;
class QKelDirModel;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class FormController;
class QTorPrinter;
class QVXGrphAnnotation;
class QTreeView;
class QTreeWidget;
class TreeColumnFitter;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    QString currentFile(bool fullPath = true) const;
    QStringList selectedFiles() const;
    int selectedFileCount() const;
    // A relative name is taken from the current folder.
    void openImageFile(const QString &path);
    // Makes a path the image the form belongs to: "FileName" field, title,
    // current folder.
    void setTitleForFile(const QString &path);
    // The image the form shows (the tree's current entry may be a folder).
    QString shownFile() const { return m_currentFile; }
    // The folder of the image shown, or the one chosen last; relative names
    // are taken from here. The process's own folder is never changed.
    QString currentFolder() const { return m_currentFolder; }
    bool showLargeImagePlaceholder();
    // The window's own tags (file, user and server names, and the file-name
    // captures when parsing is on), over those of the image: the shown one,
    // or image.
    void fillAutofillValues(QImageThumbMeta &meta) const;
    void fillAutofillValues(QImageThumbMeta &meta, const QString &image) const;
    void showImageMetadata(const QImageThumbMeta &meta);
    // Fills the form's autofill fields from the tags (only the fresh or
    // read-only ones with onlyFresh); true when a value changed.
    bool autofillForm(const QImageThumbMeta &meta, bool onlyFresh);

    // Writes the form as the sidecar of path, and says how that went.
    bool saveFile(const QString &path);
    bool maybeSave();

    // A relative name is taken from the current folder.
    bool loadTemplateFile(const QString &path, bool noReopen = false);

    void readSettings();
    void writeSettings();

    FormController *form() const { return m_form.get(); }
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
    void onAnnotationChanged(bool save);
    void onAnnotationChanged();
    void save();
    void reopen();
    void next();
    void prev();
    void refresh();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // Tells a graphics field the image of the form and its pixel sizes.
    void answerImageRequest(QVXGrphAnnotation *element);
    void edit();
    void browse();
    void open();
    void openConfigFile();
    void buildLeftWindowFrame();
    void saveAs();
    void saveAsBatch();
    void uploadFiles();
    void showStatistics();
    void reload();
    void about();
    void help();
    void printFiles();
    void checkAll();
    void clearAll();
    void clearForm();
    void ftpUserConfig();
    void fileNameParsingConfig();
    void autofillMetadata();
    void onTriggered(QAction *action);
    void onSelectionChanged();
    void onCurrentChanged(const QModelIndex &current, const QModelIndex &previous);
    void loadThumbMeta();
    void onDirectoryLoaded(const QString &path);

private:
    void createActions();
    void createMenus();
    // Reads the templates folder again; the Template menu follows.
    void loadTemplateMenu();
    // The Template menu's entries for the templates the form knows.
    void fillTemplateMenu();
    void buildCentralArea();
    void sendKeyToTree(int key);
    // Puts the tree's current entry (and selection) back on an entry without
    // asking anything or opening it.
    void putTreeBackOn(const QModelIndex &entry);
    void clearPreview();
    void showThumbnail(const QImageThumbMeta &meta);
    // Reads the shown image's thumbnail and tags again (not its sidecar) and
    // autofills the form.
    void refreshPreview(bool onlyFresh);
    // Asks once before a batch save, naming how many sidecars it writes.
    bool confirmBatchSave(int files);
    // Writes another image's values as its sidecar, and says how that went.
    bool saveValues(const QString &path, const FormValues &values);
    void confirmSaved();
    // Says in the status bar how many sidecars a batch wrote, and for which
    // images it failed.
    void reportBatchSave(int files, const QStringList &failed);
    void createForm();
    void updateTitle();
    // Makes an existing folder current; a relative one is taken from the
    // current folder.
    void setCurrentFolder(const QString &folder);
    QString absolutePath(const QString &path) const;
    void onTemplateLoaded(const QString &path);
    void reportUnreadableTemplate(const QString &path);
    void reportTemplateNotFound(const QString &type, const QString &version);
    void reportUnreadableSidecar(const QString &sidecarPath, const QString &reason);
    bool askReplaceUnreadable(const QString &sidecarPath, const QString &reason);
    bool askReplaceOtherTemplate(const QString &sidecarPath, const QString &reason);
    bool askReplace(const QString &question);
    // Shows why a save cannot happen without a template; true when refused.
    bool refuseSaveWithoutTemplate();

    template <typename Slot>
    QAction *makeAction(const QString &text, const QString &shortcut, Slot slot);

    // Goes before the window's children, the form widget among them.
    std::unique_ptr<FormController> m_form;
    // The annotation table of the last print command; it reads through m_form.
    std::unique_ptr<QTorPrinter> m_printer;
    // The window of the last statistics command.
    std::unique_ptr<QGobjStatistics> m_statistics;
    // The pipeline of the last upload command.
    std::unique_ptr<QTorUpload> m_upload;
    QString m_fileNameParsingPattern;
    bool m_filtering = true;
    bool m_useTagDialect = false;
    // The server settings: what autofill takes from them, and what the login
    // editing changes.
    NetworkConfig m_network;
    // No stored column widths: fit the columns once the folder has been listed.
    TreeColumnFitter *m_columnFitter = nullptr;
    // No stored width of the tag view's name column: it fits every image's tag names.
    bool m_fitTagColumn = false;
    QString m_currentFile;
    QString m_currentFolder;
    // Set while the tree's current entry is moved back after a cancelled question.
    bool m_restoringCurrent = false;

    QAction *m_openAct = nullptr;
    QAction *m_reopenAct = nullptr;
    QAction *m_openConfigAct = nullptr;
    QAction *m_editConfigAct = nullptr;
    QAction *m_saveAsAct = nullptr;
    QAction *m_saveAsBatchAct = nullptr;
    QAction *m_uploadAct = nullptr;
    QAction *m_printAct = nullptr;
    QAction *m_exitAct = nullptr;
    QAction *m_checkAllAct = nullptr;
    QAction *m_clearAllAct = nullptr;
    QAction *m_clearFormAct = nullptr;
    QAction *m_helpAct = nullptr;
    QAction *m_aboutAct = nullptr;
    QAction *m_aboutQtAct = nullptr;
    QAction *m_loginAct = nullptr;
    QAction *m_fileNameParsingAct = nullptr;
    QAction *m_fileNameParsingConfigAct = nullptr;

    QKelDirModel *m_fileModel = nullptr;
    QDockWidget *m_leftDock = nullptr;
    QGridLayout *m_dockLayout = nullptr;
    QLabel *m_thumbnailLabel = nullptr;

    QMenu *m_fileMenu = nullptr;
    QMenu *m_formMenu = nullptr;
    QMenu *m_templateMenu = nullptr;
    QMenu *m_optionsMenu = nullptr;
    QMenu *m_helpMenu = nullptr;

    QPushButton *m_chooseDirButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_expandButton = nullptr;
    QPushButton *m_collapseButton = nullptr;

    QPushButton *m_saveButton = nullptr;
    QPushButton *m_batchSaveButton = nullptr;
    QPushButton *m_uploadButton = nullptr;
    QPushButton *m_statisticsButton = nullptr;
    QPushButton *m_printButton = nullptr;
    QPushButton *m_uncheckAllButton = nullptr;
    QPushButton *m_checkAllButton = nullptr;
    QPushButton *m_clearFormButton = nullptr;

    QScrollArea *m_scrollArea = nullptr;
    QTreeWidget *m_tagView = nullptr;
    QPushButton *m_refillButton = nullptr;
    QTreeView *m_fileTree = nullptr;
    QWidget *m_dockContent = nullptr;
    QWidget *m_thumbnailFrame = nullptr;
    QWidget *m_centralWidget = nullptr;
};
