/*
 * Implements the program's single server session, which program() returns as one static instance.
 * Each question the session needs to ask goes through a callback; by default, messageBoxes() fills
 * these with the dialogs built by the static box factories. A "yes" is remembered for the rest of
 * the run in one of two sets. Plain-HTTP consent is keyed by server, and certificate trust by URL
 * and certificate. A refusal is never stored, so the same request asks again. Negative limits mean
 * "not set", and the getters then fall back to the settings or to the library default.
 */
#include "serversession.h"

#include "networkconfig.h"
#include "ovaccess.h"
#include "ovbrowserlogic.h"
#include "ovnetworkaccessmanager.h"
#include "ovserversettings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// Translates under the fixed context "ServerSession", so the static box builders below can use tr
// without an object.
QString tr(const char *text)
{
    return QCoreApplication::translate("ServerSession", text);
}

// Takes ownership and runs the box modally; the box is destroyed on return. Only Yes counts, so
// Escape or closing the window (both mapped to No by the builders) is a refusal.
bool yes(std::unique_ptr<QMessageBox> box)
{
    return box->exec() == QMessageBox::Yes;
}

} // namespace

// The default questions are the message boxes, until setQuestions replaces them.
ServerSession::ServerSession() : m_questions(messageBoxes()) {}

ServerSession::~ServerSession() = default;

ServerSession &ServerSession::program()
{
    // A function-local static is built on the first call and lives for the rest of the program
    // run.
    static ServerSession session;
    return session;
}

ServerSession::Questions ServerSession::messageBoxes()
{
    Questions q;
    // Each lambda looks up the active window when the question is asked, not when the questions
    // are built; the parent is null if no window is active.
    q.plainHttp = [](const QStringList &origins) { return yes(plainHttpBox(QApplication::activeWindow(), origins)); };
    q.certificate = [](const QString &text) { return yes(certificateBox(QApplication::activeWindow(), text)); };
    q.downloadFolder = [](const QString &reason) {
        const auto box = downloadFolderBox(QApplication::activeWindow(), reason);
        // A cancelled chooser, or one with no selection, gives an empty string, which means "no
        // folder".
        return box->exec() == QDialog::Accepted ? box->selectedFiles().value(0) : QString();
    };
    return q;
}

OVServerAccount ServerSession::account() const
{
    // An account set with setAccount wins. Otherwise the settings are loaded again on every call,
    // so an edit in the server dialog applies to the next request.
    if (m_account)
        return *m_account;
    NetworkConfig config;
    config.load();
    return {config.hostUrl(), config.httpUserName, config.httpPassword};
}

QString ServerSession::originText(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

bool ServerSession::mayUseAccount(const QUrl &origin)
{
    return mayUseAccount(QList<QUrl>{origin});
}

bool ServerSession::mayUseAccount(const QList<QUrl> &urls)
{
    // Kept by the server (the port in effect), named as written.
    QStringList unasked;
    // The origins of URLs that share a server key are asked about only once. Two paths on the same
    // server therefore produce one entry in the question.
    QStringList keys;
    for (const QUrl &url : urls) {
        // Only plain HTTP needs the user's word; an https origin never does.
        if (!ovbrowser::needsPlainHttpConsent(url, QStringLiteral("account"), QString()))
            continue;
        const QString key = ovbrowser::serverKey(url);
        if (!m_plainHttpAllowed.contains(key) && !keys.contains(key)) {
            keys << key;
            unasked << originText(url);
        }
    }
    // No question is shown when every URL is https or was already allowed this run.
    if (unasked.isEmpty())
        return true;
    // An unset callback counts as a refusal. A refusal stores nothing, so the next call asks
    // again.
    if (!m_questions.plainHttp || !m_questions.plainHttp(unasked))
        return false;
    // One "yes" allows every server named in that question.
    for (const QString &key : std::as_const(keys))
        m_plainHttpAllowed.insert(key);
    return true;
}

bool ServerSession::trustsCertificate(const QUrl &url, const QStringList &errorTexts,
                                      const QSslCertificate &certificate)
{
    // Without the certificate there is nothing the answer could be tied to.
    if (certificate.isNull())
        return false;
    // The key depends on the certificate as well as the URL, so a different certificate on the
    // same host is asked about again.
    const QString key = OVNetworkAccessManager::certificateKey(url, certificate);
    if (m_trustedCertificates.contains(key))
        return true;
    // An unset callback or a "no" leaves the certificate untrusted, and the refusal is not
    // remembered.
    if (!m_questions.certificate || !m_questions.certificate(OVNetworkAccessManager::question(url, errorTexts)))
        return false;
    m_trustedCertificates.insert(key);
    return true;
}

QString ServerSession::downloadFolder(const QString &configured, QString *why)
{
    // An empty result means no usable folder. In that case *why is handed to the question as its
    // reason, so why must not be null when a question is set.
    const QString folder = configuredFolder(configured, why);
    if (!folder.isEmpty() || !m_questions.downloadFolder)
        return folder;
    // Never the working folder: the user says where, or nothing is written.
    const QString chosen = m_questions.downloadFolder(*why);
    // The folder the user picks is checked by the same rule, so an unusable choice still gives an
    // empty result.
    return chosen.isEmpty() ? QString() : configuredFolder(chosen, why);
}

void ServerSession::setLimits(qint64 maxFileBytes, int inactivityMs)
{
    // Pass -1 for either value to go back to its default; zero counts as a set value.
    m_maxFileBytes = maxFileBytes;
    m_inactivityMs = inactivityMs;
}

qint64 ServerSession::maxFileBytes() const
{
    // For example, after setLimits(-1, 5000) the size still comes from the settings on each call,
    // while the inactivity limit is 5000 ms.
    return m_maxFileBytes >= 0 ? m_maxFileBytes : OVServerSettings::maxDownloadBytes();
}

int ServerSession::inactivityMs() const
{
    return m_inactivityMs >= 0 ? m_inactivityMs : OVAccessBase::defaultInactivityLimit;
}

std::unique_ptr<QMessageBox> ServerSession::plainHttpBox(QWidget *parent, const QStringList &origins)
{
    QStringList escaped;
    for (const QString &origin : origins)
        escaped << origin.toHtmlEscaped();
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Question, tr("Unencrypted connection"),
        tr("The connection to <b>%1</b> is not encrypted: the user name and password of the image database "
           "would be sent in the clear, where others on the network can read them.<br><br>Send them anyway?")
            .arg(escaped.join(QLatin1String("</b> and <b>"))),
        QMessageBox::Yes | QMessageBox::No, parent);
    box->setTextFormat(Qt::RichText);
    // With No as both the default and the escape button, Enter or Esc sends nothing.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

std::unique_ptr<QMessageBox> ServerSession::certificateBox(QWidget *parent, const QString &text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QApplication::applicationName(), text,
                                             QMessageBox::Yes | QMessageBox::No, parent);
    // Plain text, so any markup in the certificate question is shown literally.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

std::unique_ptr<QFileDialog> ServerSession::downloadFolderBox(QWidget *parent, const QString &reason)
{
    // Opened at the user's download folder, never at home: Enter takes the
    // folder shown, and home would take every download among its settings.
    auto box = std::make_unique<QFileDialog>(parent, tr("Choose a folder for downloads (%1)").arg(reason),
                                             OVSession::folderToOffer(QString()));
    // Only folders can be chosen, and files are hidden.
    box->setFileMode(QFileDialog::Directory);
    box->setOption(QFileDialog::ShowDirsOnly);
    return box;
}
