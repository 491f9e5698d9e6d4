// Handle on one station's SQLite file: its location, its connections, and the schema set-up and
// migration run at every construction.
#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <thread>

namespace pdv {

class Connection;

class Database {
public:
    // File `zelvorin_pdv.db` in the writable AppDataLocation (the folder is created when absent).
    // On POSIX the folder (0700) and the file with its journals (0600) are the owner's only.
    // Needs the application's organisation and application names set.
    Database();
    // Explicit file path (its folder must exist; its mode is left alone). Runs the same set-up and
    // migration.
    explicit Database(const QString& path);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // New connection to the file (created when absent); the caller closes it. The handle keeps the
    // most recent one for close(). Throws SQLite::Exception when the file cannot be opened.
    std::shared_ptr<Connection> connect();
    // Closes the most recently handed-out connection, if any, when it was opened on the calling
    // thread; closing twice does nothing.
    void close();
    // Absolute path of the file.
    QString get_db_path() const;

    // Creates the sixteen tables (CREATE TABLE IF NOT EXISTS) and the seed category 1 "Geral".
    // Throws on any SQLite failure.
    void init_db();
    // Adds missing columns, converts plain-text passwords, creates indexes and renames the old
    // credit payment type. Reports its failures on the console; only a failure to open its
    // connection reaches the caller.
    void check_and_migrate();

    // Absolute path the default constructor uses.
    static QString default_db_path();

private:
    void construir();
    // The file (created when absent) and its journals made the owner's only.
    void proteger_arquivo();

    QString db_path;
    // The most recent connection, without extending its life: a caller that drops its
    // connection without closing it still has it closed (and its transaction discarded) at once.
    std::weak_ptr<Connection> connection;
    std::thread::id connection_thread; // the thread that opened `connection`
    std::mutex connection_mutex; // connect() is called from worker threads too
};

} // namespace pdv
