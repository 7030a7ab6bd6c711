#include "formcontroller.h"

#include "formkindwidgets.h"
#include "qtorparser.h"
#include "qtorxmldata.h"
#include "qvxgrphannotation.h"
#include "qvxuploadbox.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDomDocument>
#include <QFileInfo>
#include <QPointer>
#include <QScrollArea>
#include <QScopedValueRollback>

#include <algorithm>

#include <utility>

FormController::FormController(QWidget *formWidget, bool useTagDialect, QObject *parent)
    : QObject(parent)
    , m_formWidget(formWidget)
    , m_parser(std::make_unique<QTorParser>(formWidget, &m_fields, &m_config))
    , m_document(std::make_unique<QTorXmlData>(&m_config, useTagDialect))
{
    connect(m_parser.get(), &QTorParser::inputChanged, this, &FormController::onInputChanged);
    connect(m_document.get(), &QTorXmlData::sidecarUnreadable, this, &FormController::sidecarUnreadable);
    connect(m_document.get(), &QTorXmlData::sidecarRecovered, this, &FormController::sidecarRecovered);
    connect(m_document.get(), &QTorXmlData::otherTemplateNamed, this,
            [this](const QString &type, const QString &version, const QString &fileName) {
                m_otherTemplate = TemplateIdentity{type, version, fileName};
            });
}

FormController::~FormController() = default;

bool FormController::checkTemplate(const QString &path)
{
    QDomDocument document;
    return checkTemplate(path, &document);
}

bool FormController::checkTemplate(const QString &path, QDomDocument *document)
{
    if (m_parser->check(path, document))
        return true;
    emit templateUnreadable(path);
    return false;
}

void FormController::readTemplateHeaders(const QString &folder)
{
    m_templateFolder = folder;
    m_templateHeaders = ::readTemplateHeaders(folder);
    emit templateHeadersRead();
}

namespace {

// A copy of values kept beside the form's, without the texts of the
// graphics fields (the form's own are what a save writes).
FormValues withoutDrawings(FormValues values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        if (values.spec(i).kind == FormElementKind::Graphics)
            values.forgetText(i);
    return values;
}

// The scroll area whose widget the form is; null when it stands alone.
QScrollArea *enclosingScrollArea(QWidget *form)
{
    for (QWidget *w = form->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area->widget() == form ? area : nullptr;
    }
    return nullptr;
}

// Keeps the show event from the widgets it watches.
class FirstShowFilter : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Show; }
};

} // namespace

bool FormController::loadTemplate(const QString &path)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Checked before anything of the form goes: a refused template leaves
    // the form, its values and its template as they were.
    QDomDocument document;
    if (!checkTemplate(path, &document)) {
        QApplication::restoreOverrideCursor();
        return false;
    }
    // The form is built, laid out and given its size while hidden, then shown
    // once. Qt weighs every move, scroll and repaint of a shown widget
    // against all its siblings, and the form's rows are all siblings: done
    // row by row on a shown form, a form of many fields took the square of
    // their number.
    const bool shown = !m_formWidget->isHidden();
    m_formWidget->hide();
    m_parser->build(document, path);
    startValues();
    if (QScrollArea *area = enclosingScrollArea(m_formWidget)) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(area, &request);
    }
    if (shown)
        showBuiltForm();
    applyFolder();
    emit templateLoaded(path);
    QApplication::restoreOverrideCursor();
    return true;
}

void FormController::showBuiltForm()
{
    // Repaints other widgets asked for go out first: what is dropped below
    // is the form's alone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    // A spin box being shown resets its buttons and puts its value into its
    // text again, then asks for a repaint of its own even where it lies out
    // of sight, and the window weighs each such widget against all the
    // form's rows. Just built, a spin box has nothing to reset and its text
    // already: its first show is kept from it.
    FirstShowFilter firstShow;
    QList<QWidget *> spinBoxes;
    for (const FormField &field : std::as_const(m_fields)) {
        if (qobject_cast<QAbstractSpinBox *>(field.widget)) {
            field.widget->installEventFilter(&firstShow);
            spinBoxes << field.widget;
        }
    }
    m_formWidget->show();
    for (QWidget *spinBox : std::as_const(spinBoxes))
        spinBox->removeEventFilter(&firstShow);
    // Every widget shown asks for a repaint of its own, which the window
    // weighs against all the form's rows; one repaint of the form covers
    // them all.
    QCoreApplication::removePostedEvents(nullptr, QEvent::UpdateLater);
    m_formWidget->update();
}

void FormController::startValues()
{
    // A fresh form shows its template's defaults, as the values hold them:
    // every input is set once, whatever it was built with.
    m_values = FormValues(m_fields.schema());
    m_opened = withoutDrawings(m_values);
    m_shown = QStringList(m_values.size());
    m_shownFrom = QStringList(m_values.size());
    showValues();
}

bool FormController::hasTemplate() const
{
    return m_parser->hasForm();
}

bool FormController::loadMatchingTemplate(const QString &type, const QString &version, const QString &fileName)
{
    if (m_config.checkDataFile(type, version, fileName))
        return true;
    // A template saved under a new name keeps its type and version: the form
    // of the sidecar's type and version serves it, else the known template
    // of its file, else a known one of its type and version.
    if (sameTemplateIdentity(m_config.type(), m_config.version(), type, version))
        return true;
    if (loadKnownTemplate(type, version, fileName))
        return true;
    // Templates saved, renamed or removed since the folder was read.
    if (!m_templateFolder.isEmpty()) {
        readTemplateHeaders(m_templateFolder);
        if (loadKnownTemplate(type, version, fileName))
            return true;
    }
    emit templateNotFound(type, version);
    return false;
}

bool FormController::loadKnownTemplate(const QString &type, const QString &version, const QString &fileName)
{
    QList<int> candidates;
    if (const int named = QTorParser::findTemplate(m_templateHeaders, type, version, fileName); named >= 0)
        candidates << named;
    for (qsizetype i = 0; i < m_templateHeaders.size(); ++i) {
        if (!candidates.contains(int(i))
            && sameTemplateIdentity(m_templateHeaders.at(i).type, m_templateHeaders.at(i).version, type, version))
            candidates << int(i);
    }
    for (const int index : std::as_const(candidates)) {
        // The file may have gone or changed since its header was read.
        const TemplateHeader now(m_templateHeaders.at(index).path);
        if (now.valid && sameTemplateIdentity(now.type, now.version, type, version) && loadTemplate(now.path))
            return true;
    }
    return false;
}

bool FormController::ofThisForm(const FormValues &values) const
{
    if (values.schema() == m_values.schema())
        return true;
    qWarning("FormController: values of another template refused (%lld fields, the form has %lld)",
             static_cast<long long>(values.size()), static_cast<long long>(m_values.size()));
    return false;
}

bool FormController::setValues(const FormValues &values)
{
    if (!ofThisForm(values))
        return false;
    // First, so that whoever an input asks while it is set (a graphics
    // field, its image and pixel size) hears of the new values.
    m_values = values;
    showValues();
    return true;
}

void FormController::showValues()
{
    const QScopedValueRollback<bool> showing(m_showing, true);
    for (qsizetype i = 0; i < m_fields.size() && i < m_values.size(); ++i) {
        // Only what the input does not show yet: setting a text edit or a
        // viewer costs, and most fields keep their value.
        const QString text = m_values.text(i);
        const FormField &field = m_fields.at(i);
        if (auto *graphics = qobject_cast<QVXGrphAnnotation *>(field.widget.data())) {
            // Told of the image every time, whatever the text: images in a
            // row may hold the same one, and an open viewer must follow.
            graphics->showFormImage(m_imagePath, pixelSizes(), text);
            m_shown[i] = text;
            continue;
        }
        // A value kept from another image says so where its note speaks.
        const QString from = m_values.origin(i) == ValueOrigin::Carried && !m_values.carriedFrom(i).isEmpty()
                                 ? tr("Kept from %1, the image shown before:")
                                       .arg(QFileInfo(m_values.carriedFrom(i)).fileName())
                                 : QString();
        if (!m_shown.at(i).isNull() && m_shown.at(i) == text && m_shownFrom.at(i) == from)
            continue;
        setNoteSource(field.widget, from);
        field.input().set(field.widget, text);
        setNoteSource(field.widget, QString());
        m_shown[i] = text;
        m_shownFrom[i] = from;
    }
}

QList<QVXGrphAnnotation *> FormController::graphicsFields() const
{
    QList<QVXGrphAnnotation *> fields;
    for (const FormField &field : m_fields)
        if (auto *graphics = qobject_cast<QVXGrphAnnotation *>(field.widget.data()))
            fields << graphics;
    return fields;
}

bool FormController::hasUnhandedDrawings() const
{
    const QList<QVXGrphAnnotation *> fields = graphicsFields();
    return std::any_of(fields.cbegin(), fields.cend(), [](QVXGrphAnnotation *g) { return g->hasUnhandedDrawings(); });
}

bool FormController::handDrawingsToForm()
{
    const QList<QVXGrphAnnotation *> fields = graphicsFields();
    return std::all_of(fields.cbegin(), fields.cend(), [](QVXGrphAnnotation *g) { return g->handDrawingsToForm(); });
}

void FormController::dropUnhandedDrawings()
{
    for (QVXGrphAnnotation *graphics : graphicsFields())
        graphics->dropUnhandedDrawings();
}

bool FormController::sayInViewer(QWidget *window, QMessageBox::Icon kind, const QString &text, int milliseconds) const
{
    for (QVXGrphAnnotation *graphics : graphicsFields()) {
        if (window && graphics->openViewer() == window) {
            graphics->sayInViewer(kind, text, milliseconds);
            return true;
        }
    }
    return false;
}

QString FormController::openViewerTag() const
{
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        auto *graphics = qobject_cast<QVXGrphAnnotation *>(m_fields.at(i).widget.data());
        if (graphics && graphics->openViewer())
            return m_values.size() > i ? m_values.spec(i).tag : QString();
    }
    return QString();
}

void FormController::reopenViewer(const QString &tag, QWidget *oldViewer, const QString &sidecarPath)
{
    // The old form's field goes later, and its viewer with it: out of sight
    // now, where the new one takes its place.
    if (oldViewer)
        oldViewer->hide();
    QVXGrphAnnotation *field = nullptr;
    for (const FormField &row : std::as_const(m_fields)) {
        if (auto *graphics = qobject_cast<QVXGrphAnnotation *>(row.widget.data())) {
            if (!field || row.tag() == tag)
                field = graphics;
            if (row.tag() == tag)
                break;
        }
    }
    const QString name = m_config.displayName();
    if (!field) {
        emit viewerClosedByTemplate(sidecarPath, name);
        return;
    }
    field->onButton();
    field->sayInViewer(QMessageBox::Information,
                       tr("%1 was saved with the template \"%2\": the form and this window use that template now.")
                           .arg(QFileInfo(sidecarPath).fileName(), name)
                           .toHtmlEscaped(),
                       10000);
}

QVector<double> FormController::pixelSizes() const
{
    return QVXGrphAnnotation::pixelSizesFromText(
        m_values.valueOfTag(QStringLiteral("pixel_resolution_x_y"), QStringLiteral("0.0")),
        m_values.valueOfTag(QStringLiteral("pixel_resolution_z"), QStringLiteral("0.0")));
}

void FormController::onInputChanged(int index)
{
    if (m_showing || index < 0 || index >= m_fields.size() || index >= m_values.size())
        return;
    // The input reports an edit: its text is the field's value now.
    const QString text = m_fields.at(index).valueText();
    m_values.setEditedText(index, text);
    m_shown[index] = text;
    m_shownFrom[index].clear();
    mark(qobject_cast<QVXGrphAnnotation *>(m_fields.at(index).widget.data()) ? Drawn : Edited);
}

bool FormController::openImage(const QString &imagePath, bool skipTemplateCheck, const Autofill &autofill)
{
    m_otherTemplate.reset();
    // Its own name, then what the fields the sidecar holds nothing for
    // keep: the image before's, not this one's.
    const auto startingValues = [this, &imagePath] {
        FormValues values = m_values;
        values.setFileName(imagePath);
        values.carryOver(m_imagePath);
        values.resetImageFields();
        return values;
    };
    FormValues next = startingValues();
    SidecarRecord record;
    bool found = m_document->load(imagePath, next, skipTemplateCheck, {}, true, &record);
    QString viewerTag;
    QPointer<QWidget> oldViewer;
    bool rebuilt = false;
    if (const std::optional<TemplateIdentity> other = std::exchange(m_otherTemplate, std::nullopt)) {
        // The form becomes that template's where there is one; the sidecar
        // then goes into whatever form stands.
        viewerTag = openViewerTag();
        for (QVXGrphAnnotation *graphics : graphicsFields())
            if (QWidget *viewer = graphics->openViewer())
                oldViewer = viewer;
        const FormSchema before = m_values.schema();
        loadMatchingTemplate(other->type, other->version, other->fileName);
        rebuilt = !(m_values.schema() == before);
        next = startingValues();
        found = m_document->load(imagePath, next, true, {}, true, &record);
    }
    if (autofill)
        autofill(next, found);
    // The form shows the image from here on: its name, its folder, its
    // values and what its sidecar held, together.
    m_imagePath = imagePath;
    setFolder(QFileInfo(imagePath).absolutePath());
    m_record = record;
    setValues(next);
    // The viewer the user moved on in stays open, on the new form.
    if (rebuilt && !viewerTag.isNull())
        reopenViewer(viewerTag, oldViewer, QTorXmlData::dataFileName(imagePath));
    return found;
}

bool FormController::readSidecar(const QString &imagePath, FormValues &values, const QList<bool> &keep,
                                 SidecarRecord *record)
{
    // Printing, statistics and uploads only read: a sidecar is mended where
    // the user opens its image.
    return ofThisForm(values) && m_document->load(imagePath, values, true, keep, false, record);
}

bool FormController::saveSidecar(const QString &path)
{
    if (!m_document->save(path, m_values, m_record))
        return false;
    wrote(m_values, m_document->lastWritten());
    return true;
}

bool FormController::saveSidecar(const QString &path, const FormValues &values, const SidecarRecord &record,
                                 bool mayReplace)
{
    // The sidecar names this form's template: values of another would be
    // written under its name.
    return ofThisForm(values) && m_document->save(path, values, record, mayReplace);
}

bool FormController::saveDrawings(const QString &path)
{
    if (!m_document->saveDrawings(path, m_values, m_record))
        return false;
    // The file holds the drawings now, and the rest as it did.
    FormValues written = m_values;
    for (qsizetype i = 0; i < written.size(); ++i)
        if (written.spec(i).kind != FormElementKind::Graphics)
            written.setLeftAsRead(i);
    wrote(written, m_document->lastWritten());
    return true;
}

void FormController::wrote(const FormValues &written, const SidecarRecord &record)
{
    // The form's picture of its sidecar changes where that file was
    // written, and nowhere else.
    if (!ofThisForm(written) || !m_record.describes(record.path))
        return;
    m_record = record;
    QList<bool> went(m_values.size(), false);
    for (qsizetype i = 0; i < went.size(); ++i)
        went[i] = !written.isLeftAsRead(i);
    FormValues shown = m_values;
    shown.take(written, went);
    unsigned unsaved = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (went.at(i))
            shown.setOrigin(i, ValueOrigin::Stored);
        else if (shown.origin(i) == ValueOrigin::Given)
            unsaved |= shown.spec(i).kind == FormElementKind::Graphics ? Drawn : Edited;
    }
    // Discard goes back to what the file holds now, where it was written.
    m_opened.take(withoutDrawings(shown), went);
    m_unsaved = unsaved;
    m_offerSave = false;
    setValues(shown);
    emit changeStateChanged();
}

void FormController::setImage(const QString &path)
{
    FormValues named = m_values;
    if (named.setFileName(path) >= 0)
        setValues(named);
    // Only after: the graphics fields' viewers move to the image with the
    // values shown next, its own (its sidecar's), not with the drawings of
    // the image before.
    m_imagePath = path;
    setFolder(QFileInfo(path).absolutePath());
}

void FormController::setFolder(const QString &folder)
{
    m_folder = folder;
    applyFolder();
}

void FormController::resetForm()
{
    FormValues reset = m_values;
    reset.resetAll();
    const bool changed = reset.texts() != m_values.texts();
    setValues(reset);
    if (changed)
        markChanged();
}

void FormController::applyFolder()
{
    for (const FormField &field : std::as_const(m_fields)) {
        if (auto *box = qobject_cast<QVXUploadBox *>(field.widget.data()))
            box->setFolder(m_folder);
    }
}

void FormController::mark(Unsaved kind)
{
    m_unsaved |= kind;
    emit changeStateChanged();
}

void FormController::markChanged()
{
    mark(Edited);
}

void FormController::rememberOpened()
{
    m_opened = withoutDrawings(m_values);
}

void FormController::markFilledIn()
{
    // The program's values, kept by a Discard as they would be had the
    // image been opened with them.
    QList<bool> filled(m_values.size(), false);
    for (qsizetype i = 0; i < m_values.size(); ++i)
        filled[i] = m_values.origin(i) == ValueOrigin::FilledIn && m_values.spec(i).kind != FormElementKind::Graphics;
    m_opened.take(m_values, filled);
    emit changeStateChanged();
}

void FormController::setFormChanged(bool changed)
{
    m_unsaved = changed ? unsigned(Edited) : 0U;
    m_offerSave = false;
    emit changeStateChanged();
}

void FormController::discardChanges()
{
    if (m_unsaved == 0)
        return;
    FormValues reverted = m_opened;
    // The drawings were let go when the opened values were kept: those the
    // user discards come back from the sidecar (none where there is none).
    QList<bool> drawings(m_values.size(), false);
    QList<bool> kept(m_values.size(), false);
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        if (m_values.spec(i).kind == FormElementKind::Graphics) {
            drawings[i] = m_values.origin(i) == ValueOrigin::Given;
            kept[i] = !drawings.at(i);
        }
    }
    reverted.take(m_values, kept);
    if (drawings.contains(true)) {
        FormValues stored = blankValues();
        if (m_record.state == SidecarRead::Read) {
            QList<bool> others(m_values.size(), true);
            for (qsizetype i = 0; i < others.size(); ++i)
                others[i] = !drawings.at(i);
            SidecarRecord now;
            if (!readSidecar(m_imagePath, stored, others, &now) && now.state == SidecarRead::Unread) {
                // The form no longer holds the sidecar's drawings: no save
                // replaces it unasked.
                m_record.state = SidecarRead::Unread;
                m_record.reason = now.reason;
            }
        }
        reverted.take(stored, drawings);
    }
    m_unsaved = 0;
    setValues(reverted);
    emit changeStateChanged();
}

void FormController::settleFormChanged(bool found)
{
    // Without a sidecar saving is offered for what was filled in, yet
    // leaving the image asks nothing. With one, what the program supplied
    // that the sidecar does not hold is no reason to ask either: a Save
    // writes it, and a question asked for the user's work names it.
    m_unsaved = 0;
    m_offerSave = !found;
    rememberOpened();
    emit changeStateChanged();
}

bool FormController::offersSave() const
{
    if (m_offerSave)
        return true;
    // As the image was read: an autofill that differs from what the
    // sidecar holds is a change a Save would make.
    if (m_record.state != SidecarRead::Read)
        return false;
    for (qsizetype i = 0; i < m_values.size(); ++i)
        if (notGivenKind(i) == FilledIn)
            return true;
    return false;
}

unsigned FormController::notGivenKind(qsizetype index) const
{
    if (m_values.saysNothing(index))
        return 0;
    switch (m_values.origin(index)) {
    case ValueOrigin::Stored:
    case ValueOrigin::Given:
        return 0;
    case ValueOrigin::FilledIn:
        return FilledIn;
    case ValueOrigin::Carried:
        return Carried;
    case ValueOrigin::Default:
        break;
    }
    return m_values.spec(index).adapter().itemDate ? unsigned(Moment) : unsigned(Default);
}

QStringList FormController::editedFields() const
{
    QStringList labels;
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        const FieldSpec &spec = m_values.spec(i);
        if (m_values.origin(i) == ValueOrigin::Given && spec.kind != FormElementKind::Graphics)
            labels << (spec.label.trimmed().isEmpty() ? spec.tag : spec.label.simplified());
    }
    labels.removeDuplicates();
    return labels;
}

QStringList FormController::unsavedFields(Unsaved kind) const
{
    QStringList labels;
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        if (notGivenKind(i) == kind) {
            const FieldSpec &spec = m_values.spec(i);
            labels << (spec.label.trimmed().isEmpty() ? spec.tag : spec.label.simplified());
        }
    }
    labels.removeDuplicates();
    return labels;
}
