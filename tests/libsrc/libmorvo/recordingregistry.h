// A codec registry that keeps every error text it is given, for tests that
// check both a result and the reason reported with it.
#pragma once

#include "dcodecregistry.h"

#include <QString>
#include <QStringList>

struct RecordingRegistry : DCodecRegistry {
    QStringList errors;
    RecordingRegistry()
    {
        error = [this](int, const char *text) {
            errors << QString::fromUtf8(text);
            return 0;
        };
    }
    QString lastError() const { return errors.isEmpty() ? QString() : errors.last(); }
};
