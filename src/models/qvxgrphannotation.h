// The form element of a "graphics" field: the image's annotation, kept as its
// gobject XML text, and the button that opens the image viewer on it. The
// text is opaque here: stored, compared and handed on as it is. The button
// asks for the viewer by a signal; whoever shows viewers answers it.
#pragma once

#include <QWidget>

class QPushButton;
class QVBoxLayout;

class QVXGrphAnnotation : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString annotation READ annotation WRITE setAnnotation)
    Q_PROPERTY(QString environment READ environment WRITE setEnvironment)
public:
    explicit QVXGrphAnnotation(QWidget *parent = nullptr);

    QString annotation() const { return m_annotationText; }
    QString environment() const { return m_environmentName; }

signals:
    void annotationChanged(bool save = false);
    void reloadRequest();
    void loadNextRequest();
    void loadPrevRequest();
    // The button: open the viewer on this annotation.
    void viewerRequest();

public slots:
    void onButton();
    void setAnnotation(const QString &text);
    // The viewer's result: stored and announced only when it differs.
    void onDataUpdated(const QString &newData, bool save = false);
    void setEnvironment(const QString &name);
    void onReloadRequest();
    void onLoadNextRequest();
    void onLoadPrevRequest();

private:
    QPushButton *m_button = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QString m_annotationText;
    QString m_environmentName;
};
