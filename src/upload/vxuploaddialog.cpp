/*
 * A modal upload window: a three-column table of the list's files beside an HTML pane, a progress
 * bar, and one button whose caption, Cancel or Close, decides what it does. The owner drives it
 * through setUploadList(), setStatus(), setError(), setLabelText() and the progress setters. A
 * press of the button, or the window's close or Escape, emits cancelUpload() while the caption is
 * Cancel, and closes the dialog once it is Close.
 */
#include "vxuploaddialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The captions also serve as the button's state: buttonReleased() and reject() compare the
// button's text with these.
const QString cancelText = QStringLiteral("Cancel");
const QString closeText = QStringLiteral("Close");
}

QVXUploadDialog::QVXUploadDialog(QWidget *parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setObjectName(QStringLiteral("QVXUploadDialog"));
    setModal(true);
    auto *vbox = new QVBoxLayout(this);
    vbox->setObjectName(QStringLiteral("vboxLayout"));
    vbox->setSpacing(6);
    vbox->setContentsMargins(4, 4, 4, 4);

    // The table starts with no rows; setUploadList() fills it.
    filesTable = new QTableWidget(0, 3);
    filesTable->setObjectName(QStringLiteral("filesTable"));
    filesTable->setHorizontalHeaderLabels({tr("File name"), tr("Metadata"), tr("Status")});
    textBrowser = new QTextBrowser;
    textBrowser->setObjectName(QStringLiteral("textBrowser"));
    // Links in the HTML open outside the dialog, in the desktop's browser.
    textBrowser->setOpenExternalLinks(true);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(filesTable);
    splitter->addWidget(textBrowser);
    vbox->addWidget(splitter);

    progressBar = new QProgressBar;
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setOrientation(Qt::Horizontal);
    progressBar->setValue(0);
    vbox->addWidget(progressBar);

    auto *hbox = new QHBoxLayout;
    hbox->setObjectName(QStringLiteral("hboxLayout"));
    hbox->setSpacing(0);
    hbox->setContentsMargins(0, 0, 0, 0);
    hbox->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button = new QPushButton(cancelText);
    button->setObjectName(QStringLiteral("button"));
    hbox->addWidget(button);
    vbox->addLayout(hbox);

    setWindowTitle(tr("Upload"));
    resize(592, 487);
    connect(button, &QPushButton::released, this, &QVXUploadDialog::buttonReleased);
}

void QVXUploadDialog::setLabelText(const QString &html)
{
    // Markup as it is given: whoever puts a server's reply in it bounds the
    // reply's text first (a cut here would fall inside the markup).
    textBrowser->setHtml(html);
}

void QVXUploadDialog::setValue(int value)
{
    progressBar->setValue(value);
}

void QVXUploadDialog::setMaximum(int maximum)
{
    progressBar->setMaximum(maximum);
}

void QVXUploadDialog::setUploadList(const QVXUploadList *list)
{
    m_list = list;
    // A null list leaves the table as it was.
    if (!list)
        return;
    // The rows are rebuilt on each call; setItem() replaces and deletes the item that was in each
    // cell.
    filesTable->setRowCount(int(list->size()));
    for (int row = 0; row < list->size(); ++row) {
        const QVXUploadEntry &entry = list->at(row);
        filesTable->setItem(row, 0, new QTableWidgetItem(entry.fileName()));
        filesTable->setItem(row, 1, new QTableWidgetItem(entry.hasMetadata() ? QStringLiteral("yes") : QStringLiteral("NO")));
        filesTable->setItem(row, 2, new QTableWidgetItem(entry.statusText()));
    }
    filesTable->resizeColumnsToContents();
    filesTable->resizeRowsToContents();
    // While the database signal is under way the run can still be cancelled,
    // and closing the window would hide what became of it.
    const bool signalling = std::any_of(list->cbegin(), list->cend(), [](const QVXUploadEntry &e) {
        return e.status == QVXUploadEntry::InSignaling;
    });
    // The caption changes only once every entry has finished; until then it stays Cancel.
    if (uploadListAllFinished(*list))
        button->setText(signalling ? cancelText : closeText);
}

void QVXUploadDialog::setStatus(const QString &text)
{
    textBrowser->setHtml(QStringLiteral("<h3>") + text + QStringLiteral("</h3>"));
}

void QVXUploadDialog::setError(const QString &text)
{
    setStatus(text);
    // After an error the next press closes the window instead of cancelling.
    button->setText(closeText);
}

void QVXUploadDialog::buttonReleased()
{
    // Any other caption makes a press do nothing.
    if (button->text() == cancelText)
        emit cancelUpload();
    else if (button->text() == closeText)
        accept();
}

void QVXUploadDialog::reject()
{
    // Escape and the window's close come here too, so during a run they cancel it instead of
    // closing the window.
    if (button->text() == cancelText)
        emit cancelUpload();
    else
        QDialog::reject();
}
