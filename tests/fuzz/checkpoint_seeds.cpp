// Writes the checkpoint fuzzer's seeds made without PyTorch into a folder.
//
//   checkpoint_seeds FOLDER

#include <filesystem>
#include <fstream>
#include <iostream>

#include "fuzz/checkpoint_seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: checkpoint_seeds FOLDER\n";
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  for (const auto& [name, bytes] : kestrun::test::checkpoint_seeds()) {
    std::ofstream(std::filesystem::path(argv[1]) / name, std::ios::binary) << bytes;
  }
  return 0;
}
