#include <iostream>

#include "analysis/model_cache.h"
#include "cli/cli_app.h"

int main(int argc, char** argv) {
  kestrun::apply_model_cache_setting();
  return kestrun::run_cli(argc, argv, std::cout, std::cerr);
}
