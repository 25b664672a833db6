#pragma once
// The JSON form of the diff records: every field under its own name (mtime
// excepted), enumerations by name, absent values as null. Leaving out false
// or absent fields is up to the caller.

#include <nlohmann/json.hpp>

#include "diff/records.h"

namespace diff {

nlohmann::ordered_json to_json(const FileType& t);
nlohmann::ordered_json to_json(const DiffLine& l);
nlohmann::ordered_json to_json(const Hunk& h);
nlohmann::ordered_json to_json(const FileDiff& f);

}  // namespace diff
