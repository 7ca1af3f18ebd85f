// The seam between RzvQuery and the SQL processor, which lives above the
// dataset classes: a query hands its text, parameters and settings to a
// processor made by the installed factory. Until a factory is installed,
// preparing a query raises 30143 "SQL statements need the SQL processor,
// which is not installed".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/values/variant.h"

namespace rzv {

class RzvLocalCursor;
class RzvLocalSession;

struct RzvSqlParam {
  std::string Name;  // empty for a positional "?" parameter
  RzvVariant Value;  // null (with its type) when unbound
  bool Bound = false;
};

class RzvSqlProcessor {
 public:
  virtual ~RzvSqlProcessor() = default;
  // Runs a statement that returns rows; the result cursor belongs to the
  // processor and stays valid until Close or the processor's end.
  virtual RzvLocalCursor& Open(const std::vector<RzvSqlParam>& params) = 0;
  // Whether the open result writes through to its table.
  virtual bool ResultIsLive() const = 0;
  virtual void Close() = 0;
  // Runs a statement without a result.
  virtual void ExecSQL(const std::vector<RzvSqlParam>& params) = 0;
  virtual int64_t RowsAffected() const = 0;
};

struct RzvSqlProcessorSettings {
  std::string Text;
  bool RequestLive = false;
  bool InMemory = false;
};

using RzvSqlProcessorFactory = std::function<std::unique_ptr<RzvSqlProcessor>(
    RzvLocalSession& session, const RzvSqlProcessorSettings& settings)>;

// Installs factory (empty removes it) and returns the previous one.
RzvSqlProcessorFactory RzvSetSqlProcessorFactory(RzvSqlProcessorFactory factory);
// Raises 30143 when no factory is installed.
std::unique_ptr<RzvSqlProcessor> RzvMakeSqlProcessor(RzvLocalSession& session,
                                                     const RzvSqlProcessorSettings& settings);

}  // namespace rzv
