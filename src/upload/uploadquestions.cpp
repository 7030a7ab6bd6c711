/*
 * Builds the upload's questions to the user as rich-text message boxes and turns the buttons
 * clicked into answers. A shared helper makes a Yes/No box whose Escape key means No. The
 * send-again box groups the files by what is known of each, proposes an answer worked out by
 * defaultSendAgain, and adds Cancel as a third choice. uploadQuestionBoxes wraps the builders into
 * callbacks that run each box modally over a guarded parent; only sendAgain and plainFtp are set
 * there, and the other callbacks stay default-constructed.
 */
#include "uploadquestions.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace {

// Translates under the "UploadQuestions" context, the same context the QT_TRANSLATE_NOOP headings
// below are marked with, so tr(group.heading) finds their translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("UploadQuestions", text);
}

// Every box is Yes/No with rich text, so callers must HTML-escape any host or path they put into
// the text.
std::unique_ptr<QMessageBox> box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                                 QMessageBox::StandardButton defaultButton)
{
    auto b = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    b->setTextFormat(Qt::RichText);
    b->setDefaultButton(defaultButton);
    b->setEscapeButton(QMessageBox::No);
    return b;
}

// Takes ownership, so the box is deleted once exec returns; only Yes gives true, and No or Escape
// gives false.
bool yes(std::unique_ptr<QMessageBox> b)
{
    return b->exec() == QMessageBox::Yes;
}

} // namespace

// The proposed answer: Nothing when the record could not be read; otherwise Missing if any file is
// known other than as OnServer, else All. For example, three OnServer files give All, while adding
// one InDatabase file gives Missing; with no files and a readable record, any_of is false, so the
// result is All.
SendAgainAnswer defaultSendAgain(const SendAgainQuestion &question)
{
    if (!question.recordUnreadable.isEmpty())
        return SendAgainAnswer::Nothing;
    const bool remembered = std::any_of(question.files.cbegin(), question.files.cend(),
                                        [](const UploadAgainFile &f) { return f.known != UploadAgainFile::OnServer; });
    return remembered ? SendAgainAnswer::Missing : SendAgainAnswer::All;
}

std::unique_ptr<QMessageBox> sendAgainBox(QWidget *parent, const SendAgainQuestion &question)
{
    // What is known of the files, a heading each, in this order, and what
    // Send Missing Only does with them.
    struct Group {
        UploadAgainFile::Known known;
        const char *heading;
        const char *missing;
    };
    // The order of this table sets the order of the sections in the box; each file lands in the
    // one group whose known value matches its own.
    static const Group groups[] = {
        {UploadAgainFile::OnServer, QT_TRANSLATE_NOOP("UploadQuestions", "The server holds these files already:"),
         QT_TRANSLATE_NOOP("UploadQuestions", "<i>Send Missing Only</i> does not send them, and the database signal "
                                              "does not name them.")},
        {UploadAgainFile::InDatabase,
         QT_TRANSLATE_NOOP("UploadQuestions", "These files were uploaded before and the database was told of them; "
                                              "they have not changed since:"),
         QT_TRANSLATE_NOOP("UploadQuestions", "<i>Send Missing Only</i> does not send them again, and the database "
                                              "signal does not name them.")},
        {UploadAgainFile::NotInDatabase,
         QT_TRANSLATE_NOOP("UploadQuestions", "An earlier upload stored these files on the server, but the database "
                                              "was not told of them:"),
         QT_TRANSLATE_NOOP("UploadQuestions", "<i>Send Missing Only</i> does not send them again; the database signal "
                                              "names them.")},
        {UploadAgainFile::SignalUnanswered,
         QT_TRANSLATE_NOOP("UploadQuestions", "An earlier upload stored these files on the server, and the database "
                                              "signal naming them got no answer, so the database may list them "
                                              "already:"),
         QT_TRANSLATE_NOOP("UploadQuestions", "<i>Send Missing Only</i> does not send them again, and the database "
                                              "signal does not name them again.")},
        {UploadAgainFile::SentUnanswered,
         QT_TRANSLATE_NOOP("UploadQuestions", "These files went out whole in an earlier upload, but no answer came, "
                                              "and what the server shows cannot tell whether it kept them:"),
         QT_TRANSLATE_NOOP("UploadQuestions", "<i>Send Missing Only</i> does not send them again, so none is stored "
                                              "twice, and the database signal does not name them.")},
        {UploadAgainFile::GoneFromFolder,
         QT_TRANSLATE_NOOP("UploadQuestions", "An earlier upload put these files on the server without the database "
                                              "being told of them, and the server's folder no longer holds them (its "
                                              "import may have taken them):"),
         QT_TRANSLATE_NOOP("UploadQuestions", "<i>Send Missing Only</i> does not send them again, and the database "
                                              "signal does not name them.")},
    };
    // The sections are joined by blank lines, and the record's notice goes ahead of every file
    // group.
    QStringList sections;
    // First, when nothing is known of what earlier uploads stored.
    if (!question.recordUnreadable.isEmpty())
        sections << tr("<b>What earlier uploads stored is not known:</b> %1. Files sent before may be on the server "
                       "or in the database already, whether or not it shows them. <i>Send Missing Only</i> sends "
                       "each file the server does not show.")
                        .arg(question.recordUnreadable.toHtmlEscaped());
    for (const Group &group : groups) {
        QStringList escaped;
        for (const UploadAgainFile &file : question.files)
            if (file.known == group.known)
                escaped << file.path.toHtmlEscaped();
        if (escaped.isEmpty())
            continue;
        // Each list as lines, its text cut where it grows long.
        QString joined = escaped.join(QLatin1String("<br>"));
        // A group longer than 1000 characters keeps its first 1000 and gets "..."; a
        // 1200-character list shows 1000 characters plus the dots.
        if (joined.size() > 1000)
            joined = joined.left(1000) + QLatin1String("...");
        sections << QStringLiteral("<b>%1</b><br>%2<br>%3").arg(tr(group.heading), joined, tr(group.missing));
    }
    const SendAgainAnswer proposed = defaultSendAgain(question);
    // With no file listed (only the record unreadable), there is no "here".
    const QString all = question.files.isEmpty()
        ? tr("<i>Send All Again</i> sends every file of this upload, and the database signal names each.")
        : tr("<i>Send All Again</i> sends every file listed here once more, and the database signal names each.");
    // The default given here only serves the two-button box; it is set again below, once Cancel
    // exists.
    auto b = box(parent, QMessageBox::Question, tr("Some files were uploaded before"),
                 sections.join(QLatin1String("<br><br>")) + tr("<br><br><b>What should be sent?</b><br>") + all
                     + tr(" <i>Cancel</i> sends nothing."),
                 proposed == SendAgainAnswer::All ? QMessageBox::Yes : QMessageBox::No);
    // Replaces the Yes/No buttons with three, so the Yes and No buttons are renamed after this
    // call.
    b->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    b->button(QMessageBox::Yes)->setText(tr("Send &All Again"));
    b->button(QMessageBox::No)->setText(tr("Send &Missing Only"));
    // Nothing maps to Cancel, so when the record is unreadable, pressing Enter sends nothing.
    b->setDefaultButton(proposed == SendAgainAnswer::All       ? QMessageBox::Yes
                        : proposed == SendAgainAnswer::Missing ? QMessageBox::No
                                                               : QMessageBox::Cancel);
    // Escape or closing the window gives Cancel, which sendAgainAnswer turns into Nothing.
    b->setEscapeButton(QMessageBox::Cancel);
    return b;
}

// Maps exec's button value to an answer; any value other than Yes or No, Cancel included, becomes
// Nothing.
SendAgainAnswer sendAgainAnswer(int button)
{
    return button == QMessageBox::Yes ? SendAgainAnswer::All
        : button == QMessageBox::No   ? SendAgainAnswer::Missing
                                      : SendAgainAnswer::Nothing;
}

// Defaults to No, so pressing Enter refuses to send in the clear.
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
    // If the parent is deleted before a question is asked, the QPointer turns into null and the
    // box opens without a parent instead of using a dangling pointer.
    const QPointer<QWidget> owner(parent);
    UploadQuestions q;
    // Each call builds a new box and runs it modally, so the answer is read only after the user
    // closes it.
    q.sendAgain = [owner](const SendAgainQuestion &question) {
        return sendAgainAnswer(sendAgainBox(owner, question)->exec());
    };
    q.plainFtp = [owner](const QString &host) { return yes(plainFtpBox(owner, host)); };
    return q;
}
