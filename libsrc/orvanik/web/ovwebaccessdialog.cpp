/*
 * Shows the configured server's web pages in an embedded view and turns a page that names a
 * resource into an image download through m_access. onSearch stores the server and account in the
 * page and loads the browser address. From then on, OVWebPage only follows links that
 * ovbrowser::followsLink allows, and it only answers logins for the same origin when askPlainHttp
 * agrees. With auto load, onUrlChanged starts the download; otherwise the Open button does,
 * through onDownload. Both reach doDownload, which asks the same consent again before m_access
 * gets the account. Certificate errors wait on trustsCertificate, and a refusal is shown by
 * onLoadFinished as the page's own message.
 */
#include "ovwebaccessdialog.h"

#include "ovbrowserlogic.h"
#include "ovimageresource.h"
#include "ovserversettings.h"
#include "ovsession.h"

#include <QAuthenticator>
#include <QCheckBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSslSocket>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHttpRequest>

OVWebPage::OVWebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    // Every HTTP login the engine meets on this page is answered here, and nowhere else.
    connect(this, &QWebEnginePage::authenticationRequired, this, &OVWebPage::onAuthenticationRequired);
}

void OVWebPage::showMessage(const QString &html)
{
    // The flag is set before setHtml so that acceptNavigationRequest lets through the data: load
    // that setHtml starts, and the dialog's loadStarted handler keeps m_loadFailure.
    m_showsMessage = true;
    setHtml(html);
}

bool OVWebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    // The program's own page comes as data; nothing else does.
    if (m_showsMessage && url.scheme() == QLatin1String("data"))
        return true;
    // Any other navigation ends the message state, so a later data: address is judged by
    // followsLink like any other page.
    m_showsMessage = false;
    // The decision rests on the server that onSearch last stored; a refused link is only logged,
    // with user info removed.
    const bool follows = ovbrowser::followsLink(url, server);
    if (!follows)
        qDebug() << "orvanik browser: not following" << url.toString(QUrl::RemoveUserInfo);
    return follows;
}

void OVWebPage::onAuthenticationRequired(const QUrl &url, QAuthenticator *authenticator)
{
    // Another host, or no consent for plain http: the login stays unanswered.
    if (!ovbrowser::sameOrigin(url, server) || (mayUseAccount && !mayUseAccount())) {
        *authenticator = QAuthenticator();
        return;
    }
    // Reached for the same origin when mayUseAccount is unset or agrees; the dialog sets it to
    // askPlainHttp, so one consent rule covers both this answer and the Authorization header.
    authenticator->setUser(user);
    authenticator->setPassword(password);
}

OVWebView::OVWebView(QWidget *parent)
    : QWebEngineView(parent)
{
}

QWebEngineView *OVWebView::createWindow(QWebEnginePage::WebWindowType)
{
    // Returning this view makes a page that opens a new window load in place, so it stays under
    // this page's link and login rules.
    return this;
}

OVWebAccessDialog::OVWebAccessDialog()
    : OVDialogBase(400, true)
{
    setObjectName(QStringLiteral("OrvanikAccess"));
    // buildForm creates the widgets that the connections below use, so it has to run first. It
    // also lays out progressLabel, progressBar and pathLabel, which it does not create.
    buildForm();
    autoLoadCheck->setChecked(OVServerSettings::autoLoad());
    askCertificates(m_access);

    connect(webView, &QWebEngineView::loadProgress, this, &OVWebAccessDialog::onWebReadProgress);
    connect(webView, &QWebEngineView::urlChanged, this, &OVWebAccessDialog::onUrlChanged);
    connect(backButton, &QPushButton::clicked, webView, &QWebEngineView::back);
    connect(searchButton, &QPushButton::clicked, this, &OVWebAccessDialog::onSearch);
    connect(&m_access, &OVAccessBase::dataReadProgress, this, &OVWebAccessDialog::onHttpReadProgress);
    // Cancel aborts only m_access's download, not the web view's page load.
    connect(cancelButton, &QPushButton::clicked, &m_access, &OVAccessBase::abort);
    if (!QSslSocket::supportsSsl())
        QMessageBox::information(this, tr("Orvane Browser"),
                                 tr("This system does not support OpenSSL. SSL websites will not be available."));

    m_profile = std::make_unique<QWebEngineProfile>();
    // The page has no Qt parent; m_page alone owns it.
    m_page = std::make_unique<OVWebPage>(m_profile.get(), nullptr);
    // The consent is asked at each login request, so it uses the URL and account fields as they
    // are at that moment.
    m_page->mayUseAccount = [this] { return askPlainHttp(); };
    connect(m_page.get(), &QWebEnginePage::certificateError, this, &OVWebAccessDialog::onCertificateError);
    // A new navigation drops the last refusal, so a later unrelated failure is not reported as
    // that refusal; the message page's own load keeps it.
    connect(m_page.get(), &QWebEnginePage::loadStarted, this, [this] {
        if (!m_page->showsMessage())
            m_loadFailure.clear();
    });
    connect(m_page.get(), &QWebEnginePage::loadFinished, this, &OVWebAccessDialog::onLoadFinished);
    webView->setPage(m_page.get());
}

OVWebAccessDialog::~OVWebAccessDialog()
{
    // The auto load choice is saved when the dialog is destroyed, whether it was closed with Open
    // or Close.
    OVServerSettings::setAutoLoad(autoLoadCheck->isChecked());
}

void OVWebAccessDialog::buildForm()
{
    setWindowTitle(tr("Orvanik Access"));
    resize(947, 533);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    grid->setSpacing(2);
    grid->setContentsMargins(4, 4, 4, 4);

    searchButton = new QPushButton(tr("Browse"), this);
    searchButton->setObjectName(QStringLiteral("searchButton"));
    searchButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QGroupBox *server = buildServerBox(tr("Orvane server configuration"), searchButton);
    grid->addWidget(server, 0, 0);

    auto *web = new QGroupBox(tr("Orvane web"), this);
    web->setObjectName(QStringLiteral("groupBox"));
    auto *webLayout = new QVBoxLayout(web);
    webLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto *bar = new QWidget(web);
    bar->setObjectName(QStringLiteral("widget_2"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setObjectName(QStringLiteral("hboxLayout"));
    barLayout->setContentsMargins(0, 0, 0, 0);
    backButton = new QPushButton(tr("Back"), bar);
    backButton->setObjectName(QStringLiteral("backButton"));
    cancelButton = new QPushButton(tr("Cancel"), bar);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // The label reads "URL" until onSearch puts the address there.
    progressLabel->setText(tr("URL"));
    progressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    barLayout->addWidget(backButton);
    barLayout->addWidget(cancelButton);
    barLayout->addWidget(progressBar);
    barLayout->addWidget(progressLabel, 1);
    webView = new OVWebView(web);
    webView->setObjectName(QStringLiteral("webView"));
    webLayout->addWidget(bar);
    webLayout->addWidget(webView, 1);
    grid->addWidget(web, 1, 0);

    auto *bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("widget"));
    auto *bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setObjectName(QStringLiteral("hboxLayout1"));
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    autoLoadCheck = new QCheckBox(tr("Auto load"), bottom);
    autoLoadCheck->setObjectName(QStringLiteral("autoLoadCheck"));
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Close, bottom);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    // Both buttons go through slots that abort m_access first, so no download outlives the
    // dialog's answer.
    connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &OVWebAccessDialog::onReject);
    connect(buttonBox->button(QDialogButtonBox::Open), &QPushButton::clicked, this, &OVWebAccessDialog::onAccept);
    pathLabel->setParent(bottom);
    bottomLayout->addWidget(pathLabel, 1);
    bottomLayout->addWidget(autoLoadCheck);
    bottomLayout->addWidget(buttonBox);
    grid->addWidget(bottom, 3, 0);
}

bool OVWebAccessDialog::askPlainHttp()
{
    // The server URL is built from the URL field together with the typed account. The answer
    // decides whether the account leaves at all: in the Authorization header, in login answers and
    // in doDownload.
    return mayUseAccount(ovbrowser::serverUrl(urlEdit->text()), userEdit->text(), passwordEdit->text());
}

void OVWebAccessDialog::onSearch()
{
    // The page checks links and login origins against this server.
    m_page->server = useServer(m_access);
    m_page->user = userEdit->text();
    m_page->password = passwordEdit->text();

    // The address is built from m_access's URL after useServer has run.
    const QUrl page = ovbrowser::browserUrl(m_access.url());
    QWebEngineHttpRequest request(page);
    request.setHeader("User-Agent", "OrvaneBrowser 1.0");
    // As the client does: no account, no Authorization field.
    const bool hasAccount = !(userEdit->text().isEmpty() && passwordEdit->text().isEmpty());
    // Consent is only asked when an account was typed. The header goes with this first request
    // only; later logins go through OVWebPage::onAuthenticationRequired.
    if (hasAccount && askPlainHttp())
        request.setHeader("Authorization", ovbrowser::basicAuthorization(userEdit->text(), passwordEdit->text()));
    qDebug() << "orvanik browser:" << page.toString(QUrl::RemoveUserInfo);
    progressLabel->setText(page.toString(QUrl::RemoveUserInfo));
    webView->load(request);
}

void OVWebAccessDialog::onUrlChanged(const QUrl &url)
{
    qDebug() << "orvanik browser at" << url.toString(QUrl::RemoveUserInfo);
    // An empty resource means the page names no image.
    const QString resource = ovbrowser::resourceOf(url.toString());
    // Without auto load, the user downloads with Open instead.
    if (!autoLoadCheck->isChecked() || resource.isEmpty())
        return;
    doDownload(QUrl(resource));
    accept();
}

void OVWebAccessDialog::onDownload()
{
    const QString resource = ovbrowser::resourceOf(webView->url().toString());
    if (resource.isEmpty())
        return;
    doDownload(QUrl(resource));
    accept();
}

void OVWebAccessDialog::onAccept()
{
    // Any download still running is stopped before a new one can start.
    m_access.abort();
    onDownload();
    // Open closes the dialog even when the page names no image; in that case onDownload does
    // nothing.
    accept();
}

void OVWebAccessDialog::onReject()
{
    m_access.abort();
    reject();
}

void OVWebAccessDialog::doDownload(const QUrl &url)
{
    qDebug() << "orvanik download" << url.toString(QUrl::RemoveUserInfo);
    startProcess();
    m_access.userName = userEdit->text();
    m_access.password = passwordEdit->text();
    // The account goes to the configured server only, and over plain http
    // only with consent.
    if (!askPlainHttp()) {
        m_access.userName.clear();
        m_access.password.clear();
    }
    download(m_access, m_access.getImageInfo(url), url);
    progressLabel->setText(downloadError());
    finishProcess();
}

// The engine reports 0 to 100, so the total is fixed at 100.
void OVWebAccessDialog::onWebReadProgress(int percent)
{
    // The program's own page keeps the label's words.
    inProcess(percent, 100, m_page->showsMessage() ? QString() : webView->url().toString(QUrl::RemoveUserInfo));
}

// Byte counts and the progress text come from m_access itself.
void OVWebAccessDialog::onHttpReadProgress(int done, int total)
{
    inProcess(done, total, progressText(m_access));
}

void OVWebAccessDialog::onCertificateError(const QWebEngineCertificateError &error)
{
    // defer() is not const, so it is called on a copy. Copies share the pending error, and the
    // load waits until it is accepted or rejected below.
    QWebEngineCertificateError pending = error;
    pending.defer();
    const QList<QSslCertificate> chain = pending.certificateChain();
    // Only the first certificate of the chain is judged; an empty chain gives a null certificate.
    if (trustsCertificate(pending.url(), {pending.description()}, chain.isEmpty() ? QSslCertificate() : chain.first())) {
        pending.acceptCertificate();
        return;
    }
    // Kept for onLoadFinished, which shows it in place of the engine's error page.
    m_loadFailure = OVSession::certificateRefusal(pending.url().host());
    pending.rejectCertificate();
}

// A refusal the program knows of is said in its words, on the page and in
// the label, not on the engine's error page.
void OVWebAccessDialog::onLoadFinished(bool ok)
{
    // A successful load, or a failure with no known cause, keeps the engine's own page.
    if (ok || m_loadFailure.isEmpty())
        return;
    progressLabel->setText(m_loadFailure);
    // The text is HTML-escaped, so a host name in it shows as plain text.
    m_page->showMessage(QStringLiteral("<html><body><h3>%1</h3></body></html>").arg(m_loadFailure.toHtmlEscaped()));
}
