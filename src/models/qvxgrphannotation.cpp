/*
 * Holds a button and the annotation string; the button and the three forwarding slots only re-emit
 * signals, while the text changes silently through setAnnotation or, with a signal, through
 * onDataUpdated.
 */
#include "qvxgrphannotation.h"

#include <QPushButton>
#include <QVBoxLayout>

QVXGrphAnnotation::QVXGrphAnnotation(QWidget *parent)
    : QWidget(parent)
{
    m_button = new QPushButton(tr("&Graphical Annotation"), this);
    connect(m_button, &QPushButton::clicked, this, &QVXGrphAnnotation::onButton);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    m_layout->addWidget(m_button);
}

void QVXGrphAnnotation::onButton()
{
    emit viewerRequest();
}

void QVXGrphAnnotation::setAnnotation(const QString &text)
{
    m_annotationText = text;
}

void QVXGrphAnnotation::onDataUpdated(const QString &newData, bool save)
{
    // An identical result emits nothing, so handing back unchanged text marks no change.
    if (newData == m_annotationText)
        return;
    m_annotationText = newData;
    emit annotationChanged(save);
}

void QVXGrphAnnotation::setEnvironment(const QString &name)
{
    m_environmentName = name;
}

void QVXGrphAnnotation::onReloadRequest()
{
    emit reloadRequest();
}

void QVXGrphAnnotation::onLoadNextRequest()
{
    emit loadNextRequest();
}

void QVXGrphAnnotation::onLoadPrevRequest()
{
    emit loadPrevRequest();
}
