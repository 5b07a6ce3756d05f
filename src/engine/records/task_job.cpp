#include "engine/records/task_job.hpp"

#include "engine/records/offline_area.hpp"
#include "map/records/records.hpp"

namespace tolvane::engine::records {
namespace {

namespace rec = map::records;
using F = rec::FieldSpec;
constexpr rec::FieldKind Req = rec::FieldKind::Required;

// A value a command already parsed, read with the project file's rules; the
// error without a place, which would be in this writing of the value.
template <typename T>
std::expected<T, std::string> from_value(const nlohmann::json& j, T (*read)(rec::Reader&)) {
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  T out{};
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { out = read(r); })) {
    std::string message = std::move(*e);
    if (size_t at = message.rfind(" at line "); at != std::string::npos) message.resize(at);
    return std::unexpected(std::move(message));
  }
  return out;
}

std::vector<TaskStep> read_task_steps(rec::Reader& r) {
  std::vector<TaskStep> out;
  r.list([&] { out.push_back(read_task_step(r)); });
  return out;
}

}  // namespace

TaskStep read_task_step(rec::Reader& r) {
  static constexpr F kFields[] = {{"title", Req}, {"instructions"}, {"command", Req}, {"params"}};
  TaskStep s;
  r.record("struct TaskStep", kFields, [&](size_t i) {
    switch (i) {
      case 0: s.title = r.text(); break;
      case 1: s.instructions = r.text(); break;
      case 2: s.command = r.text(); break;
      case 3: s.params = r.value(); break;
    }
  });
  return s;
}

Task read_task(rec::Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"description"}, {"steps", Req}};
  Task t;
  r.record("struct Task", kFields, [&](size_t i) {
    switch (i) {
      case 0: t.name = r.text(); break;
      case 1: t.description = r.text(); break;
      case 2: r.list([&] { t.steps.push_back(read_task_step(r)); }); break;
    }
  });
  return t;
}

void write_task_step(const TaskStep& s, std::string& out) {
  rec::Obj o(out);
  o.text("title", s.title);
  o.text("instructions", s.instructions);
  o.text("command", s.command);
  rec::write_json(s.params, o.key("params"));
  o.end();
}

void write_task(const Task& t, std::string& out) {
  rec::Obj o(out);
  o.text("name", t.name);
  o.text("description", t.description);
  std::string& steps = o.key("steps");
  steps += '[';
  for (size_t i = 0; i < t.steps.size(); ++i) {
    if (i) steps += ',';
    write_task_step(t.steps[i], steps);
  }
  steps += ']';
  o.end();
}

std::expected<TaskStep, std::string> task_step_from_json(const nlohmann::json& j) {
  return from_value<TaskStep>(j, &read_task_step);
}

std::expected<std::vector<TaskStep>, std::string> task_steps_from_json(const nlohmann::json& j) {
  return from_value<std::vector<TaskStep>>(j, &read_task_steps);
}

std::expected<Task, std::string> read_task_text(std::string_view text) {
  Task t;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { t = read_task(r); })) return std::unexpected(*e);
  return t;
}

Job read_job(rec::Reader& r) {
  static constexpr F kFields[] = {{"id", Req},       {"name", Req},   {"description"}, {"status", Req},
                                  {"assigned"},      {"extent"},      {"created", Req}, {"updated"}};
  Job j;
  r.record("struct Job", kFields, [&](size_t i) {
    switch (i) {
      case 0: j.id = r.u32(); break;
      case 1: j.name = r.text(); break;
      case 2: j.description = r.text(); break;
      case 3: j.status = r.text(); break;
      case 4: j.assigned = r.text(); break;
      case 5:
        if (r.take_null())
          j.extent.reset();
        else
          j.extent = read_extent(r);
        break;
      case 6: j.created = r.f64(); break;
      case 7: j.updated = r.f64(); break;
    }
  });
  return j;
}

void write_job(const Job& j, std::string& out) {
  rec::Obj o(out);
  o.u64("id", j.id);
  o.text("name", j.name);
  o.text("description", j.description);
  o.text("status", j.status);
  o.text("assigned", j.assigned);
  if (j.extent)
    write_extent(*j.extent, o.key("extent"));
  else
    o.null("extent");
  o.f64("created", j.created);
  o.f64("updated", j.updated);
  o.end();
}

}  // namespace tolvane::engine::records
