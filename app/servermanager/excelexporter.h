// ExcelExporter: writes a table model into an .xlsx workbook: the header row, then one row per
// model row, from the first cell of the first worksheet, each cell as text. Into an existing
// workbook it goes as a spreadsheet application would put it there: only the table's cells change,
// everything else of the workbook stays as it was (XlsxPackage); the file keeps its permission
// bits, owner, group, access list and other extended attributes. A file that cannot be read as a
// workbook, or whose access list or owner could not be kept, is left as it is and the caller
// told. Where no file is, a new workbook is made. Through a link, the file it leads to is written
// (made when it is not there yet) and the link stays.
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
    // workbook, or because an array formula or a data table covers part of the table's place;
    // LUMO_ERR_REFUSED when it was left untouched because the new file could not keep its access
    // list or extended attributes, or its owner or group (another user's file); LUMO_ERR_DISKFULL
    // or LUMO_ERR_WRITE when the file could not be written (the old one, if any, is still there),
    // among them a link that leads round in a loop or into a folder that does not exist. *refusal
    // tells the operator's message which of the refusals it was (XlsxRefusal::None for the others).
    int Export(const QString& path, const QAbstractItemModel* model, QString* error = nullptr,
               XlsxRefusal* refusal = nullptr);

    // Names the file that SaveAndQuit writes; nothing is read or written before.
    bool Open(const QString& path);
    void WriteModel(const QAbstractItemModel* model);
    // Rows and columns count from 1.
    void SetCell(int row, int column, const QString& text);
    void SetCell(int row, int column, int value);
    // Writes the cells set since Open into the file (edited in place when it is there, else made
    // new) and forgets them: 0, or a negative code as Export says.
    int SaveAndQuit(QString* error, XlsxRefusal* refusal = nullptr);

private:
    void Set(int row, int column, const XlsxCellValue& value);
    static int CreateWorkbook(const QString& path, const XlsxCellMap& cells, QString* error);

    QString m_path;
    XlsxCellMap m_cells;
    bool m_cellFailed = false;  // a cell beyond the sheet, or a text longer than a cell holds
};
