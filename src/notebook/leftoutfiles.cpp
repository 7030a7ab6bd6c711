#include "leftoutfiles.h"

#include "commandhost.h"
#include "formcontroller.h"
#include "noticebar.h"
#include "qtorxmldata.h"
#include "savetarget.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>

namespace {

// Names shown for one reason, and reasons shown, before the rest is counted.
constexpr qsizetype kNamesShown = 8;
constexpr qsizetype kReasonsShown = 6;

QString tr(const char *text, int n = -1)
{
    return QCoreApplication::translate("LeftOutFiles", text, nullptr, n);
}

} // namespace

LeftOutFiles::LeftOutFiles(FormController &form)
    : m_quiet(std::in_place, &form)
{
    QTorXmlData *document = form.document();
    m_connections << QObject::connect(document, &QTorXmlData::sidecarUnreadable,
                                      [this](const QString &path, const QString &reason) { add(path, reason); });
    m_connections << QObject::connect(document, &QTorXmlData::sidecarRecovered,
                                      [this](const QString &, const QString &notice) {
                                          if (!m_recovered.contains(notice))
                                              m_recovered << notice;
                                      });
}

LeftOutFiles::~LeftOutFiles()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
}

void LeftOutFiles::add(const QString &path, const QString &reason)
{
    m_files.append({path, reason});
}

QStringList LeftOutFiles::paths() const
{
    QStringList paths;
    for (const File &file : m_files)
        paths << file.path;
    return paths;
}

QStringList LeftOutFiles::lookAt(const QStringList &images)
{
    QStringList seen;
    seen.reserve(images.size());
    for (const QString &path : images) {
        if (const int looked = filewrite::lookUp(path); looked == 0)
            seen << path;
        else
            m_unseen.append({path, looked == ENOENT ? tr("it is not there") : filewrite::lookUpFailure(looked)});
    }
    return seen;
}

QStringList LeftOutFiles::reasonLines(const QList<File> &files)
{
    QStringList reasons;
    QList<QStringList> names;
    for (const File &file : files) {
        qsizetype at = reasons.indexOf(file.reason);
        if (at < 0) {
            at = reasons.size();
            reasons << file.reason;
            names.append(QStringList());
        }
        names[at] << QFileInfo(file.path).fileName();
    }
    QStringList lines;
    for (qsizetype i = 0; i < reasons.size() && i < kReasonsShown; ++i) {
        QStringList shown = names.at(i).mid(0, kNamesShown);
        if (names.at(i).size() > kNamesShown)
            shown << tr("and %n more", int(names.at(i).size() - kNamesShown));
        lines << QStringLiteral("  \u2022 %1: %2").arg(shown.join(QStringLiteral(", ")), reasons.at(i));
    }
    if (reasons.size() > kReasonsShown) {
        qsizetype rest = 0;
        for (qsizetype i = kReasonsShown; i < names.size(); ++i)
            rest += names.at(i).size();
        lines << QStringLiteral("  \u2022 ") + tr("%n more for other reasons", int(rest));
    }
    return lines;
}

QString LeftOutFiles::notice(const QString &head, const QString &listTitle) const
{
    if (m_files.isEmpty() && m_unseen.isEmpty() && m_recovered.isEmpty())
        return QString();
    QStringList lines;
    if (!head.isEmpty())
        lines << head;
    if (!m_unseen.isEmpty())
        lines << tr("Left out, as they could not be looked at:") << reasonLines(m_unseen);
    if (!m_files.isEmpty())
        lines << listTitle << reasonLines(m_files);
    lines << m_recovered;
    return lines.join(QLatin1Char('\n'));
}

QString LeftOutFiles::coverageNotice(const QString &counted, int added, qsizetype chosen) const
{
    if (added >= chosen && m_recovered.isEmpty())
        return QString();
    QString head = counted.arg(added).arg(chosen);
    if (const qsizetype without = chosen - added - m_files.size() - m_unseen.size(); without > 0)
        head += QLatin1Char(' ') + tr("Images without a metadata file: %1.").arg(without);
    if (m_files.isEmpty() && m_unseen.isEmpty() && m_recovered.isEmpty())
        return head;
    return notice(head, tr("Left out, as their metadata files could not be read (each is left as it is):"));
}

void showLeftOut(const QString &notice, QWidget *window, CommandHost &host)
{
    if (notice.isEmpty() || NoticeBar::showIn(window, notice))
        return;
    host.tellUser(QMessageBox::Warning, notice.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br />")),
                  30000);
}
