// The form element of a "graphics" field: the image's annotation, kept as its
// gobject XML text, and the button that opens the image viewer on it. The
// text is opaque here: stored, compared and handed on as it is. Which image
// the form belongs to, and its pixel sizes, the element asks of whoever
// shows images (imageRequest), who answers through setImage; where there is
// none, the button says to choose one and opens nothing. The form tells
// it besides whenever it shows its values (showFormImage), and an open
// viewer follows the form's image by that call, whatever the text. The
// viewer's Reload shows it the text the form holds again, here, without
// the form. The viewer's Save, Next and Prev have the form saved by
// whoever saves it (setFormSaver).
#pragma once

#include "formsave.h"

#include <QMessageBox>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <memory>
#include <utility>

class QPushButton;
class QVBoxLayout;
class TileViewer;

class QVXGrphAnnotation : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString annotation READ annotation WRITE setAnnotation)
    Q_PROPERTY(QString environment READ environment WRITE setEnvironment)
public:
    explicit QVXGrphAnnotation(QWidget *parent = nullptr);
    ~QVXGrphAnnotation() override;

    QString annotation() const { return m_annotationText; }
    QString environment() const { return m_environmentName; }
    // The viewer, once the button has opened it; owned by the element.
    TileViewer *viewer() const { return m_viewer.get(); }
    QString shownFile() const { return m_shownFile; }

    // Pixel sizes x, y, z from the texts of the form's "pixel_resolution_x_y"
    // and "pixel_resolution_z" fields; a text that is no number counts 0.
    static QVector<double> pixelSizesFromText(const QString &xy, const QString &z);

    // The open viewer holds drawings not yet handed to the form.
    bool hasUnhandedDrawings() const;
    // Hands them to the form (annotationChanged); false when they were too
    // large to hand back.
    bool handDrawingsToForm();
    // The open viewer shows the form's text again, dropping the drawings
    // not handed to it.
    void dropUnhandedDrawings();

    // Has the form saved by whoever saves it. Without one nothing is
    // saved, and the result says so: nothing may pass for saved unwritten.
    FormSaveResult requestSave(FormSaving when);
    // Set before the viewer opens; the form's own saving, as the window that
    // shows the form has it.
    void setFormSaver(FormSaver saver) { m_formSaver = std::move(saver); }
    // The viewer's window while it is open; null otherwise.
    QWidget *openViewer() const;
    // A notice (rich text) in the open viewer, over its image.
    void sayInViewer(QMessageBox::Icon kind, const QString &text, int milliseconds);

signals:
    // The text changed. save is always false, kept for connections made by
    // this signature: saves go through requestSave, which hears the result.
    void annotationChanged(bool save = false);
    void loadNextRequest();
    void loadPrevRequest();
    // Which image does the form belong to? Answered through setImage.
    void imageRequest(QVXGrphAnnotation *element);

public slots:
    void onButton();
    void setAnnotation(const QString &text);
    // The viewer's result: stored and announced only when it differs.
    void onDataUpdated(const QString &newData);
    void setEnvironment(const QString &name);
    void onReloadRequest();
    void onLoadNextRequest();
    void onLoadPrevRequest();
    // The answer to imageRequest: the form's image (full path, empty when the
    // current entry is no file) and its pixel sizes (0 where not given).
    void setImage(const QString &file, const QVector<double> &pixelSizes);
    // The form shows the image (full path) with its pixel sizes (0 where not
    // given) and this annotation: an open viewer moves to the image when it
    // shows another, takes sizes and text that changed, and shows the text.
    // Images in a row may hold the same text: the image alone moves it.
    void showFormImage(const QString &file, const QVector<double> &pixelSizes, const QString &annotation);

private:
    // The viewer shows the image with the sizes, the environment and the
    // annotation, as opening it does.
    void present(const QString &file, const QVector<double> &pixelSizes);
    // The viewer shows the annotation.
    void handText();

    // Asks for the form's image; false when nobody answered.
    bool askImage();

    QPushButton *m_button = nullptr;
    QVBoxLayout *m_layout = nullptr;
    std::unique_ptr<TileViewer> m_viewer;
    QString m_annotationText;
    QString m_environmentName;
    QString m_shownFile;
    // The sizes the viewer was given with it.
    QVector<double> m_shownSizes;
    // The last answer to imageRequest.
    bool m_answered = false;
    FormSaver m_formSaver;
    QString m_imageFile;
    QVector<double> m_pixelSizes;
};
