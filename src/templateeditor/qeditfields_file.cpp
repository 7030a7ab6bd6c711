// The template editor's file side: reading the template into the working
// document and its rows, and saving the document with what the previews hold.
#include "qeditfields.h"

#include "formkindwidgets.h"
#include "questionbox.h"
#include "safeinput.h"
#include "templatedocument.h"
#include "usersettings.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextEdit>

namespace {

// Entries as the preview holds them, against the "item" elements: an item
// whose text and "value" an entry still has is kept as it was, attributes
// and all; entries typed into the preview become plain items.
void putEntries(const QComboBox &combo, QDomElement widget)
{
    QDomDocument document = widget.ownerDocument();
    QDomElement type = widget.firstChildElement(QStringLiteral("type"));
    QDomElement conf = type.firstChildElement(QStringLiteral("type_conf"));
    const QString itemName = QStringLiteral("item");
    const QString valueName = QStringLiteral("value");
    QList<QDomElement> items;
    for (QDomElement item = conf.firstChildElement(itemName); !item.isNull(); item = item.nextSiblingElement(itemName))
        items.append(item);

    auto entryIs = [&](int entry, const QDomElement &item) {
        return item.text() == comboEntryText(combo, entry) && item.attribute(valueName) == combo.itemData(entry).toString();
    };
    bool same = items.size() == combo.count();
    for (int i = 0; same && i < combo.count(); ++i)
        same = entryIs(i, items.at(i));
    if (same)
        return;

    if (conf.isNull())
        conf = type.appendChild(document.createElement(QStringLiteral("type_conf"))).toElement();
    const QDomElement anchor = items.value(0);
    QList<bool> used(items.size(), false);
    for (int i = 0; i < combo.count(); ++i) {
        QDomElement entry;
        for (qsizetype k = 0; k < items.size() && entry.isNull(); ++k) {
            if (!used.at(k) && entryIs(i, items.at(k))) {
                used[k] = true;
                entry = items.at(k).cloneNode(true).toElement();
            }
        }
        if (entry.isNull()) {
            entry = document.createElement(itemName);
            entry.appendChild(document.createTextNode(comboEntryText(combo, i)));
            const QString value = combo.itemData(i).toString();
            if (!value.isEmpty())
                entry.setAttribute(valueName, value);
        }
        if (anchor.isNull())
            conf.appendChild(entry);
        else
            conf.insertBefore(entry, anchor);
    }
    for (QDomElement &item : items)
        conf.removeChild(item);
}

// Text typed into the preview becomes the initial text, escaped, since the
// form reads it as HTML; an untouched preview leaves the element as it was.
void putInitialText(const QTextEdit &edit, QDomElement widget)
{
    if (!edit.document()->isModified())
        return;
    QDomDocument document = widget.ownerDocument();
    QDomElement type = widget.firstChildElement(QStringLiteral("type"));
    QDomElement value = type.firstChildElement(QStringLiteral("value"));
    if (value.isNull())
        value = type.appendChild(document.createElement(QStringLiteral("value"))).toElement();
    while (value.hasChildNodes())
        value.removeChild(value.firstChild());
    const QString html = edit.toPlainText().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br />"));
    value.appendChild(document.createTextNode(html));
}

} // namespace

bool qEditFields::openTemplate(const QString &path)
{
    m_fileName = path;
    readTemplateFile(path);
    markSaved();
    return true;
}

void qEditFields::startEmpty()
{
    m_doc = QDomDocument();
    m_doc.appendChild(m_doc.createElement(QStringLiteral("xdma")));
}

void qEditFields::refuse(const QString &text)
{
    QMessageBox box(QMessageBox::Information, tr("Error."), text, QMessageBox::Ok, this);
    // Parse errors quote the file.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int qEditFields::readTemplateFile(const QString &path)
{
    startEmpty();
    // No template yet, or one that has gone: an empty editor says nothing.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return -1;
    // As the form reads templates: a named pipe or device would block the
    // program or never end.
    const safeinput::FileBytes read = safeinput::readRegularFile(path);
    if (!read.error.isEmpty()) {
        refuse(tr("The template %1 cannot be read: %2.").arg(path, read.error));
        return -1;
    }
    return readTemplateText(read.bytes);
}

int qEditFields::readTemplate(QFile &file)
{
    // Read by its name, as any template is: what an open file is cannot be
    // checked before it blocks.
    file.close();
    const int result = readTemplateFile(file.fileName());
    markSaved();
    return result;
}

int qEditFields::readTemplateText(const QByteArray &text)
{
    // Whatever is refused, the editor holds an empty template, so the rows
    // and the document's fields stay in step.
    startEmpty();
    if (const QString problem = safeinput::xmlNestingProblem(text); !problem.isEmpty()) {
        refuse(tr("The template cannot be read: %1.").arg(problem));
        return -1;
    }
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (!parseTemplateText(text, &document, &error, &line, &column)) {
        refuse(tr("Cannot read file.\nParse error at line %1, column %2:\n%3")
                   .arg(QString::number(line), QString::number(column), error));
        return -1;
    }
    const QDomElement root = document.documentElement();
    const QString version = QStringLiteral("version");
    if (root.tagName() != QLatin1String("xdma")
        || (root.hasAttribute(version) && root.attribute(version) != QLatin1String("1.0")))
        return -2;
    m_doc = document;
    buildRows();
    return 0;
}

QByteArray qEditFields::textToSave() const
{
    return templateXml(documentToSave(), m_doc.doctype());
}

QDomDocument qEditFields::documentToSave() const
{
    QDomDocument copy = m_doc.cloneNode(true).toDocument();
    // The i-th "widget" element is row i's.
    const QList<QDomElement> widgets = widgetElements(copy);
    for (qsizetype i = 0; i < m_rows.size() && i < widgets.size(); ++i) {
        if (const auto *combo = qobject_cast<const QComboBox *>(m_rows.at(i).preview))
            putEntries(*combo, widgets.at(i));
        else if (const auto *edit = qobject_cast<const QTextEdit *>(m_rows.at(i).preview))
            putInitialText(*edit, widgets.at(i));
    }
    return copy;
}

bool qEditFields::saveFileAs()
{
    const QString start = m_fileName.isEmpty() ? QDir::homePath() : m_fileName;
    QFileDialog dialog(this, tr("Save XML File"), start, tr("Quillary XML Data File (*.cix)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("cix"));
    // Asked below about the file that is written (the name may still get
    // ".cix"), and never about one that is not replaced at all.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const QString name = dialog.selectedFiles().constFirst();
    if (name.isEmpty())
        return false;
    const QString path = templatePath(name);
    if (QFileInfo(path).isFile() && safeinput::replaceRefusal(path).isEmpty()) {
        QMessageBox box(QMessageBox::Question, tr("Save XML File"),
                        tr("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path)),
                        QMessageBox::NoButton, this);
        box.setTextFormat(Qt::PlainText);
        if (!askToProceed(box, tr("&Yes"), tr("&No")))
            return false;
    }
    return writeTemplate(path);
}

QString qEditFields::templatePath(const QString &name)
{
    QString path = name;
    if (!path.toLower().endsWith(QLatin1String(".cix")))
        path += QLatin1String(".cix");
    return QFileInfo(path).absoluteFilePath();
}

bool qEditFields::writeTemplate(const QString &name)
{
    const QString path = templatePath(name);
    if (const QString shared = sharedTagsText(sharedTags(m_doc)); !shared.isEmpty()) {
        tellSaveFailed(tr("The template was not saved: every field needs a tag name of its own, which names its "
                          "value in the metadata files.\n%1\nGive each of them its own tag name with Edit.")
                           .arg(shared));
        return false;
    }
    QString error = safeinput::replaceRefusal(path);
    if (!error.isEmpty())
        error = tr("%1; a template is saved only as a regular file, never through a link or over a special file")
                    .arg(error);
    const QByteArray text = textToSave();
    if (!error.isEmpty() || !saveTemplateFile(path, text, &error)) {
        tellSaveFailed(tr("The template could not be saved as %1:\n%2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    m_fileName = path;
    m_savedText = text;
    UserSettings().setValue(SettingsKey::LastConfigFile, path);
    showFileNameInRows();
    emit refreshMain();
    return true;
}

void qEditFields::tellSaveFailed(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, tr("Save XML File"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void qEditFields::showFileNameInRows()
{
    for (const EditorRow &row : std::as_const(m_rows)) {
        if (row.fileNameRow)
            static_cast<QLineEdit *>(row.preview)->setText(QFileInfo(m_fileName).fileName());
    }
}
