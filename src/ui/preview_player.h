#pragma once

// The program that plays the segment preview, seen as the window needs it:
// started with an argument vector, asked whether it still runs, told to end.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {

class PlayerProcess {
 public:
  virtual ~PlayerProcess() = default;
  // False once the player has exited.
  virtual bool running() = 0;
  // Asks the player to end and returns at once.
  virtual void terminate() = 0;
};

// Starts a player; throws when it cannot be started.
using PlayerStarter = std::function<std::unique_ptr<PlayerProcess>(const std::vector<std::string>& argv)>;

// A child process with its output discarded. Dropping it leaves it running:
// the player ends by itself at the end of its stretch.
PlayerStarter system_player_starter();

}  // namespace kestrun
