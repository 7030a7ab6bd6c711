// One image record of the image-database server.
#pragma once

#include <QDateTime>
#include <QString>

class QDomElement;
class QUrl;

class OVImageResource {
public:
    void parse(const QDomElement &image);
    // The record's line in a result list: the uri without the server part.
    QString text(const QUrl &server) const;

    QString uri;
    QString src;
    QDateTime ts;
    int perm = 0;
    int t = 0;
    int y = 0;
    int x = 0;
    int z = 0;
    int ch = 0;
};
