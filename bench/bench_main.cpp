// morvo_bench: the image library against libtiff, libvips and ImageMagick.
//
//   morvo_bench [--quick] [--summary=FILE] [--settle=N] [Google Benchmark flags]
//
// --quick runs every case once instead of five times; --summary writes the
// table of ratios as Markdown. Rows whose verdict one more repetition could
// still turn have their cases run again, a round at a time, up to N
// repetitions (--settle=N, 15 by default; --settle=0 runs nothing again).
// --benchmark_filter=REGEX picks cases (for example
// --benchmark_filter=resample/).
#include "bench_cases.h"
#include "dthreadpool.h"
#include "benchsupport.h"
#include "peers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    // A fresh process started by a case of this program.
    if (argc == 2 && std::strncmp(argv[1], "--fresh-resample=", 17) == 0)
        return bench::freshResampleChild(argv[1] + 17);
    if (argc == 2 && std::strncmp(argv[1], "--fresh-points=", 15) == 0)
        return bench::freshPointsChild(argv[1] + 15);
    if (argc == 4 && std::strncmp(argv[1], "--fresh-point-edit=", 19) == 0)
        return bench::freshPointEditChild(argv[1] + 19, argv[2], argv[3]);
    if (argc == 2 && std::strncmp(argv[1], "--fresh-ome-open=", 17) == 0)
        return bench::freshOmeOpenChild(argv[1] + 17);
    if (argc == 2 && std::strncmp(argv[1], "--fresh-long-open=", 18) == 0)
        return bench::freshLongOpenChild(argv[1] + 18);
    if (argc == 3 && std::strncmp(argv[1], "--fresh-long-pages=", 19) == 0)
        return bench::freshLongPagesChild(argv[1] + 19, argv[2]);
    if (argc == 2 && std::strncmp(argv[1], "--fresh-ome-set=", 16) == 0)
        return bench::freshOmeSetChild(argv[1] + 16);
    if (argc == 3 && std::strncmp(argv[1], "--fresh-ome-channels=", 21) == 0)
        return bench::freshOmeChannelsChild(argv[1] + 21, std::atoi(argv[2]));
    if (argc == 2 && std::strncmp(argv[1], "--fresh-viewer-open=", 20) == 0)
        return bench::freshViewerOpenChild(argv[1] + 20);
    if (argc == 3 && std::strncmp(argv[1], "--fresh-batch-save=", 19) == 0)
        return bench::freshBatchSaveChild(argv[1] + 19, std::atoi(argv[2]));
    if (argc == 3 && std::strncmp(argv[1], "--fresh-upload-record=", 22) == 0)
        return bench::freshUploadRecordChild(argv[1] + 22, argv[2]);
    if (argc == 3 && std::strncmp(argv[1], "--fresh-qsavefiles=", 19) == 0)
        return bench::freshQSaveFilesChild(argv[1] + 19, std::atoi(argv[2]));
    std::string summaryFile;
    std::string filter;
    int settle = 15;
    bool listing = false;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            bench::setRepetitions(1);
        else if (std::strncmp(argv[i], "--summary=", 10) == 0)
            summaryFile = argv[i] + 10;
        else if (std::strncmp(argv[i], "--settle=", 9) == 0)
            settle = std::atoi(argv[i] + 9);
        else {
            if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0)
                filter = argv[i] + 19;
            listing = listing || std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0;
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;
    if (!bench::initPeers(argv[0]))
        return 1;
    // One worker for every case but those that set their own: the rows
    // against single-threaded peers stay one core against one.
    DThreadPool::shared().setWorkerCount(1);

    try {
        // Peak memory is measured in child processes before anything else
        // has grown this one.
        if (!listing && (filter.empty() || std::regex_search("stack/", std::regex(filter))))
            bench::measureStackMemory();
        const auto registerCases = [] {
            bench::registerStackCases();
            bench::registerResampleCases();
            bench::registerThumbnailCases();
            bench::registerLevelCases();
            bench::registerPyramidCases();
            bench::registerOibCases();
            bench::registerViewerCases();
            bench::registerViewerMetadataCases();
            bench::registerAnnotationCases();
            bench::registerPointEditCases();
            bench::registerNotebookCases();
            bench::registerLongTextCases();
            bench::registerPlateTableCases();
            bench::registerUploadCases();
            bench::registerVideoCases();
            bench::registerOmeCases();
            bench::registerThreadCases();
            bench::registerPageCases();
        };
        registerCases();
        if (listing) {
            benchmark::RunSpecifiedBenchmarks();
            return 0;
        }

        // What the rows hang on, before and after the cases.
        bench::measureMachine(false);
        bench::SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        if (settle > 1)
            bench::settleCloseRows(registerCases, reporter, settle);
        bench::measureMachine(true);
        benchmark::Shutdown();
        bench::printSummary(summaryFile);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "morvo_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
