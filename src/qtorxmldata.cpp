// The sidecar document: files, loading and saving, and the item dialect.
// The tag dialect is in qtorxmldata_tags.cpp.
#include "qtorxmldata.h"

#include "formfield.h"
#include "qtorxmldata_p.h"
#include "safeinput.h"
#include "templateconfig.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSaveFile>
#include <QXmlStreamWriter>


namespace sidecar {

// Drops every character XML 1.0 does not allow: controls other than tab, newline and carriage
// return, U+FFFE, U+FFFF and lone surrogates. A high surrogate directly followed by a low one is
// copied as a pair, so "a", U+0001, "b" gives "ab", while a high surrogate followed by "x" loses
// the surrogate and keeps the "x".
QString xmlSafe(const QString &text)
{
    auto allowed = [](char32_t c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
            || (c >= 0x10000 && c <= 0x10FFFF);
    };
    QString out;
    out.reserve(text.size());
    // Stepping by QChar means a supplementary character arrives as two halves; the pair branch
    // consumes both by advancing i an extra time.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (!c.isSurrogate() && allowed(c.unicode())) {
            out += c;
        }
    }
    return out;
}

// Truncating the buffer makes every call start a fresh document, so an earlier text in the same
// byte array is replaced. The DOCTYPE names the root element, for example "<!DOCTYPE xdma_data>".
void startDocument(QXmlStreamWriter &writer, QBuffer &buffer, const QString &docType)
{
    buffer.open(QIODevice::WriteOnly | QIODevice::Truncate);
    writer.setDevice(&buffer);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeDTD(QStringLiteral("<!DOCTYPE %1>").arg(docType));
}

void writeCData(QXmlStreamWriter &writer, const QString &text)
{
    writer.writeCDATA(xmlSafe(text));
}

void writeAttribute(QXmlStreamWriter &writer, const QString &name, const QString &value)
{
    writer.writeAttribute(name, xmlSafe(value));
}

// Copies a DOM element and its whole subtree into the stream, with attribute values, CDATA and
// text passed through xmlSafe. Nodes of any other type, such as comments or processing
// instructions, are not written. It calls itself for each child element.
void writeElement(QXmlStreamWriter &writer, const QDomElement &element)
{
    writer.writeStartElement(element.tagName());
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        writeAttribute(writer, attribute.name(), attribute.value());
    }
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            writeElement(writer, child.toElement());
        else if (child.isCDATASection())
            writeCData(writer, child.nodeValue());
        else if (child.isText())
            writer.writeCharacters(xmlSafe(child.nodeValue()));
    }
    writer.writeEndElement();
}

} // namespace sidecar

using namespace sidecar;

namespace {

// The root tag decides the dialect: this one marks the item dialect, kTagRoot the tag dialect.
// Both load and parseSidecar compare against them.
const QString kItemRoot = QStringLiteral("xdma_data");
const QString kTagRoot = QStringLiteral("image");

// Attributes of a date element as numbers: missing or not a number gives 0.
int numberAttribute(const QDomElement &element, const char *name)
{
    // Base-10 parsing means "007" reads as 7, while "12a" or an empty or missing attribute reads
    // as 0.
    return element.attribute(QString::fromLatin1(name)).toInt(nullptr, 10);
}

// The item dialect keeps a date kind as numbers in attributes.
void writeDateElement(QXmlStreamWriter &writer, const ItemDate &item, const QVariant &value)
{
    // The attributes written after writeEmptyElement belong to that empty element. A kind with
    // both parts gets all six attributes. A value that does not convert yields parts that do not
    // form a valid date or time again, so reading it back sets nothing.
    writer.writeEmptyElement(QString::fromLatin1(item.element));
    auto number = [&](const char *name, int n) {
        writer.writeAttribute(QString::fromLatin1(name), QString::number(n));
    };
    if (item.date) {
        const QDate date = value.toDate();
        number("year", date.year());
        number("month", date.month());
        number("day", date.day());
    }
    if (item.time) {
        const QTime time = value.toTime();
        number("hour", time.hour());
        number("minute", time.minute());
        number("second", time.second());
    }
}

// Puts what a date element holds into the field when it makes a valid
// date, time or both, as the kind keeps.
void readDateElement(FormField &field, const ItemDate &item, const QDomElement &element)
{
    // All six numbers are read whatever the kind. A date-only element has no time attributes,
    // giving the valid time 00:00:00, which is then unused. A time-only element gives an invalid
    // date that is never checked.
    const QDate date(numberAttribute(element, "year"), numberAttribute(element, "month"),
                     numberAttribute(element, "day"));
    const QTime time(numberAttribute(element, "hour"), numberAttribute(element, "minute"),
                     numberAttribute(element, "second"));
    // Only the parts the kind keeps must be valid. Otherwise the field keeps whatever autoclear
    // left.
    if ((item.date && !date.isValid()) || (item.time && !time.isValid()))
        return;
    if (item.date && item.time)
        field.setValue(QDateTime(date, time));
    else if (item.date)
        field.setValue(date);
    else
        field.setValue(time);
}

} // namespace

// The form widget, field list and template config are held as plain pointers and never deleted
// here, so they must outlive this object.
QTorXmlData::QTorXmlData(QWidget *formWidget, FormFieldList *fields, TemplateConfig *config, bool useTagDialect)
    : m_formWidget(formWidget)
    , m_fields(fields)
    , m_config(config)
    , m_useTagDialect(useTagDialect)
{
}

QTorXmlData::~QTorXmlData() = default;

// The holder document and its "kept" root are made on first use. importNode copies deeply, so the
// element outlives the parsed document it came from. Elements stay in the order they were met.
void QTorXmlData::keepForeign(const QDomElement &element)
{
    if (!m_foreign) {
        m_foreign = std::make_unique<QDomDocument>();
        m_foreign->appendChild(m_foreign->createElement(QStringLiteral("kept")));
    }
    m_foreign->documentElement().appendChild(m_foreign->importNode(element, true));
}

// Kept elements are written back unchanged, after the items.
void QTorXmlData::writeForeign(QXmlStreamWriter &writer) const
{
    if (!m_foreign)
        return;
    const QDomElement kept = m_foreign->documentElement();
    for (QDomElement child = kept.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        writeElement(writer, child);
}

// "photo.jpg" gives "photo.jpg.qix", while "photo.QIX" is returned as it is because the suffix
// test ignores case.
QString QTorXmlData::dataFileName(const QString &path)
{
    if (path.endsWith(QLatin1String(".qix"), Qt::CaseInsensitive))
        return path;
    return path + QStringLiteral(".qix");
}

// m_lastSave starts as Failed, so every early return reports failure. Only a refused or unasked
// replacement question turns it into Declined.
bool QTorXmlData::save(const QString &path)
{
    m_lastSave = SaveResult::Failed;
    m_lastError.clear();
    if (path.isEmpty()) {
        m_lastError = tr("no image is chosen");
        return false;
    }
    const QString sidecar = dataFileName(path);
    // Links and special files are refused before anything about their content is asked.
    if (const QString reason = unwritableReason(sidecar); !reason.isEmpty()) {
        m_lastError = reason;
        return false;
    }
    if (const QString reason = unreadableReason(sidecar); !reason.isEmpty()) {
        // With no replace question set, an existing sidecar that cannot be read is never
        // overwritten.
        if (!m_replaceQuestion || !m_replaceQuestion(sidecar, reason)) {
            m_lastSave = SaveResult::Declined;
            m_lastError = reason;
            return false;
        }
    }
    // The new text goes to a temporary file that replaces the sidecar only
    // once it is complete, so a failed write leaves the old one whole.
    QSaveFile file(sidecar);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        m_lastError = file.errorString();
        return false;
    }
    // The buffer is flushed here, where a failure shows: the commit that
    // would flush it on closing does not look at that outcome.
    if (!saveToDevice(&file) || !file.flush() || file.error() != QFileDevice::NoError) {
        m_lastError = file.errorString();
        // Discards the temporary file, so the old sidecar stays untouched.
        file.cancelWriting();
        return false;
    }
    // The commit is what puts the new file in place of the sidecar. Its failure also leaves the
    // old one.
    if (!file.commit()) {
        m_lastError = file.errorString();
        return false;
    }
    m_lastSave = SaveResult::Saved;
    return true;
}

QString QTorXmlData::unwritableReason(const QString &sidecarPath)
{
    const QFileInfo info(sidecarPath);
    // The replacement would go wherever the link points, a file the user
    // was never asked about.
    if (info.isSymLink())
        return tr("%1 is a symbolic link to %2; metadata is never written through a link")
            .arg(sidecarPath, info.symLinkTarget());
    if (const QString kind = safeinput::specialFileKind(sidecarPath); !kind.isEmpty())
        return tr("%1 is %2, not a regular file; metadata is written only as a regular file").arg(sidecarPath, kind);
    return QString();
}

// m_text is rebuilt on every call, even when the device is null. A write shorter than the text
// counts as failure.
bool QTorXmlData::saveToDevice(QIODevice *device)
{
    if (m_useTagDialect)
        writeTagDocument();
    else
        writeXdmaData();
    return device && device->write(m_text) == m_text.size();
}

void QTorXmlData::writeXdmaData()
{
    // The buffer writes into m_text, which startDocument truncates first.
    QBuffer buffer(&m_text);
    QXmlStreamWriter writer;
    startDocument(writer, buffer, kItemRoot);
    writer.writeStartElement(kItemRoot);

    writer.writeEmptyElement(QStringLiteral("config"));
    // The config element records the template identity that readItems later checks with
    // acceptsTemplate.
    writeAttribute(writer, QStringLiteral("type"), m_config->type());
    writeAttribute(writer, QStringLiteral("version"), m_config->version());
    writeAttribute(writer, QStringLiteral("description"), m_config->description());
    writeAttribute(writer, QStringLiteral("filename"), m_config->fileName());

    for (const FormField &field : std::as_const(*m_fields)) {
        const FormKind &kind = field.adapter();
        writer.writeStartElement(QStringLiteral("item"));
        const QDomElement type = field.element.firstChildElement(QStringLiteral("type"));
        // The item's type attribute comes from the "formelement" attribute of the field's template
        // "type" element. It is empty when that element is absent.
        writeAttribute(writer, QStringLiteral("type"), type.attribute(QStringLiteral("formelement")));
        writer.writeTextElement(QStringLiteral("name"), xmlSafe(field.tag()));
        writer.writeStartElement(QStringLiteral("value"));
        // The text is computed even for date kinds because its dbValue is still written below.
        const FieldText value = kind.toText(field.widget);
        if (kind.itemDate)
            writeDateElement(writer, *kind.itemDate, field.value());
        else if (kind.kind != FormElementKind::Other)
            writeCData(writer, value.text);
        writer.writeEndElement();
        if (!value.dbValue.isEmpty()) {
            writer.writeStartElement(QStringLiteral("dbvalue"));
            writeCData(writer, value.dbValue);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writeForeign(writer);
    writer.writeEndElement();
    writer.writeEndDocument();
}

// Every field is reset before reading, so a load that finds nothing still leaves the form cleared.
void QTorXmlData::autoclearAll()
{
    // Whatever is read next brings its own.
    m_foreign.reset();
    for (FormField &field : *m_fields)
        field.autoclear();
}

// A missing path or sidecar gives false with NoSidecar and no signal. Read or parse errors give
// Unreadable and emit sidecarUnreadable. A refused template gives OtherTemplate.
bool QTorXmlData::load(const QString &path, bool keepSelected, bool skipTemplateCheck)
{
    autoclearAll();
    m_lastLoad = LoadResult::NoSidecar;
    m_lastError.clear();
    if (path.isEmpty())
        return false;
    const QString sidecar = dataFileName(path);
    if (!QFileInfo::exists(sidecar))
        return false;

    safeinput::FileBytes file = safeinput::readRegularFile(sidecar);
    if (!file.error.isEmpty())
        return unreadable(sidecar, file.error);
    m_text = std::move(file.bytes);
    QDomDocument document;
    if (const QString reason = parseSidecar(m_text, document); !reason.isEmpty())
        return unreadable(sidecar, reason);

    const QDomElement root = document.documentElement();
    // parseSidecar accepts only the two roots, so any root other than kItemRoot here is kTagRoot.
    const bool read = root.tagName() == kItemRoot ? readItems(root, keepSelected, skipTemplateCheck)
                                                  : readTags(root, keepSelected, skipTemplateCheck);
    m_lastLoad = read ? LoadResult::Loaded : LoadResult::OtherTemplate;
    return read;
}

bool QTorXmlData::unreadable(const QString &sidecarPath, const QString &reason)
{
    m_lastLoad = LoadResult::Unreadable;
    m_lastError = reason;
    emit sidecarUnreadable(sidecarPath, reason);
    return false;
}

QString QTorXmlData::parseSidecar(const QByteArray &text, QDomDocument &document)
{
    // The nesting check runs first, so a document it refuses never reaches the DOM parser.
    if (const QString problem = safeinput::xmlNestingProblem(text); !problem.isEmpty())
        return problem;
    QString message;
    int line = 0;
    int column = 0;
    // Namespace processing is on. The parser's line, column and message go into the reason.
    if (!document.setContent(text, true, &message, &line, &column))
        return tr("it is not well-formed XML (line %1, column %2: %3)").arg(line).arg(column).arg(message);
    const QDomElement root = document.documentElement();
    // The tag dialect is accepted without the version check.
    if (root.tagName() == kTagRoot)
        return QString();
    if (root.tagName() != kItemRoot)
        return tr("its root element \"%1\" is not one of a metadata file").arg(root.tagName());
    const QString version = QStringLiteral("version");
    // A missing version is accepted. Any value other than exactly "1.0", such as "1.00", is
    // refused.
    if (root.hasAttribute(version) && root.attribute(version) != QLatin1String("1.0"))
        return tr("it is of version \"%1\", which this program does not read").arg(root.attribute(version));
    return QString();
}

// An empty result means there is nothing to lose: no file, not a regular file, or a sidecar that
// reads and parses.
QString QTorXmlData::unreadableReason(const QString &sidecarPath)
{
    const QFileInfo info(sidecarPath);
    // What is not a regular file is no sidecar to lose; saving refuses it.
    if (!info.exists() || !info.isFile())
        return QString();
    const safeinput::FileBytes read = safeinput::readRegularFile(sidecarPath);
    if (!read.error.isEmpty())
        return read.error;
    QDomDocument document;
    return parseSidecar(read.bytes, document);
}

bool QTorXmlData::readXdmaData(QIODevice *device, bool keepSelected, bool skipTemplateCheck)
{
    autoclearAll();
    // At most kMaxDocumentBytes are read, so a longer input is cut and will usually fail to parse.
    // Unlike load, this path sets no load result and emits nothing.
    m_text = device->read(safeinput::kMaxDocumentBytes);
    QDomDocument document;
    if (!parseSidecar(m_text, document).isEmpty() || document.documentElement().tagName() != kItemRoot)
        return false;
    return readItems(document.documentElement(), keepSelected, skipTemplateCheck);
}

bool QTorXmlData::acceptsTemplate(const TemplateIdentity &identity, bool skipTemplateCheck)
{
    if (skipTemplateCheck || m_config->checkDataFile(identity.type, identity.version, identity.fileName))
        return true;
    // Nothing is read into a form the file does not belong to; whoever
    // switches the form reads the file again afterwards.
    emit otherTemplateNamed(identity.type, identity.version, identity.fileName);
    return false;
}

FormField *QTorXmlData::fieldToRead(const QString &tag, bool keepSelected)
{
    const int index = m_fields->indexOfTag(tag);
    if (index < 0)
        return nullptr;
    FormField &field = (*m_fields)[index];
    if (keepSelected && field.isSelected())
        return nullptr;
    return &field;
}

bool QTorXmlData::readItems(const QDomElement &root, bool keepSelected, bool skipTemplateCheck)
{
    const QDomElement config = root.firstChildElement(QStringLiteral("config"));
    // The identity is lowercased before the check. A missing config element passes three empty
    // strings.
    const TemplateIdentity identity{config.attribute(QStringLiteral("type")).toLower(),
                                    config.attribute(QStringLiteral("version")).toLower(),
                                    config.attribute(QStringLiteral("filename")).toLower()};
    if (!acceptsTemplate(identity, skipTemplateCheck))
        return false;

    for (QDomElement item = root.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
        if (item == config)
            continue;
        const QString tag = item.firstChildElement(QStringLiteral("name")).text();
        // Elements that are not items, and items naming no field of this form, are kept and
        // written back on the next save.
        if (item.tagName() != QLatin1String("item") || m_fields->indexOfTag(tag) < 0) {
            keepForeign(item);
            continue;
        }
        // A selected field under keepSelected is skipped. Its item is not kept, so the next save
        // writes the field's own value instead.
        FormField *field = fieldToRead(tag, keepSelected);
        if (!field)
            continue;
        const QDomElement value = item.firstChildElement(QStringLiteral("value"));
        const QString text = value.text();
        // An empty value text marks the field fresh. Date kinds carry their data in attributes, so
        // their text is empty and held() decides instead. When two items name the same field, the
        // later one wins.
        bool fresh = text.isEmpty();
        const FormKind &kind = field->adapter();
        if (const ItemDate *date = kind.itemDate) {
            const QDomElement element = value.firstChildElement(QString::fromLatin1(date->element));
            readDateElement(*field, *date, element);
            if (date->held(element))
                fresh = false;
        } else {
            kind.fromText(*field, text);
        }
        field->fresh = fresh;
    }
    return true;
}

// Builds one block per field, listing each child of the field's template element as "<tag>text".
// The label is a top-level window that deletes itself on close.
void QTorXmlData::showDebugWindow()
{
    QString text = QStringLiteral("Dom Debug Window\n");
    for (const FormField &field : std::as_const(*m_fields)) {
        for (QDomElement child = field.element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement())
            text += QLatin1Char('<') + child.tagName() + QLatin1Char('>') + child.text() + QLatin1Char('\n');
        text += QStringLiteral("_____________________________________\n\n");
    }
    auto *label = new QLabel(text);
    label->setAttribute(Qt::WA_DeleteOnClose);
    label->setGeometry(0, 25, 512, 1200);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setBackgroundRole(QPalette::Dark);
    label->setAutoFillBackground(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->show();
}
