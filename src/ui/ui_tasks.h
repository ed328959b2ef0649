#pragma once

// Hands work from background threads to the window's thread, in the order it
// was asked for.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/telemetry/usage_steps.h"
#include "pipeline/job_host.h"

class QObject;

namespace kestrun {

// A first-in first-out queue of tasks that run on the thread of `receiver`.
// Tasks may be posted from any thread. Once detached (the receiver is going
// away) posted tasks are dropped and nothing more runs.
class UiTaskQueue : public std::enable_shared_from_this<UiTaskQueue> {
 public:
  explicit UiTaskQueue(QObject* receiver);

  void post(std::function<void()> task);
  // Runs every pending task, oldest first; on the receiver's thread only.
  void run_pending();
  // On the receiver's thread, before the receiver is destroyed.
  void detach();

 private:
  std::mutex mutex_;
  QObject* receiver_;
  std::deque<std::function<void()>> tasks_;
  bool drain_posted_ = false;
  bool running_ = false;  // receiver's thread only
};

// The song segment as the window last set it, readable from any thread.
class SegmentStore {
 public:
  SegmentBounds get() const;
  void set(SegmentBounds bounds);

 private:
  mutable std::mutex mutex_;
  SegmentBounds bounds_{0.0, 60.0};
};

// Sends each usage step at most once per run of the program.
class StepTracker {
 public:
  explicit StepTracker(std::shared_ptr<UsageReporter> reporter);

  // Reports "ui_step" for a step not reported before; failures are ignored.
  void track(const std::string& step) { steps_.track_step(step); }
  std::set<std::string> tracked() const { return steps_.tracked_steps(); }
  UsageReporter& reporter() { return *reporter_; }

 private:
  std::shared_ptr<UsageReporter> reporter_;
  telemetry::UsageSteps steps_;
};

// What a job sees as its usage reporter: steps go through the tracker.
class TrackedUsage : public UsageReporter {
 public:
  explicit TrackedUsage(std::shared_ptr<StepTracker> tracker) : tracker_(std::move(tracker)) {}
  void track_step(const std::string& step) override { tracker_->track(step); }
  void report_event(const std::string& name, const nlohmann::json& meta) override;

 private:
  std::shared_ptr<StepTracker> tracker_;
};

}  // namespace kestrun
