// The connecting end of the viewer link.
#pragma once

#include "wvmessenger.h"

class WVClient : public WVMessenger
{
    Q_OBJECT

public:
    WVClient();

    // Drops any current connection, then connects for reading and writing.
    void connectToHost(const QString &host, quint16 port);
};
