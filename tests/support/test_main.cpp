// The main function of every test program: Google Test's own, and a check
// that no test starts a desktop program. Under CTest the folder named by
// KESTRUN_STAND_IN_DIR comes first on PATH and holds stand-ins for those
// programs (tests/support/desktop_stand_in.sh), which record each call in the
// folder's calls.log under the test process that made it: a test during
// which a call of this process appears fails, naming the program.
//
// A program started just as its test ends may be recorded too late for that
// test to see; CTest's DesktopGuard fixture still fails then.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The lines of the stand-ins' record written for this process since the last
// look.
class DesktopCalls {
 public:
  explicit DesktopCalls(std::string record) : record_(std::move(record)) {
    std::ifstream in(record_, std::ios::ate);
    if (in) seen_ = in.tellg();
  }

  // "program arguments" of each call that is new and complete.
  std::vector<std::string> take_new() {
    std::vector<std::string> calls;
    std::ifstream in(record_, std::ios::ate);
    if (!in) return calls;
    if (in.tellg() < seen_) seen_ = 0;  // emptied for a new run
    in.seekg(seen_);
    const std::string own = std::to_string(::getpid()) + "\t";
    // A last line without its newline is still being written.
    for (std::string line; std::getline(in, line) && !in.eof();) {
      seen_ += static_cast<std::streamoff>(line.size() + 1);
      if (!line.starts_with(own)) continue;
      line.erase(0, own.size());
      calls.push_back(line.substr(0, line.find('\t')));
    }
    return calls;
  }

 private:
  std::string record_;
  std::streamoff seen_ = 0;
};

class DesktopCallCheck : public testing::EmptyTestEventListener {
 public:
  explicit DesktopCallCheck(DesktopCalls& calls) : calls_(calls) {}

  void OnTestEnd(const testing::TestInfo&) override {
    for (const auto& call : calls_.take_new()) {
      ADD_FAILURE() << "The test started the desktop program \"" << call
                    << "\"; tests give the code fakes of the system access instead";
    }
  }

 private:
  DesktopCalls& calls_;
};

}  // namespace

int main(int argc, char** argv) {
  // The stand-ins record calls under this process, also those of the
  // programs it starts.
  ::setenv("KESTRUN_TEST_PID", std::to_string(::getpid()).c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  const char* stand_ins = std::getenv("KESTRUN_STAND_IN_DIR");
  if (stand_ins == nullptr || *stand_ins == '\0') return RUN_ALL_TESTS();

  DesktopCalls calls(std::string(stand_ins) + "/calls.log");
  testing::UnitTest::GetInstance()->listeners().Append(new DesktopCallCheck(calls));
  int status = RUN_ALL_TESTS();
  for (const auto& call : calls.take_new()) {
    std::fprintf(stderr, "A test started the desktop program \"%s\"\n", call.c_str());
    status = 1;
  }
  return status;
}
