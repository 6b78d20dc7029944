// A fuzz target's seeds replayed without libFuzzer: every file named on the
// command line (for a folder, each regular file in it, by name) goes once
// through the target's LLVMFuzzerTestOneInput. Linked with a target in the
// ordinary test build, it keeps the target compiling with the code it
// checks, and fails (the target aborts) as soon as a seed breaks one of the
// target's checks. The name of each seed goes to stderr before it runs, so
// an abort names its seed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> seedFiles(int argc, char** argv)
{
    std::vector<fs::path> seeds;
    for (int i = 1; i < argc; ++i) {
        const fs::path named(argv[i]);
        if (!fs::is_directory(named)) {
            seeds.push_back(named);
            continue;
        }
        std::vector<fs::path> inFolder;
        for (const fs::directory_entry& entry : fs::directory_iterator(named)) {
            if (entry.is_regular_file())
                inFolder.push_back(entry.path());
        }
        std::sort(inFolder.begin(), inFolder.end());
        seeds.insert(seeds.end(), inFolder.begin(), inFolder.end());
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<fs::path> seeds = seedFiles(argc, argv);
    // No seed at all would pass while checking nothing.
    if (seeds.empty()) {
        std::fprintf(stderr, "no seed files given\n");
        return 1;
    }
    for (const fs::path& seed : seeds) {
        std::ifstream in(seed, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read seed %s\n", seed.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "seed %s\n", seed.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu seeds replayed\n", seeds.size());
    return 0;
}
