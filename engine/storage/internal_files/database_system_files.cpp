/*
 * Builds or reopens the system structures in a fixed order: the directory first, then the sessions
 * file and the table list, whose start pages are recorded in the directory. Both paths act as the
 * system session and close all three objects on any failure, so the caller can retry.
 */
#include "engine/storage/internal_files/database_system_files.h"

#include "engine/storage/base/exception.h"

namespace rzv {

RzvDatabaseSystemFiles::RzvDatabaseSystemFiles(RzvDiskPageManager& page_manager)
    : page_manager_(page_manager),
      directory_(page_manager),
      sessions_file_(page_manager, page_manager.PageSize(), RzvPageType::kActiveSessionList),
      table_list_(page_manager) {}

void RzvDatabaseSystemFiles::CheckMaxConnections(int32_t max_connections) {
  if (max_connections < 1 || max_connections > kMaxMaxConnections)
    throw RzvException::Format(
        10479, "Invalid maximum number of connections = %d. It must be from 1 to %d",
        max_connections, kMaxMaxConnections);
}

void RzvDatabaseSystemFiles::Create(int32_t max_connections) {
  CheckMaxConnections(max_connections);
  const int32_t session = kSystemSessionId;
  try {
    directory_.Create(session);
    // The sessions file is max_connections bytes long, and its start page goes into the directory
    // before the directory is written.
    directory_.SetStartPageNo(RzvSystemDirectory::kSessionsFileKind,
                              sessions_file_.Create(page_manager_, session, max_connections));
    directory_.SetStartPageNo(RzvSystemDirectory::kTableListKind, table_list_.Create(session));
    directory_.Write(session);
    page_manager_.ApplyChanges(session);
  } catch (...) {
    // Closing first clears the in-memory state of all three objects before their uncommitted pages
    // are cancelled.
    Close();
    try {
      page_manager_.CancelChanges(session);
    } catch (...) {  // the first failure is the one to report
    }
    throw;
  }
}

void RzvDatabaseSystemFiles::Open() {
  const int32_t session = kSystemSessionId;
  try {
    directory_.Open(session);
    sessions_file_.Open(directory_.StartPageNo(RzvSystemDirectory::kSessionsFileKind));
    table_list_.Open(session, directory_.StartPageNo(RzvSystemDirectory::kTableListKind));
  } catch (...) {
    // Open only reads, so there are no changes to cancel; closing resets any object that was
    // already opened.
    Close();
    throw;
  }
}

void RzvDatabaseSystemFiles::Close() {
  directory_.Close();
  sessions_file_.Close();
  table_list_.Close();
}

}  // namespace rzv
