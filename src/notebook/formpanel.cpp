/*
 * Builds the form dock's content: a row of command buttons over the form widget, which sits in a
 * scroll area, and a row of Check All, UnCheck All and Clear Form under it. The upper buttons
 * start disabled, and updateButtons enables them from how many files are selected and whether
 * saving is offered. The lower buttons act on the form controller straight away.
 */
#include "formpanel.h"

#include "formcontroller.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

FormPanel::FormPanel(FormController *form, QWidget *parent)
    : QWidget(parent)
    , m_form(form)
{
    setObjectName(QStringLiteral("totalWidget"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);

    auto *scrollArea = new QScrollArea(this);
    // The form widget is stretched to the area's width and scrolls only when it is taller than the
    // area.
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(form->formWidget());
    scrollArea->setBackgroundRole(QPalette::Light);

    auto *upperRow = new QWidget(this);
    auto *upperLayout = new QHBoxLayout(upperRow);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(2);
    m_buttons[Save] = new QPushButton(tr("&Save"), upperRow);
    m_buttons[BatchSave] = new QPushButton(tr("Batch Save"), upperRow);
    m_buttons[Upload] = new QPushButton(tr("&Upload"), upperRow);
    m_buttons[Statistics] = new QPushButton(tr("&Statistics"), upperRow);
    m_buttons[Print] = new QPushButton(tr("&Printable Annotations"), upperRow);
    for (Button which : {Save, BatchSave, Upload, Statistics, Print}) {
        // Disabled until the first updateButtons call, so nothing can be run before a folder and a
        // form are in.
        m_buttons[which]->setEnabled(false);
        upperLayout->addWidget(m_buttons[which]);
    }

    auto *lowerRow = new QWidget(this);
    auto *lowerLayout = new QHBoxLayout(lowerRow);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(2);
    // These captions are never translated.
    m_buttons[CheckAll] = new QPushButton(QStringLiteral("Check All"), lowerRow);
    m_buttons[UncheckAll] = new QPushButton(QStringLiteral("UnCheck All"), lowerRow);
    m_buttons[ClearForm] = new QPushButton(QStringLiteral("Clear Form"), lowerRow);
    connect(m_buttons[CheckAll], &QPushButton::clicked, this, &FormPanel::checkAll);
    connect(m_buttons[UncheckAll], &QPushButton::clicked, this, &FormPanel::uncheckAll);
    connect(m_buttons[ClearForm], &QPushButton::clicked, this, &FormPanel::clearForm);
    for (Button which : {CheckAll, UncheckAll, ClearForm})
        lowerLayout->addWidget(m_buttons[which]);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(upperRow);
    layout->addWidget(scrollArea);
    layout->addWidget(lowerRow);
}

// Returns whether Batch Save is enabled. For example, 1 file with offersSave gives Save on, Batch
// Save off and false; 3 files give Save off, Batch Save on and true; 0 files leave Upload,
// Statistics and Print off.
bool FormPanel::updateButtons(int selectedFiles, bool offersSave)
{
    m_buttons[Upload]->setEnabled(selectedFiles > 0);
    m_buttons[Statistics]->setEnabled(selectedFiles > 0);
    m_buttons[Print]->setEnabled(selectedFiles > 0);
    // Save and Batch Save are never enabled together: fewer than 2 files means Save, 2 or more
    // means Batch Save.
    m_buttons[Save]->setEnabled(selectedFiles < 2 && offersSave);
    const bool batch = selectedFiles >= 2 && offersSave;
    m_buttons[BatchSave]->setEnabled(batch);
    return batch;
}

void FormPanel::checkAll()
{
    m_form->fields()->checkAll();
}

void FormPanel::uncheckAll()
{
    m_form->fields()->uncheckAll();
}

void FormPanel::clearForm()
{
    m_form->resetForm();
}
