// The sidecar document: files, loading and saving, and the item dialect.
// The tag dialect is in qtorxmldata_tags.cpp.
#include "qtorxmldata.h"

#include "qtorxmldata_p.h"
#include "sidecarname.h"
#include "safeinput.h"
#include "templateconfig.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif


namespace sidecar {

QString xmlSafe(const QString &text)
{
    auto allowed = [](char32_t c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
            || (c >= 0x10000 && c <= 0x10FFFF);
    };
    QString out;
    out.reserve(text.size());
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

void writeKept(QXmlStreamWriter &writer, const FormValues &values)
{
    for (const QDomElement &element : values.keptElements())
        writeElement(writer, element);
}

} // namespace sidecar

using namespace sidecar;

namespace {

const QString kItemRoot = QStringLiteral("xdma_data");
const QString kTagRoot = QStringLiteral("image");

// A save's temporary file: the sidecar's name, six random letters or digits
// and an ending no one else gives a file, so that what a save cut short
// leaves is known for ours.
QString temporarySaveName(const QString &sidecar)
{
    static const char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = sidecar + QLatin1Char('.');
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kCharacters[QRandomGenerator::global()->bounded(int(sizeof kCharacters) - 1)]);
    return name + QStringLiteral(".quillary-save");
}

// The text is on the disk before it takes the sidecar's name.
bool syncToDisk(QFile &file)
{
#ifdef Q_OS_UNIX
    return ::fsync(file.handle()) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

// The text of an element, as QDomElement::text gives it; a value of one
// text or CDATA node (a graphics field of many megabytes) is shared, not copied.
QString elementText(const QDomElement &element)
{
    const QDomNode only = element.firstChild();
    if (!only.isNull() && only.nextSibling().isNull() && (only.isText() || only.isCDATASection()))
        if (QString text = only.nodeValue(); !text.isEmpty())
            return text;
    return element.text();
}

// Attributes of a date element as numbers: missing or not a number gives 0.
int numberAttribute(const QDomElement &element, const char *name)
{
    return element.attribute(QString::fromLatin1(name)).toInt(nullptr, 10);
}

// The item dialect keeps a date kind as numbers in attributes.
void writeDateElement(QXmlStreamWriter &writer, const ItemDate &item, const QVariant &value)
{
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

// What a date element holds as the text form of the kind; null when it
// makes no valid date, time or both, as the kind keeps.
QString dateElementText(const ItemDate &item, const QDomElement &element)
{
    const QDate date(numberAttribute(element, "year"), numberAttribute(element, "month"),
                     numberAttribute(element, "day"));
    const QTime time(numberAttribute(element, "hour"), numberAttribute(element, "minute"),
                     numberAttribute(element, "second"));
    if ((item.date && !date.isValid()) || (item.time && !time.isValid()))
        return QString();
    if (item.date && item.time)
        return dateTimeText(QDateTime(date, time));
    return item.date ? dateText(date) : timeText(time);
}

// The moment a date kind's text form holds, as a variant the date element's
// writer reads its parts from.
QVariant momentOfText(const ItemDate &item, const QString &text)
{
    if (item.date && item.time)
        return QDateTime::fromString(text, Qt::ISODate);
    if (item.date)
        return QDate::fromString(text, Qt::ISODate);
    return QTime::fromString(text, Qt::ISODate);
}

} // namespace

QTorXmlData::QTorXmlData(TemplateConfig *config, bool useTagDialect)
    : m_config(config)
    , m_useTagDialect(useTagDialect)
{
}

QTorXmlData::~QTorXmlData() = default;

QString QTorXmlData::dataFileName(const QString &path)
{
    return isSidecarPath(path) ? path : sidecarPath(path);
}

bool QTorXmlData::save(const QString &path, const FormValues &values)
{
    m_lastSave = SaveResult::Failed;
    m_lastError.clear();
    if (path.isEmpty()) {
        m_lastError = tr("no image is chosen");
        return false;
    }
    const QString sidecar = dataFileName(path);
    if (const QString reason = unwritableReason(sidecar); !reason.isEmpty()) {
        m_lastError = reason;
        return false;
    }
    TemplateIdentity stored;
    if (const QString reason = inspect(sidecar, stored); !reason.isEmpty()) {
        if (!m_replaceQuestion || !m_replaceQuestion(sidecar, reason)) {
            m_lastSave = SaveResult::Declined;
            m_lastError = reason;
            return false;
        }
    } else if (const QString other = otherTemplateReason(stored); !other.isEmpty()) {
        // Read into a form it does not belong to, the file would come back
        // as this template's, its own identity gone.
        if (!m_otherTemplateQuestion || !m_otherTemplateQuestion(sidecar, other)) {
            m_lastSave = SaveResult::Declined;
            m_lastError = other;
            return false;
        }
    }
    removeLeftoverSaves(QFileInfo(sidecar).absolutePath());
    if (!writeAtomically(sidecar, values))
        return false;
    m_lastSave = SaveResult::Saved;
    return true;
}

bool QTorXmlData::writeAtomically(const QString &sidecar, const FormValues &values)
{
    // The new text goes to a temporary file beside the sidecar that replaces
    // it only once it is complete on disk, so a failed write leaves the old
    // one whole. The name is one that nothing stands at yet: never a file,
    // or a link, of someone else's.
    QFile file;
    bool opened = false;
    for (int attempt = 0; attempt < 16 && !opened; ++attempt) {
        file.setFileName(temporarySaveName(sidecar));
        opened = file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text);
    }
    if (!opened) {
        m_lastError = file.errorString();
        return false;
    }
    const auto abandon = [this, &file] {
        if (m_lastError.isEmpty())
            m_lastError = file.errorString();
        // Closing may fail once more (what is buffered still does not fit);
        // the file goes all the same.
        file.close();
        QFile::remove(file.fileName());
        return false;
    };
    if (const QFileInfo old(sidecar); old.isFile())
        file.setPermissions(old.permissions());
    if (!saveToDevice(&file, values) || !file.flush() || !syncToDisk(file))
        return abandon();
    file.close();
    if (file.error() != QFileDevice::NoError)
        return abandon();
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(file.fileName()).toStdString()),
                            std::filesystem::path(QFile::encodeName(sidecar).toStdString()), error);
    if (error) {
        m_lastError = QString::fromLocal8Bit(error.message().c_str());
        return abandon();
    }
    return true;
}

bool QTorXmlData::isLeftoverOfSave(const QString &fileName)
{
    static const QRegularExpression ours(QStringLiteral(R"(^.+\.(?i:qix)\.[A-Za-z0-9]{6}\.quillary-save$)"));
    static const QRegularExpression qtForm(QStringLiteral(R"(^.+\.(?i:qix)\.([A-Za-z]{6})$)"));
    // Random letters that read as a word ("backup", "Backup", "BACKUP") are
    // taken for a name the user gave.
    static const QRegularExpression word(QStringLiteral("^([a-z]{6}|[A-Z]{6}|[A-Z][a-z]{5})$"));
    if (ours.match(fileName).hasMatch())
        return true;
    const QRegularExpressionMatch old = qtForm.match(fileName);
    return old.hasMatch() && !word.match(old.captured(1)).hasMatch();
}

void QTorXmlData::removeLeftoverSaves(const QString &folder)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Once a minute at most: a batch saves into the same folder many times.
    if (const auto last = m_leftoversLookedFor.constFind(folder);
        last != m_leftoversLookedFor.constEnd() && last->secsTo(now) < kLeftoverSeconds)
        return;
    m_leftoversLookedFor.insert(folder, now);
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.qix.*")},
                                                           QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &file : files) {
        // A file written to within the minute may be a save of another
        // program's window that is still under way.
        if (isLeftoverOfSave(file.fileName())
            && file.fileTime(QFileDevice::FileModificationTime).secsTo(now) >= kLeftoverSeconds)
            QFile::remove(file.absoluteFilePath());
    }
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

bool QTorXmlData::saveToDevice(QIODevice *device, const FormValues &values)
{
    if (m_useTagDialect)
        writeTagDocument(values);
    else
        writeXdmaData(values);
    // What could not be read back is not written.
    if (m_text.size() > safeinput::kMaxDocumentBytes) {
        m_lastError = tr("the metadata would take %1 MiB, more than the %2 MiB this program reads back")
                          .arg(double(m_text.size()) / (1 << 20), 0, 'f', 1)
                          .arg(safeinput::kMaxDocumentBytes >> 20);
        return false;
    }
    return device && device->write(m_text) == m_text.size();
}

void QTorXmlData::writeXdmaData(const FormValues &values)
{
    QBuffer buffer(&m_text);
    QXmlStreamWriter writer;
    startDocument(writer, buffer, kItemRoot);
    writer.writeStartElement(kItemRoot);

    writer.writeEmptyElement(QStringLiteral("config"));
    writeAttribute(writer, QStringLiteral("type"), m_config->type());
    writeAttribute(writer, QStringLiteral("version"), m_config->version());
    writeAttribute(writer, QStringLiteral("description"), m_config->description());
    writeAttribute(writer, QStringLiteral("filename"), m_config->fileName());

    for (qsizetype i = 0; i < values.size(); ++i) {
        const FieldSpec &field = values.spec(i);
        const FormKind &kind = field.adapter();
        writer.writeStartElement(QStringLiteral("item"));
        writeAttribute(writer, QStringLiteral("type"), field.kindName);
        writer.writeTextElement(QStringLiteral("name"), xmlSafe(field.tag));
        writer.writeStartElement(QStringLiteral("value"));
        if (kind.itemDate)
            writeDateElement(writer, *kind.itemDate, momentOfText(*kind.itemDate, values.text(i)));
        else if (kind.kind != FormElementKind::Other)
            writeCData(writer, values.text(i));
        writer.writeEndElement();
        if (const QString dbValue = values.dbValue(i); !dbValue.isEmpty()) {
            writer.writeStartElement(QStringLiteral("dbvalue"));
            writeCData(writer, dbValue);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writeKept(writer, values);
    writer.writeEndElement();
    writer.writeEndDocument();
}

bool QTorXmlData::load(const QString &path, FormValues &values, bool skipTemplateCheck, const QList<bool> &keep)
{
    // What was kept of another file goes: whatever is read now brings its own.
    values.clearKept();
    values.autoclear();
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
    const bool read = root.tagName() == kItemRoot ? readItems(root, values, skipTemplateCheck, keep)
                                                  : readTags(root, values, skipTemplateCheck, keep);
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
    if (const QString problem = safeinput::xmlNestingProblem(text); !problem.isEmpty())
        return problem;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(text, true, &message, &line, &column))
        return tr("it is not well-formed XML (line %1, column %2: %3)").arg(line).arg(column).arg(message);
    const QDomElement root = document.documentElement();
    if (root.tagName() == kTagRoot)
        return QString();
    if (root.tagName() != kItemRoot)
        return tr("its root element \"%1\" is not one of a metadata file").arg(root.tagName());
    const QString version = QStringLiteral("version");
    if (root.hasAttribute(version) && root.attribute(version) != QLatin1String("1.0"))
        return tr("it is of version \"%1\", which this program does not read").arg(root.attribute(version));
    return QString();
}

QString QTorXmlData::unreadableReason(const QString &sidecarPath)
{
    TemplateIdentity unused;
    return inspect(sidecarPath, unused);
}

QString QTorXmlData::inspect(const QString &sidecarPath, TemplateIdentity &identity)
{
    identity = TemplateIdentity();
    const QFileInfo info(sidecarPath);
    // What is not a regular file is no sidecar to lose; saving refuses it.
    if (!info.exists() || !info.isFile())
        return QString();
    const safeinput::FileBytes read = safeinput::readRegularFile(sidecarPath);
    if (!read.error.isEmpty())
        return read.error;
    QDomDocument document;
    const QString reason = parseSidecar(read.bytes, document);
    if (reason.isEmpty())
        identity = identityOf(document.documentElement());
    return reason;
}

QString QTorXmlData::otherTemplateReason(const TemplateIdentity &identity) const
{
    // A template saved under another file name keeps its type and version,
    // and the sidecars it wrote are still its own.
    if (identity.type.isEmpty()
        || (identity.type.compare(m_config->type(), Qt::CaseInsensitive) == 0
            && identity.version.compare(m_config->version(), Qt::CaseInsensitive) == 0))
        return QString();
    return tr("it belongs to the template of type \"%1\", version \"%2\", not to this form's of type \"%3\", "
              "version \"%4\"")
        .arg(identity.type, identity.version, m_config->type(), m_config->version());
}

bool QTorXmlData::readXdmaData(QIODevice *device, FormValues &values, bool skipTemplateCheck,
                               const QList<bool> &keep)
{
    values.clearKept();
    values.autoclear();
    m_text = device->read(safeinput::kMaxDocumentBytes);
    QDomDocument document;
    if (!parseSidecar(m_text, document).isEmpty() || document.documentElement().tagName() != kItemRoot)
        return false;
    return readItems(document.documentElement(), values, skipTemplateCheck, keep);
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

bool QTorXmlData::readItems(const QDomElement &root, FormValues &values, bool skipTemplateCheck,
                            const QList<bool> &keep)
{
    QDomElement config;
    if (!acceptsTemplate(identityOf(root, &config), skipTemplateCheck))
        return false;

    for (QDomElement item = root.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
        if (item == config)
            continue;
        const QString tag = item.firstChildElement(QStringLiteral("name")).text();
        const int index = values.indexOfTag(tag);
        if (item.tagName() != QLatin1String("item") || index < 0) {
            values.keepElement(item);
            continue;
        }
        if (keeps(keep, index))
            continue;
        const QDomElement value = item.firstChildElement(QStringLiteral("value"));
        const QString text = elementText(value);
        bool fresh = text.isEmpty();
        if (const ItemDate *date = values.spec(index).adapter().itemDate) {
            const QDomElement element = value.firstChildElement(QString::fromLatin1(date->element));
            if (const QString moment = dateElementText(*date, element); !moment.isNull())
                values.setStoredText(index, moment);
            if (date->held(element))
                fresh = false;
        } else {
            values.setStoredText(index, text);
        }
        values.setFresh(index, fresh);
    }
    return true;
}

