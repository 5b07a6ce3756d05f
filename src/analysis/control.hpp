// The run-control context of one run: progress counts and a cancel flag that
// another thread may set. Each thread has one slot for its current context.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvane::analysis {

struct Control {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  std::atomic<bool> cancel{false};
};

namespace control {

std::shared_ptr<Control> swap_current(std::shared_ptr<Control> next);
void set_current(std::shared_ptr<Control> next);
std::shared_ptr<Control> current();
void start_progress(uint64_t total);
void set_done(uint64_t n);
void add_done(uint64_t n);
void finish_progress();
bool is_cancelled();
std::string cancelled_error();

}  // namespace control
}  // namespace tolvane::analysis
