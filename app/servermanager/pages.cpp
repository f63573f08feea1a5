#include "pages.h"

#include "LumoBase/LumoResult.h"
#include "VantelInfraAPI/messagebox.h"
#include "consoleutility.h"

bool VantelServerPages::ExportPath(const QString& path, QByteArray* local) {
    if (ConsoleUtility::LocalPath(path, local)) return true;
    INFRA::MessageBox::Warning(this, QObject::tr("K4604_LbWarning"), QObject::tr("K4591_PathTooLong"));
    return false;
}

int VantelServerPages::ReportExport(int r, const QString& path, XlsxRefusal refusal) {
    if (r == LUMO_OK) return LUMO_OK;  // a file written says nothing
    // The old file, if any, is still there; a full disk is named so the operator can act, and so is
    // a file the export would not overwrite because it could not read it whole, or would have
    // written into part of an array formula, or could not give the new one its access list, or its
    // owner and group, and a link that leads nowhere a file can be written.
    QString text;
    if (r == LUMO_ERR_DISKFULL)
        text = QObject::tr("K4592_ExportFailed") + '\n' + QObject::tr("K4598_ExportDiskFull").arg(path);
    else if (refusal == XlsxRefusal::ArrayFormula)
        text = QObject::tr("K4593_ExportArrayFormula");
    else if (refusal == XlsxRefusal::Attributes)
        text = QObject::tr("K4599_ExportAttributesKept");
    else if (refusal == XlsxRefusal::Owner)
        text = QObject::tr("K4605_ExportOwnerKept");
    else if (refusal == XlsxRefusal::Link)
        text = QObject::tr("K4600_ExportLinkUnusable");
    else
        text = r == LUMO_ERR_FORMAT ? QObject::tr("K4594_ExportFileKept") : QObject::tr("K4592_ExportFailed");
    INFRA::MessageBox::Warning(this, QObject::tr("K4604_LbWarning"), text);
    return r;
}
