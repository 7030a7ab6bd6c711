// Small pieces the read-only microscopy readers (BioRad PIC, IBW, NanoScope)
// share: opening a read session, scanning header text in the C locale, and
// numbering month abbreviations.
#pragma once

#include "codec_support.h"
#include "formats/codec_private.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale.h>

// sscanf in the C locale: a Qt application runs in the user's locale, where
// "0.25" may not scan as a number. Formats must bound every %s and %[.
inline int scanCLocale(const char *text, const char *format, ...) __attribute__((format(scanf, 2, 3)));
inline int scanCLocale(const char *text, const char *format, ...)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t previous = uselocale(cLocale);
    va_list args;
    va_start(args, format);
    const int n = std::vsscanf(text, format, args);
    va_end(args);
    uselocale(previous);
    return n;
}

// 1 to 12 for the English month abbreviation the text starts with, else 0.
inline int monthNumber(const char *text)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(text, months[i], 3) == 0)
            return i + 1;
    return 0;
}

// The open procedure of a reader: drops an earlier private block, makes a
// new one, opens the file (or takes the client stream) and reads the
// headers with `readHeaders(session, block)`. Any failure closes the
// session again and gives 1, so a file that cannot be read is never open.
template <typename Private, typename ReadHeaders>
int codecOpenReader(CodecSession *session, int mode, const char *formatName, ReadHeaders readHeaders)
{
    if (!session)
        return 1;
    if (session->codecData) {
        codecClose(session);
        codecDeletePrivate<Private>(session);
    }
    if (mode != CodecModeRead)
        return codecFail(session, "%s files can only be read", formatName);
    auto *p = codecNewPrivate<Private>(session);
    if (!p)
        return codecFail(session, "out of memory");
    session->codecData = p;
    session->ioMode = mode;
    if (codecOpenStream(session, mode) == 0 && readHeaders(session, p) == 0)
        return 0;
    codecClose(session);
    codecDeletePrivate<Private>(session);
    return 1;
}

// The close and release procedure of a reader.
template <typename Private>
void codecCloseReader(CodecSession *session)
{
    if (!session)
        return;
    codecClose(session);
    codecDeletePrivate<Private>(session);
}
