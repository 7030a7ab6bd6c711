/*
 * Builds a metadata form from an XDMA template document. parse() checks the root element and
 * version, stores the template's identity in the TemplateConfig, then calls addField() for each
 * "widget" element in order. Each field takes one grid row of label, check box and input, and is
 * appended to the shared field list. createInput() picks the input from the field's kind and its
 * "type_conf" settings, and connects the input's change signal to the main window when one is
 * given. clearForm() empties the list and moves the old widgets aside for deferred deletion, so a
 * form can be rebuilt while one of its own widgets is emitting.
 */
#include "qtorparser.h"

#include "formclock.h"
#include "mainwindow.h"
#include "qvxgrphannotation.h"
#include "qvxuploadbox.h"
#include "templateconfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDomDocument>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextEdit>

#include <limits>

namespace {

// An absent child gives a null element, whose text is empty.
QString childText(const QDomElement &element, const QString &name)
{
    return element.firstChildElement(name).text();
}

// The field's settings live under "type"/"type_conf".
struct Settings {
    // A missing "type" or "type_conf" leaves conf null, so every setting reads as absent.
    explicit Settings(const QDomElement &widget)
        : conf(widget.firstChildElement(QStringLiteral("type")).firstChildElement(QStringLiteral("type_conf")))
    {
    }
    QString text(const char *name) const { return childText(conf, QString::fromLatin1(name)); }
    // An absent or empty setting gives the fallback; any other text that is
    // not a number gives 0.
    int integer(const char *name, int fallback) const
    {
        const QString t = text(name);
        // Example: "12" gives 12, "" gives the fallback, "12px" gives 0.
        return t.isEmpty() ? fallback : t.toInt(nullptr, 10);
    }
    double decimal(const char *name, double fallback) const
    {
        const QString t = text(name);
        return t.isEmpty() ? fallback : t.toDouble();
    }
    QDomElement conf;
};

} // namespace

QTorParser::QTorParser(MainWindow *window, QWidget *formWidget, FormFieldList *fields, TemplateConfig *config)
    : m_fields(fields)
    , m_config(config)
    , m_formWidget(formWidget)
    , m_window(window)
    , m_retired(std::make_unique<QWidget>())
{
    // Passing the form widget makes it the layout's owner; parse() installs the layout later if
    // the widget did not take it here.
    m_layout = new QGridLayout(m_formWidget);
}

QTorParser::~QTorParser()
{
    // clearForm() moves the widgets under m_retired, which is destroyed right after this body and
    // takes them with it.
    clearForm();
}

int QTorParser::findTemplate(const TemplateHeaderList &headers, const QString &type, const QString &version,
                             const QString &fileName)
{
    // Returns the first header whose type, version and file name all match, ignoring case; a
    // header of type "SCAN" matches a requested type "Scan".
    for (qsizetype i = 0; i < headers.size(); ++i) {
        const TemplateHeader &header = headers.at(i);
        if (header.type.compare(type, Qt::CaseInsensitive) == 0
            && header.version.compare(version, Qt::CaseInsensitive) == 0
            && header.fileName().compare(fileName, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

bool QTorParser::loadFile(const QString &path)
{
    QFile file(path);
    // Text mode converts line endings while reading.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    return parse(&file);
}

void QTorParser::refuse(const QString &message)
{
    QMessageBox::information(m_formWidget, tr("Quillary"), message);
}

bool QTorParser::parse(QIODevice *device)
{
    // The form is cleared first, so any refusal below returns with an empty form and hasForm()
    // false.
    clearForm();

    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    // Namespace processing is on; on a syntax error, its line and column go into the message.
    if (!document.setContent(device, true, &error, &line, &column)) {
        refuse(tr("Parse error at line %1, column %2:\n%3").arg(QString::number(line), QString::number(column), error));
        return false;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("xdma")) {
        refuse(tr("The file is not an XDMA file."));
        return false;
    }
    const QString version = QStringLiteral("version");
    // A missing version attribute is accepted; any value other than "1.0" is refused.
    if (root.hasAttribute(version) && root.attribute(version) != QLatin1String("1.0")) {
        refuse(tr("The file is not an XDMA version 1.0 file."));
        return false;
    }

    const auto *file = qobject_cast<QFileDevice *>(device);
    // A device that is not a file leaves the path empty.
    m_config->setPath(file ? file->fileName() : QString());
    // A missing "config" element gives a null element, whose attributes read as empty strings.
    const QDomElement config = root.firstChildElement(QStringLiteral("config"));
    m_config->setType(config.attribute(QStringLiteral("type")));
    m_config->setVersion(config.attribute(QStringLiteral("version")));
    m_config->setDescription(config.attribute(QStringLiteral("description")));

    m_row = 0;
    auto *title = new QLabel(m_formWidget);
    title->setAutoFillBackground(true);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setText(
        QStringLiteral("<font color='#0000AA' size='+1'>%1</font>").arg(m_config->displayName().toHtmlEscaped()));
    // The title spans the three field columns of row 0, so fields start at row 1.
    m_layout->addWidget(title, m_row, 0, 1, 3);
    ++m_row;

    for (QDomElement widget = root.firstChildElement(QStringLiteral("widget")); !widget.isNull();
         widget = widget.nextSiblingElement(QStringLiteral("widget")))
        addField(widget);

    // Two expanding spacers keep the rows at the top left of the form.
    m_layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding), m_row, 0, 1, 3);
    // This spacer sits in column 4, right of the field columns, spanning every row used so far;
    // the one above fills the row below the last field.
    m_layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding), 0, 4, m_row, 1);
    ++m_row;

    // -1 restores the style's default spacing.
    m_layout->setSpacing(-1);
    // The constructor may already have installed the layout, and then setting it again is skipped.
    if (m_formWidget->layout() != m_layout)
        m_formWidget->setLayout(m_layout);
    m_hasForm = true;
    return true;
}

void QTorParser::addField(const QDomElement &element)
{
    const FormElementKind kind =
        formElementKind(element.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement")));
    const QString label = childText(element, QStringLiteral("label"));
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // Runs of white space, line breaks included, collapse to single spaces, so the description
    // reads as one line in tool tips.
    const QString description =
        childText(element, QStringLiteral("description")).replace(whiteSpace, QStringLiteral(" "));
    const QString tag = childText(element, QStringLiteral("tag_name"));
    const QDomElement value = element.firstChildElement(QStringLiteral("value"));
    const QString autofill = value.attribute(QStringLiteral("autofill"));
    // Only the exact text "true" turns autoclear on.
    const bool autoclear = value.attribute(QStringLiteral("autoclear")) == QLatin1String("true");
    const bool readOnly = accessFlag(element, QStringLiteral("readonly"));
    const bool hidden = accessFlag(element, QStringLiteral("hidden"));
    const bool mandatory = accessFlag(element, QStringLiteral("mandatory"));

    // Created without a parent; adding it to the layout reparents it to the form widget.
    auto *fieldLabel = new QLabel;
    fieldLabel->setAutoFillBackground(true);
    fieldLabel->setText(label);
    m_layout->addWidget(fieldLabel, m_row, 0, Qt::AlignRight | Qt::AlignVCenter);

    auto *box = new QCheckBox(m_formWidget);
    m_layout->addWidget(box, m_row, 1, Qt::AlignHCenter | Qt::AlignVCenter);
    // The user cannot toggle a mandatory field's box.
    if (mandatory)
        box->setEnabled(false);

    // The label's help shows the tag and the autofill source; the input's help shows the
    // description.
    const QString tagHelp = tr("Tag: ") + tag + tr("\nAutofill: ") + autofill;
    fieldLabel->setToolTip(tagHelp);
    fieldLabel->setStatusTip(tagHelp);
    fieldLabel->setWhatsThis(tagHelp);

    // createInput() always returns a widget, a placeholder label for Other, so the row always has
    // an input.
    QWidget *input = createInput(element, kind, readOnly);
    input->setToolTip(description);
    input->setStatusTip(description);
    input->setWhatsThis(description);
    m_layout->addWidget(input, m_row, 2);
    ++m_row;

    // Hidden fields keep their row and their record; only their three widgets are hidden.
    if (hidden) {
        fieldLabel->hide();
        box->hide();
        input->hide();
    }

    // Records are appended in the order the fields appear in the document, each holding its input,
    // element and box.
    FormField field(input, element, box, mandatory, autofill);
    field.autoclearFlag = autoclear;
    m_fields->append(field);
}

QWidget *QTorParser::createInput(const QDomElement &element, FormElementKind kind, bool readOnly)
{
    const Settings settings(element);
    const QString valueText = childText(element, QStringLiteral("value"));
    switch (kind) {
    case FormElementKind::LineEdit: {
        auto *edit = new QLineEdit;
        // A maxlength that is 0, negative or unreadable keeps the line edit's own limit.
        if (const int length = settings.integer("maxlength", 0); length > 0)
            edit->setMaxLength(length);
        edit->setReadOnly(readOnly);
        edit->setText(valueText);
        if (m_window)
            connect(edit, &QLineEdit::textChanged, m_window, &MainWindow::formChanged);
        return edit;
    }
    case FormElementKind::SpinBox: {
        auto *spin = new QSpinBox;
        // Absent limits leave the whole int range; a limit that is present but unreadable becomes
        // 0.
        spin->setMinimum(settings.integer("minvalue", std::numeric_limits<int>::min()));
        spin->setMaximum(settings.integer("maxvalue", std::numeric_limits<int>::max()));
        // A step that is 0, negative or unreadable becomes 1.
        spin->setSingleStep(std::max(1, settings.integer("singlestep", 1)));
        spin->setPrefix(settings.text("prefix"));
        spin->setSuffix(settings.text("suffix"));
        // Default text that cannot be read gives 0, which the box then clamps into its range.
        spin->setValue(valueText.toInt(nullptr, 10));
        spin->setReadOnly(readOnly);
        if (m_window)
            connect(spin, &QSpinBox::valueChanged, m_window, &MainWindow::formChanged);
        return spin;
    }
    case FormElementKind::DoubleSpinBox: {
        auto *spin = new QDoubleSpinBox;
        spin->setMinimum(settings.decimal("minvalue", std::numeric_limits<double>::lowest()));
        spin->setMaximum(settings.decimal("maxvalue", std::numeric_limits<double>::max()));
        // An absent, zero or unreadable step becomes 0.0001.
        const double step = settings.decimal("singlestep", 0.0);
        // The spin box itself refuses a negative step and keeps its own.
        spin->setSingleStep(step == 0.0 ? 0.0001 : step);
        // Four decimals unless the template gives another count.
        spin->setDecimals(settings.integer("decimals", 4));
        spin->setPrefix(settings.text("prefix"));
        spin->setSuffix(settings.text("suffix"));
        spin->setValue(valueText.toDouble());
        spin->setReadOnly(readOnly);
        if (m_window)
            connect(spin, &QDoubleSpinBox::valueChanged, m_window, &MainWindow::formChanged);
        return spin;
    }
    case FormElementKind::ComboBox: {
        auto *combo = new QComboBox;
        // Each "item" element adds an entry shown with its text and carrying its "value" attribute
        // as item data.
        for (QDomElement item = settings.conf.firstChildElement(QStringLiteral("item")); !item.isNull();
             item = item.nextSiblingElement(QStringLiteral("item")))
            combo->addItem(item.text(), item.attribute(QStringLiteral("value")));
        // A default that matches no entry exactly gives index -1, so nothing is selected.
        combo->setCurrentIndex(combo->findText(valueText, Qt::MatchExactly | Qt::MatchCaseSensitive));
        // Editable combo boxes complete what is typed from their entries.
        combo->setEditable(true);
        if (m_window) {
            connect(combo, &QComboBox::textHighlighted, m_window, &MainWindow::formChanged);
            connect(combo, &QComboBox::editTextChanged, m_window, &MainWindow::formChanged);
        }
        return combo;
    }
    case FormElementKind::TextEdit: {
        const QDomElement type = element.firstChildElement(QStringLiteral("type"));
        // The text box's default is read from "type"/"value", not from the field's own "value"
        // element.
        auto *edit = new QTextEdit(childText(type, QStringLiteral("value")));
        edit->setReadOnly(readOnly);
        if (m_window)
            connect(edit, &QTextEdit::textChanged, m_window, &MainWindow::formChanged);
        return edit;
    }
    case FormElementKind::DateTimeEdit: {
        // Date and time inputs start at formNow(), whatever the template's default.
        auto *edit = new QDateTimeEdit(formNow());
        edit->setReadOnly(readOnly);
        if (m_window)
            connect(edit, &QDateTimeEdit::dateTimeChanged, m_window, &MainWindow::formChanged);
        return edit;
    }
    case FormElementKind::DateEdit: {
        auto *edit = new QDateEdit(formNow().date());
        edit->setReadOnly(readOnly);
        if (m_window)
            connect(edit, &QDateEdit::dateChanged, m_window, &MainWindow::formChanged);
        return edit;
    }
    case FormElementKind::TimeEdit: {
        auto *edit = new QTimeEdit(formNow().time());
        edit->setReadOnly(readOnly);
        if (m_window)
            connect(edit, &QTimeEdit::timeChanged, m_window, &MainWindow::formChanged);
        return edit;
    }
    case FormElementKind::Files: {
        auto *box = new QVXUploadBox(m_formWidget);
        box->setMinimumHeight(100);
        box->setMaxFiles(settings.integer("maxfiles", 0));
        if (const QString filters = settings.text("filters"); !filters.isEmpty())
            box->setFilter(filters);
        if (m_window)
            connect(box, &QVXUploadBox::listChanged, m_window, &MainWindow::formChanged);
        return box;
    }
    case FormElementKind::Graphics: {
        auto *graphics = new QVXGrphAnnotation(m_formWidget);
        graphics->setMainWindow(m_window);
        if (m_window) {
            connect(graphics, &QVXGrphAnnotation::annotationChanged, m_window,
                    qOverload<bool>(&MainWindow::onAnnotationChanged));
            connect(graphics, &QVXGrphAnnotation::reloadRequest, m_window, &MainWindow::reopen);
            connect(graphics, &QVXGrphAnnotation::loadNextRequest, m_window, &MainWindow::next);
            connect(graphics, &QVXGrphAnnotation::loadPrevRequest, m_window, &MainWindow::prev);
        }
        // Only the environment is taken from the default; the annotation
        // itself comes from a sidecar or a reset.
        QDomDocument gobjects;
        // The default is parsed as XML without namespaces; text that does not parse leaves the
        // environment unset.
        if (gobjects.setContent(valueText, false))
            graphics->setEnvironment(gobjects.documentElement().attribute(QStringLiteral("environment")));
        return graphics;
    }
    case FormElementKind::Other:
        break;
    }
    // Reached by Other and by any kind the switch does not list.
    return new QLabel(tr("*** Unknown Widget ***"));
}

void QTorParser::clearForm()
{
    m_fields->clear();
    m_hasForm = false;
    // The children list is a copy taken before reparenting changes it, and it is walked from the
    // end.
    const QObjectList children = m_formWidget->children();
    for (qsizetype i = children.size() - 1; i >= 0; --i) {
        // Children that are not widgets, such as the grid layout itself, stay, so the next build
        // reuses the same layout.
        auto *widget = qobject_cast<QWidget *>(children.at(i));
        if (!widget)
            continue;
        // Deleted later, not now: the form may be rebuilt from inside a
        // signal of one of these very widgets.
        widget->hide();
        widget->setParent(m_retired.get());
        widget->deleteLater();
    }
    // Taking items from the layout deletes its spacers and item wrappers; the widgets were already
    // moved away.
    while (QLayoutItem *item = m_layout->takeAt(0))
        delete item;
}
