// ExcelExporter: writes a table model into an .xlsx workbook: the header row, then one row per
// model row, from the first cell of the first worksheet, each cell as text. Into an existing
// workbook it goes as a spreadsheet application would put it there: only the table's cells change,
// everything else of the workbook stays as it was (XlsxPackage); the file keeps its permission
// bits. A file that cannot be read as a workbook is left as it is and the caller told. Where no
// file is, a new workbook is made.
#pragma once

#include <QString>

#include "xlsxpackage.h"

class QAbstractItemModel;

class ExcelExporter {
public:
    static ExcelExporter* Instance();
    ExcelExporter() = default;
    ExcelExporter(const ExcelExporter&) = delete;
    ExcelExporter& operator=(const ExcelExporter&) = delete;

    // Writes the model to the file. 0, or a negative code with *error in English:
    // LUMO_ERR_FORMAT when an existing file was left untouched because it cannot be read as a
    // workbook; LUMO_ERR_DISKFULL or LUMO_ERR_WRITE when the file could not be written (the old
    // one, if any, is still there).
    int Export(const QString& path, const QAbstractItemModel* model, QString* error = nullptr);

    // Names the file that SaveAndQuit writes; nothing is read or written before.
    bool Open(const QString& path);
    void WriteModel(const QAbstractItemModel* model);
    // Rows and columns count from 1.
    void SetCell(int row, int column, const QString& text);
    void SetCell(int row, int column, int value);
    // Writes the cells set since Open into the file (edited in place when it is there, else made
    // new) and forgets them: 0, or a negative code as Export says.
    int SaveAndQuit(QString* error);

private:
    void Set(int row, int column, const XlsxCellValue& value);
    static int CreateWorkbook(const QString& path, const XlsxCellMap& cells, QString* error);

    QString m_path;
    XlsxCellMap m_cells;
    bool m_cellFailed = false;  // a cell beyond the sheet, or a text longer than a cell holds
};
