// Start-up of the widget and notebook test programs: user settings redirected
// into the program's scratch folder (never the real home), and an offscreen
// screen of a known size; and what their tests find on a window (buttons,
// actions) and answer (file dialogs, modal dialogs).
#pragma once

#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeView>

#include <utility>

namespace testsupport {

// Drags the right edge of a tree view's column with the mouse, as a user
// sizes it, to the given width.
inline void dragColumnEdge(QTreeView *view, int column, int width)
{
    QHeaderView *header = view->header();
    QWidget *viewport = header->viewport();
    const int y = header->height() / 2;
    const QPoint edge(header->sectionViewportPosition(column) + header->sectionSize(column) - 2, y);
    const QPoint target(edge.x() + width - header->sectionSize(column), y);
    auto send = [viewport](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    send(QEvent::MouseMove, target, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, target, Qt::NoButton);
}

// The available area of the offscreen screen the tests run on.
inline QRect testScreen()
{
    return QRect(0, 0, 1280, 1024);
}

// Must run before the application object exists: the platform reads its
// screen configuration and the settings their folder only once.
inline void prepareAppTest()
{
    const QString config = outPath(QStringLiteral("config"));
    QDir().mkpath(config);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString screens = outPath(QStringLiteral("screens.json"));
    QFile json(screens);
    if (json.open(QIODevice::WriteOnly)) {
        const QRect s = testScreen();
        json.write(QStringLiteral("{\"screens\": [{\"name\": \"test\", \"x\": %1, \"y\": %2, \"width\": %3, "
                                  "\"height\": %4, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                       .arg(s.x())
                       .arg(s.y())
                       .arg(s.width())
                       .arg(s.height())
                       .toUtf8());
    }
    if (qgetenv("QT_QPA_PLATFORM").startsWith("offscreen") || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens));
}

// The user's settings file of the notebook in the redirected folder.
inline QString userSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                     QStringLiteral("Quillary"))
        .fileName();
}

inline void clearUserSettings()
{
    QFile::remove(userSettingsFile());
}

// A button's text as read, without the marks of its keyboard accelerator.
inline QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Presses the button with the given text (accelerator marks aside) on the
// next message box that opens; what the box said goes to *seen (title, a
// newline, then its text), and a picture of the box to the file picture,
// when one is named.
inline void answerNextMessageBox(const QString &buttonText, QString *seen = nullptr, const QString &picture = {})
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, buttonText, seen, picture] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        const auto buttons = box->buttons();
        for (QAbstractButton *button : buttons) {
            if (withoutMnemonic(button->text()) == withoutMnemonic(buttonText)) {
                if (seen)
                    *seen = box->windowTitle() + QLatin1Char('\n') + box->text();
                if (!picture.isEmpty())
                    box->grab().save(picture);
                timer->stop();
                timer->deleteLater();
                button->click();
                return;
            }
        }
    });
    timer->start();
}

// While it lives, presses the button with the given text on every message
// box that opens and says something containing textPart (anything, when
// empty), and keeps what each said (title, a newline, then its text).
// Boxes that do not match are left for others to answer.
class MessageBoxWatch
{
public:
    explicit MessageBoxWatch(QString buttonText, QString textPart = {})
        : m_buttonText(std::move(buttonText))
        , m_textPart(std::move(textPart))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }
    QStringList seen;
    // A picture of the first box answered goes here, when named.
    QString picture;

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->text().contains(m_textPart))
            return;
        const auto buttons = box->buttons();
        for (QAbstractButton *button : buttons) {
            if (withoutMnemonic(button->text()) == withoutMnemonic(m_buttonText)) {
                if (seen.isEmpty() && !picture.isEmpty())
                    box->grab().save(picture);
                seen << box->windowTitle() + QLatin1Char('\n') + box->text();
                button->click();
                return;
            }
        }
    }

    QString m_buttonText;
    QString m_textPart;
    QTimer m_timer;
};

// The first visible top-level window of type T; null when none is.
template <typename T>
T *shownTopLevel()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *found = qobject_cast<T *>(window); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// The window's first child of type T showing that text; null when none does.
template <typename T>
T *childWithText(const QWidget *window, const QString &text)
{
    const auto children = window->findChildren<T *>();
    for (T *child : children) {
        if (child->text() == text)
            return child;
    }
    return nullptr;
}

inline QAction *actionWithText(const QWidget *window, const QString &text)
{
    return childWithText<QAction>(window, text);
}

inline QPushButton *buttonWithText(const QWidget *window, const QString &text)
{
    return childWithText<QPushButton>(window, text);
}

inline void setUserValue(const QString &key, const QVariant &value)
{
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"), QStringLiteral("Quillary"))
        .setValue(key, value);
}

inline QVariant userValue(const QString &key)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"),
                     QStringLiteral("Quillary"))
        .value(key);
}

// Answers the next file dialog that opens: accepts it with `path` chosen (a
// folder for a folder dialog), or cancels it when `path` is empty. What the
// dialog showed goes to *caption, its name filters to *filters, the file it
// proposed to *proposed.
inline void answerNextFileDialog(const QString &path, QString *caption = nullptr, QStringList *filters = nullptr,
                                 QString *proposed = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, path, caption, filters, proposed] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        if (caption)
            *caption = dialog->windowTitle();
        if (filters)
            *filters = dialog->nameFilters();
        if (proposed)
            *proposed = dialog->selectedFiles().value(0);
        if (path.isEmpty()) {
            dialog->reject();
        } else if (dialog->fileMode() == QFileDialog::Directory) {
            dialog->setDirectory(path);
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->setDirectory(QFileInfo(path).path());
            dialog->selectFile(QFileInfo(path).fileName());
            static_cast<QDialog *>(dialog)->accept();
        }
    });
    timer->start();
}

// Runs `act` on the next modal dialog of type T once it is shown (a dialog may
// open only after other event loops, such as a keyring's, have run).
template <typename T, typename Act>
void onNextModal(Act act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// The help pages with their pictures (doc/ of the sources).
inline QString helpPagesSource()
{
    return QDir::cleanPath(QStringLiteral(QUILLARY_TEST_DATA "/../../doc"));
}

// Copies the help pages beside the test program, where the program looks for them.
inline bool installHelpPages()
{
    const QDir source(helpPagesSource());
    const QString target = QCoreApplication::applicationDirPath() + QStringLiteral("/doc");
    QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = target + QLatin1Char('/') + source.relativeFilePath(from);
        QDir().mkpath(QFileInfo(to).path());
        QFile::remove(to);
        if (!QFile::copy(from, to))
            return false;
    }
    return QFileInfo::exists(target + QStringLiteral("/quillary.html"));
}

} // namespace testsupport

// The body of a test program's main: TestObject's tests in the
// application the program makes.
#define QUILLARY_RUN_APP_TEST(TestObject)     \
    testsupport::prepareAppTest();            \
    QApplication app(argc, argv);             \
    app.setAttribute(Qt::AA_Use96Dpi, true);  \
    TestObject tc;                            \
    QTEST_SET_MAIN_SOURCE_PATH                \
    return QTest::qExec(&tc, argc, argv);

#define QUILLARY_APP_TEST_MAIN(TestObject) \
    int main(int argc, char *argv[])       \
    {                                      \
        QUILLARY_RUN_APP_TEST(TestObject)  \
    }
