// Builds the main window's metadata form from a template file: one grid row
// per "widget" element (label, selection box, input), the field records, the
// template's identity, and the inputs' change signals to the window.
#pragma once

#include "formfield.h"
#include "templateheader.h"

#include <QObject>

#include <memory>

class MainWindow;
class QDomElement;
class QGridLayout;
class QIODevice;
class TemplateConfig;

class QTorParser : public QObject {
    Q_OBJECT
public:
    // Creates the grid layout on formWidget. A null window builds a form
    // whose inputs are connected to nothing.
    QTorParser(MainWindow *window, QWidget *formWidget, FormFieldList *fields, TemplateConfig *config);
    ~QTorParser() override;

    // False, with the form untouched, when the file does not open.
    bool loadFile(const QString &path);
    // Empties the form, then builds it; a refused document leaves it empty.
    bool parse(QIODevice *device);
    void addField(const QDomElement &element);
    void clearForm();

    // The form holds a template's fields: the last build succeeded and
    // nothing has cleared it since.
    bool hasForm() const { return m_hasForm; }

    // Index of the first header of that identity, letter case aside; -1 if none.
    static int findTemplate(const TemplateHeaderList &headers, const QString &type, const QString &version,
                            const QString &fileName);

private:
    QWidget *createInput(const QDomElement &element, FormElementKind kind, bool readOnly);
    void refuse(const QString &message);

    FormFieldList *m_fields = nullptr;
    TemplateConfig *m_config = nullptr;
    QWidget *m_formWidget = nullptr;
    MainWindow *m_window = nullptr;
    QGridLayout *m_layout = nullptr;
    int m_row = 0;
    bool m_hasForm = false;
    // Where the widgets of a cleared form wait for their deferred deletion:
    // one of them may be the sender whose signal is rebuilding the form.
    std::unique_ptr<QWidget> m_retired;
};
