/*
 * Binds one form widget to its template and to the sidecar of its image. A parser builds the form
 * from a template file, and a document reads and writes the sidecar; both work on the same field
 * list and configuration, which this object owns. When a sidecar names another template, the form
 * first switches to a matching template and then loads the sidecar again. Upload boxes in the form
 * follow the folder of the current image. The changed flag and the offer-save flag are announced
 * through changeStateChanged.
 */
#include "qtorformcontroller.h"

#include "qtorparser.h"
#include "qtorxmldata.h"
#include "qvxuploadbox.h"

#include <QApplication>
#include <QFileInfo>

#include <utility>

// The parser and the document get pointers to the same m_fields and m_config, so the fields one
// builds are the fields the other reads and writes.
QTorFormController::QTorFormController(QWidget *formWidget, bool useTagDialect, QObject *parent)
    : QObject(parent)
    , m_formWidget(formWidget)
    , m_parser(std::make_unique<QTorParser>(formWidget, &m_fields, &m_config))
    , m_document(std::make_unique<QTorXmlData>(formWidget, &m_fields, &m_config, useTagDialect))
{
    connect(m_parser.get(), &QTorParser::formChanged, this, &QTorFormController::markChanged);
    connect(m_document.get(), &QTorXmlData::sidecarUnreadable, this, &QTorFormController::sidecarUnreadable);
    // The template is only recorded here; loadSidecar acts on it after the document's load has
    // returned.
    connect(m_document.get(), &QTorXmlData::otherTemplateNamed, this,
            [this](const QString &type, const QString &version, const QString &fileName) {
                m_otherTemplate = TemplateIdentity{type, version, fileName};
            });
}

QTorFormController::~QTorFormController() = default;

void QTorFormController::readTemplateHeaders(const QString &folder)
{
    m_templateHeaders = ::readTemplateHeaders(folder);
}

bool QTorFormController::loadTemplate(const QString &path)
{
    // Turning off updates and showing the wait cursor around the parse keeps the form from being
    // redrawn half built; both are restored whether the parse succeeds or fails.
    m_formWidget->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = m_parser->loadFile(path);
    if (ok) {
        // Upload boxes that the new template created get the current folder.
        applyFolder();
        emit templateLoaded(path);
    } else {
        emit templateUnreadable(path);
    }
    m_formWidget->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    return ok;
}

bool QTorFormController::hasTemplate() const
{
    return m_parser->hasForm();
}

bool QTorFormController::loadMatchingTemplate(const QString &type, const QString &version, const QString &fileName)
{
    // The current configuration already serves this sidecar, so nothing is loaded.
    if (m_config.checkDataFile(type, version, fileName))
        return true;
    // A template saved under a new name keeps its type and version: the form
    // of the sidecar's type and version serves it, else the known template
    // of its file, else a known one of its type and version.
    if (sameTemplateIdentity(m_config.type(), m_config.version(), type, version))
        return true;
    // The lookup uses the header list filled by readTemplateHeaders; an empty list finds nothing
    // and ends in templateNotFound.
    int index = QTorParser::findTemplate(m_templateHeaders, type, version, fileName);
    if (index < 0)
        index = findTemplateOfIdentity(m_templateHeaders, type, version);
    if (index < 0) {
        emit templateNotFound(type, version);
        return false;
    }
    // Returns true once a template is chosen; loadTemplate reports a read failure through its own
    // signal.
    loadTemplate(m_templateHeaders.at(index).path);
    return true;
}

bool QTorFormController::loadSidecar(const QString &imagePath, bool keepSelected, bool skipTemplateCheck)
{
    // Clearing it first means only a template named during this load is seen below.
    m_otherTemplate.reset();
    const bool found = m_document->load(imagePath, keepSelected, skipTemplateCheck);
    if (!m_otherTemplate)
        return found;
    const TemplateIdentity other = *std::exchange(m_otherTemplate, std::nullopt);
    // The form becomes that template's where there is one; the sidecar then
    // goes into whatever form stands.
    loadMatchingTemplate(other.type, other.version, other.fileName);
    // The second load skips the template check, so it cannot name another template again and loop.
    return m_document->load(imagePath, keepSelected, true);
}

bool QTorFormController::saveSidecar(const QString &path)
{
    if (!m_document->save(path))
        return false;
    // A saved sidecar leaves nothing changed and no save to offer.
    setFormChanged(false);
    return true;
}

void QTorFormController::setImage(const QString &path)
{
    m_fields.setFileNameField(path);
    // Upload boxes follow the folder of the image.
    setFolder(QFileInfo(path).absolutePath());
}

void QTorFormController::setFolder(const QString &folder)
{
    m_folder = folder;
    applyFolder();
}

void QTorFormController::applyFolder()
{
    for (const FormField &field : std::as_const(m_fields)) {
        if (auto *box = qobject_cast<QVXUploadBox *>(field.widget.data()))
            box->setFolder(m_folder);
    }
}

void QTorFormController::markChanged()
{
    m_formChanged = true;
    emit changeStateChanged();
}

void QTorFormController::setFormChanged(bool changed)
{
    m_formChanged = changed;
    // Setting the state directly also withdraws any pending save offer.
    m_offerSave = false;
    emit changeStateChanged();
}

void QTorFormController::settleFormChanged(bool found, bool autofillChanged)
{
    // Without a sidecar saving is offered for what was filled in, yet
    // leaving the image asks nothing.
    m_formChanged = found && autofillChanged;
    // Example: a found sidecar with changed autofill marks the form changed; no sidecar sets only
    // the save offer.
    m_offerSave = !found;
    emit changeStateChanged();
}
