// elf_export_names LIBRARY NAME...: gives exported symbols of a 32-bit ELF
// shared object names that the GNU linker cannot produce. A name with "@" in
// it reads to the linker as "symbol@version", so the library is linked with a
// stand-in of the same length ("@" and "$" written as "_") and the stand-in is
// replaced in the dynamic string table afterwards; the symbol hash table is
// then built anew for the new names (the library must be linked with
// --hash-style=sysv: no GNU hash table).
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/CommandLine.hpp"

namespace {

[[noreturn]] void Fail(const std::string& lText) {
  std::cerr << "elf_export_names: " << lText << "\n";
  std::exit(1);
}

template <typename T>
T* At(std::vector<char>& pFile, size_t lOffset, size_t lCount = 1) {
  if (lOffset > pFile.size() || lCount * sizeof(T) > pFile.size() - lOffset) Fail("truncated file");
  return reinterpret_cast<T*>(pFile.data() + lOffset);
}

std::string StandIn(const std::string& lName) {
  std::string r = lName;
  for (char& c : r)
    if (c == '@' || c == '$') c = '_';
  return r;
}

uint32_t ElfHash(const char* lName) {
  uint32_t h = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(lName); *p; ++p) {
    h = (h << 4) + *p;
    const uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const kUsage = "usage: elf_export_names LIBRARY NAME...\n";
  std::vector<std::string> lArgs;
  command_line::TCommandLine lLine(kUsage, command_line::ToolUsageTexts());
  lLine.Positionals([&](const std::string& a) { lArgs.push_back(a); });
  lLine.ParseOrExit(argc, argv, [&](const std::string& lText) {
    std::cerr << "elf_export_names: " << lText << "\n" << kUsage;
  });
  if (lArgs.size() < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string lPath = lArgs[0];
  std::vector<char> lFile;
  {
    std::ifstream lIn(lPath, std::ios::binary);
    if (!lIn) Fail("cannot read " + lPath);
    lFile.assign(std::istreambuf_iterator<char>(lIn), std::istreambuf_iterator<char>());
  }
  auto* lHeader = At<Elf32_Ehdr>(lFile, 0);
  if (std::memcmp(lHeader->e_ident, ELFMAG, SELFMAG) != 0 || lHeader->e_ident[EI_CLASS] != ELFCLASS32 ||
      lHeader->e_ident[EI_DATA] != ELFDATA2LSB)
    Fail(lPath + " is not a 32-bit little-endian ELF file");
  auto* lSections = At<Elf32_Shdr>(lFile, lHeader->e_shoff, lHeader->e_shnum);
  Elf32_Shdr *lDynsym = nullptr, *lHash = nullptr;
  for (int i = 0; i < lHeader->e_shnum; ++i) {
    if (lSections[i].sh_type == SHT_DYNSYM) lDynsym = &lSections[i];
    if (lSections[i].sh_type == SHT_HASH) lHash = &lSections[i];
    if (lSections[i].sh_type == SHT_GNU_HASH)
      Fail(lPath + " has a GNU hash table: link with --hash-style=sysv");
  }
  if (!lDynsym || !lHash) Fail(lPath + " has no dynamic symbol or hash table");
  Elf32_Shdr& lDynstr = lSections[lDynsym->sh_link];
  char* lStrings = At<char>(lFile, lDynstr.sh_offset, lDynstr.sh_size);
  auto* lSymbols = At<Elf32_Sym>(lFile, lDynsym->sh_offset, lDynsym->sh_size / sizeof(Elf32_Sym));
  const uint32_t lSymbolCount = lDynsym->sh_size / sizeof(Elf32_Sym);

  for (size_t a = 1; a < lArgs.size(); ++a) {
    const std::string lName = lArgs[a], lStandIn = StandIn(lName);
    bool lFound = false;
    for (uint32_t i = 1; i < lSymbolCount; ++i) {
      if (lSymbols[i].st_name >= lDynstr.sh_size) Fail("bad symbol name offset");
      char* lText = lStrings + lSymbols[i].st_name;
      if (lStandIn == lText) {
        std::memcpy(lText, lName.data(), lName.size());
        lFound = true;
      }
    }
    if (!lFound) Fail(lPath + " exports no symbol " + lStandIn + " to rename to " + lName);
  }

  // Buckets and chains again, for the new names.
  auto* lTable = At<uint32_t>(lFile, lHash->sh_offset, 2);
  const uint32_t lBuckets = lTable[0], lChains = lTable[1];
  if (lChains != lSymbolCount || lBuckets == 0) Fail("unexpected hash table");
  uint32_t* lBucket = At<uint32_t>(lFile, lHash->sh_offset + 8, lBuckets + lChains);
  uint32_t* lChain = lBucket + lBuckets;
  std::memset(lBucket, 0, (lBuckets + lChains) * sizeof(uint32_t));
  for (uint32_t i = lSymbolCount; i-- > 1;) {
    const uint32_t b = ElfHash(lStrings + lSymbols[i].st_name) % lBuckets;
    lChain[i] = lBucket[b];
    lBucket[b] = i;
  }

  std::ofstream lOut(lPath, std::ios::binary | std::ios::trunc);
  lOut.write(lFile.data(), static_cast<std::streamsize>(lFile.size()));
  if (!lOut) Fail("cannot write " + lPath);
  return 0;
}
