#pragma once
// One commit as `git log` lists it: the record shared by commit lists, the
// commit graph, file history and the commit views.

#include <cstdint>
#include <string>
#include <vector>

namespace history {

struct CommitRecord {
  std::string id;                    // full commit id as git printed it (%H)
  std::vector<std::string> parents;  // parent ids, first parent first; empty for a root commit (%P)
  std::string author_name;           // %an
  std::string author_email;          // %ae
  std::int64_t author_time = 0;      // seconds since 1970 (%at); 0 when git's field isn't a number
  std::string author_date;           // exactly as git prints %ai
  std::string subject;               // %s; may be empty

  friend bool operator==(const CommitRecord&, const CommitRecord&) = default;
};

}  // namespace history
