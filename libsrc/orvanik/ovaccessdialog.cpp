/*
 * Runs the search dialog's work on the one synchronous client m_access and reports each request's
 * outcome in progressLabel. Each handler brackets its requests with startProcess and then
 * finishProcess or finishRequests. The client runs the event loop while it waits, so another click
 * can arrive in the middle of a request. m_choice numbers the image choices so that a superseded
 * choice stops writing its results, and m_status keeps the last status text so it can be put back.
 * m_row is the chosen image that Download takes.
 */
#include "ovaccessdialog.h"


#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

namespace {

// Lays the widgets out in one horizontal row with no margins; the layout makes the new named
// widget their parent.
QWidget *row(QWidget *parent, const QString &name, const QList<QWidget *> &widgets)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : widgets)
        layout->addWidget(w);
    return widget;
}

} // namespace

// buildForm must come before the connections, since they need the widgets to exist. Both
// activation and a change of current item lead to onItemActivated, so moving through the list with
// the keyboard also loads each image.
OVAccessDialog::OVAccessDialog()
    : OVDialogBase(100, false)
{
    setObjectName(QStringLiteral("OrvanikAccess"));
    buildForm();
    askCertificates(m_access);

    connect(searchButton, &QPushButton::clicked, this, &OVAccessDialog::onSearch);
    connect(imagesListWidget, &QListWidget::itemActivated, this, &OVAccessDialog::onItemActivated);
    connect(imagesListWidget, &QListWidget::currentItemChanged, this, &OVAccessDialog::onItemActivated);
    connect(&m_access, &OVAccessBase::dataReadProgress, this, &OVAccessDialog::onHttpReadProgress);
    // Cancel calls the client's abort directly; the handler that was waiting gets its call back as
    // a failure and goes on from there.
    connect(cancelButton, &QPushButton::clicked, &m_access, &OVAccessBase::abort);
    connect(downloadButton, &QPushButton::clicked, this, &OVAccessDialog::onDownload);
}

void OVAccessDialog::buildForm()
{
    setWindowTitle(tr("Orvanik Access"));
    resize(616, 672);
    auto *grid = new QGridLayout(this);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::RichText);
    statusLabel->setAlignment(Qt::AlignCenter);
    QGroupBox *server = buildServerBox(tr("Orvanik server configuration"), statusLabel);
    grid->addWidget(server, 0, 0);

    auto *search = new QGroupBox(tr("Search"), this);
    search->setObjectName(QStringLiteral("groupBox_2"));
    auto *searchRow = new QHBoxLayout(search);
    searchEdit = new QLineEdit(search);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchButton = new QPushButton(tr("Search"), search);
    searchButton->setObjectName(QStringLiteral("searchButton"));
    searchRow->addWidget(searchEdit);
    searchRow->addWidget(searchButton);
    grid->addWidget(search, 1, 0);

    auto *images = new QGroupBox(tr("Images"), this);
    images->setObjectName(QStringLiteral("groupBox"));
    auto *imagesGrid = new QGridLayout(images);
    imagesListWidget = new QListWidget(images);
    imagesListWidget->setObjectName(QStringLiteral("imagesListWidget"));
    imageLabel = new QLabel(images);
    imageLabel->setObjectName(QStringLiteral("imageLabel"));
    imageLabel->setMinimumSize(200, 200);
    imageLabel->setAlignment(Qt::AlignCenter);
    imageLabel->setScaledContents(false);
    fileNameLabel = new QLabel(images);
    fileNameLabel->setObjectName(QStringLiteral("fileNameLabel"));
    fileNameLabel->setAlignment(Qt::AlignCenter);
    // Plain text, so a file name that comes from the server is shown literally and never read as
    // markup.
    fileNameLabel->setTextFormat(Qt::PlainText);
    showTagsCheck = new QCheckBox(tr("Show tags"), images);
    showTagsCheck->setObjectName(QStringLiteral("showTagsCheck"));
    showTagsCheck->setChecked(true);
    // Two read-only columns, tag and value; showTags fills the rows.
    TagsTableWidget = new QTableWidget(0, 2, images);
    TagsTableWidget->setObjectName(QStringLiteral("TagsTableWidget"));
    TagsTableWidget->setHorizontalHeaderLabels({tr("Tag"), tr("Value")});
    TagsTableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TagsTableWidget->horizontalHeader()->setStretchLastSection(true);
    TagsTableWidget->verticalHeader()->hide();
    // The list spans all four rows on the left, and the tags table's row takes the spare height.
    imagesGrid->addWidget(imagesListWidget, 0, 0, 4, 1);
    imagesGrid->addWidget(imageLabel, 0, 1);
    imagesGrid->addWidget(fileNameLabel, 1, 1);
    imagesGrid->addWidget(showTagsCheck, 2, 1);
    imagesGrid->addWidget(TagsTableWidget, 3, 1);
    imagesGrid->setRowStretch(3, 1);
    grid->addWidget(images, 2, 0);

    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // A failure is a sentence, often with an address or two in it: shown
    // whole, in the room beside the bar.
    progressLabel->setWordWrap(true);
    progressLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    progressBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    grid->addWidget(row(this, QStringLiteral("widget_2"), {cancelButton, progressBar, progressLabel}), 3, 0);

    downloadButton = new QPushButton(tr("Download"), this);
    downloadButton->setObjectName(QStringLiteral("downloadButton"));
    // Download stays hidden; the Open button reaches onDownload through onAccept.
    downloadButton->hide();
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Close, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &OVAccessDialog::onReject);
    connect(buttonBox->button(QDialogButtonBox::Open), &QPushButton::clicked, this, &OVAccessDialog::onAccept);
    grid->addWidget(row(this, QStringLiteral("widget"), {pathLabel, downloadButton, buttonBox}), 4, 0);
}

void OVAccessDialog::onSearch()
{
    const QUrl server = useServer(m_access);
    // When the account may not go to this server, the name and password are cleared from the
    // client before any request, so the search is never sent with them.
    if (!mayUseAccount(server, m_access.userName, m_access.password)) {
        m_access.userName.clear();
        m_access.password.clear();
        progressLabel->setText(tr("Not searched: the password is not sent unencrypted."));
        return;
    }
    progressLabel->setText(server.toString(QUrl::RemoveUserInfo));

    // No item, no fetch: the list empties before the new results arrive.
    m_row = -1;
    imagesListWidget->clear();
    startProcess();
    // findImages blocks until the reply is in. Items are added in the order of m_images, so a list
    // row is an index into m_images, which onItemActivated and onDownload rely on.
    m_images = m_access.findImages(searchEdit->text());
    for (const OVImageResource &image : std::as_const(m_images))
        imagesListWidget->addItem(image.text(server));
    finishRequests();
}

void OVAccessDialog::onItemActivated(QListWidgetItem *item)
{
    // Stops an earlier choice's request so that its call returns and that choice can see it was
    // superseded.
    m_access.abort();
    // Clearing the list sends a null current item, and a row can lack a record; both end here
    // without a request.
    const int index = item ? imagesListWidget->row(item) : -1;
    if (index < 0 || index >= m_images.size())
        return;
    m_row = index;
    const OVImageResource record = m_images.at(index);
    progressLabel->setText(QUrl(record.src).toString(QUrl::RemoveUserInfo));
    startProcess();
    // Another choice made while a request waits takes over: the rest of this
    // one's results would show over it.
    const int choice = ++m_choice;
    const auto current = [&] { return choice == m_choice; };
    const QString fileName = m_access.getFileName(QUrl(record.src));
    if (current()) {
        fileNameLabel->setText(fileName);
        const QPixmap thumbnail = m_access.getThumbnail(QUrl(record.src));
        if (current()) {
            imageLabel->setPixmap(thumbnail);
            showTags(record, choice);
        }
    }
    // A superseded choice's abort is no news to the user, and the progress its
    // request reported on the way out must not cover the later choice's status.
    if (current())
        showStatus();
    else
        progressLabel->setText(m_status);
    finishProcess();
}

void OVAccessDialog::showTags(const OVImageResource &record, int choice)
{
    // Cleared first, so an unchecked box or a superseded choice leaves the table empty rather than
    // showing the previous image's tags.
    TagsTableWidget->setRowCount(0);
    if (!showTagsCheck->isChecked())
        return;
    // Tags are looked up by the record's uri, while the file name and thumbnail use its src. QHash
    // order is arbitrary, so the row order can change between loads.
    const QHash<QString, QString> tags = m_access.getTags(QUrl(record.uri));
    if (choice != m_choice)
        return;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const int r = TagsTableWidget->rowCount();
        TagsTableWidget->insertRow(r);
        TagsTableWidget->setItem(r, 0, new QTableWidgetItem(it.key()));
        TagsTableWidget->setItem(r, 1, new QTableWidgetItem(it.value()));
    }
    TagsTableWidget->resizeColumnsToContents();
    TagsTableWidget->resizeRowsToContents();
}

void OVAccessDialog::onDownload()
{
    // Does nothing before an image is chosen, or after a search reset m_row to -1.
    if (m_row < 0 || m_row >= m_images.size())
        return;
    startProcess();
    download(m_access, m_images.at(m_row));
    finishRequests();
    // What stopped the download says more than the last request's status.
    const QString failure = downloadError().isEmpty() ? gobjectsError() : downloadError();
    if (!failure.isEmpty())
        progressLabel->setText(failure);
}

void OVAccessDialog::onAccept()
{
    // Ends any running lookup before the download starts. The dialog is accepted after the
    // download returns, whatever its outcome.
    m_access.abort();
    onDownload();
    accept();
}

void OVAccessDialog::onReject()
{
    m_access.abort();
    reject();
}

void OVAccessDialog::finishRequests()
{
    showStatus();
    finishProcess();
}

void OVAccessDialog::showStatus()
{
    // In the user's words: a redirect away, a status, a lost connection.
    progressLabel->setText(m_access.failureText());
    // An empty failureText, after success or cancel, clears the label and the saved status.
    m_status = progressLabel->text();
}

// Reached through dataReadProgress, so it runs inside the event loop of a request that is still
// waiting.
void OVAccessDialog::onHttpReadProgress(int done, int total)
{
    inProcess(done, total, progressText(m_access));
}
