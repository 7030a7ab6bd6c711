// The viewer's downloads behind "vistrel://" links: the linked image and its
// gobject document into the download folder ("DownloadPath"), with the
// progress in the window's operation display and a Cancel button beside it
// in the status bar for as long as the download runs. The server session
// decides the account (only for links to its server), the folder when none
// is set (kept as "DownloadPath"), the certificates and the limits; without
// a session a link gets no account and needs the download folder set.
//
// One object per window, GUI thread only; the window's notifications say
// what went wrong (reportErrors).
#pragma once

#include "ovaccesswrapper.h"

#include <QObject>
#include <QString>

class DConfig;
class OperationProgress;
class QStatusBar;
class QWidget;

class VistrelDownload : public QObject {
    Q_OBJECT
public:
    VistrelDownload(DConfig &settings, OperationProgress &progress, QStatusBar &statusBar, QWidget &window);

    void setSession(OVSession *session) { m_session = session; }
    // A viewer link: the lower-case prefix "vistrel://".
    static bool isLink(const QString &name);
    // Downloads the image the link names and its gobjects; what did not
    // arrive carries its reason (reportErrors shows it).
    OVDownloadedFiles download(const QString &link);
    // Says in the window why the image or its gobjects did not arrive.
    static void reportErrors(const OVDownloadedFiles &files, QWidget *window);

private:
    DConfig &m_settings;
    OperationProgress &m_progress;
    QStatusBar &m_statusBar;
    QWidget &m_window;
    OVSession *m_session = nullptr;
};
