#pragma once
// Small helpers shared by the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysinfo.hpp"

namespace fuzz {

// Consumes the input from the front: fixed-size fields first, the rest as bytes.
class TInput {
 public:
  TInput(const uint8_t* lData, size_t lSize) : fData(lData), fSize(lSize) {}

  uint8_t Byte() { return fSize ? (--fSize, *fData++) : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  // At most lMax bytes; a length byte first.
  std::string Text(size_t lMax) {
    size_t lLength = Byte();
    if (lLength > lMax) lLength = lMax;
    return Bytes(lLength);
  }
  std::string Bytes(size_t lCount) {
    if (lCount > fSize) lCount = fSize;
    std::string lOut(reinterpret_cast<const char*>(fData), lCount);
    fData += lCount;
    fSize -= lCount;
    return lOut;
  }
  std::string Rest() { return Bytes(fSize); }
  size_t Remaining() const { return fSize; }

 private:
  const uint8_t* fData;
  size_t fSize;
};

// Stops the run with a message; libFuzzer records the input as a crash.
[[noreturn]] inline void Fail(const char* lWhat) {
  std::fprintf(stderr, "fuzz property violated: %s\n", lWhat);
  std::abort();
}

// A scratch directory per process on a memory file system when there is one:
// the queues and the registry sync every write.
inline std::filesystem::path ScratchDirectory(const char* lName) {
  std::error_code ec;
  std::filesystem::path lBase = std::filesystem::is_directory("/dev/shm", ec)
                                    ? std::filesystem::path("/dev/shm")
                                    : std::filesystem::temp_directory_path();
  std::filesystem::path lDir =
      lBase / (std::string("kestrow-fuzz-") + lName + "-" + std::to_string(platform::ProcessId()));
  std::filesystem::create_directories(lDir, ec);
  // Removed when the run ends normally; a crash leaves it for a look.
  struct TRemover {
    std::vector<std::filesystem::path> Dirs;
    ~TRemover() {
      for (const auto& lPath : Dirs) {
        std::error_code lEc;
        std::filesystem::remove_all(lPath, lEc);
      }
    }
  };
  static TRemover sRemover;
  sRemover.Dirs.push_back(lDir);
  return lDir;
}

}  // namespace fuzz
