// XlsxPackage: writes cells onto the first worksheet of an existing .xlsx workbook the way a
// spreadsheet application does when it opens the file, sets those cells and saves it: every other
// part of the package (other sheets, styles, comments, charts, pictures, defined names, the 1904
// date flag ...) is copied as it is, compressed bytes and all. Only these parts change:
// - the first worksheet: the cells written replace those at their places (a replaced cell keeps
//   its style and loses its value and formula), every other cell and row stays as it was, byte for
//   byte; the dimension grows to cover the new cells;
// - the calculation chain, when it names a formula that was replaced (dropped with its
//   relationship and content type when nothing is left in it);
// - the workbook part, when it does not yet ask for a full recalculation on load: formulas that
//   read the new cells still hold results computed from the old ones.
// Texts go in as inline strings, so the shared strings and the styles stay as they are.
// The new package is written beside the file and renamed over it, so the file is either the old
// one or the new one whole. The new file gets the old one's owner and group, permission bits,
// access list and other extended attributes before it takes the old one's place; where that
// cannot be done the old file stays (another user's workbook, writable through its group, is not
// handed over to the one who exports: only its owner or the superuser replaces it). The editor
// is built for files of unknown origin: it caps what it unpacks and the depth of the XML, refuses
// DTDs, and copies the parts it does not edit without unpacking them.
#pragma once

#include <QString>
#include <map>
#include <utility>

struct XlsxCellValue {
    bool isNumber = false;
    QString text;       // a text cell; an empty text clears the cell (its style stays)
    double number = 0;  // a number cell, in the general format
};

// (row, column), both from 1.
using XlsxCellMap = std::map<std::pair<int, int>, XlsxCellValue>;

// Which of the refusals that leave the file as it was a failure is, for the operator's message
// (the result code says the rest).
enum class XlsxRefusal {
    None,
    ArrayFormula,  // an array formula or data table covers some of the table's cells, not all
    Attributes,    // the file's access list or another extended attribute cannot be kept
    Owner,         // the file's owner or group cannot be kept (another user's file, a group not ours)
    Link,          // a link that leads nowhere a file can be written (a loop, a missing folder)
};

struct XlsxEditLimits {
    qint64 fileBytes = 256LL * 1024 * 1024;   // the packed file on disk
    qint64 entries = 100000;                  // parts in the archive's directory
    qint64 partBytes = 32LL * 1024 * 1024;    // one unpacked part that is read (the sheet, say)
    qint64 totalBytes = 128LL * 1024 * 1024;  // all parts read together
    int depth = 64;                           // XML element nesting
};

namespace XlsxPackage {

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
constexpr int kMaxText = 32767;  // characters in one cell

// Writes cells into the workbook at path (through a link, into the file it leads to). 0;
// LUMO_ERR_FORMAT when the file is no workbook this can edit (not a package, no worksheet,
// damaged, over a limit), or when an array formula or a data table covers some of the cells and
// not all (*refusal ArrayFormula); LUMO_ERR_IO when it cannot be read; LUMO_ERR_REFUSED when the
// new file cannot get the old one's access list or extended attributes (*refusal Attributes), or
// its owner or group (*refusal Owner); LUMO_ERR_WRITE for a link that leads round in a loop
// (*refusal Link); LUMO_ERR_DISKFULL or LUMO_ERR_WRITE when the new file cannot be written. On
// every failure the file is left as it was; *error says why in English.
int WriteCells(const QString& path, const XlsxCellMap& cells, QString* error,
               const XlsxEditLimits& limits = XlsxEditLimits(), XlsxRefusal* refusal = nullptr);

// The file a path names: the path itself, or for a link the end of its chain of links (relative
// ones read from the link's folder), which need not exist yet. 0; LUMO_ERR_WRITE, with *error, for
// a chain that leads round in a loop, or one whose end does not exist and lies in a folder that
// does not exist (or cannot be looked into).
int FollowLinks(const QString& path, QString* target, QString* error);

// A formula's text as it reads from a cell rows below and columns right of the one it was written
// for: relative references move, absolute ones ($A$1) stay, one that leaves the sheet is #REF!.
QString ShiftFormula(const QString& formula, int rows, int columns);

// "A1" for (1, 1).
QString CellName(int row, int column);

}  // namespace XlsxPackage
