/*
 * Process-wide map from leading words to command factories. It lives in a function-local static,
 * so it is built on first use. A mutex guards each Register and Find.
 */
#include "engine/query/sql/sql_command_registry.h"

#include <map>
#include <mutex>
#include <string>

namespace rzv {

namespace {

struct Registry {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, RzvSqlCommandFactory, std::less<>> factories;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RzvSqlCommandRegistry::Register(std::string_view key, RzvSqlCommandFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.factories[std::string(key)] = std::move(factory);
}

const RzvSqlCommandFactory* RzvSqlCommandRegistry::Find(std::string_view key) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.factories.find(key);
  // The pointer refers into a map node, which later inserts do not move; a Register of the same
  // key replaces the factory it points to.
  return it == r.factories.end() ? nullptr : &it->second;
}

}  // namespace rzv
