// The lines LumoPrintf writes (the engine's log) while a test listens, from any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

#include "LumoBase/lumoprint.h"

namespace enginetest {

inline std::mutex& PrintMutex() {
    static std::mutex m;
    return m;
}

inline QStringList& PrintedLines() {  // guarded by PrintMutex()
    static QStringList lines;
    return lines;
}

inline void KeepPrinted(const char* text, size_t size) {
    std::lock_guard<std::mutex> lock(PrintMutex());
    PrintedLines() << QString::fromUtf8(text, int(size));
}

// The lines kept so far that hold `containing`.
inline QStringList Printed(const QString& containing) {
    std::lock_guard<std::mutex> lock(PrintMutex());
    return PrintedLines().filter(containing);
}

inline void ClearPrinted() {
    std::lock_guard<std::mutex> lock(PrintMutex());
    PrintedLines().clear();
}

// Keeps the lines printed while it lives (from none before it).
class PrintCapture {
public:
    PrintCapture() {
        ClearPrinted();
        LumoSetPrintSink(&KeepPrinted);
    }
    ~PrintCapture() { LumoSetPrintSink(nullptr); }
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;
};

}  // namespace enginetest
