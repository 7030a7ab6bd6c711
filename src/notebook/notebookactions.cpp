/*
 * Builds the window's fixed actions from one table and places them, with the commands' own
 * actions, into the five menus of the menu bar. The constructor runs createActions before
 * createMenus because the menus take their actions from m_actions. The Template menu also holds
 * entries that setTemplateEntries rebuilds and marks with data true; the menu's triggered signal
 * turns a marked entry's tooltip, the file name, into templateChosen. Help opens a page in the
 * application folder and, if that fails, shows a status message.
 */
#include "notebookactions.h"

#include "dhelpwindow.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

// QObject(window) makes the window this object's parent, so Qt deletes it together with the
// window.
NotebookActions::NotebookActions(QMainWindow *window, const Commands &commands, bool fileNameParsing)
    : QObject(window)
    , m_window(window)
{
    createActions(fileNameParsing);
    createMenus(commands);
}

void NotebookActions::createActions(bool fileNameParsing)
{
    // Text and shortcut are untranslated literals; each goes through tr when its action is made.
    struct Spec {
        Action id;
        const char *text;
        const char *shortcut;
    };
    // Ctrl+E stays with "Check All": one key for two actions would run neither.
    static constexpr Spec specs[] = {
        {Open, "&Open...", "Ctrl+O"},
        {Reopen, "&Reopen...", "Ctrl+R"},
        {OpenConfig, "Open Con&figuration", "Ctrl+F"},
        {EditConfig, "Edit Con&figuration", nullptr},
        {Exit, "E&xit", "Ctrl+Q"},
        {CheckAll, "Ch&eck All", "Ctrl+E"},
        {ClearAll, "Clear &All", "Ctrl+A"},
        {ClearForm, "C&lear Form", "Ctrl+L"},
        {Help, "&Help", nullptr},
        {About, "&About", nullptr},
        {AboutQt, "About &Qt", nullptr},
        {Login, "Database Login Configuration", nullptr},
        {FileNameParsing, "File name parsing", nullptr},
        {FileNameParsingConfig, "Configure file name parsing", nullptr},
    };
    // The table must have exactly ActionCount rows, so an enum value added without a row fails to
    // compile. Each row's id is the index into m_actions.
    static_assert(std::size(specs) == ActionCount);
    for (const Spec &spec : specs) {
        // Children of the window, as its menus' entries have always been.
        auto *action = new QAction(tr(spec.text), m_window);
        // Rows with nullptr get no shortcut. The key text goes through tr, so a translation can
        // change the key.
        if (spec.shortcut)
            action->setShortcut(QKeySequence(tr(spec.shortcut)));
        m_actions[spec.id] = action;
    }
    m_actions[Open]->setEnabled(false);
    m_actions[FileNameParsing]->setCheckable(true);
    // parsesFileNames reads this checked state directly, so it always follows the user's ticks.
    m_actions[FileNameParsing]->setChecked(fileNameParsing);

    // Only Exit, Help, About and About Qt are connected here; the other ten actions are left
    // unconnected in this class.
    connect(m_actions[Exit], &QAction::triggered, m_window, &QWidget::close);
    connect(m_actions[Help], &QAction::triggered, this, &NotebookActions::help);
    connect(m_actions[About], &QAction::triggered, this, &NotebookActions::about);
    connect(m_actions[AboutQt], &QAction::triggered, qApp, &QApplication::aboutQt);
}

// Each menu is stored in m_menus as it is added, so that menu() and setTemplateEntries can find it
// again.
void NotebookActions::createMenus(const Commands &commands)
{
    QMenuBar *bar = m_window->menuBar();
    QMenu *file = m_menus[FileMenu] = bar->addMenu(tr("&File"));
    // FileNameParsingConfig is placed in both the File menu and the Options menu: one action with
    // two entries.
    file->addActions({m_actions[Open], m_actions[Reopen], m_actions[FileNameParsingConfig]});
    file->addSeparator();
    file->addActions({commands.saveAs, commands.saveAsBatch});
    file->addSeparator();
    file->addActions({commands.upload, commands.print, m_actions[Exit]});

    QMenu *form = m_menus[FormMenu] = bar->addMenu(tr("F&orm"));
    form->addActions({m_actions[CheckAll], m_actions[ClearAll], m_actions[ClearForm]});

    QMenu *templates = m_menus[TemplateMenu] = bar->addMenu(tr("&Template"));
    templates->addAction(m_actions[OpenConfig]);
    templates->addSeparator();
    templates->addAction(m_actions[EditConfig]);
    templates->addSeparator();
    // The fixed entries carry no data. Only the entries setTemplateEntries adds carry data true,
    // which is what both it and onTemplateMenuTriggered test.
    connect(templates, &QMenu::triggered, this, &NotebookActions::onTemplateMenuTriggered);

    QMenu *options = m_menus[OptionsMenu] = bar->addMenu(tr("&Options"));
    options->addAction(m_actions[Login]);
    options->addSeparator();
    options->addActions({m_actions[FileNameParsing], m_actions[FileNameParsingConfig]});

    bar->addSeparator();
    QMenu *help = m_menus[HelpMenu] = bar->addMenu(tr("&Help"));
    help->addAction(m_actions[Help]);
    help->addSeparator();
    help->addActions({m_actions[About], m_actions[AboutQt]});
}

bool NotebookActions::parsesFileNames() const
{
    return m_actions[FileNameParsing]->isChecked();
}

void NotebookActions::setTemplateEntries(const TemplateHeaderList &headers)
{
    QMenu *menu = m_menus[TemplateMenu];
    const auto entries = menu->actions();
    for (QAction *entry : entries) {
        // Only marked entries go; the two fixed entries and the separators stay.
        if (entry->data().toBool()) {
            // The menu may be delivering this very entry's trigger.
            menu->removeAction(entry);
            entry->deleteLater();
        }
    }
    for (const TemplateHeader &header : headers) {
        const QString name = header.fileName();
        // '&' is doubled so the menu shows it instead of taking it as a mnemonic. The tooltip
        // keeps the plain name: for 'R&D.cix' the entry reads R&D.cix, and a click emits
        // 'R&D.cix'.
        QAction *entry = menu->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        entry->setToolTip(name);
        entry->setData(true);
    }
}

void NotebookActions::onTemplateMenuTriggered(QAction *action)
{
    // Only the template entries load a file; the fixed entries run their own slots.
    if (!action || action == m_actions[OpenConfig] || !action->data().toBool())
        return;
    // The tooltip is emitted rather than the text because the text has its ampersands doubled.
    emit templateChosen(action->toolTip());
}

void NotebookActions::help()
{
    // If the page cannot be opened, the path that was tried shows in the status bar for five
    // seconds.
    const QString page = applicationFolder() + QStringLiteral("/doc/quillary.html");
    if (!openHelpPage(page, m_window))
        m_window->statusBar()->showMessage(tr("Cannot find the help page %1").arg(page), 5000);
}

void NotebookActions::about()
{
    QMessageBox::about(m_window, tr("About Quillary"),
                       tr("<b>Quillary</b><br />ver: <b>%1</b><br />"
                          "A notebook for microscopy images and their annotations.")
                           .arg(QStringLiteral("1.2.28")));
}
