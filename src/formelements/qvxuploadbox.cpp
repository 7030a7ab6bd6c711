/*
 * A list of attachment file names, each a bare name in m_folder, with a Browse button that
 * replaces the whole list and a Delete key that removes the selected entries. The list's value is
 * its entries joined by ';', built by items(), which prefers the whole name stored under
 * kWholeNameRole over the shown text. setList fills it from that text without announcing anything,
 * while takeChosenFiles and Delete emit listChanged with the new text.
 */
#include "qvxuploadbox.h"

#include "attachmentname.h"
#include "notifywidget.h"
#include "showntext.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QChar kSeparator(QLatin1Char(';'));
// The whole name of an entry the list shows by its beginning.
constexpr int kWholeNameRole = Qt::UserRole + 1;
} // namespace

QVXUploadBox::QVXUploadBox(QWidget *parent)
    : QWidget(parent)
    , m_filter(tr("Images (*.png *.jpg *.tif)"))
{
    m_list = new QListWidget(this);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->installEventFilter(this);

    m_button = new QPushButton(tr("&Browse"), this);
    connect(m_button, &QPushButton::clicked, this, &QVXUploadBox::onButton);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    m_layout->addWidget(m_list);
    m_layout->addWidget(m_button);
}

QStringList QVXUploadBox::items() const
{
    QStringList texts;
    for (int i = 0; i < m_list->count(); ++i) {
        const QVariant whole = m_list->item(i)->data(kWholeNameRole);
        texts << (whole.isValid() ? whole.toString() : m_list->item(i)->text());
    }
    return texts;
}

QString QVXUploadBox::text() const
{
    return items().join(kSeparator);
}

QString QVXUploadBox::fileNames() const
{
    QStringList names;
    for (const QString &item : items()) {
        // The last '/' or '\' ends the folder part: "a/b\c.png" gives "c.png", and a name with
        // neither gives -1, so mid(0) keeps it whole.
        const qsizetype slash = std::max(item.lastIndexOf(QLatin1Char('/')), item.lastIndexOf(QLatin1Char('\\')));
        names << item.mid(slash + 1);
    }
    return names.join(kSeparator);
}

void QVXUploadBox::warnRemoved(const QString &what)
{
    // The name first: a long one still leaves the reason readable after it.
    DNotificationWidget::showWarning(
        tr("<b>%1</b> removed...<br />Additional files MUST be located in the same folder with image!")
            .arg(safeinput::shownText(what).toHtmlEscaped()),
        5000, QApplication::activeWindow());
}

void QVXUploadBox::setList(const QString &text)
{
    m_list->clear();
    QStringList refused;
    // Empty parts are dropped, so ";;a.png;" lists only "a.png".
    const QStringList parts = text.split(kSeparator, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (!isBareFileName(part)) {
            refused << part;
            continue;
        }
        // A name no file has (a sidecar's name of megabytes) is listed by
        // its beginning, as the list lays its entries out whole; it is kept.
        auto *entry = new QListWidgetItem(safeinput::shownText(part), m_list);
        // Only a cut entry stores its whole name, so items() gives back exactly the text that was
        // set.
        if (safeinput::isCut(part))
            entry->setData(kWholeNameRole, part);
    }
    if (!refused.isEmpty())
        warnRemoved(refused.join(QStringLiteral(", ")));
}

void QVXUploadBox::onButton()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Select one or more files"), m_folder, m_filter);
    if (files.isEmpty())
        return;
    takeChosenFiles(files);
}

void QVXUploadBox::takeChosenFiles(const QStringList &chosen)
{
    if (chosen.isEmpty())
        return;
    // The old list is cleared before any check, so a choice whose files are all refused leaves the
    // list empty and still emits listChanged.
    m_list->clear();
    QStringList files = chosen;
    if (m_maxFiles > 0 && files.size() > m_maxFiles)
        files.resize(m_maxFiles);

    const QDir folder(m_folder);
    QStringList kept;
    // Walking backwards and prepending keeps the chosen order. A file counts only when its path
    // relative to m_folder is a plain name: with m_folder "/img", "/img/a.png" gives "a.png",
    // which is kept, but "/img/sub/b.png" gives "sub/b.png", which is warned of one file at a
    // time.
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        const QString relative = folder.relativeFilePath(files.at(i));
        if (m_folder.isEmpty() || QFileInfo(relative).fileName() != relative || !isBareFileName(relative)) {
            warnRemoved(relative);
            continue;
        }
        kept.prepend(relative);
    }
    m_list->addItems(kept);
    emit listChanged(text());
}

bool QVXUploadBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_list || event->type() != QEvent::KeyPress
        || static_cast<QKeyEvent *>(event)->key() != Qt::Key_Delete)
        return QWidget::eventFilter(watched, event);

    // Each item is taken from the list and deleted by its current row. The Delete key is consumed
    // even with nothing selected, and listChanged fires only when something was removed.
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    for (qsizetype i = selected.size() - 1; i >= 0; --i)
        delete m_list->takeItem(m_list->row(selected.at(i)));
    if (!selected.isEmpty())
        emit listChanged(text());
    return true;
}
