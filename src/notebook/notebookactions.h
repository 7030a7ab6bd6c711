// The notebook window's menus and the actions that are not commands of their
// own: opening, the form's tick boxes, the template entries, the options and
// help. The commands over several images own their actions; this object
// places them in the File menu. It carries out the commands that need no
// more of the window than a parent (help, about boxes); the window connects
// the rest to whoever carries them out.
//
// Its actions are the window's children, as a main window's actions are;
// it keeps them and the menus. Lives on the GUI thread no longer than the
// window.
#pragma once

#include "templateheader.h"

#include <QObject>
#include <QString>

#include <array>

class QAction;
class QMainWindow;
class QMenu;

class NotebookActions : public QObject {
    Q_OBJECT
public:
    // In the order the window has always kept them.
    enum Action {
        Open, Reopen, OpenConfig, EditConfig, Exit, CheckAll, ClearAll, ClearForm, Help, About, AboutQt, Login,
        FileNameParsing, FileNameParsingConfig, ActionCount
    };
    enum Menu { FileMenu, FormMenu, TemplateMenu, OptionsMenu, HelpMenu, MenuCount };

    // The commands' own actions, placed in the File menu.
    struct Commands {
        QAction *saveAs;
        QAction *saveAsBatch;
        QAction *upload;
        QAction *print;
    };

    // "File name parsing" starts checked as fileNameParsing says.
    NotebookActions(QMainWindow *window, const Commands &commands, bool fileNameParsing);

    QAction *action(Action which) const { return m_actions[which]; }
    QMenu *menu(Menu which) const { return m_menus[which]; }

    // Whether "File name parsing" is checked.
    bool parsesFileNames() const;
    // The Template menu's entries for these template files.
    void setTemplateEntries(const TemplateHeaderList &headers);

public slots:
    void help();
    void about();

signals:
    // A template entry of the Template menu was chosen: its file name in
    // the templates folder.
    void templateChosen(const QString &fileName);

private:
    void createActions(bool fileNameParsing);
    void createMenus(const Commands &commands);
    void onTemplateMenuTriggered(QAction *action);

    QMainWindow *m_window;
    std::array<QAction *, ActionCount> m_actions{};
    std::array<QMenu *, MenuCount> m_menus{};
};
