// A seeded random walk of the notebook's commands through its main window,
// as a user and the programs beside it take them: opening images by the
// tree, its keys and the viewer's Next and Prev; typing a text, a number and
// a date; drawing, Apply and the viewer's other buttons; Save, Save As
// (elsewhere, over a file there, onto the image's own sidecar), Batch Save
// with fields ticked, Reopen and Refresh; every answer of every question;
// and meanwhile a sidecar made, changed or garbled by another program, a
// lock held and let go, a share that stops answering and answers again, an
// image renamed while its open waits for a lock.
//
// After every step the files are checked against a small model of what each
// may hold (per image, whether the form read its sidecar, and the bytes on
// disk; per value the user typed or drew, the image it was given for):
//   1. a file changes only in a step that saves it at the user's word;
//   2. a sidecar the form did not read (held, on a share that failed, made
//      since its image was opened, not readable) is replaced only where the
//      user answered Replace for it;
//   3. a file gains only what it held, what the user gave for its image, or
//      what the form showed and the user's own save wrote: the viewer's
//      Next and Prev that save the drawings alone change the drawings alone,
//      a batch changes the ticked fields alone (and the image's name), what
//      the user discarded or drew on another image goes nowhere;
//   4. the window's title, the tree's current row and the form describe one
//      image.
//
// QUILLARY_WALKS=N runs N sequences in each random row (QUILLARY_WALK_STEPS
// long), QUILLARY_WALK_SEED=S replays the one of that seed, and
// QUILLARY_WALK_GO_ON=1 runs every sequence and names each that failed, and
// QUILLARY_WALK_SHOW=1 prints each sequence that passed. A
// failure says the seed, the step, the sequence so far and the check, in
// words a row of the tables below takes as it stands.
#include "graphicsfieldfixture.h"
#include "lockholder.h"
#include "sharefault.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextEdit>
#include <QWindow>

#include <optional>
#include <random>

#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>

using namespace testsupport;
using namespace graphicsfield;

namespace {

const QStringList kImages{"a.tif", "b.tif", "c.tif", "d.tif"};
// The fields a walk types into and ticks, by tag.
const QStringList kTyped{"sample", "objective", "preparation_date"};
const QStringList kTickable{"sample", "objective", "microscope", "preparation_date"};

// ---- What a file holds ----

// A sidecar's values: each item's tag with what its value holds (its text,
// or its date element with the attributes in order), the template it names,
// and any other element. Layout, item kinds and a combo box's stored data
// aside: a save may write those anew. Null where the bytes are not XML.
using Held = QMap<QString, QString>;

QString heldValue(const QDomElement &value)
{
    QString held;
    bool elements = false;
    for (QDomElement e = value.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        elements = true;
        QStringList attributes;
        const QDomNamedNodeMap map = e.attributes();
        for (int i = 0; i < map.count(); ++i)
            attributes << map.item(i).nodeName() + u'=' + map.item(i).nodeValue();
        attributes.sort();
        held += u'<' + e.tagName() + u' ' + attributes.join(u' ') + u'>';
    }
    return elements ? held : value.text();
}

std::optional<Held> heldValues(const QByteArray &bytes)
{
    QDomDocument document;
    if (bytes.isNull() || !document.setContent(bytes))
        return std::nullopt;
    Held held;
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        QString key;
        QString value;
        if (e.tagName() == QLatin1String("config")) {
            key = QStringLiteral("(template)");
            value = e.attribute(QStringLiteral("type")) + u' ' + e.attribute(QStringLiteral("version"));
        } else if (e.tagName() == QLatin1String("item")) {
            key = e.firstChildElement(QStringLiteral("name")).text();
            value = heldValue(e.firstChildElement(QStringLiteral("value")));
        } else {
            key = u'(' + e.tagName() + u')';
            value = e.text();
        }
        while (held.contains(key))
            key += u'\'';
        held.insert(key, value);
    }
    return held;
}

// The keys whose values differ between two files (present in one only too).
QStringList differing(const Held &before, const Held &after)
{
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    QStringList differ;
    for (const QString &key : std::as_const(keys))
        if (before.contains(key) != after.contains(key) || before.value(key) != after.value(key))
            differ << key;
    return differ;
}

QString shortened(const QString &text)
{
    QString one = text.simplified();
    return one.size() > 70 ? one.left(67) + QStringLiteral("...") : one;
}

QString describeChange(const Held &before, const Held &after, const QStringList &keys)
{
    QStringList parts;
    for (const QString &key : keys)
        parts << QStringLiteral("%1 (%2 -> %3)")
                     .arg(key,
                          before.contains(key) ? u'"' + shortened(before.value(key)) + u'"' : QStringLiteral("absent"),
                          after.contains(key) ? u'"' + shortened(after.value(key)) + u'"' : QStringLiteral("absent"));
    return parts.join(QStringLiteral(", "));
}

bool holdsText(const QByteArray &bytes, const QString &text)
{
    const std::optional<Held> held = heldValues(bytes);
    if (!held)
        return false;
    for (const QString &value : *held)
        if (value.contains(text))
            return true;
    return false;
}

QByteArray item(const char *kind, const QByteArray &name, const QByteArray &value)
{
    return "    <item type=\"" + QByteArray(kind) + "\">\n        <name>" + name + "</name>\n        <value>" + value +
           "</value>\n    </item>\n";
}

QByteArray cdata(const QByteArray &text)
{
    return "<![CDATA[" + text + "]]>";
}

QByteArray sidecarOf(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xdma_data>\n<xdma_data>\n"
           "    <config type=\"morvex\" version=\"1.0\" description=\"General microscopy image record\" "
           "filename=\"morvex.cix\"/>\n" +
           items + "</xdma_data>\n";
}

// Every field of the bundled template, as the image itself gives them
// (one channel, no pixel size of its own), with values of the image's own.
QByteArray completeSidecar(const QString &image)
{
    const QByteArray name = image.toUtf8();
    return sidecarOf(item("lineedit", "FileName", cdata(name)) +
                     item("datetimeedit", "acquisition_date",
                          "<datetime year=\"2021\" month=\"5\" day=\"6\" hour=\"7\" minute=\"8\" second=\"9\"/>") +
                     item("combobox", "microscope", cdata("Confocal")) + item("spinbox", "objective", cdata("60")) +
                     item("doublespinbox", "pixel_resolution_x_y", cdata("0.25")) +
                     item("spinbox", "channels", cdata("1")) +
                     item("textedit", "sample", cdata("sample of " + name)) +
                     item("dateedit", "preparation_date", "<date year=\"2020\" month=\"1\" day=\"2\"/>") +
                     item("graphics", "annotations", cdata(kReadPoint.toUtf8())));
}

// An older template's: no dates, microscope, pixel size, channels or sample.
QByteArray olderSidecar(const QString &image, int objective)
{
    return sidecarOf(item("lineedit", "FileName", cdata(image.toUtf8())) +
                     item("spinbox", "objective", cdata(QByteArray::number(objective))) +
                     item("graphics", "annotations", cdata(kReadPoint.toUtf8())));
}

const QByteArray kGarbled = "this is no sidecar <<<\n";

// ---- Commands ----

struct Command {
    enum Type {
        Click,
        Key,
        OpenHeld,
        OpenShareFailing,
        RenameWhileWaiting,
        Hold,
        Release,
        ShareFails,
        ShareAnswers,
        TypeInto,
        ViewerOpen,
        Draw,
        Apply,
        ViewerSave,
        ViewerNext,
        ViewerPrev,
        ViewerOk,
        ViewerCancel,
        ViewerCloseBox,
        ViewerReload,
        Save,
        SaveAsElsewhere,
        SaveAsOwn,
        Batch,
        Reopen,
        Refresh,
        OtherMakes,
        OtherChanges,
        OtherGarbles,
    };
    Type type = Click;
    // The image it acts on (a file name), where it acts on one.
    QString image;
    // The field typed into, the key, the share's error, the file Save As
    // writes, the fields a batch ticks (joined by "+", "nothing" for none).
    QString detail;
    // The answers the step's questions get, in order (button texts).
    QStringList answers;

    QString text() const;
    static std::optional<Command> parse(const QString &text);
};

struct Pattern {
    Command::Type type;
    const char *text;
};

// What each command reads as; %i is the image, %d the detail.
const Pattern kPatterns[] = {
    {Command::Click, "click %i"},
    {Command::Key, "key %d"},
    {Command::OpenHeld, "open %i while another program holds its sidecar"},
    {Command::OpenShareFailing, "open %i while the share fails with %d"},
    {Command::RenameWhileWaiting, "open %i, renamed while its open waits"},
    {Command::Hold, "another program holds the sidecar of %i"},
    {Command::Release, "the other program lets go"},
    {Command::ShareFails, "the share fails with %d"},
    {Command::ShareAnswers, "the share answers"},
    {Command::TypeInto, "type into %d"},
    {Command::ViewerOpen, "open the viewer"},
    {Command::Draw, "draw"},
    {Command::Apply, "apply"},
    {Command::ViewerSave, "the viewer's save"},
    {Command::ViewerNext, "the viewer's next"},
    {Command::ViewerPrev, "the viewer's prev"},
    {Command::ViewerOk, "the viewer's ok"},
    {Command::ViewerCancel, "the viewer's cancel"},
    {Command::ViewerCloseBox, "the viewer's close box"},
    {Command::ViewerReload, "the viewer's reload"},
    {Command::Save, "save"},
    {Command::SaveAsElsewhere, "save as %d elsewhere"},
    {Command::SaveAsOwn, "save as its own sidecar"},
    {Command::Batch, "batch save to %i ticking %d"},
    {Command::Reopen, "reopen"},
    {Command::Refresh, "refresh"},
    {Command::OtherMakes, "another program makes the sidecar of %i"},
    {Command::OtherChanges, "another program changes the sidecar of %i"},
    {Command::OtherGarbles, "another program garbles the sidecar of %i"},
};

QString Command::text() const
{
    QString said;
    for (const Pattern &pattern : kPatterns)
        if (pattern.type == type)
            said = QString::fromLatin1(pattern.text).replace(QStringLiteral("%i"), image).replace(QStringLiteral("%d"), detail);
    if (!answers.isEmpty())
        said += QStringLiteral(" -> ") + answers.join(QStringLiteral(", "));
    return said;
}

std::optional<Command> Command::parse(const QString &text)
{
    Command command;
    QString body = text.trimmed();
    if (const qsizetype arrow = body.indexOf(QStringLiteral(" -> ")); arrow >= 0) {
        command.answers = body.mid(arrow + 4).split(QStringLiteral(", "));
        body.truncate(arrow);
    }
    for (const Pattern &pattern : kPatterns) {
        // The words as they stand, the places as groups.
        QString expression;
        const QStringList parts = QString::fromLatin1(pattern.text).split(u'%');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QString part = parts.at(i);
            if (i > 0) {
                expression += part.startsWith(u'i') ? QStringLiteral("(?<image>\\S+)") : QStringLiteral("(?<detail>.+?)");
                part.remove(0, 1);
            }
            expression += QRegularExpression::escape(part);
        }
        const QRegularExpressionMatch match = QRegularExpression(u'^' + expression + u'$').match(body);
        if (!match.hasMatch())
            continue;
        command.type = pattern.type;
        command.image = match.captured(QStringLiteral("image"));
        command.detail = match.captured(QStringLiteral("detail"));
        return command;
    }
    return std::nullopt;
}

// Commands that make another image the form's, when they do what they say.
bool movesOn(Command::Type type)
{
    switch (type) {
    case Command::Click:
    case Command::Key:
    case Command::OpenHeld:
    case Command::OpenShareFailing:
    case Command::RenameWhileWaiting:
    case Command::ViewerNext:
    case Command::ViewerPrev:
    case Command::Batch:
    case Command::Reopen:
    case Command::Refresh:
        return true;
    default:
        return false;
    }
}

enum class WalkKind { Forms, Locks, Share };

QString kindName(WalkKind kind)
{
    switch (kind) {
    case WalkKind::Forms:
        return QStringLiteral("forms");
    case WalkKind::Locks:
        return QStringLiteral("locks");
    case WalkKind::Share:
        break;
    }
    return QStringLiteral("share");
}

// ---- The walk ----

// A value the user gave: typed into a field or drawn, on an image.
struct Given {
    // What it reads as in a file's values.
    QString text;
    QString image;
    QString field;
    int step = 0;
    bool drawn = false;
    // Drawn, and not yet handed to the form by the viewer.
    bool inViewer = false;
    // Discarded: nothing may write it from now on.
    bool dropped = false;
};

// One question or wait of a step, and what it got.
struct Asked {
    QString text;
    QString answer;
    // The image the window's title named when it was asked.
    QString shown;
};

struct Step {
    int index = 0;
    Command command;
    QString shownBefore;
    QMap<QString, QByteArray> before;
    // Files the step may change: those it saves at the user's word, and
    // those the test itself writes as another program.
    QSet<QString> mayChange;
    QSet<QString> testWrote;
    // Why each file the form or this step could not have read is not the
    // program's to replace unasked.
    QMap<QString, QString> notRead;
    QList<Asked> asked;
    // Files a question's Save wrote whole (the form as it stands).
    QSet<QString> savedWhole;
    // Save As.
    QString target;
    int dialogs = 0;
    bool dialogBusy = false;
    // Batch: the images selected and the fields ticked (none: every field).
    QStringList selected;
    QStringList ticked;
    bool batchRan = false;
    // Save: what the form showed for the file name and the sample.
    QString shownName;
    QString shownSample;
    // Renamed while the open waited: from, to.
    QString renameFrom;
    QString renameTo;
    bool renamed = false;
    QElapsedTimer sinceRename;
    // Sidecars another program held through the step.
    QSet<QString> held;
    bool shareFailed = false;
    QStringList notes;
    QStringList unexpected;
};

class Walk : public QObject {
public:
    Walk(WalkKind kind, quint32 seed, const QString &name)
        : m_kind(kind)
        , m_seed(seed)
        , m_rng(seed)
        , m_name(name)
    {
        m_answerer.setInterval(5);
        connect(&m_answerer, &QTimer::timeout, this, &Walk::answer);
    }
    ~Walk() override { finish(); }

    // The sidecars the images start with ("complete", "older" or "none",
    // one for each of kImages); drawn at random when empty.
    QStringList setup;
    // The commands to take, and the name of that sequence; a random walk of
    // `length` when empty.
    QList<Command> script;
    QString scriptName;
    int length = 12;

    // Empty when every check held; otherwise what failed, with the seed,
    // the step and the sequence so far.
    QString run();

private:
    // ---- the folder and the window ----
    bool prepare();
    void finish();
    QString imagePath(const QString &name) const { return m_folder + u'/' + name; }
    static QString sidecarOf(const QString &image) { return image + QStringLiteral(".qix"); }
    // The test's own view of the folder: a share that fails fails the
    // program's calls, not the test's.
    QString seen(const QString &path) const
    {
        return path == m_folder || path.startsWith(m_folder + u'/') ? m_seen + path.mid(m_folder.size()) : path;
    }
    QMap<QString, QByteArray> snapshot() const;
    bool exists(const QString &path) const { return m_disk.contains(path); }
    // Device and inode of the file at path; empty where there is none.
    QByteArray identity(const QString &path) const;
    // The lock another program holds is on the file at that path now.
    bool holds(const QString &path) const
    {
        return m_holder && path == m_holderFile && identity(path) == m_holderIdentity;
    }

    // ---- what the window shows ----
    QTreeView *tree() const { return fileTree(*m_window); }
    QString titleImage() const;
    QString treeFile() const;
    TileViewer *openViewer() const;
    QModelIndex rowOf(const QString &path) const;

    // ---- taking a step ----
    Command nextCommand(int index);
    Command::Type pickType();
    QString anyImage();
    QString imageWith(bool sidecar);
    QString otherImage();
    void perform(Step &step);
    void clickRow(Step &step, const QString &name, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(Step &step, const QString &field);
    void draw(Step &step);
    void viewerButton(Step &step, const char *text);
    void saveAs(Step &step, const QString &target);
    void trigger(Step &step, QAction *action);
    void batch(Step &step);
    void otherWrites(Step &step, const QByteArray &bytes);
    void settle(Step &step);
    void answer();
    void answerBox(QMessageBox *box);
    void answerFileDialog(QFileDialog *dialog);
    void answerNotice(QDialog *notice);

    // ---- checking it ----
    void check(Step &step);
    void checkFile(const Step &step, const QString &path, const QByteArray &before, const QByteArray &after);
    void checkShown(const Step &step);
    void fail(const Step &step, const QString &why);
    void update(const Step &step);
    void recordOpened(const Step &step, const QString &shown);
    QString imageOfSidecar(const QString &path) const;
    bool answered(const Step &step, const QString &answer) const;
    bool replaceAnswered(const Step &step, const QString &path) const;

    WalkKind m_kind;
    quint32 m_seed;
    std::mt19937 m_rng;
    QString m_name;
    QStringList m_setup;
    QString m_folder;
    QString m_seen;
    QString m_elsewhere;
    std::unique_ptr<MainWindow> m_window;
    QStringList m_images;
    QMap<QString, QByteArray> m_disk;
    // What the form knows of the sidecar of the image it shows: the image,
    // whether its sidecar was there when it was opened, and why the form
    // holds none of its values where it does not.
    QString m_recordImage;
    bool m_recordAbsent = false;
    QString m_recordNotRead;
    QSet<QString> m_garbled;
    QList<Given> m_given;
    std::unique_ptr<LockHolder> m_holder;
    QString m_holderFile;
    // The file the lock is on: a save that replaces the sidecar leaves the
    // lock on the file it replaced.
    QByteArray m_holderIdentity;
    bool m_shareFailing = false;
    QTimer m_answerer;
    Step *m_step = nullptr;
    QStringList m_sequence;
    QString m_failure;
    int m_copies = 0;
};

bool Walk::prepare()
{
    const QString base = outPath(QStringLiteral("formwalk/") + m_name);
    QDir(base).removeRecursively();
    QDir().mkpath(base + QStringLiteral("/images"));
    QDir().mkpath(base + QStringLiteral("/elsewhere"));
    m_folder = QFileInfo(base + QStringLiteral("/images")).canonicalFilePath();
    m_elsewhere = QFileInfo(base + QStringLiteral("/elsewhere")).canonicalFilePath();
    m_seen = QFileInfo(base).canonicalFilePath() + QStringLiteral("/seen");
    if (!QFile::link(m_folder, m_seen)) {
        m_failure = QStringLiteral("could not link %1").arg(m_seen);
        return false;
    }
    m_setup = setup;
    for (qsizetype i = m_setup.size(); i < kImages.size(); ++i) {
        static const QStringList kinds{"none", "complete", "older"};
        m_setup << kinds.at(int(m_rng() % 3));
    }
    for (qsizetype i = 0; i < kImages.size(); ++i) {
        const QString image = imagePath(kImages.at(i));
        m_images << image;
        if (!QFile::copy(outPath(QStringLiteral("formwalk/pristine/")) + kImages.at(i), image)) {
            m_failure = QStringLiteral("could not copy %1").arg(image);
            return false;
        }
        if (m_setup.at(i) == QLatin1String("complete"))
            writeFile(sidecarOf(image), completeSidecar(kImages.at(i)));
        else if (m_setup.at(i) == QLatin1String("older"))
            writeFile(sidecarOf(image), olderSidecar(kImages.at(i), 20));
    }
    clearUserSettings();
    QDir::setCurrent(m_folder);
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1100, 700);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())
        || !m_window->loadTemplateFile(templatesFolder() + QStringLiteral("/morvex.cix"))
        || !waitForListing(tree(), kImages)) {
        m_failure = QStringLiteral("the window did not show the folder");
        return false;
    }
    m_disk = snapshot();
    return true;
}

void Walk::finish()
{
    m_answerer.stop();
    if (m_shareFailing)
        InterposedShare::answer();
    m_shareFailing = false;
    m_holder.reset();
    if (TileViewer *viewer = openViewer())
        viewer->hide();
    m_window.reset();
    closePopups();
    // A walk that failed leaves its files to be looked at.
    if (m_failure.isEmpty() && !m_folder.isEmpty()) {
        QDir::setCurrent(outDir());
        QDir(QFileInfo(m_folder).path()).removeRecursively();
    }
    m_folder.clear();
}

QMap<QString, QByteArray> Walk::snapshot() const
{
    QMap<QString, QByteArray> disk;
    for (const QString &folder : {m_folder, m_elsewhere}) {
        // By bare names under the test's own path: Qt would look each entry
        // up through the folder's descriptor, which the failing share's
        // calls recognise.
        const QByteArray path = QFile::encodeName(seen(folder));
        DIR *listed = ::opendir(path.constData());
        if (!listed)
            continue;
        while (const dirent *entry = ::readdir(listed)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (entry->d_type != DT_REG)
                continue;
            QFile file(seen(folder) + u'/' + name);
            disk.insert(folder + u'/' + name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
        }
        ::closedir(listed);
    }
    return disk;
}

QByteArray Walk::identity(const QString &path) const
{
    struct stat file {};
    if (::stat(QFile::encodeName(seen(path)).constData(), &file) != 0)
        return QByteArray();
    return QByteArray::number(quint64(file.st_dev)) + ':' + QByteArray::number(quint64(file.st_ino));
}

QString Walk::titleImage() const
{
    const QString title = m_window->windowTitle();
    const qsizetype at = title.lastIndexOf(QStringLiteral(" - "));
    return at < 0 ? QString() : title.mid(at + 3);
}

QString Walk::treeFile() const
{
    const QModelIndex current = tree()->currentIndex();
    auto *model = static_cast<QFileSystemModel *>(tree()->model());
    return current.isValid() ? model->filePath(current) : QString();
}

TileViewer *Walk::openViewer() const
{
    if (!m_window)
        return nullptr;
    auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(*m_window, "annotations"));
    return field && field->viewer() && field->viewer()->isVisible() ? field->viewer() : nullptr;
}

QModelIndex Walk::rowOf(const QString &path) const
{
    const QModelIndex index = indexOf(tree(), path);
    return index.isValid() && tree()->visualRect(index).isValid() ? index : QModelIndex();
}

// ---- choosing the next command ----

struct Weighted {
    Command::Type type;
    int weight;
};

Command::Type Walk::pickType()
{
    const bool viewer = openViewer() != nullptr;
    QList<Weighted> choices;
    if (viewer) {
        choices = {{Command::Draw, 30},      {Command::Apply, 10},      {Command::ViewerNext, 16},
                   {Command::ViewerPrev, 8}, {Command::ViewerSave, 6},  {Command::ViewerOk, 5},
                   {Command::ViewerCancel, 5}, {Command::ViewerCloseBox, 4}, {Command::ViewerReload, 3}};
    } else {
        choices = {{Command::Click, 12},     {Command::Key, 6},     {Command::TypeInto, 14},
                   {Command::ViewerOpen, 10}, {Command::Save, 9},   {Command::SaveAsElsewhere, 8},
                   {Command::SaveAsOwn, 2},  {Command::Batch, 8},   {Command::Reopen, 3},
                   {Command::Refresh, 1},    {Command::OtherMakes, 5}, {Command::OtherChanges, 3},
                   {Command::OtherGarbles, 1}};
        // A sidecar not read, then Save As elsewhere and a save: the roads
        // that lose it come up often.
        if (m_kind == WalkKind::Locks)
            choices += {{Command::OpenHeld, 12}, {Command::RenameWhileWaiting, 3},
                        {m_holder ? Command::Release : Command::Hold, m_holder ? 10 : 4}, {Command::SaveAsElsewhere, 6}};
        if (m_kind == WalkKind::Share)
            choices += {{Command::OpenShareFailing, 12},
                        {m_shareFailing ? Command::ShareAnswers : Command::ShareFails, m_shareFailing ? 12 : 4},
                        {Command::SaveAsElsewhere, 6}};
    }
    int total = 0;
    for (const Weighted &choice : std::as_const(choices))
        total += choice.weight;
    int at = int(m_rng() % unsigned(total));
    for (const Weighted &choice : std::as_const(choices)) {
        if (at < choice.weight)
            return choice.type;
        at -= choice.weight;
    }
    return choices.constFirst().type;
}

QString Walk::anyImage()
{
    return QFileInfo(m_images.at(int(m_rng() % unsigned(m_images.size())))).fileName();
}

// An image with (or without) a sidecar; any image where there is none.
QString Walk::imageWith(bool sidecar)
{
    QStringList names;
    for (const QString &image : std::as_const(m_images))
        if (exists(sidecarOf(image)) == sidecar)
            names << QFileInfo(image).fileName();
    // The image shown is the likelier one: its sidecar is the form's.
    const QString shown = QFileInfo(titleImage()).fileName();
    if (names.contains(shown) && m_rng() % 2 == 0)
        return shown;
    return names.isEmpty() ? QString() : names.at(int(m_rng() % unsigned(names.size())));
}

// An image other than the one shown.
QString Walk::otherImage()
{
    QStringList names;
    for (const QString &image : std::as_const(m_images))
        if (image != titleImage())
            names << QFileInfo(image).fileName();
    return names.isEmpty() ? anyImage() : names.at(int(m_rng() % unsigned(names.size())));
}

Command Walk::nextCommand(int index)
{
    Command command;
    if (index == 0) {
        command.type = Command::Click;
        command.image = anyImage();
        return command;
    }
    for (;;) {
        command = Command();
        command.type = pickType();
        switch (command.type) {
        case Command::Click:
            command.image = anyImage();
            break;
        case Command::Key:
            command.detail = m_rng() % 3 == 0 ? QStringLiteral("up") : QStringLiteral("down");
            break;
        case Command::OpenHeld:
        case Command::RenameWhileWaiting:
            if (m_holder)
                continue;
            command.image = imageWith(true);
            if (command.image.isEmpty() || imagePath(command.image) == titleImage())
                continue;
            break;
        case Command::Hold:
            command.image = imageWith(true);
            if (command.image.isEmpty())
                continue;
            break;
        case Command::OpenShareFailing:
            if (m_shareFailing)
                continue;
            command.image = otherImage();
            command.detail = m_rng() % 2 ? QStringLiteral("EIO") : QStringLiteral("ENOTCONN");
            break;
        case Command::ShareFails:
            command.detail = m_rng() % 2 ? QStringLiteral("EIO") : QStringLiteral("ENOTCONN");
            break;
        case Command::TypeInto:
            command.detail = kTyped.at(int(m_rng() % unsigned(kTyped.size())));
            break;
        case Command::SaveAsElsewhere: {
            // A new file, or one an earlier Save As wrote.
            QStringList written;
            for (auto it = m_disk.cbegin(); it != m_disk.cend(); ++it)
                if (it.key().startsWith(m_elsewhere + u'/'))
                    written << QFileInfo(it.key()).fileName();
            command.detail = !written.isEmpty() && m_rng() % 3 == 0
                                 ? written.at(int(m_rng() % unsigned(written.size())))
                                 : QStringLiteral("copy-%1.qix").arg(++m_copies);
            break;
        }
        case Command::Batch: {
            command.image = otherImage();
            QStringList ticks;
            for (const QString &tag : kTickable)
                if (m_rng() % 3 == 0)
                    ticks << tag;
            command.detail = ticks.isEmpty() ? QStringLiteral("nothing") : ticks.join(u'+');
            break;
        }
        case Command::OtherMakes:
            command.image = imageWith(false);
            if (command.image.isEmpty())
                continue;
            break;
        case Command::OtherChanges:
        case Command::OtherGarbles:
            command.image = imageWith(true);
            if (command.image.isEmpty())
                continue;
            break;
        default:
            break;
        }
        return command;
    }
}

// ---- taking it ----

void Walk::clickRow(Step &step, const QString &name, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex row = rowOf(imagePath(name));
    if (!row.isValid()) {
        step.notes << QStringLiteral("no row for %1").arg(name);
        return;
    }
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, modifiers, tree()->visualRect(row).center());
}

void Walk::type(Step &step, const QString &field)
{
    QWidget *input = fieldWidget(*m_window, field.toLatin1().constData());
    if (!input || !input->isEnabled()) {
        step.notes << QStringLiteral("no field %1").arg(field);
        return;
    }
    Given given;
    given.image = titleImage();
    given.field = field;
    given.step = step.index;
    if (auto *text = qobject_cast<QTextEdit *>(input)) {
        // Appended, as a user adds to what is there.
        given.text = QStringLiteral("typed#%1#").arg(step.index);
        text->setFocus();
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(text, u' ' + given.text);
    } else if (auto *number = qobject_cast<QSpinBox *>(input)) {
        number->setFocus();
        number->selectAll();
        QTest::keyClicks(number, QString::number(2 + int(m_rng() % 98)));
        given.text.clear();
    } else if (auto *date = qobject_cast<QDateEdit *>(input)) {
        // A date of this step: the year tells it.
        const int year = 1900 + step.index % 100;
        given.text = QStringLiteral("<date day=17 month=3 year=%1>").arg(year);
        date->setDate(QDate(year, 3, 17));
    }
    if (!given.text.isEmpty())
        m_given << given;
}

void Walk::draw(Step &step)
{
    TileViewer *viewer = openViewer();
    if (!viewer)
        return;
    const int before = int(gobjectTypes(viewer).size());
    // A place of this step's own, 7 pixels or more from any other step's.
    const int x = 10 + step.index * 7 % 140;
    const int y = 10 + step.index * 13 % 100;
    if (!chooseTool(viewer, QStringLiteral("point"), QStringLiteral("Marker"))) {
        step.notes << QStringLiteral("no marker tool");
        return;
    }
    QTest::mouseClick(viewer->imageView()->canvas(), Qt::LeftButton, Qt::NoModifier, canvasPoint(viewer, QPointF(x, y)));
    if (int(gobjectTypes(viewer).size()) != before + 1) {
        step.notes << QStringLiteral("nothing was drawn");
        return;
    }
    Given given;
    given.text = QStringLiteral("x=\"%1\" y=\"%2\"").arg(x).arg(y);
    given.image = titleImage();
    given.field = QStringLiteral("annotations");
    given.step = step.index;
    given.drawn = true;
    given.inViewer = true;
    m_given << given;
}

void Walk::viewerButton(Step &step, const char *text)
{
    TileViewer *viewer = openViewer();
    QPushButton *button = viewer ? buttonWithText(viewer, QString::fromLatin1(text)) : nullptr;
    if (!button || !button->isEnabled()) {
        step.notes << QStringLiteral("no button %1").arg(QString::fromLatin1(text));
        return;
    }
    button->click();
}

void Walk::saveAs(Step &step, const QString &target)
{
    if (step.shownBefore.isEmpty())
        return;
    step.target = target;
    step.mayChange << target;
    trigger(step, actionWithText(m_window.get(), QStringLiteral("&Save As...")));
}

void Walk::trigger(Step &step, QAction *action)
{
    if (action && action->isEnabled())
        action->trigger();
    else
        step.notes << QStringLiteral("the command is not offered");
}

void Walk::batch(Step &step)
{
    const QString image = imagePath(step.command.image);
    if (tree()->currentIndex() != rowOf(image))
        clickRow(step, step.command.image, Qt::ShiftModifier);
    // The form moved on to the image clicked: the batch reads the sidecar
    // of the one it left afresh, and the form knows the new one's.
    if (const QString shown = titleImage(); shown != step.shownBefore) {
        if (step.notRead.contains(sidecarOf(step.shownBefore)) && !m_garbled.contains(sidecarOf(step.shownBefore)))
            step.notRead.remove(sidecarOf(step.shownBefore));
        recordOpened(step, shown);
        if (!m_recordNotRead.isEmpty())
            step.notRead.insert(sidecarOf(shown), m_recordNotRead);
    }
    const QStringList ticks =
        step.command.detail == QLatin1String("nothing") ? QStringList() : step.command.detail.split(u'+');
    const FormFieldList *fields = m_window->form()->fields();
    for (const QString &tag : kTickable) {
        const int index = fields->indexOfTag(tag);
        QCheckBox *box = index < 0 ? nullptr : fields->at(index).checkBox.data();
        if (box && box->isEnabled() && box->isChecked() != ticks.contains(tag))
            box->click();
    }
    // A value typed on the image shown: into a ticked field, which takes it
    // into every file, or else into the sample, which stays the image's.
    QString typed = QStringLiteral("sample");
    for (const QString &tag : ticks)
        if (kTyped.contains(tag)) {
            typed = tag;
            break;
        }
    type(step, typed);
    for (qsizetype i = 0; i < fields->size(); ++i) {
        const QCheckBox *box = fields->at(i).checkBox.data();
        if (box && box->isEnabled() && box->isChecked())
            step.ticked << fields->at(i).tag();
    }
    step.selected = m_window->selectedFiles();
    for (const QString &path : std::as_const(step.selected)) {
        step.mayChange << sidecarOf(path);
        // Held through the batch: it cannot read that file.
        if (holds(sidecarOf(path)) && !step.notRead.contains(sidecarOf(path)))
            step.notRead.insert(sidecarOf(path), QStringLiteral("another program held it through the batch"));
    }
    QPushButton *button = buttonWithText(m_window.get(), QStringLiteral("Batch Save"));
    if (!button || !button->isEnabled()) {
        step.notes << QStringLiteral("Batch Save is not offered");
        return;
    }
    step.batchRan = true;
    button->click();
}

void Walk::otherWrites(Step &step, const QByteArray &bytes)
{
    const QString file = sidecarOf(imagePath(step.command.image));
    step.testWrote << file;
    writeFile(seen(file), bytes);
}

void Walk::perform(Step &step)
{
    const Command &command = step.command;
    const QString image = command.image.isEmpty() ? QString() : imagePath(command.image);
    switch (command.type) {
    case Command::Click:
        clickRow(step, command.image);
        break;
    case Command::Key:
        QTest::keyClick(tree(), command.detail == QLatin1String("up") ? Qt::Key_Up : Qt::Key_Down);
        break;
    case Command::OpenHeld:
    case Command::RenameWhileWaiting: {
        if (!exists(sidecarOf(image)) || m_holder) {
            step.notes << QStringLiteral("nothing to hold");
            break;
        }
        const LockHolder holder({{seen(sidecarOf(image)), false}});
        if (!holder.held) {
            step.notes << QStringLiteral("the lock was not taken");
            break;
        }
        step.held << sidecarOf(image);
        if (command.type == Command::RenameWhileWaiting) {
            step.renameFrom = image;
            step.renameTo = imagePath(QFileInfo(image).completeBaseName() + QStringLiteral("-moved.tif"));
        }
        clickRow(step, command.image);
        break;
    }
    case Command::OpenShareFailing:
        if (InterposedShare::fail(m_folder, command.detail.toLatin1().constData()))
            step.shareFailed = true;
        clickRow(step, command.image);
        InterposedShare::answer();
        break;
    case Command::Hold:
        if (m_holder || !exists(sidecarOf(image)))
            break;
        m_holder = std::make_unique<LockHolder>(QList<LockHolder::Lock>{{seen(sidecarOf(image)), false}});
        m_holderFile = sidecarOf(image);
        m_holderIdentity = identity(m_holderFile);
        break;
    case Command::Release:
        m_holder.reset();
        m_holderFile.clear();
        break;
    case Command::ShareFails:
        m_shareFailing = InterposedShare::fail(m_folder, command.detail.toLatin1().constData());
        break;
    case Command::ShareAnswers:
        InterposedShare::answer();
        m_shareFailing = false;
        break;
    case Command::TypeInto:
        type(step, command.detail);
        break;
    case Command::ViewerOpen: {
        auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(*m_window, "annotations"));
        QPushButton *button = field ? buttonWithText(field, QStringLiteral("&Graphical Annotation")) : nullptr;
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        else
            step.notes << QStringLiteral("no Graphical Annotation button");
        break;
    }
    case Command::Draw:
        draw(step);
        break;
    case Command::Apply:
        viewerButton(step, "&Apply");
        break;
    case Command::ViewerSave:
        step.mayChange << sidecarOf(step.shownBefore);
        viewerButton(step, "&Save");
        break;
    case Command::ViewerNext:
        step.mayChange << sidecarOf(step.shownBefore);
        viewerButton(step, "&Next");
        break;
    case Command::ViewerPrev:
        step.mayChange << sidecarOf(step.shownBefore);
        viewerButton(step, "&Prev");
        break;
    case Command::ViewerOk:
        viewerButton(step, "&OK");
        break;
    case Command::ViewerCancel:
        viewerButton(step, "&Cancel");
        break;
    case Command::ViewerCloseBox:
        if (TileViewer *viewer = openViewer())
            viewer->windowHandle()->close();
        break;
    case Command::ViewerReload:
        if (TileViewer *viewer = openViewer())
            trigger(step, actionWithText(viewer, QStringLiteral("&Reload")));
        break;
    case Command::Save: {
        QPushButton *button = buttonWithText(m_window.get(), QStringLiteral("&Save"));
        if (!button || !button->isEnabled()) {
            step.notes << QStringLiteral("Save is not offered");
            break;
        }
        if (auto *name = qobject_cast<QLineEdit *>(fieldWidget(*m_window, "FileName")))
            step.shownName = name->text();
        if (auto *sample = qobject_cast<QTextEdit *>(fieldWidget(*m_window, "sample")))
            step.shownSample = sample->toPlainText();
        step.mayChange << sidecarOf(step.shownBefore);
        button->click();
        break;
    }
    case Command::SaveAsElsewhere:
        saveAs(step, m_elsewhere + u'/' + command.detail);
        break;
    case Command::SaveAsOwn:
        saveAs(step, sidecarOf(step.shownBefore));
        break;
    case Command::Batch:
        batch(step);
        break;
    case Command::Reopen:
        trigger(step, actionWithText(m_window.get(), QStringLiteral("&Reopen...")));
        break;
    case Command::Refresh:
        if (QPushButton *button = buttonWithText(m_window.get(), QStringLiteral("&Refresh")))
            button->click();
        break;
    case Command::OtherMakes:
        if (!exists(sidecarOf(image)))
            otherWrites(step, olderSidecar(command.image, 100 + step.index));
        break;
    case Command::OtherChanges:
        if (exists(sidecarOf(image)))
            otherWrites(step, olderSidecar(command.image, 100 + step.index));
        break;
    case Command::OtherGarbles:
        if (exists(sidecarOf(image)))
            otherWrites(step, kGarbled);
        break;
    }
}

// Lets what the step left to the event loop happen (a tree put back on the
// image shown, an open the tree asked for), questions still answered.
void Walk::settle(Step &step)
{
    // Waiting for the user's next command, as the window does.
    const auto idle = [] {
        QEventLoop loop;
        QTimer::singleShot(15, &loop, &QEventLoop::quit);
        loop.exec();
    };
    idle();
    if (!step.renameTo.isEmpty()) {
        // The tree lists the image under its new name.
        if (!QTest::qWaitFor([&] { return rowOf(step.renameTo).isValid(); }, 5000))
            step.notes << QStringLiteral("the tree does not list %1").arg(QFileInfo(step.renameTo).fileName());
        idle();
    }
}

// ---- the questions ----

void Walk::answer()
{
    if (!m_step)
        return;
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        answerBox(box);
    } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        answerFileDialog(dialog);
    } else if (modal->objectName() == QLatin1String("lockWaitNotice")) {
        answerNotice(qobject_cast<QDialog *>(modal));
    } else if (modal != openViewer()) {
        m_step->unexpected << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(modal->metaObject()->className()),
                                                              modal->windowTitle());
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

void Walk::answerBox(QMessageBox *box)
{
    const QList<QAbstractButton *> buttons = box->buttons();
    if (buttons.isEmpty())
        return;
    QAbstractButton *chosen = nullptr;
    if (!script.isEmpty()) {
        // As the row says; a question it does not foresee is answered as
        // Escape answers it.
        if (!m_step->command.answers.isEmpty()) {
            const QString wanted = m_step->command.answers.takeFirst();
            for (QAbstractButton *button : buttons)
                if (withoutMnemonic(button->text()) == wanted)
                    chosen = button;
        }
        if (!chosen)
            chosen = box->escapeButton() ? box->escapeButton() : buttons.constLast();
    } else {
        chosen = buttons.at(int(m_rng() % unsigned(buttons.size())));
    }
    Asked asked;
    asked.text = box->text();
    if (!box->informativeText().isEmpty())
        asked.text += u'\n' + box->informativeText();
    asked.answer = withoutMnemonic(chosen->text());
    asked.shown = titleImage();
    m_step->asked << asked;
    // The Save of a question about unsaved work saves the image it is about.
    if (asked.answer == QLatin1String("Save") && !asked.shown.isEmpty()
        && !asked.text.contains(QStringLiteral("Batch save will write"))) {
        m_step->mayChange << sidecarOf(asked.shown);
        m_step->savedWhole << sidecarOf(asked.shown);
    }
    chosen->click();
}

void Walk::answerFileDialog(QFileDialog *dialog)
{
    if (m_step->dialogBusy)
        return;
    m_step->dialogBusy = true;
    // Queued: the dialog's own question about a file there (Yes, No) then
    // runs in the event loop, where the answerer sees it.
    if (m_step->dialogs++ == 0 && !m_step->target.isEmpty()) {
        const QString target = m_step->target;
        QMetaObject::invokeMethod(
            dialog,
            [this, dialog, target] {
                dialog->setDirectory(QFileInfo(target).path());
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(QFileInfo(target).fileName());
                static_cast<QDialog *>(dialog)->accept();
                if (m_step)
                    m_step->dialogBusy = false;
            },
            Qt::QueuedConnection);
    } else {
        // Answered No: the user gives up.
        QMetaObject::invokeMethod(
            dialog,
            [this, dialog] {
                static_cast<QDialog *>(dialog)->reject();
                if (m_step)
                    m_step->dialogBusy = false;
            },
            Qt::QueuedConnection);
    }
}

void Walk::answerNotice(QDialog *notice)
{
    if (!m_step->renameTo.isEmpty() && !m_step->renamed) {
        // A sync tool renames the image while its sidecar is waited for.
        m_step->renamed = QFile::rename(seen(m_step->renameFrom), seen(m_step->renameTo));
        m_step->sinceRename.start();
        if (!m_step->renamed)
            m_step->notes << QStringLiteral("could not rename");
        return;
    }
    // The tree learns of it while the open still waits, or does not.
    if (m_step->renamed && m_step->sinceRename.elapsed() < 1500) {
        const QStringList names = listing(tree());
        if (names.contains(QFileInfo(m_step->renameFrom).fileName())
            || !names.contains(QFileInfo(m_step->renameTo).fileName()))
            return;
    }
    Asked asked;
    asked.text = notice->windowTitle();
    asked.answer = QStringLiteral("Stop Waiting");
    asked.shown = titleImage();
    m_step->asked << asked;
    QTest::keyClick(notice, Qt::Key_Escape);
}

// ---- checking ----

bool Walk::answered(const Step &step, const QString &answer) const
{
    for (const Asked &asked : step.asked)
        if (asked.answer == answer)
            return true;
    return false;
}

// The user answered Replace to a question that names the file (or its image).
bool Walk::replaceAnswered(const Step &step, const QString &path) const
{
    const QString name = QFileInfo(imageOfSidecar(path).isEmpty() ? path : imageOfSidecar(path)).fileName();
    for (const Asked &asked : step.asked)
        if (asked.answer.startsWith(QLatin1String("Replace")) && asked.text.contains(name))
            return true;
    return false;
}

// The image a sidecar of the folder belongs to; empty for any other file.
QString Walk::imageOfSidecar(const QString &path) const
{
    if (!path.startsWith(m_folder + u'/') || !path.endsWith(QLatin1String(".qix")))
        return QString();
    return path.chopped(4);
}

void Walk::fail(const Step &step, const QString &why)
{
    if (!m_failure.isEmpty())
        return;
    QStringList told;
    for (const Asked &asked : step.asked)
        told << QStringLiteral("      asked: %1\n      answered: %2")
                    .arg(QString(asked.text).replace(u'\n', QStringLiteral(" / ")), asked.answer);
    for (const QString &note : step.notes)
        told << QStringLiteral("      (%1)").arg(note);
    // What the window showed then, beside the files.
    if (m_window)
        m_window->grab().save(QFileInfo(m_folder).path() + QStringLiteral("/window.png"));
    const QString which = script.isEmpty() ? QStringLiteral("%1 walk, seed %2").arg(kindName(m_kind)).arg(m_seed)
                                           : QStringLiteral("%1 walk \"%2\"").arg(kindName(m_kind), scriptName);
    m_failure = QStringLiteral("%1, step %2: %3\n  setup: %4\n  files: %5\n  sequence:\n%6\n%7")
                    .arg(which)
                    .arg(step.index)
                    .arg(why, m_setup.join(u' '), QFileInfo(m_folder).path(), m_sequence.join(u'\n'),
                         told.join(u'\n'));
}

void Walk::check(Step &step)
{
    for (const QString &what : std::as_const(step.unexpected))
        fail(step, QStringLiteral("a window the walk does not know opened: %1").arg(what));
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible() && modal != openViewer())
        fail(step, QStringLiteral("a question was left open: %1").arg(modal->windowTitle()));
    const QMap<QString, QByteArray> after = snapshot();
    QStringList paths = step.before.keys() + after.keys();
    paths.removeDuplicates();
    for (const QString &path : std::as_const(paths)) {
        const QByteArray before = step.before.value(path);
        const QByteArray now = after.value(path);
        if (step.before.contains(path) == after.contains(path) && before == now)
            continue;
        if (step.testWrote.contains(path) || path == step.renameFrom || path == step.renameTo)
            continue;
        checkFile(step, path, step.before.contains(path) ? before : QByteArray(), after.contains(path) ? now : QByteArray());
    }
    m_disk = after;
    checkShown(step);
}

void Walk::checkFile(const Step &step, const QString &path, const QByteArray &before, const QByteArray &after)
{
    const QString name = QFileInfo(path).fileName();
    // 1. Only a save the user chose or asked for changes a file.
    if (!step.mayChange.contains(path)) {
        fail(step, QStringLiteral("%1 %2 in a step that saves no such file")
                       .arg(name, after.isNull() ? QStringLiteral("went") : QStringLiteral("changed")));
        return;
    }
    // 2. A sidecar not read is replaced only after Replace.
    if (const auto why = step.notRead.find(path); why != step.notRead.cend() && !replaceAnswered(step, path)) {
        fail(step, QStringLiteral("%1 was replaced though nobody answered Replace for it, and %2").arg(name, *why));
        return;
    }
    const std::optional<Held> was = heldValues(before);
    const std::optional<Held> is = heldValues(after);
    if (!is) {
        fail(step, QStringLiteral("%1 was written as no sidecar").arg(name));
        return;
    }
    const Command::Type type = step.command.type;
    // Written whole at the user's word: the form as it stands.
    const bool whole = step.savedWhole.contains(path) || replaceAnswered(step, path);
    // 3. What nobody gave reaches no file by a road that did not show it.
    if (was && (type == Command::ViewerNext || type == Command::ViewerPrev) && !whole) {
        // The drawings alone.
        QStringList changed = differing(*was, *is);
        changed.removeAll(QStringLiteral("annotations"));
        if (!changed.isEmpty())
            fail(step, QStringLiteral("\"%1\", saving the drawings alone, changed more of %2: %3")
                           .arg(step.command.text(), name, describeChange(*was, *is, changed)));
    }
    if (was && type == Command::Batch && step.batchRan && !step.ticked.isEmpty() && !whole) {
        // The ticked fields alone, the image's name, and on the image shown
        // what the user gave it.
        const QString image = imageOfSidecar(path);
        QStringList allowed = step.ticked;
        allowed << QStringLiteral("FileName");
        if (image == step.shownBefore || image == titleImage()) {
            for (const Given &given : std::as_const(m_given))
                if (given.image == image)
                    allowed << given.field;
            allowed << QStringLiteral("objective") << QStringLiteral("annotations");
        }
        QStringList changed = differing(*was, *is);
        for (const QString &key : std::as_const(allowed))
            changed.removeAll(key);
        if (!changed.isEmpty())
            fail(step, QStringLiteral("the batch save ticking %1 changed more of %2: %3")
                           .arg(step.ticked.join(u'+'), name, describeChange(*was, *is, changed)));
    }
    for (const Given &given : std::as_const(m_given)) {
        if (!holdsText(after, given.text) || holdsText(before, given.text))
            continue;
        if (given.dropped) {
            fail(step, QStringLiteral("%1 gained what was discarded: %2 (given on %3 at step %4)")
                           .arg(name, given.text, QFileInfo(given.image).fileName())
                           .arg(given.step));
        } else if (given.drawn && path != sidecarOf(given.image)
                   && !(path == step.target && given.image == step.shownBefore)) {
            fail(step, QStringLiteral("%1 gained a drawing made on %2 (at step %3)")
                           .arg(name, QFileInfo(given.image).fileName())
                           .arg(given.step));
        }
    }
    // The file describes its image: its own name, or the one the form showed
    // where Save As wrote it.
    const QString image = imageOfSidecar(path);
    const QString expected = QFileInfo(image.isEmpty() ? step.shownBefore : image).fileName();
    const QString stored = is->value(QStringLiteral("FileName"));
    if (is->contains(QStringLiteral("FileName")) && (!was || was->value(QStringLiteral("FileName")) != stored)
        && stored != expected)
        fail(step, QStringLiteral("%1 was written with the file name %2, not %3").arg(name, stored, expected));
    // Save writes what the form shows.
    if (type == Command::Save && !step.shownName.isEmpty() && path == sidecarOf(step.shownBefore)) {
        if (is->value(QStringLiteral("FileName")) != step.shownName)
            fail(step, QStringLiteral("Save wrote the file name %1 into %2, where the form showed %3")
                           .arg(is->value(QStringLiteral("FileName")), name, step.shownName));
        if (is->contains(QStringLiteral("sample")) && is->value(QStringLiteral("sample")) != step.shownSample)
            fail(step, QStringLiteral("Save wrote the sample \"%1\" into %2, where the form showed \"%3\"")
                           .arg(shortened(is->value(QStringLiteral("sample"))), name, shortened(step.shownSample)));
    }
}

// 4. The title, the tree's row and the form describe the same image.
void Walk::checkShown(const Step &step)
{
    const QString shown = titleImage();
    if (shown.isEmpty())
        return;
    const QString name = QFileInfo(shown).fileName();
    if (auto *field = qobject_cast<QLineEdit *>(fieldWidget(*m_window, "FileName"))) {
        const std::optional<Held> held = heldValues(m_disk.value(sidecarOf(shown)));
        if (field->text() != name && (!held || held->value(QStringLiteral("FileName")) != field->text()))
            fail(step, QStringLiteral("the title names %1, the form's file name field %2").arg(name, field->text()));
    }
    // The viewer's image is the one its field gave it (it shows nothing of
    // an image it could not read).
    if (TileViewer *viewer = openViewer()) {
        const auto *field = qobject_cast<QVXGrphAnnotation *>(fieldWidget(*m_window, "annotations"));
        const QString given = field ? field->shownFile() : QString();
        if (given != shown || (!viewer->fileName().isEmpty() && viewer->fileName() != shown))
            fail(step, QStringLiteral("the title names %1, the viewer shows %2")
                           .arg(name, QFileInfo(viewer->fileName().isEmpty() ? given : viewer->fileName()).fileName()));
    }
    // An image renamed away has no row to be on.
    if (QFileInfo::exists(seen(shown)) && treeFile() != shown)
        fail(step, QStringLiteral("the title names %1, the tree's current row %2")
                       .arg(name, QFileInfo(treeFile()).fileName()));
}

void Walk::update(const Step &step)
{
    const Command::Type type = step.command.type;
    if (step.renamed)
        m_images.replace(m_images.indexOf(step.renameFrom), step.renameTo);
    // The drawings the viewer handed to the form, or dropped.
    const bool handed = type == Command::Apply || type == Command::ViewerOk || type == Command::ViewerSave
                        || type == Command::ViewerNext || type == Command::ViewerPrev
                        || ((type == Command::ViewerCloseBox || type == Command::ViewerReload)
                            && answered(step, QStringLiteral("Save")));
    const bool droppedInViewer = type == Command::ViewerCancel
                                 || ((type == Command::ViewerCloseBox || type == Command::ViewerReload)
                                     && answered(step, QStringLiteral("Discard")));
    for (Given &given : m_given) {
        if (!given.inViewer)
            continue;
        if (handed)
            given.inViewer = false;
        else if (droppedInViewer)
            given.dropped = true;
    }
    // Only another program garbles a file.
    m_garbled.clear();
    for (auto it = m_disk.cbegin(); it != m_disk.cend(); ++it)
        if (it.value() == kGarbled)
            m_garbled << it.key();
    // What the form knows of the sidecar of the image it shows.
    const QString shown = titleImage();
    const QString sidecar = sidecarOf(shown);
    const bool reopened = type == Command::Reopen && !answered(step, QStringLiteral("Cancel"));
    if (shown != m_recordImage || reopened) {
        recordOpened(step, shown);
    } else if (step.testWrote.contains(sidecar)) {
        if (m_recordAbsent && m_recordNotRead.isEmpty())
            m_recordNotRead =
                QStringLiteral("another program made it after %1 was opened").arg(QFileInfo(shown).fileName());
    } else if (step.before.value(sidecar) != m_disk.value(sidecar) || step.before.contains(sidecar) != exists(sidecar)) {
        // Written by the form: it holds what the form wrote.
        m_recordNotRead.clear();
        m_recordAbsent = false;
    }
}

// The form shows an image it opened in this step: what it knows of its
// sidecar is what could be read of it then.
void Walk::recordOpened(const Step &step, const QString &shown)
{
    const QString sidecar = sidecarOf(shown);
    const QString name = QFileInfo(shown).fileName();
    m_recordImage = shown;
    m_recordAbsent = !step.before.contains(sidecar) && !exists(sidecar);
    m_recordNotRead.clear();
    if (m_recordAbsent)
        return;
    if (step.held.contains(sidecar))
        m_recordNotRead = QStringLiteral("another program held it when %1 was opened").arg(name);
    else if (step.shareFailed)
        m_recordNotRead = QStringLiteral("its share failed when %1 was opened").arg(name);
    else if (step.before.value(sidecar) == kGarbled)
        m_recordNotRead = QStringLiteral("it was not readable when %1 was opened").arg(name);
}

QString Walk::run()
{
    if (!prepare())
        return m_failure;
    const int steps = script.isEmpty() ? length : int(script.size());
    for (int index = 0; index < steps; ++index) {
        Step step;
        step.index = index;
        step.command = script.isEmpty() ? nextCommand(index) : script.at(index);
        step.shownBefore = titleImage();
        step.before = m_disk;
        if (holds(m_holderFile))
            step.held << m_holderFile;
        step.shareFailed = m_shareFailing;
        // Not the program's to replace unasked, as things stand.
        for (const QString &path : std::as_const(m_garbled))
            step.notRead.insert(path, QStringLiteral("it is not readable (another program garbled it)"));
        if (!m_recordNotRead.isEmpty() && step.shownBefore == m_recordImage)
            step.notRead.insert(sidecarOf(m_recordImage), m_recordNotRead);
        m_step = &step;
        m_answerer.start();
        const qsizetype lineAt = m_sequence.size();
        m_sequence << QStringLiteral("    %1 %2").arg(index).arg(step.command.text());
        perform(step);
        settle(step);
        m_answerer.stop();
        m_step = nullptr;
        Command taken = step.command;
        taken.answers.clear();
        for (const Asked &asked : std::as_const(step.asked))
            if (asked.answer != QLatin1String("Stop Waiting"))
                taken.answers << asked.answer;
        m_sequence[lineAt] = QStringLiteral("    %1 %2").arg(index).arg(taken.text());
        // What the user discarded on leaving an image goes nowhere.
        if (movesOn(step.command.type)) {
            for (const Asked &asked : std::as_const(step.asked)) {
                if (asked.answer != QLatin1String("Discard"))
                    continue;
                for (Given &given : m_given)
                    if (given.image == asked.shown && !holdsText(step.before.value(sidecarOf(given.image)), given.text))
                        given.dropped = true;
            }
        }
        check(step);
        if (!m_failure.isEmpty())
            return m_failure;
        update(step);
        closePopups();
    }
    if (qEnvironmentVariableIntValue("QUILLARY_WALK_SHOW") != 0)
        qInfo("%s walk, seed %u: %s\n%s", qPrintable(kindName(m_kind)), m_seed, qPrintable(m_setup.join(u' ')),
              qPrintable(m_sequence.join(u'\n')));
    return {};
}

// ---- the rows ----

} // namespace

class TestFormWalk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup() { closePopups(); }
    void formWalks_data();
    void formWalks();
    void lockWalks_data();
    void lockWalks();
    void shareWalks_data();
    void shareWalks();

private:
    void addRandomRows(int count, int first);
    void addSequence(const char *name, const QString &setup, const QStringList &commands);
    void addSeed(int seed, const char *found);
    void walk(WalkKind kind);
};

void TestFormWalk::initTestCase()
{
    QVERIFY(installGobjectTemplates());
    const QString target = templatesFolder() + QStringLiteral("/morvex.cix");
    QFile::remove(target);
    QVERIFY(QFile::copy(QStringLiteral(QUILLARY_TEST_DATA "/../../cix/morvex.cix"), target));
    QUILLARY_REQUIRE_TOOL(makeDrawableImages(outPath(QStringLiteral("formwalk/pristine")), kImages));
}

void TestFormWalk::addRandomRows(int count, int first)
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    if (qEnvironmentVariableIsSet("QUILLARY_WALK_SEED")) {
        const int seed = qEnvironmentVariableIntValue("QUILLARY_WALK_SEED");
        QTest::addRow("random, seed %d", seed) << QStringList() << QStringList() << seed << 1;
        return;
    }
    // Rows of ten at most: each row is one function run, which Qt Test
    // stops after five minutes, and the share's child after four.
    if (qEnvironmentVariableIsSet("QUILLARY_WALKS"))
        count = qEnvironmentVariableIntValue("QUILLARY_WALKS");
    for (int from = first; from < first + count; from += 10) {
        const int to = std::min(from + 10, first + count) - 1;
        QTest::addRow("random, seeds %d to %d", from, to) << QStringList() << QStringList() << from << to - from + 1;
    }
}

void TestFormWalk::walk(WalkKind kind)
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, commands);
    QFETCH(int, first);
    QFETCH(int, count);
    const int length = qEnvironmentVariableIsSet("QUILLARY_WALK_STEPS")
                           ? qEnvironmentVariableIntValue("QUILLARY_WALK_STEPS")
                           : (kind == WalkKind::Forms ? 14 : 10);
    const bool goOn = qEnvironmentVariableIntValue("QUILLARY_WALK_GO_ON") != 0;
    QStringList failures;
    if (!commands.isEmpty()) {
        Walk walk(kind, 0,
                  kindName(kind) + u'-'
                      + QString::fromLatin1(QTest::currentDataTag()).remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]"))));
        walk.setup = setup;
        walk.scriptName = QString::fromLatin1(QTest::currentDataTag());
        for (const QString &line : std::as_const(commands)) {
            const std::optional<Command> command = Command::parse(line);
            QVERIFY2(command, qPrintable(QStringLiteral("no such command: ") + line));
            walk.script << *command;
        }
        const QString failure = walk.run();
        if (!failure.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(failure));
        QVERIFY2(failure.isEmpty(), qPrintable(failure.section(u'\n', 0, 0)));
        return;
    }
    for (quint32 seed = quint32(first); seed < quint32(first + count); ++seed) {
        Walk walk(kind, seed, QStringLiteral("%1-%2").arg(kindName(kind)).arg(seed));
        walk.setup = setup;
        walk.length = length;
        const QString failure = walk.run();
        if (failure.isEmpty())
            continue;
        // Whole, where a test message would be cut short.
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        if (!goOn)
            QFAIL(qPrintable(failure.section(u'\n', 0, 0)));
        failures << QString::number(seed) + u' ' + failure.section(u'\n', 0, 0).section(u':', 1);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of the walks failed:\n").arg(failures.size())
                                             + failures.join(u'\n')));
}

// A random walk that found a fault, kept by its seed.
void TestFormWalk::addSeed(int seed, const char *found)
{
    if (qEnvironmentVariableIsSet("QUILLARY_WALK_SEED") || qEnvironmentVariableIsSet("QUILLARY_WALKS"))
        return;
    QTest::addRow("seed %d, %s", seed, found) << QStringList() << QStringList() << seed << 1;
}

// A sequence that found a fault, kept: the setup, then one command a line.
void TestFormWalk::addSequence(const char *name, const QString &setup, const QStringList &commands)
{
    if (qEnvironmentVariableIsSet("QUILLARY_WALK_SEED") || qEnvironmentVariableIsSet("QUILLARY_WALKS"))
        return;
    QTest::newRow(name) << setup.split(u' ') << commands << 0 << 0;
}

void TestFormWalk::formWalks_data()
{
    addRandomRows(100, 1);
    addSeed(45, "the viewer's Prev after Batch Save");
    addSequence("Save As elsewhere, then Save, over a sidecar made since the open", "none none none none",
                {"click a.tif", "another program makes the sidecar of a.tif", "save as copy-1.qix elsewhere",
                 "type into sample", "save -> Keep"});
    addSequence("Batch Save, then the viewer's Next with drawings", "complete none older none",
                {"click a.tif", "batch save to c.tif ticking sample -> Save", "open the viewer", "draw", "apply",
                 "the viewer's next"});
    addSequence("Save As elsewhere, then the viewer's Prev with drawings", "none none older none",
                {"click c.tif", "save as copy-1.qix elsewhere", "open the viewer", "draw", "the viewer's prev"});
    addSequence("the viewer's Next with drawings over a sidecar changed since it was read", "none none complete none",
                {"click c.tif", "another program changes the sidecar of c.tif", "open the viewer", "draw",
                 "the viewer's next"});
}

// Opening, moving on, typing, drawing, the saves and the questions, with
// sidecars made, changed and garbled by another program meanwhile.
void TestFormWalk::formWalks()
{
    walk(WalkKind::Forms);
}

void TestFormWalk::lockWalks_data()
{
    addRandomRows(100, 1001);
    addSeed(1017, "renamed while its open waits");
    addSeed(1030, "the viewer's Next after Save As, over a sidecar held at the open");
    addSequence("Save As elsewhere, then Save, over a sidecar held at the open", "none complete none none",
                {"click a.tif", "open b.tif while another program holds its sidecar", "save as copy-1.qix elsewhere",
                 "type into sample", "save -> Keep"});
    addSequence("Save As elsewhere, then the viewer's Next, over a sidecar held at the open", "none complete none none",
                {"click a.tif", "open b.tif while another program holds its sidecar", "save as copy-1.qix elsewhere",
                 "open the viewer", "draw", "the viewer's next -> Keep"});
    addSequence("an image renamed while its open waits", "complete complete complete complete",
                {"click a.tif", "open c.tif, renamed while its open waits", "type into sample", "save -> Keep"});
}

// The same, with another program holding sidecars locked (also while an
// image is opened) and an image renamed while its open waits for the lock.
void TestFormWalk::lockWalks()
{
    walk(WalkKind::Locks);
}

void TestFormWalk::shareWalks_data()
{
    addRandomRows(100, 2001);
    addSeed(2132, "the viewer's Next after Save As, over a sidecar whose share failed");
    for (const char *error : {"EIO", "ENOTCONN"})
        addSequence(qPrintable(QStringLiteral("Save As elsewhere, then Save, over a sidecar whose share failed (%1) at the "
                                              "open")
                                   .arg(QLatin1String(error))),
                    "none complete none none",
                    {"click a.tif", QStringLiteral("open b.tif while the share fails with %1").arg(QLatin1String(error)),
                     "save as copy-1.qix elsewhere", "type into sample", "save -> Keep"});
}

// The same, with the share of the images failing (EIO, ENOTCONN) and
// answering again: run in a child whose calls into the folder fail.
void TestFormWalk::shareWalks()
{
    if (!InterposedShare::interposed()) {
        const PreloadedRun run = InterposedShare::runInChild(
            {QStringLiteral("shareWalks:") + QString::fromLatin1(QTest::currentDataTag())});
        if (!run.passed)
            std::fprintf(stderr, "%s\n", qPrintable(run.output));
        QVERIFY2(run.passed, "the walks in the child whose share fails did not pass (its output is printed above)");
        return;
    }
    walk(WalkKind::Share);
}

QUILLARY_APP_TEST_MAIN(TestFormWalk)
#include "tst_formwalk.moc"
