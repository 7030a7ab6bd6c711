/*
 * Decodes library text to UTF-16 and wraps those units in a QString.
 */
#include "dtext_qt.h"

#include "dtextencoding.h"

QString fromLibraryText(std::string_view text)
{
    const std::u16string units = libraryTextToUtf16(text);
    return QString::fromUtf16(units.data(), qsizetype(units.size()));
}
