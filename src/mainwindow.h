// The notebook's main window: the file tree, thumbnail and tags in the left
// dock, the template's form between two button rows in the centre. Each
// concern keeps its slots in its own file (mainwindow_*.cpp).
#pragma once

#include "formfield.h"
#include "qtorxmldata.h"
#include "templateconfig.h"
#include "templateheader.h"

#include <QFileInfo>
#include <QItemSelection>
#include <QMainWindow>
#include <QModelIndex>

#include <memory>

class QAction;
class QDockWidget;
class QGridLayout;
class QImageThumbMeta;
class QKelDirModel;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTorParser;
class QTreeView;
class QTreeWidget;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    QString currentFile(bool fullPath = true) const;
    QStringList selectedFiles() const;
    int selectedFileCount() const;
    void openImageFile(const QFileInfo &file);
    // Makes a path the image the form belongs to: "FileName" field, title,
    // process folder.
    void setTitleForFile(const QString &path);
    // The image the form shows (the tree's current entry may be a folder).
    QString shownFile() const { return m_currentFile; }
    bool showLargeImagePlaceholder();
    // The window's own tags (file, user and server names, and the file-name
    // captures when parsing is on), over those of the image.
    void fillAutofillValues(QImageThumbMeta &meta) const;
    void showImageMetadata(const QImageThumbMeta &meta);

    bool saveFile(const QString &path);
    bool maybeSave();

    bool loadTemplateFile(const QString &path, bool noReopen = false);
    // Switches to the Template menu's template of a sidecar's identity (letter
    // case aside); tells the user and keeps the current one when none matches.
    bool loadMatchingTemplate(const QString &type, const QString &version, const QString &fileName);
    // The form holds a template's fields (the last template load built it).
    bool templateLoaded() const;

    void readSettings();
    void writeSettings();

    // Announces a command whose machinery is not in this build yet: a popup on
    // the window and the same words in the status bar.
    void notAvailableYet(const QString &what);

    bool isFormChanged() const { return m_formChanged; }
    bool filtering() const { return m_filtering; }
    bool usesTagDialect() const { return m_useTagDialect; }
    QString fileNameParsingPattern() const { return m_fileNameParsingPattern; }
    const TemplateHeaderList &templateHeaders() const { return m_templateHeaders; }
    FormFieldList *formFields() { return &m_fields; }
    TemplateConfig *templateConfig() { return &m_config; }
    QWidget *formWidget() const { return m_formWidget; }

    // The sidecar document, in the dialect the settings store chose.
    QTorXmlData *xmlData() const { return m_xmlData.get(); }
    // The warning for a sidecar save that did not happen (nothing when the
    // user chose to keep an unreadable sidecar).
    void reportSaveFailure(const QString &path);

public slots:
    // Also reached from the form's inputs and the graphics fields.
    void formChanged();
    void onAnnotationChanged(bool save);
    void onAnnotationChanged();
    void reopen();
    void next();
    void prev();
    void refresh();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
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
    void formUnChanged();
    void save();
    void clearForm();
    void ftpUserConfig();
    void fileNameParsingConfig();
    void autofillMetadata();
    void onTriggered(QAction *action);
    void onSelectionChanged();
    void onSelectionChanged2(const QItemSelection &selected, const QItemSelection &deselected);
    void onCurrentChanged(const QModelIndex &current, const QModelIndex &previous);
    void loadThumbMeta();
    void onDirectoryLoaded(const QString &path);

private:
    void createActions();
    void createMenus();
    void loadTemplateMenu();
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
    // Sets the form-changed flag and updates the buttons.
    void setFormChanged(bool changed);
    // The form-changed flag after a sidecar load and the autofill that follows.
    void settleFormChanged(bool found, bool autofillChanged);
    // Asks once before a batch save, naming how many sidecars it writes.
    bool confirmBatchSave(int files);
    // Before each image of a batch but the shown one: what is not being
    // written goes back to its default, so nothing of another image reaches it.
    void resetUnselectedFields();
    void createSidecarDocument();
    void reportUnreadableSidecar(const QString &sidecarPath, const QString &reason);
    bool askReplaceUnreadable(const QString &sidecarPath, const QString &reason);
    // Shows why a save cannot happen without a template; true when refused.
    bool refuseSaveWithoutTemplate();

    template <typename Slot>
    QAction *makeAction(const QString &text, const QString &shortcut, Slot slot);

    TemplateHeaderList m_templateHeaders;
    // The parser comes after the list and configuration it fills, so it is
    // destroyed (clearing the form) while they still exist.
    FormFieldList m_fields;
    TemplateConfig m_config;
    std::unique_ptr<QTorParser> m_parser;
    std::unique_ptr<QTorXmlData> m_xmlData;
    QString m_fileNameParsingPattern;
    bool m_filtering = true;
    bool m_formChanged = false;
    // The shown image has no sidecar yet: "&Save" stays offered for what was
    // filled in, whatever the selection does next, though leaving asks nothing.
    bool m_offerSave = false;
    bool m_useTagDialect = false;
    // What autofill takes from the server settings, read once at start.
    struct ServerNames {
        QString hostName;
        QString ftpUser;
        QString transferPath;
        QString httpUser;
    } m_serverNames;
    // No stored column widths: fit the columns once the folder has been listed.
    bool m_fitColumnsOnLoad = false;
    QString m_currentFile;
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
    QWidget *m_formWidget = nullptr;
    QWidget *m_dockContent = nullptr;
    QWidget *m_thumbnailFrame = nullptr;
    QWidget *m_centralWidget = nullptr;
};
