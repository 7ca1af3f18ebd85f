// Registration of the data, table and transaction statements with the SQL
// command registry: INSERT, UPDATE, DELETE, CREATE TABLE, CREATE [UNIQUE]
// INDEX, DROP TABLE, DROP INDEX, ALTER TABLE, RENAME, TRUNCATE, START,
// COMMIT and ROLLBACK. Called once while the SQL processor is installed.
#pragma once

namespace rzv {

void RzvRegisterSqlDataStatements();

}  // namespace rzv
