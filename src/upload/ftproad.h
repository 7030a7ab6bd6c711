// The FTP road of the upload: the files go into a folder named after the
// HTTP user inside the server's transfer folder, after a look at what that
// folder holds. FtpClient does the talking; this side turns its steps into
// the road's signals.
#pragma once

#include "ftpclient.h"
#include "uploadroad.h"

#include <functional>
#include <memory>

class FtpRoad : public UploadRoad {
    Q_OBJECT
public:
    // plainLogin is asked before the FTP password goes to a server that
    // offers no encryption; trust about a certificate that fails verification.
    FtpRoad(const FtpSettings &settings, std::function<bool()> plainLogin, qtorcurl::CertificateTrust trust,
                int timeoutMs);
    ~FtpRoad() override;

    void start(const QVXUploadList &list) override;
    void send(const QList<QTorUploadFile> &files) override;
    void cancel() override;
    void stop() override;
    bool namesUploadFolder() const override { return true; }

private:
    FtpSettings m_settings;
    std::unique_ptr<FtpClient> m_ftp;
    QList<qsizetype> m_putIndexes; // the entry of each file handed to the put
    int m_putting = -1; // the put under way, an index into m_putIndexes
    bool m_cancelled = false;
    bool m_stopping = false; // the user's Cancel: the put under way still reports
};
