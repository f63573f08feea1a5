/*
 * Core runtime pieces: an observer list whose ILumoSignal calls member handlers of registered
 * ILumoCallback objects, a string wrapper, printf-style output to an installable sink or stderr, a
 * worker thread, and log-text shortening. ILumoCallback forwards OnSignal to a plain function
 * along with its owner. ILumoSignal keeps (observer, member) pairs under a recursive mutex, and
 * Commit calls them in attach order. LumoSetPrintSink stores an atomic function pointer that
 * LumoPrintf reads on every call.
 */
#include "LumoBase/LumoBase.h"
#include "LumoBase/lumoprint.h"
#include "LumoBase/refusallog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

ILumoCallback::ILumoCallback(CLumoObject* owner, LumoCallbackHandler handler) : m_owner(owner), m_handler(handler) {}

ILumoCallback::~ILumoCallback() = default;

int ILumoCallback::OnSignal(void* sender, int code, void* p1, void* p2) {
    // With no handler this returns -1. The handler receives owner, code, sender: an order that
    // differs from OnSignal's sender, code.
    return m_handler ? m_handler(m_owner, code, sender, p1, p2) : -1;
}

ILumoSignal::ILumoSignal(int code) : m_code(code) {}

ILumoSignal::~ILumoSignal() = default;

// Refuses a null observer or member, and a pair already attached, with -1; so each pair appears
// once.
int ILumoSignal::Attach(ILumoCallback* observer, LumoSignalMember member) {
    if (!observer || !member) return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const Entry& e : m_entries)
        if (e.observer == observer && e.member == member) return -1;
    m_entries.push_back({observer, member});
    return 0;
}

// At most one pair matches, since Attach refuses duplicates; -1 when it is absent.
int ILumoSignal::Detach(ILumoCallback* observer, LumoSignalMember member) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.observer == observer && e.member == member; });
    if (it == m_entries.end()) return -1;
    m_entries.erase(it);
    return 0;
}

int ILumoSignal::Commit(void* sender, int code, void* p1, void* p2) {
    // The mutex is recursive so a handler may attach, detach or commit on this same signal from
    // inside the walk without deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Work on a copy so that a handler may detach observers while we walk the list; an observer
    // detached during the walk is not called afterwards.
    const std::vector<Entry> snapshot = m_entries;
    int notified = 0;
    for (const Entry& e : snapshot) {
        // Checked against the live list; an observer attached during the walk is not in the
        // snapshot, so it is called only from the next Commit on.
        bool still = std::any_of(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& x) { return x.observer == e.observer && x.member == e.member; });
        if (!still) continue;
        (e.observer->*e.member)(sender, code, p1, p2);
        ++notified;
    }
    return notified;
}

int ILumoSignal::GetCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

// The caller owns the returned array and must delete[] it.
char* CLumoString::Clone() const {
    char* copy = new char[m_text.size() + 1];
    std::memcpy(copy, m_text.c_str(), m_text.size() + 1);
    return copy;
}

// Null text, a negative start or no match give -1; a start past the end finds nothing.
int CLumoString::Find(const char* what, int from) const {
    if (!what || from < 0) return -1;
    size_t pos = m_text.find(what, static_cast<size_t>(from));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CLumoString& CLumoString::Append(const char* format, ...) {
    if (!format) return *this;
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    // A first pass with a null buffer measures the length; it uses a copy because formatting
    // consumes a va_list. An empty result or a formatting error (n <= 0) leaves the text
    // unchanged.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        std::string buf(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&buf[0], buf.size(), format, ap);
        buf.resize(static_cast<size_t>(n));
        m_text += buf;
    }
    va_end(ap);
    return *this;
}

void CLumoString::ToLower() {
    for (char& c : m_text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool CLumoString::IsEqual(const char* a, const char* b) {
    // Two nulls are equal; one null and one string are not.
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

namespace {
// Set once by a program's start, read by every thread that prints.
std::atomic<LumoPrintSink> g_printSink{nullptr};
}  // namespace

void LumoSetPrintSink(LumoPrintSink sink) { g_printSink.store(sink); }

void LumoPrintf(const char* format, ...) {
    if (!format) return;
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, ap);
        text.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    if (LumoPrintSink sink = g_printSink.load()) {
        size_t size = text.size();
        while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
        sink(text.data(), size);
        return;
    }
    // One write per call, so that lines of two threads do not mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void LumoSleepMS(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

CLumoThread::~CLumoThread() { Stop(); }

int CLumoThread::Start(std::function<void(CLumoThread&)> body) {
    // Refuses while running, and while a finished thread has not been joined: Stop must come
    // before a restart.
    if (m_running.load() || m_thread.joinable()) return -1;
    m_stop = false;
    m_running = true;
    // The thread holds this; the destructor's Stop joins it, so the object outlives the body.
    m_thread = std::thread([this, body]() {
        body(*this);
        m_running = false;
    });
    return 0;
}

void CLumoThread::Stop() {
    // m_stop is only a request that the body must poll; join then waits for the body to return.
    m_stop = true;
    if (m_thread.joinable()) {
        // A thread cannot join itself, so a Stop from the body detaches instead.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

std::string LumoLogSafe(const std::string& text, size_t max) {
    // Cut first, then escaped: the cut never splits an escape.
    std::string out = LumoEscapeControl(text.substr(0, std::min(text.size(), max)));
    // With max 3, "abcdef" gives the escaped "abc" followed by "..."; text within max gets no
    // marker.
    if (text.size() > max) out += "...";
    return out;
}
