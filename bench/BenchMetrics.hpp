#pragma once
// Figures a benchmark hands to the performance report: with --metrics FILE
// on its command line, each figure is appended to FILE as one line
// "name<TAB>value". The option is taken out of argv, so the program reads
// its own arguments as before.
#include <cstdio>
#include <cstring>
#include <string>

class TBenchMetrics {
 public:
  TBenchMetrics(int& pArgc, char** pArgv) {
    int lOut = 1;
    for (int i = 1; i < pArgc; ++i) {
      if (std::strcmp(pArgv[i], "--metrics") == 0 && i + 1 < pArgc) {
        fPath = pArgv[++i];
        continue;
      }
      pArgv[lOut++] = pArgv[i];
    }
    pArgc = lOut;
  }

  void Add(const std::string& lName, double lValue) const {
    if (fPath.empty()) return;
    if (std::FILE* f = std::fopen(fPath.c_str(), "a")) {
      std::fprintf(f, "%s\t%.6g\n", lName.c_str(), lValue);
      std::fclose(f);
    }
  }

 private:
  std::string fPath;
};
