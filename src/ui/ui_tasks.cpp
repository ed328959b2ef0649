#include "ui/ui_tasks.h"

#include <QMetaObject>
#include <QObject>

namespace kestrun {

UiTaskQueue::UiTaskQueue(QObject* receiver) : receiver_(receiver) {}

void UiTaskQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!receiver_) return;
  tasks_.push_back(std::move(task));
  if (drain_posted_) return;
  drain_posted_ = true;
  // Queued events to one receiver are delivered in posting order, and every
  // task is appended behind the earlier ones, so the order holds across threads.
  QMetaObject::invokeMethod(
      receiver_, [self = shared_from_this()] { self->run_pending(); }, Qt::QueuedConnection);
}

void UiTaskQueue::run_pending() {
  if (running_) return;  // a task logged from inside a task: the outer loop continues
  running_ = true;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      drain_posted_ = false;
      if (!receiver_ || tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  running_ = false;
}

void UiTaskQueue::detach() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
  tasks_.clear();
}

SegmentBounds SegmentStore::get() const {
  std::lock_guard lock(mutex_);
  return bounds_;
}

void SegmentStore::set(SegmentBounds bounds) {
  std::lock_guard lock(mutex_);
  bounds_ = bounds;
}

StepTracker::StepTracker(std::shared_ptr<UsageReporter> reporter)
    : reporter_(std::move(reporter)),
      steps_([reporter = reporter_](std::string_view event, const nlohmann::ordered_json& meta) {
        reporter->report_event(std::string(event), nlohmann::json(meta));
      }) {}

void TrackedUsage::report_event(const std::string& name, const nlohmann::json& meta) {
  tracker_->reporter().report_event(name, meta);
}

}  // namespace kestrun
