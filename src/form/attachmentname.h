// The rule for the names a "files" field may hold: bare file names of the
// image's own folder, so that an attachment can never point elsewhere (an
// upload sends what the names say). Plain text, no widget.
#pragma once

class QString;

// A name without any folder part: no "/" or "\", no drive, not "." or "..".
bool isBareFileName(const QString &name);
