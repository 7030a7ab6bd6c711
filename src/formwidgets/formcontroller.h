// The metadata form: the field list, the template it was built from (and the
// templates there are to choose from), the parser that builds it, the values
// of the image it shows (FormValues) with the inputs bound to them, the
// sidecar document that writes and reads values, and whether the form holds
// changes that are not saved yet. The main window shows the form widget and
// talks to the form through this class alone; what the user must be told
// comes out as signals.
//
// Other images' sidecars are read into values of their own (readSidecar) and
// written from them (saveSidecar with values): the form is not touched.
#pragma once

#include "formfield.h"
#include "formvalues.h"
#include "sidecarrecord.h"
#include "templateconfig.h"
#include "templateheader.h"

#include <QMessageBox>
#include <QObject>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QDomDocument;
class QTorParser;
class QTorXmlData;
class QVXGrphAnnotation;

class FormController : public QObject {
    Q_OBJECT
public:
    // The form is built on formWidget, which must outlive this object.
    // Sidecars are written in the tag dialect with useTagDialect, else in the
    // item dialect; either is read.
    FormController(QWidget *formWidget, bool useTagDialect, QObject *parent = nullptr);
    ~FormController() override;

    QWidget *formWidget() const { return m_formWidget; }
    // The form's rows: their inputs, selection boxes and template elements.
    FormFieldList *fields() { return &m_fields; }
    const FormFieldList *fields() const { return &m_fields; }
    TemplateConfig *templateConfig() { return &m_config; }
    const TemplateConfig *templateConfig() const { return &m_config; }
    QTorXmlData *document() const { return m_document.get(); }
    // Builds the form; its signals carry what the graphics fields ask for
    // (the viewer, the next image, a save of the viewer's result).
    QTorParser *parser() const { return m_parser.get(); }

    // The values the form shows: the shown image's, with what the user typed.
    const FormValues &values() const { return m_values; }
    // Makes the form show values of its template (the inputs follow; the
    // changed mark is the caller's). Values of another template (read
    // before the form was rebuilt) are refused with a warning and false:
    // they would land in fields they do not belong to.
    bool setValues(const FormValues &values);
    // Values of the form's template with every field at its default: where
    // another image's values start.
    FormValues blankValues() const { return FormValues(m_values.schema()); }

    // The templates of a folder, for the Template menu and for sidecars that
    // name another template; the folder is read again when a sidecar's
    // template is not found among them.
    void readTemplateHeaders(const QString &folder);
    const TemplateHeaderList &templateHeaders() const { return m_templateHeaders; }

    // Builds the form from a template file: templateLoaded, or
    // templateUnreadable with the form, its values and its template left as
    // they were.
    bool loadTemplate(const QString &path);
    // Whether loadTemplate would take the file; templateUnreadable when not.
    // Nothing of the form changes.
    bool checkTemplate(const QString &path);
    // The form holds a template's fields (the last template load built it).
    bool hasTemplate() const;
    // Makes the form that of a sidecar's identity: true when it is already
    // or has the sidecar's type and version, or when a known template of
    // that identity, or else of that type and version (letter case aside),
    // was loaded; a template that no longer reads as one of that type and
    // version is passed over, and the folder is read again before the
    // search gives up. Otherwise templateNotFound, and the form stays.
    bool loadMatchingTemplate(const QString &type, const QString &version, const QString &fileName);

    // Fills in values of the form's template from an image: its tags and
    // name. Given whether its sidecar was found and read; true when it
    // changed a value.
    using Autofill = std::function<bool(FormValues &values, bool sidecarFound)>;
    // Makes the form the image's, in one step: what belongs to one image
    // alone (the fields filled from its tags or name, its attached files,
    // its drawings) and the auto-clear fields start from their defaults,
    // then its sidecar's values go in, then autofill; what the user typed
    // into the other fields stays where the sidecar holds nothing for them.
    // Only then does the form show the image, its values and its sidecar's
    // record, all at once. A sidecar of another template switches the form
    // to that template first, unless skipTemplateCheck; where there is none,
    // it is read into the form as it is. False when there is no sidecar or
    // it cannot be read.
    bool openImage(const QString &imagePath, bool skipTemplateCheck, const Autofill &autofill = {});
    // The same without autofill.
    bool loadSidecar(const QString &imagePath, bool skipTemplateCheck) { return openImage(imagePath, skipTemplateCheck); }
    // What the form knows of its image's sidecar: read, absent or not
    // read, as it stood when it was last read or written.
    const SidecarRecord &record() const { return m_record; }
    // Reads another image's sidecar into values of this form's template
    // (blankValues() for an image of its own), leaving the fields marked in
    // keep as they are, and what was found into *record. The form is not
    // touched, nor any file (a sidecar a save left half-written is read from
    // its copy). False when there is no sidecar or it cannot be read, and
    // for values of another template (refused with a warning, as by
    // setValues).
    bool readSidecar(const QString &imagePath, FormValues &values, const QList<bool> &keep = {},
                     SidecarRecord *record = nullptr);
    // Writes the form as the sidecar of path. Where that is the form's own
    // sidecar, the form then shows what it holds and nothing is unsaved;
    // a file elsewhere (Save As) changes nothing of the form's picture of
    // its own. On failure the document's lastError() and lastSaveResult()
    // say why.
    bool saveSidecar(const QString &path);
    // Writes values of another image as the sidecar of path, record being
    // what was found there when they were read (mayReplace: the user let
    // it be replaced); values of another template are refused with a
    // warning, as by setValues. The form's picture follows where the file
    // is its own sidecar (wrote()).
    bool saveSidecar(const QString &path, const FormValues &values, const SidecarRecord &record = SidecarRecord(),
                     bool mayReplace = false);
    // Writes the drawings the graphics fields hold into the sidecar of path
    // (the form's image's) as it stands on disk now, every other byte of it
    // as it is. The drawings then count as saved; nothing else changes. On
    // failure as saveSidecar.
    bool saveDrawings(const QString &path);
    // written went into the file of record (its record after the write):
    // where that is the form's own sidecar, the form shows what went in,
    // its fields as the file holds them now, and what the user gave
    // elsewhere stays unsaved. Another file changes nothing of the form.
    void wrote(const FormValues &written, const SidecarRecord &record);

    // The image the form belongs to: its name goes into the "FileName"
    // field, and its folder is where attached files must lie. The graphics
    // fields are told of it with the values shown next (showValues).
    void setImage(const QString &path);
    // The image the form shows (full path); empty before the first.
    QString imagePath() const { return m_imagePath; }
    // The pixel sizes x, y, z of the form's "pixel_resolution_x_y" and
    // "pixel_resolution_z" fields; 0 where not given.
    QVector<double> pixelSizes() const;
    // The folder attached files must lie in, before any image is shown.
    void setFolder(const QString &folder);
    // Every field back to its template default; a change marks the form.
    void resetForm();

    // The user's work the form holds that its sidecar does not: edits, and
    // drawings the viewer handed over. Only this is a reason to ask before
    // the form is left. What the program supplies (filled in from the image,
    // kept from the image shown before, a date or time that is only the
    // moment it was set, a template default) is never unsaved work by
    // itself: a Save writes it, and a question asked for the user's work
    // names it (unsavedFields).
    enum Unsaved : unsigned { Edited = 1, Drawn = 2, FilledIn = 4, Carried = 8, Moment = 16, Default = 32 };
    unsigned unsaved() const { return m_unsaved; }
    // The labels (tags where a field has none) of the fields whose values
    // the program supplied, of one kind (FilledIn, Carried, Moment,
    // Default), in form order: a save writes them.
    QStringList unsavedFields(Unsaved kind) const;
    // The labels of the fields the user changed (Edited), in form order.
    QStringList editedFields() const;
    // The user's work is not saved.
    bool isFormChanged() const { return m_unsaved != 0; }
    // Save is offered though nothing of the user's is unsaved: the shown
    // image has no sidecar yet, or the image filled in a value its sidecar
    // holds otherwise.
    bool offersSave() const;
    // Clears the user's edits and drawings; true counts as the user's edit.
    void setFormChanged(bool changed);
    // Drops the user's work on the shown image: every value goes back to
    // what it was when the image was opened or last saved, so that nothing
    // of it is kept, written or carried to the next image.
    void discardChanges();
    // After a sidecar load and the autofill that followed it.
    void settleFormChanged(bool found);
    // Autofill changed fields after the image was opened: the program's
    // values, no work of the user's.
    void markFilledIn();

    // An open viewer of a graphics field holds drawings not yet handed to
    // the form.
    bool hasUnhandedDrawings() const;
    // Every such viewer hands its drawings to the form; false when one was
    // too large to hand back.
    bool handDrawingsToForm();
    // Every such viewer shows the form's text again.
    void dropUnhandedDrawings();
    // Shows a notice (rich text) in the open viewer of a graphics field
    // that is the window (the active modal one); false when none is.
    bool sayInViewer(QWidget *window, QMessageBox::Icon kind, const QString &text, int milliseconds) const;

public slots:
    // The user changed the form. (Drawings the viewer hands over are
    // counted as such when the graphics field's input reports them.)
    void markChanged();

signals:
    // isFormChanged() or offersSave() may have changed.
    void changeStateChanged();
    void templateLoaded(const QString &path);
    void templateUnreadable(const QString &path);
    // A sidecar names a template that is not among the headers.
    void templateNotFound(const QString &type, const QString &version);
    // templateHeaders() were read (again).
    void templateHeadersRead();
    void sidecarUnreadable(const QString &sidecarPath, const QString &reason);
    // A sidecar a save cut short had left half-written was mended, or read
    // from that save's copy (notice says which).
    void sidecarRecovered(const QString &sidecarPath, const QString &notice);
    // A sidecar of another template brought its template in while a
    // graphics field's viewer was open, and the new form has no graphics
    // field to open it again.
    void viewerClosedByTemplate(const QString &sidecarPath, const QString &templateName);

private:
    bool checkTemplate(const QString &path, QDomDocument *document);
    void applyFolder();
    // Values of the form's template; any other are refused with a warning.
    bool ofThisForm(const FormValues &values) const;
    // Shows the form built while it was hidden.
    void showBuiltForm();
    // The user (or the viewer) changed the input of the field at index.
    void onInputChanged(int index);
    // The values of a freshly built form: its template's defaults, which
    // the inputs then show.
    void startValues();
    // Loads the first known template of the sidecar's identity that still
    // reads as one of its type and version: the one of its file name first.
    bool loadKnownTemplate(const QString &type, const QString &version, const QString &fileName);
    // The inputs take the values they do not show yet, and the graphics
    // fields the form's image every time. Nothing is read back from an
    // input: the values are the truth, the inputs show them.
    void showValues();
    // The form's graphics fields.
    QList<QVXGrphAnnotation *> graphicsFields() const;
    void mark(Unsaved kind);
    // What kind of value the program supplied a field holds; 0 where the
    // sidecar holds it, the user gave it or it says nothing.
    unsigned notGivenKind(qsizetype index) const;
    // The values as they stand now are where Discard goes back to.
    void rememberOpened();
    // The tag of the graphics field whose viewer is open; null when none is.
    QString openViewerTag() const;
    // After the form was rebuilt for a sidecar's template: the viewer that
    // was open on the old form's field goes, and the new form's field of
    // the same tag (or its first) opens one on the image, saying why.
    void reopenViewer(const QString &tag, QWidget *oldViewer, const QString &sidecarPath);

    TemplateHeaderList m_templateHeaders;
    QString m_templateFolder;
    QWidget *m_formWidget = nullptr;
    // The parser comes after the list and configuration it fills, so it is
    // destroyed (clearing the form) while they still exist.
    FormFieldList m_fields;
    TemplateConfig m_config;
    std::unique_ptr<QTorParser> m_parser;
    std::unique_ptr<QTorXmlData> m_document;
    FormValues m_values;
    // Of the image's sidecar, set by reading it and by writing it alone.
    SidecarRecord m_record;
    // The values as the image was opened (read and filled in) or last
    // saved: what Discard goes back to. Without graphics texts, as above;
    // drawings discarded are read from the sidecar again.
    FormValues m_opened;
    // The text each input was last given or reported; null where it has
    // been given none yet.
    QStringList m_shown;
    // Where each input's value came from, as its note said it.
    QStringList m_shownFrom;
    // Set while the inputs are being given values, whose change signals are
    // then no edits.
    bool m_showing = false;
    // A sidecar's request for another template, kept until the read is over.
    std::optional<TemplateIdentity> m_otherTemplate;
    QString m_folder;
    // The image the form belongs to (full path); empty before the first.
    QString m_imagePath;
    unsigned m_unsaved = 0;
    bool m_offerSave = false;
};
