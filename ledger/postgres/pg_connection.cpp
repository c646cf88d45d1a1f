// One connection to the ledger's server: TLS unless the location turns it
// off in so many words, a bounded connect, and every wait for the server
// checked against the caller's cancel so that Ctrl+C ends it.

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "ledger/postgres/pg_engine.h"
#include "platform/socket_wait.h"

namespace tarvex::pg_engine {

namespace {

// How often a wait looks at the caller's cancel.
constexpr std::chrono::milliseconds WAIT_SLICE{100};
// After a cancel, how long the server has to say that it stopped.
constexpr std::chrono::milliseconds CANCEL_GRACE{3000};
constexpr int CONNECT_TIMEOUT_DEFAULT_S = 10;

bool Cancelled(const LedgerOpenOptions& options) {
    return options.cancelled && options.cancelled();
}

// Options that name a file: given to libpq in the system's narrow encoding.
bool IsPathOption(const std::string& key) {
    return key == "sslrootcert" || key == "sslcert" || key == "sslkey" || key == "sslcrl" ||
           key == "sslcrldir" || key == "passfile";
}

}  // namespace

Secrets::Secrets(const std::string& location, const LedgerOpenOptions& options) {
    char* error = nullptr;
    if (PQconninfoOption* parsed = PQconninfoParse(location.c_str(), &error)) {
        for (PQconninfoOption* o = parsed; o->keyword; ++o) {
            if (o->val && std::string(o->keyword) == "password" && *o->val) {
                m_secrets.push_back(o->val);
            }
        }
        PQconninfoFree(parsed);
    }
    PQfreemem(error);
    if (!options.password.empty()) {
        m_secrets.push_back(options.password);
    }
    if (const char* env = std::getenv("PGPASSWORD"); env && *env) {
        m_secrets.push_back(env);
    }
}

std::string Secrets::Scrubbed(std::string text) const {
    for (const std::string& secret : m_secrets) {
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    // libpq's messages run over several lines; ours are one.
    std::string line;
    bool lineStart = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ') {
                line += line.back() == ':' ? " " : "; ";
            }
            lineStart = true;
        } else if ((c == '\t' || c == ' ') && lineStart) {
            // The indent of libpq's continuation lines.
        } else {
            line += c == '\t' ? ' ' : c;
            lineStart = false;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ';')) {
        line.pop_back();
    }
    return line;
}

namespace {

// The keywords and values handed to libpq, and what the location set itself.
struct ConnectParams {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    bool sslmode = false;
    bool password = false;
    bool applicationName = false;
    bool timeoutSet = false;
    int timeoutS = CONNECT_TIMEOUT_DEFAULT_S;
    size_t hosts = 1;  // the most servers one host list names

    void Add(std::string key, std::string value) {
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
    }
};

// The location's own keywords, file names in the system's narrow encoding;
// nothing when it cannot be read (the reason in `status`).
std::optional<ConnectParams> ReadLocation(const std::string& location, const std::string& shown,
                                          const Secrets& secrets, LedgerStatus& status) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(location.c_str(), &error);
    if (!parsed) {
        status = {LedgerError::Connection,
                  "the ledger location " + shown + " cannot be read as a connection string (" +
                      secrets.Scrubbed(error ? error : "out of memory") + ")"};
        PQfreemem(error);
        return std::nullopt;
    }
    ConnectParams params;
    for (PQconninfoOption* o = parsed; o->keyword; ++o) {
        if (!o->val) {
            continue;
        }
        const std::string key = o->keyword;
        std::string value = o->val;
        if (IsPathOption(key)) {
            const std::string narrow = NarrowSystemPath(value);
            if (narrow.empty() && !value.empty()) {
                PQconninfoFree(parsed);
                status = {LedgerError::Connection,
                          "the file " + value + " (" + key +
                              ") cannot be named to the database library in this system's "
                              "code page; give it a path in plain ASCII"};
                return std::nullopt;
            }
            value = narrow;
        }
        params.sslmode = params.sslmode || key == "sslmode";
        params.password = params.password || key == "password";
        params.applicationName = params.applicationName || key == "application_name";
        if (key == "connect_timeout") {
            params.timeoutSet = true;
            params.timeoutS = std::atoi(value.c_str());
        }
        if (key == "host" || key == "hostaddr") {
            params.hosts = std::max<size_t>(
                params.hosts, size_t(std::count(value.begin(), value.end(), ',')) + 1);
        }
        params.Add(key, value);
    }
    PQconninfoFree(parsed);
    return params;
}

// TLS unless turned off in so many words; a bounded wait; our name in the
// server's list of sessions; the password given in memory.
void AddDefaults(ConnectParams& params, const LedgerOpenOptions& options) {
    if (!params.sslmode) {
        params.Add("sslmode", "require");
    }
    if (!params.timeoutSet) {
        params.Add("connect_timeout", std::to_string(CONNECT_TIMEOUT_DEFAULT_S));
    }
    if (!params.applicationName) {
        params.Add("application_name", "tarvex");
    }
    if (!params.password && !options.password.empty()) {
        params.Add("password", options.password);
    }
}

// Connects without blocking, for at most the connect timeout of every server
// named, giving up when the caller cancels; null when not connected (the
// reason in `status`).
PGconn* AwaitConnection(const ConnectParams& params, const std::string& shown,
                        const LedgerOpenOptions& options, const Secrets& secrets,
                        LedgerStatus& status) {
    std::vector<const char*> k;
    std::vector<const char*> v;
    for (size_t i = 0; i < params.keys.size(); ++i) {
        k.push_back(params.keys[i].c_str());
        v.push_back(params.values[i].c_str());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);

    PGconn* conn = PQconnectStartParams(k.data(), v.data(), 0);
    if (!conn) {
        status = {LedgerError::Connection, "cannot connect to the ledger " + shown +
                                               ": the database library ran out of memory"};
        return nullptr;
    }
    // libpq counts below 2 s as 2; none at 0.
    const int timeoutS = params.timeoutS;
    const auto budget =
        timeoutS <= 0
            ? std::chrono::milliseconds::max()
            : std::chrono::milliseconds(std::max(timeoutS, 2) * 1000 * int64_t(params.hosts));
    const auto start = std::chrono::steady_clock::now();
    const auto refuse = [&](LedgerError error, const std::string& why) -> PGconn* {
        status = {error, "cannot connect to the ledger " + shown + ": " + secrets.Scrubbed(why)};
        PQfinish(conn);
        return nullptr;
    };
    PostgresPollingStatusType poll =
        PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (poll != PGRES_POLLING_OK) {
        if (poll == PGRES_POLLING_FAILED) {
            return refuse(LedgerError::Connection, PQerrorMessage(conn));
        }
        if (Cancelled(options)) {
            return refuse(LedgerError::Cancelled, "stopped while waiting for the server");
        }
        if (std::chrono::steady_clock::now() - start >= budget) {
            return refuse(LedgerError::Connection, "no answer from the server within " +
                                                       std::to_string(timeoutS) +
                                                       " s (connect_timeout)");
        }
        const SocketWait waited =
            WaitForSocket(PQsocket(conn), poll == PGRES_POLLING_WRITING, WAIT_SLICE);
        if (waited == SocketWait::TimedOut) {
            continue;
        }
        poll = PQconnectPoll(conn);
    }
    return conn;
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const std::string& location, const std::string& shown,
                                             const LedgerOpenOptions& options,
                                             const Secrets& secrets, LedgerStatus& status) {
    std::optional<ConnectParams> params = ReadLocation(location, shown, secrets, status);
    if (!params) {
        return nullptr;
    }
    AddDefaults(*params, options);
    PGconn* conn = AwaitConnection(*params, shown, options, secrets, status);
    if (!conn) {
        return nullptr;
    }
    // The server's notices ("already exists, skipping") are not for the user's terminal.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<Connection>(
        new Connection(conn, options, options.busyWait + std::chrono::seconds(30)));
}

Connection::~Connection() {
    PQfinish(m_conn);
}

Result Connection::GiveUp(const std::string& why, bool cancelled) {
    Result failed;
    failed.lost = !cancelled;
    failed.cancelled = cancelled;
    failed.failure = why;
    // What the server sends later no longer belongs to anyone.
    m_broken = true;
    return failed;
}

bool Connection::Flush(Result& failed) {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        const int flushed = PQflush(m_conn);
        if (flushed == 0) {
            return true;
        }
        if (flushed < 0) {
            failed = GiveUp(PQerrorMessage(m_conn), false);
            return false;
        }
        WaitForSocket(PQsocket(m_conn), true, WAIT_SLICE);
        if (std::chrono::steady_clock::now() - start > m_answerWait) {
            failed = GiveUp("the server takes no more data", false);
            return false;
        }
    }
}

bool Connection::WaitForAnswer(std::chrono::steady_clock::time_point start, Result& failed) {
    while (PQisBusy(m_conn)) {
        if (!m_cancelledAt && !m_uncancellable && m_options.cancelled && m_options.cancelled()) {
            m_cancelledAt = std::chrono::steady_clock::now();
            if (PGcancel* cancel = PQgetCancel(m_conn)) {
                char error[256];
                PQcancel(cancel, error, int(sizeof error));
                PQfreeCancel(cancel);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_cancelledAt && now - *m_cancelledAt > CANCEL_GRACE) {
            failed = GiveUp("stopped while waiting for the server", true);
            return false;
        }
        if (!m_cancelledAt && now - start > m_answerWait) {
            failed = GiveUp("no answer from the server within " +
                                std::to_string(m_answerWait.count() / 1000) + " s",
                            false);
            return false;
        }
        if (WaitForSocket(PQsocket(m_conn), false, WAIT_SLICE) == SocketWait::Failed ||
            !PQconsumeInput(m_conn)) {
            failed = GiveUp(PQerrorMessage(m_conn), false);
            return false;
        }
    }
    return true;
}

Result Connection::Collect(std::chrono::steady_clock::time_point start) {
    Result first;
    bool haveError = false;
    Result last;
    while (true) {
        Result failed;
        if (!WaitForAnswer(start, failed)) {
            return failed;
        }
        PGresult* raw = PQgetResult(m_conn);
        if (!raw) {
            break;
        }
        Result result(raw);
        const bool sync = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
        if (!result.Ok() && !sync && !haveError) {
            first = result;
            haveError = true;
        }
        if (!sync) {
            last = result;
        } else {
            // The end of a pipeline: no NULL follows it.
            break;
        }
    }
    Result answer = haveError ? first : last;
    if (!answer.Ok()) {
        answer.lost = PQstatus(m_conn) != CONNECTION_OK;
        answer.failure = answer.lost ? PQerrorMessage(m_conn) : "";
        answer.cancelled = m_cancelledAt.has_value() && answer.State() == sql::QUERY_CANCELED;
    }
    return answer;
}

std::string Connection::Prepared(const char* text, Result& failed) {
    const auto found = m_prepared.find(text);
    if (found != m_prepared.end()) {
        return found->second;
    }
    const std::string name = "tarvex_" + std::to_string(m_prepared.size() + 1);
    if (!PQsendPrepare(m_conn, name.c_str(), text, 0, nullptr) || !Flush(failed)) {
        if (failed.failure.empty()) {
            failed.lost = PQstatus(m_conn) != CONNECTION_OK;
            failed.failure = PQerrorMessage(m_conn);
        }
        return {};
    }
    Result prepared = Collect(std::chrono::steady_clock::now());
    if (!prepared.Ok()) {
        failed = prepared;
        return {};
    }
    m_prepared.emplace(text, name);
    return name;
}

bool Connection::Alive() {
    if (Broken()) {
        return false;
    }
    if (WaitForSocket(PQsocket(m_conn), false, std::chrono::milliseconds(0)) == SocketWait::Ready) {
        // Something came while idle: a notice, or the server's goodbye.
        if (!PQconsumeInput(m_conn)) {
            m_broken = true;
        }
    }
    return !Broken();
}

void Connection::EndTransaction() {
    if (Broken() || PQtransactionStatus(m_conn) == PQTRANS_IDLE) {
        return;
    }
    m_uncancellable = true;
    Exec("ROLLBACK");
    m_uncancellable = false;
}

Result Connection::Exec(const char* text, const Params& params) {
    std::vector<Result> results = Batch({{text, params}});
    return results.front();
}

std::vector<Result> Connection::Batch(const std::vector<Statement>& statements) {
    const auto lost = [&](Result failed) {
        if (failed.failure.empty()) {
            failed.lost = true;
            failed.failure = PQerrorMessage(m_conn);
        }
        return std::vector<Result>(statements.size(), failed);
    };
    if (Broken()) {
        Result failed;
        failed.lost = true;
        failed.failure = "the connection to the server is lost";
        return lost(failed);
    }
    m_cancelledAt.reset();
    std::vector<std::string> names;
    for (const Statement& statement : statements) {
        Result failed;
        names.push_back(Prepared(statement.text, failed));
        if (names.back().empty()) {
            return std::vector<Result>(statements.size(), failed);
        }
    }
    const bool pipeline = statements.size() > 1;
    if (pipeline && !PQenterPipelineMode(m_conn)) {
        return lost(Result{});
    }
    for (size_t i = 0; i < statements.size(); ++i) {
        const std::vector<const char*> values = statements[i].params.Pointers();
        if (!PQsendQueryPrepared(m_conn, names[i].c_str(), int(values.size()), values.data(),
                                 nullptr, nullptr, 0)) {
            m_broken = pipeline;
            return lost(Result{});
        }
    }
    if (pipeline && !PQpipelineSync(m_conn)) {
        m_broken = true;
        return lost(Result{});
    }
    Result failed;
    if (!Flush(failed)) {
        return lost(failed);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Result> results;
    for (size_t i = 0; i < statements.size(); ++i) {
        results.push_back(Collect(start));
        // A statement the server stopped (a cancel) leaves the rest to read;
        // a connection lost or given up leaves nothing.
        if (m_broken || results.back().lost) {
            m_broken = true;
            while (results.size() < statements.size()) {
                results.push_back(results.back());
            }
            return results;
        }
    }
    if (pipeline) {
        // The pipeline's end (its sync), then out of pipeline mode.
        Result sync = Collect(start);
        if (sync.lost || sync.cancelled || !PQexitPipelineMode(m_conn)) {
            m_broken = true;
        }
    }
    return results;
}

Result Connection::Script(const char* text) {
    if (Broken() || !PQsendQuery(m_conn, text)) {
        Result failed;
        failed.lost = true;
        failed.failure = PQerrorMessage(m_conn);
        return failed;
    }
    Result failed;
    if (!Flush(failed)) {
        return failed;
    }
    m_cancelledAt.reset();
    return Collect(std::chrono::steady_clock::now());
}

}  // namespace tarvex::pg_engine
