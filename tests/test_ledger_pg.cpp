// The shared ledger against a real PostgreSQL server, the one that
// tools/pg-server.sh starts for ctest on 127.0.0.1 (TARVEX_PG_DIR names its
// folder): the rules every ledger keeps, the server's own guard against a
// client that skips its check, the schema's versions, the refusals of a
// connection that cannot be had, with no password in any message, and
// stations as processes reserving at once while some are killed.
//
// Without a server these tests fail; TARVEX_PG_TESTS=0 skips them on purpose.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <libpq-fe.h>
#include "cli_in_process.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "download/download_run.h"
#include "download/owed_outcomes.h"
#include "download/run_ledger.h"
#include "ledger/ledger.h"
#include "ledger_cases.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"
#include "test_support.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tarvex {
namespace {

using namespace ledger_cases;
using testing::TempDir;
using testing::WaitUntil;

struct PgServer {
    bool ok = false;
    std::string why;
    std::string dir;  // as this program names files
    int port = 0;
    std::string password;
};

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

const PgServer& Server() {
    static const PgServer server = [] {
        PgServer s;
        const char* dir = std::getenv("TARVEX_PG_DIR");
        if (!dir || !*dir) {
            s.why =
                "TARVEX_PG_DIR names no test server: run through ctest, which starts "
                "tools/pg-server.sh, or start it and set TARVEX_PG_DIR to its folder "
                "(TARVEX_PG_TESTS=0 skips these tests)";
            return s;
        }
        s.port = std::atoi(ReadLine(std::string(dir) + "/port").c_str());
        s.password = ReadLine(std::string(dir) + "/password");
#ifdef _WIN32
        // Under wine the Linux folder is on drive Z:.
        s.dir = std::string("Z:") + dir;
#else
        s.dir = dir;
#endif
        s.ok = s.port > 0 && !s.password.empty();
        if (!s.ok) {
            s.why = std::string("the test server's folder ") + dir + " holds no port or password";
        }
        return s;
    }();
    return server;
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::string Base(int port = 0) {
    return "postgresql://tarvex@127.0.0.1:" + std::to_string(port ? port : Server().port) +
           "/tarvex";
}

// As a plant sets it up: the server's certificate checked against its root.
std::string Uri() {
    return Base() + "?sslmode=verify-full&sslrootcert=" + Server().dir + "/root.crt";
}

// SQL run on the server directly, as another program would; the SQLSTATE of
// its error, empty when it ran.
std::string Admin(const std::string& text) {
    const std::string conninfo =
        "host=127.0.0.1 port=" + std::to_string(Server().port) +
        " dbname=tarvex user=tarvex sslmode=require options='-c client_min_messages=warning'";
    PGconn* conn = PQconnectdb(conninfo.c_str());
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* result = PQexec(conn, text.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string state;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        state = code ? code : "?";
    }
    PQclear(result);
    PQfinish(conn);
    return state;
}

std::string AdminValue(const std::string& text) {
    const std::string conninfo =
        "host=127.0.0.1 port=" + std::to_string(Server().port) +
        " dbname=tarvex user=tarvex sslmode=require options='-c client_min_messages=warning'";
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PGresult* result = PQexec(conn, text.c_str());
    std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                            ? PQgetvalue(result, 0, 0)
                            : "(" + std::string(PQresultErrorMessage(result)) + ")";
    PQclear(result);
    PQfinish(conn);
    return value;
}

const char* const DROP_LEDGER =
    "DROP TABLE IF EXISTS range_overlaps, ranges, job_cursors, ledger_schema CASCADE";

// libpq's reading of a connection string: every option it sets.
std::map<std::string, std::string> Options(const std::string& location) {
    std::map<std::string, std::string> options;
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(location.c_str(), &error);
    EXPECT_TRUE(parsed) << location << ": " << (error ? error : "");
    PQfreemem(error);
    for (PQconninfoOption* o = parsed; o && o->keyword; ++o) {
        if (o->val) {
            options[o->keyword] = o->val;
        }
    }
    PQconninfoFree(parsed);
    return options;
}

struct LocationCase {
    const char* location;
    const char* redacted;  // nullptr: a file, kept as it is
};

// What is shown of a location has no password, and libpq reads everything
// else in it as before.
TEST(LedgerLocation, PasswordRemovedAndTheRestKept) {
    const LocationCase cases[] = {
        {"postgresql://line:S3cr%40t@db.plant:5432/tarvex?sslmode=verify-full",
         "postgresql://line@db.plant:5432/tarvex?sslmode=verify-full"},
        {"postgres://line:pw@db/tarvex", "postgres://line@db/tarvex"},
        {"postgresql://:pw@db/tarvex", "postgresql://@db/tarvex"},
        {"postgresql://line@db/tarvex?password=pw&sslmode=require",
         "postgresql://line@db/tarvex?sslmode=require"},
        {"postgresql://line@db/tarvex?sslmode=require&pass%77ord=pw",
         "postgresql://line@db/tarvex?sslmode=require"},
        {"postgresql://line@db/tarvex?password=pw", "postgresql://line@db/tarvex"},
        {"postgresql://line@db-a:5432,db-b:5432/tarvex?target_session_attrs=read-write",
         "postgresql://line@db-a:5432,db-b:5432/tarvex?target_session_attrs=read-write"},
        {"postgresql://db.plant/tarvex", "postgresql://db.plant/tarvex"},
        {"host=db dbname=tarvex password='it\\'s a secret' user=line",
         "host=db dbname=tarvex user=line"},
        {"password=pw host=db", "host=db"},
        {"host = db  password = pw", "host = db"},
        {"dbname='postgresql://line:pw@db/tarvex' connect_timeout=5",
         "dbname='postgresql://line@db/tarvex' connect_timeout=5"},
        {"/var/lib/tarvex/ledger.sqlite", nullptr},
        {"C:\\产线\\ledger.sqlite", nullptr},
        {"产线/ledger=2.sqlite", nullptr},
        {"stock=1.sqlite", nullptr},
    };
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string location = c.location;
        if (!c.redacted) {
            EXPECT_FALSE(IsServerLocation(location));
            EXPECT_EQ(RedactedLocation(location), location);
            EXPECT_FALSE(LocationHasPassword(location));
            continue;
        }
        EXPECT_TRUE(IsServerLocation(location));
        const std::string redacted = RedactedLocation(location);
        EXPECT_EQ(redacted, c.redacted);
        EXPECT_EQ(LocationHasPassword(location), redacted != location);
        EXPECT_FALSE(LocationHasPassword(redacted));
        std::map<std::string, std::string> before = Options(location);
        std::map<std::string, std::string> after = Options(redacted);
        EXPECT_EQ(after.count("password"), 0u);
        before.erase("password");
        if (before.count("dbname") && IsServerLocation(before["dbname"])) {
            before["dbname"] = RedactedLocation(before["dbname"]);
        }
        EXPECT_EQ(before, after);
    }
}

// Each test on a fresh ledger in the server's database.
class PgLedgerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* run = std::getenv("TARVEX_PG_TESTS");
        if (run && std::string(run) == "0") {
            GTEST_SKIP() << "TARVEX_PG_TESTS=0";
        }
        ASSERT_TRUE(Server().ok) << Server().why;
        SetEnv("PGPASSWORD", Server().password);
        ASSERT_EQ(Admin(DROP_LEDGER), "");
        const LedgerInit init = InitLedger(Uri());
        ASSERT_TRUE(init.status.Ok()) << init.status.message;
        ASSERT_TRUE(init.created);
    }
    std::unique_ptr<Ledger> Open(const std::string& location = Uri(),
                                 const LedgerOpenOptions& options = {}) {
        LedgerOpen opened = OpenLedger(location, options);
        EXPECT_TRUE(opened.status.Ok()) << opened.status.message;
        return std::move(opened.ledger);
    }

    TempDir m_dir;
};

class PgRules : public PgLedgerTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(PgRules, RefusesOrRecords) {
    CheckRule(
        GetParam(), [&] { return Open(); }, GetParam().onServer.value_or(GetParam().expect));
}

INSTANTIATE_TEST_SUITE_P(Table, PgRules, ::testing::ValuesIn(RuleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             return std::string(info.param.name);
                         });

class PgCursor : public PgLedgerTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(PgCursor, StartsFurtherOn) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    CheckCursor(GetParam(), *ledger);
}

INSTANTIATE_TEST_SUITE_P(Table, PgCursor, ::testing::ValuesIn(CursorCases()),
                         [](const ::testing::TestParamInfo<CursorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PgLedgerTest, OutcomesAndListing) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    CheckOutcomesAndListing(*ledger);
}

TEST_F(PgLedgerTest, OutcomeRecordedOnce) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    CheckOutcomeRecordedOnce(*ledger);
}

TEST_F(PgLedgerTest, UsedGoesToTheProgrammersRange) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    CheckUsedGoesToTheProgrammersRange(*ledger);
}

TEST_F(PgLedgerTest, ImportsEveryFormatOnce) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    CheckImportsEveryFormatOnce(*ledger, m_dir.File("jobs.jsonl"));
}

// A listing longer than one fetch from the server's cursor, in order, with
// overlaps found across the batches.
TEST_F(PgLedgerTest, ListsPastOneBatch) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    for (int i = 0; i < 1200; ++i) {
        ASSERT_TRUE(ledger->Reserve(RequestOf(Code{.first = 1 + 10 * i, .count = 10})).Ok());
    }
    ASSERT_TRUE(ledger->Reserve(RequestOf(Code{.first = 5, .count = 1, .allow = true})).Ok());
    const std::vector<ListedRange> all = ListAll(*ledger);
    ASSERT_EQ(all.size(), 1201u);
    for (size_t i = 1; i < all.size(); ++i) {
        EXPECT_GT(all[i - 1].range.id, all[i].range.id);
    }
    EXPECT_EQ(all.front().earlier.size(), 1u);
    EXPECT_EQ(all.back().later.size(), 1u);
}

TEST_F(PgLedgerTest, SchemaMadeOnceNewerRefusedMissingNamesInit) {
    const LedgerInit again = InitLedger(Uri());
    ASSERT_TRUE(again.status.Ok()) << again.status.message;
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.version, 1);

    ASSERT_EQ(Admin("UPDATE ledger_schema SET version = 99"), "");
    EXPECT_EQ(OpenLedger(Uri()).status.error, LedgerError::NewerSchema);
    EXPECT_EQ(InitLedger(Uri()).status.error, LedgerError::NewerSchema);

    ASSERT_EQ(Admin(DROP_LEDGER), "");
    const LedgerOpen none = OpenLedger(Uri());
    EXPECT_EQ(none.status.error, LedgerError::NoSchema);
    EXPECT_FALSE(none.ledger);
    EXPECT_NE(none.status.message.find("tarvex-cli ledger init " + Uri()), std::string::npos)
        << none.status.message;

    ASSERT_EQ(Admin("CREATE TABLE ranges(x integer)"), "");
    EXPECT_EQ(OpenLedger(Uri()).status.error, LedgerError::NotALedger);
    EXPECT_EQ(InitLedger(Uri()).status.error, LedgerError::NotALedger);
    ASSERT_EQ(Admin("DROP TABLE ranges"), "");
    EXPECT_TRUE(InitLedger(Uri()).created);
}

// A client that skips its own check, here SQL written straight into the
// table, cannot record a repeat: the server refuses it.
TEST_F(PgLedgerTest, ServerRefusesARepeatThatSkipsTheCheck) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    ASSERT_TRUE(ledger->Reserve(RequestOf(Code{})).Ok());  // 1 … 1000 at 0x08004000, LE
    const auto insert = [](const std::string& values) {
        return Admin(
            "INSERT INTO ranges(address, width, big_endian, first, step, count, moving, lo, hi, "
            "time, station, programmer, file, sha256, job_file, job_id, allowed_overlap, to_end, "
            "outcome, excepted) VALUES (" +
            values + ", 't', 'rogue', 'p', 'f', '', '', '', false, false, 'reserved', false)");
    };
    const std::string exclusion = "23P01";
    EXPECT_EQ(insert("134234112, 4, false, 900, 1, 200, true, 900, 1099"), exclusion);
    EXPECT_EQ(insert("134234112, 4, false, 500, 0, NULL, false, 500, 500"), exclusion);
    EXPECT_EQ(insert("134234112, 4, true, 5000, 1, 10, true, 5000, 5009"), exclusion);
    // Beyond it, another width, or nothing on a chip: taken.
    EXPECT_EQ(insert("134234112, 4, false, 1001, 1, 10, true, 1001, 1010"), "");
    EXPECT_EQ(insert("134234112, 2, false, 1, 1, 10, true, 1, 10"), "");
    EXPECT_EQ(insert("134234112, 4, false, 1, 1, 0, true, NULL, NULL"), "");
    // The client's exact test still names what the server holds.
    const Reservation r = ledger->Reserve(RequestOf(Code{.first = 1005, .count = 1}));
    EXPECT_EQ(r.status.error, LedgerError::Overlap);
    EXPECT_NE(r.status.message.find("rogue"), std::string::npos) << r.status.message;
}

// Interleaved steps share no number, but their spans meet: the server's
// guard refuses them unless recorded on purpose.
TEST_F(PgLedgerTest, InterleavedStepsNeedToBeAllowed) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    ASSERT_TRUE(ledger->Reserve(RequestOf(Code{.first = 1, .step = 2, .count = 500})).Ok());
    const Reservation refused =
        ledger->Reserve(RequestOf(Code{.first = 2, .step = 2, .count = 500}));
    ASSERT_EQ(refused.status.error, LedgerError::Overlap);
    EXPECT_NE(refused.status.message.find("share no number with 1 … 999 (step 2)"),
              std::string::npos)
        << refused.status.message;
    EXPECT_NE(refused.status.message.find("--allow-overlap"), std::string::npos);
    const Reservation allowed =
        ledger->Reserve(RequestOf(Code{.first = 2, .step = 2, .count = 500, .allow = true}));
    ASSERT_TRUE(allowed.Ok()) << allowed.status.message;
    EXPECT_TRUE(allowed.ranges.at(0).overlaps.empty());  // no number shared
    // A repeat of either is still refused, by the exact test.
    EXPECT_EQ(ledger->Reserve(RequestOf(Code{.first = 4, .count = 1})).status.error,
              LedgerError::Overlap);
    EXPECT_EQ(ListAll(*ledger).size(), 2u);
}

TEST_F(PgLedgerTest, WaitsForAnotherStationsRunThenRefuses) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    ReserveRequest job = RequestOf(Code{.count = 10});
    job.run.jobId = "held";
    ASSERT_TRUE(ledger->Reserve(job).Ok());
    // Another station in the middle of this job's reservation.
    const std::string conninfo =
        "host=127.0.0.1 port=" + std::to_string(Server().port) + " dbname=tarvex user=tarvex";
    PGconn* other = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN"));
    PGresult* locked =
        PQexec(other, "SELECT next_serial FROM job_cursors WHERE job_id = 'held' FOR UPDATE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_TUPLES_OK);
    PQclear(locked);
    LedgerOpenOptions options;
    options.busyWait = std::chrono::milliseconds(300);
    auto waiting = Open(Uri(), options);
    ASSERT_TRUE(waiting);
    const auto start = std::chrono::steady_clock::now();
    const Reservation busy = waiting->Reserve(job);
    EXPECT_EQ(busy.status.error, LedgerError::Busy) << busy.status.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Ctrl+C while waiting: the statement is cancelled on the server, and the
    // ledger's connection stays usable.
    LedgerOpenOptions stoppable;
    std::atomic<bool> stop{false};
    stoppable.cancelled = [&] { return stop.load(); };
    auto cancelling = Open(Uri(), stoppable);
    ASSERT_TRUE(cancelling);
    std::thread press([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto waited = std::chrono::steady_clock::now();
    const Reservation stopped = cancelling->Reserve(job);
    press.join();
    EXPECT_EQ(stopped.status.error, LedgerError::Cancelled) << stopped.status.message;
    EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(4));
    stop = false;
    PQclear(PQexec(other, "ROLLBACK"));
    PQfinish(other);
    const Reservation next = waiting->Reserve(job);
    ASSERT_TRUE(next.Ok()) << next.status.message;
    EXPECT_EQ(next.ranges.at(0).range.first, 11);
    const Reservation after = cancelling->Reserve(job);
    ASSERT_TRUE(after.Ok()) << after.status.message;
    EXPECT_EQ(after.ranges.at(0).range.first, 21);
}

// The server ends the station's idle connection (a restart, an idle timeout,
// an administrator): the next call connects anew, nothing is refused.
TEST_F(PgLedgerTest, ConnectsAnewAfterTheServerEndsAnIdleConnection) {
    auto ledger = Open();
    ASSERT_TRUE(ledger);
    const std::string endThem =
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = "
        "'tarvex'";
    const Reservation first = ledger->Reserve(RequestOf(Code{.count = 10}));
    ASSERT_TRUE(first.Ok()) << first.status.message;
    ASSERT_EQ(AdminValue(endThem), "1");
    const LedgerStatus outcome =
        ledger->RecordOutcome(first.ranges.at(0).id, RangeOutcome::Prepared, true);
    EXPECT_TRUE(outcome.Ok()) << outcome.message;
    ASSERT_EQ(AdminValue(endThem), "1");
    const Reservation second = ledger->Reserve(RequestOf(Code{.first = 11, .count = 10}));
    EXPECT_TRUE(second.Ok()) << second.status.message;
    ASSERT_EQ(AdminValue(endThem), "1");
    EXPECT_EQ(ListAll(*ledger).size(), 2u);
    ASSERT_EQ(AdminValue(endThem), "1");
    std::optional<int64_t> cursor;
    EXPECT_TRUE(ledger->JobCursor("none", cursor).Ok());
}

// TLS unless turned off in so many words.
TEST_F(PgLedgerTest, TlsUnlessDisabledExplicitly) {
    const std::string ssl =
        "SELECT coalesce(string_agg(s.ssl::text, ','), 'none') FROM pg_stat_activity a JOIN "
        "pg_stat_ssl s ON s.pid = a.pid WHERE a.application_name = 'tarvex'";
    {
        auto ledger = Open(Base());  // no sslmode
        ASSERT_TRUE(ledger);
        EXPECT_EQ(AdminValue(ssl), "true");
    }
    ASSERT_TRUE(WaitUntil([&] { return AdminValue(ssl) == "none"; }));
    {
        auto ledger = Open(Base() + "?sslmode=disable");
        ASSERT_TRUE(ledger);
        EXPECT_EQ(AdminValue(ssl), "false");
    }
}

TEST_F(PgLedgerTest, KeyValueLocationWithPasswordIsShownWithout) {
    const std::string secret = Server().password;
    SetEnv("PGPASSWORD", "");
    const std::string location = "host=127.0.0.1 port=" + std::to_string(Server().port) +
                                 " dbname=tarvex user=tarvex password='" + secret +
                                 "' sslmode=verify-full sslrootcert='" + Server().dir +
                                 "/root.crt'";
    LedgerOpen opened = OpenLedger(location);
    ASSERT_TRUE(opened.status.Ok()) << opened.status.message;
    EXPECT_TRUE(opened.passwordInLocation);
    EXPECT_EQ(opened.ledger->Location().find(secret), std::string::npos);
    EXPECT_NE(opened.ledger->Location().find("host=127.0.0.1"), std::string::npos);
    // The window's prompt: the password in memory only.
    LedgerOpenOptions prompted;
    prompted.password = secret;
    LedgerOpen fromPrompt = OpenLedger(Uri(), prompted);
    ASSERT_TRUE(fromPrompt.status.Ok()) << fromPrompt.status.message;
    EXPECT_FALSE(fromPrompt.passwordInLocation);
    // And without any password: refused.
    EXPECT_EQ(OpenLedger(Uri()).status.error, LedgerError::Connection);
}

#ifndef _WIN32
// A TCP port on 127.0.0.1 that takes connections and never answers.
class Silent {
  public:
    Silent() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 16);
        socklen_t size = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~Silent() { close(m_fd); }
    int Port() const { return m_port; }

  private:
    int m_fd = -1;
    int m_port = 0;
};

// A port where nobody listens.
int ClosedPort() {
    int port = 0;
    {
        Silent taken;
        port = taken.Port();
    }
    return port;
}
#else
// Under wine: no one listens on port 1 of 127.0.0.1.
int ClosedPort() {
    return 1;
}
#endif

struct RefusalCase {
    const char* name;
    std::string (*location)(int silentPort);
    LedgerError expect;
    const char* reason;  // in libpq's words, or ours
    bool cancelAfter200ms = false;
};

class PgRefusals : public PgLedgerTest, public ::testing::WithParamInterface<RefusalCase> {};

const char* const SECRET = "Hush-8d31c0-secret";

// Refused before anything is exchanged, with the reason, and no password in
// any message, the location's and PGPASSWORD's alike.
TEST_P(PgRefusals, RefusedWithoutThePassword) {
    const RefusalCase& c = GetParam();
    SetEnv("PGPASSWORD", std::string(SECRET) + "-env");
#ifndef _WIN32
    Silent silent;
    const int silentPort = silent.Port();
#else
    const int silentPort = 0;
#endif
    LedgerOpenOptions options;
    const auto start = std::chrono::steady_clock::now();
    if (c.cancelAfter200ms) {
        options.cancelled = [start] {
            return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
        };
    }
    const std::string location = c.location(silentPort);
    const LedgerOpen opened = OpenLedger(location, options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(opened.status.error, c.expect) << opened.status.message;
    EXPECT_FALSE(opened.ledger);
    EXPECT_NE(opened.status.message.find(c.reason), std::string::npos) << opened.status.message;
    EXPECT_EQ(opened.status.message.find(SECRET), std::string::npos) << opened.status.message;
    EXPECT_EQ(opened.status.message.find('\n'), std::string::npos);
    EXPECT_LT(took, std::chrono::seconds(c.cancelAfter200ms ? 2 : 8));
    EXPECT_EQ(InitLedger(location, options).status.error, c.expect);
}

std::vector<RefusalCase> RefusalCases() {
    std::vector<RefusalCase> cases{
        RefusalCase{"WrongPassword",
                    [](int) {
                        return "postgresql://tarvex:" + std::string(SECRET) +
                               "@127.0.0.1:" + std::to_string(Server().port) + "/tarvex";
                    },
                    LedgerError::Connection, "password authentication failed"},
        RefusalCase{"WrongPasswordFromTheEnvironment", [](int) { return Base(); },
                    LedgerError::Connection, "password authentication failed"},
        RefusalCase{"ServerAway", [](int) { return Base(ClosedPort()) + "?password=" + SECRET; },
                    LedgerError::Connection, "refused"},
        RefusalCase{"OtherAuthoritysCertificate",
                    [](int) {
                        return Base() + "?sslmode=verify-full&sslrootcert=" + Server().dir +
                               "/other-root.crt&password=" + SECRET;
                    },
                    LedgerError::Connection, "certificate verify failed"},
        RefusalCase{"CertificateForAnotherName",
                    [](int) {
                        return "postgresql://tarvex:" + std::string(SECRET) +
                               "@wrong.invalid:" + std::to_string(Server().port) +
                               "/tarvex?hostaddr=127.0.0.1&sslmode=verify-full&sslrootcert=" +
                               Server().dir + "/root.crt";
                    },
                    LedgerError::Connection, "does not match host name"}};
#ifndef _WIN32
    // A server that takes the connection and never answers.
    for (RefusalCase c :
         {RefusalCase{"Timeout", [](int port) { return Base(port) + "?connect_timeout=2"; },
                      LedgerError::Connection, "within 2 s"},
          RefusalCase{"CancelledWhileWaiting",
                      [](int port) { return Base(port) + "?connect_timeout=30"; },
                      LedgerError::Cancelled, "stopped", true}}) {
        cases.push_back(c);
    }
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, PgRefusals, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

#ifndef _WIN32
// Passes bytes between the ledger and the server until it is cut, as a
// network that goes away would; on `port` when given, as the same address
// coming back.
class Relay {
  public:
    explicit Relay(int port = 0) : m_port(0), m_wanted(port), m_thread([this] { Run(); }) {
        while (m_port == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Relay() {
        Cut();
        m_thread.join();
    }
    int Port() const { return m_port; }
    void Cut() { m_cut = true; }

  private:
    void Run() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(m_wanted));
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 4);
        socklen_t size = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        std::vector<std::pair<int, int>> pairs;
        while (!m_cut) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (auto [a, b] : pairs) {
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                const int client = accept(listener, nullptr, nullptr);
                const int server = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(uint16_t(Server().port));
                connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to);
                pairs.emplace_back(client, server);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) &&
                    pairs[(i - 1) / 2].first >= 0) {
                    const auto [a, b] = pairs[(i - 1) / 2];
                    const int from = fds[i].fd;
                    const int to = from == a ? b : a;
                    char buffer[16384];
                    const ssize_t n = read(from, buffer, sizeof buffer);
                    if (n > 0) {
                        (void)!write(to, buffer, size_t(n));
                    } else {
                        close(a);
                        close(b);
                        pairs[(i - 1) / 2] = {-1, -1};
                    }
                }
            }
        }
        for (auto [a, b] : pairs) {
            if (a >= 0) {
                close(a);
                close(b);
            }
        }
        close(listener);
    }

    std::atomic<int> m_port;
    const int m_wanted;
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

// The server gone between the reservation and the outcome: the range stays
// reserved and the outcome is said not to be recorded; the next reservation
// is refused, never handed out from anywhere else.
TEST_F(PgLedgerTest, OutcomeNotRecordedWhenTheServerIsGone) {
    auto relay = std::make_unique<Relay>();
    auto ledger = Open(Base(relay->Port()) + "?connect_timeout=3");
    ASSERT_TRUE(ledger);
    const Reservation r = ledger->Reserve(RequestOf(Code{.count = 10}));
    ASSERT_TRUE(r.Ok()) << r.status.message;
    relay.reset();
    const LedgerStatus outcome =
        ledger->RecordOutcome(r.ranges.at(0).id, RangeOutcome::Prepared, true);
    EXPECT_EQ(outcome.error, LedgerError::Connection) << outcome.message;
    EXPECT_NE(outcome.message.find("outcome not recorded"), std::string::npos) << outcome.message;
    EXPECT_EQ(ledger->Reserve(RequestOf(Code{.first = 100, .count = 10})).status.error,
              LedgerError::Connection);
    auto direct = Open();
    ASSERT_TRUE(direct);
    const std::vector<ListedRange> all = ListAll(*direct);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].range.outcome, RangeOutcome::Reserved);
    // Once the server is back, the same ledger writes it.
    EXPECT_TRUE(direct->RecordOutcome(r.ranges.at(0).id, RangeOutcome::Prepared, true).Ok());
}

// The server away when the jobs end: every programmer's outcome is owed (the
// second without waiting for the server again), and the job log's lines and
// the station's index name the server without the password the location
// gave. The station's next contact with it, a listing from the command line,
// records them once.
TEST_F(PgLedgerTest, OutcomeOwedWhileTheServerIsAwayIsRecordedAtTheNextContact) {
    using tarvex::testing::Cli;
    using tarvex::testing::Has;
    using tarvex::testing::ReadText;
    auto relay = std::make_unique<Relay>();
    const int port = relay->Port();
    const std::string location = "postgresql://tarvex:" + Server().password +
                                 "@127.0.0.1:" + std::to_string(port) + "/tarvex?connect_timeout=3";
    const std::vector<uint8_t> image(256, 0x5A);
    RunRequest request;
    request.image = {image.data(), uint32_t(image.size()), 0x08000000, "app.hex", "ab"};
    request.options.series = uint8_t(1);
    request.options.panel.countLimit = true;
    request.options.panel.countText = "10";
    request.options.rolling.flags = ROLLING_ENABLED;
    request.options.rolling.address = 0x0807FF00;
    request.options.rolling.initialValue = 1;
    request.options.rolling.step = 1;
    request.options.rolling.format = 3;
    request.programmers = {"sim:0", "sim:1"};
    request.openLedger = [&] { return OpenRunLedger(location, true, true).opened; };
    DownloadRun run(request);
    ASSERT_TRUE(run.Status().Ok()) << run.Status().message;
    {
        // Each on a worker of its own: they meet before the reservation.
        std::vector<std::thread> workers;
        for (size_t k = 0; k < 2; ++k) {
            workers.emplace_back([&run, k] {
                ProgrammerLink link(
                    SimProgrammer::Connect(std::make_shared<SimProgrammer>(0x1002)));
                RecordingSink sink;
                run.Prepare(k, link, sink, nullptr);
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    relay.reset();
    const std::string log = m_dir.File("jobs.jsonl");
    run.Finish(JobLog(log));
    const std::string lines = ReadText(log);
    const std::string index = ReadText(OwedOutcomesPath());
    EXPECT_TRUE(Has(lines, "\"outcome\":\"prepared\"")) << lines;
    EXPECT_TRUE(Has(index, RedactedLocation(location))) << index;
    for (const ProgrammerRun& r : run.Results()) {
        ASSERT_TRUE(r.outcome.ok) << r.outcome.message;
        EXPECT_FALSE(r.outcomeRecorded);
        EXPECT_TRUE(r.outcomeOwed) << r.outcomeError;
        for (const std::string& text : {lines, index, r.outcomeError}) {
            EXPECT_FALSE(Has(text, Server().password)) << text;
        }
    }
    EXPECT_TRUE(Has(run.Results().at(1).outcomeError, "earlier programmer"))
        << run.Results().at(1).outcomeError;

    relay = std::make_unique<Relay>(port);
    const auto listed = Cli({"--ledger", location, "serials", "--json"});
    ASSERT_EQ(listed.code, 0) << listed.out << listed.err;
    const auto report = nlohmann::json::parse(listed.out);
    EXPECT_EQ(report["late_outcomes"], 2);
    ASSERT_EQ(report["ranges"].size(), 2u);
    for (const auto& range : report["ranges"]) {
        EXPECT_EQ(range["outcome"], "prepared");
        EXPECT_EQ(range["may_hold"], true);
    }
    EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(OwedOutcomesPath())));
    const auto again = Cli({"--ledger", location, "serials"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_FALSE(Has(again.err, "earlier jobs")) << again.err;
    EXPECT_FALSE(Has(again.out + again.err, Server().password));
}

// Stations as processes, each reserving from the one server, some killed.
TEST_F(PgLedgerTest, StationsReservingAtOnceWithKills) {
    CheckProcessesReservingWithKills(Uri(), m_dir, [&] { return Open(); });
}
#endif

// Each station's name reaches the server's table as given, a job log's
// taken in as well.
TEST_F(PgLedgerTest, CommandLineStationNamesReachTheServer) {
    using tarvex::testing::Cli;
    const std::string image = m_dir.File("app.hex");
    std::filesystem::copy_file(PathFromUtf8(std::string(TARVEX_TEST_DATA) + "/hex_app.hex"),
                               PathFromUtf8(image));
    const std::string log = m_dir.File("jobs.jsonl");
    const struct {
        std::string station;
        std::string ledger;
        const char* initial;
    } runs[] = {{"线体-1", Uri(), "1"},
                {"line 2", Uri(), "11"},
                // Recorded elsewhere; its log is taken in below.
                {"line 3", m_dir.File("local.sqlite"), "21"}};
    for (const auto& r : runs) {
        const auto run = Cli({"--simulate", "--log", log, "--station", r.station, "--ledger",
                              r.ledger, "download", image, "--series", "STM32F0XX", "--count", "10",
                              "--rolling", std::string("08004000,") + r.initial + ",1,4,le"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
    }
    const auto imported = Cli({"ledger", "import", log, "--ledger", Uri(), "--station", "旧线"});
    ASSERT_EQ(imported.code, 0) << imported.out << imported.err;
    EXPECT_EQ(AdminValue("SELECT string_agg(station, '|' ORDER BY first) FROM ranges"),
              "线体-1|line 2|旧线");
}

// The command line on the shared ledger, as a plant uses it: ledger init,
// one job file naming the server, copies of it on two stations with state
// folders of their own, serials from the server; a password in the URI used
// but shown and stored nowhere; a wrong password and a server away refused
// before any exchange.
TEST_F(PgLedgerTest, CommandLineStationsShareTheServer) {
    using tarvex::testing::Cli;
    using tarvex::testing::Has;
    using tarvex::testing::ReadText;
    ASSERT_EQ(Admin(DROP_LEDGER), "");
    const auto init = Cli({"ledger", "init", Uri()});
    ASSERT_EQ(init.code, 0) << init.err;
    EXPECT_TRUE(Has(init.out, "schema made")) << init.out;
    EXPECT_TRUE(Has(Cli({"ledger", "init", Uri()}).out, "schema there already"));

    const std::string image = m_dir.File("app.hex");
    std::filesystem::copy_file(PathFromUtf8(std::string(TARVEX_TEST_DATA) + "/hex_app.hex"),
                               PathFromUtf8(image));
    const std::string job = m_dir.File("line.tarvexjob");
    // Given with its password: the job file keeps the location without it.
    std::string withPassword = Uri();
    withPassword.insert(withPassword.find("tarvex@"), std::string("tarvex:") + Server().password);
    withPassword.erase(withPassword.find("tarvex@"), 6);
    ASSERT_TRUE(LocationHasPassword(withPassword)) << withPassword;
    const auto made = Cli({"job", "new", job, image, "--series", "STM32F1XX", "--count", "10",
                           "--rolling", "0807FF00,1,1,4,le", "--ledger", withPassword});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(Has(made.err, "not kept in the job file")) << made.err;
    EXPECT_FALSE(Has(ReadText(job), Server().password));
    EXPECT_TRUE(Has(ReadText(job), "\"ledger\"")) << ReadText(job);

    // Two stations: each its own folder, state and copy of the job file.
    std::vector<std::string> ranges;
    for (const char* station : {"station-a", "station-b", "station-a", "station-b"}) {
        const std::string folder = m_dir.File(station);
        std::filesystem::create_directories(PathFromUtf8(folder));
        const std::string copy = folder + "/line.tarvexjob";
        if (!std::filesystem::exists(PathFromUtf8(copy))) {
            // The job's folder as a plant copies it: the job file and its image.
            std::filesystem::copy_file(PathFromUtf8(job), PathFromUtf8(copy));
            std::filesystem::copy_file(PathFromUtf8(image), PathFromUtf8(folder + "/app.hex"));
        }
        const auto run = Cli(
            {"--simulate", "--log", folder + "/jobs.jsonl", "download", "--job", copy, "--json"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        const auto report = nlohmann::json::parse(run.out);
        ranges.push_back(report["results"][0]["serials"]["text"]);
        EXPECT_EQ(report["ledger"], RedactedLocation(Uri()));
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"1 … 10", "11 … 20", "21 … 30", "31 … 40"}));
    const auto listed = Cli({"serials", "--ledger", Uri(), "--json"});
    ASSERT_EQ(listed.code, 0) << listed.out;
    EXPECT_EQ(nlohmann::json::parse(listed.out)["ranges"].size(), 4u);

    // Used for the command, said, and nowhere in any output or file.
    const auto given = Cli({"--simulate", "--no-log", "--ledger", withPassword, "serials"});
    EXPECT_EQ(given.code, 0) << given.err;
    EXPECT_TRUE(Has(given.err, "used for this connection only")) << given.err;
    for (const std::string& text :
         {given.out, given.err, ReadText(m_dir.File("station-a/jobs.jsonl"))}) {
        EXPECT_FALSE(Has(text, Server().password));
    }

    // Refused before any exchange: the programmer is left as it was.
    const struct {
        const char* name;
        std::string location;
        const char* reason;
    } refusals[] = {
        {"a wrong password", Uri(), "password authentication failed"},
        {"a server away", Base(1) + "?sslmode=require", "onnect"},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        SetEnv("PGPASSWORD",
               std::string(row.name) == "a wrong password" ? "wrong-secret" : Server().password);
        const auto run =
            Cli({"--simulate", "--no-log", "--ledger", row.location, "download", image, "--series",
                 "STM32F1XX", "--count", "10", "--rolling", "0807FF00,500,1,4,le", "--json"});
        EXPECT_EQ(run.code, 1) << run.out;
        const auto report = nlohmann::json::parse(run.out);
        EXPECT_TRUE(Has(report["error"].get<std::string>(), row.reason)) << run.out;
        EXPECT_FALSE(report["results"][0]["job_complete"].is_boolean()) << run.out;
        EXPECT_FALSE(Has(run.out + run.err, "wrong-secret"));
        EXPECT_FALSE(Has(run.out + run.err, Server().password));
    }
    SetEnv("PGPASSWORD", Server().password);
}

}  // namespace
}  // namespace tarvex
