// The template editor opened from the notebook's window: what it saves
// reloads the window's form, closing either asks about unsaved changes, and
// the window finds a template saved or renamed under another name.
#include "formclock.h"
#include "mainwindow.h"
#include "qeditfields.h"

#include "editortestsupport.h"
#include "notebooktestsupport.h"

#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>

using namespace testsupport;

class TestTemplateEditorWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void editedTemplateReloadsTheForm();
    void closeAsksAboutChanges();
    void notebookCloseAsksTheFormOnce();
    void savedUnderNewNameServesItsSidecars();
    void renamedTemplateIsFoundWithoutRestart();
};

void TestTemplateEditorWindow::initTestCase()
{
    setFormClock([] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); });
}

void TestTemplateEditorWindow::init()
{
    clearUserSettings();
}

void TestTemplateEditorWindow::cleanupTestCase()
{
    setFormClock({});
}

void TestTemplateEditorWindow::editedTemplateReloadsTheForm()
{
    const QString path = outPath(QStringLiteral("slides.cix"));
    QVERIFY(writeFile(path, slidesTemplate()));
    MainWindow window;
    window.resize(900, 700);
    QVERIFY(window.loadTemplateFile(path));
    QCOMPARE(window.form()->fields()->size(), 4);

    QAction *edit = actionWithText(&window, QStringLiteral("Edit Con&figuration"));
    QVERIFY(edit && edit->isEnabled());
    edit->trigger();
    auto *editor = window.findChild<qEditFields *>();
    QVERIFY(editor);
    QVERIFY(editor->isWindow() && editor->isVisible());
    QCOMPARE(editor->width(), 600);
    QCOMPARE(editor->fileName(), path);
    QCOMPARE(editor->rows().size(), 4);

    editor->rows().at(1).down->click();
    editor->addField();
    newField *dialog = openDialog<newField>(*editor);
    QVERIFY(dialog);
    typeTitle(dialog, QStringLiteral("Dose"));
    dialog->kindButton(2)->click();
    answerNextMessageBox(QStringLiteral("&Yes"));
    dialog->okButton()->click();
    QVERIFY(editor->writeTemplate(path));

    const FormFieldList *fields = window.form()->fields();
    QCOMPARE(fields->size(), 5);
    QCOMPARE(fields->at(1).tag(), QStringLiteral("slide"));
    QCOMPARE(fields->at(2).tag(), QStringLiteral("stain"));
    QCOMPARE(fields->at(4).kind(), FormElementKind::DoubleSpinBox);
    QCOMPARE(childText(fields->at(4).element, "label"), QStringLiteral("Dose"));
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("slides"));
    editor->close();
    QTRY_VERIFY(!window.findChild<qEditFields *>());
}

namespace {

// The window shown on the slides template, written to path.
void showSlides(MainWindow &window, const QString &path)
{
    QVERIFY(writeFile(path, slidesTemplate()));
    window.resize(900, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(path));
}

// The window's template editor, opened; null when it did not open.
qEditFields *openEditorOf(MainWindow &window)
{
    actionWithText(&window, QStringLiteral("Edit Con&figuration"))->trigger();
    auto *editor = window.findChild<qEditFields *>();
    return editor && editor->isVisible() ? editor : nullptr;
}

} // namespace

// Closing the editor (its Close, the window's own close button, the notebook
// closing) asks when it holds what no file has: Cancel keeps it open with
// its work, Discard drops it, Save As... writes it first.
void TestTemplateEditorWindow::closeAsksAboutChanges()
{
    const QString folder = freshFolder(QStringLiteral("closing"));
    const QString path = folder + QStringLiteral("/slides.cix");
    MainWindow window;
    showSlides(window, path);
    const auto openEditor = [&window] { return openEditorOf(window); };
    const auto closeButton = [](qEditFields *editor) { return buttonWithText(editor, QStringLiteral("&Close")); };

    // Nothing changed: Close asks nothing.
    qEditFields *editor = openEditor();
    QVERIFY(editor);
    QVERIFY(!editor->isModified());
    closeButton(editor)->click();
    QTRY_VERIFY(!window.findChild<qEditFields *>());

    // A field added: Close asks, and Cancel keeps the editor with the field.
    editor = openEditor();
    QVERIFY(editor);
    addField(*editor, QStringLiteral("Dose"), 2);
    QCOMPARE(editor->rows().size(), 5);
    QVERIFY(editor->isModified());
    QString asked;
    answerNextMessageBox(QStringLiteral("Cancel"), &asked, outPath(QStringLiteral("editor-close-question.png")));
    closeButton(editor)->click();
    QCOMPARE(asked, QStringLiteral("Add/Remove Fields\nThe template has changes that are not saved."));
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->rows().size(), 5);

    // The window's own close button, then Discard: the editor goes, the file
    // is as it was, and the next editor starts from it.
    asked.clear();
    answerNextMessageBox(QStringLiteral("Discard"), &asked);
    editor->windowHandle()->close();
    QVERIFY(!asked.isEmpty());
    QTRY_VERIFY(!window.findChild<qEditFields *>());
    QCOMPARE(fileBytes(path), slidesTemplate());
    QCOMPARE(window.form()->fields()->size(), 4);
    editor = openEditor();
    QVERIFY(editor);
    QCOMPARE(editor->rows().size(), 4);

    // Save As... from the question writes the template, and the form follows.
    addField(*editor, QStringLiteral("Dose"), 2);
    const QString saved = folder + QStringLiteral("/slides-dose.cix");
    answerNextMessageBox(QStringLiteral("Save As..."));
    answerNextFileDialog(saved);
    closeButton(editor)->click();
    QTRY_VERIFY(!window.findChild<qEditFields *>());
    QVERIFY(fileBytes(saved).contains("<label>Dose</label>"));
    QCOMPARE(window.form()->templateConfig()->path(), saved);
    QCOMPARE(window.form()->fields()->size(), 5);

    // A save cancelled in the file dialog keeps the editor open.
    editor = openEditor();
    QVERIFY(editor);
    editor->notifyDown(0);
    answerNextMessageBox(QStringLiteral("Save As..."));
    answerNextFileDialog(QString());
    closeButton(editor)->click();
    QVERIFY(editor->isVisible());

    // The notebook closing asks the editor first: Cancel keeps both open.
    answerNextMessageBox(QStringLiteral("Cancel"));
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(editor->isVisible());
    answerNextMessageBox(QStringLiteral("Discard"));
    QVERIFY(window.close());
    QTRY_VERIFY(!window.findChild<qEditFields *>());
    QCOMPARE(fileBytes(saved).count("<widget>"), 5);
}

// With a form edit pending and a changed template in the editor, closing
// the notebook: the editor asks, Save As... writes the template, and the
// form's question comes once; Cancel keeps the window open with its form.
void TestTemplateEditorWindow::notebookCloseAsksTheFormOnce()
{
    const QString folder = freshFolder(QStringLiteral("closing-once"));
    const QString path = folder + QStringLiteral("/slides.cix");
    MainWindow window;
    showSlides(window, path);
    qEditFields *editor = openEditorOf(window);
    QVERIFY(editor);
    addField(*editor, QStringLiteral("Dose"), 2);
    window.formChanged();

    const QString saved = folder + QStringLiteral("/slides-dose.cix");
    {
        MessageBoxWatch editorQuestion(QStringLiteral("Save As..."), QStringLiteral("The template has changes"));
        MessageBoxWatch formQuestion(QStringLiteral("Cancel"), QStringLiteral("work that is not saved"));
        answerNextFileDialog(saved);
        QVERIFY(!window.close());
        QCOMPARE(editorQuestion.seen.size(), 1);
        QCOMPARE(formQuestion.seen.size(), 1);
    }
    QVERIFY(fileBytes(saved).contains("<label>Dose</label>"));
    QVERIFY(window.isVisible());
    QVERIFY(window.isFormChanged());
    // Kept as the user left it, template and all.
    QCOMPARE(window.form()->templateConfig()->path(), path);
    QCOMPARE(window.form()->fields()->size(), 4);

    // Closed again: only the form's question, once.
    MessageBoxWatch discard(QStringLiteral("Discard"), QStringLiteral("work that is not saved"));
    QVERIFY(window.close());
    QCOMPARE(discard.seen.size(), 1);
}

// The road of a user who adds fields to a template of their own and saves
// it under a new name: the two new fields keep their own values through a
// sidecar, and the sidecars written with the old file are read into the new
// form without a word (the new file keeps the old type and version).
void TestTemplateEditorWindow::savedUnderNewNameServesItsSidecars()
{
    const QString folder = freshFolder(QStringLiteral("own-templates"));
    const QString old = folder + QStringLiteral("/slides.cix");
    QVERIFY(writeFile(old, slidesTemplate()));
    MainWindow window;
    window.resize(900, 700);
    window.show();
    QVERIFY(window.loadTemplateFile(old, true));
    FormController *form = window.form();
    auto *stain = qobject_cast<QLineEdit *>(fieldWidget(window, "stain"));
    QVERIFY(stain);
    // Each sidecar written as its image's own, shown in the form.
    QVERIFY(!form->loadSidecar(folder + QStringLiteral("/old.png"), false));
    stain->setText(QStringLiteral("old stain"));
    QVERIFY(form->saveSidecar(folder + QStringLiteral("/old.png")));

    actionWithText(&window, QStringLiteral("Edit Con&figuration"))->trigger();
    auto *editor = window.findChild<qEditFields *>();
    QVERIFY(editor);
    addField(*editor, QStringLiteral("Stain"), 0);
    addField(*editor, QStringLiteral("Observer"), 0);
    QCOMPARE(docTags(editor->document()), (QStringList{"FileName", "stain", "slide", "operator", "stain_2", "observer"}));
    const QString mine = folder + QStringLiteral("/slides-mine.cix");
    QVERIFY(editor->writeTemplate(mine));
    QCOMPARE(form->templateConfig()->path(), mine);
    QCOMPARE(form->fields()->size(), 6);

    auto *newStain = qobject_cast<QLineEdit *>(fieldWidget(window, "stain_2"));
    auto *observer = qobject_cast<QLineEdit *>(fieldWidget(window, "observer"));
    QVERIFY(newStain && observer);
    QVERIFY(!form->loadSidecar(folder + QStringLiteral("/new.png"), false));
    newStain->setText(QStringLiteral("A-stain"));
    observer->setText(QStringLiteral("Bob"));
    QVERIFY(form->saveSidecar(folder + QStringLiteral("/new.png")));

    // A sidecar of the old file: its values, no popup, the form stays.
    QVERIFY(form->loadSidecar(folder + QStringLiteral("/old.png"), false));
    QCOMPARE(popupTexts(&window), QStringList());
    QCOMPARE(form->templateConfig()->path(), mine);
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "stain"))->text(), QStringLiteral("old stain"));

    QVERIFY(form->loadSidecar(folder + QStringLiteral("/new.png"), false));
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "stain_2"))->text(), QStringLiteral("A-stain"));
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "observer"))->text(), QStringLiteral("Bob"));
    QCOMPARE(popupTexts(&window), QStringList());
    editor->close();
}

// A template saved under a new name in the templates folder, then the old
// file renamed away (by hand, outside the program): the menu lists the new
// file at once, and an image whose sidecar names the old file is shown in
// the new one's form, without a restart. A sidecar whose template is gone
// altogether is shown in another form only with a word, and a save asks
// before it replaces the file.
void TestTemplateEditorWindow::renamedTemplateIsFoundWithoutRestart()
{
    const QString cix = templatesFolder();
    // A type of its own: no other test's template of the folder serves it.
    QByteArray text = slidesTemplate();
    text.replace("type=\"slides\"", "type=\"renaming\"");
    const QString old = cix + QStringLiteral("/renaming.cix");
    const QString saved = cix + QStringLiteral("/renaming_lab.cix");
    const QString movedByHand = cix + QStringLiteral("/renaming_lab2.cix");
    const QString other = cix + QStringLiteral("/renaming-other.cix");
    QByteArray otherText = slidesTemplate();
    otherText.replace("type=\"slides\"", "type=\"renamingother\"");
    const auto removeTemplates = [&] {
        for (const QString &path : {old, saved, movedByHand, other, old + QStringLiteral(".away")})
            QFile::remove(path);
    };
    const auto readFile = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    removeTemplates();
    QVERIFY(writeFile(old, text));
    QVERIFY(writeFile(other, otherText));
    const QString folder = freshFolder(QStringLiteral("renamed-template"));
    const QString image = folder + QStringLiteral("/im29.png");
    QVERIFY(writeFile(image, QByteArray()));

    MainWindow window;
    window.resize(900, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadTemplateFile(old, true));
    // The sidecar is written as the image's own, the form showing it.
    QVERIFY(!window.form()->loadSidecar(image, false));
    qobject_cast<QLineEdit *>(fieldWidget(window, "stain"))->setText(QStringLiteral("Giemsa"));
    QVERIFY(window.saveFile(image));
    // The Template menu's entries for the files of the templates folder.
    const auto entry = [&window](const char *name) -> QAction * {
        const auto menus = window.menuBar()->actions();
        for (QAction *menu : menus) {
            if (menu->text() != QLatin1String("&Template"))
                continue;
            const auto entries = menu->menu()->actions();
            for (QAction *action : entries) {
                if (action->text() == QLatin1String(name))
                    return action;
            }
        }
        return nullptr;
    };
    const auto listed = [&entry](const char *name) { return entry(name) != nullptr; };
    QVERIFY(listed("renaming.cix"));
    QVERIFY(!listed("renaming_lab.cix"));

    // Template, Edit Configuration, Save As under a new name.
    actionWithText(&window, QStringLiteral("Edit Con&figuration"))->trigger();
    auto *editor = window.findChild<qEditFields *>();
    QVERIFY(editor);
    QVERIFY(editor->writeTemplate(saved));
    editor->close();
    QVERIFY(listed("renaming_lab.cix"));
    QVERIFY(QFile::rename(old, old + QStringLiteral(".away")));

    // Another template is chosen in the menu; then the image is opened.
    entry("renaming-other.cix")->trigger();
    QCOMPARE(window.form()->templateConfig()->type(), QStringLiteral("renamingother"));
    window.openImageFile(image);
    QCOMPARE(window.shownFile(), image);
    QCOMPARE(window.form()->templateConfig()->path(), saved);
    QCOMPARE(qobject_cast<QLineEdit *>(fieldWidget(window, "stain"))->text(), QStringLiteral("Giemsa"));
    QCOMPARE(popupTexts(&window), QStringList());

    // Renamed once more by hand: the miss reads the folder again.
    QVERIFY(QFile::rename(saved, movedByHand));
    entry("renaming-other.cix")->trigger();
    QVERIFY(window.form()->loadSidecar(image, false));
    QCOMPARE(window.form()->templateConfig()->path(), movedByHand);
    QCOMPARE(popupTexts(&window), QStringList());
    QVERIFY(listed("renaming_lab2.cix"));
    QVERIFY(!listed("renaming_lab.cix"));

    // Gone altogether: the other form shows it with the word that it is not
    // its own, and the save asks before it replaces the file.
    QVERIFY(QFile::remove(movedByHand));
    entry("renaming-other.cix")->trigger();
    closePopups(&window);
    window.form()->loadSidecar(image, false);
    QCOMPARE(window.form()->templateConfig()->path(), other);
    QVERIFY(popupTexts(&window).join(QLatin1Char(' ')).contains(QStringLiteral("could not be found")));
    QVERIFY(!listed("renaming_lab2.cix"));
    const QByteArray before = readFile(image + QStringLiteral(".qix"));
    QString asked;
    onNextModal<QMessageBox>([&asked](QMessageBox *box) {
        asked = box->text();
        QVERIFY(box->grab().save(outPath(QStringLiteral("replace-other-template-question.png"))));
        buttonWithText(box, QStringLiteral("&Keep"))->click();
    });
    QVERIFY(!window.saveFile(image));
    QVERIFY(asked.contains(QStringLiteral("was not written with the form's template")));
    QCOMPARE(readFile(image + QStringLiteral(".qix")), before);
    answerNextMessageBox(QStringLiteral("Replace"));
    QVERIFY(window.saveFile(image));
    QVERIFY(readFile(image + QStringLiteral(".qix")).contains("type=\"renamingother\""));
    closePopups(&window);
    removeTemplates();
}

QUILLARY_APP_TEST_MAIN(TestTemplateEditorWindow)
#include "tst_templateeditor_window.moc"
