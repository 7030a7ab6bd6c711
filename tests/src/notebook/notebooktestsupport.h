// Fixtures of the notebook tests: a folder of images, the templates folder and
// the defaults file beside the test program (where the notebook looks for them).
#pragma once

#include "apptestsupport.h"
#include "formfixtures.h"
#include "mainwindow.h"
#include "popuptestsupport.h"
#include "formcontroller.h"
#include "qtorxmldata.h"

#include <QAction>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

namespace testsupport {

// The annotation layer reads its gobject templates from the templates folder.
inline bool installGobjectTemplates()
{
    const QString target = templatesFolder() + QStringLiteral("/gobject_templates.tmpl");
    QDir().mkpath(templatesFolder());
    QFile::remove(target);
    return QFile::copy(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/gobject_templates.tmpl"), target);
}

inline QByteArray templateText(const QString &type)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<xdma version=\"1.0\">\n"
                          "  <config type=\"%1\" version=\"1.0\" description=\"test\"/>\n"
                          "  <widget><label>Name</label><tag_name>FileName</tag_name><value/>"
                          "<type formelement=\"lineedit\"><type_conf><accessibility/></type_conf></type></widget>\n"
                          "</xdma>\n")
        .arg(type)
        .toUtf8();
}

// A small form for browsing and saving: the file name, two free fields with
// defaults, and a mandatory one.
inline QByteArray slidesTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="slides" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Stain</label><tag_name>stain</tag_name><value>HE</value><type formelement="lineedit"/></widget>
  <widget><label>Slide</label><tag_name>slide</tag_name><value>5</value><type formelement="spinbox"/></widget>
  <widget><label>Operator</label><tag_name>operator</tag_name><value>me</value>
    <type formelement="lineedit"><type_conf><accessibility mandatory="true"/></type_conf></type></widget>
</xdma>
)";
}

// A sidecar of that form with values of its own for stain and slide.
inline QByteArray slidesSidecarOfItsOwn()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xdma_data>
<xdma_data>
    <config type="slides" version="1.0" description="test" filename="slides.cix"/>
    <item type="lineedit"><name>stain</name><value><![CDATA[Giemsa]]></value></item>
    <item type="spinbox"><name>slide</name><value><![CDATA[2]]></value></item>
</xdma_data>
)";
}

// A folder of tiny images made by ImageMagick, and a text file beside them.
inline ToolResult makeImageFolder(const QString &folder, const QStringList &images)
{
    QDir().mkpath(folder);
    for (const QString &image : images) {
        const ToolResult made = runTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("8x8"),
                                                                    QStringLiteral("xc:gray"), folder + '/' + image});
        if (!made.ok)
            return made;
    }
    ToolResult done;
    done.ok = writeFile(folder + QStringLiteral("/notes.txt"), "not an image\n");
    return done;
}

// The input of the form's first field of that tag; null when there is none.
inline QWidget *fieldWidget(MainWindow &window, const char *tag)
{
    FormFieldList *fields = window.form()->fields();
    const int index = fields->indexOfTag(QString::fromLatin1(tag));
    return index < 0 ? nullptr : fields->at(index).widget.data();
}

// The window's file tree (the only tree view of the main window).
inline QTreeView *fileTree(const QWidget &window)
{
    return window.findChild<QTreeView *>();
}

// Texts of a menu's entries, "-" for a separator.
inline QStringList menuEntries(const QMenu *menu)
{
    QStringList entries;
    const auto actions = menu->actions();
    for (const QAction *action : actions)
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return entries;
}

// The file model lists folders in the background.
inline bool waitForRows(const QTreeView *tree, int rows)
{
    return QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == rows; }, 10000);
}

inline QStringList listing(const QTreeView *tree)
{
    QStringList names;
    const QAbstractItemModel *model = tree->model();
    for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row)
        names << model->index(row, 0, tree->rootIndex()).data().toString();
    return names;
}

// Waits until the tree shows these names in this order (the model sorts after listing).
inline bool waitForListing(const QTreeView *tree, const QStringList &names)
{
    const bool ok = QTest::qWaitFor([&] { return listing(tree) == names; }, 10000);
    if (!ok)
        qWarning("tree shows %s", qPrintable(listing(tree).join(QLatin1Char(','))));
    return ok;
}

inline QModelIndex indexOf(const QTreeView *tree, const QString &path)
{
    return static_cast<QFileSystemModel *>(tree->model())->index(path);
}

// The thumbnail label of the left dock (the one label of fixed size 200 x 200).
inline QLabel *thumbnailLabel(const QWidget &window)
{
    const auto labels = window.findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->minimumSize() == QSize(200, 200) && label->maximumSize() == QSize(200, 200))
            return label;
    }
    return nullptr;
}

// Makes the tree row of `current` the current entry (which opens it), then
// selects the rows of paths, and only those.
inline void selectFiles(QTreeView *tree, const QStringList &paths, const QString &current)
{
    tree->setCurrentIndex(indexOf(tree, current));
    QItemSelectionModel *selection = tree->selectionModel();
    selection->clearSelection();
    for (const QString &path : paths)
        selection->select(indexOf(tree, path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// A mouse click on the tree row of a path, as the user makes it.
inline void clickRow(QTreeView *tree, const QString &path)
{
    const QRect rect = tree->visualRect(indexOf(tree, path));
    QVERIFY(rect.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

} // namespace testsupport
