// The results store on SQLite and on a real PostgreSQL server: the schema,
// rows written and read back, filters, two processes writing at once, and a
// server that goes away in the middle of a run.
#include "results/results_database.h"
#include "results/results_store.h"
#include "measure/result_trace.h"
#include "results_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

using Kind = ResultsLocation::Kind;

ResultRow row(const QString& serial, bool passed, const QString& time, const QString& station = "bench-1")
{
    ResultRow r = ResultRow::make(QStringLiteral("abs-test"), passed,
                                  {{"verdict", passed ? "pass" : "errors"}, {"travel", 362.5}, {"errors", QJsonArray{12.25}}},
                                  serial, QByteArray("\x00\x01\xff" "cfg", 6));
    r.timeUtc = timeFromStored(time);
    r.station = station;
    return r;
}

int countOn(const ResultsLocation& where)
{
    ResultsDatabase db(where);
    return db.open() ? static_cast<int>(db.select({}).size()) : -1;
}

class ResultsBackend : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        db_ = dbs_.make(GetParam());
        if (!db_)
            GTEST_SKIP() << "no PostgreSQL server for the tests (QUILLMARK_TEST_PG_URL)";
    }
    TestDatabases dbs_;
    std::optional<TestDatabase> db_;
};

}  // namespace

TEST(ResultsLocation, ReadsServerUrlsAndRefusesEverythingElse)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* user;
        const char* database;
        const char* shown;
    } cases[] = {
        {"postgresql://line@db.example/quillmark", true, "db.example", 5432, "line", "quillmark",
         "postgresql://line@db.example/quillmark"},
        {"postgres://u:secret@10.0.0.5:6000/results", true, "10.0.0.5", 6000, "u", "results",
         "postgresql://u@10.0.0.5:6000/results"},
        {"postgresql://host-only", false, "", 0, "", "", ""},
        {"postgresql:///nohost", false, "", 0, "", "", ""},
        {"mysql://u@h/db", false, "", 0, "", "", ""},
        {"results.sqlite", false, "", 0, "", "", ""},
        {"postgresql://u@h/a/b", false, "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        QString error;
        const auto l = ResultsLocation::parse(QString::fromLatin1(c.url), &error);
        ASSERT_EQ(l.has_value(), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_TRUE(error.contains(QLatin1String(c.url))) << error.toStdString();
            continue;
        }
        EXPECT_EQ(l->host, c.host);
        EXPECT_EQ(l->port, c.port);
        EXPECT_EQ(l->user, c.user);
        EXPECT_EQ(l->database, c.database);
        EXPECT_EQ(l->describe(), c.shown) << "the password never shows";
    }
}

TEST_P(ResultsBackend, MigratesAnEmptyDatabaseOnceAndRefusesANewerOne)
{
    {
        ResultsDatabase db(db_->where);
        ASSERT_TRUE(db.open()) << db.error().toStdString();
        EXPECT_EQ(db.schemaVersion(), kResultsSchemaVersion);
        EXPECT_EQ(db.select({}).size(), 0u);
        EXPECT_EQ(db.queuedCount(), 0);
    }
    {
        // Opening again leaves the version as it is (one row in the table).
        ResultsDatabase db(db_->where);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.insert({row("A", true, "2026-12-09T10:00:00.000Z")}));
        EXPECT_EQ(db.schemaVersion(), kResultsSchemaVersion);
    }
    // A later program moved the schema on.
    ASSERT_TRUE(execOn(db_->where, QStringLiteral("INSERT INTO schema_version VALUES (99)")));
    ResultsDatabase db(db_->where);
    EXPECT_FALSE(db.open());
    EXPECT_TRUE(db.error().contains(QLatin1String("schema version 99"))) << db.error().toStdString();
    EXPECT_EQ(countOn(db_->where), -1) << "not written in a shape this program does not know";
}

TEST_P(ResultsBackend, KeepsEveryFieldOnceAndFiltersByTimeSerialVerdictAndStation)
{
    ResultsDatabase db(db_->where);
    ASSERT_TRUE(db.open()) << db.error().toStdString();
    const ResultRow a = row("SN-1", true, "2026-12-08T23:59:59.999Z");
    const ResultRow b = row("SN-2", false, "2026-12-09T08:00:00.001Z");
    const ResultRow c = row("SN-1", false, "2026-12-09T09:30:00.000Z", "bench-2");
    ASSERT_TRUE(db.insert({c, a}, /*queue=*/true));
    ASSERT_TRUE(db.insert({b, a}));  // a again: kept once

    const std::vector<ResultRow> all = db.select({});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].uid, a.uid) << "in time order";
    EXPECT_EQ(all[2].uid, c.uid);
    const ResultRow& back = all[0];
    EXPECT_EQ(back.timeUtc, a.timeUtc);
    EXPECT_EQ(storedTime(back.timeUtc), "2026-12-08T23:59:59.999Z");
    EXPECT_EQ(back.station, "bench-1");
    EXPECT_EQ(back.serial, "SN-1");
    EXPECT_EQ(back.command, "abs-test");
    EXPECT_EQ(back.verdict, "pass");
    EXPECT_EQ(back.figures, a.figures);
    EXPECT_EQ(back.config, a.config) << "bytes with zeros and 0xff survive";
    EXPECT_EQ(back.version, a.version);
    EXPECT_FALSE(back.version.isEmpty());

    struct Case {
        ResultsFilter filter;
        QStringList serials;
    } cases[] = {
        {{"2026-12-09T00:00:00.000Z", {}, {}, {}, 0}, {"SN-2", "SN-1"}},
        {{{}, "SN-1", {}, {}, 0}, {"SN-1", "SN-1"}},
        {{{}, {}, "fail", {}, 0}, {"SN-2", "SN-1"}},
        {{{}, {}, {}, "bench-2", 0}, {"SN-1"}},
        {{"2026-12-09T00:00:00.000Z", "SN-1", "fail", "bench-2", 0}, {"SN-1"}},
        {{{}, "nobody", {}, {}, 0}, {}},
        {{{}, {}, {}, {}, 2}, {"SN-1", "SN-2"}},
        {{{}, {}, {}, {}, 2, {}, /*newest=*/true}, {"SN-2", "SN-1"}},
        {{{}, {}, "fail", {}, 1, {}, /*newest=*/true}, {"SN-1"}},
        {{{}, {}, {}, {}, 0, {"eeprom"}}, {"SN-1", "SN-2", "SN-1"}},
        {{{}, {}, {}, {}, 0, {"eeprom", "abs-test"}}, {}},
    };
    for (const Case& k : cases) {
        QStringList got;
        for (const ResultRow& r : db.select(k.filter))
            got << r.serial;
        EXPECT_EQ(got, k.serials) << k.filter.since.toStdString() << k.filter.serial.toStdString()
                                  << k.filter.verdict.toStdString() << k.filter.station.toStdString();
    }

    // The outbox holds what was queued, oldest first, until it is taken out.
    const std::vector<ResultRow> queued = db.queued(10);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].uid, a.uid);
    ASSERT_TRUE(db.dequeue({a.uid}));
    EXPECT_EQ(db.queuedCount(), 1);
}

TEST_P(ResultsBackend, TwoProcessesWritingAtOnceLoseAndDoubleNothing)
{
    ResultsDatabase setup(db_->where);
    ASSERT_TRUE(setup.open()) << setup.error().toStdString();
    setup.close();
    constexpr int kRows = 200;
    QProcess p[2];
    for (int i = 0; i < 2; ++i) {
        p[i].setProcessChannelMode(QProcess::ForwardedChannels);
        p[i].start(QStringLiteral(QUILLMARK_RESULTS_WRITER), {db_->url, QString::number(kRows), QString("writer-%1").arg(i)});
    }
    for (QProcess& w : p) {
        ASSERT_TRUE(w.waitForFinished(120000));
        EXPECT_EQ(w.exitCode(), 0);
    }
    ResultsDatabase db(db_->where);
    ASSERT_TRUE(db.open());
    const std::vector<ResultRow> rows = db.select({});
    QSet<QString> uids;
    int perWriter[2] = {0, 0};
    for (const ResultRow& r : rows) {
        uids.insert(r.uid);
        perWriter[r.serial == "writer-1"]++;
    }
    EXPECT_EQ(rows.size(), 2u * kRows);
    EXPECT_EQ(uids.size(), 2 * kRows);
    EXPECT_EQ(perWriter[0], kRows);
    EXPECT_EQ(perWriter[1], kRows);
}

INSTANTIATE_TEST_SUITE_P(, ResultsBackend, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return info.param == Kind::Sqlite ? "Sqlite" : "Postgres"; });

// A server that cannot be reached (here a SQLite "server" whose path is a
// folder) holds up nothing: results land in the bench's file, the notice
// comes once, and the outbox goes over when the server is there.
TEST(ResultsStore, QueuesForAnAbsentServerAndDeliversEachResultOnceWhenItIsBack)
{
    TestDatabases dbs;
    const QString serverPath = QDir(dbs.dir()).filePath("server.sqlite");
    ASSERT_TRUE(QDir().mkpath(serverPath));
    ResultsStoreOptions o;
    o.localPath = QDir(dbs.dir()).filePath("bench.sqlite");
    o.server = ResultsLocation::sqlite(serverPath);
    o.retryMs = 100;
    std::atomic<int> notices{0};
    QString noticeText;
    {
        ResultsStore store(o);
        store.setNotice([&](const QString& text, const QString&) {
            noticeText = text;
            ++notices;
        });
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 30; ++i)  // the first without a serial (the window's "Description:" empty)
            store.record(ResultRow::make("eeprom", true, {{"value", i}}, i == 0 ? QString() : "SN", {}));
        EXPECT_LT(t.elapsed(), 200) << "recording never waits for a database";
        ASSERT_TRUE(store.flush(10000));
        QThread::msleep(350);  // a few retries
        ASSERT_TRUE(store.flush(10000));
        EXPECT_EQ(notices.load(), 1) << "said once";
        EXPECT_TRUE(noticeText.contains("kept on this bench")) << noticeText.toStdString();
        ResultsStore::Status s = store.status();
        EXPECT_EQ(s.written, 30);
        EXPECT_EQ(s.queued, 30);
        EXPECT_FALSE(s.serverReachable);

        ASSERT_TRUE(QDir(serverPath).removeRecursively());
        for (int i = 30; i < 40; ++i)
            store.record(ResultRow::make("eeprom", true, {{"value", i}}, "SN", {}));
        ASSERT_TRUE(store.flush(10000));
        s = store.status();
        EXPECT_EQ(s.delivered, 40);
        EXPECT_EQ(s.queued, 0);
        EXPECT_TRUE(s.serverReachable);
    }
    EXPECT_EQ(countOn(ResultsLocation::sqlite(serverPath)), 40);
    EXPECT_EQ(countOn(ResultsLocation::sqlite(o.localPath)), 40) << "the bench keeps its own history";
    EXPECT_EQ(notices.load(), 1);
}

// The same with the real server stopped and started again mid-run, and a
// second store (the next program run) finding the outbox of the first.
TEST(ResultsStore, PostgresStoppedMidRunGetsEveryResultOnceAfterItReturns)
{
    if (qEnvironmentVariable("QUILLMARK_TEST_PG_CTL").isEmpty())
        GTEST_SKIP() << "no PostgreSQL server for the tests (QUILLMARK_TEST_PG_CTL)";
    PrivateServer pg;
    ASSERT_FALSE(pg.url().isEmpty()) << "a server of the test's own did not start";
    QString error;
    const std::optional<TestDatabase> server = TestDatabase{*ResultsLocation::parse(pg.url(), &error), pg.url()};
    TestDatabases dbs;
    ResultsStoreOptions o;
    o.localPath = QDir(dbs.dir()).filePath("bench.sqlite");
    o.server = server->where;
    o.retryMs = 200;
    std::atomic<int> notices{0};
    bool restarted = false;
    {
        ResultsStore store(o);
        store.setNotice([&](const QString&, const QString&) { ++notices; });
        for (int i = 0; i < 20; ++i)
            store.record(ResultRow::make("resolution", true, {{"value", i}}, "SN", {}));
        ASSERT_TRUE(store.flush(20000));
        EXPECT_EQ(store.status().delivered, 20);

        ASSERT_TRUE(pg.stop());
        for (int i = 20; i < 50; ++i)
            store.record(ResultRow::make("resolution", true, {{"value", i}}, "SN", {}));
        ASSERT_TRUE(store.flush(20000));
        EXPECT_EQ(store.status().written, 50);
        EXPECT_EQ(store.status().queued, 30);
        EXPECT_EQ(notices.load(), 1);
        restarted = pg.start();
        ASSERT_TRUE(restarted);
        // The store finds the server on its own at the next retry.
        QElapsedTimer t;
        t.start();
        while (store.status().queued != 0 && t.elapsed() < 20000)
            QThread::msleep(50);
        EXPECT_EQ(store.status().queued, 0);
        EXPECT_EQ(store.status().delivered, 50);
        // Stopped again: these wait for the next run of the program.
        ASSERT_TRUE(pg.stop());
        store.record(ResultRow::make("resolution", false, {}, "SN", {}));
        ASSERT_TRUE(store.flush(20000));
    }
    ASSERT_TRUE(pg.start());
    EXPECT_EQ(countOn(server->where), 50);
    {
        ResultsStore next(o);
        ASSERT_TRUE(next.flush(20000));
        EXPECT_EQ(next.status().delivered, 1);
    }
    ResultsDatabase db(server->where);
    ASSERT_TRUE(db.open());
    const std::vector<ResultRow> rows = db.select({});
    QSet<QString> uids;
    for (const ResultRow& r : rows)
        uids.insert(r.uid);
    EXPECT_EQ(rows.size(), 51u);
    EXPECT_EQ(uids.size(), 51) << "none doubled";
    EXPECT_EQ(countOn(ResultsLocation::sqlite(o.localPath)), 51);
}

// A file that cannot be written is said at once, and flush says the results
// are not stored instead of waiting out its time.
TEST(ResultsStore, AFileThatCannotBeWrittenIsSaidAndFlushAnswersAtOnce)
{
    QTemporaryDir dir;
    ResultsStoreOptions o;
    o.localPath = dir.path();  // a folder
    std::atomic<int> notices{0};
    ResultsStore store(o);
    store.setNotice([&](const QString& text, const QString&) {
        EXPECT_TRUE(text.contains("cannot be written")) << text.toStdString();
        ++notices;
    });
    store.record(ResultRow::make("configure", true, {}, "SN", {}));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(store.flush(20000));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(store.status().written, 0);
}

namespace {

// An accuracy test's samples as a 17-bit encoder at 1 rpm gives them: one a
// step, the angle of a whole position, one jump of 12 degrees.
QByteArray accuracyTraceBytes(int seed)
{
    AccuracyTrace t;
    double turned = seed * 0.37;
    for (int step = 0; step < 680; ++step) {
        const bool jump = step == 400;
        turned += 360.0 / 640 + (jump ? 12.0 : 0.0) + ((step * 7 + seed) % 5) * 0.002;
        const double position = std::floor(std::fmod(turned, 360.0) / 360.0 * 131072);
        t.points.push_back({step, position * 360.0 / 131072, jump});
    }
    return encodeTrace(t);
}

}  // namespace

TEST_P(ResultsBackend, KeepsTheTraceOfAVersionOneDatabaseAfterItsMigrationAndSendsItOn)
{
    // A bench file of the first schema, with a result in it.
    TestDatabases local;
    const std::optional<TestDatabase> bench = local.make(Kind::Sqlite);
    ASSERT_TRUE(bench);
    for (const char* sql : {"CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (1)",
                            "CREATE TABLE results (uid VARCHAR(36) PRIMARY KEY, time_utc VARCHAR(24) NOT NULL,"
                            " station TEXT NOT NULL, serial TEXT NOT NULL, command TEXT NOT NULL, verdict TEXT NOT NULL,"
                            " figures TEXT NOT NULL, config BLOB, version TEXT NOT NULL)",
                            "CREATE TABLE outbox (uid VARCHAR(36) PRIMARY KEY, queued_at VARCHAR(24) NOT NULL)",
                            "INSERT INTO results VALUES ('old', '2026-01-01T00:00:00.000Z', 'b', 'SN-0', 'eeprom',"
                            " 'pass', '{\"value\":1}', NULL, '2.3')"})
        ASSERT_TRUE(execOn(bench->where, QLatin1String(sql))) << sql;

    ResultRow withTrace = row("SN-T", false, "2026-12-09T10:00:00.000Z");
    withTrace.trace = accuracyTraceBytes(1);
    {
        ResultsStoreOptions options;
        options.localPath = bench->where.path;
        options.server = db_->where;
        ResultsStore store(options);
        store.record(withTrace);
        ASSERT_TRUE(store.flush(15000));
    }
    ResultsDatabase file(bench->where);
    ASSERT_TRUE(file.open()) << file.error().toStdString();
    EXPECT_EQ(file.schemaVersion(), kResultsSchemaVersion);
    const std::vector<ResultRow> kept = file.select({});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].uid, "old");
    EXPECT_TRUE(kept[0].trace.isEmpty()) << "a result of before has none";
    EXPECT_EQ(kept[1].trace, withTrace.trace);

    ResultsDatabase server(db_->where);
    ASSERT_TRUE(server.open());
    const std::vector<ResultRow> sent = server.select({{}, "SN-T", {}, {}, 0});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].trace, withTrace.trace) << "the server gets the trace with the row";
    const std::optional<ResultTrace> back = decodeTrace(sent[0].trace);
    ASSERT_TRUE(back && std::holds_alternative<AccuracyTrace>(*back));
    EXPECT_EQ(std::get<AccuracyTrace>(*back).points.size(), 680u);
}

TEST(ResultsFile, TheTracesOfAThousandAccuracyTestsFitInFiftyMegabytes)
{
    TestDatabases dbs;
    const std::optional<TestDatabase> bench = dbs.make(Kind::Sqlite);
    ASSERT_TRUE(bench);
    std::vector<ResultRow> rows;
    qint64 traceBytes = 0;
    for (int i = 0; i < 1000; ++i) {
        ResultRow r = row(QStringLiteral("QM-%1").arg(i), i % 7 != 0, "2026-12-09T10:00:00.000Z");
        r.config = QByteArray(512, '\x11');
        r.trace = accuracyTraceBytes(i);
        traceBytes += r.trace.size();
        rows.push_back(std::move(r));
    }
    {
        ResultsDatabase db(bench->where);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.insert(rows));
    }
    ASSERT_TRUE(execOn(bench->where, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    const qint64 size = QFileInfo(bench->where.path).size();
    std::printf("1000 accuracy results: traces %lld bytes (%lld a result), results file %lld bytes\n",
                static_cast<long long>(traceBytes), static_cast<long long>(traceBytes / 1000),
                static_cast<long long>(size));
    EXPECT_LT(traceBytes / 1000, 2500);
    EXPECT_LT(size, 50LL * 1024 * 1024);
}
