// The commands that configure where images go and how their names are read:
// the server login and the file-name parsing dialog.
#include "mainwindow.h"

#include "formcontroller.h"
#include "usersettings.h"
#include "vxfileparsingdialog.h"

#include <QRegularExpression>

void MainWindow::ftpUserConfig()
{
    m_network.editLogin(this);
}

void MainWindow::fileNameParsingConfig()
{
    QVXFileNameParsingDialog dialog(this);
    dialog.setPattern(m_fileNameParsingPattern);
    dialog.setFileName(currentFile(false));
    QStringList tags = m_form->fields()->autofillTagList();
    const qsizetype heap = tags.indexOf(QRegularExpression(QStringLiteral("^heap$")));
    if (heap >= 0)
        tags.removeAt(heap);
    tags << QStringLiteral("year") << QStringLiteral("month") << QStringLiteral("day") << QStringLiteral("hour")
         << QStringLiteral("minute") << QStringLiteral("second") << QStringLiteral("ap");
    dialog.autofillTags = tags;
    dialog.fillAutofillCombo();
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_fileNameParsingPattern = dialog.currentPattern();
    UserSettings().setValue(SettingsKey::FileNameParsingPattern, m_fileNameParsingPattern);
}
