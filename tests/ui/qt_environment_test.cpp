// One application object for all window tests, the program's own, on the
// offscreen platform so that the tests run without a display.

#include <memory>

#include <gtest/gtest.h>

#include "ui/startup.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<kestrun::KestrunApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[9] = "test_ui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<kestrun::KestrunApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
