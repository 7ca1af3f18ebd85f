// The rzv commands that work through the database and table objects: a
// re-key, a repair, a table copy into another file and a table dump. Each
// prints its result on stdout and returns the process exit code; progress
// goes to stderr only when stderr is a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rzv::tool {

// 0 when the file now opens with new_password only; 1 with the rebuild's
// log on stderr otherwise (the file is then unchanged).
int Rekey(const std::string& file, const std::string& password, const std::string& new_password,
          std::optional<uint8_t> cipher);
// 0 for a clean repair; 1 with the log (and where the original was kept).
int Repair(const std::string& file, const std::string& password);
// Copies table of source into dest (an existing database file) under the
// same name.
int CopyTable(const std::string& source, const std::string& table, const std::string& dest,
              const std::string& password, const std::string& dest_password);
// Every field of every record: a header line of field names, then one line
// per record; tab-separated with \t, \n, \r and \\ escaped, or CSV per
// RFC 4180 (CRLF line ends, fields with commas, quotes or line breaks
// quoted, quotes doubled). NULL is an empty field.
int Dump(const std::string& file, const std::string& table, const std::string& password, bool csv);

}  // namespace rzv::tool
