// The gobject XML reader: the text a sidecar's graphics field or the image
// server hands the viewer and the statistics, read into the gobject model
// (no window). The first byte picks the page axis. Whatever is read must
// write out again, that text must read back into a tree of the same shape
// and write out byte for byte the same; a refused text must say why and
// change nothing.
#include "treemodel.h"

#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

bool sameShape(const TreeModel &a, const QModelIndex &ia, const TreeModel &b, const QModelIndex &ib)
{
    const int rows = a.rowCount(ia);
    if (rows != b.rowCount(ib))
        return false;
    for (int r = 0; r < rows; ++r)
        if (!sameShape(a, a.index(r, 0, ia), b, b.index(r, 0, ib)))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool pagesInZ = size > 0 && (data[0] & 1);
    const bool pagesInT = size > 0 && (data[0] & 2);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char *kind : {"gobject", "statistics"}) {
        TreeModel model;
        model.setPageAxis(pagesInZ, pagesInT);
        if (!model.fromXml(text, QLatin1String(kind))) {
            require(!model.errorString().isEmpty(), "a refused text without a reason");
            require(model.rowCount() == 0, "a refused text changed the model");
            continue;
        }
        const QString written = model.toXml();
        // The statistics' image rows are ordinary groups in the text.
        TreeModel back;
        back.setPageAxis(pagesInZ, pagesInT);
        require(back.fromXml(written, QStringLiteral("gobject")), "the written text was refused");
        require(sameShape(model, QModelIndex(), back, QModelIndex()), "the written text has another shape");
        require(back.toXml() == written, "the written text does not write out the same again");
    }
    return 0;
}
