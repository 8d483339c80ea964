// Runs a fuzz target's entry point over inputs without fuzzing, as libFuzzer runs one input: every
// file named, every file of a folder named (in name order), or one empty input when none is named.
// The main build uses it to run the seed corpus as a test; a finding can be run again with it too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* Argc, char*** Argv);

namespace {

void RunFile(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A heap block of exactly the input's size, so that a read past its end is one past the block.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    input.shrink_to_fit();
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int Argc, char** Argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&Argc, &Argv);
    std::size_t runs = 0;
    for (int i = 1; i < Argc; ++i) {
        const std::filesystem::path named(Argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(named)) {
            for (const auto& entry : std::filesystem::directory_iterator(named)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(named);
        }
        for (const auto& file : files) {
            RunFile(file);
            ++runs;
        }
    }
    if (Argc < 2) {
        LLVMFuzzerTestOneInput(nullptr, 0);
        ++runs;
    }
    std::printf("%zu inputs run\n", runs);
    return 0;
}
