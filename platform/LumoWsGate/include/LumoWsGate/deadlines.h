#pragma once
// Deadlines of many connections, kept by a single timer.
//
// A single-shot timer of each connection lives its whole time even once its connection is gone.
// Under a flood of short connections thousands of them stay strewn over the heap, each keeping a
// page of it in use, so that the memory of the flood never goes back to the system. Here an entry
// is a few bytes in a queue that empties as its deadlines pass.
//
// The queue is in the order the entries fall due; where all wait the same time, an entry goes at
// its end. An entry holds
// what its owner needs to find the connection again (say a pointer and a number of its own, so
// that a connection made later at the same address is never taken for it, or a QPointer).
// Owned and used by one thread: the one it is made in.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

namespace lumows {

template <class Entry>
class Deadlines {
public:
    using Due = std::function<void(const Entry&)>;
    explicit Deadlines(Due due) : m_due(std::move(due)) {
        m_clock.start();
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { Fire(); });
    }
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    // `due` is called with the entry once delayMs have passed (later while the thread is busy).
    void Add(int delayMs, Entry entry) {
        const qint64 now = m_clock.elapsed();
        const qint64 at = now + std::max(0, delayMs);
        auto place = m_line.end();
        if (!m_line.empty() && m_line.back().first > at)
            place = std::upper_bound(m_line.begin(), m_line.end(), at,
                                     [](qint64 t, const std::pair<qint64, Entry>& e) { return t < e.first; });
        const bool first = place == m_line.begin();
        m_line.insert(place, {at, std::move(entry)});
        if (first || !m_timer.isActive()) m_timer.start(int(m_line.front().first - now));
    }
    std::size_t size() const { return m_line.size(); }

private:
    void Fire() {
        const qint64 now = m_clock.elapsed();
        while (!m_line.empty() && m_line.front().first <= now) {
            const Entry entry = std::move(m_line.front().second);
            m_line.pop_front();
            m_due(entry);  // may add entries: they fall due after those already here
        }
        if (m_line.empty()) {
            // A long flood's queue gives its blocks back.
            std::deque<std::pair<qint64, Entry>>().swap(m_line);
            return;
        }
        m_timer.start(int(std::max<qint64>(1, m_line.front().first - now)));
    }

    const Due m_due;
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::deque<std::pair<qint64, Entry>> m_line;  // (due ms of m_clock, entry), in due order
};

}  // namespace lumows
