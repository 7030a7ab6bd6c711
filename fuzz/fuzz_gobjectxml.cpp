// The gobject XML reader: the text a sidecar's graphics field or the image
// server hands the viewer and the statistics, read into the gobject model
// (no window). The first byte picks the page axis. Whatever is read must
// write out again, that text must read back strictly into a tree of the
// same shape and write out byte for byte the same; a refused text must say
// why and change nothing. A text read strictly (a sidecar's) keeps every
// gobject and every vertex it holds.
//
// The reader hands its text to Qt's XML reader in parts of 64 Ki UTF-16
// units, and an input rarely reaches a part's end. So each text is read
// again behind a run of blanks that puts a part's end at a position of the
// text that a hash of the input picks: the verdict, the reason of a refusal
// (its numbers aside) and the text written back must be the same.
#include "require.h"
#include "treemodel.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>

namespace {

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

constexpr qsizetype kPart = qsizetype(1) << 16;

// Where blanks may go without changing the reading: after a byte-order
// mark, which the reader drops only at the start, and after an XML
// declaration, which must come first; elsewhere at the start.
qsizetype blanksGoAt(const QString &text)
{
    qsizetype at = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    const QStringView rest = QStringView(text).mid(at);
    if (rest.startsWith(QLatin1String("<?xml")) &&
        (rest.size() == 5 || !(rest.at(5).isLetterOrNumber() || rest.at(5) == u'-' || rest.at(5) == u'_' ||
                               rest.at(5) == u'.' || rest.at(5) == u':'))) {
        const qsizetype close = rest.indexOf(QLatin1String("?>"));
        at += close < 0 ? rest.size() : close + 2;
    }
    return at;
}

// The same text with blanks at `at` so that a part ends just before the
// text's unit `cut` (at or after `at`).
QString withPartEndAt(const QString &text, qsizetype at, qsizetype cut)
{
    const qsizetype blanks = std::max<qsizetype>(kPart - cut, 0);
    return text.left(at) + QString(blanks, u' ') + text.mid(at);
}

// A reason with its line and column numbers taken out.
QString withoutNumbers(QString reason)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    return reason.replace(digits, QStringLiteral("#"));
}

uint32_t hashOf(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool pagesInZ = size > 0 && (data[0] & 1);
    const bool pagesInT = size > 0 && (data[0] & 2);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype at = blanksGoAt(text);
    // A longer text (a seed) has a part's end of its own.
    const qsizetype last = std::min(text.size(), kPart);
    const qsizetype cut = at + qsizetype(hashOf(data, size) % uint32_t(std::max<qsizetype>(last - at, 0) + 1));
    const QString padded = withPartEndAt(text, at, cut);
    for (const TreeModel::Document kind :
         {TreeModel::Document::Gobjects, TreeModel::Document::Statistics, TreeModel::Document::ServerGobjects}) {
        TreeModel model;
        model.setPageAxis(pagesInZ, pagesInT);
        TreeModel split;
        split.setPageAxis(pagesInZ, pagesInT);
        const bool splitRead = split.fromXml(padded, kind);
        if (!model.fromXml(text, kind)) {
            fuzzRequire(!model.errorString().isEmpty(), "a refused text without a reason");
            fuzzRequire(model.rowCount() == 0, "a refused text changed the model");
            fuzzRequire(!splitRead, "a text refused whole was read in parts");
            fuzzRequire(withoutNumbers(split.errorString()) == withoutNumbers(model.errorString()),
                        "a text read in parts was refused for another reason");
            continue;
        }
        fuzzRequire(splitRead, "a text read whole was refused in parts");
        fuzzRequire(split.toXml() == model.toXml(), "a text read in parts writes out otherwise");
        if (kind != TreeModel::Document::ServerGobjects) {
            const Counts given = elementsOf(text);
            Counts kept;
            countNodes(model, QModelIndex(), &kept);
            // The statistics put an image row above the gobjects read.
            const qint64 rows = kind == TreeModel::Document::Statistics && model.rowCount() > 0 ? 1 : 0;
            fuzzRequire(kept.gobjects == given.gobjects + rows, "a strict reading dropped a gobject");
            fuzzRequire(kept.vertices == given.vertices, "a strict reading dropped a vertex");
        }
        const QString written = model.toXml();
        // The statistics' image rows are ordinary groups in the text.
        TreeModel back;
        back.setPageAxis(pagesInZ, pagesInT);
        fuzzRequire(back.fromXml(written, TreeModel::Document::Gobjects), "the written text was refused");
        fuzzRequire(sameShape(model, QModelIndex(), back, QModelIndex()), "the written text has another shape");
        fuzzRequire(back.toXml() == written, "the written text does not write out the same again");
    }
    return 0;
}
