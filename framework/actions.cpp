/*
 * Keeps the process-wide action records in one vector and finds them by a linear scan on the full
 * name.
 */
#include "framework/actions.h"

#include <string>

#include "base/panic.h"

namespace fw::actions {

namespace {
std::vector<ActionRecord>& records() {
  // Built on first use, so registrars running during static initialisation of other source files
  // find a live vector.
  static std::vector<ActionRecord> r;
  return r;
}
}  // namespace

void register_action(ActionRecord record) {
  if (find(record.name)) panic(std::string("action registered twice: ") + std::string(record.name));
  records().push_back(std::move(record));
}

const std::vector<ActionRecord>& all() { return records(); }

// The pointer is into the vector: a later registration may reallocate it.
const ActionRecord* find(std::string_view name) {
  for (const auto& r : records()) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

BoxedAction build(std::string_view name, const nlohmann::json& value) {
  const ActionRecord* r = find(name);
  if (!r) return nullptr;
  return r->build(value);
}

}  // namespace fw::actions

FW_REGISTER_ACTION(fw::NoAction)
