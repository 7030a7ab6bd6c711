// The viewer opened on an image whose description is 13.6 MB (130,000 lines,
// as a large OME-XML description is), and on one whose description is one
// "key: value" line with a key of 13 MB (as QCapture Pro's are read), each
// opening in a fresh process as a user meets it: the window made, the image
// shown and the window painted, within 2 s of CPU and within 1.5 s of the
// same image with a short description. Laid out whole in the metadata
// panel, the long description took 161 s and 830 MiB, the long key 134 s.
#include "bench_cases.h"
#include "benchsupport.h"

#include "tileviewer.h"
#include "wvimagemanager.h"

#include <QApplication>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr double kTargetSeconds = 2.0;
constexpr double kTargetOverShort = 1.5;

// Runs a Python script that writes `file` with tifffile, its last argument.
void writeWithTifffile(const std::string &file, const std::string &name, const std::string &script,
                       const std::string &arguments = std::string())
{
    const std::string scriptFile = (tempFolder() / (name + ".py")).string();
    std::ofstream(scriptFile) << "import sys, numpy, tifffile\n" << script;
    const std::string command = "/usr/bin/python3 " + scriptFile + " " + arguments + " " + file;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("viewer metadata: tifffile (python3-tifffile) could not write " + file);
}

// A 256 x 256 8-bit TIFF from tifffile whose description has `lines` lines
// of an OME-XML plane list, written once a run.
std::string descriptionTiff(int lines)
{
    static std::map<int, std::string> files;
    std::string &file = files[lines];
    if (!file.empty())
        return file;
    file = (tempFolder() / ("description-" + std::to_string(lines) + ".tif")).string();
    writeWithTifffile(file, "description",
                      "lines = int(sys.argv[1])\n"
                      "text = '<?xml version=\"1.0\"?>\\n<OME>\\n' + ''.join('<Plane TheZ=\"%d\" TheC=\"0\" TheT=\"0\" "
                      "DeltaT=\"%d.25\" PositionX=\"1.5\" PositionY=\"2.5\" PositionZ=\"0\"/>\\n' % (i, i) for i in range(lines)) + '</OME>'\n"
                      "tifffile.imwrite(sys.argv[2], numpy.zeros((256, 256), numpy.uint8), description=text, metadata=None)\n",
                      std::to_string(lines));
    return file;
}

// A 256 x 256 8-bit TIFF from tifffile as QCapture Pro writes them, whose
// description is one "key: value" line with a key of 13 MB, written once a
// run.
std::string longKeyTiff()
{
    static const std::string file = [] {
        const std::string path = (tempFolder() / "long-key.tif").string();
        writeWithTifffile(path, "long-key",
                          "text = 'Stage notes ' + 'x' * 13000000 + ': 2.5 ms'\n"
                          "tifffile.imwrite(sys.argv[1], numpy.zeros((256, 256), numpy.uint8), description=text, "
                          "metadata=None,\n"
                          "                 software='QCapture Pro', extratags=[(50288, 'I', 1, 1, True), (50296, 'I', 1, 1, "
                          "True)])\n");
        return path;
    }();
    return file;
}

// The differences to the short description over the repetitions of a case.
std::vector<double> &oversOf(const std::string &longCase)
{
    static std::map<std::string, std::vector<double>> overs;
    return overs[longCase];
}

// The seconds and the description's size a fresh process printed.
std::pair<double, long long> openInChild(const std::string &file)
{
    std::string text;
    childCpuSeconds({"/proc/self/exe", "--fresh-viewer-open=" + file}, &text);
    std::istringstream in(text);
    double seconds = 0;
    long long characters = 0;
    in >> seconds >> characters;
    if (seconds <= 0)
        throw std::runtime_error("viewer metadata: the fresh process gave: " + text);
    return {seconds, characters};
}

} // namespace

int freshViewerOpenChild(const std::string &file)
{
    ensureApplication();
    const double start = processCpuSeconds();
    // Never destroyed: the process ends here.
    auto *viewer = new TileViewer;
    viewer->resize(1100, 800);
    if (!viewer->showImage(QString::fromStdString(file)))
        return 2;
    viewer->show();
    QApplication::processEvents();
    // Painted as the screen shows it, the panel's rows laid out.
    const bool painted = !viewer->grab().isNull();
    const double seconds = processCpuSeconds() - start;
    const QString description =
        viewer->imageManager().metadataValue(QStringLiteral("custom/Image Description")).toString();
    std::printf("%.3f %lld\n", painted ? seconds : 0.0, static_cast<long long>(description.size()));
    std::fflush(stdout);
    std::_Exit(0);
}

namespace {

// A case opening the file `longFile` makes, each repetition beside the
// short description, with the median of the differences as its check.
void addLongCase(const std::string &longCase, std::string (*longFile)())
{
    addManualWallCase(longCase, [longCase, longFile](benchmark::State &state) {
        const std::string file = longFile(), shortFile = descriptionTiff(2);
        // Over the repetitions of the case.
        std::vector<double> &overs = oversOf(longCase);
        for (auto _ : state) {
            const auto [seconds, characters] = openInChild(file);
            // The short one beside it, in the same moment of the machine.
            overs.push_back(seconds - openInChild(shortFile).first);
            state.SetIterationTime(seconds);
            std::vector<double> sorted = overs;
            std::sort(sorted.begin(), sorted.end());
            const double over = sorted[sorted.size() / 2];
            std::ostringstream check;
            check.precision(2);
            check << std::fixed << characters / 1e6 << " M characters; median " << over
                  << " s over the short description beside it (target < " << kTargetOverShort << ": "
                  << (over < kTargetOverShort ? "met" : "missed") << ")";
            setCheck(longCase, check.str());
        }
    });
}

} // namespace

void registerViewerMetadataCases()
{
    const std::string base = "viewer/open-described/";
    const std::string longCase = base + "13mb", keyCase = base + "13mb-key", shortCase = base + "short";
    addManualWallCase(shortCase, [](benchmark::State &state) {
        const std::string file = descriptionTiff(2);
        for (auto _ : state)
            state.SetIterationTime(openInChild(file).first);
    });
    addLongCase(longCase, [] { return descriptionTiff(130000); });
    addLongCase(keyCase, longKeyTiff);
    for (const auto &[title, name] : {std::pair{"viewer opened on a TIFF with a 13 MB description, fresh process (< 2 s)", longCase},
                                      std::pair{"viewer opened on a TIFF whose \"key: value\" line has a 13 MB key, fresh "
                                                "process (< 2 s)",
                                                keyCase}}) {
        Comparison row{title, name, shortCase, Goal::WithinSeconds, kTargetSeconds};
        row.hangs = HangsOnProcessStart;
        addComparison(row);
    }
}

} // namespace bench
