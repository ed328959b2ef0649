#include <iostream>

#include "analysis/model_cache.h"
#include "app/core/memory.h"
#include "app/telemetry/telemetry.h"
#include "cli/cli_app.h"
#include "cli/interruption.h"
#include "cli/standard_streams.h"

int main(int argc, char** argv) {
  kestrun::prepare_standard_streams();
  kestrun::return_large_blocks_when_freed();
  kestrun::handle_interruptions();
  kestrun::apply_model_cache_setting();
  const int exit_code = kestrun::run_cli(argc, argv, std::cout, std::cerr);
  // The job's last event was posted just now: let it arrive within its limit.
  kestrun::telemetry::wait_for_pending_events(kestrun::telemetry::kRequestTimeout);
  return exit_code;
}
