/*
 * Builds and runs the template editor window: the constructor reads the last template into m_doc,
 * buildRows makes one framed row per widget element, and each row's buttons look up their index
 * through indexOfFrame when pressed. Removing and moving change the DOM directly, while editBox
 * and newField work on the same document and signal ueWidgets or udWidgets so the rows follow.
 * Selection is kept to one frame by notifySelect reacting to each frame's selectedChanged. Closing
 * compares the text a save would write with the text last read or saved, and asks before anything
 * is discarded.
 */
#include "qeditfields.h"

#include "editbox.h"
#include "formkindwidgets.h"
#include "newfield.h"
#include "questionbox.h"
#include "showntext.h"
#include "templatedocument.h"
#include "templatepaths.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// A line-edit field with exactly this caption is the template's file-name field, shown read-only
// with the file's name.
const QString kFileNameCaption = QStringLiteral("File Name");

// Empty when the element has no label child, since a null element's text is empty.
QString captionOf(const QDomElement &element)
{
    return element.firstChildElement(QStringLiteral("label")).text();
}

QString kindOf(const QDomElement &element)
{
    return element.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement"));
}

QString tagTip(const QDomElement &element)
{
    return qEditFields::tr("Tag: %1").arg(safeinput::shownText(tagOf(element)));
}

// Both tests count: a line edit with another caption is an ordinary field, and this caption on
// another kind is too.
bool isFileNameField(const QDomElement &element)
{
    return formElementKind(kindOf(element)) == FormElementKind::LineEdit && captionOf(element) == kFileNameCaption;
}

// At most 70 pixels wide, which keeps the button column narrow beside the 300-pixel caption.
QPushButton *rowButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setMaximumWidth(70);
    return button;
}

} // namespace

// The window is freed on close; openTemplate also records the text it read as saved, so an
// untouched editor counts as unmodified.
qEditFields::qEditFields(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);

    auto *bar = new QWidget;
    auto *barLayout = new QHBoxLayout(bar);
    auto *add = new QPushButton(tr("&Add"));
    auto *saveAs = new QPushButton(tr("S&ave As..."));
    auto *closeButton = new QPushButton(tr("&Close"));
    barLayout->addWidget(add);
    barLayout->addWidget(saveAs);
    barLayout->addWidget(closeButton);

    m_rowsContainer = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rowsContainer);
    // The stretch stays the last layout item; rows go in before it, so they pack at the top and
    // layout index equals row index.
    m_rowsLayout->addStretch(1);
    m_rowsContainer->setAcceptDrops(false);
    m_rowsContainer->setMinimumWidth(354);
    m_rowsContainer->setBackgroundRole(QPalette::Light);
    m_rowsContainer->setAutoFillBackground(true);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_rowsContainer);
    scroll->setBackgroundRole(QPalette::Light);

    auto *grid = new QGridLayout(this);
    grid->addWidget(scroll, 0, 0);
    grid->addWidget(bar, 1, 0);

    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(add, &QPushButton::clicked, this, &qEditFields::addField);
    connect(saveAs, &QPushButton::clicked, this, &qEditFields::saveFileAs);
    setWindowTitle(tr("Add/Remove Fields"));

    // Made once: a style makes each icon anew from its image files.
    m_upIcon = style()->standardIcon(QStyle::SP_ArrowUp);
    m_downIcon = style()->standardIcon(QStyle::SP_ArrowDown);

    // Reading and building every row can take a while on a large template, hence the wait cursor
    // around it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    openTemplate(lastTemplatePath());
    QApplication::restoreOverrideCursor();
}

qEditFields::~qEditFields() = default;

// Cancelling the question keeps the window open; otherwise the most recent field editor and add
// dialog are closed too, if they still exist.
void qEditFields::closeEvent(QCloseEvent *event)
{
    if (!askAboutChanges()) {
        event->ignore();
        return;
    }
    if (m_lastEditBox)
        m_lastEditBox->close();
    if (m_lastNewField)
        m_lastNewField->close();
    event->accept();
}

// Compares bytes, the document with preview contents merged and serialized against m_savedText, so
// a change undone by hand reads as unmodified.
bool qEditFields::isModified() const
{
    return textToSave() != m_savedText;
}

bool qEditFields::askAboutChanges()
{
    if (!isModified())
        return true;
    // The editor is freed when it closes: what it holds and no file has is
    // lost then.
    QMessageBox box(QMessageBox::Warning, tr("Add/Remove Fields"),
                    tr("The template has changes that are not saved."), QMessageBox::NoButton, this);
    box.setInformativeText(tr("Save them as a template file before closing, or discard them?"));
    // Cancel, or closing the box, gives neither Discard nor Save, so this returns false.
    const UnsavedAnswer answer = askAboutUnsaved(box, tr("&Save As..."), tr("&Discard"), tr("&Cancel"));
    // A save that was cancelled or failed keeps the editor open.
    return answer == UnsavedAnswer::Discard || (answer == UnsavedAnswer::Save && saveFileAs());
}

// Rows are made in document order, so row i belongs to the i-th widget element, which
// documentToSave relies on; selectRow(0) does nothing when there are no fields.
void qEditFields::buildRows()
{
    const QList<QDomElement> widgets = widgetElements(m_doc);
    m_rows.reserve(widgets.size());
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        m_rows.append(makeRow(widgets.at(i), true));
        addRowToLayout(m_rows.last());
        // Every new widget posts an event, and each event posted to a widget
        // that has one waiting is compared with every waiting event: handed
        // out now and then, the queue stays short and building linear.
        if (i % 128 == 127)
            QCoreApplication::sendPostedEvents();
    }
    selectRow(0);
}

// Builds the frame, an inner widget with the caption in column 0 and the four buttons in column 1,
// and the preview through placePreview; addRowToLayout then puts the row on screen.
EditorRow qEditFields::makeRow(const QDomElement &element, bool loaded)
{
    EditorRow row;
    row.element = element;
    row.frame = new GFrame(m_rowsContainer);
    // A row added in this editor has the thinner border.
    row.frame->setLineWidth(loaded ? 2 : 1);
    row.frameGrid = new QGridLayout(row.frame);
    row.inner = new QWidget(row.frame);
    // The frame's colour is for its border, not for the texts inside.
    QPalette texts = row.inner->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        texts.setBrush(group, QPalette::WindowText, QApplication::palette().brush(group, QPalette::WindowText));
    row.inner->setPalette(texts);
    row.innerGrid = new QGridLayout(row.inner);
    row.frameGrid->addWidget(row.inner, 0, 0);

    // Plain text format shows a caption such as "<b>x</b>" with its tags as typed instead of
    // rendering them.
    row.caption = new QLabel(safeinput::shownText(captionOf(element)), row.inner);
    row.caption->setTextFormat(Qt::PlainText);
    row.caption->setFixedWidth(300);
    row.caption->setToolTip(tagTip(element));
    row.edit = rowButton(tr("Edit"), row.inner);
    row.remove = rowButton(tr("Remove"), row.inner);
    row.up = rowButton(tr("Up"), row.inner);
    row.up->setIcon(m_upIcon);
    row.down = rowButton(tr("Down"), row.inner);
    row.down->setIcon(m_downIcon);
    row.innerGrid->addWidget(row.caption, 0, 0);
    row.innerGrid->addWidget(row.edit, 0, 1);
    row.innerGrid->addWidget(row.remove, 1, 1);
    row.innerGrid->addWidget(row.up, 2, 1);
    row.innerGrid->addWidget(row.down, 3, 1);

    // The buttons find their row when pressed: rows move and go.
    const GFrame *frame = row.frame;
    // indexOfFrame gives -1 once the row is gone, and every notify slot ignores an index that is
    // out of range.
    connect(row.edit, &QPushButton::clicked, this, [this, frame] { notifyEdit(indexOfFrame(frame)); });
    connect(row.remove, &QPushButton::clicked, this, [this, frame] { notifyRemove(indexOfFrame(frame)); });
    connect(row.up, &QPushButton::clicked, this, [this, frame] { notifyUp(indexOfFrame(frame)); });
    connect(row.down, &QPushButton::clicked, this, [this, frame] { notifyDown(indexOfFrame(frame)); });
    // Each frame's change of selection reaches notifySelect, which clears the other frames.
    connect(row.frame, &GFrame::selectedChanged, this, &qEditFields::notifySelect);
    placePreview(row);
    return row;
}

// Runs again on an existing row when ueWidgets finds its kind changed: the old preview, Remove
// Item button and note go first, and deleting null pointers on the first call does nothing.
void qEditFields::placePreview(EditorRow &row)
{
    delete row.preview;
    delete row.removeItem;
    row.removeItem = nullptr;
    delete row.note;
    row.note = nullptr;
    row.kind = kindOf(row.element);
    row.fileNameRow = isFileNameField(row.element);
    row.preview = makePreviewWidget(row.element, row.kind);
    row.preview->setParent(row.inner);
    // Only the horizontal policy changes, so the sample fills the column while its height stays as
    // the kind set it.
    row.preview->setSizePolicy(QSizePolicy::Expanding, row.preview->sizePolicy().verticalPolicy());

    const bool combo = row.kind == QLatin1String("combobox");
    if (combo) {
        row.removeItem = new QPushButton(tr("Remove Item"), row.inner);
        const GFrame *frame = row.frame;
        connect(row.removeItem, &QPushButton::clicked, this, [this, frame] { notifyRemoveItem(indexOfFrame(frame)); });
        row.innerGrid->addWidget(row.removeItem, 3, 0);
    }
    // A date, time or date-time field has no default to choose: the form
    // shows the current moment, and a save writes it.
    const FormElementKind kind = formKindWidgets(row.kind).kind;
    const bool moment = kind == FormElementKind::DateTimeEdit || kind == FormElementKind::DateEdit
        || kind == FormElementKind::TimeEdit;
    if (moment) {
        row.note = new QLabel(tr("No default to choose: the form shows the current moment and saves it unless "
                                 "the user or the image's tags give another; an image that records no date (a "
                                 "PNG, a BMP) keeps that moment as its date."),
                              row.inner);
        row.note->setWordWrap(true);
        row.note->setTextFormat(Qt::PlainText);
        row.innerGrid->addWidget(row.note, 3, 0);
    }
    // The preview spans rows 1 to 3 of column 0, or only rows 1 and 2 when a Remove Item button or
    // note takes row 3; a combobox row, for example, gets a span of 2.
    row.innerGrid->addWidget(row.preview, 1, 0, combo || moment ? 2 : 3, 1);

    // The template's file name, which no one edits here.
    if (row.fileNameRow) {
        // fileNameRow implies the line-edit kind, and makePreviewWidget never swaps a file-name
        // field's preview for a label, so this cast takes the line-edit adapter's widget to be a
        // QLineEdit.
        auto *edit = static_cast<QLineEdit *>(row.preview);
        edit->setText(QFileInfo(m_fileName).fileName());
        edit->setReadOnly(true);
    }
    // The file-name field cannot be edited or removed here, though it can still be moved.
    row.preview->setEnabled(!row.fileNameRow);
    row.edit->setEnabled(!row.fileNameRow);
    row.remove->setEnabled(!row.fileNameRow);

    // The frame filters focus events of the preview and all its children, so clicking into any
    // part of a sample selects its row.
    row.preview->installEventFilter(row.frame);
    for (QWidget *child : row.preview->findChildren<QWidget *>())
        child->installEventFilter(row.frame);
    row.preview->show();
}

// Static: builds a widget without a parent from the element and kind alone; placePreview gives it
// a parent.
QWidget *qEditFields::makePreviewWidget(const QDomElement &element, const QString &kind)
{
    const FormKindWidgets &adapter = formKindWidgets(kind);
    QWidget *preview = nullptr;
    switch (adapter.kind) {
    case FormElementKind::Files:
        preview = new QLabel(tr("A list of attached files"));
        break;
    case FormElementKind::Graphics:
        preview = new QLabel(tr("A button that opens the image viewer"));
        break;
    case FormElementKind::LineEdit:
    case FormElementKind::TextEdit:
        // A default of megabytes is shown by its beginning and kept as it
        // is: laid out in an editor, it held the window for minutes.
        if (const QString value = element.firstChildElement(QStringLiteral("value")).text(); safeinput::isCut(value) &&
                                                                                   !isFileNameField(element)) {
            auto *label = new QLabel(safeinput::shownText(value));
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            preview = label;
            break;
        }
        preview = adapter.create(InputSpec{element, nullptr, false});
        break;
    default:
        // The input the form shows for the field, settings and default included.
        preview = adapter.create(InputSpec{element, nullptr, false});
        break;
    }
    // What was typed into it is what a save writes back.
    if (auto *text = qobject_cast<QTextEdit *>(preview)) {
        text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        text->setLineWidth(2);
        // Clearing the flag after setup means putInitialText rewrites the element's value only
        // once the user has typed in the sample.
        text->document()->setModified(false);
    }
    return preview;
}

void qEditFields::addRowToLayout(const EditorRow &row)
{
    // Above the closing stretch.
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row.frame);
    row.frame->show();
}

// A linear search by frame pointer; -1 when the frame's row has been removed.
int qEditFields::indexOfFrame(const GFrame *frame) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).frame == frame)
            return int(i);
    }
    return -1;
}

// Only a frame that became selected clears the others; each frame cleared here re-enters with
// isSelected false and returns at once, so the calls go no deeper.
void qEditFields::notifySelect(GFrame *frame)
{
    if (!frame->isSelected())
        return;
    for (const EditorRow &row : std::as_const(m_rows)) {
        if (row.frame != frame)
            row.frame->setSelected(false);
    }
}

void qEditFields::selectRow(int i)
{
    if (i >= 0 && i < m_rows.size())
        m_rows.at(i).frame->setSelected(true);
}

int qEditFields::selectedRow() const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).frame->isSelected())
            return int(i);
    }
    return -1;
}

// Each press opens a new field editor on row i; m_lastEditBox keeps only the latest, which
// closeEvent closes.
void qEditFields::notifyEdit(int i)
{
    if (i < 0 || i >= m_rows.size())
        return;
    selectRow(i);
    auto *box = new editBox(&m_rows, i, m_doc, this);
    m_lastEditBox = box;
    connect(box, &editBox::uWidgets, this, &qEditFields::ueWidgets);
    box->show();
}

void qEditFields::addField()
{
    auto *dialog = new newField(&m_rows, m_doc, this);
    m_lastNewField = dialog;
    connect(dialog, &newField::uWidgets, this, &qEditFields::udWidgets);
    dialog->show();
}

// Captions and tooltips are refreshed for every row, but a preview is rebuilt only when its kind
// or file-name status changed, so what was typed into the other samples stays.
void qEditFields::ueWidgets()
{
    for (EditorRow &row : m_rows) {
        const QString caption = safeinput::shownText(captionOf(row.element));
        if (row.caption->text() != caption)
            row.caption->setText(caption);
        row.caption->setToolTip(tagTip(row.element));
        if (row.kind != kindOf(row.element) || row.fileNameRow != isFileNameField(row.element))
            placePreview(row);
    }
}

// Adds rows only for widget elements past the current row count: with 5 rows and 6 elements, only
// element index 5 gets a row, which holds because newField appends at the end.
void qEditFields::udWidgets()
{
    const QList<QDomElement> widgets = widgetElements(m_doc);
    for (qsizetype i = m_rows.size(); i < widgets.size(); ++i) {
        m_rows.append(makeRow(widgets.at(i), false));
        addRowToLayout(m_rows.last());
    }
}

// The element leaves the DOM together with its row, keeping row i paired with the i-th widget
// element.
void qEditFields::notifyRemove(int i)
{
    if (i < 0 || i >= m_rows.size())
        return;
    QMessageBox box(QMessageBox::Question, tr("Are you sure?"),
                    tr("Are you sure you wish to remove \"%1\" from the list?").arg(m_rows.at(i).caption->text()),
                    QMessageBox::NoButton, this);
    // Plain text, so a caption containing markup is quoted as written.
    box.setTextFormat(Qt::PlainText);
    if (!askToProceed(box, tr("&Yes"), tr("&No")))
        return;
    const EditorRow row = m_rows.takeAt(i);
    row.element.parentNode().removeChild(row.element);
    m_rowsLayout->removeWidget(row.frame);
    row.frame->hide();
    // Later: the press that asked for this comes from inside the frame.
    row.frame->deleteLater();
}

// Removes only the combo preview's current entry; the document gets the change when documentToSave
// merges the entries through putEntries. An empty combo has index -1 and is left alone.
void qEditFields::notifyRemoveItem(int i)
{
    if (i < 0 || i >= m_rows.size())
        return;
    auto *combo = qobject_cast<QComboBox *>(m_rows.at(i).preview);
    if (!combo || combo->currentIndex() < 0)
        return;
    combo->removeItem(combo->currentIndex());
    selectRow(i);
}

// The first row has no row above it, and -1 from a removed frame fails the test too.
void qEditFields::notifyUp(int i)
{
    if (i > 0 && i < m_rows.size())
        moveRow(i, i - 1);
}

void qEditFields::notifyDown(int i)
{
    if (i >= 0 && i + 1 < m_rows.size())
        moveRow(i, i + 1);
}

// Called only with neighbouring indices, to being from plus or minus one.
void qEditFields::moveRow(int from, int to)
{
    // The rows and the "widget" elements keep one order: the element trades
    // places with its neighbour, whatever else lies between them.
    QDomElement moved = m_rows.at(from).element;
    const QDomElement neighbour = m_rows.at(to).element;
    QDomNode root = moved.parentNode();
    if (to < from)
        root.insertBefore(moved, neighbour);
    else
        root.insertAfter(moved, neighbour);
    m_rows.swapItemsAt(from, to);
    // The frames lie in the layout in row order: the two trade places.
    QLayoutItem *item = m_rowsLayout->takeAt(from);
    m_rowsLayout->insertItem(to, item);
    // The selection follows the moved row to its new place.
    selectRow(to);
}
