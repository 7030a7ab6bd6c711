// The gobject XML reader: the text a sidecar's graphics field or the image
// server hands the viewer and the statistics, read into the gobject model
// (no window). The first byte picks the page axis. Whatever is read must
// write out again, that text must read back strictly into a tree of the
// same shape and write out byte for byte the same; a refused text must say
// why and change nothing. A text read strictly (a sidecar's) keeps every
// gobject and every vertex it holds.
#include "treemodel.h"

#include <QXmlStreamReader>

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

struct Counts {
    qint64 gobjects = 0;
    qint64 vertices = 0;
};

// The "gobject" and "vertex" elements of a text that parses.
Counts elementsOf(const QString &text)
{
    Counts counts;
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            counts.gobjects += reader.name() == QLatin1String("gobject");
            counts.vertices += reader.name() == QLatin1String("vertex");
        }
    return counts;
}

void countNodes(const TreeModel &model, const QModelIndex &parent, Counts *counts)
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        ++counts->gobjects;
        counts->vertices += model.itemFromIndex(index)->gobject().vertices.size();
        countNodes(model, index, counts);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool pagesInZ = size > 0 && (data[0] & 1);
    const bool pagesInT = size > 0 && (data[0] & 2);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const TreeModel::Document kind :
         {TreeModel::Document::Gobjects, TreeModel::Document::Statistics, TreeModel::Document::ServerGobjects}) {
        TreeModel model;
        model.setPageAxis(pagesInZ, pagesInT);
        if (!model.fromXml(text, kind)) {
            require(!model.errorString().isEmpty(), "a refused text without a reason");
            require(model.rowCount() == 0, "a refused text changed the model");
            continue;
        }
        if (kind != TreeModel::Document::ServerGobjects) {
            const Counts given = elementsOf(text);
            Counts kept;
            countNodes(model, QModelIndex(), &kept);
            // The statistics put an image row above the gobjects read.
            const qint64 rows = kind == TreeModel::Document::Statistics && model.rowCount() > 0 ? 1 : 0;
            require(kept.gobjects == given.gobjects + rows, "a strict reading dropped a gobject");
            require(kept.vertices == given.vertices, "a strict reading dropped a vertex");
        }
        const QString written = model.toXml();
        // The statistics' image rows are ordinary groups in the text.
        TreeModel back;
        back.setPageAxis(pagesInZ, pagesInT);
        require(back.fromXml(written, TreeModel::Document::Gobjects), "the written text was refused");
        require(sameShape(model, QModelIndex(), back, QModelIndex()), "the written text has another shape");
        require(back.toXml() == written, "the written text does not write out the same again");
    }
    return 0;
}
