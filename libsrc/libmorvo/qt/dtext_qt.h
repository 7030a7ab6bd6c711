// The library's texts (tag keys and values, metadata texts, channel names,
// messages) as Qt strings: UTF-8 where they are valid UTF-8, else Latin-1,
// as dtextencoding.h says. The notebook and the viewer show them through
// this function only, so both show a text alike.
#pragma once

#include <QString>

#include <string_view>

QString fromLibraryText(std::string_view text);
