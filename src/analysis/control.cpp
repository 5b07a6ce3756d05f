#include "analysis/control.hpp"

namespace tolvane::analysis::control {

namespace {
thread_local std::shared_ptr<Control> t_current;
}

std::shared_ptr<Control> swap_current(std::shared_ptr<Control> next) {
  std::swap(t_current, next);
  return next;
}

void set_current(std::shared_ptr<Control> next) { t_current = std::move(next); }

std::shared_ptr<Control> current() { return t_current; }

void start_progress(uint64_t total) {
  if (!t_current) return;
  t_current->done = 0;
  t_current->total = total;
}

void set_done(uint64_t n) {
  if (t_current) t_current->done = n;
}

void add_done(uint64_t n) {
  if (t_current) t_current->done += n;
}

void finish_progress() {
  if (t_current) t_current->done = t_current->total.load();
}

bool is_cancelled() { return t_current && t_current->cancel.load(); }

std::string cancelled_error() { return "cancelled"; }

}  // namespace tolvane::analysis::control
