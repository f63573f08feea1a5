#include "excelexporter.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <xlsxwriter.h>

#include "LumoBase/LumoResult.h"
#include "LumoBase/atomicfile.h"

ExcelExporter* ExcelExporter::Instance() {
    static QMutex mutex;
    static ExcelExporter* instance = nullptr;
    QMutexLocker lock(&mutex);
    if (!instance) instance = new ExcelExporter;
    return instance;
}

int ExcelExporter::Export(const QString& path, const QAbstractItemModel* model, QString* error, XlsxRefusal* refusal) {
    if (refusal) *refusal = XlsxRefusal::None;
    if (!model || path.isEmpty()) {
        if (error) *error = QStringLiteral("nothing to export");
        return LUMO_ERR_PARAM;
    }
    ExcelExporter exporter;
    exporter.Open(path);
    exporter.WriteModel(model);
    return exporter.SaveAndQuit(error, refusal);
}

bool ExcelExporter::Open(const QString& path) {
    if (path.isEmpty()) return false;
    m_path = path;
    m_cells.clear();
    m_cellFailed = false;
    return true;
}

void ExcelExporter::WriteModel(const QAbstractItemModel* model) {
    const int columns = model->columnCount();
    const int rows = model->rowCount();
    for (int c = 0; c < columns; ++c) SetCell(1, c + 1, model->headerData(c, Qt::Horizontal).toString());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) SetCell(r + 2, c + 1, model->index(r, c).data().toString());
}

void ExcelExporter::Set(int row, int column, const XlsxCellValue& value) {
    if (m_path.isEmpty() || row < 1 || column < 1) return;
    if (row > XlsxPackage::kMaxRows || column > XlsxPackage::kMaxColumns || value.text.size() > XlsxPackage::kMaxText) {
        m_cellFailed = true;
        return;
    }
    m_cells[{row, column}] = value;
}

void ExcelExporter::SetCell(int row, int column, const QString& text) {
    XlsxCellValue v;
    v.text = text;
    Set(row, column, v);
}

void ExcelExporter::SetCell(int row, int column, int value) {
    XlsxCellValue v;
    v.isNumber = true;
    v.number = value;
    Set(row, column, v);
}

int ExcelExporter::SaveAndQuit(QString* error, XlsxRefusal* refusal) {
    QString local;
    QString* why = error ? error : &local;
    XlsxRefusal ignored = XlsxRefusal::None;
    XlsxRefusal* kind = refusal ? refusal : &ignored;
    *kind = XlsxRefusal::None;
    const QString path = m_path;
    XlsxCellMap cells;
    cells.swap(m_cells);
    const bool cellFailed = m_cellFailed;
    m_path.clear();
    m_cellFailed = false;
    if (path.isEmpty()) {
        *why = QStringLiteral("no file is open");
        return LUMO_ERR_STATE;
    }
    // Nothing is written when the table does not fit: half a table would pass for the whole.
    if (cellFailed) {
        *why = QStringLiteral("some cells could not be written (beyond the sheet's %1 rows and %2 columns, or a text "
                              "longer than %3 characters)")
                   .arg(XlsxPackage::kMaxRows)
                   .arg(XlsxPackage::kMaxColumns)
                   .arg(XlsxPackage::kMaxText);
        return LUMO_ERR_WRITE;
    }
    // Through a link the file it leads to is written, as one that is there or as a new one, and
    // the link stays; a link that leads round in a loop or into no folder is refused.
    const bool link = QFileInfo(path).isSymLink();
    QString target = path;
    if (link) {
        const int followed = XlsxPackage::FollowLinks(path, &target, why);
        if (followed != LUMO_OK) {
            *why = QStringLiteral("nothing was written: %1").arg(*why);
            *kind = XlsxRefusal::Link;
            return followed;
        }
    }
    if (QFileInfo(path).isFile() || (link && QFileInfo::exists(target))) {
        const int r = XlsxPackage::WriteCells(path, cells, why, XlsxEditLimits(), kind);
        if (r == LUMO_ERR_FORMAT) *why = QStringLiteral("%1 was left as it is: %2").arg(path, *why);
        return r;
    }
    return CreateWorkbook(target, cells, why);
}

int ExcelExporter::CreateWorkbook(const QString& path, const XlsxCellMap& cells, QString* error) {
    // The library writes a file of its own: it goes beside the target and replaces it only once
    // written whole, so a full disk never leaves an empty workbook in place of a good one.
    QString err;
    const LumoSaveResult r = LumoSaveFileAtomicVia(QFile::encodeName(path).toStdString(), [&](const std::string& temp) {
        lxw_workbook* workbook = workbook_new(temp.c_str());
        lxw_worksheet* sheet = workbook ? workbook_add_worksheet(workbook, nullptr) : nullptr;
        if (!sheet) {
            if (workbook) workbook_close(workbook);
            err = QStringLiteral("cannot create the workbook");
            return false;
        }
        bool cellFailed = false;
        for (const auto& c : cells) {
            const auto row = static_cast<lxw_row_t>(c.first.first - 1);
            const auto column = static_cast<lxw_col_t>(c.first.second - 1);
            // The library writes characters XML cannot carry as _xHHHH_, but not a text that reads
            // like such an escape: its underscore is escaped here, or "_x0041_" would read back "A".
            static const QRegularExpression escape(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
            const lxw_error e =
                c.second.isNumber
                    ? worksheet_write_number(sheet, row, column, c.second.number, nullptr)
                    : worksheet_write_string(sheet, row, column,
                                             QString(c.second.text).replace(escape, QStringLiteral("_x005F_\\1")).toUtf8().constData(),
                                             nullptr);
            cellFailed = cellFailed || e != LXW_NO_ERROR;
        }
        const lxw_error closed = workbook_close(workbook);
        if (closed != LXW_NO_ERROR) err = QString::fromUtf8(lxw_strerror(closed));
        else if (cellFailed) err = QStringLiteral("some cells could not be written");
        return closed == LXW_NO_ERROR && !cellFailed;
    });
    if (!r.ok()) {
        // The disk's own words first: "the disk is full: <path>" is what the operator must see.
        *error = err.isEmpty() ? QString::fromStdString(r.message)
                               : QString::fromStdString(r.message) + QStringLiteral(" (") + err + ')';
        return r.code;
    }
    return LUMO_OK;
}
