/*
 * Runs a real nginx as a child process in front of a test's own backend and reads back what the
 * clients sent. The constructor makes a temporary folder, and start() writes a configuration
 * there, spawns nginx and waits until both ports accept connections. From then on each relayed
 * request ends up as a tab-separated line in access.log, which requests() parses into records. The
 * order of loggedFields() ties the two halves together: it lays out the log line when writing and
 * names the columns when reading. The destructor ends the process before it deletes the folder.
 */
#include "support/Http2Front.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sorvane::test {

namespace {

constexpr int StartAttempts = 3;          // a free port may be taken between its choice and nginx's bind
// This limit holds for one attempt, so three attempts that all time out take about 30 seconds
// before the constructor throws.
constexpr auto StartLimit = std::chrono::seconds(10);
constexpr auto LogLimit = std::chrono::seconds(5);
constexpr auto PollStep = std::chrono::milliseconds(10);
constexpr char Separator = '\t';         // nginx escapes control characters in logged values
constexpr const char* NotSent = "-";     // what nginx logs for a field the client did not send

// Gives an empty string when no executable is found; available() and start() both rely on that.
// The two fixed places come first, because the sbin folders are often missing from an ordinary
// user's PATH.
std::string nginxPath()
{
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    if (const char* path = std::getenv("PATH")) {
        std::stringstream folders(path);
        std::string folder;
        // An empty PATH entry is skipped, since it would otherwise turn into the candidate
        // "/nginx" in the root folder.
        while (std::getline(folders, folder, ':')) {
            const std::string candidate = folder + "/nginx";
            if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return {};
}

// Binds to port 0 on loopback, so the kernel picks an unused port, and reads the choice back with
// getsockname. The socket is closed before returning because nginx has to bind the port itself;
// until it does, another process can take it, which is why the constructor retries.
std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// True once something listens on the loopback port. It connects and closes without sending a byte,
// so the probe itself puts no request through to the backend.
bool accepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Consecutive separators give an empty part, so the columns in between keep their positions.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, Separator))
        parts.push_back(part);
    return parts;
}

// nginx's variable for a request field: $http_ and the name in lower case with "_" for "-".
std::string variableOf(const std::string& field)
{
    // For example, "If-Modified-Since" becomes $http_if_modified_since.
    std::string v = "$http_";
    for (const char c : field)
        v += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v;
}

} // namespace

bool Http2Front::available() { return !nginxPath().empty(); }

// The order matters: start() appends one log column per entry and requests() finds the value of
// entry i in column 5 + i. A field added here is logged and read back without further changes.
const std::vector<std::string>& Http2Front::loggedFields()
{
    static const std::vector<std::string> fields = {
        "Host", "Content-Type", "Accept", "User-Agent", "If-Modified-Since", "Range", "If-Range", "Cookie",
        "Connection", "Upgrade", "HTTP2-Settings", "TE", "Accept-Encoding", "Expect"};
    return fields;
}

Http2Front::Http2Front(std::uint16_t backendPort, const TestCertificates::Pair& identity, int streams)
{
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real
    // folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-h2front-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // Each attempt picks new ports and rewrites the configuration in the same folder. Only a false
    // from start() leads to another try; an exception leaves the constructor at once.
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        if (start(backendPort, identity, streams))
            return;
    }
    stop();
    // A constructor that throws does not run the destructor, so the folder stays and the error log
    // named here can still be read.
    throw std::runtime_error("nginx did not start (see " + (dir_ / "error.log").string() + ")");
}

Http2Front::~Http2Front()
{
    stop();
    // With the error code overload a failed removal is ignored instead of throwing out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// True when nginx accepts on both ports; false when it exited early or ran out of time, with no
// child left in either case, so the caller may try again. Throws when the process cannot be
// spawned at all.
bool Http2Front::start(std::uint16_t backendPort, const TestCertificates::Pair& identity, int streams)
{
    securePort_ = freePort();
    plainPort_ = freePort();
    const std::string d = dir_.string();
    // The first five columns are port, protocol, method, target and connection; requests() reads
    // them by these positions, so both places must change together.
    std::string format = "$server_port";
    for (const char* v : {"$server_protocol", "$request_method", "$request_uri", "$connection"})
        format.append(1, Separator).append(v);
    for (const std::string& field : loggedFields())
        format.append(1, Separator).append(variableOf(field));

    std::ofstream conf(dir_ / "nginx.conf");
    // As root the workers keep root's rights, so the files of the test's folder stay theirs.
    if (::geteuid() == 0)
        conf << "user root;\n";
    // "daemon off" keeps nginx in the spawned process, so pid_ stays the one to watch and to
    // signal. The pid file, logs and temporary paths all lie in the test's folder and go away with
    // it. Buffering is off both ways, so bodies are passed on as they arrive instead of being
    // collected first.
    conf << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format front '" << format << "';\n"
         << "  access_log " << d << "/access.log front;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << securePort_ << " ssl http2;\n"
         << "    listen 127.0.0.1:" << plainPort_ << ";\n"
         << "    ssl_certificate " << identity.cert << ";\n    ssl_certificate_key " << identity.key << ";\n"
         << (streams > 0 ? "    http2_max_concurrent_streams " + std::to_string(streams) + ";\n" : std::string())
         << "    location / {\n"
         << "      proxy_pass http://127.0.0.1:" << backendPort << ";\n"
         << "      proxy_http_version 1.1;\n"
         << "      proxy_set_header Host $http_host;\n"
         << "      proxy_set_header Connection \"\";\n"
         << "      proxy_buffering off;\n"
         << "      proxy_request_buffering off;\n"
         << "    }\n"
         << "  }\n"
         << "}\n";
    // Closing flushes the text to disk, which must happen before nginx is spawned and reads it.
    conf.close();

    const std::string program = nginxPath();
    const std::string confPath = (dir_ / "nginx.conf").string();
    const std::string errorLog = (dir_ / "error.log").string();
    // The array only points into program, d, confPath and errorLog, so these must live until the
    // spawn call returns. "-e" sends errors to the test's folder even before the configuration is
    // read.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-p"),
                               const_cast<char*>(d.c_str()),       const_cast<char*>("-c"),
                               const_cast<char*>(confPath.c_str()), const_cast<char*>("-e"),
                               const_cast<char*>(errorLog.c_str()), nullptr};
    if (program.empty() || ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        // After a failed spawn the value of pid_ is not specified, so it is reset to keep stop()
        // from signalling a foreign process.
        pid_ = -1;
        throw std::runtime_error("cannot start nginx");
    }
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG makes this a check, not a wait. It comes before the port probe, so an nginx that
        // has exited is noticed even if another process answers on the chosen port.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1; // it gave up (a port taken meanwhile): another try
            return false;
        }
        if (accepts(securePort_) && accepts(plainPort_))
            return true;
        std::this_thread::sleep_for(PollStep);
    }
    stop();
    return false;
}

void Http2Front::stop()
{
    // The guard matters because kill with -1 would signal every process the user may signal.
    // Waiting after SIGTERM reaps the child, and the reset below makes a second call do nothing.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::string Http2Front::secureBaseUrl() const { return "https://127.0.0.1:" + std::to_string(securePort_) + "/"; }

std::string Http2Front::plainBaseUrl() const { return "http://127.0.0.1:" + std::to_string(plainPort_) + "/"; }

// Reads the whole log anew every 10 ms until it holds atLeast records. After five seconds it
// returns what there is, so the result can be shorter than asked for; with 0 it returns after the
// first reading.
std::vector<Http2Front::Logged> Http2Front::requests(std::size_t atLeast) const
{
    const std::size_t fixed = 5; // port, protocol, method, target, connection
    std::vector<Logged> logged;
    const auto deadline = std::chrono::steady_clock::now() + LogLimit;
    for (;;) {
        logged.clear();
        std::ifstream in(dir_ / "access.log");
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> parts = split(line);
            // With the 14 logged fields a complete line has 5 + 14 = 19 parts.
            if (parts.size() != fixed + loggedFields().size())
                continue; // a line still being written
            Logged record;
            // The port nginx was reached on tells https from plain http.
            record.secure = parts[0] == std::to_string(securePort_);
            record.protocol = parts[1];
            record.method = parts[2];
            record.target = parts[3];
            record.connection = parts[4];
            for (std::size_t i = 0; i < loggedFields().size(); ++i) {
                if (parts[fixed + i] != NotSent)
                    record.headers.push_back(loggedFields()[i] + ": " + parts[fixed + i]);
            }
            logged.push_back(std::move(record));
        }
        if (logged.size() >= atLeast || std::chrono::steady_clock::now() > deadline)
            return logged;
        std::this_thread::sleep_for(PollStep);
    }
}

} // namespace sorvane::test
