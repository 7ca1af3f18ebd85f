/*
 * Keeps one process-wide processor factory behind a mutex. Installing a factory swaps it in and
 * hands back the old one. Making a processor copies the factory under the lock and calls it after
 * the lock is released, so a factory runs without holding the mutex and a concurrent swap cannot
 * change it mid-call.
 */
#include "engine/query/dataset/sql_processor_seam.h"

#include <mutex>

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

RzvSqlProcessorFactory& Factory() {
  static RzvSqlProcessorFactory factory;
  return factory;
}

}  // namespace

RzvSqlProcessorFactory RzvSetSqlProcessorFactory(RzvSqlProcessorFactory factory) {
  std::lock_guard guard(FactoryMutex());
  std::swap(Factory(), factory);
  return factory;
}

std::unique_ptr<RzvSqlProcessor> RzvMakeSqlProcessor(RzvLocalSession& session,
                                                     const RzvSqlProcessorSettings& settings) {
  RzvSqlProcessorFactory factory;
  {
    std::lock_guard guard(FactoryMutex());
    factory = Factory();
  }
  if (!factory) {
    throw RzvException(30143, "SQL statements need the SQL processor, which is not installed");
  }
  return factory(session, settings);
}

}  // namespace rzv
