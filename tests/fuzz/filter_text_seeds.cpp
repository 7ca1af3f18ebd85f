// Writes the seed corpus of filter_text_fuzz: the log's filter patterns and
// a few texts that reach the functions, one file each. The first byte holds
// the switches (1 case-insensitive, 2 partial).
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const char* seeds[] = {
      "\0 [CAT]= 'Work' AND [GROUP] ='O''Brien'",
      "\2[CAT] = 'Dev*'",
      "\0DAYDATE >='12/29/2008' and DAYDATE <='1/1/2009'",
      "\0[ImportIn] = True",
      "\0[WEEKNUMBER] >='9.09' and [WEEKNUMBER]<= '10.09' and [MO]='2'",
      "\1Upper([NotedDay]) like '%W1%' and [NotedDay] like 'a!%_%' ESCAPE '!'",
      "\0TOSTRING([DAYDATE], 'YYYY-MM-DD HH12:NN AMPM') = TOSTRING(TODATE('2009-01-05', "
      "'YYYY-MM-DD'), 'YYYY-MM-DD HH12:NN AMPM')",
      "\0ROUND([X] * 2.5, 1, HALFUP) > SQRT(ABS([MO])) OR CAST([MO] AS VARCHAR(2)) IN ('2', 'x')",
      "\0COALESCE([CAT], 'x') || SUBSTRING([GROUP] FROM 2 FOR 3) = CASE WHEN [MO] BETWEEN 1 AND "
      "3 THEN 'a' ELSE 'b' END",
      "\0EXTRACT(YEAR FROM [DAYDATE]) + POWER(2, 3) - LENGTH(TRIM([W])) <> POS('a', [CAT])",
  };
  int n = 0;
  for (const char* seed : seeds) {
    // The leading switch byte may be zero, so the length is taken after it.
    const std::string text = std::string(1, seed[0]) + std::string(seed + 1);
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(++n), std::ios::binary);
    out << text;
  }
  return 0;
}
