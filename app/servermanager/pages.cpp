#include "pages.h"

#include "LumoBase/LumoResult.h"
#include "VantelInfraAPI/messagebox.h"
#include "consoleutility.h"

bool VantelServerPages::ExportPath(const QString& path, QByteArray* local) {
    if (ConsoleUtility::LocalPath(path, local)) return true;
    INFRA::MessageBox::Warning(this, QObject::tr("K4604_LbWarning"), QObject::tr("K4591_PathTooLong"));
    return false;
}

int VantelServerPages::ReportExport(int r, const QString& path) {
    if (r == LUMO_OK) return LUMO_OK;  // a file written says nothing
    // The old file, if any, is still there; a full disk is named so the operator can act, and so is
    // a file the export would not overwrite because it could not read it whole.
    const QString text = r == LUMO_ERR_DISKFULL ? QObject::tr("K4592_ExportFailed") + '\n' +
                                                      QObject::tr("K4598_ExportDiskFull").arg(path)
                         : r == LUMO_ERR_FORMAT ? QObject::tr("K4594_ExportFileKept")
                                                : QObject::tr("K4592_ExportFailed");
    INFRA::MessageBox::Warning(this, QObject::tr("K4604_LbWarning"), text);
    return r;
}
