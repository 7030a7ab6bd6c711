#include "qtorparser.h"

#include "safeinput.h"
#include "showntext.h"
#include "templatedocument.h"
#include "templateconfig.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextDocument>

namespace {

QString childText(const QDomElement &element, const QString &name)
{
    return element.firstChildElement(name).text();
}

// Tool tips take text that looks like markup for markup: such a text is
// turned into markup that shows it as it is written.
QString plainTip(const QString &text)
{
    const QString shown = safeinput::shownText(text);
    return Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal) : shown;
}

} // namespace

QTorParser::QTorParser(QWidget *formWidget, FormFieldList *fields, TemplateConfig *config)
    : m_fields(fields)
    , m_config(config)
    , m_formWidget(formWidget)
{
    m_layout = new QGridLayout(m_formWidget);
}

QTorParser::~QTorParser()
{
    clearForm();
}

int QTorParser::findTemplate(const TemplateHeaderList &headers, const QString &type, const QString &version,
                             const QString &fileName)
{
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
    QDomDocument document;
    if (!check(path, &document))
        return false;
    build(document, path);
    return true;
}

bool QTorParser::check(const QString &path, QDomDocument *document)
{
    if (!QFileInfo::exists(path))
        return false;
    // A named pipe or device named as the template would block the program
    // or never end.
    const safeinput::FileBytes read = safeinput::readRegularFile(path);
    if (!read.error.isEmpty()) {
        refuse(tr("The template %1 cannot be read: %2.").arg(path, read.error));
        return false;
    }
    return check(read.bytes, path, document);
}

void QTorParser::refuse(const QString &message)
{
    QMessageBox box(QMessageBox::Information, tr("Quillary"), message, QMessageBox::Ok, m_formWidget);
    // Parse errors quote the file.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool QTorParser::parse(QIODevice *device)
{
    const auto *file = qobject_cast<QFileDevice *>(device);
    const QString path = file ? file->fileName() : QString();
    QDomDocument document;
    if (!check(device->read(safeinput::kMaxDocumentBytes), path, &document))
        return false;
    build(document, path);
    return true;
}

bool QTorParser::check(const QByteArray &text, const QString &path, QDomDocument *document)
{
    if (const QString problem = safeinput::xmlNestingProblem(text); !problem.isEmpty()) {
        refuse(tr("The template cannot be read: %1.").arg(problem));
        return false;
    }
    QString error;
    int line = 0;
    int column = 0;
    if (!document->setContent(text, true, &error, &line, &column)) {
        refuse(tr("Parse error at line %1, column %2:\n%3").arg(QString::number(line), QString::number(column), error));
        return false;
    }
    const QDomElement root = document->documentElement();
    if (root.tagName() != QLatin1String("xdma")) {
        refuse(tr("The file is not an XDMA file."));
        return false;
    }
    const QString version = QStringLiteral("version");
    if (root.hasAttribute(version) && root.attribute(version) != QLatin1String("1.0")) {
        refuse(tr("The file is not an XDMA version 1.0 file."));
        return false;
    }

    // Two fields of one tag (or both without) would read each other's value
    // back from a sidecar.
    if (const QString shared = sharedTagsText(sharedTags(*document)); !shared.isEmpty()) {
        refuse(tr("The template %1 is not loaded: every field needs a tag name of its own, which names its value "
                  "in the metadata files.\n%2\nGive each of them its own tag name in the template editor.")
                   .arg(QDir::toNativeSeparators(path), shared));
        return false;
    }
    return true;
}

void QTorParser::build(const QDomDocument &document, const QString &path)
{
    clearForm();
    const QDomElement root = document.documentElement();
    m_config->setPath(path);
    const QDomElement config = root.firstChildElement(QStringLiteral("config"));
    m_config->setType(config.attribute(QStringLiteral("type")));
    m_config->setVersion(config.attribute(QStringLiteral("version")));
    m_config->setDescription(config.attribute(QStringLiteral("description")));

    m_row = 0;
    // Built hidden and shown once: an input added to a shown form is shown
    // on its own later, and each such show lays out the whole grid again.
    const bool shown = m_formWidget->isVisible();
    if (shown)
        m_formWidget->hide();
    auto *title = new QLabel(m_formWidget);
    title->setAutoFillBackground(true);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setText(
        QStringLiteral("<font color='#0000AA' size='+1'>%1</font>").arg(safeinput::shownText(m_config->displayName()).toHtmlEscaped()));
    m_layout->addWidget(title, m_row, 0, 1, 3);
    ++m_row;

    int rows = 0;
    for (QDomElement widget = root.firstChildElement(QStringLiteral("widget")); !widget.isNull();
         widget = widget.nextSiblingElement(QStringLiteral("widget"))) {
        addField(widget);
        // Every new input posts events, and an event posted to an object
        // that has one waiting is compared with every waiting event: handed
        // out now and then, the queue stays short and the build linear.
        if (++rows % 128 == 0)
            QCoreApplication::sendPostedEvents();
    }

    // Two expanding spacers keep the rows at the top left of the form.
    m_layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding), m_row, 0, 1, 3);
    m_layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding), 0, 4, m_row, 1);
    ++m_row;

    m_layout->setSpacing(-1);
    if (m_formWidget->layout() != m_layout)
        m_formWidget->setLayout(m_layout);
    if (shown)
        m_formWidget->show();
    m_hasForm = true;
}

void QTorParser::addField(const QDomElement &element)
{
    const FieldSpec spec = fieldSpecOf(element, int(m_fields->size()));
    const FormKindWidgets &kind = formKindWidgets(spec.kind);
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QString description =
        childText(element, QStringLiteral("description")).replace(whiteSpace, QStringLiteral(" "));

    auto *fieldLabel = new QLabel;
    fieldLabel->setAutoFillBackground(true);
    // Template texts are shown as they are written, never as markup.
    fieldLabel->setTextFormat(Qt::PlainText);
    fieldLabel->setText(safeinput::shownText(spec.label));
    m_layout->addWidget(fieldLabel, m_row, 0, Qt::AlignRight | Qt::AlignVCenter);

    auto *box = new QCheckBox(m_formWidget);
    m_layout->addWidget(box, m_row, 1, Qt::AlignHCenter | Qt::AlignVCenter);
    if (spec.mandatory)
        box->setEnabled(false);

    const QString tagHelp =
        tr("Tag: ") + safeinput::shownText(spec.tag) + tr("\nAutofill: ") + safeinput::shownText(spec.autofillTag);
    fieldLabel->setToolTip(plainTip(tagHelp));
    fieldLabel->setStatusTip(tagHelp);
    fieldLabel->setWhatsThis(plainTip(tagHelp));

    QWidget *input = kind.create(InputSpec{element, m_formWidget, accessFlag(element, QStringLiteral("readonly"))});
    kind.watch(input, this, int(m_fields->size()));
    input->setToolTip(plainTip(description));
    input->setStatusTip(safeinput::shownText(description));
    input->setWhatsThis(plainTip(description));
    m_layout->addWidget(input, m_row, 2);
    // The row under it stays empty, and takes no room, until the input has
    // something to say of its value.
    setNoteRow(input, m_row + 1);
    m_row += 2;

    if (spec.hidden) {
        fieldLabel->hide();
        box->hide();
        input->hide();
    }

    FormField field(input, element, box, spec.mandatory, spec.autofillTag);
    field.autoclearFlag = spec.autoclear;
    m_fields->append(field);
}

void QTorParser::clearForm()
{
    m_fields->clear();
    m_hasForm = false;
    while (QLayoutItem *item = m_layout->takeAt(0))
        delete item;
    // The grid goes behind the rows among the form's children, so that each
    // row leaves from the front of that list, which costs nothing; from
    // anywhere else every leaving child moves or searches all the others.
    m_layout->setParent(nullptr);
    m_layout->setParent(m_formWidget);
    const QObjectList children = m_formWidget->children();
    // The old rows go into one hidden widget of the same window, deleted
    // later, not now: the form may be rebuilt from inside a signal of one of
    // these very widgets. Within one window a move is cheap; moving each
    // widget to another window walks that window's whole focus chain, and
    // deleting each on its own searches all the posted events, both for
    // every widget of the form.
    QWidget *retired = nullptr;
    for (QObject *child : children) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget)
            continue;
        if (!retired) {
            retired = new QWidget(m_formWidget);
            retired->hide();
        }
        widget->setParent(retired);
    }
    if (retired)
        retired->deleteLater();
}
