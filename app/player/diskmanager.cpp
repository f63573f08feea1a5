/*
 * Implements the disk manager over LumoCore. It keeps a process-wide instance that tests may swap
 * for another, and two check waits in atomics that are read once at the start of each check. The
 * check lists the recorder disks and their devices, then runs the external checker on each device
 * in turn and logs each outcome. Listing disks and searching media hand the caller's list straight
 * to LumoCore.
 */
#include "player/diskmanager.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace {
std::atomic<CDiskManager*> g_replacement{nullptr};  // any thread; set by tests only
std::atomic<int> g_checkStartWaitMs{CDiskManager::kCheckStartWaitMs};    // any thread; tests set it
std::atomic<int> g_checkFinishWaitMs{CDiskManager::kCheckFinishWaitMs};  // any thread; tests set it

// The environment variable names the checker when it is set and non-empty; an empty value also
// falls back to "fsck".
std::string Checker() {
    const char* named = std::getenv(CDiskManager::kCheckerVariable);
    return named && *named ? named : "fsck";
}
}  // namespace

// A test's replacement wins while it is set; otherwise the single instance, created once by the
// static's initialisation and never deleted.
CDiskManager* CDiskManager::Instance() {
    if (CDiskManager* other = g_replacement.load()) return other;
    static CDiskManager* const manager = new CDiskManager();
    return manager;
}

CDiskManager* CDiskManager::Replace(CDiskManager* manager) {
    CDiskManager* previous = g_replacement.exchange(manager);
    return previous;
}

// Values of 0 or less restore the default: SetCheckWaits(0, 500) gives a 30000 ms start wait and a
// 500 ms finish wait.
void CDiskManager::SetCheckWaits(int startMs, int finishMs) {
    g_checkStartWaitMs = startMs > 0 ? startMs : kCheckStartWaitMs;
    g_checkFinishWaitMs = finishMs > 0 ? finishMs : kCheckFinishWaitMs;
}

int CDiskManager::CheckDisks(const char* url, const std::atomic<bool>* stop) {
    void* handle = nullptr;
    CLumoList disks(10), devices(10);
    int r = LumoDiskSearchCreate(&handle, url, &disks);
    if (r != LUMO_OK) return r;
    r = LumoDiskSearchDevices(handle, &disks, &devices);
    // Deleted before r is tested, so the search handle is freed on failure too.
    LumoDiskSearchDelete(handle);
    if (r != LUMO_OK) {
        LumoPrintf("disk check: the drives could not be listed (%d)\n", r);
        return r;
    }
    const std::string checker = Checker();
    // Read once, so waits changed during a scan only affect the next scan.
    const int startMs = g_checkStartWaitMs;
    const int finishMs = g_checkFinishWaitMs;
    int checked = 0;
    // The loop reads disks and devices at the same index. checked grows after every drive whatever
    // its outcome, so a stop seen before drive 3 returns 3.
    for (int i = 0; i < disks.GetCount() && !(stop && *stop); ++i, ++checked) {
        // The argument list ends with a null pointer.
        const char* const argv[] = {checker.c_str(), "-n", devices.GetAt(i), nullptr};
        LumoCommandResult run;
        r = LumoRunCommand(argv, startMs, finishMs, &run, stop);
        // The checker's last output line, when there is one, is appended to the log entry after ":
        // ".
        const std::string said = run.lastLine.empty() ? std::string() : ": " + run.lastLine;
        // Five outcomes are logged: ended by a signal, exited with a code, given up through stop,
        // ended after outlasting the waits, or not run at all.
        if (r == LUMO_OK && run.signal)
            LumoPrintf("disk check of %s: %s -n %s ended by signal %d after %lld ms%s\n", disks.GetAt(i),
                       checker.c_str(), devices.GetAt(i), run.signal, static_cast<long long>(run.elapsedMs),
                       said.c_str());
        else if (r == LUMO_OK)
            LumoPrintf("disk check of %s: %s -n %s exited with %d after %lld ms%s\n", disks.GetAt(i),
                       checker.c_str(), devices.GetAt(i), run.exitCode, static_cast<long long>(run.elapsedMs),
                       said.c_str());
        else if (r == LUMO_ERR_STATE)
            LumoPrintf("disk check of %s: %s -n %s was ended: the scan was given up\n", disks.GetAt(i),
                       checker.c_str(), devices.GetAt(i));
        else if (r == LUMO_ERR_TIMEOUT)
            LumoPrintf(
                "disk check of %s: %s -n %s outlasted its waits (%d ms to start, %d ms to end) and was ended%s\n",
                disks.GetAt(i), checker.c_str(), devices.GetAt(i), startMs, finishMs, said.c_str());
        else
            LumoPrintf("disk check of %s: %s -n %s could not be run (%s)\n", disks.GetAt(i), checker.c_str(),
                       devices.GetAt(i), LumoCoreGetErrorText(r));
    }
    // Counts drives whose check was attempted, failed ones included.
    return checked;
}

int CDiskManager::SearchDisks(const char* url, CLumoList* disks) {
    void* handle = nullptr;
    int r = LumoDiskSearchCreate(&handle, url, disks);
    if (r != LUMO_OK) return r;
    // The disks list is filled by LumoDiskSearch; the handle is freed whatever the result.
    r = LumoDiskSearch(handle, disks);
    LumoDiskSearchDelete(handle);
    return r;
}

int CDiskManager::SearchMedia(const char* disk, ILumoFSSearchParam* param, CLumoFileDescList* found,
                              unsigned flag) {
    return LumoMediaSearch(disk, param, found, flag, 0, 0);
}
