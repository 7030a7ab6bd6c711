// The viewer opened on an image whose description is 13.6 MB (130,000 lines,
// as a large OME-XML description is), each opening in a fresh process as a
// user meets it: the window made, the image shown and the window painted,
// within 2 s of CPU and within 1.5 s of the same image with a short
// description. Laid out whole in the metadata panel, the long one took
// 161 s and 830 MiB.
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

// A 256 x 256 8-bit TIFF from tifffile whose description has `lines` lines
// of an OME-XML plane list, written once a run.
std::string descriptionTiff(int lines)
{
    static std::map<int, std::string> files;
    std::string &file = files[lines];
    if (!file.empty())
        return file;
    file = (tempFolder() / ("description-" + std::to_string(lines) + ".tif")).string();
    const std::string script =
        "import sys, numpy, tifffile\n"
        "lines = int(sys.argv[2])\n"
        "text = '<?xml version=\"1.0\"?>\\n<OME>\\n' + ''.join('<Plane TheZ=\"%d\" TheC=\"0\" TheT=\"0\" "
        "DeltaT=\"%d.25\" PositionX=\"1.5\" PositionY=\"2.5\" PositionZ=\"0\"/>\\n' % (i, i) for i in range(lines)) + '</OME>'\n"
        "tifffile.imwrite(sys.argv[1], numpy.zeros((256, 256), numpy.uint8), description=text, metadata=None)\n";
    const std::string scriptFile = (tempFolder() / "description.py").string();
    std::ofstream(scriptFile) << script;
    const std::string command = "/usr/bin/python3 " + scriptFile + " " + file + " " + std::to_string(lines);
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("viewer metadata: tifffile (python3-tifffile) could not write " + file);
    return file;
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

void registerViewerMetadataCases()
{
    const std::string base = "viewer/open-described/";
    const std::string longCase = base + "13mb", shortCase = base + "short";
    addManualWallCase(shortCase, [](benchmark::State &state) {
        const std::string file = descriptionTiff(2);
        for (auto _ : state)
            state.SetIterationTime(openInChild(file).first);
    });
    addManualWallCase(longCase, [longCase](benchmark::State &state) {
        const std::string file = descriptionTiff(130000), shortFile = descriptionTiff(2);
        // Over the repetitions of the case.
        static std::vector<double> overs;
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
    Comparison row{"viewer opened on a TIFF with a 13 MB description, fresh process (< 2 s)", longCase, shortCase,
                   Goal::WithinSeconds, kTargetSeconds};
    row.hangs = HangsOnProcessStart;
    addComparison(row);
}

} // namespace bench
