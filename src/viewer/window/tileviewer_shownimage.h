// The image the viewer window shows and what the window shows of it besides
// its pixels: the file and the page, the size the view was laid out for, and
// the notices about it. The window makes one whenever it is given an image
// to show and drops it whole when it is given the next; dropping it takes
// off the window all that belonged to the image (title, status texts,
// thumbnail, scale bar, notices) and the gobjects drawn on it, with the
// shape a tool was drawing and the selection. Nothing of one image can so
// stay over another, and whatever is added here goes with its image.
#pragma once

#include "notifywidget.h"
#include "tileviewer.h"

#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>

#include <vector>

class TileViewer::ShownImage
{
public:
    explicit ShownImage(TileViewer &window) : m_window(window) {}
    ~ShownImage();
    ShownImage(const ShownImage &) = delete;
    ShownImage &operator=(const ShownImage &) = delete;

    // The file loaded, empty until one is; the page shown.
    QString file;
    int page = 0;
    // The image size the view was laid out for; invalid before the first.
    QSize laidOut;

    // A notice about the image: it closes by its timer, by its button or
    // when the image goes.
    void addNotice(DNotificationWidget *notice) { m_notices.emplace_back(notice); }

    // The reader's notices about the file that were shown: each once, not
    // again on every page.
    QSet<QString> saidNotices;

private:
    TileViewer &m_window;
    std::vector<QPointer<DNotificationWidget>> m_notices;
};
