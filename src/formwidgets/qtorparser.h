// Builds the main window's metadata form from a template file: one grid row
// per "widget" element (label, selection box, input), the field records, the
// template's identity, and the inputs' change signals handed on as its own.
#pragma once

#include "formfield.h"
#include "formsave.h"
#include "templateheader.h"

#include <QObject>

#include <memory>
#include <utility>

class QDomDocument;
class QDomElement;
class QGridLayout;
class QIODevice;
class QVXGrphAnnotation;
class TemplateConfig;

class QTorParser : public QObject {
    Q_OBJECT
public:
    // Creates the grid layout on formWidget.
    QTorParser(QWidget *formWidget, FormFieldList *fields, TemplateConfig *config);
    ~QTorParser() override;

    // Reads and checks the template, then builds the form from it. A file
    // that does not open (silently) or is refused (with a message) leaves
    // the form, its fields and the configuration as they were.
    bool loadFile(const QString &path);
    bool parse(QIODevice *device);
    // The first half of loadFile: reads and checks the template into
    // *document, telling the user why it is refused; the form is not touched.
    bool check(const QString &path, QDomDocument *document);
    // The second half: empties the form and builds it from a checked document.
    void build(const QDomDocument &document, const QString &path);
    void addField(const QDomElement &element);
    void clearForm();

    // The form holds a template's fields: the last build succeeded and
    // nothing has cleared it since.
    bool hasForm() const { return m_hasForm; }

    // Index of the first header of that identity, letter case aside; -1 if none.
    static int findTemplate(const TemplateHeaderList &headers, const QString &type, const QString &version,
                            const QString &fileName);

    // Whoever saves the form, for the graphics fields' viewers; fields
    // built afterwards take it.
    void setFormSaver(FormSaver saver) { m_formSaver = std::move(saver); }
    const FormSaver &formSaver() const { return m_formSaver; }

signals:
    // The input of the field at index changed its value.
    void inputChanged(int index);
    // What a graphics field tells or asks: the viewer's result came in, the
    // next or previous image, which image the form belongs to (answered
    // through QVXGrphAnnotation::setImage).
    void annotationChanged();
    void nextRequested();
    void prevRequested();
    void imageRequested(QVXGrphAnnotation *element);

private:
    void refuse(const QString &message);
    bool check(const QByteArray &text, const QString &path, QDomDocument *document);

    FormFieldList *m_fields = nullptr;
    TemplateConfig *m_config = nullptr;
    QWidget *m_formWidget = nullptr;
    QGridLayout *m_layout = nullptr;
    int m_row = 0;
    bool m_hasForm = false;
    FormSaver m_formSaver;
};
