// Runs saved inputs through a fuzz target without libFuzzer, so that builds
// with any compiler replay the corpus and the regression inputs as tests.
//
//   fuzz_pho_source [-v] corpus/pho_source regressions/pho_source/x.pho
//
// -v prints each input's outcome: the code of the fatal report that ended
// it, or 0.
// Directories are read in name order; every input must run to its end
// (crashes and sanitizer reports end the process as they would in a fuzzer).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
extern "C" int sontra_fuzz_last_code;

namespace {

bool verbose = false;

bool run_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (verbose) std::printf("%4d %s\n", sontra_fuzz_last_code, path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  int ran = 0;
  bool ok = true;
  for (int a = 1; a < argc; ++a) {
    if (std::string(argv[a]) == "-v") {
      verbose = true;
      continue;
    }
    const std::filesystem::path arg(argv[a]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const auto& file : files) {
      ok = run_file(file) && ok;
      ++ran;
    }
  }
  std::printf("%d inputs ran\n", ran);
  return ok && ran > 0 ? 0 : 1;
}
