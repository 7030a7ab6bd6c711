// "&Upload" (and its button): the selected images, their sidecars and the
// files their sidecars attach, sent to the image-database server.
#pragma once

#include "vxuploadentry.h"

#include <QObject>

#include <memory>

class CommandHost;
class FormController;
class NetworkConfig;
class QAction;
class QTorUpload;

class UploadCommand : public QObject {
    Q_OBJECT
public:
    // The server settings are the window's: the login asked for here is
    // what its autofill uses afterwards.
    UploadCommand(CommandHost &host, NetworkConfig &network, QObject *parent);
    ~UploadCommand() override;

    QAction *action() const { return m_action; }

    // What an upload of these images sends: each image with its sidecar and
    // the files its sidecar attaches, one group per image. The form is not
    // touched. *notice, where given, says what was left out and why (a file
    // that could not be added, a sidecar not read, whose attached files are
    // then not known); empty when nothing was.
    static QVXUploadList uploadList(FormController &form, const QStringList &images, QString *notice = nullptr);

public slots:
    void run();

private:
    CommandHost &m_host;
    NetworkConfig &m_network;
    QAction *m_action;
    // The pipeline of the last run.
    std::unique_ptr<QTorUpload> m_upload;
};
