// The viewer link's frame reader, as the server runs it on a client's byte
// stream. The first byte sets the size of the reads the rest arrives in.
// Every message read must encode again, and that encoding must read back to
// the same bytes.
#include "wvframe.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Pixmaps need a GUI application; the offscreen platform needs no display.
void ensureApplication()
{
    static std::unique_ptr<QGuiApplication> app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_linkframe";
        static char *argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

void checkReencoding(const QString &name, const QVariant &payload)
{
    const QByteArray first = WVFrame::encode(name, payload);
    QString again;
    QVariant decoded;
    QString error;
    if (first.isEmpty() || !WVFrame::decodeBody(QByteArrayView(first).sliced(4), &again, &decoded, &error)) {
        qCritical("a message read from the stream does not encode and read again: %s", qPrintable(error));
        std::abort();
    }
    if (again != name || WVFrame::encode(again, decoded) != first) {
        qCritical("a message changes when encoded and read again");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    static const bool verbose = qEnvironmentVariableIsSet("FUZZ_VERBOSE");
    if (size == 0)
        return 0;
    const qsizetype step = data[0] + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    WVFrameReader reader;
    for (qsizetype at = 0; at < stream.size(); at += step) {
        reader.append(stream.sliced(at, qMin(step, stream.size() - at)));
        for (;;) {
            QString name, error;
            QVariant payload;
            const WVFrameReader::Result result = reader.next(&name, &payload, &error);
            if (result == WVFrameReader::Result::Fault) {
                if (verbose)
                    qInfo("fault: %s", qPrintable(error));
                return 0;
            }
            if (result == WVFrameReader::Result::NeedMore)
                break;
            if (verbose)
                qInfo("message %s: %s", qPrintable(name), payload.typeName());
            checkReencoding(name, payload);
        }
    }
    return 0;
}
