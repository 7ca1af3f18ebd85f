/*
 * Runs SQL against a database file and prints what each statement returns. Sql opens an
 * RzvDatabase, then takes either the one given statement or all of standard input split by
 * SplitScript. For each statement it makes an RzvQuery that finds the database by its name.
 * Statements that ReturnsRows accepts are opened and printed by PrintRows; the rest are executed
 * and report how many rows they affected. SplitScript reads the text twice: the first pass only
 * decides whether ";" or a newline ends a statement, and the second splits with the same quote,
 * bracket and comment rules while counting lines.
 */
#include "tools/rzv/sql_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/query/database/database.h"
#include "engine/query/dataset/query.h"
#include "engine/storage/base/exception.h"

namespace rzv::tool {

namespace {

// A field is quoted only when it holds a comma, a quote, a CR or an LF, and inner quotes are
// doubled: a"b becomes "a""b", while ab stays as it is.
std::string CsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Display width of UTF-8 text: one column per code point.
size_t Width(const std::string& s) {
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so "é", stored as 0xC3 0xA9, counts as
  // one column.
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// After trimming, a statement returns rows if it starts with "(" or with SELECT in any case,
// followed by its end or a non-alphanumeric character: "select*" qualifies, "SELECTED" does not.
bool ReturnsRows(const std::string& statement) {
  const std::string t = Trimmed(statement);
  if (!t.empty() && t[0] == '(') return true;
  if (t.size() < 6) return false;
  std::string word = t.substr(0, 6);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "SELECT" && (t.size() == 6 || !std::isalnum(static_cast<unsigned char>(t[6])));
}

// Every row is buffered before anything is written, because the table's column widths depend on
// every value.
void PrintRows(RzvQuery& q, bool csv) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  for (int i = 0; i < q.FieldCount(); ++i) header.push_back(q.Fields(i).FieldName());
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < q.FieldCount(); ++i) {
      RzvField& f = q.Fields(i);
      row.push_back(f.IsNull() ? (csv ? "" : "NULL") : f.AsString());
    }
    rows.push_back(std::move(row));
  }
  std::string out;
  if (csv) {
    auto line = [&out](const std::vector<std::string>& values) {
      for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        out += CsvField(values[i]);
      }
      out += "\r\n";
    };
    line(header);
    for (const auto& r : rows) line(r);
  } else {
    std::vector<size_t> width(header.size());
    for (size_t i = 0; i < header.size(); ++i) width[i] = Width(header[i]);
    for (const auto& r : rows) {
      for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], Width(r[i]));
    }
    auto line = [&](const std::vector<std::string>& values) {
      std::string text;
      for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += " | ";
        text += values[i];
        // The last column gets no padding, so lines end without spaces: with widths 3 and 5, the
        // row "a","bc" prints as "a   | bc".
        if (i + 1 < values.size()) text.append(width[i] - Width(values[i]), ' ');
      }
      out += text + "\n";
    };
    line(header);
    std::string rule;
    for (size_t i = 0; i < width.size(); ++i) {
      if (i > 0) rule += "-+-";
      rule.append(width[i], '-');
    }
    out += rule + "\n";
    for (const auto& r : rows) line(r);
    out += "(" + std::to_string(rows.size()) + (rows.size() == 1 ? " row)\n" : " rows)\n");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

std::vector<ScriptStatement> SplitScript(const std::string& text) {
  // A ";" outside quotes, brackets and comments decides the separator.
  bool has_semicolon = false;
  // Holds the closing character of the open quote, with "]" standing for a bracketed name.
  char quote = 0;
  for (size_t i = 0; i < text.size() && !has_semicolon; ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == ';') {
      has_semicolon = true;
    }
  }
  std::vector<ScriptStatement> out;
  std::string current;
  int line = 1;
  int start_line = 0;  // 0: no character of the statement seen yet
  quote = 0;
  bool comment = false;  // inside "--" up to the end of the line
  auto flush = [&] {
    std::string t = Trimmed(current);
    if (!t.empty()) out.push_back({t, start_line > 0 ? start_line : line});
    current.clear();
    start_line = 0;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Comment characters are left out of the statement. The newline that ends a comment falls
    // through, so it still separates statements in line mode and is still counted.
    if (comment) {
      if (c == '\n') {
        comment = false;
      } else {
        continue;
      }
    } else if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      comment = true;
      continue;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (has_semicolon ? c == ';' : c == '\n') {
      flush();
      if (c == '\n') ++line;
      continue;
    }
    if (start_line == 0 && !std::isspace(static_cast<unsigned char>(c))) start_line = line;
    current += c;
    if (c == '\n') ++line;
  }
  // Catches a last statement that has no terminator.
  flush();
  return out;
}

std::vector<std::string> SplitStatements(const std::string& text) {
  std::vector<std::string> out;
  for (ScriptStatement& s : SplitScript(text)) out.push_back(std::move(s.text));
  return out;
}

int Sql(const std::string& file, const std::string& password, bool csv,
        const std::optional<std::string>& statement, bool keep_going) {
  RzvDatabase db;
  db.SetDatabaseName("RZV_TOOL_SQL");
  db.SetDatabaseFileName(file);
  db.SetPassword(password);
  db.SetSilentMode(true);
  db.Open();
  std::vector<ScriptStatement> statements;
  if (statement) {
    // A given statement is not split, even if it contains ";".
    statements.push_back({*statement, 1});
  } else {
    const std::string input{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
    statements = SplitScript(input);
  }
  int status = 0;
  for (const ScriptStatement& script : statements) {
    const std::string& s = script.text;
    // Only script statements get a line prefix on their errors.
    const std::string where = statement ? "" : "line " + std::to_string(script.line) + ": ";
    RzvQuery q;
    q.SetDatabaseName(db.DatabaseName());
    // Parameters are not asked for here: ":" stays text.
    q.SetParamCheck(false);
    try {
      q.SetSQL(s);
      if (ReturnsRows(s)) {
        q.Open();
        PrintRows(q, csv);
        q.Close();
      } else {
        q.ExecSQL();
        std::printf("(%lld rows affected)\n", static_cast<long long>(q.RowsAffected()));
      }
    } catch (const RzvException& e) {
      std::fprintf(stderr, "%serror %05d: %s\n", where.c_str(), e.NativeError(),
                   e.Message().c_str());
      status = 1;
      // A script stops at its first error unless told to keep going.
      if (statement || !keep_going) return status;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%serror: %s\n", where.c_str(), e.what());
      status = 1;
      if (statement || !keep_going) return status;
    }
    // Flushing after each statement keeps printed results ahead of any later error written to
    // stderr.
    std::fflush(stdout);
  }
  return status;
}

}  // namespace rzv::tool
