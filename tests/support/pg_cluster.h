// A PostgreSQL 15 cluster of the test's own (Debian's postgresql-15): made
// with initdb into a new folder under /tmp, listening on a Unix socket there
// and on 127.0.0.1 at a free port, stopped and removed on every path. initdb
// refuses root, so under root the cluster runs as `nobody`. A watchdog process
// stops and removes it even when the test process dies without unwinding.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qt {

inline constexpr const char *PG_BIN = "/usr/lib/postgresql/15/bin";

class PgCluster {
public:
    PgCluster() {
        char tmpl[] = "/tmp/quillo-pg-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        if (geteuid() == 0) {
            const passwd *pw = getpwnam("nobody");
            if (!pw) return;
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            if (chown(dir_.c_str(), uid_, gid_) != 0) return;
        }
        start_watchdog();
        if (!run_as_owner({std::string(PG_BIN) + "/initdb", "-D", data(), "-U", "postgres", "-E", "UTF8", "--no-sync",
                           "--no-instructions", "--auth-local=trust", "--auth-host=scram-sha-256"}))
            return;
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = free_port();
            std::ofstream conf(data() + "/postgresql.auto.conf", std::ios::app);
            conf << "listen_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '" << dir_
                 << "'\nfsync = off\nmax_connections = 60\n";
            conf.close();
            ready_ = start();
        }
    }
    ~PgCluster() {
        if (dir_.empty()) return;
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        if (watchdogPipe_ >= 0) close(watchdogPipe_);  // the watchdog finds nothing left to do
        if (watchdog_ > 0) waitpid(watchdog_, nullptr, 0);
    }
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    const std::string &socket_dir() const { return dir_; }
    std::string server_log() const {
        std::ifstream in(dir_ + "/server.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool start() {
        return run_as_owner({std::string(PG_BIN) + "/pg_ctl", "-D", data(), "-l", dir_ + "/server.log", "-w", "-t", "60",
                             "start"});
    }
    // Fast shutdown: every session is ended, as when a server is taken down.
    bool stop() {
        return run_as_owner({std::string(PG_BIN) + "/pg_ctl", "-D", data(), "-m", "fast", "-w", "-t", "60", "stop"});
    }

    // The superuser over the socket: trusted, no password.
    std::string admin_uri(const std::string &db = "postgres") const {
        return "postgresql:///" + db + "?host=" + dir_ + "&port=" + std::to_string(port_) + "&user=postgres";
    }
    // A user over TCP, with or without a password in the URI.
    std::string tcp_uri(const std::string &user, const std::string &db, const std::string &password = "") const {
        return "postgresql://" + user + (password.empty() ? "" : ":" + password) + "@127.0.0.1:" +
               std::to_string(port_) + "/" + db;
    }

    // Every row of `sql` (one statement or several) as the superuser, each
    // column as text ("NULL" for null); nothing when it failed (`error` says why).
    std::optional<std::vector<std::vector<std::string>>> query(const std::string &db, const std::string &sql,
                                                               std::string *error = nullptr) const {
        PGconn *c = PQconnectdb(admin_uri(db).c_str());
        std::optional<std::vector<std::vector<std::string>>> out;
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult *r = PQexec(c, sql.c_str());
            const auto st = PQresultStatus(r);
            if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
                out.emplace();
                for (int i = 0; i < PQntuples(r); ++i) {
                    std::vector<std::string> row;
                    for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
                    out->push_back(row);
                }
            } else if (error) {
                *error = PQresultErrorMessage(r);
            }
            PQclear(r);
        } else if (error) {
            *error = PQerrorMessage(c);
        }
        PQfinish(c);
        return out;
    }
    bool exec(const std::string &db, const std::string &sql, std::string *error = nullptr) const {
        return query(db, sql, error).has_value();
    }

    // A session of the superuser kept open (a lock held across the test's steps).
    class Session {
    public:
        Session(const PgCluster &pg, const std::string &db) : c_(PQconnectdb(pg.admin_uri(db).c_str())) {}
        ~Session() { PQfinish(c_); }
        Session(const Session &) = delete;
        Session &operator=(const Session &) = delete;
        bool exec(const std::string &sql) {
            PGresult *r = PQexec(c_, sql.c_str());
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
            return ok;
        }

    private:
        PGconn *c_;
    };

private:
    std::string data() const { return dir_ + "/data"; }

    static int free_port() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0) close(fd);
        return port;
    }

    void become_owner() const {
        if (uid_ == 0) return;
        if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
    }

    // Runs a server program as the cluster's owner, its output into the folder's tools.log.
    bool run_as_owner(const std::vector<std::string> &args) const {
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            const int log = open((dir_ + "/tools.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (log < 0 || in < 0) _exit(126);
            dup2(in, 0);
            dup2(log, 1);
            dup2(log, 2);
            if (fchown(log, uid_, gid_) != 0 && uid_ != 0) _exit(126);
            become_owner();
            if (chdir(dir_.c_str()) != 0) _exit(126);
            std::vector<char *> argv;
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A shell that reads its standard input (a pipe from this process) and,
    // when the pipe closes, however this process ended, stops the server and
    // removes the folder.
    void start_watchdog() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string script = "read _; " + std::string(PG_BIN) + "/pg_ctl -D '" + data() +
                                   "' -m immediate -w stop >/dev/null 2>&1; rm -rf '" + dir_ + "'";
        watchdog_ = fork();
        if (watchdog_ == 0) {
            setsid();  // not in the test's process group: a signal to it does not reach here
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(fds[0], 0);
            dup2(null, 1);
            dup2(null, 2);
            become_owner();
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        watchdogPipe_ = fds[1];
    }

    std::string dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;
    bool ready_ = false;
    pid_t watchdog_ = -1;
    int watchdogPipe_ = -1;
};

}  // namespace qt
