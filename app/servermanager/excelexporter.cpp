#include "excelexporter.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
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

ExcelExporter::~ExcelExporter() {
    // A workbook never saved is still freed (closing it is the library's only way to free it);
    // its file is not wanted then.
    if (m_workbook) workbook_close(m_workbook);
}

int ExcelExporter::Export(const QString& path, const QAbstractItemModel* model, QString* error) {
    if (!model || path.isEmpty()) {
        if (error) *error = QStringLiteral("nothing to export");
        return LUMO_ERR_PARAM;
    }
    // An existing workbook's cells are read first; one that cannot be read whole is not touched.
    std::vector<XlsxSheet> kept;
    if (QFileInfo(path).isFile()) {
        QString why;
        const int read = XlsxReader::Read(path, &kept, &why);
        if (read != LUMO_OK) {
            if (error) *error = QStringLiteral("%1 was left as it is: %2").arg(path, why);
            return read;
        }
    }
    // The library writes a file of its own: it goes beside the target and replaces it only once
    // written whole, so a full disk never leaves an empty workbook in place of a good one.
    QString err;
    const LumoSaveResult r = LumoSaveFileAtomicVia(QFile::encodeName(path).toStdString(), [&](const std::string& temp) {
        ExcelExporter exporter;
        if (!exporter.Open(QFile::decodeName(QByteArray::fromStdString(temp)),
                           kept.empty() ? QString() : kept.front().name)) {
            err = QStringLiteral("cannot create the workbook");
            return false;
        }
        if (!exporter.WriteKept(kept, model->rowCount() + 1, model->columnCount())) {
            err = QStringLiteral("cannot add the workbook's other sheets");
            exporter.SaveAndQuit(nullptr);
            return false;
        }
        exporter.WriteModel(model);
        return exporter.SaveAndQuit(&err) == LUMO_OK;
    });
    if (!r.ok()) {
        // The disk's own words first: "the disk is full: <path>" is what the operator must see.
        if (error) *error = err.isEmpty() ? QString::fromStdString(r.message)
                                          : QString::fromStdString(r.message) + QStringLiteral(" (") + err + ')';
        return r.code;
    }
    return LUMO_OK;
}

bool ExcelExporter::Open(const QString& path, const QString& firstSheet) {
    if (m_workbook || path.isEmpty()) return false;
    m_workbook = workbook_new(QFile::encodeName(path).constData());
    if (!m_workbook) return false;
    const QByteArray name = firstSheet.toUtf8();
    m_worksheet = workbook_add_worksheet(m_workbook, firstSheet.isEmpty() ? nullptr : name.constData());
    return m_worksheet != nullptr;
}

bool ExcelExporter::WriteKept(const std::vector<XlsxSheet>& sheets, int rows, int columns) {
    if (!m_worksheet) return false;
    for (size_t i = 0; i < sheets.size(); ++i) {
        lxw_worksheet* sheet = m_worksheet;
        if (i > 0) {
            const QByteArray name = sheets[i].name.toUtf8();
            sheet = workbook_add_worksheet(m_workbook, name.constData());
            if (!sheet) return false;
        }
        for (const auto& cell : sheets[i].cells) {
            const int row = cell.first.first, column = cell.first.second;
            if (i == 0 && row <= rows && column <= columns) continue;  // the table's place
            SetValue(sheet, row, column, cell.second);
        }
    }
    return true;
}

lxw_format* ExcelExporter::NumberFormat(const XlsxValue& value) {
    // Ids from 164 on are the workbook's own and mean nothing without their text.
    if (value.formatCode.isEmpty() && (value.formatId <= 0 || value.formatId > 163)) return nullptr;
    const std::pair<int, QString> key(value.formatCode.isEmpty() ? value.formatId : -1, value.formatCode);
    const auto it = m_formats.find(key);
    if (it != m_formats.end()) return it->second;
    lxw_format* format = workbook_add_format(m_workbook);
    if (format) {
        if (value.formatCode.isEmpty()) format_set_num_format_index(format, uint8_t(value.formatId));
        else format_set_num_format(format, value.formatCode.toUtf8().constData());
    }
    m_formats[key] = format;
    return format;
}

void ExcelExporter::SetValue(lxw_worksheet* sheet, int row, int column, const XlsxValue& value) {
    const auto r = static_cast<lxw_row_t>(row - 1);
    const auto c = static_cast<lxw_col_t>(column - 1);
    lxw_error e = LXW_NO_ERROR;
    switch (value.kind) {
    case XlsxValue::Number:
        e = worksheet_write_number(sheet, r, c, value.number, NumberFormat(value));
        break;
    case XlsxValue::Boolean:
        e = worksheet_write_boolean(sheet, r, c, value.number != 0, nullptr);
        break;
    case XlsxValue::Text:
        if (value.text.isEmpty()) return;  // nothing to keep
        e = worksheet_write_string(sheet, r, c, value.text.toUtf8().constData(), nullptr);
        break;
    }
    if (e != LXW_NO_ERROR) m_cellFailed = true;
}

void ExcelExporter::WriteModel(const QAbstractItemModel* model) {
    const int columns = model->columnCount();
    const int rows = model->rowCount();
    for (int c = 0; c < columns; ++c) SetCell(1, c + 1, model->headerData(c, Qt::Horizontal).toString());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) SetCell(r + 2, c + 1, model->index(r, c).data().toString());
}

void ExcelExporter::SetCell(int row, int column, const QString& text) {
    if (!m_worksheet || row < 1 || column < 1) return;
    if (worksheet_write_string(m_worksheet, static_cast<lxw_row_t>(row - 1),
                               static_cast<lxw_col_t>(column - 1), text.toUtf8().constData(),
                               nullptr) != LXW_NO_ERROR)
        m_cellFailed = true;
}

void ExcelExporter::SetCell(int row, int column, int value) {
    if (!m_worksheet || row < 1 || column < 1) return;
    if (worksheet_write_number(m_worksheet, static_cast<lxw_row_t>(row - 1),
                               static_cast<lxw_col_t>(column - 1), value, nullptr) != LXW_NO_ERROR)
        m_cellFailed = true;
}

int ExcelExporter::SaveAndQuit(QString* error) {
    if (!m_workbook) return LUMO_ERR_STATE;
    const lxw_error r = workbook_close(m_workbook);
    m_workbook = nullptr;
    m_worksheet = nullptr;
    if (r != LXW_NO_ERROR) {
        if (error) *error = QString::fromUtf8(lxw_strerror(r));
        return LUMO_ERR_WRITE;
    }
    if (m_cellFailed) {
        if (error) *error = QStringLiteral("some cells could not be written");
        return LUMO_ERR_WRITE;
    }
    return LUMO_OK;
}
