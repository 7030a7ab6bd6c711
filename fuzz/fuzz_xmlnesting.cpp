// The nesting check that sidecars and templates pass before a DOM sees
// them: a scan of the bytes, which leaves to Qt's XML reader only what it
// cannot tell (entities of a document type, encodings other than UTF-8).
// Qt's XML reader over the same bytes is the judge. The first byte sets the
// limit (1 to 8 levels); the rest is the document.
//
// Where the reader goes deeper than the limit before any error, the check
// must refuse: a document nesting too deep never gets through. Where the
// reader reads to the end without an error and never goes deeper than the
// limit, the check must not refuse: a sound document is never turned away,
// unless it declares an encoding other than UTF-8 (the check then counts
// its bytes as markup as well, for those who read them as text). Where the
// reader stops at an error first, the check may say either (what follows
// the error is not XML the reader has seen).
#include "require.h"
#include "safeinput.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cstdint>

namespace {

struct Judgement {
    bool tooDeep = false;   // deeper than the limit before any error
    bool wellFormed = false; // read to the end without an error
    bool utf8 = true;        // no other encoding declared
};

Judgement judge(const QByteArray &xml, int maxDepth)
{
    Judgement j;
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > maxDepth) {
            j.tooDeep = true;
            return j;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    j.wellFormed = !reader.hasError();
    j.utf8 = reader.documentEncoding().isEmpty() ||
             reader.documentEncoding().compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
    return j;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int maxDepth = 1 + data[0] % 8;
    const QByteArray xml(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const bool refused = !safeinput::xmlNestingProblem(xml, maxDepth).isEmpty();
    const Judgement j = judge(xml, maxDepth);
    if (j.tooDeep)
        fuzzRequire(refused, "a document nesting deeper than the limit got through");
    if (j.wellFormed && j.utf8)
        fuzzRequire(!refused, "a sound document within the limit was refused");
    return 0;
}
