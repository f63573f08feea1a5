/*
 * Decides who may use a network service and remembers peers that proved a password. Without a
 * security file only loopback peers pass; with one, DecideAccess checks HTTP Basic credentials
 * against the accounts that AccountCache rereads whenever the file's path, time, size or inode
 * changes. IsLoopbackHost and IsOwnOrigin compare Host and Origin values with this machine's
 * names, which LocalNames resolves on a detached thread and keeps for a set lifetime. LoginGuard
 * passes each login attempt to a LumoLoginPolicy under one mutex and keeps peers that proved a
 * password in memory. It saves them to a peers' file through atomic writes outside that mutex, and
 * SetStore reads that file back.
 */
#include "access.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <QFile>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "LumoBase/LumoBase.h"
#include "LumoBase/atomicfile.h"
#include "LumoBase/lumoprint.h"
#include "LumoBase/peerkey.h"
#include "VantelCore/securityfile.h"

namespace kesto {

namespace {

// Reading of the hosts file stops once this many bytes have been counted (each line's length plus
// one); the check comes before each line, so the last line read may pass it.
const size_t kMaxHostsFileBytes = 1024 * 1024;
const size_t kMaxHostsNames = 256;

// Compares without an early exit, so the time taken does not tell how much of a password matched.
bool sameSecret(const std::string& a, const std::string& b) {
    // A length difference alone sets diff, and the loop still runs over the longer string with
    // zeros past the shorter one's end: "ab" against "abc" compares three bytes and fails.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

std::string lowered(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "host[:port]" or "[v6][:port]" into its host (lower case, without brackets) and port
// (`defaultPort` when none); false when it does not read as one.
bool splitAuthority(const std::string& authority, int defaultPort, std::string* host, int* port) {
    // Examples: "[::1]:8080" gives host "::1" and port 8080; "Host.Example" gives "host.example"
    // and defaultPort; "[::1" (no ']') fails.
    std::string rest;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        *host = lowered(authority.substr(1, close - 1));
        rest = authority.substr(close + 1);
    } else {
        // Without brackets the first colon ends the host, so a bare IPv6 address such as "::1"
        // yields an empty host and is refused below.
        const size_t colon = authority.find(':');
        *host = lowered(authority.substr(0, colon));
        if (colon != std::string::npos) rest = authority.substr(colon);
    }
    if (host->empty()) return false;
    if (rest.empty()) {
        *port = defaultPort;
        return true;
    }
    // The rest must be ':' and one to five digits, so stoi cannot overflow; ":0" and ":70000" pass
    // this test but fail the range check.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 ||
        rest.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    *port = std::stoi(rest.substr(1));
    return *port > 0 && *port < 65536;
}

// Drops one trailing dot, so the fully qualified "localhost." compares as "localhost".
std::string withoutDot(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// An empty list counts as not loopback, so a name that resolves to nothing is never taken for this
// machine.
bool loopbackOnly(const std::vector<std::string>& addresses) {
    return !addresses.empty() &&
           std::all_of(addresses.begin(), addresses.end(), [](const std::string& a) { return IsLoopbackPeer(a); });
}

// The hosts file's names that it maps to loopback addresses only, lower case (at most `max`: a
// file made to block thousands of names is no list of this machine's).
std::vector<std::string> hostsFileLoopbackNames(const std::string& path, size_t max) {
    std::vector<std::string> order;
    std::map<std::string, bool> loopback;  // name -> every address the file gives it is loopback
    std::ifstream in(path);
    std::string line;
    size_t read = 0;
    while (read < kMaxHostsFileBytes && std::getline(in, line)) {
        read += line.size() + 1;
        // Everything from '#' on is a comment; a line with no words after that is skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address, name;
        if (!(words >> address)) continue;
        // The first word is the address and every following word is a name mapped to it.
        const bool isLoopback = IsLoopbackPeer(address);
        while (words >> name) {
            name = withoutDot(lowered(name));
            if (name.empty()) continue;
            auto it = loopback.find(name);
            if (it == loopback.end()) {
                loopback.emplace(name, isLoopback);
                order.push_back(name);
            } else {
                it->second = it->second && isLoopback;
            }
        }
    }
    std::vector<std::string> names;
    for (const std::string& n : order)
        if (loopback[n] && names.size() < max) names.push_back(n);
    return names;
}

// AI_CANONNAME puts the canonical name in the first result only; results of other families leave
// text empty and are skipped, so success may come with no addresses.
bool systemResolve(const std::string& name, std::string* canonical, std::vector<std::string>* addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    if (found->ai_canonname) *canonical = found->ai_canonname;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        if (a->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
        else if (a->ai_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
        if (text[0]) addresses->push_back(text);
    }
    ::freeaddrinfo(found);
    return true;
}

std::string systemHostName() {
    char own[256] = "";
    // Passing one byte less than the zeroed buffer keeps a terminator even when the name is cut
    // short.
    if (::gethostname(own, sizeof own - 1) != 0) return std::string();
    return own;
}

// The names of this machine that resolve to loopback addresses only (beside the short name,
// which is this machine's whatever it resolves to).
std::set<std::string> lookUpLocalNames(const LocalNames::Source& source) {
    std::set<std::string> found;
    if (!source.resolve) return found;
    const std::string shortName = source.hostName ? withoutDot(lowered(source.hostName())) : std::string();
    std::string canonical;
    std::vector<std::string> addresses;
    // The canonical name counts only when the short name resolves to loopback addresses only.
    if (!shortName.empty() && source.resolve(shortName, &canonical, &addresses) && loopbackOnly(addresses)) {
        canonical = withoutDot(lowered(canonical));
        if (!canonical.empty()) found.insert(canonical);
    }
    if (source.hostsFile.empty()) return found;
    for (const std::string& name : hostsFileLoopbackNames(source.hostsFile, kMaxHostsNames)) {
        // The file may not be what the system asks first: a name counts as it resolves.
        std::string ignored;
        std::vector<std::string> resolved;
        if (source.resolve(name, &ignored, &resolved) && loopbackOnly(resolved)) found.insert(name);
    }
    return found;
}

}  // namespace

// Shared with the detached look-up thread through a shared_ptr, so it outlives the LocalNames that
// started the look-up.
struct LocalNames::State {
    Source source;       // immutable
    int lifetimeMs = 0;  // immutable
    std::mutex mutex;
    std::set<std::string> names;                    // guarded by mutex: found by the last look-up
    std::chrono::steady_clock::time_point expires;  // guarded by mutex
    bool known = false;                             // guarded by mutex: a look-up has ended
    bool running = false;                           // guarded by mutex: a look-up is in progress

    // Called when a look-up ends: the names stand until lifetimeMs from now, and running is
    // cleared so the next expired check may start another.
    void store(std::set<std::string> found) {
        std::lock_guard<std::mutex> lock(mutex);
        names = std::move(found);
        expires = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
        known = true;
        running = false;
    }
};

LocalNames::Source LocalNames::System() {
    Source s;
    s.hostName = &systemHostName;
    s.resolve = &systemResolve;
    s.hostsFile = "/etc/hosts";
    return s;
}

LocalNames& LocalNames::Shared() {
    static LocalNames* names = new LocalNames(System());  // never destroyed: a look-up may outlive main
    return *names;
}

LocalNames::LocalNames(Source source, int lifetimeMs) : m_state(std::make_shared<State>()) {
    m_state->source = std::move(source);
    m_state->lifetimeMs = lifetimeMs;
}

// The host is compared as given (callers here pass it lower-cased by splitAuthority); "localhost",
// loopback literals and the short host name answer at once, other names only from the last stored
// look-up.
bool LocalNames::Contains(const std::string& host) {
    const std::string name = withoutDot(host);
    if (name.empty()) return false;
    if (name == "localhost" || IsLoopbackPeer(name)) return true;
    if (m_state->source.hostName && name == withoutDot(lowered(m_state->source.hostName()))) return true;
    // Starts a background look-up when none runs and the last has expired; this call answers from
    // what is stored now, so before the first look-up ends a name found only by resolving is
    // reported absent.
    RefreshSoon();
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->names.count(name) > 0;
}

void LocalNames::RefreshSoon() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->running || (m_state->known && std::chrono::steady_clock::now() < m_state->expires)) return;
        m_state->running = true;
    }
    // Detached: a look-up that hangs on a slow resolver holds no caller, and the state it fills
    // lives as long as it runs.
    try {
        std::shared_ptr<State> state = m_state;
        // The lambda holds its own shared_ptr, so the state stays alive even if the LocalNames is
        // destroyed while the resolver is slow.
        std::thread([state] { state->store(lookUpLocalNames(state->source)); }).detach();
    } catch (...) {
        // When the thread cannot be made, running is cleared so that a later call tries again.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->running = false;
    }
}

// Runs the look-up on the caller's thread; setting running first keeps RefreshSoon from starting a
// second one meanwhile.
void LocalNames::Refresh() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->running = true;
    }
    m_state->store(lookUpLocalNames(m_state->source));
}

bool LocalNames::Known() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->known;
}

bool IsLoopbackHost(const std::string& host) {
    return IsLoopbackHost(host, LocalNames::Shared());
}

bool IsLoopbackHost(const std::string& host, LocalNames& names) {
    std::string name;
    int port = 0;
    // The port is parsed but not used: only the host name decides.
    return splitAuthority(host, 80, &name, &port) && names.Contains(name);
}

bool IsOwnOrigin(const std::string& origin, const std::string& host, int localPort) {
    return IsOwnOrigin(origin, host, localPort, LocalNames::Shared());
}

bool IsOwnOrigin(const std::string& origin, const std::string& host, int localPort, LocalNames& names) {
    const std::string prefix = "http://";
    const std::string o = lowered(origin);
    if (o.compare(0, prefix.size(), prefix) != 0) return false;
    std::string oHost, hHost;
    int oPort = 0, hPort = 0;
    if (!splitAuthority(o.substr(prefix.size()), 80, &oHost, &oPort)) return false;
    if (splitAuthority(host, 80, &hHost, &hPort) && oHost == hHost && oPort == hPort) return true;
    return names.Contains(oHost) && oPort == localPort;
}

// Parameters after ';' and surrounding blanks are ignored and case is folded: "Application/JSON ;
// charset=utf-8" passes, an all-blank value does not.
bool IsJsonContentType(const std::string& contentType) {
    const std::string type = lowered(contentType.substr(0, contentType.find(';')));
    const size_t a = type.find_first_not_of(" \t");
    if (a == std::string::npos) return false;
    return type.substr(a, type.find_last_not_of(" \t") - a + 1) == "application/json";
}

bool IsLoopbackPeer(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    return false;
}

// The scheme is matched case-insensitively and needs at least one character after it; invalid
// Base64 aborts. A colon first (empty account) is refused, while the password may be empty or
// itself hold colons.
bool ParseBasicAuth(const std::string& header, std::string* account, std::string* password) {
    const std::string prefix = "basic ";
    if (header.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != prefix[i]) return false;
    QByteArray encoded = QByteArray::fromStdString(header.substr(prefix.size())).trimmed();
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    const QByteArray text = *decoded;
    const int colon = text.indexOf(':');
    if (colon <= 0) return false;
    *account = text.left(colon).toStdString();
    *password = text.mid(colon + 1).toStdString();
    return true;
}

Access DecideAccess(const std::string& peerAddress, const std::string& authorization,
                    const Accounts& accounts, std::string* why, bool* proven) {
    if (proven) *proven = false;
    // The order matters: the peer address decides only without a security file; a file that exists
    // but does not read refuses everyone, even local peers.
    if (!accounts.fileExists) {
        if (IsLoopbackPeer(peerAddress)) return Access::Allowed;
        if (why) *why = "without a security file the recorder answers this machine only";
        return Access::Refused;
    }
    if (!accounts.valid) {
        if (why) *why = "the recorder's security file cannot be read; no account is accepted";
        return Access::Refused;
    }
    std::string account, password;
    if (authorization.empty()) {
        if (why) *why = "an account is required";
        return Access::NeedAccount;
    }
    if (!ParseBasicAuth(authorization, &account, &password)) {
        if (why) *why = "the credentials are not HTTP Basic";
        return Access::NeedAccount;
    }
    auto it = accounts.passwords.find(account);
    // The same comparison whether the account exists or not.
    const bool match =
        sameSecret(it == accounts.passwords.end() ? std::string("\x01no account") : it->second, password) &&
        it != accounts.passwords.end();
    if (match) {
        // An account with an empty password in the file lets its user in but does not count as
        // proving a password.
        if (proven) *proven = !it->second.empty();
        return Access::Allowed;
    }
    if (why) *why = "wrong account or password";
    return Access::NeedAccount;
}

// fileExists is true for every read result except NotFound, so a file that is unreadable or
// malformed leaves valid false and DecideAccess refuses all.
Accounts ReadAccounts(const QString& path) {
    Accounts a;
    std::vector<vantel::SecurityClient> clients;
    const vantel::SecurityRead read = vantel::ReadSecurityFile(path, &clients, nullptr, nullptr);
    a.fileExists = read != vantel::SecurityRead::NotFound;
    if (read != vantel::SecurityRead::Ok) return a;
    for (const vantel::SecurityClient& c : clients) a.passwords[c.name.toStdString()] = c.password.toStdString();
    a.valid = true;
    return a;
}

// The file is looked at outside the lock; a missing file is keyed as -1, -1, 0, so a file that
// appears or vanishes differs from the cached key and is read again. The caller gets a copy.
Accounts AccountCache::Get(const QString& path) {
    struct stat st;
    const bool exists = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    const int64_t mtime = exists ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
    const int64_t size = exists ? int64_t(st.st_size) : -1;
    const uint64_t inode = exists ? uint64_t(st.st_ino) : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_known || m_path != path || m_mtimeNs != mtime || m_size != size || m_inode != inode) {
        m_accounts = ReadAccounts(path);
        m_path = path;
        m_mtimeNs = mtime;
        m_size = size;
        m_inode = inode;
        m_known = true;
    }
    return m_accounts;
}

namespace {

// A known peer's time in the file is saved again once it is this far behind its last login (not
// at every request).
const int64_t kResaveMs = 3600 * 1000;
// After a save failed, none is tried again for this long (each one would fail and log alike).
const int64_t kSaveRetryMs = 60 * 1000;
// The longest line of the peers' file: the longest address, a space, the longest time, '\n'.
const size_t kLongestKnownLine = (INET6_ADDRSTRLEN - 1) + 1 + 15 + 1;

int64_t msOf(LoginGuard::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An address as LumoPeerKey writes it, of another machine.
bool isRemoteKey(const std::string& key) {
    if (key.empty() || key == kLumoLoopbackKey || LumoPeerKey(key) != key) return false;
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, key.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, key.c_str(), &v6) == 1;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "of an unknown kind";
}

enum class KnownFile {
    Absent,
    Read,
    Refused,  // a save replaces what is in its place
    Folder,   // a save cannot replace it
};

// Reads the peers' file into *text: only a regular file of at most `cap` bytes, never through a
// link, never waiting on a FIFO or a device (nothing but a regular file is even opened; the
// opened one is checked again). Refused: *why says what is in its place or why it does not read.
KnownFile readKnownFile(const std::string& path, size_t cap, std::string* text, std::string* why) {
    // lstat comes first so that a link is never followed and nothing but a regular file is opened.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return KnownFile::Absent;
        *why = std::string("cannot be looked at (") + std::strerror(errno) + ")";
        return KnownFile::Refused;
    }
    if (S_ISLNK(st.st_mode)) {
        *why = "is a symbolic link";
        return KnownFile::Refused;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = std::string("is not a regular file (") + kindOf(st.st_mode) + ")";
        return S_ISDIR(st.st_mode) ? KnownFile::Folder : KnownFile::Refused;
    }
    // O_NOFOLLOW and O_NONBLOCK cover a file swapped since lstat: a link fails with ELOOP and a
    // FIFO put in its place does not block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Replaced since the look (by a link: ELOOP).
        *why = errno == ELOOP ? std::string("is a symbolic link")
                              : std::string("cannot be opened (") + std::strerror(errno) + ")";
        return KnownFile::Refused;
    }
    const std::string tooLarge = "is larger than " + std::to_string(cap) + " bytes";
    // Checks the opened file again, as it may not be the one lstat saw.
    if (::fstat(fd, &st) != 0)
        *why = std::string("cannot be looked at (") + std::strerror(errno) + ")";
    else if (!S_ISREG(st.st_mode))
        *why = std::string("is not a regular file (") + kindOf(st.st_mode) + ")";
    else if (uint64_t(st.st_size) > cap)
        *why = tooLarge;
    if (!why->empty()) {
        ::close(fd);
        return KnownFile::Refused;
    }
    // At most one byte more than the cap: a file that grew since fstat is too large all the same.
    std::string data(cap + 1, '\0');
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, &data[got], data.size() - got);
        // A read interrupted by a signal is retried rather than taken as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("cannot be read (") + std::strerror(errno) + ")";
            break;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (why->empty() && got > cap) *why = tooLarge;
    if (!why->empty()) return KnownFile::Refused;
    data.resize(got);
    *text = std::move(data);
    return KnownFile::Read;
}

}  // namespace

LoginGuard::LoginGuard() : m_login(new LumoLoginPolicy(m_policy.login)) {}

LoginGuard::~LoginGuard() = default;

void LoginGuard::SetPolicy(const Policy& policy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_policy = policy;
    // The login policy is rebuilt from the new settings, dropping the old policy object and
    // whatever it had recorded.
    m_login.reset(new LumoLoginPolicy(policy.login));
}

void LoginGuard::SetClock(std::function<Clock::time_point()> clock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
    // The login policy is rebuilt as well, so it holds no times taken from the previous clock.
    m_login.reset(new LumoLoginPolicy(m_policy.login));
}

void LoginGuard::SetWallClock(std::function<int64_t()> wallMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The wall clock serves only for the times written to and read from the peers' file.
    m_wallClock = std::move(wallMs);
}

LoginGuard::Clock::time_point LoginGuard::now() const {
    return m_clock ? m_clock() : Clock::now();
}

int64_t LoginGuard::wallNow() const {
    return m_wallClock ? m_wallClock() : wallMs();
}

// The caller holds m_mutex. An entry older than trustMs is erased here: with trustMs of 24 h, a
// peer whose last proving login was 25 h ago is dropped and not trusted.
bool LoginGuard::trusted(const std::string& key, Clock::time_point t) {
    if (key == kLumoLoopbackKey) return true;
    auto it = m_known.find(key);
    if (it == m_known.end()) return false;
    if (t - it->second.last <= std::chrono::milliseconds(m_policy.login.trustMs)) return true;
    m_known.erase(it);
    return false;
}

bool LoginGuard::IsTrusted(const std::string& peer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return trusted(LumoPeerKey(peer), now());
}

LumoLoginPeer LoginGuard::who(const std::string& peer, int uid, Clock::time_point t) {
    LumoLoginPeer w;
    w.address = peer;
    // Every loopback address is this machine; its peers count by local user.
    w.local = LumoPeerKey(peer) == kLumoLoopbackKey;
    // A uid is passed on only for local peers; remote ones get -1.
    w.uid = w.local ? uid : -1;
    w.known = !w.local && trusted(LumoPeerKey(peer), t);
    return w;
}

int64_t LoginGuard::PenaltyLeftMs(const std::string& peer, int uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point t = now();
    return m_login->AddressWaitMs(who(peer, uid, t), msOf(t), true);
}

// The ticket goes back with Succeeded or Failed. A refused check gets a wait of at least 1 ms, so
// a zero waitMs always means allowed; shared marks a limit set for a network or site.
LoginGuard::Check LoginGuard::BeginCheck(const std::string& peer, int uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point t = now();
    const LumoLoginPolicy::Decision d = m_login->Ask(who(peer, uid, t), msOf(t));
    Check check;
    check.uid = uid;
    check.ticket = d.ticket;
    if (!d.allowed) {
        check.waitMs = std::max<int64_t>(1, d.waitMs);
        check.shared = d.limit == LumoLoginPolicy::Limit::Network || d.limit == LumoLoginPolicy::Limit::Site;
    }
    return check;
}

// The caller holds m_mutex. Steady-clock times become wall times by subtracting the age: wall
// 1,000,000 and a login 10 s ago give 990,000. Expired peers are left out, and written records
// what was put in the text.
std::string LoginGuard::knownText(std::vector<std::pair<std::string, Clock::time_point>>* written) {
    const Clock::time_point t = now();
    const int64_t wall = wallNow();
    std::vector<std::pair<std::string, int64_t>> peers;
    for (const auto& k : m_known)
        if (t - k.second.last <= std::chrono::milliseconds(m_policy.login.trustMs)) {
            peers.emplace_back(k.first,
                               wall - std::chrono::duration_cast<std::chrono::milliseconds>(t - k.second.last).count());
            written->emplace_back(k.first, k.second.last);
        }
    return FormatKnown(peers);
}

// True when the peer is not in the file yet, or its last login is an hour or more past the time
// saved for it.
bool LoginGuard::unsaved(const std::string& key) {
    auto it = m_known.find(key);
    if (it == m_known.end()) return false;
    const Known& k = it->second;
    return !k.inFile || k.last - k.saved >= std::chrono::milliseconds(kResaveMs);
}

void LoginGuard::Succeeded(const std::string& peer, const Check& check, bool proves, const std::string& account) {
    const std::string key = LumoPeerKey(peer);
    std::string store;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point t = now();
        // The policy's trust is not asked for: the guard keeps its own (below), and tells it.
        m_login->Succeeded(who(peer, check.uid, t), check.ticket, account, msOf(t), false);
        if (!proves || key == kLumoLoopbackKey) return;
        auto it = m_known.find(key);
        // Makes room only for a new key; the scan for the oldest login is linear in the map.
        if (it == m_known.end() && m_known.size() >= std::max<size_t>(1, m_policy.maxKnown)) {
            // The peer that logged in longest ago makes room.
            auto oldest = m_known.begin();
            for (auto k = m_known.begin(); k != m_known.end(); ++k)
                if (k->second.last < oldest->second.last) oldest = k;
            m_known.erase(oldest);
        }
        // The peer's time is updated even when no save follows, so trust lasts from its latest
        // proving login.
        m_known[key].last = t;
        // Saved when new to the file or an hour behind (not at every login), and not while a
        // failed save waits to be tried again.
        if (m_store.empty() || !unsaved(key) || t < m_saveAgainAt) return;
        store = m_store;
    }
    // Saving happens after m_mutex is released, so the file write holds no other login.
    saveKnown(store, key);
}

// m_saveMutex lets one save run at a time; each waiting call checks again, and one whose peer the
// previous save already wrote returns without writing.
void LoginGuard::saveKnown(const std::string& store, const std::string& key) {
    std::lock_guard<std::mutex> saving(m_saveMutex);
    std::string text;
    std::vector<std::pair<std::string, Clock::time_point>> written;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logins of the same peer at once wait here: the first one's save holds the others' time.
        if (m_store != store || !unsaved(key) || now() < m_saveAgainAt) return;
        text = knownText(&written);
    }
    // The file is written without m_mutex; logins meanwhile change m_known but not the text being
    // written.
    const bool ok = save(store, text);
    std::lock_guard<std::mutex> lock(m_mutex);
    // When SetStore changed the path during the write, this result belongs to the old file and is
    // dropped.
    if (m_store != store) return;
    if (!ok) {
        m_saveAgainAt = now() + std::chrono::milliseconds(kSaveRetryMs);
        return;
    }
    // Only peers in the written text are marked saved, with the time written; a login since then
    // keeps a later last time, and an entry erased meanwhile is skipped.
    for (const auto& w : written) {
        auto it = m_known.find(w.first);
        if (it == m_known.end()) continue;
        it->second.saved = w.second;
        it->second.inFile = true;
    }
}

bool LoginGuard::save(const std::string& path, const std::string& text) {
    const LumoSaveResult r = LumoSaveFileAtomic(path, text.data(), text.size(), 0600);
    if (!r.ok())
        LumoPrintf("LumoSRecord: the peers that logged in could not be kept: %s\n", LumoLogSafe(r.message, 300).c_str());
    return r.ok();
}

// Room for the header and maxKnown lines of the longest kind (62 bytes each with INET6_ADDRSTRLEN
// at 46); maxKnown 0 counts as 1.
size_t LoginGuard::KnownFileCap(size_t maxKnown) {
    return FormatKnown({}).size() + std::max<size_t>(1, maxKnown) * kLongestKnownLine;
}

std::string LoginGuard::FormatKnown(const std::vector<std::pair<std::string, int64_t>>& peers) {
    std::string text = "# LumoSRecord: peers that logged in with a password (address, Unix time in ms)\n";
    for (const auto& p : peers) text += p.first + " " + std::to_string(p.second) + "\n";
    return text;
}

// Comment and empty lines are skipped. A line counts as broken when its address is not a canonical
// remote key, its time is missing, longer than 15 digits or not all digits, or its address came
// earlier; 15 digits keep stoll in range.
std::vector<std::pair<std::string, int64_t>> LoginGuard::ParseKnown(const std::string& text, size_t max, int* broken) {
    std::vector<std::pair<std::string, int64_t>> peers;
    std::set<std::string> seen;
    *broken = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string ms = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (!isRemoteKey(key) || ms.empty() || ms.size() > 15 || ms.find_first_not_of("0123456789") != std::string::npos ||
            !seen.insert(key).second) {
            ++*broken;
            continue;
        }
        peers.emplace_back(key, std::stoll(ms));
    }
    // Newest first before trimming, so when the file holds more than max peers the most recent
    // ones are kept.
    std::sort(peers.begin(), peers.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (peers.size() > max) peers.resize(max);
    return peers;
}

void LoginGuard::SetStore(const std::string& path) {
    std::lock_guard<std::mutex> saving(m_saveMutex);
    size_t maxKnown = 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        maxKnown = std::max<size_t>(1, m_policy.maxKnown);
    }
    std::string text;
    bool readable = false;
    if (!path.empty()) {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            const std::string name = path.substr(slash + 1);
            LumoRemoveSaveLeftovers(path.substr(0, slash), {name});
        }
        std::string why;
        const KnownFile read = readKnownFile(path, KnownFileCap(maxKnown), &text, &why);
        readable = read == KnownFile::Read;
        // Absent is not reported; a folder cannot be replaced by a save, any other refused file
        // can.
        if (read == KnownFile::Refused || read == KnownFile::Folder)
            LumoPrintf("LumoSRecord: %s %s: it is not read, the peers that logged in are checked again, and %s\n",
                       LumoLogSafe(path, 300).c_str(), LumoLogSafe(why, 200).c_str(),
                       read == KnownFile::Folder ? "they are not kept until it is moved away"
                                                 : "the next save puts a regular file in its place");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_store = path;
    // A delay left by a failed save of the previous path does not apply to the new one.
    m_saveAgainAt = Clock::time_point::min();
    // What the file in place holds is all that counts as saved.
    for (auto& k : m_known) k.second.inFile = false;
    if (!readable) return;
    int broken = 0;
    const auto peers = ParseKnown(text, std::max<size_t>(1, m_policy.maxKnown), &broken);
    if (broken > 0)
        LumoPrintf("LumoSRecord: %s: %d lines are not \"<address> <time>\" and are ignored\n",
                   LumoLogSafe(path, 300).c_str(), broken);
    const Clock::time_point t = now();
    const int64_t wall = wallNow();
    for (const auto& p : peers) {
        // A time ahead of the clock counts as now; an old one as old as it is.
        const int64_t age = std::max<int64_t>(0, wall - p.second);
        if (age > m_policy.login.trustMs) continue;
        const Clock::time_point at = t - std::chrono::milliseconds(age);
        auto it = m_known.find(p.first);
        Known& k = it == m_known.end() ? m_known[p.first] : it->second;
        // When memory already holds the peer, the later of the two times is kept as its last
        // login.
        if (it == m_known.end() || k.last < at) k.last = at;
        k.saved = at;
        k.inFile = true;
    }
    // Loading may exceed maxKnown together with peers already in memory; the oldest logins are
    // dropped until it fits.
    while (m_known.size() > std::max<size_t>(1, m_policy.maxKnown)) {
        auto oldest = m_known.begin();
        for (auto k = m_known.begin(); k != m_known.end(); ++k)
            if (k->second.last < oldest->second.last) oldest = k;
        m_known.erase(oldest);
    }
}

uint64_t LoginGuard::SecretDigest(const std::string& account, const std::string& password) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(account.data(), int(account.size()));
    // The NUL separator keeps ("ab", "c") and ("a", "bc") apart.
    h.addData("\0", 1);
    h.addData(password.data(), int(password.size()));
    const QByteArray d = h.result();
    uint64_t v = 0;
    // The first eight bytes of the SHA-256 in host byte order; 0 is turned into 1 so the result is
    // never 0.
    std::memcpy(&v, d.constData(), sizeof v);
    return v == 0 ? 1 : v;
}

// Records the failure with the policy and returns the address's wait at the same instant.
int64_t LoginGuard::Failed(const std::string& peer, const Check& check, const std::string& account, uint64_t secret) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point t = now();
    const LumoLoginPeer w = who(peer, check.uid, t);
    m_login->Failed(w, check.ticket, account, msOf(t), secret);
    return m_login->AddressWaitMs(w, msOf(t));
}

}  // namespace kesto
