#include "VantelCore/saveleftovers.h"

#include <QFile>

#include "LumoBase/atomicfile.h"
#include "VantelCore/VantelCore.h"

int VantelRemoveSaveLeftovers(const QStringList& folders, const char* who, const QStringList& names) {
    std::vector<std::string> only;
    for (const QString& n : names) only.push_back(QFile::encodeName(n).toStdString());
    int count = 0;
    for (const QString& folder : folders) {
        const QByteArray dir = QFile::encodeName(folder);
        for (const std::string& file : LumoRemoveSaveLeftovers(dir.toStdString(), only)) {
            VantelDBG_Printf_f(0x7fff, 3, who, "removed %s/%s, left by a save that did not finish",
                               dir.constData(), file.c_str());
            ++count;
        }
    }
    return count;
}
