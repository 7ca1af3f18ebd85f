// Seeds for field_assignment_fuzz: a type selector byte and a text.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Each pair is the selector byte and the text written after it; the target uses byte b as
  // declared type 1 + b % 36 with size 1 + b % 7, so selector 6 gives type 7 of size 7.
  const std::vector<std::pair<unsigned char, std::string>> seeds = {
      {6, "70000"},       {7, "-2147483649"},
      {2, "abcdefghijk"}, {21, "1e308"},
      {25, "2024-01-31"}, {0, "SELECT * FROM T WHERE A = :a AND B = ? AND C = '\":\"'"},
      {23, "True"},       {11, "4294967296"},
  };
  int n = 0;
  for (const auto& [type, text] : seeds) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    out.put(static_cast<char>(type));
    out << text;
  }
  return 0;
}
