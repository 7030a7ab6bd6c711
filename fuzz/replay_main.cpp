// Runs a harness over saved inputs without libFuzzer: every file named on
// the command line, and every file in every folder named, in name order. The
// first argument is the seed corpus and must hold inputs; the rest (crash
// reproducers) may be absent. A fault aborts the run under the sanitizers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const fs::path &path)
{
    std::vector<fs::path> files;
    std::error_code error;
    if (fs::is_directory(path, error)) {
        for (const fs::directory_entry &entry : fs::directory_iterator(path, error))
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(path, error)) {
        files.push_back(path);
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS [REPRODUCERS...]\n", argv[0]);
        return 2;
    }
    unsigned replayed = 0;
    for (int a = 1; a < argc; ++a) {
        const std::vector<fs::path> files = inputsOf(argv[a]);
        if (a == 1 && files.empty()) {
            std::fprintf(stderr, "%s holds no inputs\n", argv[a]);
            return 1;
        }
        for (const fs::path &file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!in.good() && !in.eof()) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
        std::printf("%s: %zu inputs\n", argv[a], files.size());
    }
    std::printf("replayed %u inputs\n", replayed);
    return 0;
}
