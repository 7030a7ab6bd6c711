/*
 * Provides the base window shared by the template editor's field dialogs. buildDialog lays out the
 * title and tag edits, the note, one radio button per offered kind, and the Ok and Cancel buttons.
 * It must run before okButton, the edits, kindButton or preselectKind are used. The dialog records
 * what the user types and which kind they click, so a subclass can apply only those changes. A
 * kind index is always a position in editorKinds(), and that position is also the radio button's
 * id.
 */
#include "fielddialog.h"

#include "formkindwidgets.h"
#include "longtextedit.h"
#include "questionbox.h"

#include <QButtonGroup>
#include <QDomElement>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

const QList<const FormKind *> &editorKinds()
{
    // Built once, on the first call. It holds pointers to the formKinds() entries that have a
    // label, in their order, so an index means the same kind for the whole run.
    static const QList<const FormKind *> offered = [] {
        QList<const FormKind *> kinds;
        for (const FormKind &kind : formKinds()) {
            if (kind.label)
                kinds << &kind;
        }
        return kinds;
    }();
    return offered;
}

int editorKindIndex(const QString &formElement)
{
    const QList<const FormKind *> &kinds = editorKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        // Returns -1 for a name that is unknown or belongs to a kind without a label.
        if (formElement == QLatin1String(kinds[i]->name))
            return i;
    }
    return -1;
}

FieldDialog::FieldDialog(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    // The window deletes itself once it is closed, so no caller should keep its pointer after
    // close().
    setAttribute(Qt::WA_DeleteOnClose);
}

QRadioButton *FieldDialog::kindButton(int index) const
{
    // QList::value returns null for an index out of range, such as -1.
    return m_kindButtons.value(index);
}

void FieldDialog::buildDialog(const QString &title, const QString *tag)
{
    // Not translated, as the kind captions.
    m_ok = new QPushButton(QStringLiteral("Ok"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    auto *buttons = new QWidget;
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->addWidget(m_ok);
    buttonRow->addWidget(cancel);

    QGroupBox *kindGroup = buildKindGroup();
    auto *grid = new QGridLayout(this);
    grid->addWidget(buildTitleGroup(title, tag), 0, 0, Qt::AlignTop);
    grid->addWidget(kindGroup, 0, 1);
    grid->addWidget(buttons, 1, 1);

    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    // The window's size is fixed at 650 by 500 pixels.
    setFixedSize(650, 500);
}

QGroupBox *FieldDialog::buildKindGroup()
{
    auto *group = new QGroupBox(tr("Widget Select"));
    auto *grid = new QGridLayout(group);
    m_kindGroup = new QButtonGroup(this);
    const QList<const FormKind *> &kinds = editorKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        auto *button = new QRadioButton;
        m_kindButtons << button;
        // The button id is the kind's index, so idClicked delivers an index into editorKinds().
        m_kindGroup->addButton(button, i);
        // Each kind takes two grid rows: its button and label on row 2i, and its sample on row
        // 2i+1. Kind 1, for example, uses rows 2 and 3.
        grid->addWidget(button, 2 * i, 0);
        grid->addWidget(new QLabel(QString::fromLatin1(kinds[i]->label)), 2 * i, 1);
        // What the kind looks like in the form, as the form builds it.
        const QDomElement none;
        QWidget *sample = formKindWidgets(kinds[i]->kind).create(InputSpec{none, nullptr, false});
        // The sample is disabled, so it can only be looked at, not typed into.
        sample->setEnabled(false);
        grid->addWidget(sample, 2 * i + 1, 1);
    }
    connect(m_kindGroup, &QButtonGroup::idClicked, this, &FieldDialog::notifyRadio);
    return group;
}

QGroupBox *FieldDialog::buildTitleGroup(const QString &title, const QString *tag)
{
    auto *group = new QGroupBox(tr("Title Select"));
    auto *grid = new QGridLayout(group);
    // A paste an edit would cut at its 32,767 characters is not taken; the
    // note under the edits says why, until the user types again.
    m_note = new QLabel;
    m_note->setObjectName(QStringLiteral("fieldDialogNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->hide();
    const auto addEdit = [&](const QString &caption, const QString &text, int row) {
        grid->addWidget(new QLabel(caption), row, 0);
        auto *edit = new LongLineEdit;
        edit->setWholeText(text);
        grid->addWidget(edit, row, 1);
        connect(edit, &LongLineEdit::inputRefused, this, [this](const QString &reason) {
            m_note->setText(reason);
            m_note->show();
        });
        // Any typed change hides the refusal note again.
        connect(edit, &QLineEdit::textEdited, m_note, &QWidget::hide);
        return edit;
    };
    m_titleEdit = addEdit(tr("Title"), title, 0);
    // Only what the user types counts, not the text put in above.
    connect(m_titleEdit, &QLineEdit::textEdited, this, &FieldDialog::tChanged);
    // Only dialogs that pass a tag get the second edit.
    if (tag) {
        m_tagEdit = addEdit(tr("Tag name"), *tag, 1);
        m_tagEdit->setToolTip(tr("The name of the field's value in the metadata files"));
        connect(m_tagEdit, &QLineEdit::textEdited, this, &FieldDialog::tagChanged);
    }
    // The note sits on row 2 under both edits and spans both columns.
    grid->addWidget(m_note, 2, 0, 1, 2);
    return group;
}

void FieldDialog::notifyRadio(int index)
{
    // Clicking the button that is already checked still counts as a kind click. applyKind then
    // finds the same kind and changes nothing.
    m_kindClicked = true;
    m_kind = index;
}

QString FieldDialog::clickedKind() const
{
    // If no button has been clicked, this gives an empty string.
    return m_kind < 0 ? QString() : QString::fromLatin1(editorKinds()[m_kind]->name);
}

void FieldDialog::preselectKind(int index)
{
    // setChecked does not emit idClicked, so preselecting a kind never counts as the user's click.
    if (QRadioButton *button = kindButton(index))
        button->setChecked(true);
}

void FieldDialog::tell(const QString &title, const QString &text)
{
    QMessageBox::information(this, title, text, QMessageBox::Ok);
}

bool FieldDialog::ask(const QString &title, const QString &text)
{
    // The box starts with no buttons; askToProceed is given the Yes and No captions. Plain text
    // makes captions and tag names show literally.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    return askToProceed(box, tr("&Yes"), tr("&No"));
}
