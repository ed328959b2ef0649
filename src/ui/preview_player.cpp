/*
 * Adapts a child process to the player interface: the starter launches the argument vector and
 * wraps the resulting handle, so an exception from the launch passes straight to the caller.
 */
#include "ui/preview_player.h"

#include "media/process.h"

namespace kestrun {

namespace {

class ChildPlayer : public PlayerProcess {
 public:
  explicit ChildPlayer(ProcessHandle process) : process_(std::move(process)) {}
  bool running() override { return process_.is_running(); }
  void terminate() override { process_.terminate(); }

 private:
  ProcessHandle process_;
};

}  // namespace

PlayerStarter system_player_starter() {
  return [](const std::vector<std::string>& argv) -> std::unique_ptr<PlayerProcess> {
    return std::make_unique<ChildPlayer>(ProcessHandle::start(argv));
  };
}

}  // namespace kestrun
