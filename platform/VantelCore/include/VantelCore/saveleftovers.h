// What a killed save leaves behind, removed when a program starts: the temporary files of the
// suite's whole-file saves (LumoBase/atomicfile.h) in the folders the program writes, each
// removal logged.
#pragma once

#include <QString>
#include <QStringList>

// Removes, in each folder, the leftovers of saves whose writer no longer runs (with names given,
// only those of these file names) and logs each under `who`. Returns how many went.
int VantelRemoveSaveLeftovers(const QStringList& folders, const char* who, const QStringList& names = {});
