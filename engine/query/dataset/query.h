// RzvQuery: a dataset over the result of an SQL statement. The text goes
// to an SQL processor (see sql_processor_seam.h) with the parameters, which
// are parsed from the text while ParamCheck is on: a colon and a name is a
// named parameter, "?" a positional one, and the three characters
// double quote, colon, double quote stand for a literal colon. Text inside
// single quotes is never searched for parameters.
//
// Lifecycle: text set -> prepared (a processor exists) -> open (a result
// cursor) or executed; a new text, Close of a prepared query or UnPrepare
// drop the processor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/dataset/dataset.h"
#include "engine/query/dataset/sql_processor_seam.h"

namespace rzv {

class RzvQuery : public RzvDataSet {
 public:
  explicit RzvQuery(const void* owner = nullptr);
  ~RzvQuery() override;

  bool IsQuery() const override { return true; }

  // The statement as lines; a different text closes the query.
  const std::vector<std::string>& SQL() const { return sql_; }
  void SetSQL(const std::vector<std::string>& lines);
  void SetSQL(std::string_view text);
  std::string Text() const;
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool v) { param_check_ = v; }
  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool v);
  // Parameters without a value are taken from this dataset's field of the
  // same name at each run.
  RzvDataSet* DataSource() const { return data_source_; }
  void SetDataSource(RzvDataSet* source) { data_source_ = source; }

  std::vector<RzvSqlParam>& Params() { return params_; }
  // Raises "Parameter '%s' not found" (RzvDatabaseError) for an unknown name.
  RzvSqlParam& ParamByName(std::string_view name);
  void SetParam(std::string_view name, const RzvVariant& value);

  void Prepare();
  void UnPrepare();
  bool Prepared() const { return processor_ != nullptr; }
  void ExecSQL();
  int64_t RowsAffected() const;

  // A read-only result is closed and opened again.
  void Refresh();

  // The parameter names of text in order ("" for a positional one).
  static std::vector<std::string> ParseParamNames(std::string_view text);

 protected:
  RzvLocalCursor& OpenCursor() override;
  void CloseCursor() override;

 private:
  std::vector<RzvSqlParam> RunParams();
  void CheckText() const;

  std::vector<std::string> sql_;
  bool param_check_ = true;
  bool request_live_ = false;
  RzvDataSet* data_source_ = nullptr;
  std::vector<RzvSqlParam> params_;
  std::unique_ptr<RzvSqlProcessor> processor_;
  int64_t rows_affected_ = 0;
  bool attached_ = false;
};

}  // namespace rzv
