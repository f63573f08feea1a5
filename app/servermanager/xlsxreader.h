// XlsxReader: reads the cell values of every worksheet of an .xlsx workbook (shared strings,
// inline strings, numbers with their display formats, booleans; a formula's last computed
// value), so that an export into an
// existing workbook can keep the operator's cells. Formatting, formulas, charts and pictures are
// not read. The reader is built for files of unknown origin: it caps what it unpacks, the number
// of cells and sheets and the depth of the XML, and refuses DTDs.
#pragma once

#include <QString>
#include <map>
#include <utility>
#include <vector>

struct XlsxValue {
    enum Kind { Text, Number, Boolean };
    Kind kind = Text;
    QString text;       // Text
    double number = 0;  // Number, and Boolean as 0 or 1
    // A Number's display format (a date, a percentage): the workbook's own format text, or else
    // the id of a built-in format; 0 and empty for the general format.
    int formatId = 0;
    QString formatCode;
};

struct XlsxSheet {
    QString name;
    // (row, column), both from 1, in row-major order.
    std::map<std::pair<int, int>, XlsxValue> cells;
};

struct XlsxLimits {
    qint64 fileBytes = 256LL * 1024 * 1024;   // the packed file on disk
    qint64 entries = 100000;                  // parts in the archive's directory
    qint64 memberBytes = 32LL * 1024 * 1024;  // one unpacked part (a sheet, the shared strings)
    qint64 totalBytes = 128LL * 1024 * 1024;  // all parts read together
    qint64 cells = 500000;                    // cells and shared strings, all sheets together
    int sheets = 256;
    int depth = 64;  // XML element nesting
};

class XlsxReader {
public:
    // Reads the workbook at path into *sheets (in the workbook's order). 0, or LUMO_ERR_FORMAT
    // with *error in English when the file is no workbook, is damaged, holds a sheet of another
    // kind than a worksheet (a chart sheet, say), or is over one of the limits.
    static int Read(const QString& path, std::vector<XlsxSheet>* sheets, QString* error,
                    const XlsxLimits& limits = XlsxLimits());

    // "A1" -> (1, 1); false for anything else or beyond the sheet's 1048576 rows, 16384 columns.
    static bool ParseReference(const QStringRef& ref, int* row, int* column);
};
