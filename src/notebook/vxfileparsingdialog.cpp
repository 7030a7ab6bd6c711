/*
 * A modal dialog for a regular expression with named groups that takes a file name apart into
 * tags, tried on an example name. The regular expression box is an editable combo holding the
 * default pattern. The simple line edit takes "%tag%" marks, which parse_simple expands into named
 * groups and writes into that box, and the autofill combo appends a chosen "%tag%" to the simple
 * edit, so each of them ends in the regular expression box. Each change to the expression or the
 * example name runs refresh: an invalid expression turns red and disables OK, while a valid one
 * lists each named capture of the example, sorted by tag. A click on the underlined help label
 * opens a help page through the event filter.
 */
#include "vxfileparsingdialog.h"

#include "dconfig.h"
#include "dhelpwindow.h"
#include "dnamedregexp.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Every text of the dialog is translated under this one context.
const char kContext[] = "FileParsingDialogDialog";

QString formText(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// The pattern the expression box holds at first; its named groups become the tags listed for a
// file name it matches.
const QString kDefaultPattern = QStringLiteral(
    R"((?P<id>[0-9]*)(?P<anti_body1>\w{3})(?P<anti_body2>\w*)z.Live(?P<month>[0-9]*)-(?P<day>[0-9]*)-(?P<year>[0-9]*)_(?P<hour>[0-9]*)-(?P<minute>[0-9]*)-(?P<second>[0-9]*)_(?P<ap>AM|PM))");

} // namespace

QVXFileNameParsingDialog::QVXFileNameParsingDialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(QStringLiteral("QVXFileNameParsingDialog"));
    setModal(true);
    setWindowTitle(formText("File Name Parsing"));
    resize(701, 565);

    auto *vboxLayout = new QVBoxLayout(this);
    vboxLayout->setSpacing(6);
    vboxLayout->setContentsMargins(9, 9, 9, 9);

    auto *groupBox = new QGroupBox(formText("Pattern"), this);
    auto *gridLayout = new QGridLayout(groupBox);
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(9, 9, 9, 9);
    gridLayout->addWidget(new QLabel(formText("Simplified pattern (%tag%):"), groupBox), 0, 0, 1, 2);
    m_simpleEdit = new QLineEdit(groupBox);
    m_simpleEdit->setObjectName(QStringLiteral("simpleEdit"));
    gridLayout->addWidget(m_simpleEdit, 1, 0);
    m_autofillCombo = new QComboBox(groupBox);
    m_autofillCombo->setObjectName(QStringLiteral("autofillCombo"));
    m_autofillCombo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_autofillCombo->setMinimumWidth(200);
    m_autofillCombo->setBaseSize(400, 0);
    gridLayout->addWidget(m_autofillCombo, 1, 1);
    gridLayout->addWidget(new QLabel(formText("Regular expression:"), groupBox), 2, 0, 1, 2);
    m_regExpEdit = new QComboBox(groupBox);
    m_regExpEdit->setObjectName(QStringLiteral("regExpEdit"));
    m_regExpEdit->setEditable(true);
    // Typing must not add items: the list holds the default pattern only.
    m_regExpEdit->setInsertPolicy(QComboBox::NoInsert);
    // The long default pattern must not widen the dialog.
    m_regExpEdit->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The box's width is set by 40 characters instead of by its longest item.
    m_regExpEdit->setMinimumContentsLength(40);
    gridLayout->addWidget(m_regExpEdit, 3, 0, 1, 2);
    m_helpLabel = new QLabel(formText("Help with regular expressions"), groupBox);
    m_helpLabel->setObjectName(QStringLiteral("helpLabel"));
    // Underlined, with a pointing cursor, the label looks like a link; eventFilter handles its
    // clicks.
    QFont underlined = m_helpLabel->font();
    underlined.setUnderline(true);
    m_helpLabel->setFont(underlined);
    m_helpLabel->setCursor(Qt::PointingHandCursor);
    gridLayout->addWidget(m_helpLabel, 4, 0, 1, 2);
    vboxLayout->addWidget(groupBox);

    auto *groupBox2 = new QGroupBox(formText("Example"), this);
    auto *vboxLayout1 = new QVBoxLayout(groupBox2);
    vboxLayout1->setSpacing(6);
    vboxLayout1->setContentsMargins(9, 9, 9, 9);
    vboxLayout1->addWidget(new QLabel(formText("File name:"), groupBox2));
    m_fileNameEdit = new QLineEdit(groupBox2);
    m_fileNameEdit->setObjectName(QStringLiteral("fileNameEdit"));
    vboxLayout1->addWidget(m_fileNameEdit);
    vboxLayout1->addWidget(new QLabel(formText("Tags and values:"), groupBox2));
    m_tableWidget = new QTableWidget(0, 2, groupBox2);
    m_tableWidget->setObjectName(QStringLiteral("tableWidget"));
    m_tableWidget->setHorizontalHeaderLabels({formText("Tag"), formText("Value")});
    m_tableWidget->setSortingEnabled(true);
    vboxLayout1->addWidget(m_tableWidget);
    vboxLayout->addWidget(groupBox2);

    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    vboxLayout->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Inserted before editTextChanged is connected, so it triggers no refresh; the refresh at the
    // end fills the table once.
    m_regExpEdit->insertItem(0, kDefaultPattern);
    connect(m_regExpEdit, &QComboBox::editTextChanged, this, &QVXFileNameParsingDialog::refresh);
    connect(m_fileNameEdit, &QLineEdit::textChanged, this, &QVXFileNameParsingDialog::refresh);
    connect(m_simpleEdit, &QLineEdit::textChanged, this, &QVXFileNameParsingDialog::parse_simple);
    connect(m_autofillCombo, &QComboBox::textActivated, this, &QVXFileNameParsingDialog::addAutofill);
    m_helpLabel->installEventFilter(this);
    refresh();
}

// Rebuilds the list from autofillTags, each tag in the %tag% form that expandSimplePattern
// recognises.
void QVXFileNameParsingDialog::fillAutofillCombo()
{
    m_autofillCombo->clear();
    for (const QString &tag : std::as_const(autofillTags))
        m_autofillCombo->addItem(QLatin1Char('%') + tag + QLatin1Char('%'));
}

QString QVXFileNameParsingDialog::currentPattern() const
{
    return m_regExpEdit->currentText();
}

void QVXFileNameParsingDialog::setFileName(const QString &text)
{
    m_fileNameEdit->setText(text);
}

void QVXFileNameParsingDialog::setPattern(const QString &text)
{
    m_regExpEdit->setEditText(text);
}

bool QVXFileNameParsingDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The release is consumed, so the label does nothing else with it; every other event goes on
    // to QDialog.
    if (watched == m_helpLabel && event->type() == QEvent::MouseButtonRelease) {
        open_docs();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void QVXFileNameParsingDialog::refresh()
{
    // Updates stay off while the table is rebuilt, so it is not repainted row by row.
    setUpdatesEnabled(false);
    DNamedRegExp expression(m_regExpEdit->currentText(), Qt::CaseSensitive);
    const bool valid = expression.isValid();
    QPalette palette = m_regExpEdit->palette();
    // A valid expression takes the simple edit's text color, so it looks like ordinary text.
    palette.setColor(QPalette::Text, valid ? m_simpleEdit->palette().color(QPalette::Text) : QColor(Qt::red));
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(valid);
    m_regExpEdit->setPalette(palette);

    const QHash<QString, QString> captures =
        valid ? expression.namedCaptures(m_fileNameEdit->text(), 0) : QHash<QString, QString>();
    // With sorting on, setItem can move a row as soon as its tag is set, putting values beside the
    // wrong tags; sorting is turned back on only after every row is filled.
    m_tableWidget->setSortingEnabled(false);
    m_tableWidget->clearContents();
    m_tableWidget->setColumnCount(2);
    m_tableWidget->setRowCount(int(captures.size()));
    int row = 0;
    for (auto it = captures.cbegin(); it != captures.cend(); ++it, ++row) {
        m_tableWidget->setItem(row, 0, new QTableWidgetItem(it.key()));
        m_tableWidget->setItem(row, 1, new QTableWidgetItem(it.value()));
    }
    m_tableWidget->setSortingEnabled(true);
    // The hash's order is arbitrary, so the rows are sorted by tag to keep the list in a steady
    // order.
    m_tableWidget->sortItems(0, Qt::AscendingOrder);
    m_tableWidget->resizeRowsToContents();
    m_tableWidget->resizeColumnsToContents();
    setUpdatesEnabled(true);
}

// Each "%name%" becomes "(?P<name>\w+)", and all other text stays as it is, so regular-expression
// characters in it keep their meaning; "%id%_%day%" becomes "(?P<id>\w+)_(?P<day>\w+)". The search
// resumes after each group it inserts, so the inserted text is never scanned again.
QString QVXFileNameParsingDialog::expandSimplePattern(const QString &simple)
{
    static const QRegularExpression mark(QStringLiteral("(%\\w+%)"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QString result = simple;
    qsizetype from = 0;
    QRegularExpressionMatch m;
    while ((m = mark.match(result, from)).hasMatch()) {
        // The two percent signs are stripped to give the group's name.
        const QString name = m.captured(1).mid(1, m.capturedLength(1) - 2);
        const QString group = QStringLiteral("(?P<") + name + QStringLiteral(">\\w+)");
        result.replace(m.capturedStart(1), m.capturedLength(1), group);
        from = m.capturedStart(1) + group.size();
    }
    return result;
}

void QVXFileNameParsingDialog::parse_simple()
{
    // This replaces anything typed by hand in the expression box, and the text change runs
    // refresh.
    m_regExpEdit->setEditText(expandSimplePattern(m_simpleEdit->text()));
}

void QVXFileNameParsingDialog::open_docs()
{
    openHelpPage(applicationDirectory() + QStringLiteral("/doc/quillary_regexp.html"), this);
}

// The mark is appended at the end, not at the cursor; the text change then runs parse_simple.
void QVXFileNameParsingDialog::addAutofill(const QString &text)
{
    m_simpleEdit->setText(m_simpleEdit->text() + text);
}
