#pragma once

// Helpers for the window tests: the Qt application, event pumping and fake
// dialogs and reporters.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QThread>

#include "pipeline/job_host.h"
#include "ui/main_window.h"

namespace kestrun::test {

// Processes Qt events until `done` holds or `deadline` passes; returns `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::seconds deadline = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
  return true;
}

inline void pump_events() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// A beat preview that finds nothing at once, for tests that are not about it.
inline SongPreviewer empty_preview() {
  return [](const GenerationSettings& settings) {
    SongPreview preview;
    preview.song = settings.audio_path.value_or("");
    return preview;
  };
}

struct RecordedEvent {
  std::string name;
  nlohmann::json meta;
};

// Records every usage event; safe from any thread.
class RecordingReporter : public UsageReporter {
 public:
  void track_step(const std::string& step) override { report_event("track_step", {{"step", step}}); }
  void report_event(const std::string& name, const nlohmann::json& meta) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, meta});
  }
  std::vector<std::string> event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event.name);
    return names;
  }
  std::vector<std::string> ui_steps() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> steps;
    for (const auto& event : events_) {
      if (event.name == "ui_step") steps.push_back(event.meta.at("step").get<std::string>());
    }
    return steps;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// Dialogs that never block: they answer from fields the test sets, and count
// how often each was opened.
struct FakeDialogs {
  std::optional<std::string> audio_answer;
  std::optional<std::string> folder_answer;
  int audio_opened = 0;
  int folder_opened = 0;
  std::vector<std::pair<std::string, std::string>> errors;  // title, text

  WindowDialogs bind() {
    return {
        [this](QWidget*) {
          ++audio_opened;
          return audio_answer;
        },
        [this](QWidget*) {
          ++folder_opened;
          return folder_answer;
        },
        [this](QWidget*, const QString& title, const QString& text) {
          errors.emplace_back(title.toStdString(), text.toStdString());
        },
    };
  }
};

}  // namespace kestrun::test
