// Writing bytes to a device in full, or saying why not in the system's own
// words ("No space left on device"). Every place that writes a file whole
// (a sidecar, a download, a file from the viewer's link) asks here, so none
// reports a write that stopped short as an unknown error.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class QIODevice;

namespace filewrite {

// Writes all of data to the open device. Empty when every byte went;
// otherwise why not. A device that takes only part of the bytes (a file on a
// disk that fills up: the system says nothing then) is asked for the rest,
// which brings the system's reason out.
QString writeWhole(QIODevice *device, const char *data, qint64 size);
QString writeWhole(QIODevice *device, const QByteArray &data);

// The system's text for an error number, as the program shows it.
QString systemErrorText(int error);

// The name of the user uid, or the number where it has none.
QString userName(uid_t uid);

} // namespace filewrite
