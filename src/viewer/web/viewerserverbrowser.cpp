/*
 * Builds the callable the viewer actions use to browse the image server: it runs the web access
 * dialog modally on the given session and download folder, and returns the downloaded file names,
 * both errors and the download path, or nothing when the dialog is not accepted.
 */
#include "viewerserverbrowser.h"

#include "ovwebaccessdialog.h"

ViewerActions::ServerBrowser viewerServerBrowser()
{
    return [](const QString &downloadFolder, OVSession *session) -> std::optional<ViewerActions::Browsed> {
        OVWebAccessDialog dialog;
        dialog.setSession(session);
        dialog.setPath(downloadFolder);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return ViewerActions::Browsed{
            {dialog.imageFileName(), dialog.gobFileName(), dialog.downloadError(), dialog.gobjectsError()},
            dialog.downloadPath()};
    };
}
