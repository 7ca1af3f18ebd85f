// The orvanel-setup command line, run as a program.
#include <sys/wait.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The exit code is -1 when popen fails or when the tool did not end with a normal exit, for
// example when a signal killed it.
struct ToolRun {
  int exit_code;
  std::string output;  // stdout and stderr
};

// The arguments are pasted into a shell command line, so the shell handles quoting: the '' in a
// case reaches the tool as one empty argument. Appending 2>&1 merges stderr into the captured
// text.
ToolRun RunSetup(const std::string& args) {
  const std::string command = std::string(ORV_SETUP_TOOL_PATH) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  // pclose returns a wait status, so WIFEXITED and WEXITSTATUS are needed to get the plain exit
  // code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(OrvanelSetupToolTest, WritesTheProgramFolderOnceAndRefusesBadCommandLines) {
  static std::atomic<int> counter{0};
  // The process id and a call counter make the folder name unique across concurrent test processes
  // and repeated calls.
  const std::string folder =
      (fs::temp_directory_path() /
       ("orv_setup_tool_" + std::to_string(getpid()) + "_" + std::to_string(++counter)))
          .string();
  // Removing any leftover folder first lets the successful case create it fresh.
  fs::remove_all(folder);
  struct Case {
    std::string args;
    int exit_code;
    const char* output;
  };
  // Order matters here. Each rejected command line, including an impossible date and an empty
  // password, must exit 2 without writing the folder. The demo case then creates it, and the final
  // case finds it present and exits 1.
  const Case cases[] = {
      {"", 2, "usage: orvanel-setup"},
      {"--demo", 2, "usage: orvanel-setup"},
      {"--demo-until 2026-02-30 " + folder, 2, "usage: orvanel-setup"},
      {"--password '' " + folder, 2, "usage: orvanel-setup"},
      {"--bogus " + folder, 2, "usage: orvanel-setup"},
      {"--demo --demo-until 2026-03-13 " + folder, 0, "/ORVDataStore/ovn.rzv"},
      {folder, 1, "exists already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = RunSetup(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  }
  // These files are checked once, after every case has run, so they can only come from the single
  // successful run.
  for (const char* file : {"OVN.RZV", "ovnA.rzv", "ovnLibrary.rzv", "ORVDataStore/ovn.rzv",
                           "ORVDataStore/ovnLibrary.rzv"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / file)) << file;
  }
  fs::remove_all(folder);
}

}  // namespace
