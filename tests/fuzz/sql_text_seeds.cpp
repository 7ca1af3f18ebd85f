// Writes the seed corpus of sql_text_fuzz: the application's pick lists and
// statements that reach DISTINCT, ORDER BY, TOP, INTO, live results and
// every kind of subquery, one file each.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const char* seeds[] = {
      "Select DISTINCT [GND].[CAT] FROM [GND] Where [GND].[CAT]<>'' ORDER BY [CAT]",
      "Select DISTINCT [GND].[GROUP] FROM [GND] Where [GND].[GROUP]<>'' ORDER BY [GROUP]",
      "Select DISTINCT WEEKNUMBER From GND order by WeekNumber",
      "SELECT TOP 2, 2 CAT, N * 2 AS D, N FROM GND WHERE N BETWEEN 1 AND 4 ORDER BY D DESC, 3",
      "SELECT * INTO MEMORY R FROM GND WHERE CAT LIKE 'W%' OR X IN (1, 1.5); SELECT * FROM R",
      "SELECT CAT FROM GND g WHERE EXISTS (SELECT * FROM U WHERE U.N > g.N AND U.CAT = g.CAT)",
      "SELECT N, (SELECT TOP 1 X FROM U WHERE U.N >= GND.N ORDER BY X) AS S FROM GND",
      "SELECT N FROM GND WHERE N > ALL (SELECT N FROM U WHERE N < 2) AND CAT NOT IN (SELECT [GROUP] FROM U)",
      "SELECT DISTINCT UPPER(CAT) || '-' || [GROUP], NOTE FROM GND ORDER BY 1 DESC",
      "(SELECT N FROM GND WHERE N = :p OR N = ?)",
  };
  int n = 0;
  for (const char* seed : seeds) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(++n), std::ios::binary);
    out << seed;
  }
  return 0;
}
