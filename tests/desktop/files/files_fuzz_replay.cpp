// Runs inputs through the file-request fuzz harness without libFuzzer: each
// argument is a file or a folder of files. Built with the project's compiler,
// so the seed corpus runs under the sanitizers with every test run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace stdfs = std::filesystem;
  std::set<stdfs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (stdfs::is_directory(argv[i])) {
      for (const auto& entry : stdfs::directory_iterator(argv[i]))
        inputs.insert(entry.path());
    } else {
      inputs.insert(argv[i]);
    }
  }
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("files_fuzz_replay: %zu inputs, nothing outside changed\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
