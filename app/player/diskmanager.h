// The player's access to recorder disks: checking the drives that carry one, listing the disks
// the machine can reach and searching one of them for record files. It keeps no results; the
// caller gives the list to fill. All three only read (the check runs the system's checker
// read-only) and are safe from a worker thread; the check blocks for as long as its waits.
#pragma once

#include <atomic>

#include "LumoBase/LumoBase.h"
#include "LumoCore/LumoCore.h"

class CDiskManager : public CLumoObject {
public:
    // How long a disk check may take to start, and then to end (milliseconds).
    static constexpr int kCheckStartWaitMs = 30000;
    static constexpr int kCheckFinishWaitMs = 30000;
    // The environment variable that names the checker program (default "fsck").
    static constexpr const char* kCheckerVariable = "LUMO_DISK_CHECKER";

    // The manager in use, made on first use and never deleted (or the one a test put in place).
    static CDiskManager* Instance();
    // Test seam: puts another manager in place (null: the real one again); returns the previous.
    static CDiskManager* Replace(CDiskManager* manager);
    // Test seam: the two waits of a disk check; 0 or less restores the default.
    static void SetCheckWaits(int startMs, int finishMs);

    // Checks each recorder disk that url ("lumofs://local/") lists, that is each removable drive
    // with the recorder mark at its root, one after another: the checker ("<checker> -n
    // <device>", read-only: repairing a mounted file system can damage it) runs on the drive's
    // device with the two waits, and one that outlasts them is ended before the next drive's
    // check. Each result goes to the log. Once stop (when given) is true, the running check is
    // ended and no other starts. The number of drives checked, or the disk listing's negative
    // code. Blocks for up to both waits per drive: never call it on the GUI thread.
    virtual int CheckDisks(const char* url, const std::atomic<bool>* stop = nullptr);
    // Appends the names of the recorder disks to disks (url: "lumofs://local/"); LumoCore's result.
    virtual int SearchDisks(const char* url, CLumoList* disks);
    // Searches one disk (a name from SearchDisks) into found; LumoMediaSearch's result.
    virtual int SearchMedia(const char* disk, ILumoFSSearchParam* param, CLumoFileDescList* found, unsigned flag);

protected:
    CDiskManager() = default;
};
