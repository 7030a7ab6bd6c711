// The small program tst_interruptedsave runs (and kills at one step of the
// save): saves the histology form's sidecar of an image through the form
// core, and prints why when it fails.
//
//   sidecarsaver IMAGE SAMPLE NOTES_LETTER NOTES_LENGTH
//
// The notes are NOTES_LENGTH times the letter, so a sidecar of any size is
// written.
#include "formfixtures.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: sidecarsaver IMAGE SAMPLE NOTES_LETTER NOTES_LENGTH\n");
        return 2;
    }
    testsupport::SidecarForm form(false);
    form.fillHistology(QString(QString::fromUtf8(argv[3]).at(0)).repeated(QByteArray(argv[4]).toInt()));
    form.field(QStringLiteral("Sample")).setValue(QString::fromUtf8(argv[2]));
    if (form.xml.save(QString::fromUtf8(argv[1]), form.values))
        return 0;
    std::printf("%s", qUtf8Printable(form.xml.lastError()));
    return 1;
}
