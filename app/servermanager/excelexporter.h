// ExcelExporter: writes a table model into an .xlsx workbook (header row, then one row per model
// row) with libxlsxwriter. Into an existing workbook the table goes onto the first sheet from row
// 1 and every other cell's value stays (XlsxReader reads them): cells beyond the table, rows below
// it and the other sheets, and numbers keep their display formats (a date stays a date). The rest
// stays behind: other formatting, formulas (their last values are kept), merged cells, column
// widths, hidden states, pictures and charts. A file that is no workbook that can be kept so
// (damaged, too large, a chart sheet) is left as it is.
#pragma once

#include <QString>
#include <map>
#include <utility>
#include <vector>

#include "xlsxreader.h"

class QAbstractItemModel;
struct lxw_workbook;
struct lxw_worksheet;

class ExcelExporter {
public:
    static ExcelExporter* Instance();
    ExcelExporter() = default;
    ~ExcelExporter();
    ExcelExporter(const ExcelExporter&) = delete;
    ExcelExporter& operator=(const ExcelExporter&) = delete;

    // Writes the model to the file, keeping the cells of an existing workbook as said above.
    // 0, or a negative code with *error in English: LUMO_ERR_FORMAT when an existing file was
    // left untouched because it cannot be read as a workbook.
    int Export(const QString& path, const QAbstractItemModel* model, QString* error = nullptr);

    // A new workbook at path with one sheet (named firstSheet, or the library's default name).
    bool Open(const QString& path, const QString& firstSheet = QString());
    // Writes the cells read from an old workbook: those of its first sheet outside the first
    // `rows` x `columns` cells (the table's place) onto the first sheet, the other sheets as new
    // sheets of the same names. False when a sheet cannot be added.
    bool WriteKept(const std::vector<XlsxSheet>& sheets, int rows, int columns);
    void WriteModel(const QAbstractItemModel* model);
    // Rows and columns count from 1.
    void SetCell(int row, int column, const QString& text);
    void SetCell(int row, int column, int value);
    // Writes and closes the workbook: 0, or a negative code.
    int SaveAndQuit(QString* error);

private:
    void SetValue(lxw_worksheet* sheet, int row, int column, const XlsxValue& value);
    // The workbook's format showing numbers as `value` does (null for the general format).
    struct lxw_format* NumberFormat(const XlsxValue& value);

    lxw_workbook* m_workbook = nullptr;    // owned until SaveAndQuit or destruction
    lxw_worksheet* m_worksheet = nullptr;  // owned by the workbook
    bool m_cellFailed = false;
    std::map<std::pair<int, QString>, struct lxw_format*> m_formats;  // owned by the workbook
};
