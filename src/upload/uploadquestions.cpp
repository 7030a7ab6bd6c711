#include "uploadquestions.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("UploadQuestions", text);
}

std::unique_ptr<QMessageBox> box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                                 QMessageBox::StandardButton defaultButton)
{
    auto b = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    b->setTextFormat(Qt::RichText);
    b->setDefaultButton(defaultButton);
    b->setEscapeButton(QMessageBox::No);
    return b;
}

bool yes(std::unique_ptr<QMessageBox> b)
{
    return b->exec() == QMessageBox::Yes;
}

} // namespace

std::unique_ptr<QMessageBox> sendAgainBox(QWidget *parent, const QStringList &found, const QStringList &unconfirmed)
{
    // Each list as lines, its text cut where it grows long.
    const auto lines = [](const QStringList &paths) {
        QStringList escaped;
        for (const QString &path : paths)
            escaped << path.toHtmlEscaped();
        QString joined = escaped.join(QLatin1String("<br>"));
        if (joined.size() > 1000)
            joined = joined.left(1000) + QLatin1String("...");
        return joined;
    };
    QString text;
    if (!found.isEmpty())
        text = tr("<b>Following files were found on the server:</b><br>") + lines(found);
    if (!unconfirmed.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1String("<br><br>");
        text += tr("<b>The last upload to this server could not confirm these files, so they may be there "
                   "already:</b><br>")
            + lines(unconfirmed);
    }
    // Sending again what may have arrived is the user's word, never the default.
    return box(parent, QMessageBox::Question, tr("Some files probably were uploaded previously"),
               text + tr("<br><br><b>Would you like to re-transfer these files again?</b>"),
               unconfirmed.isEmpty() ? QMessageBox::Yes : QMessageBox::No);
}

std::unique_ptr<QMessageBox> plainFtpBox(QWidget *parent, const QString &host)
{
    return box(parent, QMessageBox::Question, tr("Unencrypted connection"),
               tr("The server <b>%1</b> does not offer encryption. Send the FTP password and the files "
                  "unencrypted?")
                   .arg(host.toHtmlEscaped()),
               QMessageBox::No);
}

UploadQuestions uploadQuestionBoxes(QWidget *parent)
{
    const QPointer<QWidget> owner(parent);
    UploadQuestions q;
    q.sendAgain = [owner](const QStringList &found, const QStringList &unconfirmed) {
        return yes(sendAgainBox(owner, found, unconfirmed));
    };
    q.plainFtp = [owner](const QString &host) { return yes(plainFtpBox(owner, host)); };
    return q;
}
