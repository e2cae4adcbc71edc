#pragma once
// Where results go: the bench's own SQLite file, or a PostgreSQL server that
// a line of stations shares, named as
//   postgresql://user[:password]@host[:port]/database
#include <QString>
#include <optional>

struct ResultsLocation {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString path;  // SQLite
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;

    static ResultsLocation sqlite(const QString& path);
    // Empty with `error` set when the text is no PostgreSQL URL.
    static std::optional<ResultsLocation> parse(const QString& url, QString* error);
    // For messages: the URL without its password.
    QString describe() const;
};

// The results file of a bench: results.sqlite at the data root.
QString defaultResultsPath();

// The shared server the settings name: QUILLMARK_RESULTS, else "database" in
// the [results] group of the program's settings; empty when none is set.
QString configuredResultsUrl();
