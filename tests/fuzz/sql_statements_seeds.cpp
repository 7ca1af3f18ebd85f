// Writes the seed corpus of sql_statements_fuzz: one text per statement
// kind of the data, table and transaction statements, and a few that mix
// them, one file each.
#include <cstdio>
#include <fstream>
#include <string>

// Takes the corpus directory as its single argument; the texts name tables T and S and their
// columns, which the fuzz target's base database defines, so the seeds start inside that schema.
int main(int argc, char** argv) {
  // Arguments after the first are ignored; with none, it prints usage and returns 2.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // Several texts join statements with semicolons, and some name a table or index that fixture
  // lacks, such as NOPE, so error paths are seeded too.
  const char* seeds[] = {
      "CREATE TABLE IF NOT EXISTS U (K AUTOINC(INTEGER, INCREMENT 2, STARTVALUE 10), "
      "N VARCHAR(10) NOT NULL DEFAULT 'n', D DATE DEFAULT NOW, F FLOAT MINVALUE 0 MAXVALUE 9, "
      "G GUID, BL BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 5, PRIMARY KEY (K), "
      "UNIQUE INDEX UN (N NOCASE DESC))",
      "INSERT INTO T (A, B) VALUES (10, 'a'), (11, 'b'), (12, UPPER('c'))",
      "INSERT INTO T (A, B, M) SELECT X + 100, 'copy', 'm' FROM S WHERE X > 1",
      "UPDATE T SET B = B || '!', M = NULL WHERE A IN (SELECT X FROM S) AND B <> 'a'' OR ''1''=''1'",
      "UPDATE T SET A = A + 1000 WHERE A > 0",
      "UPDATE S SET (X, Y) = (SELECT A + 50, 2.5 FROM T WHERE A = 3) WHERE X = 5",
      "DELETE FROM T WHERE B IS NULL OR A BETWEEN 2 AND 3",
      "DELETE FROM S",
      "ALTER TABLE T ADD (C INTEGER DEFAULT 7, INDEX ByC (C))",
      "ALTER TABLE T DROP B; ALTER TABLE T MODIFY (A STRING(5))",
      "ALTER TABLE T RENAME COLUMN B TO BEE; ALTER TABLE T RENAME TO T2; RENAME TABLE T2 TO T",
      "CREATE UNIQUE INDEX I2 ON T (B NOCASE, A DESC); DROP INDEX T.I2",
      "TRUNCATE TABLE T; DROP TABLE IF EXISTS S; DROP TABLE NOPE",
      "START TRANSACTION; INSERT INTO S (X) VALUES (9); UPDATE S SET Y = 0; ROLLBACK",
      "START TRANSACTION; DELETE FROM T WHERE A = 1; COMMIT FLUSH",
      "CREATE TABLE MEMORY MT (A INTEGER); INSERT INTO MEMORY MT VALUES (1); DROP TABLE MEMORY MT",
  };
  // Pre-incrementing n names the files seed1 through seed16, overwriting any earlier files of
  // those names.
  int n = 0;
  for (const char* seed : seeds) {
    // Binary mode writes each text byte for byte, with no newline added.
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(++n), std::ios::binary);
    out << seed;
  }
  return 0;
}
