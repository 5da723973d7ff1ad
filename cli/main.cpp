// lowverra-cli: the command-line tool's entry.
#include <cstdio>
#include <cstring>

#include "app/product.h"

int main(int argc, char** argv) {
  // This build is the bass; the product is fixed before anything reads it.
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::printf("lowverra-cli 1.1.0 (build 385b538)\n");
    return 0;
  }
  std::fprintf(stderr, "lowverra-cli: the subcommands are not available yet\n");
  return 2;
}
